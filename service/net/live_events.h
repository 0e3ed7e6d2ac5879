#pragma once
// What a live segment session reports to its listener beyond the transport's HTTP events.
#include <cstdint>

enum LiveSessionEvent : int {
    // A live session was opened; info: const std::wstring* SESSION_ID.
    LIVEEVT_SESSION_OPENED = 278,
    // The first header of a segment was read; info: const LiveSegmentHeader*.
    LIVEEVT_SEGMENT_HEADER = 279,
    // The service answered with a RESULT the session cannot go on with; info: const int* RESULT,
    // extra: the RESULT too.
    LIVEEVT_LIVE_ERROR = 280,
};

// The XML header of a STRAVO_DOWNLOAD reply.
struct LiveSegmentHeader {
    std::int32_t result = 0;
    std::int32_t segmentNumber = 0;  // SEG_SEQNO: the segment to ask for next
    std::int32_t durationMs = 0;     // SEG_DURATION
    std::int32_t size = 0;           // SEG_SIZE, bytes
};

#pragma once
// Passed with MSG_SEGMENT_DATA and MSG_LIVE_ERROR by the live segment fetcher.
#include <cstdint>

struct SegmentDataInfo {
    enum : std::int32_t { Data = 0, Complete = 1, Error = 2 };
    std::int32_t nState = Data;
    std::int32_t nSlot = 0;         // fetcher session, which is also the memory-stream slot
    std::int32_t nSegmentSize = 0;  // the whole segment's size
    std::uint8_t bSuspend = 0;      // set by the receiver: start no further segment
};

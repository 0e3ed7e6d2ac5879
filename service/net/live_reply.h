#pragma once
// The head of a STRAVO_DOWNLOAD reply: the magic, the XML text's length L (4 bytes, big-endian)
// and L bytes of scrambled XML whose root STRAVO holds RESULT, SEG_SEQNO, SEG_DURATION and
// SEG_SIZE; the segment's bytes follow it. The reader allocates nothing and never recurses, so
// whatever a server sends costs time and memory bounded by the header buffer's size.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/net/live_events.h"

// The session collects a head in a buffer of this size; L must leave room for magic and length.
inline constexpr std::size_t kLiveHeadBufferSize = 20480;
inline constexpr std::size_t kLiveHeadFixedBytes = 10;
inline constexpr std::uint32_t kLiveMaxXmlLength = kLiveHeadBufferSize - kLiveHeadFixedBytes;
// The largest SEG_SIZE taken for real; a segment is a few seconds of video.
inline constexpr std::int32_t kLiveMaxSegmentSize = 16 * 1024 * 1024;

enum class LiveReplyStatus {
    Ok,          // the head was read; `consumed` bytes belong to it
    Bad,         // wrong magic, L out of range, unreadable XML, root not STRAVO, or a bad SEG_SIZE
    Incomplete,  // fine so far; more bytes are needed
};

struct LiveReplyHead {
    LiveReplyStatus status = LiveReplyStatus::Incomplete;
    std::size_t consumed = 0;   // Ok: magic, length field and XML text
    LiveSegmentHeader header;   // Ok: the values read; a missing or empty element reads as 0
};

// Reads the first `length` bytes of a reply; the XML text is unscrambled with `key` as it is read
// (an empty key reads it as it stands). A RESULT other than 0 is Ok whatever SEG_SIZE says: such
// a reply carries no segment. A prefix of a reply that reads Ok never reads Bad.
LiveReplyHead ParseLiveReplyHead(const unsigned char* bytes, std::size_t length, std::string_view key);

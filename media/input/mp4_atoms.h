#pragma once
// Shared by the MP4 demuxer's files: atom types and the limits every atom reader keeps to.
#include <algorithm>
#include <cstdint>

#include "media/input/mp4_reader.h"

namespace decoding::mp4 {

constexpr std::uint32_t FourCC(const char (&text)[5])
{
    return std::uint32_t(std::uint8_t(text[0])) << 24 | std::uint32_t(std::uint8_t(text[1])) << 16 |
           std::uint32_t(std::uint8_t(text[2])) << 8 | std::uint32_t(std::uint8_t(text[3]));
}

// Atoms nest no deeper than this in any file we play.
inline constexpr int kMaxDepth = 16;
// Codec configuration blobs (avcC, esds) larger than this are damage.
inline constexpr std::int64_t kMaxConfigSize = 1 << 20;

inline std::int64_t Remaining(const CMp4Reader& reader, std::int64_t end)
{
    return std::max<std::int64_t>(0, end - reader.Tell());
}

// A counted table must fit in what is left of its atom: never allocate what the file claims.
inline bool FitsIn(const CMp4Reader& reader, std::int64_t end, std::int64_t entries,
                   std::int64_t entrySize)
{
    return entries >= 0 && entries <= Remaining(reader, end) / entrySize;
}

}  // namespace decoding::mp4

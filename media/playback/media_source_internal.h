#pragma once
// Private to the media source's files: the limits and time helpers its steps share.
#include <algorithm>
#include <chrono>
#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
}

#include "media/decode/decoder.h"

namespace source_detail {

// How often the written loop looks again when only time can bring something: data still on its
// way, a sink that does not signal its flow flags.
inline constexpr std::chrono::milliseconds kIdleSleep{5};
// A packet the decoder calls invalid is skipped; this many in a row end the play.
inline constexpr int kMaxBadPacketsInRow = 16;
// Times beyond this (about 12 days either way) come from a damaged file and count as none; it
// also keeps every time and its sums inside 32 bits.
inline constexpr double kMaxMediaTimeMs = INT32_MAX / 2;
// A time this far from the running time of its stream is a damaged one: the sound goes on from
// where it is instead of moving the play's clock away from the pictures, and a picture is
// stamped one step on.
inline constexpr double kMaxTimeJumpMs = 10000;

// A stream time stamp in ms, or kNoTime when there is none or it is out of all reason.
inline std::int64_t StampToMs(std::int64_t stamp, AVRational base)
{
    if (stamp == AV_NOPTS_VALUE)
        return decoding::kNoTime;
    const double ms = static_cast<double>(stamp) * av_q2d(base) * 1000.0;
    if (!(ms >= -kMaxMediaTimeMs && ms <= kMaxMediaTimeMs))
        return decoding::kNoTime;
    return static_cast<std::int64_t>(ms);
}

inline std::int32_t ClampToInt32(double ms)
{
    return static_cast<std::int32_t>(std::clamp(ms, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

}  // namespace source_detail

#pragma once
// One stream through every decoder: a checking pass that hashes every picture, then the timed
// rounds, the decoders taking turns so that a slow spell of the machine hits them all alike.

#include <cstdint>
#include <vector>

#include "tools/h264bench/report.h"
#include "tools/h264bench/streams.h"

namespace h264bench {

StreamReport bench_stream(const StreamEntry& stream, const std::vector<uint8_t>& data, int32_t simd_limit, int rounds);

// Decodes the stream with our decoder only, over and over for `seconds`, for a profiler to watch.
void profile_ours(const std::vector<uint8_t>& data, int32_t simd_limit, double seconds);

// Built with openh264?
bool have_openh264();

}  // namespace h264bench

#pragma once
// The project's decoder, fed one NAL unit per call as the media layer feeds it.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/h264bench/bench_decoder.h"

namespace h264bench {

class OurDecoder final : public BenchDecoder {
public:
    // Splits `stream` (Annex B, kept alive by the caller) into NAL units now, outside the clock.
    OurDecoder(const std::vector<uint8_t>& stream, int32_t simd_limit);
    RunResult run(std::vector<std::string>* md5s) override;

private:
    struct Unit {
        const uint8_t* data;
        int32_t length;
        int32_t type;
    };
    std::vector<Unit> m_units;
    int32_t m_simd_limit;
};

// "none", "sse2", "ssse3", "avx2" or "auto" for an AVCDEC_SIMD_* value.
const char* simd_level_name(int32_t level);

}  // namespace h264bench

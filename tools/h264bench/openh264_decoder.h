#pragma once
// openh264's decoder, one thread, fed whole access units (built only when the library is found).

#include <string>
#include <vector>

#include "tools/h264bench/bench_decoder.h"
#include "tools/h264bench/lavc_decoder.h"

namespace h264bench {

class OpenH264Decoder final : public BenchDecoder {
public:
    // `units` point into packets the caller keeps alive.
    explicit OpenH264Decoder(std::vector<AccessUnit> units);
    RunResult run(std::vector<std::string>* md5s) override;

private:
    std::vector<AccessUnit> m_units;
};

// "openh264 2.3.1" for the header line.
std::string openh264_version();

}  // namespace h264bench

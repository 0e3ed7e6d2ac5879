#pragma once
// Command line of h264bench.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace h264bench {

struct Options {
    int rounds = 5;
    int cpu = -1;                                   // -1: the CPU the program starts on
    int32_t simd_limit = 0;                         // AVCDEC_SIMD_*; 0 lets the decoder choose
    int frames = 90;                                // pictures per generated stream
    std::vector<std::string> only;                  // stream names, or "conformance" for all of those
    std::vector<std::filesystem::path> files;       // --stream
    std::filesystem::path conformance_dir;
    std::filesystem::path keep_dir;                 // empty: generated streams go to a temporary folder
    std::string profile_stream;                     // --profile: decode only ours on this stream
    double profile_seconds = 0;
};

// Returns an error text, or "" when `options` is filled; "help" when usage was asked for.
std::string parse_options(int argc, char** argv, Options& options);
void print_usage(FILE* out);

}  // namespace h264bench

/*
 * Turns the command line into an Options and prints the usage text. One loop walks the arguments,
 * an option takes its value by advancing the index, and the first bad argument ends the parse with
 * its error text. Options set before that point keep their new values, so the result is complete
 * only when the returned text is empty.
 */
#include "tools/h264bench/options.h"

#include <cstdio>
#include <cstdlib>
#include <sched.h>

#include "h264/avcdec.h"

namespace h264bench {

namespace {

bool parse_int(const char* text, int low, int high, int& value)
{
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    // end shows where strtol stopped: at text for input without digits, short of the terminator
    // for "12x". The range is checked while the number is still a long, so a huge value is refused
    // before the cast could cut it. On failure value stays untouched.
    if (end == text || *end != '\0' || parsed < low || parsed > high)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

bool parse_level(const std::string& text, int32_t& level)
{
    static const struct {
        const char* name;
        int32_t level;
    } kLevels[] = {
        {"auto", AVCDEC_SIMD_AUTO}, {"none", AVCDEC_SIMD_NONE},   {"sse2", AVCDEC_SIMD_SSE2},
        {"ssse3", AVCDEC_SIMD_SSSE3}, {"avx2", AVCDEC_SIMD_AVX2},
    };
    // The match is exact and case-sensitive; level is left alone when no name fits.
    for (const auto& entry : kLevels) {
        if (text == entry.name) {
            level = entry.level;
            return true;
        }
    }
    return false;
}

}  // namespace

void print_usage(FILE* out)
{
    std::fprintf(out,
                 "usage: h264bench [--rounds R] [--cpu N] [--level none|sse2|ssse3|avx2] [--frames N]\n"
                 "                 [--only NAME]... [--stream FILE.264]... [--conformance DIR] [--keep DIR]\n"
                 "                 [--profile NAME SECONDS]\n"
                 "Streams: 720p 1080p 360p cif (made with x264), the conformance streams by file name\n"
                 "(or all of them as 'conformance'), and every --stream file by its file name.\n");
}

std::string parse_options(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last matches no branch below and ends as "unknown
        // or incomplete argument".
        const bool has_value = i + 1 < argc;
        if (arg == "--help" || arg == "-h")
            return "help";
        if (arg == "--rounds" && has_value) {
            if (!parse_int(argv[++i], 1, 1000, options.rounds))
                return "--rounds takes a number from 1 to 1000";
        } else if (arg == "--cpu" && has_value) {
            // A cpu_set_t holds CPUs 0 to CPU_SETSIZE - 1, so a higher number would not fit in
            // one.
            if (!parse_int(argv[++i], 0, CPU_SETSIZE - 1, options.cpu))
                return "--cpu takes a CPU number";
        } else if (arg == "--level" && has_value) {
            if (!parse_level(argv[++i], options.simd_limit))
                return "--level takes none, sse2, ssse3, avx2 or auto";
        } else if (arg == "--frames" && has_value) {
            if (!parse_int(argv[++i], 1, 100000, options.frames))
                return "--frames takes a number from 1 to 100000";
        } else if (arg == "--only" && has_value) {
            options.only.push_back(argv[++i]);
        } else if (arg == "--stream" && has_value) {
            options.files.push_back(argv[++i]);
        } else if (arg == "--conformance" && has_value) {
            options.conformance_dir = argv[++i];
        } else if (arg == "--keep" && has_value) {
            options.keep_dir = argv[++i];
        } else if (arg == "--profile" && i + 2 < argc) {
            options.profile_stream = argv[++i];
            char* end = nullptr;
            const char* text = argv[++i];
            options.profile_seconds = std::strtod(text, &end);
            // The negated comparison also refuses "nan", which strtod accepts, along with zero and
            // negative numbers.
            if (end == text || *end != '\0' || !(options.profile_seconds > 0))
                return "--profile takes a stream name and a number of seconds";
        } else {
            return "unknown or incomplete argument: " + arg;
        }
    }
    return "";
}

}  // namespace h264bench

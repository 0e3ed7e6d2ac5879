// h264bench: the project's H.264 decoder against libavcodec's (with and without its assembly)
// and openh264's when built with it, in thread CPU time on one pinned CPU, checking in the same
// run that every picture of ours equals FFmpeg's. Exits 1 on any mismatch, 2 on a usage or setup
// error. See README.md beside this file.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "h264/avcdec.h"
#include "tools/h264bench/lavc_decoder.h"
#include "tools/h264bench/options.h"
#include "tools/h264bench/our_decoder.h"
#include "tools/h264bench/report.h"
#include "tools/h264bench/stream_bench.h"
#include "tools/h264bench/streams.h"
#ifdef H264BENCH_OPENH264
#include "tools/h264bench/openh264_decoder.h"
#endif

namespace fs = std::filesystem;
using namespace h264bench;

namespace {

// An empty list selects everything. Otherwise a stream is chosen by its exact name, or as part of
// the group by the word "conformance".
bool selected(const StreamEntry& stream, const std::vector<std::string>& only)
{
    if (only.empty())
        return true;
    for (const std::string& name : only)
        if (name == stream.name || (name == "conformance" && stream.kind == StreamKind::conformance))
            return true;
    return false;
}

std::vector<StreamEntry> candidate_streams(const Options& options, const fs::path& generated_dir)
{
    // The order here, generated, then conformance, then named files, is also the order of the
    // table's rows.
    std::vector<StreamEntry> streams = generated_streams(generated_dir, options.frames);
    for (StreamEntry& entry : conformance_streams(options.conformance_dir))
        streams.push_back(entry);
    for (const fs::path& file : options.files) {
        // A conformance stream named again with --stream runs once.
        std::error_code ec;
        // Compares the files themselves rather than the spelling of their paths, so a relative and
        // an absolute path to one file match. Generated entries are left out, as their files may
        // not exist yet. If the comparison fails, as for a missing file, it gives false; the entry
        // is then added, and run reports it if it is selected.
        const bool known = std::any_of(streams.begin(), streams.end(), [&](const StreamEntry& entry) {
            return entry.kind != StreamKind::generated && fs::equivalent(entry.path, file, ec);
        });
        if (!known)
            streams.push_back(file_stream(file));
    }
    return streams;
}

// Pins this thread, which does all the decoding; returns the CPU or -1.
int pin(int cpu)
{
    // A negative number means no CPU was asked for, so the thread stays on the one it is running
    // on.
    if (cpu < 0)
        cpu = sched_getcpu();
    if (cpu < 0)
        return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

// Works in a fixed order: choose the streams, make or check their files, pin the thread, then
// either profile one stream or measure them all. Returns the process's exit status.
int run(const Options& options)
{
    // Generated streams are made in a temporary folder unless asked to keep them.
    std::optional<TempDir> temp;
    // `temp` is declared outside the branch so that it lives until run returns, as the streams are
    // read from its folder right up to the last row.
    fs::path generated_dir = options.keep_dir;
    if (generated_dir.empty()) {
        temp.emplace();
        generated_dir = temp->path();
    } else {
        std::error_code ec;
        fs::create_directories(generated_dir, ec);
    }

    const bool profiling = !options.profile_stream.empty();
    std::vector<StreamEntry> streams;
    for (const StreamEntry& stream : candidate_streams(options, generated_dir)) {
        // Profiling goes by the exact stream name alone and ignores the `only` list.
        if (profiling ? stream.name == options.profile_stream : selected(stream, options.only))
            streams.push_back(stream);
    }
    // Profiling needs exactly one match, since only the first stream is read.
    if (streams.empty() || (profiling && streams.size() != 1)) {
        std::fprintf(stderr, "h264bench: no stream by that name; the streams are:");
        // Asks for the candidates again because `streams` holds just the matches, and the message
        // should show every name there is to choose from.
        for (const StreamEntry& stream : candidate_streams(options, generated_dir))
            std::fprintf(stderr, " %s", stream.name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }

    // Every file is checked or made before any timing starts, so a missing one ends the run at
    // once and not after minutes of measuring.
    for (const StreamEntry& stream : streams) {
        std::error_code ec;
        if (stream.kind != StreamKind::generated) {
            if (!fs::is_regular_file(stream.path, ec)) {
                std::fprintf(stderr, "h264bench: cannot open %s\n", stream.path.string().c_str());
                return 2;
            }
            continue;
        }
        // A stream already in a kept folder is used again instead of being encoded anew.
        if (fs::exists(stream.path, ec))
            continue;
        std::fprintf(stderr, "h264bench: making %s (%s, %d frames)\n", stream.name.c_str(), stream.label.c_str(),
                     options.frames);
        const std::string error = make_stream(stream, options.frames);
        if (!error.empty()) {
            std::fprintf(stderr, "h264bench: %s\n", error.c_str());
            return 2;
        }
    }

    // Pinned only now: making the streams may use every CPU.
    const int cpu = pin(options.cpu);
    // Failing to pin is an error only if a CPU was asked for; otherwise the run goes on and the
    // header line says "not pinned".
    if (cpu < 0 && options.cpu >= 0) {
        std::fprintf(stderr, "h264bench: cannot pin to CPU %d\n", options.cpu);
        return 2;
    }
    const int32_t level = avcdec_simd_level(options.simd_limit);

    if (profiling) {
        std::vector<uint8_t> data;
        const std::string error = read_stream(streams.front().path, data);
        if (!error.empty()) {
            std::fprintf(stderr, "h264bench: %s\n", error.c_str());
            return 2;
        }
        std::printf("profiling ours (level %s) on %s for %.1f s, pid %d, CPU %d\n", simd_level_name(level),
                    streams.front().name.c_str(), options.profile_seconds, static_cast<int>(getpid()), cpu);
        // Output to a pipe or file is buffered, so without the flush the pid would not show until
        // the profiling was over, too late to attach a profiler to it.
        std::fflush(stdout);
        profile_ours(data, options.simd_limit, options.profile_seconds);
        return 0;
    }

    std::string versions = lavc_version();
#ifdef H264BENCH_OPENH264
    versions += ", " + openh264_version();
#else
    versions += ", openh264 not built";
#endif
    const std::string where = cpu >= 0 ? "CPU " + std::to_string(cpu) : std::string("not pinned");
    std::printf("h264bench: ours at level %s, %s; %s, %d rounds, median thread CPU time per stream\n",
                simd_level_name(level), versions.c_str(), where.c_str(), options.rounds);
    // For example, 3.0 s for X against 2.0 s for ours prints as 1.50.
    std::printf("vs-X = X's time / ours (above 1.00 ours is faster); asm = FFmpeg with its assembly, C = without\n\n");

    // Rows are printed as each stream finishes, so the column width has to be known before the
    // first one.
    size_t name_width = 0;
    for (const StreamEntry& stream : streams)
        name_width = std::max(name_width, stream.name.size());
    const Table table(name_width, have_openh264());
    table.header();

    std::vector<StreamReport> reports;
    bool all_exact = true;
    for (const StreamEntry& stream : streams) {
        std::vector<uint8_t> data;
        const std::string error = read_stream(stream.path, data);
        if (!error.empty()) {
            std::fprintf(stderr, "h264bench: %s\n", error.c_str());
            return 2;
        }
        reports.push_back(bench_stream(stream, data, options.simd_limit, options.rounds));
        table.row(reports.back());
        // One mismatch keeps this false to the end, but the remaining streams still run, so the
        // table shows every row that differs.
        all_exact = all_exact && reports.back().exact;
    }
    table.conformance_median(reports);
    std::printf("\n%s\n", all_exact ? "all streams bit-exact with FFmpeg" : "MISMATCH: see the rows marked NO");
    return all_exact ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    // Set before parsing, so the built-in folder stands unless the parser puts another in its
    // place.
    options.conformance_dir = H264BENCH_CONFORMANCE_DIR;
    const std::string error = parse_options(argc, argv, options);
    // The parser hands back "help" through its error string, so this has to be tested before the
    // check for errors, or asking for help would exit with 2.
    if (error == "help") {
        print_usage(stdout);
        return 0;
    }
    if (!error.empty()) {
        std::fprintf(stderr, "h264bench: %s\n", error.c_str());
        print_usage(stderr);
        return 2;
    }
    // Filesystem calls without an error code throw, as does a failed allocation. Catching here
    // turns that into the setup status 2, and it makes sure the stack unwinds, so that objects in
    // run such as the temporary folder are destroyed.
    try {
        return run(options);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "h264bench: %s\n", failure.what());
        return 2;
    }
}

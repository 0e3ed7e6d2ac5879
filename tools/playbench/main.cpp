// playbench [--seconds S] [--runs N] [--load N] [--dir DIR] [--playfile PATH] [--ffmpeg PATH]
// playbench --screen [--seconds S] [--runs N] [--dir DIR] [--player PATH] [--ffmpeg PATH]
// Compares the CPU time of a play with FFmpeg doing the same work. Makes three test files (S
// seconds, default 60, of 640x480 video with stereo sound: H.264 + AAC in MP4 and in FLV, MPEG-4
// + MP3 in AVI), then for each runs, one after the other:
//   playfile FILE --audio null                       (the program, in real time, silent device)
//   ffmpeg -threads 1 -i FILE -vf scale=240:180,format=rgb565le -f null -   (the same work)
//   ffmpeg -threads 1 -i FILE -f null -              (FFmpeg's decode alone)
// and reads each child's CPU seconds (user + system) and context switches from wait4. With
// --runs N every measurement is taken N times and the median is shown; --load N keeps N busy
// threads running meanwhile, to measure on a loaded machine. The files are made in a temporary
// folder (removed afterwards) unless --dir names one, where existing files are used again.
//
// --screen compares the player's full screen with its window instead: the real player (orvental
// beside this program, or --player) plays one 640x480 H.264 + AAC MP4 on an Xvfb server of the
// bench's own (no window manager), TOVALU_TEST=1 TOVALU_AUDIO=null, HOME and XDG folders in the
// temporary folder, in its window and, in another start, in full screen (F8 through xdotool,
// pressed until the window fills the display). Each start waits for the player's first paint and
// its play's first picture (their stamps on pipes), settles for a second in its mode and then
// reads the player's CPU seconds (user + system, /proc/PID/stat) over S seconds (default 20).
// Each of the N runs does both, the two taking turns; the ratio full screen / window per run and
// the medians are shown. TOVALU_SCREEN_DPI and TOVALU_SCREEN_ORIENTATION pass through.
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/bench_support/busy_threads.h"
#include "tools/bench_support/child_process.h"
#include "tools/playbench/children.h"
#include "tools/playbench/screen_bench.h"

namespace {

namespace fs = std::filesystem;

struct Options {
    bool screen = false;
    int seconds = 0;  // 0: the mode's default
    int runs = 1;
    int load = 0;
    fs::path dir;
    fs::path playfile;
    fs::path player;
    std::string ffmpeg = "ffmpeg";
};

struct TestFile {
    const char* name;
    std::vector<std::string> codecs;
};

// The ffmpeg command that makes `file`: the benchmarks' test pattern and tone, `seconds` long.
std::vector<std::string> MakeCommand(const Options& options, const TestFile& file, const fs::path& path)
{
    std::vector<std::string> command = {options.ffmpeg};
    const auto arguments = TestClipArguments(options.seconds, file.codecs, path.string());
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

int UsageMessage()
{
    std::fprintf(stderr, "usage: playbench [--seconds S] [--runs N] [--load N] [--dir DIR] [--playfile PATH] "
                         "[--ffmpeg PATH]\n"
                         "       playbench --screen [--seconds S] [--runs N] [--dir DIR] [--player PATH] "
                         "[--ffmpeg PATH]\n");
    return 2;
}

bool ParseCount(const char* text, int low, int high, int& value)
{
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (!end || *end != '\0' || parsed < low || parsed > high)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--seconds" && hasValue) {
            if (!ParseCount(argv[++i], 1, 3600, options.seconds))
                return UsageMessage();
        } else if (arg == "--runs" && hasValue) {
            if (!ParseCount(argv[++i], 1, 100, options.runs))
                return UsageMessage();
        } else if (arg == "--load" && hasValue) {
            if (!ParseCount(argv[++i], 0, 256, options.load))
                return UsageMessage();
        } else if (arg == "--dir" && hasValue) {
            options.dir = argv[++i];
        } else if (arg == "--playfile" && hasValue) {
            options.playfile = argv[++i];
        } else if (arg == "--player" && hasValue) {
            options.player = argv[++i];
        } else if (arg == "--screen") {
            options.screen = true;
        } else if (arg == "--ffmpeg" && hasValue) {
            options.ffmpeg = argv[++i];
        } else {
            return UsageMessage();
        }
    }
    if (options.seconds == 0)
        options.seconds = options.screen ? 20 : 60;
    std::error_code error;
    const fs::path here = fs::read_symlink("/proc/self/exe", error).parent_path();
    fs::path& program = options.screen ? options.player : options.playfile;
    if (program.empty())
        program = here / (options.screen ? "orvental" : "playfile");
    if (!fs::exists(program)) {
        std::fprintf(stderr, "playbench: no %s at %s\n", options.screen ? "player" : "playfile", program.c_str());
        return 1;
    }

    const bool ownDir = options.dir.empty();
    fs::path dir = options.dir;
    if (ownDir) {
        std::string pattern = (fs::temp_directory_path() / "playbench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::fprintf(stderr, "playbench: cannot make a temporary folder\n");
            return 1;
        }
        dir = pattern;
    }
    fs::create_directories(dir, error);
    ChildEnvironment environment;
    environment.MoveUserFolders(dir / "env");
    if (options.screen) {
        const int result =
            RunScreenBench({options.seconds, options.runs, dir, options.player, options.ffmpeg}, environment);
        if (ownDir)
            fs::remove_all(dir, error);
        return result;
    }

    const TestFile files[] = {
        {"h264-aac.mp4", {"-c:v", "libx264", "-preset", "medium", "-b:v", "800k", "-c:a", "aac", "-b:a", "128k"}},
        {"h264-aac.flv", {"-c:v", "libx264", "-preset", "medium", "-b:v", "800k", "-c:a", "aac", "-b:a", "128k"}},
        {"mpeg4-mp3.avi", {"-c:v", "mpeg4", "-q:v", "5", "-c:a", "libmp3lame", "-b:a", "128k"}},
    };
    int failures = 0;
    for (const TestFile& file : files) {
        const fs::path path = dir / file.name;
        if (fs::exists(path))
            continue;
        std::printf("making %s (%d s)\n", file.name, options.seconds);
        std::fflush(stdout);
        if (!Run(MakeCommand(options, file, path), environment.Get()))
            return 1;
    }

    struct Row {
        std::vector<Usage> play, same, decode;
    };
    std::vector<Row> rows(std::size(files));
    {
        const BusyThreads load(options.load);
        for (int run = 0; run < options.runs; ++run)
            for (std::size_t f = 0; f < std::size(files); ++f) {
                const std::string path = (dir / files[f].name).string();
                std::printf("run %d/%d: %s\n", run + 1, options.runs, files[f].name);
                std::fflush(stdout);
                const auto play = Run({options.playfile.string(), path, "--audio", "null"}, environment.Get());
                const auto same = Run({options.ffmpeg, "-nostdin", "-threads", "1", "-i", path, "-vf",
                                       "scale=240:180,format=rgb565le", "-f", "null", "-"},
                                      environment.Get());
                const auto decode = Run({options.ffmpeg, "-nostdin", "-threads", "1", "-i", path, "-f", "null", "-"},
                                        environment.Get());
                if (!play || !same || !decode) {
                    ++failures;
                    continue;
                }
                rows[f].play.push_back(*play);
                rows[f].same.push_back(*same);
                rows[f].decode.push_back(*decode);
            }
    }

    std::printf("\n%d s files, %d run(s), %d busy thread(s); CPU seconds (user + system), context switches "
                "(voluntary + involuntary) per minute of wall time; medians\n",
                options.seconds, options.runs, options.load);
    std::printf("%-14s %10s %9s %12s %9s %12s %9s %11s %13s\n", "file", "playfile", "switches", "ffmpeg same",
                "switches", "ffmpeg dec", "switches", "play/same", "play/decode");
    double playSum = 0, sameSum = 0, decodeSum = 0;
    for (std::size_t f = 0; f < std::size(files); ++f) {
        if (rows[f].play.empty())
            continue;
        const Usage play = Median(rows[f].play), same = Median(rows[f].same), decode = Median(rows[f].decode);
        const auto perMinute = [](const Usage& u) {
            const double switches = static_cast<double>(u.voluntarySwitches + u.involuntarySwitches);
            return u.wallSeconds > 0 ? static_cast<long>(switches * 60.0 / u.wallSeconds) : 0L;
        };
        std::printf("%-14s %10.2f %9ld %12.2f %9ld %12.2f %9ld %11.2f %13.2f\n", files[f].name, play.cpuSeconds,
                    perMinute(play), same.cpuSeconds, perMinute(same), decode.cpuSeconds, perMinute(decode),
                    play.cpuSeconds / same.cpuSeconds, play.cpuSeconds / decode.cpuSeconds);
        playSum += play.cpuSeconds;
        sameSum += same.cpuSeconds;
        decodeSum += decode.cpuSeconds;
    }
    if (sameSum > 0 && decodeSum > 0)
        std::printf("%-14s %10.2f %9s %12.2f %9s %12.2f %9s %11.2f %13.2f\n", "all", playSum, "", sameSum, "",
                    decodeSum, "", playSum / sameSum, playSum / decodeSum);
    if (ownDir)
        fs::remove_all(dir, error);
    return failures == 0 ? 0 : 1;
}

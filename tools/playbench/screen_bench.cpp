/*
 * Compares the player's processor load in a window with its load in full screen. The test clip is
 * made first if it is not in the folder yet, then a virtual display and one set of environment
 * variables serve all plays. Each run measures one play per mode through MeasureScreenRun, and
 * only runs where both succeeded reach the medians.
 */
#include "tools/playbench/screen_bench.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "tools/bench_support/child_process.h"
#include "tools/playbench/screen_run.h"
#include "tools/startbench/local_server.h"

namespace fs = std::filesystem;

namespace {

// Start-up, the first picture and the way into full screen come before the span.
constexpr int kLeadSeconds = 30;

// Processor seconds per wall second, so 0.25 is a quarter of one core; a player busy on several
// threads can pass 1.
struct Sample {
    double window = 0;
    double fullScreen = 0;
};

}  // namespace

int RunScreenBench(const ScreenBenchOptions& options, ChildEnvironment& environment)
{
    // A span of 20 s needs a clip of 50 s. The length is part of the file name, so a different
    // span gets its own clip.
    const int clipSeconds = options.seconds + kLeadSeconds;
    const fs::path clip = options.dir / ("screen-640x480-" + std::to_string(clipSeconds) + "s.mp4");
    if (!fs::exists(clip)) {
        std::printf("making %s\n", clip.filename().c_str());
        // Flushed so that the line shows before the encoding starts, even when stdout is a pipe.
        std::fflush(stdout);
        std::vector<std::string> command = {options.ffmpeg};
        const auto arguments = TestClipArguments(clipSeconds,
                                                 {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-profile:v", "baseline",
                                                  "-b:v", "800k", "-c:a", "aac", "-b:a", "128k"},
                                                 clip.string());
        command.insert(command.end(), arguments.begin(), arguments.end());
        if (!Run(command, environment.Get()))
            return 1;
    }
    auto display = LocalServer::StartVirtualDisplay();
    if (!display) {
        std::fprintf(stderr, "playbench: no Xvfb display\n");
        return 1;
    }
    // These changes must come before environment.Entries() below, which is where the plays get
    // their variables.
    environment.Set("TOVALU_TEST", "1");
    environment.Set("TOVALU_AUDIO", "null");
    // An inherited Wayland display or Qt platform could put the window somewhere other than the X
    // display that xdotool searches.
    for (const char* name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TOVALU_FIRST_PAINT", "TOVALU_FIRST_PICTURE"})
        environment.Unset(name);

    ScreenRun run;
    run.player = options.player.string();
    run.file = clip.string();
    run.display = display->Where();
    run.environment = environment.Entries();
    run.seconds = options.seconds;
    std::vector<Sample> samples;
    int failures = 0;
    for (int i = 0; i < options.runs; ++i) {
        Sample sample;
        // The two modes take turns, the first alternating, so a drift of the machine's load
        // weighs on both.
        const bool fullFirst = i % 2 == 1;
        bool failed = false;
        for (const bool full : {fullFirst, !fullFirst}) {
            run.fullScreen = full;
            run.log = (options.dir / (full ? "player-full.log" : "player-window.log")).string();
            std::string error;
            const auto usage = MeasureScreenRun(run, error);
            if (!usage) {
                std::fprintf(stderr, "playbench: run %d, %s: %s\n", i + 1, full ? "full screen" : "window",
                             error.c_str());
                // The other mode is not played after this: half a pair gives no ratio.
                failed = true;
                break;
            }
            (full ? sample.fullScreen : sample.window) = usage->cpuSeconds / usage->wallSeconds;
        }
        if (failed) {
            // Later runs still go on and the medians are printed, but a single failure makes the
            // result 1.
            ++failures;
            continue;
        }
        std::printf("run %d/%d: window %5.1f %% of a core, full screen %5.1f %%, full screen / window %.2f\n",
                    i + 1, options.runs, 100 * sample.window, 100 * sample.fullScreen,
                    sample.fullScreen / sample.window);
        std::fflush(stdout);
        samples.push_back(sample);
    }
    if (samples.empty())
        return 1;
    // The ratio is the median of the runs' own ratios, not the quotient of the two medians. Runs
    // of 10/20, 20/20 and 30/90 % give medians of 20 and 20 %, yet a ratio of 2.00.
    std::vector<double> window, full, ratio;
    for (const Sample& s : samples) {
        window.push_back(s.window);
        full.push_back(s.fullScreen);
        ratio.push_back(s.fullScreen / s.window);
    }
    std::printf("\n640x480 play, %d s measured, %d run(s); CPU (user + system) as %% of a core; medians\n",
                options.seconds, static_cast<int>(samples.size()));
    std::printf("%10s %12s %20s\n", "window", "full screen", "full screen/window");
    std::printf("%9.1f%% %11.1f%% %20.2f\n", 100 * Median(window), 100 * Median(full), Median(ratio));
    return failures == 0 ? 0 : 1;
}

// startbench [--runs N] [--offscreen] [--no-session-bus] [--loader-stats] [--plays] [--play-delay MS]
//            [--player PATH] [--minimal PATH]
//
// Times the player's start to its first paint against a one-window Qt Widgets program on the same
// display (an Xvfb server of its own, or Qt's offscreen platform), with HOME and the XDG folders in
// a temporary folder and, as on a desktop, a D-Bus session bus (a dbus-daemon of its own unless
// one is set or --no-session-bus is given: without a bus, Qt and SDL fork a bus launcher, after
// which every page the program writes faults once more). Each program has one warm-up start (page cache, the player's first-run
// files), then N timed starts, the two taking turns. Prints the medians of the time to the
// first paint and of the processor time the program's threads used until then, and their ratios;
// --loader-stats adds the dynamic loader's own statistics (LD_DEBUG=statistics) of one start each.
// --plays adds the player's first play against its second (play_run.h), N times each: a short
// 640x480 clip handed to a player started without a file, --play-delay MS (default 1000) after its
// first paint, and the medians of the time from each hand-over to the play's first picture.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tools/bench_support/child_environment.h"
#include "tools/startbench/first_paint_run.h"
#include "tools/startbench/play_run.h"
#include "tools/startbench/start_stats.h"
#include "tools/startbench/local_server.h"

namespace fs = std::filesystem;

namespace {

struct Options {
    int runs = 11;
    bool offscreen = false;
    bool sessionBus = true;
    bool loaderStats = false;
    bool plays = false;
    int playDelayMs = 1000;
    fs::path player;
    fs::path minimal;
};

// A private temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "startbench-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            fs::remove_all(m_path, ignored);
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

// The bench's environment without what it sets itself, then the temporary folders, the display
// and the session bus (none when `bus` is empty).
std::vector<std::string> StartEnvironment(const fs::path& temp, const std::string& display, const std::string& bus)
{
    ChildEnvironment env;
    for (const char* prefix : {"XDG_", "TOVALU_", "LD_DEBUG"})
        env.UnsetPrefix(prefix);
    for (const char* name : {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
        env.Unset(name);
    env.MoveUserFolders(temp);
    if (!bus.empty())
        env.Set("DBUS_SESSION_BUS_ADDRESS", bus);
    env.Set("QT_QPA_PLATFORM", display.empty() ? "offscreen" : "xcb");
    if (display.empty())
        env.Unset("DISPLAY");
    else
        env.Set("DISPLAY", display);
    return env.Entries();
}

std::optional<Options> ParseOptions(int argc, char** argv)
{
    Options options;
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    options.player = self.parent_path() / "orvental";
    options.minimal = self.parent_path() / "startbench_minimal";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--runs" && hasValue)
            options.runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--offscreen")
            options.offscreen = true;
        else if (arg == "--no-session-bus")
            options.sessionBus = false;
        else if (arg == "--loader-stats")
            options.loaderStats = true;
        else if (arg == "--plays")
            options.plays = true;
        else if (arg == "--play-delay" && hasValue)
            options.playDelayMs = std::max(0, std::atoi(argv[++i]));
        else if (arg == "--player" && hasValue)
            options.player = argv[++i];
        else if (arg == "--minimal" && hasValue)
            options.minimal = argv[++i];
        else
            return std::nullopt;
    }
    return options;
}

// The loader's start-up statistics of one start of the program.
void PrintLoaderStats(const std::string& name, const fs::path& program, std::vector<std::string> env,
                      const fs::path& temp)
{
    const fs::path output = temp / "ld-stats";
    env.emplace_back("LD_DEBUG=statistics");
    env.push_back("LD_DEBUG_OUTPUT=" + output.string());
    std::string error;
    const auto run = TimeFirstPaint(program, env, (temp / "loader-stats.log").string(), error);
    if (!run) {
        std::fprintf(stderr, "startbench: %s\n", error.c_str());
        return;
    }
    std::printf("\n%s, LD_DEBUG=statistics:\n", name.c_str());
    std::ifstream in(output.string() + "." + std::to_string(run->pid));
    std::string line;
    while (std::getline(in, line)) {
        const auto text = line.find_first_not_of("0123456789:\t ");
        if (text != std::string::npos && line.find("runtime linker statistics") == std::string::npos)
            std::printf("  %s\n", line.c_str() + text);
    }
}

// The first play against the second, `runs` times, each with a fresh player.
bool PrintPlays(const Options& options, const std::vector<std::string>& env, const fs::path& temp,
                const fs::path& log)
{
    constexpr int kClipMs = 2000;
    const fs::path clip = temp / "clip.mp4";
    if (!MakePlayClip(clip.string(), kClipMs / 1000, log.string())) {
        std::fprintf(stderr, "startbench: ffmpeg could not make the clip (its output: %s)\n", log.c_str());
        return false;
    }
    std::vector<double> firsts, seconds;
    std::string error;
    for (int round = 0; round < options.runs; ++round) {
        const auto times = TimePlays(options.player, env, clip.string(), options.playDelayMs, kClipMs, log.string(), error);
        if (!times) {
            std::fprintf(stderr, "startbench: %s\n", error.c_str());
            return false;
        }
        firsts.push_back(times->firstMs);
        seconds.push_back(times->secondMs);
    }
    const double first = Median(firsts), second = Median(seconds);
    std::printf("\nplays: a 640x480 clip handed over %d ms after the first paint, %d times\n", options.playDelayMs,
                options.runs);
    std::printf("first play to its first picture: median %.1f ms (min %.1f, max %.1f)\n", first,
                *std::min_element(firsts.begin(), firsts.end()), *std::max_element(firsts.begin(), firsts.end()));
    std::printf("second play to its first picture: median %.1f ms (min %.1f, max %.1f)\n", second,
                *std::min_element(seconds.begin(), seconds.end()), *std::max_element(seconds.begin(), seconds.end()));
    std::printf("ratio (median first / median second): %.2f\n", second > 0 ? first / second : 0.0);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto options = ParseOptions(argc, argv);
    if (!options) {
        std::fputs("usage: startbench [--runs N] [--offscreen] [--no-session-bus] [--loader-stats] [--plays]\n"
                   "                  [--play-delay MS] [--player PATH] [--minimal PATH]\n",
                   stderr);
        return 2;
    }
    TempFolder temp;
    if (temp.Path().empty()) {
        std::fputs("startbench: no temporary folder\n", stderr);
        return 1;
    }
    const std::optional<LocalServer> display = [&]() -> std::optional<LocalServer> {
        if (options->offscreen)
            return std::nullopt;
        auto started = LocalServer::StartVirtualDisplay();
        if (!started)
            std::fputs("startbench: no Xvfb; using the offscreen platform\n", stderr);
        return started;
    }();
    const char* setBusVariable = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string setBus = setBusVariable ? setBusVariable : "";
    const std::optional<LocalServer> bus = [&]() -> std::optional<LocalServer> {
        if (!options->sessionBus || !setBus.empty())
            return std::nullopt;
        auto started = LocalServer::StartSessionBus();
        if (!started)
            std::fputs("startbench: no dbus-daemon; the programs run without a session bus\n", stderr);
        return started;
    }();
    const std::string busAddress = bus ? bus->Where() : options->sessionBus ? setBus : std::string();
    const auto env = StartEnvironment(temp.Path(), display ? display->Where() : std::string(), busAddress);

    struct Program {
        std::string name;
        fs::path path;
        std::vector<double> times;
        std::vector<double> cpuTimes;
        int sharedObjects = 0;
    };
    Program programs[] = {{"orvental", options->player, {}, {}, 0}, {"minimal Qt", options->minimal, {}, {}, 0}};
    std::string error;
    // Kept when a start fails, for its messages.
    const fs::path log = fs::temp_directory_path() / "startbench-last-start.log";
    for (int round = -1; round < options->runs; ++round) {
        // Each goes first in every other round, so neither always starts on a cache the other warmed.
        for (int turn = 0; turn < 2; ++turn) {
            Program& program = programs[(round + turn + 2) % 2];
            const auto run = TimeFirstPaint(program.path, env, log.string(), error);
            if (!run) {
                std::fprintf(stderr, "startbench: %s\n", error.c_str());
                return 1;
            }
            if (round < 0)
                continue;
            program.times.push_back(run->milliseconds);
            program.cpuTimes.push_back(run->cpuMilliseconds);
            program.sharedObjects = run->sharedObjects;
        }
    }

    const std::string busText = bus ? "a session bus of its own" : busAddress.empty() ? "no session bus" : "the session bus set";
    std::printf("startbench: %s, %s, %d timed starts each after one warm-up\n",
                display ? ("Xvfb " + display->Where() + ", xcb").c_str() : "offscreen platform", busText.c_str(),
                options->runs);
    std::printf("%s\n", FormatHead().c_str());
    const StartFigures player = Summarise(programs[0].times, programs[0].cpuTimes, programs[0].sharedObjects);
    const StartFigures minimal = Summarise(programs[1].times, programs[1].cpuTimes, programs[1].sharedObjects);
    std::printf("%s\n%s\n", FormatRow(programs[0].name, player).c_str(), FormatRow(programs[1].name, minimal).c_str());
    std::printf("ratio (median orvental / median minimal Qt): %.2f, processor time %.2f\n",
                minimal.medianMs > 0 ? player.medianMs / minimal.medianMs : 0.0,
                minimal.medianCpuMs > 0 ? player.medianCpuMs / minimal.medianCpuMs : 0.0);
    if (options->loaderStats)
        for (const Program& program : programs)
            PrintLoaderStats(program.name, program.path, env, temp.Path());
    if (options->plays)
        return PrintPlays(*options, env, temp.Path(), log) ? 0 : 1;
    return 0;
}

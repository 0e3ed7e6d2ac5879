/*
 * Times two plays within one player process: TimePlays starts the player without a file, waits for
 * its first paint, then calls TimeHandOver twice on the same running program, sleeping through the
 * first play in between. MakePlayClip has to succeed beforehand, since it writes the clip that
 * both hand-overs name. Any failed step ends TimePlays with an empty result, so a first time is
 * never returned without a second.
 */
#include "tools/startbench/play_run.h"

#include <chrono>
#include <thread>

#include "tools/bench_support/child_process.h"
#include "tools/startbench/first_paint_run.h"

extern char** environ;

namespace {

// The hand-over to the running player, timed to the first picture of the play it starts.
std::optional<double> TimeHandOver(StampedProgram& running, const std::string& player,
                                   const std::vector<std::string>& environment, const std::string& clip,
                                   const std::string& log, std::string& error)
{
    // Read before the second process is launched, so that process's own start-up counts towards
    // the play's time.
    const long long handedNs = SteadyNowNs();
    if (!RunToEnd({player, clip}, environment, log)) {
        error = "the hand-over to the running player failed (its output: " + log + ")";
        return std::nullopt;
    }
    const auto picture = running.NextPictureStamp(error);
    if (!picture)
        return std::nullopt;
    // Both values are nanoseconds on one clock: a picture 250,000,000 ns after the hand-over gives
    // 250.0 ms.
    return static_cast<double>(*picture - handedNs) / 1e6;
}

}  // namespace

std::optional<PlayTimes> TimePlays(const std::string& player, const std::vector<std::string>& environment,
                                   const std::string& clip, int delayMs, int clipMs, const std::string& log,
                                   std::string& error)
{
    const auto running = StampedProgram::Start(player, {}, environment, log, true, error);
    if (!running || !running->NextPaintStamp(error))
        return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    const std::string handOverLog = log + ".hand-over";
    PlayTimes times;
    const auto first = TimeHandOver(*running, player, environment, clip, handOverLog, error);
    if (!first)
        return std::nullopt;
    times.firstMs = *first;
    // The first play ends before the second starts, so both start from the same screen.
    std::this_thread::sleep_for(std::chrono::milliseconds(clipMs + 1000));
    // With the 2000 ms clip from main, the sleep above lasts 3000 ms, a second longer than the
    // clip.
    const auto second = TimeHandOver(*running, player, environment, clip, handOverLog, error);
    if (!second)
        return std::nullopt;
    times.secondMs = *second;
    return times;
}

bool MakePlayClip(const std::string& path, int seconds, const std::string& log)
{
    // ffmpeg runs with the bench's own environment, not the altered one the players get.
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry)
        env.emplace_back(*entry);
    std::vector<std::string> command = {"ffmpeg"};
    const auto arguments = TestClipArguments(
        seconds, {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-profile:v", "baseline", "-c:a", "aac"}, path);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunToEnd(command, env, log);
}

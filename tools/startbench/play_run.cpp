#include "tools/startbench/play_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tools/startbench/first_paint_run.h"

extern char** environ;

namespace {

// Runs a program to its end; its output is appended to `log`. True when it exits with 0.
bool RunToEnd(std::vector<std::string> words, const std::vector<std::string>& environment, const std::string& log)
{
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment;
    std::vector<char*> envp;
    for (auto& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The hand-over to the running player, timed to the first picture of the play it starts.
std::optional<double> TimeHandOver(StampedProgram& running, const std::string& player,
                                   const std::vector<std::string>& environment, const std::string& clip,
                                   const std::string& log, std::string& error)
{
    const long long handedNs = SteadyNowNs();
    if (!RunToEnd({player, clip}, environment, log)) {
        error = "the hand-over to the running player failed (its output: " + log + ")";
        return std::nullopt;
    }
    const auto picture = running.NextPictureStamp(error);
    if (!picture)
        return std::nullopt;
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
    const auto second = TimeHandOver(*running, player, environment, clip, handOverLog, error);
    if (!second)
        return std::nullopt;
    times.secondMs = *second;
    return times;
}

bool MakePlayClip(const std::string& path, int milliseconds, const std::string& log)
{
    const std::string seconds = std::to_string(milliseconds / 1000.0);
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry)
        env.emplace_back(*entry);
    return RunToEnd({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                     "testsrc2=size=640x480:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                     "-t", seconds, "-pix_fmt", "yuv420p", "-c:v", "libx264", "-profile:v", "baseline", "-c:a", "aac",
                     "-ac", "2", path},
                    env, log);
}

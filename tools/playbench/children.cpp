/*
 * Runs a command as a child with its output discarded, measures what it used, and reduces repeated
 * measurements to one. The clock is read just before the spawn and just after wait4, which
 * delivers the exit status and the resource usage together. A failed start, a failed wait or an
 * exit code other than 0 gives an empty result, so a caller can keep such runs out of the samples
 * it passes on for the median.
 */
#include "tools/playbench/children.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "tools/bench_support/child_process.h"

namespace fs = std::filesystem;

namespace {

double Seconds(const timeval& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

}  // namespace

std::optional<Usage> Run(const std::vector<std::string>& command, char** environment)
{
    // A copy, because argv needs pointers to writable characters and command is const.
    std::vector<std::string> words = command;
    std::vector<char*> argv = ExecPointers(words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const timespec start = [] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return now;
    }();
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "playbench: cannot start %s\n", argv[0]);
        return std::nullopt;
    }
    int status = 0;
    rusage usage{};
    // A signal can interrupt the wait while the child still runs, so EINTR means wait again.
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            return std::nullopt;
    }
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    // Death by a signal counts as failure too. The message shows the raw wait status, so on Linux
    // exit code 1 appears as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "playbench: %s did not end well (status %d)\n", argv[0], status);
        return std::nullopt;
    }
    Usage result;
    result.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    result.voluntarySwitches = usage.ru_nvcsw;
    result.involuntarySwitches = usage.ru_nivcsw;
    // The nanosecond part may be negative and still adds up: from 10.9 s to 12.1 s is 2 - 0.8 =
    // 1.2.
    result.wallSeconds =
        static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    return result;
}

Usage Median(const std::vector<Usage>& samples)
{
    std::vector<double> cpu, voluntary, involuntary, wall;
    for (const Usage& s : samples) {
        cpu.push_back(s.cpuSeconds);
        voluntary.push_back(static_cast<double>(s.voluntarySwitches));
        involuntary.push_back(static_cast<double>(s.involuntarySwitches));
        wall.push_back(s.wallSeconds);
    }
    // Each field is taken on its own, so the result may match no single run.
    return {Median(cpu), static_cast<long>(Median(voluntary)), static_cast<long>(Median(involuntary)), Median(wall)};
}

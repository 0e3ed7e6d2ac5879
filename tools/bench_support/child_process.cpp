/*
 * Runs helper programs through posix_spawnp and judges them by their exit status. RunToEnd and
 * Capture each describe the child's input and output as file actions, then pass them to
 * SpawnAndWait, which starts the child, runs the caller's step in the parent and reaps the child.
 * Capture uses that step to empty its pipe before the wait.
 */
#include "tools/bench_support/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Spawns with the file actions, then waits; true when the child exits with 0. `afterSpawn` runs
// in the parent between the two (to read a pipe the child writes).
template <typename AfterSpawn>
bool SpawnAndWait(std::vector<std::string>& words, std::vector<std::string>& environment,
                  posix_spawn_file_actions_t& actions, AfterSpawn afterSpawn)
{
    // Both arrays point into the caller's strings, so those must stay unchanged until the spawn
    // returns.
    std::vector<char*> argv = ExecPointers(words);
    std::vector<char*> envp = ExecPointers(environment);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself, so zero means the child was started.
    const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Called after a failed spawn too, so that Capture still closes its pipe ends.
    afterSpawn(failed == 0);
    if (failed)
        return false;
    int status = 0;
    pid_t waited;
    // A signal handled in the parent can interrupt the wait, which then has to be taken up again
    // or the child stays unreaped.
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // A child killed by a signal has no exit status and counts as failed.
    return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::vector<char*> ExecPointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    // A short string may keep its characters inside the string object, so even growing the vector
    // can leave these pointers dangling.
    for (std::string& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

bool PipeAbove(int lowestWriteFd, int& readEnd, int& writeEnd)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // Takes the first free descriptor at or above the limit: with 10, a write end of 4 becomes 10,
    // or 11 if 10 is in use. A dup2 onto the same number would change nothing and leave
    // close-on-exec set.
    writeEnd = ::fcntl(fds[1], F_DUPFD_CLOEXEC, lowestWriteFd);
    ::close(fds[1]);
    if (writeEnd < 0) {
        ::close(fds[0]);
        return false;
    }
    readEnd = fds[0];
    return true;
}

bool RunToEnd(std::vector<std::string> words, std::vector<std::string> environment, const std::string& log)
{
    if (words.empty())
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Must follow the opening of the log, as it copies whatever descriptor 1 is at that point.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    return SpawnAndWait(words, environment, actions, [](bool) {});
}

std::optional<std::string> Capture(std::vector<std::string> words, std::vector<std::string> environment)
{
    int fds[2];
    if (words.empty() || ::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copy on descriptor 1 loses close-on-exec, while both original ends close in the child at
    // exec.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string out;
    // The parent's write end has to close first, or the read would never see the end of the
    // output. Reading comes before the wait because a child that fills the pipe blocks until
    // someone empties it.
    const bool ok = SpawnAndWait(words, environment, actions, [&](bool started) {
        ::close(fds[1]);
        char buffer[256];
        for (ssize_t got; started && (got = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                break;
            out.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(fds[0]);
    });
    if (!ok)
        return std::nullopt;
    return out;
}

std::vector<std::string> TestClipArguments(int seconds, const std::vector<std::string>& codecs, const std::string& path)
{
    const std::string duration = std::to_string(seconds);
    std::vector<std::string> arguments = {"-nostdin", "-v", "error", "-y",
                                          "-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25:duration=" + duration,
                                          "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + duration,
                                          "-ac", "2"};
    // ffmpeg applies options to the next file named, so the codecs go after both inputs and before
    // the output path.
    arguments.insert(arguments.end(), codecs.begin(), codecs.end());
    arguments.push_back("-shortest");
    arguments.push_back(path);
    return arguments;
}

#pragma once
// Starting other programs. Arguments go to the program as a vector, never through a shell, so no
// text inside them can become another argument or command.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace port {

// Where a started program's standard output and error go.
struct ChildOutput {
    // Into this process's own stdout and stderr.
    static ChildOutput Inherited() { return {true, {}}; }
    // Appended to `log` (opened without following a link; it must be a regular file); nowhere
    // when `log` is empty or cannot be opened so.
    static ChildOutput Into(const std::filesystem::path& log) { return {false, log}; }

    bool inherit = true;
    std::filesystem::path log;
};

// Told once that a child ended, on the thread that waited for it: its process id and its wait
// status as waitpid reports it (-1 when the wait failed). No lock of this layer is held during the
// call; it should only pass the news on (post a message) and return.
using ProcessEndHandler = std::function<void(pid_t pid, int status)>;

// Starts `program` (a path, or a name looked up on PATH) with the arguments; the child's argv[0]
// is the program. Returns the process id, or an empty value when it could not be started. The
// child is reaped in the background, so callers need not wait for it; `onEnd`, when given, hears
// of its end then (never when it could not be started).
std::optional<pid_t> StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                                  const ChildOutput& output = ChildOutput::Inherited(),
                                  ProcessEndHandler onEnd = {});

// Where the programs the player starts for the user (the URL opener, the message composer, the
// desktop's database updaters) write what they say: the debug log file in the state folder while
// debug traces are on, else nowhere, so their complaints never fill the player's stderr.
ChildOutput HelperOutput();

// Waits at most `timeout` for a child started by StartProcess to end; its exit status (as
// waitpid reports it) when it has, else empty.
std::optional<int> WaitForProcessExit(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace port

#pragma once
// Starting other programs. Arguments go to the program as a vector, never through a shell, so no
// text inside them can become another argument or command.
#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace port {

// Starts `program` (a path, or a name looked up on PATH) with the arguments; the child's argv[0]
// is the program. Returns the process id, or an empty value when it could not be started. The
// child is reaped in the background, so callers need not wait for it.
std::optional<pid_t> StartProcess(const std::string& program, const std::vector<std::string>& arguments);

// Waits at most `timeout` for a child started by StartProcess to end; its exit status (as
// waitpid reports it) when it has, else empty.
std::optional<int> WaitForProcessExit(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace port

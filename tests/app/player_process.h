#pragma once
// The built player as a process of its own, for the tests that start it.
#include <sys/types.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "port/win32/process.h"

namespace apptest {

// The player lands next to the test program.
inline std::filesystem::path PlayerPath()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "orvental";
}

// Runs the player to its end: its wait status, or empty (and the player killed) when it did not
// end in time.
inline std::optional<int> RunPlayer(const std::vector<std::string>& arguments,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    const auto pid = port::StartProcess(PlayerPath().native(), arguments);
    if (!pid)
        return std::nullopt;
    const auto status = port::WaitForProcessExit(*pid, timeout);
    if (!status)
        ::kill(*pid, SIGKILL);
    return status;
}

}  // namespace apptest

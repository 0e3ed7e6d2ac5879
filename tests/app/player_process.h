#pragma once
// The built player as a process of its own, for the tests that start it.
#include <sys/types.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "port/win32/process.h"
#include "tests/support/scoped_env.h"

namespace apptest {

// The player lands next to the test program.
inline std::filesystem::path PlayerPath()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "orvental";
}

// The environment of a player the test starts, for as long as `env` holds it: its home and XDG
// folders (the runtime one private) made in `temp`, the offscreen platform, the silent sound
// device and no snapshot.
inline void SetPlayerEnvironment(const std::filesystem::path& temp, std::list<testsupport::ScopedEnvVar>& env)
{
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "home"},           {"XDG_DATA_HOME", "data"},   {"XDG_CONFIG_HOME", "config"},
        {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"}, {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto& [name, folder] : folders) {
        std::filesystem::create_directories(temp / folder);
        env.emplace_back(name, (temp / folder).string());
    }
    std::filesystem::permissions(temp / "runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    env.emplace_back("QT_QPA_PLATFORM", "offscreen");
    env.emplace_back("TOVALU_AUDIO", "null");
    env.emplace_back("TOVALU_SNAPSHOT", nullptr);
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

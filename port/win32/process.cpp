#include "port/win32/process.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace port {
namespace {

// Exit statuses of the children this process started, filled in by their reaper threads.
struct ChildTable {
    std::mutex mutex;
    std::condition_variable ended;
    std::map<pid_t, std::optional<int>> statuses;
};

// Never destroyed: detached reaper threads may still report while the process exits.
ChildTable& Children()
{
    static auto* const table = new ChildTable;
    return *table;
}

void Reap(pid_t pid)
{
    int status = 0;
    pid_t result;
    do {
        result = waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    ChildTable& table = Children();
    {
        std::lock_guard guard(table.mutex);
        table.statuses[pid] = result == pid ? status : -1;
    }
    table.ended.notify_all();
}

}  // namespace

std::optional<pid_t> StartProcess(const std::string& program, const std::vector<std::string>& arguments)
{
    if (program.empty())
        return std::nullopt;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The table entry exists before the child can end, so a fast reaper never loses the status.
    ChildTable& table = Children();
    std::unique_lock guard(table.mutex);
    pid_t pid = 0;
    const bool searchPath = program.find('/') == std::string::npos;
    const int error = searchPath ? posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ)
                                 : posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0)
        return std::nullopt;
    table.statuses[pid] = std::nullopt;
    guard.unlock();
    try {
        std::thread(Reap, pid).detach();
    } catch (const std::system_error&) {
        // The child runs anyway; it stays a zombie until this process ends.
    }
    return pid;
}

std::optional<int> WaitForProcessExit(pid_t pid, std::chrono::milliseconds timeout)
{
    ChildTable& table = Children();
    std::unique_lock guard(table.mutex);
    auto found = table.statuses.find(pid);
    if (found == table.statuses.end())
        return std::nullopt;
    table.ended.wait_for(guard, timeout, [&] { return table.statuses[pid].has_value(); });
    return table.statuses[pid];
}

}  // namespace port

#include "tests/support/process_sweep.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "port/win32/unique_fd.h"

namespace testsupport {
namespace {

// Long enough for a killed process on a loaded machine; reached only when one cannot end at all.
constexpr std::chrono::seconds kEndBound{30};

// Through the system calls themselves: the C library's header for them lacks C++ linkage in
// some versions.
int OpenPidfd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
void SendThroughPidfd(int pidfd, int signal)
{
    ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
}

struct ProcessEntry {
    ProcessId id;
    pid_t parent = 0;
    std::string name;
};

// What /proc/PID/stat tells of a process that has not ended; empty for one that is gone or has
// ended and waits to be reaped.
std::optional<ProcessEntry> ReadEntry(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    // The name stands in brackets and may hold spaces and brackets itself: the fields after it
    // start past the last ')'.
    const std::size_t open = line.find('(');
    const std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    char state = 0;
    ProcessEntry entry;
    fields >> state >> entry.parent;
    // Fields 5 to 21, then the start time (field 22).
    std::string skipped;
    for (int field = 5; field <= 21; ++field)
        fields >> skipped;
    fields >> entry.id.startTime;
    if (!fields || state == 'Z' || state == 'X')
        return std::nullopt;
    entry.id.pid = pid;
    entry.name = line.substr(open + 1, close - open - 1);
    return entry;
}

std::vector<ProcessEntry> AllProcesses()
{
    std::vector<ProcessEntry> all;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (auto entry = ReadEntry(static_cast<pid_t>(std::stol(name))))
            all.push_back(std::move(*entry));
    }
    return all;
}

// The sanitizers' symbolizer lives as long as the program and ends with it.
bool IsSymbolizer(const std::string& name)
{
    return name == "llvm-symbolizer" || name == "addr2line";
}

std::set<ProcessId> DescendantsOutside(const std::set<ProcessId>& kept)
{
    std::multimap<pid_t, ProcessId> children;
    for (const ProcessEntry& entry : AllProcesses()) {
        if (!IsSymbolizer(entry.name))
            children.emplace(entry.parent, entry.id);
    }
    std::set<ProcessId> found;
    std::vector<pid_t> parents = {::getpid()};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            if (kept.count(it->second) || !found.insert(it->second).second)
                continue;
            parents.push_back(it->second.pid);
        }
    }
    return found;
}

// Its command line; its name alone for one that has none (one that is ending).
std::string CommandLine(const ProcessEntry& process)
{
    std::ifstream in("/proc/" + std::to_string(process.id.pid) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    for (char& c : text) {
        if (c == '\0')
            c = ' ';
    }
    return "[" + std::to_string(process.id.pid) + "] " + (text.empty() ? "(" + process.name + ")" : text);
}

// A process being ended, held by a pidfd where the system has them, so that a signal never
// reaches a later process that reuses the id.
struct HeldProcess {
    ProcessEntry entry;
    port::UniqueFd pidfd;

    void Signal(int signal) const
    {
        if (pidfd.Valid())
            SendThroughPidfd(pidfd.Get(), signal);
        else
            ::kill(entry.id.pid, signal);
    }
    // Waits until `deadline` for its end.
    void AwaitEnd(std::chrono::steady_clock::time_point deadline) const
    {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return;
            if (pidfd.Valid()) {
                pollfd ended{pidfd.Get(), POLLIN, 0};
                const int ready = ::poll(&ended, 1, static_cast<int>(left.count()));
                if (ready >= 0 || errno != EINTR)
                    return;
            } else {
                const auto now = ReadEntry(entry.id.pid);
                if (!now || now->id != entry.id)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
};

// Holds the process, unless it has ended meanwhile or its id now names a later process.
std::optional<HeldProcess> Hold(const ProcessId& id)
{
    port::UniqueFd pidfd(OpenPidfd(id.pid));
    if (!pidfd.Valid() && errno != ENOSYS)
        return std::nullopt;
    // Read after the open: a process that the pidfd holds keeps its id, so a same start time is the
    // same process.
    const auto entry = ReadEntry(id.pid);
    if (!entry || entry->id != id)
        return std::nullopt;
    return HeldProcess{*entry, std::move(pidfd)};
}

}  // namespace

void AdoptOrphans()
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

std::set<ProcessId> RunningDescendants()
{
    return DescendantsOutside({});
}

bool AwaitDescendantsEnd(std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const std::set<ProcessId> running = RunningDescendants();
        if (running.empty())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (const auto process = Hold(*running.begin()))
            process->AwaitEnd(deadline);
    }
}

std::vector<std::string> EndDescendants(const std::set<ProcessId>& kept)
{
    std::map<ProcessId, HeldProcess> held;
    std::vector<std::string> ended;
    // Stopped as they are found; a process that started another before it stopped shows up in the
    // next round, until a round finds none.
    for (bool found = true; found;) {
        found = false;
        for (const ProcessId& id : DescendantsOutside(kept)) {
            if (held.count(id))
                continue;
            auto process = Hold(id);
            if (!process)
                continue;
            ended.push_back(CommandLine(process->entry));
            process->Signal(SIGSTOP);
            held.emplace(id, std::move(*process));
            found = true;
        }
    }
    for (const auto& [id, process] : held)
        process.Signal(SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + kEndBound;
    for (const auto& [id, process] : held)
        process.AwaitEnd(deadline);
    return ended;
}

ScopedProcessSweep::ScopedProcessSweep(std::string owner) : m_owner(std::move(owner)), m_before(RunningDescendants())
{
}

ScopedProcessSweep::~ScopedProcessSweep()
{
    const std::vector<std::string> ended = EndDescendants(m_before);
    if (ended.empty())
        return;
    std::string said = m_owner + " left " + std::to_string(ended.size()) + " process(es) running; ended:\n";
    for (const std::string& line : ended)
        said += "  " + line + "\n";
    std::fputs(said.c_str(), stderr);
}

}  // namespace testsupport

#include "port/win32/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "port/win32/folders.h"
#include "port/win32/system_info.h"
#include "port/win32/unique_fd.h"
#include "port/win32/never_destroyed.h"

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
    static NeverDestroyed<ChildTable> table;
    return table.Get();
}

void Reap(pid_t pid, const ProcessEndHandler& onEnd)
{
    int status = 0;
    pid_t result;
    do {
        result = waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result != pid)
        status = -1;
    ChildTable& table = Children();
    {
        std::lock_guard guard(table.mutex);
        table.statuses[pid] = status;
    }
    table.ended.notify_all();
    if (onEnd)
        onEnd(pid, status);
}

// The file a child's output goes to: the log when it opens as a regular file without following a
// link, else the null device. Invalid only when even that cannot be opened.
UniqueFd OpenChildOutput(const std::filesystem::path& log)
{
    if (!log.empty()) {
        UniqueFd fd(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        struct stat info {};
        if (fd.Valid() && ::fstat(fd.Get(), &info) == 0 && S_ISREG(info.st_mode))
            return fd;
    }
    return UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
}

// The spawn's file actions, destroyed with it.
class FileActions {
public:
    FileActions() { m_ready = posix_spawn_file_actions_init(&m_actions) == 0; }
    ~FileActions()
    {
        if (m_ready)
            posix_spawn_file_actions_destroy(&m_actions);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    // The child's stdout and stderr become `fd`.
    bool RedirectOutput(int fd)
    {
        return m_ready && posix_spawn_file_actions_adddup2(&m_actions, fd, STDOUT_FILENO) == 0 &&
               posix_spawn_file_actions_adddup2(&m_actions, fd, STDERR_FILENO) == 0;
    }
    const posix_spawn_file_actions_t* Get() const { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions{};
    bool m_ready = false;
};

// The spawn's attributes, destroyed with it: signals this process ignores for its own sake
// (SIGXFSZ, so that a write past the file-size limit fails instead of ending it) get their
// default action back in the child, which would otherwise inherit the ignoring.
class SpawnAttributes {
public:
    SpawnAttributes()
    {
        if (posix_spawnattr_init(&m_attributes) != 0)
            return;
        m_initialised = true;
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGXFSZ);
        m_ready = posix_spawnattr_setsigdefault(&m_attributes, &defaults) == 0 &&
                  posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGDEF) == 0;
    }
    ~SpawnAttributes()
    {
        if (m_initialised)
            posix_spawnattr_destroy(&m_attributes);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    bool Ready() const { return m_ready; }
    const posix_spawnattr_t* Get() const { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes{};
    bool m_initialised = false;
    bool m_ready = false;
};

}  // namespace

ChildOutput HelperOutput()
{
    if (!DebugTraceEnabled())
        return ChildOutput::Into({});
    const std::filesystem::path folder = EnsureProgramFolder(FolderKind::State);
    return ChildOutput::Into(folder.empty() ? std::filesystem::path() : folder / kDebugLogFileName);
}

std::optional<pid_t> StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                                  const ChildOutput& output, ProcessEndHandler onEnd)
{
    if (program.empty())
        return std::nullopt;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    FileActions actions;
    UniqueFd outputFile;
    if (!output.inherit) {
        outputFile = OpenChildOutput(output.log);
        if (!outputFile.Valid() || !actions.RedirectOutput(outputFile.Get()))
            return std::nullopt;
    }
    const posix_spawn_file_actions_t* fileActions = output.inherit ? nullptr : actions.Get();
    const SpawnAttributes attributes;
    if (!attributes.Ready())
        return std::nullopt;

    // The table entry exists before the child can end, so a fast reaper never loses the status.
    ChildTable& table = Children();
    std::unique_lock guard(table.mutex);
    pid_t pid = 0;
    const bool searchPath = program.find('/') == std::string::npos;
    const int error =
        searchPath ? posix_spawnp(&pid, program.c_str(), fileActions, attributes.Get(), argv.data(), environ)
                   : posix_spawn(&pid, program.c_str(), fileActions, attributes.Get(), argv.data(), environ);
    if (error != 0)
        return std::nullopt;
    table.statuses[pid] = std::nullopt;
    guard.unlock();
    try {
        std::thread(Reap, pid, std::move(onEnd)).detach();
    } catch (const std::system_error&) {
        // The child runs anyway; it stays a zombie until this process ends, and its end is never told.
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

#include "tools/startbench/first_paint_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

// The stamp arrives on this descriptor of the program; TOVALU_FIRST_PAINT names it.
constexpr int kStampFd = 3;
constexpr int kFirstPaintBoundMs = 20000;

// Closes a descriptor it owns.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Reset(); }
    int Get() const { return m_fd; }
    void Reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// Ends the program when the run is over, however it ends.
class Child {
public:
    explicit Child(pid_t pid) : m_pid(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child()
    {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }

private:
    pid_t m_pid;
};

bool IsSharedObjectPath(const std::string& path)
{
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto so = name.find(".so");
    return so != std::string::npos && (so + 3 == name.size() || name[so + 3] == '.');
}

}  // namespace

int CountSharedObjects(int pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> objects;
    std::string line;
    while (std::getline(maps, line)) {
        const auto path = line.find('/');
        if (path != std::string::npos && IsSharedObjectPath(line.substr(path)))
            objects.insert(line.substr(path));
    }
    return static_cast<int>(objects.size());
}

double CpuMilliseconds(int pid)
{
    std::error_code error;
    long long nanoseconds = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream stat(task.path() / "schedstat");
        long long onCpu = 0;
        if (stat >> onCpu)
            nanoseconds += onCpu;
    }
    return static_cast<double>(nanoseconds) / 1e6;
}

std::optional<FirstPaint> TimeFirstPaint(const std::string& program, const std::vector<std::string>& environment,
                                         const std::string& log, std::string& error)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = "no pipe";
        return std::nullopt;
    }
    Fd readEnd(pipeFds[0]);
    // Kept off the child's stamp descriptor, so the dup2 in the child always happens.
    Fd writeEnd(::fcntl(pipeFds[1], F_DUPFD_CLOEXEC, kStampFd + 1));
    ::close(pipeFds[1]);

    std::vector<std::string> env = environment;
    env.push_back("TOVALU_FIRST_PAINT=/dev/fd/" + std::to_string(kStampFd));
    std::vector<char*> envp;
    for (auto& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string programArg = program;
    char* argv[] = {programArg.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), kStampFd);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.Reset();
    if (failed) {
        error = "cannot start " + program;
        return std::nullopt;
    }
    Child child(pid);

    std::string line;
    pollfd wait{readEnd.Get(), POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
        if (::poll(&wait, 1, kFirstPaintBoundMs) <= 0) {
            error = program + " did not paint within the bound (its output: " + log + ")";
            return std::nullopt;
        }
        char buffer[64];
        const ssize_t got = ::read(readEnd.Get(), buffer, sizeof buffer);
        if (got <= 0) {
            error = program + " ended without painting (its output: " + log + ")";
            return std::nullopt;
        }
        line.append(buffer, static_cast<std::size_t>(got));
    }
    FirstPaint result;
    result.cpuMilliseconds = CpuMilliseconds(pid);
    result.sharedObjects = CountSharedObjects(pid);
    result.pid = pid;
    const long long paintedNs = std::stoll(line);
    const long long startNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
    result.milliseconds = static_cast<double>(paintedNs - startNs) / 1e6;
    return result;
}

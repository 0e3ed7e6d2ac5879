#include "tools/playbench/screen_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The player's stamps (app/first_paint_probe.h, media/playback/first_picture_probe.h) arrive on
// these descriptors.
constexpr int kPaintFd = 3;
constexpr int kPictureFd = 4;
constexpr int kStampBoundMs = 30000;
// F8 is ignored until the play has its first pictures; it is pressed again after this long
// without the window filling the display.
constexpr auto kFullScreenRetry = std::chrono::milliseconds(1500);
constexpr auto kFullScreenBound = std::chrono::seconds(20);

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Reset(); }
    int Get() const { return m_fd; }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// A pipe whose write end is kept off the child's stamp descriptors, so the dup2 always happens.
bool MakePipe(Fd& readEnd, Fd& writeEnd)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd.Reset(fds[0]);
    writeEnd.Reset(::fcntl(fds[1], F_DUPFD_CLOEXEC, kPictureFd + 1));
    ::close(fds[1]);
    return writeEnd.Get() >= 0;
}

// Ends the player when the run is over, however it ends: as the desktop's log-out would (SIGTERM),
// killed when it does not end within a bound.
class Child {
public:
    explicit Child(pid_t pid) : m_pid(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child()
    {
        ::kill(m_pid, SIGTERM);
        const auto bound = Clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (Clock::now() > bound) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    bool Running() const
    {
        int status = 0;
        return ::waitpid(m_pid, &status, WNOHANG) == 0;
    }

private:
    pid_t m_pid;
};

// Waits for one stamp line on the pipe; false when none came within the bound.
bool WaitForStamp(int fd)
{
    std::string line;
    pollfd wait{fd, POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
        if (::poll(&wait, 1, kStampBoundMs) <= 0)
            return false;
        char buffer[64];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        line.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

// Runs a helper program (xdotool) to its end; its standard output, or empty when it failed.
std::optional<std::string> Capture(std::vector<std::string> words, const std::vector<std::string>& environment)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    Fd readEnd(fds[0]), writeEnd(fds[1]);
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment;
    std::vector<char*> envp;
    for (auto& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.Reset();
    if (failed)
        return std::nullopt;
    std::string out;
    char buffer[256];
    for (ssize_t got; (got = ::read(readEnd.Get(), buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
}

// User + system seconds of a process so far, its ended threads included.
std::optional<double> ProcessCpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // After the name: state (field 3) ... utime (14), stime (15).
    long long utime = 0, stime = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14)
            utime = std::stoll(field);
        else if (index == 15)
            stime = std::stoll(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The value of NAME=value in xdotool's --shell output.
int ShellValue(const std::string& text, const std::string& name)
{
    const auto at = text.find(name + "=");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + name.size() + 1);
}

class Desktop {
public:
    explicit Desktop(std::vector<std::string> environment) : m_env(std::move(environment)) {}

    // The player's visible window, waited for with a bound.
    std::optional<std::string> WindowOf(pid_t pid) const
    {
        const auto bound = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < bound) {
            const auto found = Capture({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, m_env);
            if (found && !found->empty())
                return found->substr(0, found->find('\n'));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return std::nullopt;
    }
    bool Focus(const std::string& window) const
    {
        // Not waited for (--sync can wait for ever): the F8 loop presses again if a key was lost.
        return Capture({"xdotool", "windowfocus", window}, m_env).has_value();
    }
    bool Key(const std::string& key) const { return Capture({"xdotool", "key", key}, m_env).has_value(); }
    // Whether the window covers the whole display.
    bool FillsDisplay(const std::string& window) const
    {
        const auto display = Capture({"xdotool", "getdisplaygeometry"}, m_env);
        const auto geometry = Capture({"xdotool", "getwindowgeometry", "--shell", window}, m_env);
        if (!display || !geometry)
            return false;
        int width = 0, height = 0;
        std::istringstream(*display) >> width >> height;
        return ShellValue(*geometry, "WIDTH") == width && ShellValue(*geometry, "HEIGHT") == height;
    }

private:
    std::vector<std::string> m_env;
};

// F8 until the window fills the display (it is ignored until the play shows pictures).
bool EnterFullScreen(const Desktop& desktop, const std::string& window)
{
    const auto bound = Clock::now() + kFullScreenBound;
    while (Clock::now() < bound) {
        desktop.Focus(window);
        desktop.Key("F8");
        const auto retry = Clock::now() + kFullScreenRetry;
        while (Clock::now() < retry) {
            if (desktop.FillsDisplay(window))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    return false;
}

}  // namespace

std::optional<ScreenUsage> MeasureScreenRun(const ScreenRun& run, std::string& error)
{
    Fd paintRead, paintWrite, pictureRead, pictureWrite;
    if (!MakePipe(paintRead, paintWrite) || !MakePipe(pictureRead, pictureWrite)) {
        error = "no pipe";
        return std::nullopt;
    }
    std::vector<std::string> env = run.environment;
    env.push_back("DISPLAY=" + run.display);
    std::vector<std::string> childEnv = env;
    childEnv.push_back("TOVALU_FIRST_PAINT=/dev/fd/" + std::to_string(kPaintFd));
    childEnv.push_back("TOVALU_FIRST_PICTURE=/dev/fd/" + std::to_string(kPictureFd));
    std::vector<char*> envp;
    for (auto& entry : childEnv)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string player = run.player, file = run.file;
    char* argv[] = {player.data(), file.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, paintWrite.Get(), kPaintFd);
    posix_spawn_file_actions_adddup2(&actions, pictureWrite.Get(), kPictureFd);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, run.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, player.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    paintWrite.Reset();
    pictureWrite.Reset();
    if (failed) {
        error = "cannot start " + run.player;
        return std::nullopt;
    }
    const Child child(pid);
    const std::string logNote = " (its output: " + run.log + ")";
    if (!WaitForStamp(paintRead.Get())) {
        error = "the player did not paint" + logNote;
        return std::nullopt;
    }
    if (!WaitForStamp(pictureRead.Get())) {
        error = "the play showed no picture" + logNote;
        return std::nullopt;
    }
    const Desktop desktop(env);
    const auto window = desktop.WindowOf(pid);
    if (!window) {
        error = "the player's window was not found";
        return std::nullopt;
    }
    // The window has the keyboard in both modes, so both play alike.
    desktop.Focus(*window);
    if (run.fullScreen && !EnterFullScreen(desktop, *window)) {
        error = "the player did not go to full screen" + logNote;
        return std::nullopt;
    }
    // No event tells that the mode's first pictures are out of the way: a fixed settling time.
    std::this_thread::sleep_for(std::chrono::milliseconds(run.settleMs));
    const auto cpuBefore = ProcessCpuSeconds(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(run.seconds));
    const auto cpuAfter = ProcessCpuSeconds(pid);
    const auto end = Clock::now();
    if (!cpuBefore || !cpuAfter || !child.Running()) {
        error = "the player ended during the measure" + logNote;
        return std::nullopt;
    }
    if (run.fullScreen && !desktop.FillsDisplay(*window)) {
        error = "the player left full screen during the measure" + logNote;
        return std::nullopt;
    }
    return ScreenUsage{*cpuAfter - *cpuBefore, std::chrono::duration<double>(end - start).count()};
}

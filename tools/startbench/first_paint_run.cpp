/*
 * Starts a program with pipes on fixed descriptors, reads the time stamps it writes there, and
 * measures the process through /proc. Start opens the pipes, names them in the child's environment
 * and spawns it; the returned object owns the process and the read ends. The two stamp readers
 * share NextStamp, each with its own descriptor and buffer of unread bytes. TimeFirstPaint joins
 * the parts: it starts a program, waits for one paint stamp, and takes the figures while the
 * process is still alive.
 */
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

#include "tools/bench_support/child_process.h"

namespace {

// The stamps arrive on these descriptors of the program; the environment names them.
constexpr int kPaintFd = 3;
constexpr int kPictureFd = 4;
// Limits each wait for data, so a stamp that arrives in pieces starts the bound again with each
// piece.
constexpr int kStampBoundMs = 20000;

// Resets the descriptor to -1, so a second call does nothing and cannot close a number that has
// been reused since.
void CloseIfOpen(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Looks at the last path component only, so a folder with ".so" in its name does not count.
// "libc.so.6" matches because a dot follows ".so", and "libx.so" because the name ends there;
// "app.sock" does not.
bool IsSharedObjectPath(const std::string& path)
{
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto so = name.find(".so");
    return so != std::string::npos && (so + 3 == name.size() || name[so + 3] == '.');
}

}  // namespace

long long SteadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::unique_ptr<StampedProgram> StampedProgram::Start(const std::string& program, const std::vector<std::string>& args,
                                                      const std::vector<std::string>& environment,
                                                      const std::string& log, bool pictureStamps, std::string& error)
{
    int paintRead = -1, paintWrite = -1, pictureRead = -1, pictureWrite = -1;
    // Write ends kept off the child's stamp descriptors.
    const bool piped = PipeAbove(kPictureFd + 1, paintRead, paintWrite) &&
                       (!pictureStamps || PipeAbove(kPictureFd + 1, pictureRead, pictureWrite));
    // The second pipe can fail after the first was opened, so all four are closed; those never
    // opened are still -1 and are skipped.
    if (!piped) {
        for (int* fd : {&paintRead, &paintWrite, &pictureRead, &pictureWrite})
            CloseIfOpen(*fd);
        error = "no pipe";
        return nullptr;
    }
    std::vector<std::string> env = environment;
    env.push_back("TOVALU_FIRST_PAINT=/dev/fd/" + std::to_string(kPaintFd));
    if (pictureStamps)
        env.push_back("TOVALU_FIRST_PICTURE=/dev/fd/" + std::to_string(kPictureFd));
    std::vector<char*> envp = ExecPointers(env);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = ExecPointers(words);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The order is harmless only because the write ends lie above both targets: if pictureWrite
    // were 3, this step would overwrite it before it was copied to 4.
    posix_spawn_file_actions_adddup2(&actions, paintWrite, kPaintFd);
    if (pictureStamps)
        posix_spawn_file_actions_adddup2(&actions, pictureWrite, kPictureFd);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // Read before the spawn, so that the cost of creating the process is part of the measured
    // time.
    const long long startNs = SteadyNowNs();
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends. While it held one, the pipe would never reach its end,
    // and a program that exits without a stamp would be noticed only at the time bound.
    CloseIfOpen(paintWrite);
    CloseIfOpen(pictureWrite);
    if (failed) {
        CloseIfOpen(paintRead);
        CloseIfOpen(pictureRead);
        error = "cannot start " + program;
        return nullptr;
    }
    return std::unique_ptr<StampedProgram>(new StampedProgram(pid, startNs, paintRead, pictureRead, program, log));
}

StampedProgram::StampedProgram(pid_t pid, long long startNs, int paintFd, int pictureFd, std::string program,
                               std::string log)
    : m_pid(pid), m_startNs(startNs), m_program(std::move(program)), m_log(std::move(log))
{
    m_paint.fd = paintFd;
    m_picture.fd = pictureFd;
}

StampedProgram::~StampedProgram()
{
    ::kill(m_pid, SIGKILL);
    // Waiting after the kill collects the exit status, so the ended program does not stay behind
    // as a zombie.
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    CloseIfOpen(m_paint.fd);
    CloseIfOpen(m_picture.fd);
}

bool StampedProgram::Running() const
{
    int status = 0;
    return ::waitpid(m_pid, &status, WNOHANG) == 0;
}

std::optional<long long> StampedProgram::NextPaintStamp(std::string& error)
{
    return NextStamp(m_paint, "paint", error);
}

std::optional<long long> StampedProgram::NextPictureStamp(std::string& error)
{
    return NextStamp(m_picture, "show a picture", error);
}

// Reads until the buffer holds a whole line and keeps what follows it for the next call. If one
// read brings "100\n200\n", this call returns 100 and the next returns 200 without polling.
std::optional<long long> StampedProgram::NextStamp(Channel& channel, const char* what, std::string& error)
{
    // The picture channel has no descriptor when Start was called without picture stamps.
    if (channel.fd < 0) {
        error = "no such stamp";
        return std::nullopt;
    }
    pollfd wait{channel.fd, POLLIN, 0};
    while (channel.pending.find('\n') == std::string::npos) {
        if (::poll(&wait, 1, kStampBoundMs) <= 0) {
            error = m_program + " did not " + what + " within the bound (its output: " + m_log + ")";
            return std::nullopt;
        }
        char buffer[64];
        const ssize_t got = ::read(channel.fd, buffer, sizeof buffer);
        // poll also reports a closed pipe, and the read then gives 0: the program ended, or closed
        // its descriptor, before completing a line.
        if (got <= 0) {
            error = m_program + " ended before it did " + what + " (its output: " + m_log + ")";
            return std::nullopt;
        }
        channel.pending.append(buffer, static_cast<std::size_t>(got));
    }
    const auto end = channel.pending.find('\n');
    const long long stamp = std::stoll(channel.pending.substr(0, end));
    channel.pending.erase(0, end + 1);
    return stamp;
}

// A library is mapped in several segments, each with its own line in maps, so the set is what
// makes it count once. Lines without a slash are anonymous memory or names such as [heap]. An
// unreadable file gives 0.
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
    // With the error code, a process that is gone gives an empty loop and a result of 0. The first
    // number in schedstat is the thread's time on a processor in nanoseconds.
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
    const auto started = StampedProgram::Start(program, {}, environment, log, false, error);
    if (!started)
        return std::nullopt;
    const auto painted = started->NextPaintStamp(error);
    if (!painted)
        return std::nullopt;
    FirstPaint result;
    // Taken first after the stamp, because the program keeps running and adding processor time
    // while the maps are read.
    result.cpuMilliseconds = CpuMilliseconds(started->Pid());
    result.sharedObjects = CountSharedObjects(started->Pid());
    result.pid = started->Pid();
    // Both values come from the steady clock, which processes on one machine share: a stamp
    // 35000000 ns after the start gives 35 ms.
    result.milliseconds = static_cast<double>(*painted - started->StartNs()) / 1e6;
    return result;
}

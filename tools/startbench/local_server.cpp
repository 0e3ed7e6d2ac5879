#include "tools/startbench/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kStartBoundMs = 20000;
// The display number arrives on this descriptor of the server (-displayfd).
constexpr int kDisplayFd = 3;

}  // namespace

std::optional<VirtualDisplay> VirtualDisplay::Start()
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::nullopt;
    // Kept off the server's display descriptor, so the dup2 in the child always happens.
    const int writeEnd = ::fcntl(pipeFds[1], F_DUPFD_CLOEXEC, kDisplayFd + 1);
    ::close(pipeFds[1]);
    pipeFds[1] = writeEnd;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], kDisplayFd);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // -noreset: a server resetting after its last client left refuses the next one for a moment.
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(kDisplayFd), "-noreset", "-nolisten", "tcp",
                                     "-screen", "0", "1280x1024x24"};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (failed) {
        ::close(pipeFds[0]);
        return std::nullopt;
    }
    std::string number;
    pollfd wait{pipeFds[0], POLLIN, 0};
    while (::poll(&wait, 1, kStartBoundMs) > 0) {
        char c = 0;
        if (::read(pipeFds[0], &c, 1) != 1 || c == '\n')
            break;
        if (std::isdigit(static_cast<unsigned char>(c)))
            number += c;
    }
    ::close(pipeFds[0]);
    VirtualDisplay display(pid, ":" + number);
    if (number.empty())
        return std::nullopt;  // the destructor ends the server
    return display;
}

VirtualDisplay::VirtualDisplay(VirtualDisplay&& other) noexcept : m_pid(other.m_pid), m_name(std::move(other.m_name))
{
    other.m_pid = -1;
}

VirtualDisplay::~VirtualDisplay()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
}

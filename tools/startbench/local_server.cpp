/*
 * Runs a helper server as a child process and learns from the server itself where it can be
 * reached. Both public starters pass a command line to Start, which gives the child a pipe to
 * announce on, reads one line and keeps it as the address. The object owns the process, so the
 * server lives exactly as long as the object that was last moved to.
 */
#include "tools/startbench/local_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tools/bench_support/child_process.h"

extern char** environ;

namespace {

constexpr int kStartBoundMs = 20000;
// The servers announce where they listen on this descriptor.
constexpr int kAnnounceFd = 3;

}  // namespace

std::optional<LocalServer> LocalServer::StartVirtualDisplay()
{
    // -noreset: a server resetting after its last client left refuses the next one for a moment.
    auto server = Start({"Xvfb", "-displayfd", std::to_string(kAnnounceFd), "-noreset", "-nolisten", "tcp", "-screen",
                         "0", "1280x1024x24"},
                        kAnnounceFd);
    // Xvfb announces the bare number, so "99" becomes ":99", the form DISPLAY takes.
    if (server)
        server->m_where = ":" + server->m_where;
    return server;
}

std::optional<LocalServer> LocalServer::StartSessionBus()
{
    return Start({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(kAnnounceFd)},
                 kAnnounceFd);
}

std::optional<LocalServer> LocalServer::Start(std::vector<std::string> args, int announceFd)
{
    int pipeFds[2];
    // Keeps both ends above the announce descriptor, so the copy onto it in the child overwrites
    // neither.
    if (!PipeAbove(announceFd + 1, pipeFds[0], pipeFds[1]))
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], announceFd);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = ExecPointers(args);
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (failed) {
        ::close(pipeFds[0]);
        return std::nullopt;
    }
    std::string line;
    pollfd wait{pipeFds[0], POLLIN, 0};
    while (::poll(&wait, 1, kStartBoundMs) > 0) {
        char c = 0;
        if (::read(pipeFds[0], &c, 1) != 1 || c == '\n')
            break;
        line += c;
    }
    ::close(pipeFds[0]);
    // Built before the line is checked, so that a server which announced nothing is still ended
    // and waited for.
    LocalServer server(pid, line);
    if (line.empty())
        return std::nullopt;  // the destructor ends the server
    return server;
}

LocalServer::LocalServer(LocalServer&& other) noexcept : m_pid(other.m_pid), m_where(std::move(other.m_where))
{
    // Leaves the moved-from object without a process; otherwise its destructor would end the
    // server now owned here.
    other.m_pid = -1;
}

LocalServer::~LocalServer()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
}

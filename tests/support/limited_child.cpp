/*
 * Runs work in a forked child and collects its texts through a pipe until the end of file, then
 * takes its exit status.
 */
#include "tests/support/limited_child.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "port/win32/unique_fd.h"

namespace testsupport {

ChildEnd RunInChild(const std::function<void(const ChildReport& report)>& work)
{
    ChildEnd end;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        end.status = -1;
        return end;
    }
    port::UniqueFd readEnd(ends[0]);
    port::UniqueFd writeEnd(ends[1]);
    const pid_t child = ::fork();
    if (child == 0) {
        readEnd.Reset();
        work([&](const std::string& text) {
            std::size_t done = 0;
            while (done < text.size()) {
                const ssize_t written = ::write(writeEnd.Get(), text.data() + done, text.size() - done);
                if (written <= 0 && errno != EINTR)
                    break;
                if (written > 0)
                    done += static_cast<std::size_t>(written);
            }
        });
        ::_exit(0);
    }
    // The parent's copy has to be closed, or the read loop would never see the end of file.
    writeEnd.Reset();
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(readEnd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        end.report.append(buffer, static_cast<std::size_t>(got));
    }
    // Waiting comes after reading, since a child blocked on a full pipe could not exit.
    if (child < 0 || ::waitpid(child, &end.status, 0) != child)
        end.status = -1;
    return end;
}

// An unprivileged process cannot raise a hard limit again, so call this inside the child.
void LimitFileSize(std::size_t bytes)
{
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace testsupport

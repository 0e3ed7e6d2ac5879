/*
 * Carries an ending signal out of its handler into ordinary thread code. The handler reaches the
 * object only through the global descriptor, and Watch polls the pipe's other end together with
 * the eventfd that the destructor writes. The thread starts before the handlers go in, and the
 * handlers come out before it is stopped.
 */
#include "port/instance/ending_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace port {
namespace {

// What the handler may touch: lock-free atomics only.
std::atomic<int> g_writeFd{-1};
std::atomic<bool> g_received{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void OnEndingSignal(int signal)
{
    // The handler may interrupt code that is about to read errno, so the value is put back at the
    // end.
    const int savedErrno = errno;
    // Any of the three signals counts as the second: SIGINT after SIGTERM comes here too. The
    // raised signal is blocked while the handler runs and takes effect when it returns.
    if (g_received.exchange(true)) {
        // The close asked for by the first signal is still running: end now.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    } else if (const int fd = g_writeFd.load(); fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    }
    errno = savedErrno;
}

}  // namespace

EndingSignals::EndingSignals(std::function<void(int)> onSignal) : m_onSignal(std::move(onSignal))
{
    int ends[2];
    // Non-blocking ends keep the handler's write from stalling and let Watch's read loop stop once
    // the pipe is empty.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_readEnd.Reset(ends[0]);
    m_writeEnd.Reset(ends[1]);
    m_wake.Reset(::eventfd(0, EFD_CLOEXEC));
    if (!m_wake.Valid())
        return;
    try {
        m_thread = std::thread([this] { Watch(); });
    } catch (const std::system_error&) {
        return;
    }
    g_received = false;
    g_writeFd = m_writeEnd.Get();
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    bool all = true;
    // The call stands before "&& all", so a failure does not skip the remaining signals.
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        all = ::sigaction(kSignals[i], &action, &m_previous[i]) == 0 && all;
    m_installed = all;
}

EndingSignals::~EndingSignals()
{
    // A running thread means the constructor got as far as the handlers, so m_previous is filled
    // in.
    if (m_thread.joinable()) {
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &m_previous[i], nullptr);
        g_writeFd = -1;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake.Get(), &one, sizeof one);
        m_thread.join();
    }
}

void EndingSignals::Watch()
{
    for (;;) {
        pollfd waits[2] = {{m_readEnd.Get(), POLLIN, 0}, {m_wake.Get(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            // SA_RESTART does not resume poll, so an interrupted wait is repeated here.
            if (errno == EINTR)
                continue;
            return;
        }
        if (waits[1].revents != 0)
            return;
        unsigned char number = 0;
        while (::read(m_readEnd.Get(), &number, 1) == 1) {
            if (m_onSignal)
                m_onSignal(number);
        }
    }
}

}  // namespace port

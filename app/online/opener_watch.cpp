#include "app/online/opener_watch.h"

#include <atomic>
#include <sys/wait.h>

#include "port/win32/clock.h"
#include "port/win32/messages.h"

namespace {

// Numbers shared by every watch, so an end is never taken for another watch's program.
std::atomic<std::uint64_t> g_nextStart{1};

}  // namespace

bool COpenerWatch::Start(HWND window, UINT message, const Starter& start)
{
    const std::uint64_t number = g_nextStart.fetch_add(1);
    // Watched before the start: a program that ends at once posts a number already known.
    m_start = number;
    m_startedMs = port::TickNowMs();
    const bool started = start([window, message, number](pid_t, int status) {
        ::PostMessageW(window, message, static_cast<WPARAM>(number), static_cast<LPARAM>(status));
    });
    if (!started)
        m_start = 0;
    return started;
}

COpenerWatch::Outcome COpenerWatch::OnEnded(WPARAM start, LPARAM status)
{
    if (m_start == 0 || static_cast<std::uint64_t>(start) != m_start)
        return Outcome::None;
    m_start = 0;
    if (port::TickNowMs() - m_startedMs >= m_trustAfterMs)
        return Outcome::Opened;
    const int wait = static_cast<int>(status);
    return wait != -1 && WIFEXITED(wait) && WEXITSTATUS(wait) == 0 ? Outcome::Opened : Outcome::Failed;
}

COpenerWatch::Outcome COpenerWatch::OnTick()
{
    if (m_start == 0 || port::TickNowMs() - m_startedMs < m_trustAfterMs)
        return Outcome::None;
    m_start = 0;
    return Outcome::Opened;
}

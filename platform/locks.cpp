/*
 * Implements the auto-reset event as one flag under a mutex; several Sets before a wait release
 * just one waiter.
 */
#include "platform/locks.h"

void CAutoEvent::Set()
{
    {
        std::lock_guard guard(m_mutex);
        m_signalled = true;
    }
    m_signal.notify_one();
}

void CAutoEvent::Wait()
{
    std::unique_lock guard(m_mutex);
    // The flag is tested first, so an earlier Set returns at once and spurious wake-ups are
    // ignored.
    m_signal.wait(guard, [this] { return m_signalled; });
    m_signalled = false;
}

bool CAutoEvent::WaitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock guard(m_mutex);
    if (!m_signal.wait_for(guard, timeout, [this] { return m_signalled; }))
        return false;
    m_signalled = false;
    return true;
}

void CAutoEvent::Reset()
{
    std::lock_guard guard(m_mutex);
    m_signalled = false;
}

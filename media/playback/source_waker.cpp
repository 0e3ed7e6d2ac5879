// The media-source thread's waits, and the count of outside calls inside a source.
#include "media/playback/source_waker.h"

CCallsInside::Scope::Scope(CCallsInside& calls) : m_calls(calls)
{
    std::lock_guard guard(m_calls.m_mutex);
    ++m_calls.m_inside;
}

CCallsInside::Scope::~Scope()
{
    // Notified under the lock: once the waiter has it, nothing here touches the object again.
    std::lock_guard guard(m_calls.m_mutex);
    if (--m_calls.m_inside == 0)
        m_calls.m_left.notify_all();
}

void CCallsInside::WaitUntilNone()
{
    std::unique_lock guard(m_mutex);
    m_left.wait(guard, [this] { return m_inside == 0; });
}

void CSourceWaker::Control()
{
    std::lock_guard guard(m_mutex);
    m_control = true;
    m_changed.notify_all();
}

void CSourceWaker::Flow()
{
    m_flowSignalled = true;
    std::lock_guard guard(m_mutex);
    m_flow = true;
    m_changed.notify_all();
}

void CSourceWaker::DueAt(Clock::time_point due)
{
    std::lock_guard guard(m_mutex);
    // A later moment changes nothing for a sleeper that wakes earlier anyway.
    if (m_due && *m_due <= due)
        return;
    m_due = due;
    m_changed.notify_all();
}

void CSourceWaker::BeginPass()
{
    std::lock_guard guard(m_mutex);
    m_flow = false;
    m_due.reset();
}

void CSourceWaker::WaitControl()
{
    std::unique_lock guard(m_mutex);
    m_changed.wait(guard, [this] { return m_control; });
    m_control = false;
}

bool CSourceWaker::WaitControlFor(std::chrono::milliseconds timeout)
{
    std::unique_lock guard(m_mutex);
    if (!m_changed.wait_for(guard, timeout, [this] { return m_control; }))
        return false;
    m_control = false;
    return true;
}

void CSourceWaker::WaitIdle(std::optional<Clock::time_point> due)
{
    std::unique_lock guard(m_mutex);
    for (;;) {
        if (m_control || m_flow)
            break;
        std::optional<Clock::time_point> until = m_due;
        if (due && (!until || *due < *until))
            until = due;
        if (!until) {
            m_changed.wait(guard);
            continue;
        }
        if (Clock::now() >= *until)
            break;
        m_changed.wait_until(guard, *until);
    }
    m_control = false;
    m_flow = false;
    // A moment still ahead stays: what falls due then still does.
    if (m_due && Clock::now() >= *m_due)
        m_due.reset();
}

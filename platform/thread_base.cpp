/*
 * Runs a virtual body on a detached thread and lets any holder of a handle wait for its end. Start
 * creates a shared state, hands one copy to the new thread and one to the caller, and the thread
 * marks that state ended after Run returns. HasEnded, WaitFor and Wait read the flag under the
 * state's mutex.
 */
#include "platform/thread_base.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

struct ThreadHandle::State {
    std::mutex mutex;
    std::condition_variable endedSignal;
    bool ended = false;

    void MarkEnded()
    {
        {
            std::lock_guard guard(mutex);
            ended = true;
        }
        endedSignal.notify_all();
    }
};

bool ThreadHandle::HasEnded() const
{
    if (!m_state)
        return true;
    std::lock_guard guard(m_state->mutex);
    return m_state->ended;
}

bool ThreadHandle::WaitFor(std::chrono::milliseconds timeout) const
{
    if (!m_state)
        return true;
    std::unique_lock guard(m_state->mutex);
    // The predicate is tested before sleeping, so a body that ended earlier returns true at once
    // and a spurious wake-up does not count.
    return m_state->endedSignal.wait_for(guard, timeout, [this] { return m_state->ended; });
}

void ThreadHandle::Wait() const
{
    if (!m_state)
        return;
    std::unique_lock guard(m_state->mutex);
    m_state->endedSignal.wait(guard, [this] { return m_state->ended; });
}

CThreadBase::~CThreadBase() = default;

DWORD CThreadBase::ThreadProc(void* param)
{
    static_cast<CThreadBase*>(param)->Run();
    return 1;
}

ThreadHandle CThreadBase::Start()
{
    // The handle is stored before the thread runs and returned from a local copy: a self-deleting
    // body may free this object before Start returns.
    m_hThread.m_state = std::make_shared<ThreadHandle::State>();
    ThreadHandle handle = m_hThread;
    try {
        // The lambda owns its own copy of the state, so MarkEnded touches nothing of this object,
        // which Run may have deleted.
        std::thread([this, state = handle.m_state] {
            ThreadProc(this);
            state->MarkEnded();
        }).detach();
    } catch (const std::system_error&) {
        m_hThread = ThreadHandle();
        return ThreadHandle();
    }
    return handle;
}

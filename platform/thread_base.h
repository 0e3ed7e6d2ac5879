#pragma once
// The thread base of the HTTP connection and the media-source thread: a virtual body run once on
// a thread of its own.
//
// The object must outlive every use its thread makes of it, and the destructor does not wait.
// Owners keep to one of two patterns: the object is deleted on its own thread after the body's
// last use of it (self-deleting threads), or another thread calls Stop, waits on the handle and
// then deletes the object.
#include <chrono>
#include <memory>

#include "port/win32/types.h"

// Shared handle to a started thread; copies refer to the same thread. A null handle means no
// thread was started. The handle stays valid after the thread object is deleted.
class ThreadHandle {
public:
    ThreadHandle() = default;
    explicit operator bool() const { return static_cast<bool>(m_state); }

    // True once the thread's body has returned. A null handle counts as ended.
    bool HasEnded() const;
    // Waits until the body has returned, at most the given time; true when it has.
    bool WaitFor(std::chrono::milliseconds timeout) const;
    void Wait() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
    friend class CThreadBase;
};

class CThreadBase {
public:
    virtual ~CThreadBase();
    CThreadBase() = default;
    CThreadBase(const CThreadBase&) = delete;
    CThreadBase& operator=(const CThreadBase&) = delete;

    // The thread body; runs once.
    virtual void Run() = 0;
    // Asks the body to end; it does not wait.
    virtual void Stop() = 0;

    // Starts the thread at once and keeps its handle; a null handle when it could not be created.
    ThreadHandle Start();
    const ThreadHandle& Handle() const { return m_hThread; }

    // The thread entry: runs the body of the CThreadBase passed in and returns 1.
    static DWORD ThreadProc(void* param);

protected:
    ThreadHandle m_hThread;
};

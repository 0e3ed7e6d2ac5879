#pragma once
// The locks every threaded object of the program rests on: an abstract two-operation lock, a
// recursive critical-section lock, an auto-reset event that reuses the same interface for signal
// and wait, and the plain critical section with a scope guard that the connection manager uses.
#include <chrono>
#include <condition_variable>
#include <mutex>

class CLockBase {
public:
    virtual ~CLockBase() = default;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

// Recursive: the owning thread may enter again and must leave as often.
class CCritSecLock : public CLockBase {
public:
    void Lock() override { m_mutex.lock(); }
    void Unlock() override { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

// Holds a CLockBase for the life of a scope, so an early return cannot leave it taken.
class CAutoLock {
public:
    explicit CAutoLock(CLockBase& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CAutoLock() { m_lock.Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CLockBase& m_lock;
};

// Auto-reset event, initially not signalled: one Set releases one Wait; a Set with no waiter is
// remembered until the next Wait. Lock signals and Unlock waits, so the event can stand where a
// CLockBase is expected.
class CAutoEvent : public CLockBase {
public:
    void Lock() override { Set(); }
    void Unlock() override { Wait(); }

    void Set();
    void Wait();
    // Waits at most the given time; true when the event was signalled (and is consumed).
    bool WaitFor(std::chrono::milliseconds timeout);
    void Reset();

private:
    std::mutex m_mutex;
    std::condition_variable m_signal;
    bool m_signalled = false;
};

// A plain critical section (recursive, like the platform's) entered through CCritSecGuard.
class CCritSec {
public:
    virtual ~CCritSec() = default;
    void Enter() { m_mutex.lock(); }
    void Leave() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

// Enters the section for its lifetime; a null section makes the guard do nothing.
class CCritSecGuard {
public:
    explicit CCritSecGuard(CCritSec* section) : m_section(section)
    {
        if (m_section)
            m_section->Enter();
    }
    ~CCritSecGuard()
    {
        if (m_section)
            m_section->Leave();
    }
    CCritSecGuard(const CCritSecGuard&) = delete;
    CCritSecGuard& operator=(const CCritSecGuard&) = delete;

private:
    CCritSec* m_section;
};

/*
 * Exercises an event, a recursive lock, a scope guard and a thread base class, often by letting a
 * second thread run into them and watching through an event or atomic how far it got. Things that
 * must happen are waited for with the long limit, so a passing run is not slowed; things that must
 * not happen cost the full short wait. Threads started directly are joined before the locals they
 * capture by reference go away, while threads of the base class are followed through the handle
 * that Start returns.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/locks.h"
#include "platform/thread_base.h"

using namespace std::chrono_literals;

namespace {

// Long enough that a thread that should have run has run; only reached when a test fails or
// when asserting that something does not happen.
constexpr auto kSettle = 100ms;
constexpr auto kGenerous = 5s;

TEST(AutoEventTest, RemembersOneSignalOnly)
{
    CAutoEvent event;
    event.Set();
    // Two signals with no waiter merge into one: the first wait takes it at once, the second finds
    // nothing and runs out its 100 ms.
    event.Set();
    EXPECT_TRUE(event.WaitFor(0ms));
    EXPECT_FALSE(event.WaitFor(kSettle));
}

TEST(AutoEventTest, ResetDiscardsPendingSignal)
{
    CAutoEvent event;
    event.Set();
    event.Reset();
    EXPECT_FALSE(event.WaitFor(kSettle));
}

TEST(AutoEventTest, LockSlotSignalsAndUnlockSlotWaits)
{
    CAutoEvent event;
    CLockBase& asLock = event;
    std::atomic<bool> released{false};
    std::thread waiter([&] {
        asLock.Unlock();  // waits
        released = true;
    });
    // Either thread may get there first, because a signal sent before the waiter reaches Unlock
    // stays pending for it.
    asLock.Lock();  // signals
    waiter.join();
    EXPECT_TRUE(released);
}

TEST(AutoEventTest, OneSignalReleasesOneOfTwoWaiters)
{
    CAutoEvent event;
    std::atomic<int> released{0};
    auto wait = [&] {
        if (event.WaitFor(kGenerous))
            ++released;
    };
    std::thread first(wait), second(wait);
    event.Set();
    CAutoEvent never;
    never.WaitFor(kSettle);  // give the second waiter a chance to (wrongly) pass
    EXPECT_EQ(released.load(), 1);
    // Sent after the count was checked at 1; two signals back to back could merge and leave one
    // waiter to time out.
    event.Set();
    first.join();
    second.join();
    EXPECT_EQ(released.load(), 2);
}

TEST(CritSecLockTest, RecursiveEntryMustBeLeftAsOften)
{
    CCritSecLock lock;
    CAutoEvent otherEntered;
    lock.Lock();
    lock.Lock();
    std::thread other([&] {
        lock.Lock();
        otherEntered.Set();
        lock.Unlock();
    });
    // Entered twice, left once: the lock is still held, so the other thread stays blocked.
    lock.Unlock();
    EXPECT_FALSE(otherEntered.WaitFor(kSettle)) << "entered while still held once";
    lock.Unlock();
    EXPECT_TRUE(otherEntered.WaitFor(kGenerous));
    other.join();
}

TEST(CritSecGuardTest, GuardsItsScopeAndToleratesNull)
{
    CCritSec section;
    CAutoEvent otherEntered;
    std::thread other;
    {
        CCritSecGuard guard(&section);
        other = std::thread([&] {
            CCritSecGuard inner(&section);
            otherEntered.Set();
        });
        EXPECT_FALSE(otherEntered.WaitFor(kSettle));
    }
    // The join must follow the guard's scope; inside it the other thread could never finish.
    EXPECT_TRUE(otherEntered.WaitFor(kGenerous));
    other.join();
    CCritSecGuard nothing(nullptr);
}

class RecordingThread : public CThreadBase {
public:
    explicit RecordingThread(CAutoEvent* release = nullptr) : m_release(release) {}
    void Run() override
    {
        ranOn = std::this_thread::get_id();
        if (m_release)
            m_release->Wait();
    }
    void Stop() override { stopped = true; }

    std::thread::id ranOn;
    std::atomic<bool> stopped{false};

private:
    // Borrowed, and null lets Run return at once; a non-null event must outlive the run.
    CAutoEvent* m_release;
};

TEST(ThreadBaseTest, RunsBodyOnItsOwnThreadAndHandleReportsTheEnd)
{
    CAutoEvent release;
    RecordingThread thread(&release);
    ThreadHandle handle = thread.Start();
    ASSERT_TRUE(handle);
    EXPECT_FALSE(handle.HasEnded());
    release.Set();
    ASSERT_TRUE(handle.WaitFor(kGenerous));
    // ranOn is a plain field, so it is read after the handle has reported the end of the thread
    // that wrote it.
    EXPECT_NE(thread.ranOn, std::this_thread::get_id());
    EXPECT_FALSE(thread.stopped) << "the base never calls Stop by itself";
}

class SelfDeletingThread : public CThreadBase {
public:
    // The handle is taken from Start: once the thread runs, the object may already be gone.
    SelfDeletingThread(std::atomic<bool>& destroyed, ThreadHandle& handle) : m_destroyed(destroyed)
    {
        handle = Start();
    }
    ~SelfDeletingThread() override { m_destroyed = true; }
    void Run() override { delete this; }
    void Stop() override {}

private:
    // Refers to the test's own flag, which can still be read once the object is gone.
    std::atomic<bool>& m_destroyed;
};

TEST(ThreadBaseTest, BodyMayDeleteItsOwnObject)
{
    std::atomic<bool> destroyed{false};
    ThreadHandle handle;
    new SelfDeletingThread(destroyed, handle);  // owns itself
    ASSERT_TRUE(handle.WaitFor(kGenerous));
    EXPECT_TRUE(destroyed);
}

TEST(ThreadBaseTest, NeverStartedThreadHasNullHandle)
{
    RecordingThread thread;
    EXPECT_FALSE(thread.Handle());
    EXPECT_TRUE(thread.Handle().HasEnded());
}

TEST(ThreadBaseTest, ThreadProcReturnsOne)
{
    RecordingThread thread;
    EXPECT_EQ(CThreadBase::ThreadProc(&thread), 1u);
    EXPECT_EQ(thread.ranOn, std::this_thread::get_id());
}

}  // namespace

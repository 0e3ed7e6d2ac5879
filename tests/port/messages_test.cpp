/*
 * Checks how window messages travel from SendMessage, PostMessage and SetTimer through
 * port::MessageLoop to a window's handler. The loop lives on the test's own thread, which
 * therefore acts as the UI thread; workers send or post, the wake callback signals `arrived`, and
 * the test then pumps and reads what a RecordingWindow logged. A window can be registered only
 * while a loop exists, so the tests create theirs after it. Timer tests replace the tick source,
 * so their time moves only when the test advances it.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/locks.h"
#include "port/win32/clock.h"
#include "port/win32/messages.h"

using namespace std::chrono_literals;

namespace {

// Upper limit for waits that normally end at once, so a slow machine does not fail a test.
constexpr auto kGenerous = 5s;
constexpr UINT WM_TEST_A = WM_USER + 1;
constexpr UINT WM_TEST_B = WM_USER + 2;

// `thread` is the one that ran the handler, not the one that sent the message.
struct Received {
    UINT message;
    WPARAM wParam;
    std::thread::id thread;
};

// A window that records what it handled and answers wParam * 2.
class RecordingWindow {
public:
    RecordingWindow()
    {
        // The handler captures `this`, so the object must stay where it was built for as long as
        // the loop can dispatch to it.
        handle = port::RegisterWindow([this](HWND, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
            std::lock_guard guard(mutex);
            // Recorded before onMessage runs, so a handler that calls Messages() already finds its
            // own message there.
            received.push_back({message, wParam, std::this_thread::get_id()});
            if (onMessage)
                onMessage(message);
            return static_cast<LRESULT>(wParam * 2);
        });
    }
    std::vector<UINT> Messages()
    {
        std::lock_guard guard(mutex);
        std::vector<UINT> messages;
        for (const auto& r : received)
            messages.push_back(r.message);
        return messages;
    }

    HWND handle = nullptr;
    // Recursive because the handler holds it while onMessage runs: a nested loop there calls
    // Messages() and this same handler again on the same thread, which would deadlock on a plain
    // mutex.
    std::recursive_mutex mutex;
    std::vector<Received> received;
    std::function<void(UINT)> onMessage;
};

class MessageLoopTest : public ::testing::Test {
protected:
    // Signals `arrived` every time the loop is woken, so a test knows a worker's item is queued.
    void SetUp() override
    {
        loop.SetWakeCallback([this] { arrived.Set(); });
    }

    // Declared before the loop, hence destroyed after it: the wake callback refers to this event.
    CAutoEvent arrived;
    port::MessageLoop loop;
};

TEST_F(MessageLoopTest, WorkerSendBlocksUntilPumpedAndGetsTheResult)
{
    RecordingWindow window;
    // -1 marks a send that has not returned: the handler would give 21 * 2 = 42, and a dropped
    // send gives 0.
    std::atomic<LRESULT> result{-1};
    std::thread worker([&] { result = SendMessage(window.handle, WM_TEST_A, 21, 0); });
    ASSERT_TRUE(arrived.WaitFor(kGenerous));
    EXPECT_EQ(result.load(), -1) << "the sender must wait for the UI thread";
    EXPECT_EQ(loop.Pump(), 1);
    worker.join();
    EXPECT_EQ(result.load(), 42);
    ASSERT_EQ(window.received.size(), 1u);
    EXPECT_EQ(window.received[0].thread, std::this_thread::get_id());
}

TEST_F(MessageLoopTest, SendOnTheUiThreadCallsDirectly)
{
    RecordingWindow window;
    // 5 * 2 comes back without a pump, and the empty pump after it shows that nothing was queued.
    EXPECT_EQ(SendMessage(window.handle, WM_TEST_A, 5, 0), 10);
    EXPECT_EQ(loop.Pump(), 0);
}

TEST_F(MessageLoopTest, SendToDestroyedWindowReturnsZeroAtOnce)
{
    RecordingWindow window;
    // WM_DESTROY reaches the handler inside this call, so it is recorded although nothing has
    // pumped.
    ASSERT_TRUE(DestroyWindow(window.handle));
    EXPECT_EQ(window.Messages(), std::vector<UINT>{WM_DESTROY});
    EXPECT_FALSE(IsWindow(window.handle));
    std::atomic<LRESULT> result{-1};
    std::thread worker([&] { result = SendMessage(window.handle, WM_TEST_A, 1, 0); });
    worker.join();  // must not block: nobody pumps
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(PostMessage(window.handle, WM_TEST_A, 1, 0));
}

TEST_F(MessageLoopTest, WindowDestroyedWhileSendWaitsAnswersZero)
{
    RecordingWindow window;
    RecordingWindow other;
    std::atomic<LRESULT> result{-1};
    std::thread worker([&] { result = SendMessage(window.handle, WM_TEST_A, 1, 0); });
    ASSERT_TRUE(arrived.WaitFor(kGenerous));
    // The send is already queued here. The worker must be released with 0; a delivered message
    // would have given 1 * 2 = 2.
    DestroyWindow(window.handle);
    loop.Pump();
    worker.join();
    EXPECT_EQ(result.load(), 0);
}

TEST_F(MessageLoopTest, QuitReleasesWaitingAndLaterSenders)
{
    RecordingWindow window;
    std::atomic<LRESULT> result{-1};
    std::thread worker([&] { result = SendMessage(window.handle, WM_TEST_A, 1, 0); });
    ASSERT_TRUE(arrived.WaitFor(kGenerous));
    loop.Quit(3);
    // Joined before any pump, so Quit itself has to release the waiting sender.
    worker.join();
    EXPECT_EQ(result.load(), 0);
    std::thread late([&] { result = SendMessage(window.handle, WM_TEST_A, 1, 0); });
    late.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(PostMessage(window.handle, WM_TEST_A, 0, 0));
    EXPECT_EQ(loop.Pump(), 0) << "a send dropped at quit is never delivered";
    // The loop has already quit, so Run returns the stored code instead of waiting.
    EXPECT_EQ(loop.Run(), 3);
}

TEST_F(MessageLoopTest, SentItemsComeBeforePostedOnes)
{
    RecordingWindow window;
    ASSERT_TRUE(PostMessage(window.handle, WM_TEST_A, 0, 0));
    // Takes the wake of the post first, so that the next wait stands for the worker's send.
    ASSERT_TRUE(arrived.WaitFor(kGenerous));
    std::thread worker([&] { SendMessage(window.handle, WM_TEST_B, 0, 0); });
    ASSERT_TRUE(arrived.WaitFor(kGenerous));
    loop.Pump();
    worker.join();
    EXPECT_EQ(window.Messages(), (std::vector<UINT>{WM_TEST_B, WM_TEST_A}));
}

TEST_F(MessageLoopTest, NestedPumpServesSentItems)
{
    // A posted message whose handler waits in a nested loop (as a modal dialog does) until a
    // worker's sent message has been handled.
    RecordingWindow window;
    std::thread worker;
    window.onMessage = [&](UINT message) {
        // The nested WM_TEST_B comes through here too; without this return it would assign over a
        // joinable std::thread, which terminates the program.
        if (message != WM_TEST_A)
            return;
        worker = std::thread([&] { SendMessage(window.handle, WM_TEST_B, 0, 0); });
        loop.RunUntil([&] { return window.Messages().size() == 2; });
    };
    PostMessage(window.handle, WM_TEST_A, 0, 0);
    loop.Pump();
    worker.join();
    EXPECT_EQ(window.Messages(), (std::vector<UINT>{WM_TEST_A, WM_TEST_B}));
}

TEST_F(MessageLoopTest, PostedMessagesKeepOrderAcrossThreads)
{
    RecordingWindow window;
    std::thread worker([&] {
        for (WPARAM i = 0; i < 100; ++i)
            PostMessage(window.handle, WM_TEST_A, i, 0);
    });
    // Joined first, so all 100 messages are queued and a single pump must drain them.
    worker.join();
    EXPECT_EQ(loop.Pump(), 100);
    for (WPARAM i = 0; i < 100; ++i)
        EXPECT_EQ(window.received[i].wParam, i);
}

TEST_F(MessageLoopTest, RunEndsOnQuitFromAnotherThread)
{
    RecordingWindow window;
    std::thread worker([&] {
        // Returns only once the window has handled it, so the quit that follows cannot overtake
        // it. Unlike in Win32, where PostQuitMessage addresses the calling thread, it ends the UI
        // thread's loop here.
        SendMessage(window.handle, WM_TEST_B, 0, 0);
        PostQuitMessage(7);
    });
    EXPECT_EQ(loop.Run(), 7);
    worker.join();
    EXPECT_EQ(window.Messages(), (std::vector<UINT>{WM_TEST_B}));
}

class TimerTest : public MessageLoopTest {
protected:
    // The source must outlive its installation: `useClock` comes second, so it is destroyed first.
    port::FakeTickSource clock{1000};
    port::ScopedTickSource useClock{clock};
};

TEST_F(TimerTest, AtMostOneTimerMessageOutstanding)
{
    RecordingWindow window;
    ASSERT_EQ(SetTimer(window.handle, 120, 500), 120u);
    EXPECT_EQ(loop.Pump(), 0);
    EXPECT_EQ(loop.MsUntilNextTimer(), 500u);
    clock.Advance(5000);  // ten periods pass without a pump
    EXPECT_EQ(loop.Pump(), 1);
    ASSERT_EQ(window.received.size(), 1u);
    EXPECT_EQ(window.received[0].message, WM_TIMER);
    EXPECT_EQ(window.received[0].wParam, 120u);
    // The missed periods fold into one message. Pumped at 6000, the timer is next due at 6500:
    // nothing at 6499, one message at 6500.
    clock.Advance(499);
    EXPECT_EQ(loop.Pump(), 0);
    clock.Advance(1);
    EXPECT_EQ(loop.Pump(), 1);
}

TEST_F(TimerTest, TimersWaitForQueuedMessagesAndStopWhenKilled)
{
    RecordingWindow window;
    SetTimer(window.handle, 1, 100);
    // The timer is due before the post is made, yet the posted message is handled first.
    clock.Advance(100);
    PostMessage(window.handle, WM_TEST_A, 0, 0);
    loop.Pump();
    EXPECT_EQ(window.Messages(), (std::vector<UINT>{WM_TEST_A, WM_TIMER}));
    EXPECT_TRUE(KillTimer(window.handle, 1));
    EXPECT_FALSE(KillTimer(window.handle, 1));
    clock.Advance(1000);
    EXPECT_EQ(loop.Pump(), 0);
}

TEST_F(TimerTest, DestroyedWindowLosesItsTimersAndDeadWindowsGetNone)
{
    RecordingWindow window;
    SetTimer(window.handle, 1, 100);
    DestroyWindow(window.handle);
    clock.Advance(1000);
    EXPECT_EQ(loop.Pump(), 0);
    EXPECT_EQ(SetTimer(window.handle, 1, 100), 0u);
    EXPECT_FALSE(loop.MsUntilNextTimer().has_value());
}

TEST_F(TimerTest, RestartingATimerMovesItsDueTime)
{
    RecordingWindow window;
    SetTimer(window.handle, 1, 100);
    clock.Advance(90);
    // Same id, so this replaces the timer: due at 1190 instead of 1100. Nothing comes at 1180, and
    // exactly one message at 1190.
    SetTimer(window.handle, 1, 100);
    clock.Advance(90);
    EXPECT_EQ(loop.Pump(), 0);
    clock.Advance(10);
    EXPECT_EQ(loop.Pump(), 1);
}

TEST_F(TimerTest, DispatchWatchersSeeEveryPumpedItemUntilTheirWindowGoes)
{
    RecordingWindow window;
    RecordingWindow watcherWindow;
    std::vector<UINT> seen;
    // back() is the message just handled, so the watcher has to run after the handler. Its
    // lifetime hangs on watcherWindow, while it sees dispatches to the other window.
    ASSERT_TRUE(port::WatchDispatches(watcherWindow.handle, [&] { seen.push_back(window.Messages().back()); }));
    SetTimer(window.handle, 1, 100);
    clock.Advance(100);
    PostMessage(window.handle, WM_TEST_A, 0, 0);
    PostMessage(window.handle, WM_TEST_B, 0, 0);
    EXPECT_EQ(loop.Pump(), 3);
    EXPECT_EQ(seen, (std::vector<UINT>{WM_TEST_A, WM_TEST_B, WM_TIMER}));

    // A thread waiting on a worker serves its sends without running anything else.
    std::thread worker([&] { SendMessage(window.handle, WM_TEST_A, 0, 0); });
    EXPECT_EQ(loop.WaitAndPumpSent(kGenerous), 1);
    worker.join();
    EXPECT_EQ(seen.size(), 3u);

    ASSERT_TRUE(port::WatchDispatches(watcherWindow.handle, nullptr));
    PostMessage(window.handle, WM_TEST_A, 0, 0);
    loop.Pump();
    EXPECT_EQ(seen.size(), 3u) << "cleared";

    ASSERT_TRUE(port::WatchDispatches(watcherWindow.handle, [&] { seen.push_back(0); }));
    DestroyWindow(watcherWindow.handle);
    PostMessage(window.handle, WM_TEST_A, 0, 0);
    loop.Pump();
    EXPECT_EQ(seen.size(), 3u) << "gone with its window";
    EXPECT_FALSE(port::WatchDispatches(watcherWindow.handle, [] {}));
}

// A plain TEST, because the fixture would create a loop.
TEST(MessageLoopLifetimeTest, NothingWorksWithoutALoop)
{
    EXPECT_EQ(port::MessageLoop::Current(), nullptr);
    EXPECT_EQ(port::RegisterWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 1; }), nullptr);
    EXPECT_FALSE(PostMessage(reinterpret_cast<HWND>(1), WM_TEST_A, 0, 0));
    EXPECT_EQ(SendMessage(reinterpret_cast<HWND>(1), WM_TEST_A, 0, 0), 0);
}

TEST(MessageLoopLifetimeTest, WindowsDoNotOutliveTheirLoop)
{
    HWND stale;
    {
        port::MessageLoop loop;
        stale = port::RegisterWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
        EXPECT_TRUE(IsWindow(stale));
    }
    // A new loop on the same thread must not take the earlier loop's handle for one of its own.
    port::MessageLoop next;
    EXPECT_FALSE(IsWindow(stale));
    HWND fresh = port::RegisterWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
    EXPECT_NE(fresh, stale) << "handles are never reused";
}

TEST(TickCountTest, FollowsTheInstalledSource)
{
    // This is 2^32 + 4, so the low 32 bits read 4 while TickNowMs keeps the full 64-bit value.
    port::FakeTickSource clock(0xFFFFFFFFull + 5);
    {
        port::ScopedTickSource useClock(clock);
        EXPECT_EQ(GetTickCount(), 4u) << "the 32-bit count wraps";
        clock.Advance(10);
        EXPECT_EQ(port::TickNowMs(), 0xFFFFFFFFull + 15);
    }
    const std::uint64_t first = port::TickNowMs();
    EXPECT_GE(port::TickNowMs(), first);
}

}  // namespace

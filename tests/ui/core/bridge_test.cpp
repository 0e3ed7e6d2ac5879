// The port/win32 queue drained from Qt's event loop: sends from worker threads, also inside modal
// loops; timers by window and id; sends to a destroyed window.
#include <atomic>
#include <chrono>
#include <thread>

#include "port/win32/clock.h"
#include "tests/ui/ui_fixture.h"

namespace {

using namespace std::chrono_literals;
using uitest::RecordingWnd;

// Messages from WM_USER up are left to a window class, so WM_PROBE cannot be mistaken for a system
// message when a window's log is counted.
constexpr UINT WM_PROBE = WM_USER + 1;

class UiBridge : public uitest::UiTest {
protected:
    // An ASSERT in a helper leaves only the helper: a failed creation is recorded, yet the calling
    // test runs on.
    void MakeWindow(RecordingWnd& window)
    {
        ASSERT_TRUE(window.Create(nullptr, L"probe", WS_POPUP | WS_VISIBLE, RECT{0, 26, 240, 294}, nullptr, 0));
    }
};

TEST_F(UiBridge, PostedMessageReachesWindowProcedure)
{
    RecordingWnd window;
    MakeWindow(window);
    // A post only queues the message; the count rises when RunUntil runs the loop.
    ASSERT_TRUE(::PostMessageW(window.m_hWnd, WM_PROBE, 7, 8));
    EXPECT_TRUE(RunUntil([&] { return window.Count(WM_PROBE) == 1; }));
}

TEST_F(UiBridge, WorkerSendIsServedInsideAMessageBox)
{
    RecordingWnd window;
    MakeWindow(window);
    bool boxWasOpen = false;
    // Returning true claims the message and hands `result` to the sender; false leaves the message
    // to its usual handling.
    window.hook = [&](UINT message, WPARAM, LPARAM, LRESULT& result) {
        if (message != WM_PROBE)
            return false;
        boxWasOpen = ui::testing::IsMessageBoxOpen();
        // Answering from inside the handler is what closes the box. Without it MessageBoxW would
        // keep waiting and the join below would not be reached.
        ui::testing::AnswerOpenMessageBox(IDYES);
        result = 42;
        return true;
    };
    // The start value -1 differs from the hook's 42 and from the 0 of a failed send.
    std::atomic<LRESULT> sent{-1};
    std::thread worker([&] {
        // The pause gives the UI thread time to open the box; `boxWasOpen` checks that it did.
        std::this_thread::sleep_for(50ms);
        sent = ::SendMessageW(window.m_hWnd, WM_PROBE, 0, 0);
    });
    // The UI thread stays in this call, so only the box's own loop can serve the worker's send.
    const int answer = ::MessageBoxW(window.m_hWnd, L"等待", L"Tovalu", MB_YESNO | MB_ICONQUESTION);
    worker.join();
    EXPECT_EQ(answer, IDYES);
    EXPECT_TRUE(boxWasOpen);
    EXPECT_EQ(sent.load(), 42);
}

class ProbeDialog : public CDialog {
public:
    bool servedWhileModal = false;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_PROBE) {
            // Read before EndDialog, so that it tells the state in which the message arrived.
            servedWhileModal = IsModal();
            EndDialog(IDOK);
            // The blocked worker must still get this 7 although the dialog has just been told to
            // end.
            return 7;
        }
        return CDialog::WindowProc(message, wParam, lParam);
    }
};

TEST_F(UiBridge, WorkerSendIsServedInsideAModalDialog)
{
    RecordingWnd frame;
    MakeWindow(frame);
    ProbeDialog dialog;
    // Written on the UI thread and polled by the worker, hence atomic.
    std::atomic<HWND> target{nullptr};
    std::atomic<LRESULT> sent{-1};
    // The worker sends to the dialog once it exists; the dialog ends itself in the handler.
    frame.hook = [&](UINT message, WPARAM wParam, LPARAM, LRESULT&) {
        // The frame loses activation as the dialog comes up, which is when its handle can be
        // published. Should it still be null, the worker just goes on polling.
        if (message == WM_ACTIVATE && LOWORD(wParam) == WA_INACTIVE)
            target = dialog.m_hWnd;
        return false;
    };
    std::thread worker([&] {
        while (!target.load())
            std::this_thread::sleep_for(5ms);
        sent = ::SendMessageW(target.load(), WM_PROBE, 0, 0);
    });
    // The worker has to be started first: DoModal holds this thread until the dialog's handler
    // ends it.
    const INT_PTR result = dialog.DoModal();
    worker.join();
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(dialog.servedWhileModal);
    EXPECT_EQ(sent.load(), 7);
    // The dialog object outlives its window, and its handle is cleared.
    EXPECT_EQ(dialog.m_hWnd, nullptr);
    // The owner is enabled and in front again.
    EXPECT_TRUE(frame.IsWindowEnabled());
    EXPECT_EQ(::GetForegroundWindow(), frame.m_hWnd);
}

TEST_F(UiBridge, TimersAreKeptByWindowAndId)
{
    RecordingWnd first, second;
    MakeWindow(first);
    MakeWindow(second);
    // Id 1 is used on both windows and id 2 only on the first, so mixing up windows or ids would
    // show in the counts.
    first.SetTimer(1, 10);
    first.SetTimer(2, 15);
    second.SetTimer(1, 10);
    auto timerCount = [](const RecordingWnd& w, WPARAM id) {
        int n = 0;
        // WM_TIMER carries the timer id in wParam.
        for (const auto& r : w.log)
            n += r.message == WM_TIMER && r.wParam == id;
        return n;
    };
    EXPECT_TRUE(RunUntil([&] {
        return timerCount(first, 1) >= 3 && timerCount(first, 2) >= 3 && timerCount(second, 1) >= 3;
    }));
    EXPECT_EQ(timerCount(second, 2), 0);
    // Killing one timer leaves the other window's timer with the same id running.
    first.KillTimer(1);
    // Ticks already queued at the kill are delivered before the counts are taken, so they don't
    // pass for later ones.
    Pump();
    const int stopped = timerCount(first, 1);
    const int running = timerCount(second, 1);
    // Three more ticks of the second window measure out the time in which the killed timer, of the
    // same period, would have ticked too.
    EXPECT_TRUE(RunUntil([&] { return timerCount(second, 1) >= running + 3; }));
    EXPECT_EQ(timerCount(first, 1), stopped);
}

TEST_F(UiBridge, TimerRestartKeepsOneTimerPerId)
{
    // On a clock moved by hand: each period gives exactly the ticks of the timers set.
    port::FakeTickSource clock{1000};
    // Installed before SetTimer so that the timer's period runs on the hand-moved clock.
    port::ScopedTickSource useClock{clock};
    RecordingWnd window;
    MakeWindow(window);
    // Set twice: one timer, not two.
    window.SetTimer(5, 10);
    window.SetTimer(5, 10);
    auto ticks = [&] {
        int n = 0;
        for (const auto& r : window.log)
            n += r.message == WM_TIMER && r.wParam == 5;
        return n;
    };
    Pump();
    EXPECT_EQ(ticks(), 0);
    for (int period = 1; period <= 3; ++period) {
        clock.Advance(10);
        EXPECT_TRUE(RunUntil([&] { return ticks() >= period; }, 30000)) << period;
        // RunUntil stops at the first tick that suffices; this pump brings out any surplus. Two
        // timers under id 5 would give 2 ticks after the first period instead of 1.
        Pump();
        EXPECT_EQ(ticks(), period);
    }
    window.KillTimer(5);
    // Ten periods pass at once, and a killed timer must give none of them.
    clock.Advance(100);
    Pump();
    EXPECT_EQ(ticks(), 3);
}

TEST_F(UiBridge, WindowDestroyedWhileAWorkerIsBlockedInASend)
{
    auto* window = new RecordingWnd();
    MakeWindow(*window);
    // Copied because the handle is used after the window is gone.
    const HWND handle = window->m_hWnd;
    std::atomic<bool> sending{false};
    std::atomic<LRESULT> sent{-1};
    std::thread worker([&] {
        sending = true;
        sent = ::SendMessageW(handle, WM_PROBE, 0, 0);
    });
    // The flag is set just before the send, so it proves only that the worker is about to call;
    // the sleep below covers the rest.
    while (!sending.load())
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(30ms);  // the send is queued and waits for the UI thread
    // Destroyed without pumping: the waiting sender is released at once with 0.
    window->DestroyWindow();
    // Nothing pumps here, so this join returns only if the destruction itself released the sender.
    worker.join();
    EXPECT_EQ(sent.load(), 0);
    // Shows that the 0 did not come from the window procedure.
    EXPECT_EQ(window->Count(WM_PROBE), 0);
    EXPECT_TRUE(window->postNcDestroyed);
    // The test owns the object, which must live until its log and flag have been read.
    delete window;
    // Later sends and posts to the handle fail cleanly.
    EXPECT_EQ(::SendMessageW(handle, WM_PROBE, 0, 0), 0);
    EXPECT_FALSE(::PostMessageW(handle, WM_PROBE, 0, 0));
    std::thread late([&] { sent = ::SendMessageW(handle, WM_PROBE, 0, 0); });
    late.join();
    EXPECT_EQ(sent.load(), 0);
    Pump();
}

TEST_F(UiBridge, InvalidateFromAWorkerThreadRepaintsOnTheUiThread)
{
    RecordingWnd window;
    MakeWindow(window);
    // Takes the first paints out of the way, so that `before` counts them and the next one comes
    // from the worker's call.
    Pump();
    const int before = window.Count(WM_PAINT);
    std::thread worker([&] { EXPECT_TRUE(::InvalidateRect(window.m_hWnd, nullptr, FALSE)); });
    worker.join();
    EXPECT_TRUE(RunUntil([&] { return window.Count(WM_PAINT) == before + 1; }));
}

TEST_F(UiBridge, PeekMessageRemovesQueuedMessagesOfAWindowInARange)
{
    RecordingWnd a, b;
    MakeWindow(a);
    MakeWindow(b);
    ::PostMessageW(a.m_hWnd, WM_KEYDOWN, VK_RIGHT, 1);
    ::PostMessageW(a.m_hWnd, WM_CHAR, '6', 1);
    ::PostMessageW(b.m_hWnd, WM_KEYDOWN, VK_RIGHT, 1);
    ::PostMessageW(a.m_hWnd, WM_PROBE, 0, 0);
    MSG msg{};
    int removed = 0;
    // Both window and range must match: a's WM_KEYDOWN and WM_CHAR are taken, b's key fails on the
    // window and WM_PROBE on the range.
    while (PeekMessageW(&msg, a.m_hWnd, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE))
        ++removed;
    EXPECT_EQ(removed, 2);
    // Delivers what the peeks left in the queue.
    Pump();
    EXPECT_EQ(a.Count(WM_KEYDOWN), 0);
    EXPECT_EQ(a.Count(WM_PROBE), 1);
    EXPECT_EQ(b.Count(WM_KEYDOWN), 1);
}

TEST_F(UiBridge, PreTranslateMessageSeesPostedMessagesOfChildrenAndCanSwallowThem)
{
    class Parent : public RecordingWnd {
    public:
        std::vector<UINT> seen;
        BOOL PreTranslateMessage(MSG* msg) override
        {
            if (msg->message == WM_PROBE || msg->message == WM_PROBE + 1)
                seen.push_back(msg->message);
            // TRUE swallows the message before dispatch; WM_PROBE is only noted and goes on to the
            // child.
            return msg->message == WM_PROBE + 1;
        }
    };
    Parent parent;
    MakeWindow(parent);
    RecordingWnd child;
    ASSERT_TRUE(child.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, RECT{0, 0, 10, 10}, &parent, 1));
    child.PostMessageW(WM_PROBE);
    child.PostMessageW(WM_PROBE + 1);
    Pump();
    EXPECT_EQ(parent.seen.size(), 2u);
    EXPECT_EQ(child.Count(WM_PROBE), 1);
    EXPECT_EQ(child.Count(WM_PROBE + 1), 0);
    // A send is not pre-translated.
    child.SendMessageW(WM_PROBE);
    EXPECT_EQ(parent.seen.size(), 2u);
}

}  // namespace

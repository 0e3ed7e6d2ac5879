#pragma once
// Windows, window messages and timers for the user-interface thread, without any toolkit.
//
// One MessageLoop at a time is current; it belongs to the thread that made it (the UI thread).
// PostMessage queues a message from any thread. SendMessage on the UI thread calls the window
// procedure at once; from another thread it queues a sent item and blocks until the UI thread has
// handled it, or returns 0 at once when the window is gone or the loop has ended. Sent items are
// handled before posted ones, in nested pumps too (modal loops). A timer has at most one WM_TIMER
// outstanding: the message is made when the queue is otherwise empty and the timer is due.
//
// The user interface drains the loop from its toolkit's event loop (SetWakeCallback tells it when
// to); headless code and tests drain it with Pump.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "port/win32/types.h"

constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

using WindowProcedure = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

namespace port {

class MessageLoop {
public:
    // Becomes the current loop, owned by the calling thread. Only one loop may exist at a time.
    MessageLoop();
    // Ends the loop: waiting senders get 0, windows and timers are dropped.
    ~MessageLoop();
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    // Handles one ready item (a sent item, else a posted message, else a due timer).
    // False when nothing was ready. UI thread only.
    bool PumpOne();
    // Handles items until none is ready; returns how many were handled. UI thread only.
    int Pump();
    // Waits up to the timeout for an item to become ready, then pumps. Returns how many were handled.
    int WaitAndPump(std::chrono::milliseconds timeout);
    // Waits up to the timeout for a sent item (or a Wake), then handles the sent items only: posted
    // messages and timers stay queued. For a UI thread waiting on a worker that sends to it.
    int WaitAndPumpSent(std::chrono::milliseconds timeout);
    // Pumps until `done` answers true (checked after every item and every wake) or the loop ends.
    void RunUntil(const std::function<bool()>& done);
    // Pumps until Quit; returns the exit code given to Quit.
    int Run();

    // Ends the loop from any thread: waiting and later senders get 0, posts fail, Run returns.
    void Quit(int exitCode);
    bool HasEnded() const;
    // Makes a waiting RunUntil or WaitAndPump look again.
    void Wake();

    // Called from any thread, without the loop's lock, whenever an item arrives or a timer
    // changes, so a toolkit loop can schedule a Pump.
    void SetWakeCallback(std::function<void()> callback);
    // Milliseconds until the next timer is due (0 when one is due now); empty without timers.
    std::optional<std::uint64_t> MsUntilNextTimer() const;

    // Called on the UI thread for every posted message and WM_TIMER before the window procedure
    // (not for sent items); it may change the message; true swallows it. A toolkit layer uses it
    // for PreTranslateMessage.
    using PostedFilter = std::function<bool(HWND& window, UINT& message, WPARAM& wParam, LPARAM& lParam)>;
    void SetPostedFilter(PostedFilter filter);

    static MessageLoop* Current();

    struct State;

private:
    bool HandleNext();
    void RunDispatchWatchers();

    std::shared_ptr<State> m_state;
};

// Registers a window with the current loop; null when there is none.
HWND RegisterWindow(WindowProcedure procedure);

// Calls `watcher` on the UI thread after every item a pump of the loop handles (not the sent items
// a thread waiting with WaitAndPumpSent serves), until the window goes or a null watcher replaces
// it. For tests that act on what the loop handles: a timer never fires while sent items keep
// coming. UI thread only.
BOOL WatchDispatches(HWND window, std::function<void()> watcher);

}  // namespace port

// Sends WM_DESTROY to the window, then forgets it and its timers; senders waiting on it get 0 at
// once. UI thread only.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
inline BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return PostMessageW(window, message, wParam, lParam);
}
inline LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return SendMessageW(window, message, wParam, lParam);
}
// Starts or restarts timer `id` of the window; returns the id, or 0 for a dead window or id 0.
std::uintptr_t SetTimer(HWND window, std::uintptr_t id, UINT elapseMs);
BOOL KillTimer(HWND window, std::uintptr_t id);
// Ends the current loop with the exit code.
void PostQuitMessage(int exitCode);

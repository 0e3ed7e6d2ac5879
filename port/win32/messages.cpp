/*
 * Runs a window-message loop on the thread that creates it, with window procedures called on that
 * thread. Other threads reach it by putting items on the posted or sent queue and waking it; a
 * sender then blocks until its item is answered, its window is destroyed or the loop ends. The
 * pump takes sent items first, then posted ones, then due timers, and calls the procedure with the
 * lock released. Queues, windows and timers live in one State behind one mutex. The free functions
 * find it through a global and share its ownership, so it outlives a loop destroyed during a call.
 */
#include "port/win32/messages.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "port/win32/clock.h"
#include "port/win32/window_messages.h"

namespace port {
namespace {

using WindowId = std::uintptr_t;
using TimerKey = std::pair<WindowId, std::uintptr_t>;

// A handle is the id number in pointer form and is never dereferenced.
WindowId IdOf(HWND window)
{
    return reinterpret_cast<WindowId>(window);
}

HWND HandleOf(WindowId id)
{
    return reinterpret_cast<HWND>(id);
}

// Ids are never reused, so a stale handle can never reach a newer window.
std::atomic<WindowId> g_nextWindowId{1};

// Longest a waiting loop sleeps before it looks at its `done` condition and the clock again.
constexpr std::chrono::milliseconds kMaxIdleWait{50};

}  // namespace

// The fields below are guarded by `mutex`, except `owner`, which is fixed at construction. The
// mutex is not recursive, so Notify, FinishSent and End, which lock it themselves, must be called
// without it.
struct MessageLoop::State {
    // Shared by the blocked sender and the queue, so the item stays valid whichever lets go first.
    // `done` and `result` are written under the state's mutex.
    struct SentItem {
        HWND window;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        bool done = false;
        LRESULT result = 0;
    };
    struct PostedItem {
        HWND window;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    struct Timer {
        UINT intervalMs;
        std::uint64_t dueMs;
    };
    // What PumpOne takes off the queue and hands to a window procedure.
    struct Dispatch {
        std::shared_ptr<WindowProcedure> procedure;
        HWND window = nullptr;
        UINT message = 0;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
        std::shared_ptr<SentItem> sent;
    };

    const std::thread::id owner = std::this_thread::get_id();
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    int exitCode = 0;
    // Rises with each Notify. Waiters compare it with the value they saw before sleeping, which
    // lets them notice a wake that put nothing on a queue, such as a new timer or a plain Wake.
    std::uint64_t wakeCount = 0;
    // Procedures are held by shared pointer so that one which destroys its own window stays alive
    // until it returns.
    std::map<WindowId, std::shared_ptr<WindowProcedure>> windows;
    std::deque<std::shared_ptr<SentItem>> sent;
    std::deque<PostedItem> posted;
    std::map<TimerKey, Timer> timers;
    std::function<void()> wakeCallback;
    MessageLoop::PostedFilter postedFilter;
    // Watchers of what the loop handles, by the window whose life bounds them.
    std::map<WindowId, std::shared_ptr<std::function<void()>>> dispatchWatchers;

    bool OnOwnerThread() const { return std::this_thread::get_id() == owner; }

    std::shared_ptr<WindowProcedure> FindWindow(HWND window) const
    {
        auto found = windows.find(IdOf(window));
        return found == windows.end() ? nullptr : found->second;
    }

    // Tells waiters and the toolkit that something changed. Called without the lock.
    void Notify()
    {
        std::function<void()> callback;
        {
            std::lock_guard guard(mutex);
            ++wakeCount;
            // Copied so that it can run without the lock, on whichever thread caused the change.
            // The copy may therefore still run just after SetWakeCallback has replaced the
            // original.
            callback = wakeCallback;
        }
        changed.notify_all();
        if (callback)
            callback();
    }

    // Earliest due timer at `nowMs`, or timers.end(). Caller holds the lock.
    std::map<TimerKey, Timer>::iterator DueTimer(std::uint64_t nowMs)
    {
        auto earliest = timers.end();
        for (auto it = timers.begin(); it != timers.end(); ++it) {
            // The strict comparison leaves ties to the smaller key: lower window id first, then
            // lower timer id.
            if (it->second.dueMs <= nowMs && (earliest == timers.end() || it->second.dueMs < earliest->second.dueMs))
                earliest = it;
        }
        return earliest;
    }

    bool HasReadyItem(std::uint64_t nowMs)
    {
        return !sent.empty() || !posted.empty() || DueTimer(nowMs) != timers.end();
    }

    std::optional<std::uint64_t> MsUntilNextTimer(std::uint64_t nowMs) const
    {
        std::optional<std::uint64_t> soonest;
        for (const auto& [key, timer] : timers) {
            // An overdue timer counts as a wait of 0, whereas no timers at all gives an empty
            // result.
            const std::uint64_t wait = timer.dueMs > nowMs ? timer.dueMs - nowMs : 0;
            if (!soonest || wait < *soonest)
                soonest = wait;
        }
        return soonest;
    }

    // Takes the next item: sent before posted, a due timer only when both queues are empty.
    std::optional<Dispatch> TakeNext()
    {
        std::lock_guard guard(mutex);
        if (!sent.empty()) {
            auto item = sent.front();
            sent.pop_front();
            // The procedure is looked up now, not when the message was queued, so a message for a
            // window destroyed meanwhile carries none.
            return Dispatch{FindWindow(item->window), item->window, item->message, item->wParam, item->lParam, item};
        }
        if (!posted.empty()) {
            PostedItem item = posted.front();
            posted.pop_front();
            return Dispatch{FindWindow(item.window), item.window, item.message, item.wParam, item.lParam, nullptr};
        }
        const std::uint64_t nowMs = TickNowMs();
        auto timer = DueTimer(nowMs);
        if (timer != timers.end()) {
            // The next tick is counted from now, so missed ticks merge into one. With an interval
            // of 100 and a due time of 1000, a timer taken at 1350 fires once and is next due at
            // 1450. Rearming before the procedure runs also lets a KillTimer or SetTimer made
            // inside it stand.
            timer->second.dueMs = nowMs + timer->second.intervalMs;
            HWND window = HandleOf(timer->first.first);
            return Dispatch{FindWindow(window), window, WM_TIMER, timer->first.second, 0, nullptr};
        }
        return std::nullopt;
    }

    void FinishSent(const std::shared_ptr<SentItem>& item, LRESULT result)
    {
        {
            std::lock_guard guard(mutex);
            item->result = result;
            item->done = true;
        }
        // Several senders may be waiting on this one condition, each for its own item, so all have
        // to be woken.
        changed.notify_all();
    }

    // Ends the loop: waiting senders are released with 0 and queued sends are dropped.
    void End(int code)
    {
        {
            std::lock_guard guard(mutex);
            // The first call decides the exit code; later ones, including the destructor's, leave
            // it alone.
            if (!ended)
                exitCode = code;
            ended = true;
            // Blocked senders hold their own reference to their item, so dropping it here is
            // harmless to them: they wake on `ended` and return 0. Posted items stay queued.
            sent.clear();
        }
        Notify();
    }
};

namespace {

// Guards the two globals below. It is never held together with a state's own mutex, so the two
// have no lock order to keep.
std::mutex g_currentMutex;
std::shared_ptr<MessageLoop::State> g_currentState;
MessageLoop* g_currentLoop = nullptr;

std::shared_ptr<MessageLoop::State> CurrentState()
{
    std::lock_guard guard(g_currentMutex);
    return g_currentState;
}

}  // namespace

MessageLoop::MessageLoop() : m_state(std::make_shared<State>())
{
    std::lock_guard guard(g_currentMutex);
    // Throwing here means the destructor does not run, so the existing loop's globals stay in
    // place.
    if (g_currentState)
        throw std::logic_error("a message loop already exists");
    g_currentState = m_state;
    g_currentLoop = this;
}

MessageLoop::~MessageLoop()
{
    {
        std::lock_guard guard(g_currentMutex);
        // The globals go first, so that later calls find no loop. Calls that already hold the
        // state see it ended by End below, which also releases blocked senders.
        g_currentState.reset();
        g_currentLoop = nullptr;
    }
    {
        // No wake-ups for a toolkit once the loop is going away.
        std::lock_guard guard(m_state->mutex);
        m_state->wakeCallback = nullptr;
    }
    m_state->End(0);
    std::lock_guard guard(m_state->mutex);
    m_state->windows.clear();
    m_state->timers.clear();
    m_state->posted.clear();
    m_state->dispatchWatchers.clear();
}

MessageLoop* MessageLoop::Current()
{
    std::lock_guard guard(g_currentMutex);
    return g_currentLoop;
}

bool MessageLoop::PumpOne()
{
    if (!m_state->OnOwnerThread() || !HandleNext())
        return false;
    // Runs after any handled item, even one that the filter swallowed or whose window is gone.
    RunDispatchWatchers();
    return true;
}

bool MessageLoop::HandleNext()
{
    std::optional<State::Dispatch> next = m_state->TakeNext();
    if (!next)
        return false;
    // Only posted messages and timer ticks pass the filter. Sent ones go straight to their window,
    // as someone is waiting for the answer.
    if (!next->sent) {
        MessageLoop::PostedFilter filter;
        {
            std::lock_guard guard(m_state->mutex);
            filter = m_state->postedFilter;
        }
        if (filter) {
            const HWND original = next->window;
            if (filter(next->window, next->message, next->wParam, next->lParam))
                return true;
            // The filter may redirect a message to another window. The procedure found by TakeNext
            // belongs to the old one, so it has to be looked up again.
            if (next->window != original) {
                std::lock_guard guard(m_state->mutex);
                next->procedure = m_state->FindWindow(next->window);
            }
        }
    }
    // The procedure runs without the lock, so it may post, send, pump or destroy windows.
    LRESULT result = 0;
    if (next->procedure)
        result = (*next->procedure)(next->window, next->message, next->wParam, next->lParam);
    // Needed even when no procedure was found: the sender is blocked until its item is marked
    // done, and then gets 0.
    if (next->sent)
        m_state->FinishSent(next->sent, result);
    return true;
}

void MessageLoop::RunDispatchWatchers()
{
    std::vector<std::pair<WindowId, std::shared_ptr<std::function<void()>>>> watchers;
    {
        std::lock_guard guard(m_state->mutex);
        if (m_state->dispatchWatchers.empty())
            return;
        // Works from a snapshot because a watcher may add or remove entries while it runs. One
        // added during this round first runs after the next handled item.
        watchers.assign(m_state->dispatchWatchers.begin(), m_state->dispatchWatchers.end());
    }
    for (const auto& [window, watcher] : watchers) {
        // One watcher may have destroyed another's window or cleared it.
        {
            std::lock_guard guard(m_state->mutex);
            const auto found = m_state->dispatchWatchers.find(window);
            // Setting a watcher always makes a new pointer, so a different one means it was
            // replaced during this round, and the old one must not run.
            if (found == m_state->dispatchWatchers.end() || found->second != watcher)
                continue;
        }
        (*watcher)();
    }
}

int MessageLoop::Pump()
{
    int handled = 0;
    // Also handles what the procedures themselves post on the way, and stops when nothing is
    // ready.
    while (PumpOne())
        ++handled;
    return handled;
}

int MessageLoop::WaitAndPump(std::chrono::milliseconds timeout)
{
    {
        std::unique_lock guard(m_state->mutex);
        // Read under the same lock that the wait releases, so a Notify arriving in between cannot
        // be missed.
        const std::uint64_t wakeCount = m_state->wakeCount;
        auto nowMs = TickNowMs();
        if (!m_state->HasReadyItem(nowMs) && !m_state->ended) {
            auto wait = timeout;
            // Sleeps no longer than the next timer allows: with a timeout of 50 and a timer due in
            // 20, it waits 20. Timers do not signal the condition themselves.
            if (auto untilTimer = m_state->MsUntilNextTimer(nowMs))
                wait = std::min(wait, std::chrono::milliseconds(*untilTimer));
            m_state->changed.wait_for(guard, wait, [&] {
                return m_state->ended || m_state->wakeCount != wakeCount || !m_state->sent.empty() ||
                       !m_state->posted.empty();
            });
        }
    }
    return Pump();
}

int MessageLoop::WaitAndPumpSent(std::chrono::milliseconds timeout)
{
    if (!m_state->OnOwnerThread())
        return 0;
    {
        std::unique_lock guard(m_state->mutex);
        const std::uint64_t wakeCount = m_state->wakeCount;
        // Posting also raises the wake count, so this can return early with nothing handled; a
        // caller that needs the full timeout has to call again.
        m_state->changed.wait_for(guard, timeout, [&] {
            return m_state->ended || m_state->wakeCount != wakeCount || !m_state->sent.empty();
        });
    }
    int handled = 0;
    // Answers sent messages only, which lets the owner wait for a thread that is itself blocked in
    // SendMessageW. Posted messages and timers stay put, and neither the filter nor the dispatch
    // watchers run.
    for (;;) {
        std::shared_ptr<State::SentItem> item;
        std::shared_ptr<WindowProcedure> procedure;
        {
            std::lock_guard guard(m_state->mutex);
            if (m_state->sent.empty())
                break;
            item = m_state->sent.front();
            m_state->sent.pop_front();
            procedure = m_state->FindWindow(item->window);
        }
        // Without the lock, as PumpOne: the procedure may post, send or destroy windows.
        const LRESULT result = procedure ? (*procedure)(item->window, item->message, item->wParam, item->lParam) : 0;
        m_state->FinishSent(item, result);
        ++handled;
    }
    return handled;
}

void MessageLoop::RunUntil(const std::function<bool()>& done)
{
    while (!HasEnded() && !done()) {
        // `done` is asked before each item taken here, but WaitAndPump handles everything ready
        // before it is asked again.
        if (!PumpOne())
            WaitAndPump(kMaxIdleWait);
    }
}

int MessageLoop::Run()
{
    RunUntil([] { return false; });
    std::lock_guard guard(m_state->mutex);
    return m_state->exitCode;
}

void MessageLoop::Quit(int exitCode)
{
    m_state->End(exitCode);
}

bool MessageLoop::HasEnded() const
{
    std::lock_guard guard(m_state->mutex);
    return m_state->ended;
}

void MessageLoop::Wake()
{
    m_state->Notify();
}

void MessageLoop::SetWakeCallback(std::function<void()> callback)
{
    std::lock_guard guard(m_state->mutex);
    m_state->wakeCallback = std::move(callback);
}

void MessageLoop::SetPostedFilter(PostedFilter filter)
{
    std::lock_guard guard(m_state->mutex);
    m_state->postedFilter = std::move(filter);
}

std::optional<std::uint64_t> MessageLoop::MsUntilNextTimer() const
{
    std::lock_guard guard(m_state->mutex);
    return m_state->MsUntilNextTimer(TickNowMs());
}

HWND RegisterWindow(WindowProcedure procedure)
{
    auto state = CurrentState();
    if (!state || !procedure)
        return nullptr;
    // Numbering starts at 1, so a registered window never has the null handle.
    const WindowId id = g_nextWindowId++;
    std::lock_guard guard(state->mutex);
    if (state->ended)
        return nullptr;
    state->windows[id] = std::make_shared<WindowProcedure>(std::move(procedure));
    return HandleOf(id);
}

}  // namespace port

using port::MessageLoop;

BOOL IsWindow(HWND window)
{
    auto state = port::CurrentState();
    if (!state || !window)
        return FALSE;
    std::lock_guard guard(state->mutex);
    return state->FindWindow(window) ? TRUE : FALSE;
}

BOOL DestroyWindow(HWND window)
{
    auto state = port::CurrentState();
    if (!state || !window || !state->OnOwnerThread())
        return FALSE;
    std::shared_ptr<WindowProcedure> procedure;
    {
        std::lock_guard guard(state->mutex);
        procedure = state->FindWindow(window);
    }
    // WM_DESTROY goes out while the window is still registered, so its procedure can still use the
    // handle. The entry is removed only afterwards.
    if (!procedure)
        return FALSE;
    (*procedure)(window, WM_DESTROY, 0, 0);
    {
        std::lock_guard guard(state->mutex);
        state->windows.erase(port::IdOf(window));
        std::erase_if(state->timers, [&](const auto& entry) { return entry.first.first == port::IdOf(window); });
        state->dispatchWatchers.erase(port::IdOf(window));
        // Senders still waiting on the window are released with 0 now, not when the queue gets
        // to them: the UI thread may be about to wait for those very threads.
        for (auto& item : state->sent) {
            // The items must be marked done before they leave the queue, or their senders would
            // sleep on until the loop ends. One already taken by the pump is not here; it is
            // finished when its procedure returns.
            if (item->window == window) {
                item->result = 0;
                item->done = true;
            }
        }
        std::erase_if(state->sent, [&](const auto& item) { return item->window == window; });
    }
    state->changed.notify_all();
    return TRUE;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto state = port::CurrentState();
    if (!state || !window)
        return FALSE;
    {
        std::lock_guard guard(state->mutex);
        // Checked under the same lock as the push, so the window cannot vanish between the two.
        if (state->ended || !state->FindWindow(window))
            return FALSE;
        state->posted.push_back({window, message, wParam, lParam});
    }
    state->Notify();
    return TRUE;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto state = port::CurrentState();
    if (!state || !window)
        return 0;
    // The owner calls the procedure directly, ahead of anything queued. Queueing would leave it
    // waiting for an answer that only it can give.
    if (state->OnOwnerThread()) {
        std::shared_ptr<WindowProcedure> procedure;
        {
            std::lock_guard guard(state->mutex);
            procedure = state->FindWindow(window);
        }
        return procedure ? (*procedure)(window, message, wParam, lParam) : 0;
    }

    auto item = std::make_shared<MessageLoop::State::SentItem>();
    *item = {window, message, wParam, lParam};
    {
        std::lock_guard guard(state->mutex);
        if (state->ended || !state->FindWindow(window))
            return 0;
        state->sent.push_back(item);
    }
    state->Notify();
    std::unique_lock guard(state->mutex);
    state->changed.wait(guard, [&] { return item->done || state->ended; });
    // An item can be finished just as the loop ends, so `done` decides and a real result is not
    // lost.
    return item->done ? item->result : 0;
}

std::uintptr_t SetTimer(HWND window, std::uintptr_t id, UINT elapseMs)
{
    auto state = port::CurrentState();
    // Id 0 is refused because a return of 0 means failure.
    if (!state || !window || id == 0)
        return 0;
    {
        std::lock_guard guard(state->mutex);
        if (!state->FindWindow(window))
            return 0;
        // Setting an existing id again replaces its interval and restarts it: 250 ms set at 1000
        // is due at 1250.
        state->timers[{port::IdOf(window), id}] = {elapseMs, port::TickNowMs() + elapseMs};
    }
    // Wakes a sleeping loop, whose wait was worked out without this timer.
    state->Notify();
    return id;
}

BOOL port::WatchDispatches(HWND window, std::function<void()> watcher)
{
    auto state = port::CurrentState();
    if (!state || !window || !state->OnOwnerThread())
        return FALSE;
    std::lock_guard guard(state->mutex);
    // An empty watcher removes the entry, and succeeds even if there was none.
    if (!watcher) {
        state->dispatchWatchers.erase(port::IdOf(window));
        return TRUE;
    }
    if (!state->FindWindow(window))
        return FALSE;
    state->dispatchWatchers[port::IdOf(window)] = std::make_shared<std::function<void()>>(std::move(watcher));
    return TRUE;
}

BOOL KillTimer(HWND window, std::uintptr_t id)
{
    auto state = port::CurrentState();
    if (!state)
        return FALSE;
    std::lock_guard guard(state->mutex);
    // Ticks are made from this map when they are taken, not queued ahead, so erasing the entry
    // leaves no tick behind to be pumped later.
    return state->timers.erase({port::IdOf(window), id}) ? TRUE : FALSE;
}

void PostQuitMessage(int exitCode)
{
    // Ends the loop at once instead of queueing a quit message, so Run returns without handling
    // what is still posted.
    if (auto state = port::CurrentState())
        state->End(exitCode);
}

BOOL PeekMessageW(MSG* message, HWND window, UINT first, UINT last, UINT remove)
{
    auto state = port::CurrentState();
    if (!state || !state->OnOwnerThread())
        return FALSE;
    // A range of 0 to 0 stands for every message number.
    const bool anyMessage = first == 0 && last == 0;
    auto matches = [&](HWND target, UINT number) {
        return (!window || target == window) && (anyMessage || (number >= first && number <= last));
    };
    std::lock_guard guard(state->mutex);
    // Looks at posted messages first, then at timers; sent ones are neither reported nor handled
    // here. What is removed this way reaches no filter or watcher.
    for (auto it = state->posted.begin(); it != state->posted.end(); ++it) {
        if (!matches(it->window, it->message))
            continue;
        if (message)
            *message = MSG{it->window, it->message, it->wParam, it->lParam, static_cast<DWORD>(port::TickNowMs()), {0, 0}};
        if (remove & PM_REMOVE)
            state->posted.erase(it);
        return TRUE;
    }
    // A shortcut: if the range leaves out WM_TIMER, no timer of this window can match.
    if (!matches(window, WM_TIMER) && window)
        return FALSE;
    const std::uint64_t nowMs = port::TickNowMs();
    // Takes the first due match in key order, not the one due earliest.
    for (auto& [key, timer] : state->timers) {
        const HWND target = port::HandleOf(key.first);
        if (timer.dueMs > nowMs || !matches(target, WM_TIMER))
            continue;
        if (message)
            *message = MSG{target, WM_TIMER, key.second, 0, static_cast<DWORD>(nowMs), {0, 0}};
        // Rearms as TakeNext does. Without PM_REMOVE the timer stays due and is found again by the
        // next call.
        if (remove & PM_REMOVE)
            timer.dueMs = nowMs + timer.intervalMs;
        return TRUE;
    }
    return FALSE;
}

#pragma once
// What the media-source thread sleeps on (CSourceWaker), and the count of calls from other
// threads that are inside a source (CCallsInside).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

// What the media-source thread sleeps on: its controls (stop, pause, seek, next stream), changes
// of its flow flags, and the moments at which something falls due.
class CSourceWaker {
public:
    using Clock = std::chrono::steady_clock;

    // A control: ends any wait (and the next one when no wait is under way).
    void Control();
    // A flow flag was set: ends an idle wait.
    void Flow();
    // Something falls due then: an idle wait ends at that moment at the latest.
    void DueAt(Clock::time_point due);
    // True once a synchroniser has signalled the flags (a sink without one is polled instead).
    bool FlowSignalled() const { return m_flowSignalled; }
    // A pass begins: it sees every flag set and asks again for every moment it still needs, so
    // the flow signals and moments named so far are spent. Controls stay for the waits.
    void BeginPass();

    // Waits for a control only.
    void WaitControl();
    // Waits for a control at most `timeout`; true when one came.
    bool WaitControlFor(std::chrono::milliseconds timeout);
    // Waits for a control, a flow change, or the earliest due moment (this one or one given).
    void WaitIdle(std::optional<Clock::time_point> due);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_control = false;
    bool m_flow = false;
    std::optional<Clock::time_point> m_due;
    std::atomic<bool> m_flowSignalled{false};
};

// The calls from other threads that are inside a source (stop, pause, seek, next stream). Its
// thread deletes the source only once none is: a stop lets the thread end before the stop has
// returned.
class CCallsInside {
public:
    class Scope {
    public:
        explicit Scope(CCallsInside& calls);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        CCallsInside& m_calls;
    };
    void WaitUntilNone();

private:
    std::mutex m_mutex;
    std::condition_variable m_left;
    int m_inside = 0;
};

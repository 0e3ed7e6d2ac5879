#pragma once
// Calls into an owner that may go away. Each call is made through a Call on the stack; Close()
// forbids new calls and waits until the calls already running on other threads have returned, so
// the owner can be destroyed right after it. A call on the closing thread itself is not waited
// for (an owner may close from inside its own callback).
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "platform/http_listener.h"

class CListenerGate {
public:
    explicit CListenerGate(CHttpListener* owner) : m_owner(owner) {}

    class Call {
    public:
        explicit Call(CListenerGate& gate) : m_gate(gate)
        {
            std::lock_guard guard(m_gate.m_mutex);
            m_owner = m_gate.m_owner;
            if (m_owner)
                m_entry = m_gate.m_calls.insert(std::this_thread::get_id());
        }
        ~Call()
        {
            if (!m_owner)
                return;
            {
                std::lock_guard guard(m_gate.m_mutex);
                m_gate.m_calls.erase(m_entry);
            }
            m_gate.m_idle.notify_all();
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        // Null once the gate is closed.
        CHttpListener* Owner() const { return m_owner; }

    private:
        CListenerGate& m_gate;
        CHttpListener* m_owner = nullptr;
        std::multiset<std::thread::id>::iterator m_entry;
    };

    // Forbids new calls without waiting for running ones (callable from inside a call).
    void Detach()
    {
        std::lock_guard guard(m_mutex);
        m_owner = nullptr;
    }

    void Close()
    {
        std::unique_lock guard(m_mutex);
        m_owner = nullptr;
        const auto self = std::this_thread::get_id();
        m_idle.wait(guard, [&] { return m_calls.size() == m_calls.count(self); });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    CHttpListener* m_owner;
    std::multiset<std::thread::id> m_calls;
};

#pragma once
// Runs a piece of a test inside a modal loop (a dialog, a message box, a popup menu): the wanted
// state is looked at after every item the loop handles, and on a hidden window's timer for what
// other threads change without a message, and the script runs once it is there, from inside
// whatever nested loop is running then. The timer alone is not enough: a loop serving a worker's
// sends one after another never hands it out.
#include <functional>

#include "port/ui/afx.h"
#include "port/ui/testing.h"

namespace apptest {

class ModalScript : public CWnd {
public:
    ModalScript() = default;
    ~ModalScript() override
    {
        if (m_hWnd)
            DestroyWindow();
    }

    // `ready` is asked after every item the loop handles and every few milliseconds; the first time
    // it answers true, `script` runs. A `ready` that pumps events is not asked again from inside
    // itself.
    void Arm(std::function<bool()> ready, std::function<void()> script)
    {
        m_ready = std::move(ready);
        m_script = std::move(script);
        m_ran = false;
        if (!m_hWnd)
            Create(nullptr, L"", 0, RECT{0, 0, 0, 0}, nullptr, 0);
        port::WatchDispatches(m_hWnd, [this] { Check(); });
        SetTimer(kTimer, 20);
    }
    bool Ran() const { return m_ran; }

protected:
    void OnTimer(UINT_PTR id) override
    {
        if (id == kTimer)
            Check();
    }

private:
    void Check()
    {
        if (m_ran || m_asking || !m_ready)
            return;
        m_asking = true;
        const bool ready = m_ready();
        m_asking = false;
        if (!ready || m_ran)
            return;
        KillTimer(kTimer);
        port::WatchDispatches(m_hWnd, nullptr);
        m_ran = true;
        if (m_script)
            m_script();
    }

    static constexpr UINT_PTR kTimer = 0x5C;
    std::function<bool()> m_ready;
    std::function<void()> m_script;
    bool m_ran = false;
    bool m_asking = false;
};

// The foreground window as a dialog of type T, or null.
template <class T>
T* ForegroundAs()
{
    return dynamic_cast<T*>(CWnd::FromHandle(::GetForegroundWindow()));
}

}  // namespace apptest

#pragma once
// Runs a piece of a test inside a modal loop (a dialog, a message box, a popup menu): a hidden
// window's timer checks for the wanted window and runs the script once it is there, from inside
// whatever nested loop is running then.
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

    // `ready` is asked every few milliseconds; the first time it answers true, `script` runs. A
    // `ready` that pumps events is not asked again from inside itself.
    void Arm(std::function<bool()> ready, std::function<void()> script)
    {
        m_ready = std::move(ready);
        m_script = std::move(script);
        m_ran = false;
        if (!m_hWnd)
            Create(nullptr, L"", 0, RECT{0, 0, 0, 0}, nullptr, 0);
        SetTimer(kTimer, 20);
    }
    bool Ran() const { return m_ran; }

protected:
    void OnTimer(UINT_PTR id) override
    {
        if (id != kTimer || m_ran || m_asking || !m_ready)
            return;
        m_asking = true;
        const bool ready = m_ready();
        m_asking = false;
        if (!ready || m_ran)
            return;
        KillTimer(kTimer);
        m_ran = true;
        if (m_script)
            m_script();
    }

private:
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

// Activation and focus: the foreground window and WM_ACTIVATE, the focus window, what goes when a
// window does, the screen's strips and layers kept in step, whether input may reach a window;
// enabling, hot keys, SHFullScreen; the free functions over them.
#include <algorithm>

#include "port/ui/core/handset_screen.h"
#include "port/ui/core/internal.h"

using ui::detail::Runtime;

namespace ui::detail {

HWND Runtime::Focus() const
{
    // Nothing of the program has the focus while another program (the desktop) is in front.
    if (m_active == m_desktop)
        return nullptr;
    if (m_focus && Find(m_focus))
        return m_focus;
    return m_active && Find(m_active) ? m_active : nullptr;
}

void Runtime::Activate(HWND window, UINT how)
{
    HWND top = nullptr;
    if (window == m_desktop)
        top = m_desktop;
    else if (window && Find(window))
        top = TopLevelOf(window);
    else if (window)
        return;
    // A window a modal dialog of its own disabled passes the activation on to that dialog, as the
    // desktop does for a click on it: the dialog keeps the keyboard.
    if (CWnd* object = top && top != m_desktop ? Find(top) : nullptr; object && !object->GetImpl()->enabled) {
        if (HWND popup = EnabledPopupOf(top))
            top = popup;
    }
    if (top == m_active) {
        Restack();
        return;
    }
    const HWND old = m_active;
    m_active = top;
    if (top && top != m_desktop)
        m_lastInFront = top;
    if (CWnd* object = Find(top)) {
        // The top level moves to the top of its layer.
        m_order.erase(std::remove(m_order.begin(), m_order.end(), top), m_order.end());
        m_order.push_back(top);
        (void)object;
    }
    UpdateStrips();
    Restack();
    if (old && Find(old))
        ::SendMessageW(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(top));
    if (top && top == m_active && Find(top)) {
        ::SendMessageW(top, WM_ACTIVATE, MAKEWPARAM(how, 0), reinterpret_cast<LPARAM>(old));
        if (top == m_active) {
            CWnd::Impl* impl = ImplOf(top);
            HWND focus = impl && impl->lastFocus && Find(impl->lastFocus) && TopLevelOf(impl->lastFocus) == top
                             ? impl->lastFocus
                             : top;
            SetFocusWindow(focus);
        }
    }
}

HWND Runtime::EnabledPopupOf(HWND owner) const
{
    for (auto it = m_order.rbegin(); it != m_order.rend(); ++it) {
        CWnd* object = Find(*it);
        if (!object || *it == owner)
            continue;
        const CWnd::Impl* impl = object->GetImpl();
        if (impl->child || impl->isMenuBar || !impl->visible || !impl->enabled || impl->destroying)
            continue;
        for (CWnd* at = impl->parent; at; at = at->GetImpl()->parent) {
            if (at->m_hWnd == owner)
                return *it;
        }
    }
    return nullptr;
}

void Runtime::SetFocusWindow(HWND window)
{
    if (window && !Find(window))
        return;
    const HWND old = m_focus && Find(m_focus) ? m_focus : nullptr;
    if (old == window)
        return;
    m_focus = window;
    if (window) {
        const HWND topHandle = TopLevelOf(window);
        if (CWnd::Impl* top = ImplOf(topHandle)) {
            top->lastFocus = window;
            if (window != topHandle)
                top->lastControl = window;
        }
    }
    if (old)
        ::SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    if (window && m_focus == window)
        ::SendMessageW(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
}

void Runtime::OnWindowGone(HWND window)
{
    for (auto it = menuBars.begin(); it != menuBars.end();) {
        if (it->first == window || it->second == window)
            it = menuBars.erase(it);
        else
            ++it;
    }
    for (auto it = hotKeys.begin(); it != hotKeys.end();) {
        if (it->second.first == window)
            it = hotKeys.erase(it);
        else
            ++it;
    }
    if (m_focus == window)
        m_focus = nullptr;
    if (m_lastInFront == window)
        m_lastInFront = nullptr;
    if (m_active == window) {
        m_active = nullptr;
        // The next visible top-level window of the frame or dialog layers takes over.
        HWND next = nullptr;
        for (auto it = m_order.rbegin(); it != m_order.rend(); ++it) {
            CWnd* object = Find(*it);
            if (!object || object->GetImpl()->child || object->GetImpl()->isMenuBar || !object->GetImpl()->visible ||
                object->GetImpl()->destroying)
                continue;
            next = *it;
            break;
        }
        if (next)
            Activate(next, WA_ACTIVE);
    }
    UpdateStrips();
    Restack();
}

HWND Runtime::StripsWindow() const
{
    // Another program in front, or a message box of this one (which has no window of its own to
    // show), leaves the screen as it was behind it: the window in front last keeps the strips.
    if (m_active == m_desktop || (!m_active && openBox))
        return m_lastInFront && Find(m_lastInFront) ? m_lastInFront : nullptr;
    return m_active;
}

HWND Runtime::ShownMenuBar() const
{
    auto found = menuBars.find(StripsWindow());
    if (found == menuBars.end())
        return nullptr;
    CWnd* bar = Find(found->second);
    return bar && bar->GetImpl()->visible ? found->second : nullptr;
}

void Runtime::SetTaskBarHidden(bool hidden)
{
    m_taskBarHidden = hidden;
    SetTaskBarHiddenFlag(hidden);
    UpdateStrips();
    // Only the program's full screen hides the task bar: the desktop window follows it.
    if (m_host)
        m_host->SetFullScreen(hidden);
}

void Runtime::UpdateStrips()
{
    if (m_host)
        m_host->UpdateStrips();
}

void Runtime::Restack()
{
    if (m_host)
        m_host->Restack();
}

bool AcceptsInput(HWND window)
{
    Runtime* runtime = Runtime::Current();
    if (!runtime || runtime->openBox)
        return false;
    for (CWnd* object = runtime->Find(window); object;
         object = object->GetImpl()->child ? object->GetImpl()->parent : nullptr) {
        if (!object->GetImpl()->enabled || !object->GetImpl()->visible)
            return false;
    }
    return runtime->Find(window) != nullptr;
}

}  // namespace ui::detail

// ---- CWnd -------------------------------------------------------------------------------------------

BOOL CWnd::SetForegroundWindow()
{
    return ::SetForegroundWindow(m_hWnd);
}

BOOL CWnd::BringWindowToTop()
{
    if (!m_hWnd)
        return FALSE;
    if (m_impl->child) {
        if (QWidget* widget = m_impl->widget.data())
            widget->raise();
        return TRUE;
    }
    return ::SetForegroundWindow(m_hWnd);
}

BOOL CWnd::EnableWindow(BOOL enable)
{
    return ::EnableWindow(m_hWnd, enable);
}

BOOL CWnd::IsWindowEnabled() const
{
    return m_hWnd && m_impl->enabled;
}

CWnd* CWnd::SetFocus()
{
    return FromHandle(::SetFocus(m_hWnd));
}

CWnd* CWnd::GetFocus()
{
    return FromHandle(::GetFocus());
}

CWnd* CWnd::GetForegroundWindow()
{
    return FromHandle(::GetForegroundWindow());
}

CWnd* CWnd::GetDesktopWindow()
{
    // The desktop is not one of this layer's windows; it has no object.
    return nullptr;
}

// ---- free functions -----------------------------------------------------------------------------------

HWND GetForegroundWindow()
{
    Runtime* runtime = Runtime::Current();
    return runtime ? runtime->Active() : nullptr;
}

HWND GetActiveWindow()
{
    return GetForegroundWindow();
}

HWND GetDesktopWindow()
{
    Runtime* runtime = Runtime::Current();
    return runtime ? runtime->DesktopWindow() : nullptr;
}

BOOL SetForegroundWindow(HWND window)
{
    Runtime* runtime = Runtime::Current();
    if (!runtime || !window)
        return FALSE;
    if (window != runtime->DesktopWindow() && !runtime->Find(window))
        return FALSE;
    runtime->Activate(window, WA_ACTIVE);
    return TRUE;
}

BOOL EnableWindow(HWND window, BOOL enable)
{
    CWnd* object = CWnd::FromHandle(window);
    if (!object)
        return FALSE;
    auto* impl = object->GetImpl();
    const BOOL wasDisabled = impl->enabled ? FALSE : TRUE;
    if (impl->enabled != static_cast<bool>(enable)) {
        impl->enabled = enable != FALSE;
        ::SendMessageW(window, WM_ENABLE, enable, 0);
    }
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND window)
{
    CWnd* object = CWnd::FromHandle(window);
    return object ? object->IsWindowEnabled() : FALSE;
}

HWND SetFocus(HWND window)
{
    Runtime* runtime = Runtime::Current();
    if (!runtime)
        return nullptr;
    const HWND old = runtime->Focus();
    if (window && !runtime->Find(window))
        return nullptr;
    runtime->SetFocusWindow(window);
    return old;
}

HWND GetFocus()
{
    Runtime* runtime = Runtime::Current();
    return runtime ? runtime->Focus() : nullptr;
}

BOOL RegisterHotKey(HWND window, int id, UINT, UINT vk)
{
    Runtime* runtime = Runtime::Current();
    if (!runtime || !runtime->Find(window))
        return FALSE;
    runtime->hotKeys[vk] = {window, id};
    return TRUE;
}

BOOL UnregisterHotKey(HWND window, int id)
{
    Runtime* runtime = Runtime::Current();
    if (!runtime)
        return FALSE;
    for (auto it = runtime->hotKeys.begin(); it != runtime->hotKeys.end(); ++it) {
        if (it->second.first == window && it->second.second == id) {
            runtime->hotKeys.erase(it);
            return TRUE;
        }
    }
    return FALSE;
}

BOOL SHFullScreen(HWND window, DWORD flags)
{
    Runtime* runtime = Runtime::Current();
    if (!runtime || !runtime->Find(window))
        return FALSE;
    if (flags & SHFS_HIDETASKBAR)
        runtime->SetTaskBarHidden(true);
    else if (flags & SHFS_SHOWTASKBAR)
        runtime->SetTaskBarHidden(false);
    return TRUE;
}

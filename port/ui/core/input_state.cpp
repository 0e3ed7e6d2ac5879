// The stylus capture and the modifier keys' state.
#include "port/ui/core/input_state.h"

#include <QGuiApplication>

#include <set>

#include "port/ui/core/internal.h"

using ui::detail::Runtime;

namespace {

// Used on the user-interface thread only. Window handles are never reused, so a stale one is
// simply not found.
HWND g_capture = nullptr;
// Virtual key codes that HoldKey has marked as down. GetKeyState looks here before it asks the
// desktop.
std::set<UINT>& HeldForTests()
{
    static std::set<UINT> held;
    return held;
}

// Without a running Runtime no window counts as live, so a capture cannot outlast it.
bool IsLive(HWND window)
{
    Runtime* runtime = Runtime::Current();
    return window && runtime && runtime->Find(window);
}

// Joins the modifiers of the last event Qt handled with those the system reports now, so a key
// seen by either counts as held. Without a GUI application there is nothing to ask.
Qt::KeyboardModifiers DesktopModifiers()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return Qt::NoModifier;
    return QGuiApplication::keyboardModifiers() | QGuiApplication::queryKeyboardModifiers();
}

}  // namespace

HWND SetCapture(HWND window)
{
    // Goes through GetCapture, so a window destroyed meanwhile is reported as null.
    const HWND previous = GetCapture();
    g_capture = IsLive(window) ? window : nullptr;
    return previous;
}

BOOL ReleaseCapture()
{
    g_capture = nullptr;
    return TRUE;
}

HWND GetCapture()
{
    // A destroyed window loses the capture here, on the next query, not at its destruction.
    if (!IsLive(g_capture))
        g_capture = nullptr;
    return g_capture;
}

std::int16_t GetKeyState(int virtualKey)
{
    const auto key = static_cast<UINT>(virtualKey);
    bool held = HeldForTests().count(key) != 0;
    if (!held) {
        const Qt::KeyboardModifiers modifiers = DesktopModifiers();
        held = (key == VK_MENU && (modifiers & Qt::AltModifier)) ||
               (key == VK_SHIFT && (modifiers & Qt::ShiftModifier)) ||
               (key == VK_CONTROL && (modifiers & Qt::ControlModifier));
    }
    // As a signed 16-bit value 0x8000 is -32768, so callers can test for a negative result.
    return held ? static_cast<std::int16_t>(0x8000) : std::int16_t{0};
}

std::int16_t GetAsyncKeyState(int virtualKey)
{
    return GetKeyState(virtualKey);
}

namespace ui::testing {

void HoldKey(UINT virtualKey, bool held)
{
    if (held)
        HeldForTests().insert(virtualKey);
    else
        HeldForTests().erase(virtualKey);
}

}  // namespace ui::testing

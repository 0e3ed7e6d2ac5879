#pragma once
// Tap and hold: the stylus kept down on a control for a while, without moving away, asks for its
// context menu as the handset's shell does. A control calls Press/Move/Release from its stylus
// handlers and Timer from OnTimer; when the hold is recognised WM_CONTEXTMENU is posted to the
// control (the point in screen coordinates), so the dialog's PreTranslateMessage sees it.
#include "port/ui/core/ui_types.h"

class CWnd;

namespace ui {

class TapAndHold {
public:
    static constexpr UINT_PTR kTimerId = 0x7A9;
    static constexpr UINT kHoldMs = 500;

    void Press(CWnd& window, POINT client);
    void Move(CWnd& window, POINT client);
    void Release(CWnd& window);
    // True when the timer was the hold's (the caller's OnTimer then ignores it).
    bool Timer(CWnd& window, UINT_PTR id);
    // Whether the last press turned into a hold (the release then is no tap).
    bool Held() const { return m_held; }
    // Whether a press is waiting to become a hold.
    bool Armed() const { return m_armed; }

private:
    bool m_armed = false;
    bool m_held = false;
    POINT m_start{0, 0};
};

}  // namespace ui

namespace ui::testing {
// Puts the stylus down at `screenPoint`, waits until the hold is recognised (at most `timeoutMs`),
// and lifts it. False when no hold was recognised.
bool Hold(POINT screenPoint, int timeoutMs = 10000);
}  // namespace ui::testing

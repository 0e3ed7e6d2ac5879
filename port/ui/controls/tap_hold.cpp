// Tap and hold, and its test hook.
#include "port/ui/controls/tap_hold.h"

#include <QCoreApplication>
#include <QMouseEvent>

#include <atomic>
#include <cstdlib>

#include "port/ui/controls/common_ctrl.h"
#include "port/ui/core/handset_screen.h"
#include "port/ui/core/internal.h"
#include "port/ui/core/testing_hooks.h"

namespace {
// Counts completed holds, which lets the test hook see that one has happened. A control passes its
// press, moves, release and timer to TapAndHold: Press arms a timer, moving too far or lifting
// disarms it, and if it fires while armed, WM_CONTEXTMENU is posted for the press point in screen
// coordinates. NotifyParent stands apart and sends WM_NOTIFY for any control.
std::atomic<int> g_holds{0};
}  // namespace

namespace ui {

void TapAndHold::Press(CWnd& window, POINT client)
{
    m_start = client;
    m_held = false;
    // If no timer could be set the press stays unarmed and no hold follows.
    m_armed = window.SetTimer(kTimerId, kHoldMs) != 0;
}

void TapAndHold::Move(CWnd& window, POINT client)
{
    // A drag is no hold: allow the stylus's jitter, not more.
    const int slack = ScaleForDpi(6);
    // Measured from the press point on each axis: with a slack of 6, a distance of 6 still holds
    // and 7 cancels.
    if (m_armed && (std::abs(client.x - m_start.x) > slack || std::abs(client.y - m_start.y) > slack)) {
        m_armed = false;
        window.KillTimer(kTimerId);
    }
}

void TapAndHold::Release(CWnd& window)
{
    if (m_armed)
        window.KillTimer(kTimerId);
    // m_held stays set until the next Press, so it can still be read after the lift.
    m_armed = false;
}

bool TapAndHold::Timer(CWnd& window, UINT_PTR id)
{
    if (id != kTimerId)
        return false;
    window.KillTimer(kTimerId);
    // A timer message already under way when the hold was cancelled is consumed without effect.
    if (!m_armed)
        return true;
    m_armed = false;
    m_held = true;
    POINT point = m_start;
    window.ClientToScreen(&point);
    ++g_holds;
    window.PostMessageW(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window.m_hWnd), MAKELPARAM(point.x, point.y));
    return true;
}

LRESULT NotifyParent(CWnd& control, NMHDR& header)
{
    CWnd* parent = control.GetParent();
    if (!parent)
        return 0;
    // The sender's fields are filled in here; the caller sets the notification code.
    header.hwndFrom = control.m_hWnd;
    header.idFrom = static_cast<UINT_PTR>(control.GetDlgCtrlID());
    return parent->SendMessageW(WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

}  // namespace ui

namespace ui::testing {

bool Hold(POINT screenPoint, int timeoutMs)
{
    auto* runtime = ui::detail::Runtime::Current();
    if (!runtime || !runtime->Screen())
        return false;
    runtime->Drain();
    QWidget* screen = runtime->Screen();
    QWidget* target = screen->childAt(QPoint(screenPoint.x, screenPoint.y));
    if (!target)
        return false;
    // Handlers may destroy the widget during the hold; the release is then left out.
    QPointer<QWidget> guard(target);
    const QPointF local = target->mapFrom(screen, QPointF(screenPoint.x, screenPoint.y));
    const QPointF global = target->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    const int before = g_holds.load();
    const bool held = RunUntil([](void* start) { return g_holds.load() != *static_cast<const int*>(start); },
                               const_cast<int*>(&before), timeoutMs);
    if (guard) {
        QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(guard, &release);
    }
    ProcessEvents(0);
    return held;
}

}  // namespace ui::testing

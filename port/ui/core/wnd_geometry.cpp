// Geometry and painting: the window's widget (its surface shown, the stylus turned into posted
// messages), the surface, moving, showing, the update region and WM_PAINT, coordinates, and the
// window's DCs; the free functions over them.
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QtMath>

#include <algorithm>

#include "port/ui/core/dc.h"
#include "port/ui/core/input_state.h"
#include "port/ui/core/internal.h"

using ui::detail::ImplOf;
using ui::detail::Runtime;

namespace ui::detail {

// ---- the widget ------------------------------------------------------------------------------------

WindowWidget::WindowWidget(HWND window, QWidget* parent) : QWidget(parent), m_window(window)
{
    // paintEvent covers every pixel of its area, black where the surface has none, so Qt need not
    // clear beneath it. A path there that left pixels unpainted would show stale content.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

// Copies what the window has already drawn into its surface. No WM_PAINT is sent from here, so a
// repaint that Qt asks for runs no window procedure; PaintNow does that and then updates the
// widget.
void WindowWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    CWnd::Impl* impl = ImplOf(m_window);
    const QRect area = event->rect();
    if (!impl || impl->surface.isNull()) {
        painter.fillRect(area, Qt::black);
        return;
    }
    // The area can reach past the surface. With a 100x80 surface and a 120x80 area, inside is
    // 100x80: the whole area is filled black first and the picture is then drawn over its left
    // part.
    const QRect inside = area & impl->surface.rect();
    if (inside != area)
        painter.fillRect(area, Qt::black);
    if (!inside.isEmpty())
        painter.drawImage(inside, impl->surface, inside);
}

// Turns a Qt mouse event into a posted message, so the window procedure runs later from the queue
// and not inside Qt's event handler. Events other than the left button's, and those for windows
// that take no input, end here.
void WindowWidget::PostMouse(UINT message, QMouseEvent* event)
{
    // A move has no button of its own, event->button() being NoButton, so only the press, release
    // and double click are tested for the left one.
    if (message != WM_MOUSEMOVE && event->button() != Qt::LeftButton)
        return;
    Runtime* runtime = Runtime::Current();
    if (!runtime || !AcceptsInput(m_window))
        return;
    // The handset pixel under the pointer: shown scaled, the position lies inside a pixel, and
    // rounding would pick its neighbour.
    const QPoint p(qFloor(event->position().x()), qFloor(event->position().y()));
    // A press brings its top-level window to the front before the message is posted. A menu bar is
    // not activated by it, and a window already active is left alone.
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK) {
        const HWND top = Runtime::TopLevelOf(m_window);
        CWnd::Impl* topImpl = ImplOf(top);
        if (topImpl && !topImpl->isMenuBar && runtime->Active() != top)
            runtime->Activate(top, WA_CLICKACTIVE);
        if (!runtime->Find(m_window))
            return;
    }
    // A class without CS_DBLCLKS gets the second press of a double click as an ordinary
    // WM_LBUTTONDOWN, so quick taps on it are not lost.
    if (message == WM_LBUTTONDBLCLK) {
        CWnd::Impl* impl = ImplOf(m_window);
        if (impl && !(impl->windowClass.style & CS_DBLCLKS))
            message = WM_LBUTTONDOWN;
    }
    // buttons() gives the state after the event: a press or a drag carries MK_LBUTTON, while the
    // release of the left button already reports 0.
    const WPARAM keys = (event->buttons() & Qt::LeftButton) ? MK_LBUTTON : 0;
    // A window holding the capture hears the stylus wherever it goes.
    const HWND capture = ::GetCapture();
    if (capture && capture != m_window && (message == WM_MOUSEMOVE || message == WM_LBUTTONUP)) {
        // The position goes through screen coordinates into those of the capture window. Point
        // (5,5) in a window at screen (100,50) is (105,55), which a capture window at (90,40)
        // receives as (15,15). Left of or above that window the values are negative.
        POINT point{p.x(), p.y()};
        ::ClientToScreen(m_window, &point);
        ::ScreenToClient(capture, &point);
        ::PostMessageW(capture, message, keys, MAKELPARAM(point.x, point.y));
        return;
    }
    ::PostMessageW(m_window, message, keys, MAKELPARAM(p.x(), p.y()));
}

void WindowWidget::mousePressEvent(QMouseEvent* event)
{
    PostMouse(WM_LBUTTONDOWN, event);
}

void WindowWidget::mouseReleaseEvent(QMouseEvent* event)
{
    PostMouse(WM_LBUTTONUP, event);
}

void WindowWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    PostMouse(WM_LBUTTONDBLCLK, event);
}

void WindowWidget::mouseMoveEvent(QMouseEvent* event)
{
    PostMouse(WM_MOUSEMOVE, event);
}

// ---- surfaces ------------------------------------------------------------------------------------

namespace {

// An inverted rectangle counts as empty instead of giving a negative size: left 30 and right 10
// make a width of 0.
QSize SurfaceSize(const CWnd::Impl& impl)
{
    return QSize(std::max<int>(impl.rect.right - impl.rect.left, 0), std::max<int>(impl.rect.bottom - impl.rect.top, 0));
}

QImage BlackSurface(QSize size)
{
    // A new QImage holds uninitialised pixels, so the fill is needed before anyone may see or copy
    // it.
    QImage surface(size, QImage::Format_RGB32);
    surface.fill(Qt::black);
    return surface;
}

}  // namespace

// Fits an existing surface to the window's current rectangle, so impl->rect must be set first. The
// old picture keeps its top left corner: growing adds black at the right and bottom, shrinking
// cuts the picture off.
void ResizeSurface(CWnd::Impl* impl)
{
    // Windows are laid out several times, and some stay hidden, before anything draws into them:
    // their surfaces are made on the first draw, which keeps the start from filling memory for
    // nothing.
    if (impl->surface.isNull())
        return;
    const QSize size = SurfaceSize(*impl);
    if (impl->surface.size() == size)
        return;
    // A window with no area gives its surface back; EnsureSurface starts again from black once
    // there is an area to draw in.
    if (size.isEmpty()) {
        impl->surface = QImage();
        return;
    }
    QImage surface = BlackSurface(size);
    QPainter painter(&surface);
    // Source mode copies the pixels as they are, with no blending against the black below.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, impl->surface);
    // The painter has to let go of the image before the image is moved into the window.
    painter.end();
    impl->surface = std::move(surface);
}

// Starts from the whole client area and takes away each visible child, so children can cover it
// together: two of 50x40 side by side cover a 100x40 parent although neither does alone. A window
// with no area counts as covered.
bool CoveredByChildren(const CWnd::Impl& impl)
{
    QRegion exposed(QRect(QPoint(0, 0), SurfaceSize(impl)));
    for (const CWnd* child : impl.children) {
        const CWnd::Impl& c = *child->GetImpl();
        if (c.visible && c.child)
            exposed -= ToQRect(c.rect);
        if (exposed.isEmpty())
            return true;
    }
    return exposed.isEmpty();
}

// Makes the surface on first use. The result is null for a window with no area, so callers must
// check it. The image stays the window's own, and the pointer should not be kept across a resize
// or the window's destruction.
QImage* EnsureSurface(CWnd::Impl* impl)
{
    if (impl->surface.isNull()) {
        const QSize size = SurfaceSize(*impl);
        if (size.isEmpty())
            return nullptr;
        impl->surface = BlackSurface(size);
    }
    return &impl->surface;
}

void UpdateWidget(CWnd* window, const QRect& area)
{
    if (!window)
        return;
    if (QWidget* widget = window->GetImpl()->widget.data()) {
        // A null rectangle stands for the whole widget. Either call only queues a paint event, and
        // Qt may merge several into one.
        if (area.isNull())
            widget->update();
        else
            widget->update(area);
    }
}

namespace {

// Sends WM_PAINT at once if something is invalid. A hidden window keeps its invalid region for
// later, and a call made during the window's own WM_PAINT returns without nesting.
void PaintNow(CWnd* window)
{
    CWnd::Impl* impl = window->GetImpl();
    if (impl->invalid.isEmpty() || impl->painting || !impl->visible)
        return;
    const HWND handle = window->m_hWnd;
    // The region moves to paintRegion before the message goes out. An InvalidateRect made while
    // painting then gathers in the emptied invalid region and brings another paint, instead of
    // being wiped with this one.
    impl->paintRegion = impl->invalid;
    impl->invalid = QRegion();
    impl->painting = true;
    impl->paintRegionTaken = false;
    ::SendMessageW(handle, WM_PAINT, 0, 0);
    // The handler may have destroyed the window, and its object with it. The lookup by handle
    // compares pointers only, so impl is not touched unless the same object still owns the handle.
    if (Runtime* runtime = Runtime::Current(); runtime && runtime->Find(handle) == window) {
        impl->painting = false;
        impl->paintRegion = QRegion();
        UpdateWidget(window);
    }
}

}  // namespace

}  // namespace ui::detail

// ---- CWnd -------------------------------------------------------------------------------------------

BOOL CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint)
{
    if (!m_hWnd)
        return FALSE;
    Impl& impl = *m_impl;
    // Negative sizes become 0, so the stored rectangle is never inverted by this call.
    width = std::max(width, 0);
    height = std::max(height, 0);
    const RECT old = impl.rect;
    const RECT now{x, y, x + width, y + height};
    const bool moved = old.left != now.left || old.top != now.top;
    const bool resized = (old.right - old.left) != width || (old.bottom - old.top) != height;
    // The new rectangle is stored before any message is sent, so handlers of WM_MOVE and WM_SIZE
    // already read the new geometry.
    impl.rect = now;
    // A visible child that moves or shrinks exposes part of its old place in the parent.
    if ((moved || resized) && impl.child && impl.visible && impl.parent && impl.parent->m_hWnd)
        impl.parent->InvalidateRect(&old, TRUE);
    if (QWidget* widget = impl.widget.data())
        widget->setGeometry(x, y, width, height);
    // Only a change of size touches the surface and marks the whole window for erasing and
    // painting. A plain move keeps the picture, since the widget simply shows it elsewhere.
    if (resized) {
        ui::detail::ResizeSurface(&impl);
        impl.invalid = QRegion(0, 0, width, height);
        impl.erasePending = true;
    } else if (repaint && !moved) {
        // Nothing changed; the platform does not repaint either.
    }
    const HWND handle = m_hWnd;
    if (moved)
        SendMessageW(WM_MOVE, 0, MAKELPARAM(x, y));
    // The WM_MOVE handler may have destroyed the window or given the object another one; WM_SIZE
    // goes out only if the handle is still this object's.
    if (resized && ::IsWindow(handle) && m_hWnd == handle)
        SendMessageW(WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
    if (Runtime* runtime = Runtime::Current())
        runtime->Schedule();
    return TRUE;
}

BOOL CWnd::MoveWindow(const RECT& rect, BOOL repaint)
{
    // Edges become a size: left 10 and right 110 give a width of 100.
    return MoveWindow(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, repaint);
}

// The result tells whether the window was visible before, not whether the call worked.
// WM_SHOWWINDOW goes out only on a real change, but activation is handled even without one, so
// SW_SHOW on a visible top-level window still brings it forward.
BOOL CWnd::ShowWindow(int command)
{
    if (!m_hWnd)
        return FALSE;
    Runtime* runtime = Runtime::Current();
    Impl& impl = *m_impl;
    const bool show = command != SW_HIDE && command != SW_MINIMIZE;
    const bool was = impl.visible;
    // Other showing commands make the window visible without activating it.
    const bool activate = command == SW_SHOW || command == SW_SHOWNORMAL || command == SW_RESTORE;
    const HWND handle = m_hWnd;
    if (show != was) {
        // Sent before the flag changes, so a handler that asks IsWindowVisible still gets the old
        // state. The handler may also destroy the window, hence the check that follows.
        SendMessageW(WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        if (!::IsWindow(handle) || m_hWnd != handle)
            return was;
        impl.visible = show;
        // A hidden child exposes its place in the parent.
        if (!show && impl.child && impl.parent && impl.parent->m_hWnd)
            impl.parent->InvalidateRect(&impl.rect, TRUE);
        // The menu bar's widget is not shown or hidden here; that is left to the runtime's
        // UpdateStrips.
        if (impl.isMenuBar) {
            if (runtime)
                runtime->UpdateStrips();
        } else if (QWidget* widget = impl.widget.data()) {
            widget->setVisible(show);
        }
        if (show && runtime)
            runtime->Schedule();
        // A hidden child takes no keys: the focus in it or below it goes back to its parent.
        if (!show && runtime && impl.child && impl.parent && impl.parent->m_hWnd) {
            bool inside = false;
            // Climbs from the focus window through its parents and stops at the top-level one.
            // With the focus in a field on a panel being hidden, the walk meets the field, then
            // the panel, and inside becomes true.
            for (CWnd* at = CWnd::FromHandle(runtime->Focus()); at && !inside;
                 at = at->GetImpl()->child ? at->GetImpl()->parent : nullptr)
                inside = at == this;
            if (inside)
                impl.parent->SetFocus();
        }
    }
    if (runtime && !impl.child && !impl.isMenuBar) {
        if (show && activate)
            runtime->Activate(handle, WA_ACTIVE);
        else if (!show && runtime->Active() == handle) {
            // Another visible top-level window takes over.
            HWND next = nullptr;
            // The successor is looked for in order: the top-level window of a visible owner, then
            // the last visible window in the runtime's list that is not a menu bar, then the
            // desktop.
            if (impl.parent && impl.parent->m_hWnd && impl.parent->GetImpl()->visible)
                next = ui::detail::Runtime::TopLevelOf(impl.parent->m_hWnd);
            if (!next) {
                auto windows = runtime->TopLevelWindows();
                for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
                    if (*it != this && (*it)->GetImpl()->visible && !(*it)->GetImpl()->isMenuBar) {
                        next = (*it)->m_hWnd;
                        break;
                    }
                }
            }
            runtime->Activate(next ? next : runtime->DesktopWindow(), WA_ACTIVE);
        }
        runtime->Restack();
    }
    return was ? TRUE : FALSE;
}

// Each ancestor must be visible too. The walk ends at the first window that is not a child, so a
// hidden owner does not hide the dialog it owns.
BOOL CWnd::IsWindowVisible() const
{
    if (!m_hWnd)
        return FALSE;
    for (const CWnd* w = this; w; w = w->m_impl->child ? w->m_impl->parent : nullptr) {
        if (!w->m_impl->visible)
            return FALSE;
    }
    return TRUE;
}

void CWnd::Invalidate(BOOL erase)
{
    InvalidateRect(nullptr, erase);
}

// Adds to what is already invalid and paints nothing itself. An erase request stays set even if a
// later call passes FALSE.
void CWnd::InvalidateRect(const RECT* rect, BOOL erase)
{
    if (!m_hWnd)
        return;
    Impl& impl = *m_impl;
    const QRect client(0, 0, impl.rect.right - impl.rect.left, impl.rect.bottom - impl.rect.top);
    // Cut to the client area: for a 100x80 window, the rectangle from (90,70) to (120,100) adds
    // only the last 10x10 pixels. One wholly outside adds nothing.
    const QRect area = rect ? ui::detail::ToQRect(*rect) & client : client;
    if (area.isEmpty())
        return;
    impl.invalid += area;
    if (erase)
        impl.erasePending = true;
    if (Runtime* runtime = Runtime::Current())
        runtime->Schedule();
}

// Takes an area out of the pending region, or all of it for null. Once the region is empty,
// PaintNow passes the window by.
void CWnd::ValidateRect(const RECT* rect)
{
    if (!m_hWnd)
        return;
    if (!rect)
        m_impl->invalid = QRegion();
    else
        m_impl->invalid -= ui::detail::ToQRect(*rect);
}

void CWnd::UpdateWindow()
{
    // Paints before returning, so the caller may find the window changed or destroyed by its own
    // WM_PAINT handler.
    if (m_hWnd)
        ui::detail::PaintNow(this);
}

void CWnd::GetClientRect(RECT* rect) const
{
    if (!rect)
        return;
    *rect = RECT{0, 0, m_impl->rect.right - m_impl->rect.left, m_impl->rect.bottom - m_impl->rect.top};
}

void CWnd::GetWindowRect(RECT* rect) const
{
    if (!rect)
        return;
    // Windows have no separate frame here: client and window area share one corner and one size,
    // so client (0,0) is also the window's corner on the screen.
    POINT origin{0, 0};
    ClientToScreen(&origin);
    *rect = RECT{origin.x, origin.y, origin.x + m_impl->rect.right - m_impl->rect.left,
                 origin.y + m_impl->rect.bottom - m_impl->rect.top};
}

void CWnd::ClientToScreen(POINT* point) const
{
    if (!point)
        return;
    // Adds up the offsets of the window and its parents. Point (3,4) in a child at (10,20) of a
    // top-level window at (100,50) becomes (113,74). An owner's position is not added, since a
    // top-level rectangle is already in screen coordinates.
    for (const CWnd* w = this; w; w = w->m_impl->child ? w->m_impl->parent : nullptr) {
        point->x += w->m_impl->rect.left;
        point->y += w->m_impl->rect.top;
    }
}

void CWnd::ClientToScreen(RECT* rect) const
{
    if (!rect)
        return;
    POINT origin{0, 0};
    ClientToScreen(&origin);
    OffsetRect(rect, origin.x, origin.y);
}

void CWnd::ScreenToClient(POINT* point) const
{
    if (!point)
        return;
    // The window's origin on the screen is worked out forwards and then subtracted, which keeps
    // both directions in step.
    POINT origin{0, 0};
    ClientToScreen(&origin);
    point->x -= origin.x;
    point->y -= origin.y;
}

void CWnd::ScreenToClient(RECT* rect) const
{
    if (!rect)
        return;
    POINT origin{0, 0};
    ClientToScreen(&origin);
    OffsetRect(rect, -origin.x, -origin.y);
}

// The caller owns the returned object and hands it back through ReleaseDC. Without a window the
// result is null.
CDC* CWnd::GetDC()
{
    return m_hWnd ? new CClientDC(this) : nullptr;
}

CDC* CWnd::GetWindowDC()
{
    return m_hWnd ? new CWindowDC(this) : nullptr;
}

// Deletes the object, so the pointer is dead afterwards and must have come from GetDC or
// GetWindowDC. Null is accepted and gives 0.
int CWnd::ReleaseDC(CDC* dc)
{
    delete dc;
    return dc ? 1 : 0;
}

// ---- free functions -----------------------------------------------------------------------------------

BOOL ShowWindow(HWND window, int command)
{
    if (CWnd* object = CWnd::FromHandle(window))
        return object->ShowWindow(command);
    return FALSE;
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase)
{
    Runtime* runtime = Runtime::Current();
    if (runtime && !runtime->OnUiThread()) {
        // Another thread: the window is looked at on the UI thread.
        if (!::IsWindow(window))
            return FALSE;
        const bool whole = rect == nullptr;
        // The rectangle is copied because the caller's pointer need not outlive this call; whole
        // remembers that it was null.
        const RECT area = rect ? *rect : RECT{0, 0, 0, 0};
        // The window is looked up again when the call runs, as it may have been destroyed by then.
        // TRUE therefore means only that the request was handed over.
        runtime->RunOnUiThread([window, whole, area, erase] {
            if (CWnd* object = CWnd::FromHandle(window))
                object->InvalidateRect(whole ? nullptr : &area, erase);
        });
        return TRUE;
    }
    CWnd* object = CWnd::FromHandle(window);
    if (!object)
        return FALSE;
    object->InvalidateRect(rect, erase);
    return TRUE;
}

BOOL UpdateWindow(HWND window)
{
    // Off the UI thread nothing is painted; the answer only tells whether the handle names a
    // window.
    if (Runtime* runtime = Runtime::Current(); runtime && !runtime->OnUiThread())
        return ::IsWindow(window);
    CWnd* object = CWnd::FromHandle(window);
    if (!object)
        return FALSE;
    object->UpdateWindow();
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint)
{
    CWnd* object = CWnd::FromHandle(window);
    return object ? object->MoveWindow(x, y, width, height, repaint) : FALSE;
}

BOOL GetClientRect(HWND window, RECT* rect)
{
    CWnd* object = CWnd::FromHandle(window);
    // The method ignores a null rectangle silently; here it is reported as FALSE, as an unknown
    // handle is.
    if (!object || !rect)
        return FALSE;
    object->GetClientRect(rect);
    return TRUE;
}

BOOL GetWindowRect(HWND window, RECT* rect)
{
    CWnd* object = CWnd::FromHandle(window);
    if (!object || !rect)
        return FALSE;
    object->GetWindowRect(rect);
    return TRUE;
}

BOOL IsWindowVisible(HWND window)
{
    CWnd* object = CWnd::FromHandle(window);
    return object ? object->IsWindowVisible() : FALSE;
}

BOOL ClientToScreen(HWND window, POINT* point)
{
    CWnd* object = CWnd::FromHandle(window);
    if (!object || !point)
        return FALSE;
    object->ClientToScreen(point);
    return TRUE;
}

BOOL ScreenToClient(HWND window, POINT* point)
{
    // On FALSE the point is left as it was, so a caller that skips the result goes on with screen
    // coordinates.
    CWnd* object = CWnd::FromHandle(window);
    if (!object || !point)
        return FALSE;
    object->ScreenToClient(point);
    return TRUE;
}

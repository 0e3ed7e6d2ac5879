// Window scroll bars: the state per window and the vertical bar's own window.
#include "port/ui/controls/scroll_info.h"

#include <QPointer>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "port/ui/core/dc.h"
#include "port/ui/core/handset_screen.h"
#include "port/ui/core/input_state.h"
#include "port/ui/core/internal.h"

namespace {

// Keeps one SCROLLINFO per window, in a map keyed by handle, and for windows with WS_VSCROLL a
// child window that draws the bar. Input flows one way: the strip sends WM_VSCROLL and the wheel
// filter posts it, and neither changes nPos. The owner answers through SetScrollInfo, which clamps
// the position, stores it and repaints the strip from the same map entry. During a drag the strip
// writes only nTrackPos.
struct BarState {
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
    HWND strip = nullptr;
    QPointer<QObject> wheel;
};

// The desktop's mouse wheel over a window with a bar (or over its children, which leave the wheel
// to their parent) scrolls it by lines, as a tap on the bar's arrows would: one line per notch.
class WheelToLines : public QObject {
public:
    WheelToLines(HWND owner, QObject* parent) : QObject(parent), m_owner(owner) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel)
            return QObject::eventFilter(watched, event);
        auto* wheel = static_cast<QWheelEvent*>(event);
        // Accepting and returning true ends the event here, so an outer window that scrolls too
        // does not move as well. A window that takes no input swallows it just the same.
        wheel->accept();
        if (!ui::detail::AcceptsInput(m_owner))
            return true;
        // Fine-grained wheels (touchpads) send parts of a notch: they add up.
        m_rest += wheel->angleDelta().y();
        // Division truncates toward zero and the remainder keeps its sign, so both directions
        // work. With 120 to a step, three deltas of 50 give 0, 0 and 1 line, and 30 stays in
        // m_rest.
        const int lines = m_rest / QWheelEvent::DefaultDeltasPerStep;
        m_rest -= lines * QWheelEvent::DefaultDeltasPerStep;
        for (int i = 0; i < std::abs(lines); ++i)
            ::PostMessageW(m_owner, WM_VSCROLL, MAKEWPARAM(lines > 0 ? SB_LINEUP : SB_LINEDOWN, 0), 0);
        if (lines != 0)
            ::PostMessageW(m_owner, WM_VSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0), 0);
        return true;
    }

private:
    HWND m_owner;
    int m_rest = 0;
};

// Map entries do not move, so the reference SetScrollInfo holds stays valid while entries of other
// windows come and go.
std::map<HWND, BarState>& States()
{
    static std::map<HWND, BarState> states;
    return states;
}

// Forgets windows that are gone (handles are never reused while the loop lives).
void Prune()
{
    std::erase_if(States(), [](const auto& entry) { return !::IsWindow(entry.first); });
}

// The last position that still fills a page. Range 0..99 with page 10 gives 90; page 0 counts as 1
// and gives 99. A page larger than the range gives nMin.
int HighestPosition(const SCROLLINFO& info)
{
    const int page = static_cast<int>(std::min<UINT>(info.nPage, 0x7FFFFFFF));
    return std::max(info.nMax - std::max(page, 1) + 1, info.nMin);
}

// The bar drawn at the owner's right edge. It deletes itself when its window goes (as frames do),
// which happens with its owner at the latest.
class ScrollStrip : public CWnd {
public:
    explicit ScrollStrip(HWND owner) : m_owner(owner) {}

    void PostNcDestroy() override { delete this; }

    // The thumb in the strip's client coordinates; it fills the strip when there is no state.
    // Example: height 200, range 0..99, page 10 and position 45 give a thumb 20 high, room 180,
    // travel 90, so top 90 and bottom 110.
    void GetThumb(RECT* thumb) const
    {
        RECT client{};
        GetClientRect(&client);
        *thumb = client;
        auto found = States().find(m_owner);
        if (found == States().end())
            return;
        const SCROLLINFO& info = found->second.info;
        const long long span = static_cast<long long>(info.nMax) - info.nMin + 1;
        if (span <= 0)
            return;
        const int height = client.bottom;
        // During a drag the thumb follows the stylus even if the owner has not taken the new
        // position yet.
        const int shown = m_tracking ? info.nTrackPos : info.nPos;
        const long long thumbHeight = std::max<long long>(
            ui::ScaleForDpi(8), std::min<long long>(height, height * static_cast<long long>(info.nPage) / span));
        const long long room = height - thumbHeight;
        // At least 1, since the travel is 0 when everything fits and it divides below.
        const long long travel = std::max(HighestPosition(info) - info.nMin, 1);
        const long long top = room * (shown - info.nMin) / travel;
        thumb->top = static_cast<LONG>(std::clamp<long long>(top, 0, room));
        thumb->bottom = static_cast<LONG>(thumb->top + thumbHeight);
    }

protected:
    BOOL OnEraseBkgnd(CDC*) override { return TRUE; }

    void OnPaint() override
    {
        CPaintDC dc(this);
        RECT client{};
        GetClientRect(&client);
        dc.FillSolidRect(&client, RGB(224, 224, 224));
        RECT thumb{};
        GetThumb(&thumb);
        dc.FillSolidRect(thumb.left + 1, thumb.top, thumb.right - thumb.left - 2, thumb.bottom - thumb.top,
                         RGB(128, 128, 128));
    }

    void OnLButtonDown(UINT, POINT point) override
    {
        RECT thumb{};
        GetThumb(&thumb);
        // A press beside the thumb is finished at once: no capture is taken, and holding it does
        // not repeat the page.
        if (point.y < thumb.top) {
            Tell(SB_PAGEUP, 0);
            Tell(SB_ENDSCROLL, 0);
        } else if (point.y >= thumb.bottom) {
            Tell(SB_PAGEDOWN, 0);
            Tell(SB_ENDSCROLL, 0);
        } else {
            m_tracking = true;
            // The distance from the thumb's top to the stylus, so that the thumb does not jump
            // when the drag starts. Capture keeps the moves coming once the stylus leaves the
            // narrow strip.
            m_grab = point.y - thumb.top;
            ::SetCapture(m_hWnd);
        }
    }

    void OnMouseMove(UINT, POINT point) override
    {
        if (m_tracking)
            Track(point, SB_THUMBTRACK);
    }

    void OnLButtonUp(UINT, POINT point) override
    {
        if (!m_tracking)
            return;
        ::ReleaseCapture();
        Track(point, SB_THUMBPOSITION);
        // From here the thumb is drawn from nPos again, so it goes back if the owner did not adopt
        // the dragged position.
        m_tracking = false;
        Tell(SB_ENDSCROLL, 0);
    }

private:
    // The inverse of GetThumb. With the numbers there, a grab 5 pixels into the thumb and the
    // stylus at y 95 give top 90, and 90 * 90 / 180 is position 45.
    void Track(POINT point, UINT code)
    {
        auto found = States().find(m_owner);
        if (found == States().end())
            return;
        SCROLLINFO& info = found->second.info;
        RECT client{};
        GetClientRect(&client);
        RECT thumb{};
        GetThumb(&thumb);
        const long long room = std::max<long long>(client.bottom - (thumb.bottom - thumb.top), 1);
        const long long travel = HighestPosition(info) - info.nMin;
        const long long top = std::clamp<long long>(point.y - m_grab, 0, room);
        // Stored before the owner is told, so its handler can read the full value with
        // SIF_TRACKPOS. The message carries only 16 bits: 70000 would arrive as 4464.
        info.nTrackPos = static_cast<int>(info.nMin + top * travel / room);
        Tell(code, info.nTrackPos);
        Invalidate(TRUE);
    }

    void Tell(UINT code, int position)
    {
        ::SendMessageW(m_owner, WM_VSCROLL, MAKEWPARAM(code, static_cast<WORD>(position)), 0);
    }

    HWND m_owner;
    bool m_tracking = false;
    int m_grab = 0;
};

// Runs only from SetScrollInfo, so after a size change the bar stays where it was until the owner
// calls that again.
void PlaceStrip(HWND owner, BarState& state)
{
    CWnd* window = CWnd::FromHandle(owner);
    if (!window)
        return;
    RECT client{};
    window->GetClientRect(&client);
    const int width = ui::ScaleForDpi(8);
    const RECT place{client.right - width, 0, client.right, client.bottom};
    if (!state.strip || !::IsWindow(state.strip)) {
        auto* strip = new ScrollStrip(owner);  // owned by its window: deleted in PostNcDestroy
        if (!strip->Create(nullptr, L"", WS_CHILD | WS_VISIBLE, place, window, 0xFFFE)) {
            delete strip;
            return;
        }
        state.strip = strip->m_hWnd;
    } else {
        ::MoveWindow(state.strip, place.left, place.top, place.right - place.left, place.bottom - place.top, TRUE);
    }
    ::InvalidateRect(state.strip, nullptr, TRUE);
    // The QPointer turns null when the widget deletes the filter, so each widget gets one filter
    // and a new widget gets its own.
    if (!state.wheel) {
        if (QWidget* widget = ui::detail::WidgetOf(owner)) {
            state.wheel = new WheelToLines(owner, widget);  // owned by the widget
            widget->installEventFilter(state.wheel);
        }
    }
}

}  // namespace

BOOL GetScrollInfo(HWND window, int bar, SCROLLINFO* info)
{
    Prune();
    auto found = States().find(window);
    // On FALSE the caller's structure is left untouched.
    if (bar != SB_VERT || !info || found == States().end())
        return FALSE;
    const SCROLLINFO& stored = found->second.info;
    if (info->fMask & SIF_RANGE) {
        info->nMin = stored.nMin;
        info->nMax = stored.nMax;
    }
    if (info->fMask & SIF_PAGE)
        info->nPage = stored.nPage;
    if (info->fMask & SIF_POS)
        info->nPos = stored.nPos;
    if (info->fMask & SIF_TRACKPOS)
        info->nTrackPos = stored.nTrackPos;
    return TRUE;
}

// Fields not named in the mask keep their stored values. The 0 returned for a bad argument can
// also be a real position.
int SetScrollInfo(HWND window, int bar, const SCROLLINFO* info, BOOL redraw)
{
    Prune();
    if (bar != SB_VERT || !info || !::IsWindow(window))
        return 0;
    BarState& state = States()[window];
    SCROLLINFO& stored = state.info;
    if (info->fMask & SIF_RANGE) {
        stored.nMin = info->nMin;
        // A maximum below the minimum is raised to it, which keeps the bounds of the clamp below
        // in order.
        stored.nMax = std::max(info->nMin, info->nMax);
    }
    if (info->fMask & SIF_PAGE)
        stored.nPage = info->nPage;
    if (info->fMask & SIF_POS)
        stored.nPos = info->nPos;
    // Done on each call, also when only the range or page changed: at position 90 of 0..99, a page
    // growing from 10 to 30 pulls the position back to 70.
    stored.nPos = std::clamp(stored.nPos, stored.nMin, HighestPosition(stored));
    stored.nTrackPos = stored.nPos;
    CWnd* object = CWnd::FromHandle(window);
    // Without the style the values are still stored and can be read back, but no strip is made.
    if (object && (object->GetStyle() & WS_VSCROLL))
        PlaceStrip(window, state);
    if (redraw && state.strip)
        ::InvalidateRect(state.strip, nullptr, TRUE);
    return stored.nPos;
}

int GetScrollPos(HWND window, int bar)
{
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, 0, 0};
    return GetScrollInfo(window, bar, &info) ? info.nPos : 0;
}

int SetScrollPos(HWND window, int bar, int position, BOOL redraw)
{
    const int old = GetScrollPos(window, bar);
    // Set the range first: a window without one has 0..0, so any position is clamped to 0.
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, position, 0};
    SetScrollInfo(window, bar, &info, redraw);
    return old;
}

HWND GetScrollBarWindow(HWND window, int bar)
{
    auto found = States().find(window);
    if (bar != SB_VERT || found == States().end() || !::IsWindow(found->second.strip))
        return nullptr;
    return found->second.strip;
}

// No pixels are copied and the rectangles and the region are ignored: the whole client area is
// invalidated and reported in `update`.
int ScrollWindowEx(HWND window, int dx, int dy, const RECT*, const RECT*, void*, RECT* update, UINT flags)
{
    CWnd::Impl* impl = ui::detail::ImplOf(window);
    if (!impl)
        return 0;
    if (flags & SW_SCROLLCHILDREN) {
        // The strip is a child too, but it must stay at the right edge while the others move.
        const HWND strip = GetScrollBarWindow(window, SB_VERT);
        // A copy: moving a child may not change the list, but handlers run during the moves.
        const std::vector<CWnd*> children = impl->children;
        for (CWnd* child : children) {
            if (!child || child->m_hWnd == strip || !::IsWindow(child->m_hWnd))
                continue;
            CWnd::Impl* childImpl = ui::detail::ImplOf(child->m_hWnd);
            if (!childImpl)
                continue;
            const RECT r = childImpl->rect;
            child->MoveWindow(r.left + dx, r.top + dy, r.right - r.left, r.bottom - r.top, TRUE);
        }
    }
    if (update)
        ::GetClientRect(window, update);
    ::InvalidateRect(window, nullptr, TRUE);
    return 1;
}

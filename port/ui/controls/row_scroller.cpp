// The rows' scrolling: the scroll bar (which the wheel drives too), and the stylus that drags the
// rows or taps one.
#include "port/ui/controls/row_scroller.h"

#include <algorithm>
#include <cstdlib>

#include "port/ui/controls/scroll_info.h"
#include "port/ui/core/handset_screen.h"
#include "port/ui/core/input_state.h"

namespace ui {
namespace {

// Whether the bar itself is shown: a hidden control hides its bar from IsWindowVisible too, and
// the bar must still be hidden or shown while the control is away.
bool BarShown(HWND bar)
{
    const CWnd* window = bar ? CWnd::FromHandle(bar) : nullptr;
    return window && (window->GetStyle() & WS_VISIBLE);
}

}  // namespace

int RowScroller::DragThreshold()
{
    return ScaleForDpi(6);
}

int RowScroller::MaxTop() const
{
    const int count = m_rows.ScrollRowCount();
    const int height = m_rows.ScrollRowsHeight();
    int top = count;
    int used = 0;
    // The last rows that fit below each other.
    while (top > 0) {
        const int row = m_rows.ScrollRowHeight(top - 1);
        if (used + row > height)
            break;
        used += row;
        --top;
    }
    // Not even the last row fits: it may still come to the top.
    return std::clamp(top, 0, std::max(count - 1, 0));
}

int RowScroller::RowsRight(const RECT& client) const
{
    const HWND bar = GetScrollBarWindow(m_window.m_hWnd, SB_VERT);
    if (!BarShown(bar))
        return client.right;
    RECT barRect{};
    ::GetWindowRect(bar, &barRect);
    return std::max<LONG>(client.right - (barRect.right - barRect.left), 0);
}

void RowScroller::Sync(bool place)
{
    if (!m_window.m_hWnd || !(m_window.GetStyle() & WS_VSCROLL))
        return;
    const int count = m_rows.ScrollRowCount();
    const int maxTop = m_rows.ScrollRowsHeight() > 0 ? MaxTop() : 0;
    const int top = m_rows.ScrollTopRow();
    HWND bar = GetScrollBarWindow(m_window.m_hWnd, SB_VERT);
    // Rows that all fit need no bar (a top moved past them by the control keeps it).
    if (maxTop <= 0 && top <= 0) {
        if (BarShown(bar)) {
            ::ShowWindow(bar, SW_HIDE);
            m_window.Invalidate(TRUE);
        }
        m_bar = BarState{};
        return;
    }
    const BarState wanted{true, count, std::max(count - maxTop, 1), std::min(top, maxTop)};
    if (!place && wanted == m_bar && BarShown(bar))
        return;
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(count - 1, 0),
                    static_cast<UINT>(wanted.page), wanted.pos, 0};
    SetScrollInfo(m_window.m_hWnd, SB_VERT, &info, TRUE);
    bar = GetScrollBarWindow(m_window.m_hWnd, SB_VERT);
    if (bar && !BarShown(bar)) {
        ::ShowWindow(bar, SW_SHOW);
        // The rows now end at the bar.
        m_window.Invalidate(TRUE);
    }
    m_bar = wanted;
}

void RowScroller::ScrollTo(int top, int highest)
{
    const int count = m_rows.ScrollRowCount();
    if (count <= 0)
        return;
    top = std::clamp(top, 0, std::clamp(highest, 0, count - 1));
    if (top == m_rows.ScrollTopRow())
        return;
    m_rows.ScrollSetTopRow(top);
    Sync();
}

int RowScroller::TopAfterDrag(int fromTop, int dy) const
{
    // The rows follow the stylus; a row passes the top once the stylus went half its height.
    int top = fromTop;
    int rest = std::abs(dy);
    if (dy < 0) {
        const int last = m_rows.ScrollRowCount() - 1;
        while (top < last && rest * 2 >= m_rows.ScrollRowHeight(top)) {
            rest -= m_rows.ScrollRowHeight(top);
            ++top;
        }
    } else {
        while (top > 0 && rest * 2 >= m_rows.ScrollRowHeight(top - 1)) {
            rest -= m_rows.ScrollRowHeight(top - 1);
            --top;
        }
    }
    return top;
}

void RowScroller::OnVScroll(UINT code, UINT pos)
{
    const int now = m_rows.ScrollTopRow();
    const int maxTop = MaxTop();
    const int page = std::max(m_rows.ScrollRowCount() - maxTop, 1);
    const int highest = std::max(maxTop, now);
    switch (code) {
    case SB_LINEUP: ScrollTo(now - 1, highest); break;
    case SB_LINEDOWN: ScrollTo(now + 1, highest); break;
    case SB_PAGEUP: ScrollTo(now - std::max(page - 1, 1), highest); break;
    case SB_PAGEDOWN: ScrollTo(now + std::max(page - 1, 1), highest); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: ScrollTo(static_cast<int>(pos), maxTop); break;
    case SB_TOP: ScrollTo(0, highest); break;
    case SB_BOTTOM: ScrollTo(maxTop, maxTop); break;
    default: break;
    }
}

void RowScroller::Press(POINT point)
{
    if (!m_window.m_hWnd)
        return;
    // Whether this is a tap or a drag shows when the stylus moves or is lifted.
    m_press = PressState{true, false, point, m_rows.ScrollTopRow()};
    ::SetCapture(m_window.m_hWnd);
}

void RowScroller::Move(POINT point)
{
    if (!m_press.down)
        return;
    const int dy = point.y - m_press.at.y;
    if (!m_press.dragging) {
        const int threshold = DragThreshold();
        if (std::abs(dy) <= threshold && std::abs(point.x - m_press.at.x) <= threshold)
            return;
        m_press.dragging = true;
    }
    ScrollTo(TopAfterDrag(m_press.top, dy), std::max(MaxTop(), m_press.top));
}

bool RowScroller::Release(POINT* at)
{
    if (!m_press.down)
        return false;
    const PressState press = m_press;
    EndPress();
    if (press.dragging)
        return false;
    if (at)
        *at = press.at;
    return true;
}

void RowScroller::Cancel()
{
    EndPress();
}

void RowScroller::EndPress()
{
    m_press = PressState{};
    if (m_window.m_hWnd && ::GetCapture() == m_window.m_hWnd)
        ::ReleaseCapture();
}

}  // namespace ui

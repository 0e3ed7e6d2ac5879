// The list box's scrolling: its scroll bar (which the wheel drives too), and the stylus that
// drags the entries or taps one.
#include <algorithm>
#include <cstdlib>

#include "port/ui/controls/controls.h"
#include "port/ui/controls/scroll_info.h"
#include "port/ui/core/handset_screen.h"
#include "port/ui/core/input_state.h"

int CListBox::DragThreshold()
{
    return ui::ScaleForDpi(6);
}

int CListBox::GetMaxTopIndex() const
{
    auto* self = const_cast<CListBox*>(this);
    RECT client{};
    GetClientRect(&client);
    const int count = GetCount();
    int top = count;
    int used = 0;
    // The last entries that fit below each other.
    while (top > 0) {
        const int height = self->HeightOf(top - 1);
        if (used + height > client.bottom)
            break;
        used += height;
        --top;
    }
    // Not even the last entry fits: it may still come to the top.
    return std::clamp(top, 0, std::max(count - 1, 0));
}

int CListBox::ItemsRight(const RECT& client) const
{
    const HWND bar = GetScrollBarWindow(m_hWnd, SB_VERT);
    if (!bar || !::IsWindowVisible(bar))
        return client.right;
    RECT barRect{};
    ::GetWindowRect(bar, &barRect);
    return std::max<LONG>(client.right - (barRect.right - barRect.left), 0);
}

void CListBox::SyncScrollBar(bool place)
{
    if (!m_hWnd || !(GetStyle() & WS_VSCROLL))
        return;
    RECT client{};
    GetClientRect(&client);
    const int count = GetCount();
    const int maxTop = client.bottom > 0 ? GetMaxTopIndex() : 0;
    HWND bar = GetScrollBarWindow(m_hWnd, SB_VERT);
    // Entries that all fit need no bar (a top moved past them by SetTopIndex keeps it).
    if (maxTop <= 0 && m_top <= 0) {
        if (bar && ::IsWindowVisible(bar)) {
            ::ShowWindow(bar, SW_HIDE);
            Invalidate(TRUE);
        }
        m_bar = BarState{};
        return;
    }
    const BarState wanted{true, count, std::max(count - maxTop, 1), std::min(m_top, maxTop)};
    if (!place && wanted == m_bar && bar && ::IsWindowVisible(bar))
        return;
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(count - 1, 0),
                    static_cast<UINT>(wanted.page), wanted.pos, 0};
    SetScrollInfo(m_hWnd, SB_VERT, &info, TRUE);
    bar = GetScrollBarWindow(m_hWnd, SB_VERT);
    if (bar && !::IsWindowVisible(bar)) {
        ::ShowWindow(bar, SW_SHOW);
        // The entries now end at the bar.
        Invalidate(TRUE);
    }
    m_bar = wanted;
}

void CListBox::ScrollTo(int top, int highest)
{
    const int count = GetCount();
    if (count <= 0)
        return;
    top = std::clamp(top, 0, std::clamp(highest, 0, count - 1));
    if (top == m_top)
        return;
    m_top = top;
    Invalidate(TRUE);
    SyncScrollBar();
}

int CListBox::TopAfterDrag(int fromTop, int dy)
{
    // The entries follow the stylus; an entry passes the top once the stylus went half its height.
    int top = fromTop;
    int rest = std::abs(dy);
    if (dy < 0) {
        const int last = GetCount() - 1;
        while (top < last && rest * 2 >= HeightOf(top)) {
            rest -= HeightOf(top);
            ++top;
        }
    } else {
        while (top > 0 && rest * 2 >= HeightOf(top - 1)) {
            rest -= HeightOf(top - 1);
            --top;
        }
    }
    return top;
}

void CListBox::OnVScroll(UINT code, UINT pos, CWnd*)
{
    const int maxTop = GetMaxTopIndex();
    const int page = std::max(GetCount() - maxTop, 1);
    const int highest = std::max(maxTop, m_top);
    switch (code) {
    case SB_LINEUP: ScrollTo(m_top - 1, highest); break;
    case SB_LINEDOWN: ScrollTo(m_top + 1, highest); break;
    case SB_PAGEUP: ScrollTo(m_top - std::max(page - 1, 1), highest); break;
    case SB_PAGEDOWN: ScrollTo(m_top + std::max(page - 1, 1), highest); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: ScrollTo(static_cast<int>(pos), maxTop); break;
    case SB_TOP: ScrollTo(0, highest); break;
    case SB_BOTTOM: ScrollTo(maxTop, maxTop); break;
    default: break;
    }
}

void CListBox::OnLButtonDown(UINT, POINT point)
{
    SetFocus();
    if (!m_hWnd)
        return;
    // Whether this is a tap or a drag shows when the stylus moves or is lifted.
    m_press = Press{true, false, point, m_top};
    ::SetCapture(m_hWnd);
}

void CListBox::OnMouseMove(UINT, POINT point)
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
    ScrollTo(TopAfterDrag(m_press.top, dy), std::max(GetMaxTopIndex(), m_press.top));
}

void CListBox::OnLButtonUp(UINT, POINT)
{
    if (!m_press.down)
        return;
    const Press press = m_press;
    EndPress();
    // A drag chooses nothing.
    if (press.dragging)
        return;
    const int index = IndexAt(press.at);
    if (index < 0)
        return;
    SetCurSel(index);
    // Also when the same entry is tapped again.
    Notify(LBN_SELCHANGE);
}

void CListBox::OnCancelMode()
{
    EndPress();
    CWnd::OnCancelMode();
}

void CListBox::EndPress()
{
    m_press = Press{};
    if (m_hWnd && ::GetCapture() == m_hWnd)
        ::ReleaseCapture();
}

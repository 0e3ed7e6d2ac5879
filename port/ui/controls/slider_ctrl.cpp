// The trackbar, drawn with this layer's DCs.
#include "port/ui/controls/slider_ctrl.h"

#include <algorithm>
#include <cstdint>

#include "port/ui/core/dc.h"
#include "port/ui/controls/edge.h"
#include "port/ui/core/handset_screen.h"
#include "port/ui/core/input_state.h"

namespace {

// Draws a horizontal trackbar and turns stylus and key input into positions that the parent hears
// about as WM_HSCROLL. Measure works out the layout afresh from the client area for painting, hit
// testing and the rectangle getters, so they agree. CentreFor maps a position to a pixel and
// PositionAt maps it back. Keys and taps go through Step, while a drag lives in m_dragging and
// m_grabOffset from press to release. SetPos and SetRange change the value without telling the
// parent. The parent may destroy the control while being told, so the window is checked before a
// second notification.
struct Geometry {
    RECT channel;  // the sunken groove; the thumb's centre runs from its left to its right
    int thumbWidth;
    int thumbHeight;
    int top;  // the thumb's top
};

// Example with ScaleForDpi leaving values as they are: a client of 100 by 30 gives a thumb 11 wide
// and 20 high at top 5, and a channel from 7 to 93 across and 13 to 17 down.
Geometry Measure(const RECT& client)
{
    const int margin = ui::ScaleForDpi(2);
    const int height = client.bottom - client.top;
    Geometry g{};
    g.thumbWidth = ui::ScaleForDpi(11);
    // The thumb shrinks in a low control but keeps at least one pixel of height.
    g.thumbHeight = std::max(std::min(height - 2 * margin, ui::ScaleForDpi(20)), 1);
    g.top = client.top + (height - g.thumbHeight) / 2;
    const int groove = ui::ScaleForDpi(4);
    const int middle = client.top + height / 2;
    // Inset by half a thumb, so that the thumb stays inside the margins at both ends of the range.
    g.channel = RECT{client.left + margin + g.thumbWidth / 2, middle - groove / 2,
                     client.right - margin - g.thumbWidth / 2, middle - groove / 2 + groove};
    return g;
}

// With the channel 7..93 and range 0..100, position 50 gives 7 + 50 * 86 / 100 = 50. An empty
// range or channel puts the thumb at the left end. The 64-bit arithmetic keeps wide ranges from
// overflowing.
int CentreFor(const Geometry& g, int minimum, int maximum, int position)
{
    const std::int64_t span = static_cast<std::int64_t>(maximum) - minimum;
    const std::int64_t width = g.channel.right - g.channel.left;
    if (span <= 0 || width <= 0)
        return g.channel.left;
    return g.channel.left + static_cast<int>((static_cast<std::int64_t>(position) - minimum) * width / span);
}

}  // namespace

BOOL CSliderCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(kTrackbarClass, L"", style, rect, parent, id);
}

int CSliderCtrl::Clamp(int position) const
{
    return std::clamp(position, m_min, std::max(m_min, m_max));
}

// A reversed range collapses to its minimum: 10, 5 becomes 10..10. The position is pulled into the
// new range, but without `redraw` the old picture stays until the next paint.
void CSliderCtrl::SetRange(int minimum, int maximum, BOOL redraw)
{
    m_min = minimum;
    m_max = std::max(minimum, maximum);
    m_pos = Clamp(m_pos);
    if (redraw && m_hWnd)
        Invalidate(TRUE);
}

void CSliderCtrl::GetRange(int& minimum, int& maximum) const
{
    minimum = m_min;
    maximum = m_max;
}

void CSliderCtrl::SetPos(int position)
{
    const int clamped = Clamp(position);
    // Setting the same position again costs no repaint.
    if (clamped == m_pos)
        return;
    m_pos = clamped;
    if (m_hWnd)
        Invalidate(TRUE);
}

// Returns the page in effect before, which is the computed fifth if none was set. From here on the
// page no longer follows the range. A negative size becomes 0, and a tap then notifies the parent
// without moving the thumb.
int CSliderCtrl::SetPageSize(int size)
{
    const int old = GetPageSize();
    m_page = std::max(size, 0);
    return old;
}

int CSliderCtrl::GetPageSize() const
{
    if (m_page >= 0)
        return m_page;
    return static_cast<int>((static_cast<std::int64_t>(m_max) - m_min) / 5);
}

int CSliderCtrl::SetLineSize(int size)
{
    const int old = m_line;
    m_line = std::max(size, 0);
    return old;
}

void CSliderCtrl::GetChannelRect(RECT* rect) const
{
    if (!rect)
        return;
    RECT client{};
    GetClientRect(&client);
    *rect = Measure(client).channel;
}

void CSliderCtrl::GetThumbRect(RECT* rect) const
{
    if (!rect)
        return;
    RECT client{};
    GetClientRect(&client);
    const Geometry g = Measure(client);
    // The right edge is taken from the left plus the full width, so an odd width loses no pixel:
    // centre 50 and width 11 give 45..56.
    const int centre = CentreFor(g, m_min, m_max, m_pos);
    *rect = RECT{centre - g.thumbWidth / 2, g.top, centre - g.thumbWidth / 2 + g.thumbWidth, g.top + g.thumbHeight};
}

// Adding half the width before dividing rounds to the nearest position. With channel 7..93 and
// range 0..100, x 50 gives (43 * 100 + 43) / 86 = 50. An x outside the channel gives the nearer
// end of the range.
int CSliderCtrl::PositionAt(int x) const
{
    RECT client{};
    GetClientRect(&client);
    const Geometry g = Measure(client);
    const std::int64_t width = g.channel.right - g.channel.left;
    const std::int64_t span = static_cast<std::int64_t>(m_max) - m_min;
    if (width <= 0 || span <= 0)
        return m_min;
    const std::int64_t offset = std::clamp<std::int64_t>(x - g.channel.left, 0, width);
    return Clamp(static_cast<int>(m_min + (offset * span + width / 2) / width));
}

void CSliderCtrl::Notify(UINT code, int position)
{
    CWnd* parent = GetParent();
    if (!parent)
        return;
    // The high word holds 16 bits, so with a larger range the parent has to ask for the position
    // itself.
    const int value = (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? position : 0;
    parent->SendMessageW(WM_HSCROLL, MAKEWPARAM(static_cast<int>(code), value), reinterpret_cast<LPARAM>(m_hWnd));
}

bool CSliderCtrl::Step(int position, UINT code)
{
    // A copy, because the parent's handler may destroy the control. IsWindow tests the copy first,
    // so m_hWnd is not read once the window is gone.
    const HWND self = m_hWnd;
    SetPos(position);
    Notify(code, m_pos);
    if (!::IsWindow(self) || m_hWnd != self)
        return false;
    Notify(TB_ENDTRACK, m_pos);
    return ::IsWindow(self) && m_hWnd == self;
}

LRESULT CSliderCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case TBM_GETPOS: return m_pos;
    case TBM_GETRANGEMIN: return m_min;
    case TBM_GETRANGEMAX: return m_max;
    case TBM_SETPOS: SetPos(static_cast<int>(lParam)); return 0;
    case TBM_SETRANGE:
        // The casts to short keep the sign, so a low word of 0xFFF6 means -10. Limits beyond 16
        // bits need the separate minimum and maximum messages below.
        SetRange(static_cast<short>(LOWORD(static_cast<std::uintptr_t>(lParam))),
                 static_cast<short>(HIWORD(static_cast<std::uintptr_t>(lParam))), static_cast<BOOL>(wParam));
        return 0;
    // A new minimum above the maximum lifts the maximum with it, whereas a new maximum below the
    // minimum stops at the minimum.
    case TBM_SETRANGEMIN: SetRange(static_cast<int>(lParam), m_max, static_cast<BOOL>(wParam)); return 0;
    case TBM_SETRANGEMAX: SetRange(m_min, static_cast<int>(lParam), static_cast<BOOL>(wParam)); return 0;
    case TBM_SETPAGESIZE: return SetPageSize(static_cast<int>(lParam));
    case TBM_GETPAGESIZE: return GetPageSize();
    case TBM_SETLINESIZE: return SetLineSize(static_cast<int>(lParam));
    case TBM_GETLINESIZE: return m_line;
    case TBM_GETTHUMBRECT: GetThumbRect(reinterpret_cast<RECT*>(lParam)); return 0;
    case TBM_GETCHANNELRECT: GetChannelRect(reinterpret_cast<RECT*>(lParam)); return 0;
    default: return CWnd::WindowProc(message, wParam, lParam);
    }
}

BOOL CSliderCtrl::OnEraseBkgnd(CDC*)
{
    // The paint fills everything.
    return TRUE;
}

void CSliderCtrl::OnPaint()
{
    CPaintDC dc(this);
    RECT client{};
    GetClientRect(&client);
    // The background is the parent's choice, as for a static control.
    HBRUSH brush = nullptr;
    if (CWnd* parent = GetParent())
        brush = reinterpret_cast<HBRUSH>(parent->SendMessageW(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(&dc),
                                                              reinterpret_cast<LPARAM>(m_hWnd)));
    // The parent's handler ran inside the call above and may have destroyed the window.
    if (!m_hWnd)
        return;
    dc.FillRect(&client, brush ? brush : static_cast<CBrush*>(GetStockObject(WHITE_BRUSH)));

    const Geometry g = Measure(client);
    RECT channel = g.channel;
    // The groove is drawn half a thumb longer at each end than the thumb's centre travels: 7..93
    // becomes 2..98.
    channel.left -= g.thumbWidth / 2;
    channel.right += g.thumbWidth / 2;
    if (channel.right > channel.left) {
        RECT inside = channel;
        DrawEdge(&dc, &inside, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
        // The edge may leave nothing to fill in a very small control.
        if (inside.right > inside.left && inside.bottom > inside.top)
            dc.FillSolidRect(inside, IsWindowEnabled() ? RGB(255, 255, 255) : kEdgeFace);
    }
    RECT thumb{};
    GetThumbRect(&thumb);
    RECT face = thumb;
    DrawEdge(&dc, &face, EDGE_RAISED, BF_RECT | BF_ADJUST);
    if (face.right > face.left && face.bottom > face.top)
        dc.FillSolidRect(face, m_dragging ? kEdgeLight : kEdgeFace);
    if (GetFocus() == this && face.right - face.left > 2) {
        // The focus shows as a dark line through the thumb.
        const int middle = (face.left + face.right) / 2;
        dc.FillSolidRect(middle, face.top + 1, 1, std::max<int>(face.bottom - face.top - 2, 0), kEdgeDarkShadow);
    }
}

void CSliderCtrl::OnSetFocus(CWnd*)
{
    Invalidate(FALSE);
}

void CSliderCtrl::OnKillFocus(CWnd*)
{
    Invalidate(FALSE);
}

void CSliderCtrl::OnLButtonDown(UINT, POINT point)
{
    if (!IsWindowEnabled())
        return;
    SetFocus();
    RECT thumb{};
    GetThumbRect(&thumb);
    // Only x is compared, so a press above or below the thumb grabs it as well.
    if (point.x >= thumb.left && point.x < thumb.right) {
        m_dragging = true;
        // Keeps the thumb from jumping to centre itself on the stylus: with the thumb at 45..56, a
        // press at 53 stores 3, and later moves subtract it.
        m_grabOffset = point.x - (thumb.left + thumb.right) / 2;
        ::SetCapture(m_hWnd);
        Invalidate(FALSE);
        return;
    }
    // The tap moves one page toward the stylus, not to it: from 50 with page 20, a tap on the left
    // gives 30.
    const int page = GetPageSize();
    if (point.x < thumb.left)
        Step(m_pos - page, TB_PAGEUP);
    else
        Step(m_pos + page, TB_PAGEDOWN);
}

void CSliderCtrl::OnMouseMove(UINT, POINT point)
{
    if (!m_dragging)
        return;
    const int position = PositionAt(point.x - m_grabOffset);
    if (position == m_pos)
        return;
    SetPos(position);
    Notify(TB_THUMBTRACK, m_pos);
}

void CSliderCtrl::OnLButtonUp(UINT, POINT point)
{
    if (!m_dragging)
        return;
    // Cleared before the parent is told, so its handlers already see the drag as over.
    m_dragging = false;
    if (::GetCapture() == m_hWnd)
        ::ReleaseCapture();
    Invalidate(FALSE);
    const HWND self = m_hWnd;
    // The lift may be at a point no move reported, so the position is taken once more.
    // TB_THUMBPOSITION follows even if nothing changed.
    SetPos(PositionAt(point.x - m_grabOffset));
    Notify(TB_THUMBPOSITION, m_pos);
    if (::IsWindow(self) && m_hWnd == self)
        Notify(TB_ENDTRACK, m_pos);
}

void CSliderCtrl::OnKeyDown(UINT vk, UINT repeat, UINT flags)
{
    // At the end of the range the position stays, but the parent still gets the code and
    // TB_ENDTRACK.
    if (vk == VK_LEFT || vk == VK_UP) {
        Step(m_pos - m_line, TB_LINEUP);
        return;
    }
    if (vk == VK_RIGHT || vk == VK_DOWN) {
        Step(m_pos + m_line, TB_LINEDOWN);
        return;
    }
    CWnd::OnKeyDown(vk, repeat, flags);
}

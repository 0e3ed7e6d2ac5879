// The progress bar.
#include "port/ui/controls/progress_ctrl.h"

#include <algorithm>
#include <cstdint>

#include "port/ui/core/dc.h"

namespace {
// Draws a framed bar filled in proportion to the position; the setters keep m_min <= m_pos <=
// m_max, which painting relies on.
constexpr COLORREF kBar = RGB(0, 0, 128);
}  // namespace

BOOL CProgressCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(L"msctls_progress32", L"", style, rect, parent, id);
}

void CProgressCtrl::SetRange32(int lower, int upper)
{
    m_min = lower;
    // An upper end below the lower one collapses the range to `lower`; the clamp below needs the
    // ends in order.
    m_max = std::max(lower, upper);
    m_pos = std::clamp(m_pos, m_min, m_max);
    Invalidate(TRUE);
}

void CProgressCtrl::GetRange(int& lower, int& upper) const
{
    lower = m_min;
    upper = m_max;
}

int CProgressCtrl::SetPos(int position)
{
    const int old = m_pos;
    m_pos = std::clamp(position, m_min, m_max);
    if (m_pos != old)
        Invalidate(TRUE);
    return old;
}

BOOL CProgressCtrl::OnEraseBkgnd(CDC*)
{
    return TRUE;
}

void CProgressCtrl::OnPaint()
{
    CPaintDC dc(this);
    RECT client{};
    GetClientRect(&client);
    dc.FillSolidRect(&client, RGB(255, 255, 255));
    CPen pen(PS_SOLID, 1, RGB(128, 128, 128));
    CPen* old = dc.SelectObject(&pen);
    dc.SelectStockObject(NULL_BRUSH);
    dc.Rectangle(&client);
    dc.SelectObject(old);
    const std::int64_t span = static_cast<std::int64_t>(m_max) - m_min;
    const std::int64_t inner = std::max<std::int64_t>(client.right - client.left - 2, 0);
    // Widened to 64 bits so that neither the span nor the product overflows. Range 0..200,
    // position 50 and 100 pixels inside the frame fill 25. An empty range draws no bar and avoids
    // dividing by zero.
    const int filled = span > 0 ? static_cast<int>((static_cast<std::int64_t>(m_pos) - m_min) * inner / span) : 0;
    if (filled > 0)
        dc.FillSolidRect(client.left + 1, client.top + 1, filled, client.bottom - client.top - 2, kBar);
}

/*
 * Keeps an enabled flag and a percentage, and paints them as a groove with a filled part. The
 * setters only store the state and invalidate; OnPaint draws everything from it.
 */
#include "app/play_slider.h"

#include <algorithm>

void CPlaySlider::RegisterWindowClass()
{
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.hbrBackground = static_cast<HBRUSH>(static_cast<CGdiObject*>(GetStockObject(BLACK_BRUSH)));
    windowClass.lpszClassName = kPlaySliderClass;
    AfxRegisterClass(&windowClass);
}

void CPlaySlider::SetSeekEnabled(int on)
{
    if (on == m_nEnabled)
        return;
    m_fPosition = 0.0f;
    m_nEnabled = on;
    if (m_hWnd)
        Invalidate(TRUE);
}

void CPlaySlider::SetPosition(float percent)
{
    if (!m_nEnabled)
        return;
    // The clamp keeps the filled part inside the groove when painting.
    m_fPosition = std::clamp(percent, 0.0f, 100.0f);
    if (m_hWnd)
        Invalidate(FALSE);
}

void CPlaySlider::OnPaint()
{
    CPaintDC dc(this);
    RECT client{};
    GetClientRect(&client);
    dc.FillSolidRect(client, RGB(24, 24, 32));
    const int height = client.bottom - client.top;
    RECT groove{client.left + 2, client.top + height / 2 - 1, client.right - 2, client.top + height / 2 + 1};
    dc.FillSolidRect(groove, RGB(80, 80, 96));
    if (m_nEnabled) {
        RECT done = groove;
        // In a client 204 wide the groove runs from 2 to 202, so 25 percent ends the fill at 2 +
        // 50 = 52.
        done.right = groove.left + static_cast<LONG>((groove.right - groove.left) * m_fPosition / 100.0f);
        dc.FillSolidRect(done, RGB(255, 140, 26));
    }
}

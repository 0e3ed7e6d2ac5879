#include "app/controls/offscreen_dc.h"

COffscreenDC::COffscreenDC(int width, int height)
{
    CWindowDC screen(nullptr);
    CreateCompatibleDC(&screen);
    if (width <= 0 || height <= 0 || !m_bitmap.CreateCompatibleBitmap(&screen, width, height))
        return;
    m_pOldBitmap = SelectObject(&m_bitmap);
    m_nWidth = width;
    m_nHeight = height;
    m_bValid = true;
    FillSolidRect(0, 0, width, height, RGB(0, 0, 0));
}

COffscreenDC::~COffscreenDC()
{
    // The bitmap leaves the DC before it goes; the memory DC itself goes with the base.
    if (m_bValid)
        SelectObject(m_pOldBitmap);
    m_bitmap.DeleteObject();
}

/*
 * Scales the frames of a bitmap strip to the wanted size once, in Create, and then plays them in a
 * loop, one per DrawNext call.
 */
#include "app/controls/busy_animation.h"

#include "app/controls/app_bitmaps.h"
#include "app/frame/command_ids.h"

namespace {

constexpr COLORREF kStripMask = RGB(255, 0, 255);
constexpr COLORREF kScaledMask = 0x7F7F7F;

}  // namespace

BOOL CBusyAnimation::Create(int size)
{
    m_nWidth = m_nHeight = size;
    m_nFrame = 0;
    // Stays 0 until the frames are in the list, so after a failed Create DrawNext returns at once.
    m_nFrameCount = 0;
    CImageList strip;
    if (size <= 0 || !strip.Create(IDB_BUSY, kBusyFrameSize, 0, kStripMask))
        return FALSE;
    const int frames = strip.GetImageCount();
    if (!m_images.Create(size, size, ILC_COLOR32 | ILC_MASK, frames, 0))
        return FALSE;
    CDC frameDc;
    CDC scaledDc;
    frameDc.CreateCompatibleDC(nullptr);
    scaledDc.CreateCompatibleDC(nullptr);
    for (int i = 0; i < frames; ++i) {
        CBitmap frame;
        CBitmap scaled;
        frame.CreateCompatibleBitmap(&frameDc, kBusyFrameSize, kBusyFrameSize);
        scaled.CreateCompatibleBitmap(&scaledDc, size, size);
        CBitmap* oldFrame = frameDc.SelectObject(&frame);
        strip.Draw(&frameDc, i, POINT{0, 0}, ILD_NORMAL);
        CBitmap* oldScaled = scaledDc.SelectObject(&scaled);
        scaledDc.StretchBlt(0, 0, size, size, &frameDc, 0, 0, kBusyFrameSize, kBusyFrameSize, SRCCOPY);
        // Both bitmaps leave their DCs before Add reads the scaled one and before they are
        // destroyed at the end of the pass.
        scaledDc.SelectObject(oldScaled);
        frameDc.SelectObject(oldFrame);
        m_images.Add(&scaled, kScaledMask);
    }
    // Counted from what was really added, so the modulo in DrawNext stays within the list.
    m_nFrameCount = m_images.GetImageCount();
    return m_nFrameCount > 0;
}

void CBusyAnimation::DrawNext(CDC* dc, int x, int y)
{
    if (m_nFrameCount <= 0 || !dc)
        return;
    m_images.Draw(dc, m_nFrame, POINT{x, y}, ILD_NORMAL);
    m_nFrame = (m_nFrame + 1) % m_nFrameCount;
}

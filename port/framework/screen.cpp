/*
 * Keeps the one screen's pixels, shown picture, video area, presentation and repaint request, with
 * separate mutexes for pixels, area and callback, so asking for the area does not wait for a draw.
 * A draw writes under the pixel lock, releases it and calls MarkDirty; the painter's TakeDirty
 * then lets the next draw ask again. Functions ending in Locked expect the caller to hold Lock();
 * Width(), Fill() and the like take that mutex themselves and must not be called while holding it.
 */
#include "port/framework/screen.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "port/framework/control.h"
#include "port/win32/never_destroyed.h"

namespace port::framework {

Screen& Screen::Instance()
{
    static port::NeverDestroyed<Screen> screen;
    return screen.Get();
}

namespace {

// The casts come before the multiplication, so the count is worked out in size_t. calloc returns
// null on failure instead of throwing, and its memory must go back through free, as FreePixels
// does.
std::uint16_t* ClearedPixels(int width, int height)
{
    auto* pixels = static_cast<std::uint16_t*>(
        std::calloc(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), sizeof(std::uint16_t)));
    if (!pixels)
        throw std::bad_alloc();
    return pixels;
}

}  // namespace

void Screen::FreePixels::operator()(std::uint16_t* pixels) const
{
    std::free(pixels);
}

Screen::Screen() : m_pixels(ClearedPixels(kDefaultWidth, kDefaultHeight)) {}

void Screen::Resize(int width, int height, int systemTurn)
{
    std::lock_guard lock(m_mutex);
    m_width = std::max(width, 1);
    m_height = std::max(height, 1);
    m_systemTurn = systemTurn;
    m_pixels.reset(ClearedPixels(m_width, m_height));
    // The shown picture was made for the old size, so it no longer counts.
    m_shownValid = false;
}

void Screen::SwapShownPictureLocked(ShownPicture& picture)
{
    std::swap(m_shown, picture);
    m_shownValid = true;
}

void Screen::SetPresentation(const Presentation& presentation)
{
    // The next picture is made for it; until then the painter shows the last one as it can.
    std::lock_guard lock(m_areaMutex);
    m_presentation = presentation;
}

Presentation Screen::GetPresentation() const
{
    std::lock_guard lock(m_areaMutex);
    return m_presentation;
}

int Screen::Width() const
{
    std::lock_guard lock(m_mutex);
    return m_width;
}

int Screen::Height() const
{
    std::lock_guard lock(m_mutex);
    return m_height;
}

int Screen::SystemTurn() const
{
    std::lock_guard lock(m_mutex);
    return m_systemTurn;
}

int Screen::Pitch() const
{
    std::lock_guard lock(m_mutex);
    return m_width * 2;
}

std::vector<std::uint16_t> Screen::Snapshot() const
{
    std::lock_guard lock(m_mutex);
    return {m_pixels.get(), m_pixels.get() + PixelCountLocked()};
}

void Screen::Fill(std::uint16_t colour)
{
    {
        std::lock_guard lock(m_mutex);
        std::fill_n(m_pixels.get(), PixelCountLocked(), colour);
        m_shownValid = false;
    }
    // Called after the lock is released: the repaint callback runs in this thread and may take the
    // same lock.
    MarkDirty();
}

void Screen::FillRawFrameBufferInfo(RawFrameBufferInfo& info)
{
    std::lock_guard lock(m_mutex);
    info.wFormat = FORMAT_565;
    info.wBPP = 16;
    // The address is used after the lock is released and holds until Resize frees the buffer. At
    // 240 x 320 the row stride is 480 bytes.
    info.pFramePointer = m_pixels.get();
    info.cxStride = 2;
    info.cyStride = m_width * 2;
    info.cxPixels = m_width;
    info.cyPixels = m_height;
}

void Screen::MarkDirty()
{
    m_dirty = true;
    // While a request is pending, further draws only set m_dirty.
    if (m_repaintAsked.exchange(true))
        return;
    std::function<void()> repaint;
    {
        std::lock_guard lock(m_callbackMutex);
        repaint = m_repaint;
    }
    if (repaint) {
        repaint();
        return;
    }
    const HWND window = ContextWindow();
    // Nobody to tell: the next draw asks again.
    if (!window || !PostMessageW(window, WM_SCREEN_DIRTY, 0, 0))
        m_repaintAsked = false;
}

bool Screen::TakeDirty()
{
    // Cleared before m_dirty, so a draw in between asks again. The other way round, that draw
    // would find the request still pending, and the screen would stay dirty with nobody told.
    m_repaintAsked = false;
    return m_dirty.exchange(false);
}

void Screen::SetRepaintCallback(std::function<void()> callback)
{
    std::lock_guard lock(m_callbackMutex);
    m_repaint = std::move(callback);
}

void Screen::SetVideoArea(const void* owner, int x, int y, int width, int height)
{
    {
        std::lock_guard lock(m_areaMutex);
        if (m_areaOwner == owner && m_area[0] == x && m_area[1] == y && m_area[2] == width && m_area[3] == height)
            return;
        m_areaOwner = owner;
        m_area[0] = x;
        m_area[1] = y;
        m_area[2] = width;
        m_area[3] = height;
    }
    MarkDirty();
}

void Screen::ClearVideoArea(const void* owner)
{
    {
        std::lock_guard lock(m_areaMutex);
        // A null m_areaOwner means no area, so a null `owner` would match it and ask for a
        // needless repaint.
        if (!owner || m_areaOwner != owner)
            return;
        m_areaOwner = nullptr;
    }
    MarkDirty();
}

bool Screen::VideoArea(int& x, int& y, int& width, int& height) const
{
    std::lock_guard lock(m_areaMutex);
    if (!m_areaOwner)
        return false;
    x = m_area[0];
    y = m_area[1];
    width = m_area[2];
    height = m_area[3];
    return true;
}

}  // namespace port::framework

int QueryRawFrameBuffer(RawFrameBufferInfo* info)
{
    if (!info)
        return 0;
    port::framework::Screen::Instance().FillRawFrameBufferInfo(*info);
    return 1;
}

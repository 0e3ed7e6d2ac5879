#pragma once
// The emulated handset screen: an RGB565 framebuffer in memory that the output nodes draw into
// and the user interface paints into its window. One lock guards the pixels. A draw marks the
// screen dirty and asks for a repaint without waiting: through the callback the user interface
// set, else by posting WM_SCREEN_DIRTY to the framework context's window. A repaint is asked for
// only when the screen turns dirty, so a slow painter is not flooded.
//
// The desktop shows the screen scaled and perhaps turned (its presentation). While it does, a
// video output node makes its picture once, at the size and turn it is shown at (the shown
// picture), instead of drawing it into the framebuffer for the desktop to scale and turn again.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "port/win32/messages.h"
#include "port/win32/never_destroyed.h"
#include "port/win32/types.h"

constexpr UINT WM_SCREEN_DIRTY = 0x8000 + 0x120;  // WM_APP range: no clash with the program's own

// The raw frame buffer query's answer, with the platform's field names.
constexpr int GETRAWFRAMEBUFFER = 0x00020001;
constexpr WORD FORMAT_565 = 1;
struct RawFrameBufferInfo {
    WORD wFormat;
    WORD wBPP;
    void* pFramePointer;
    int cxStride;  // bytes from one pixel to the next on a row
    int cyStride;  // bytes from one row to the next
    int cxPixels;
    int cyPixels;
};

namespace port::framework {

// How the desktop shows the framebuffer: scaled by `scale` and turned by `direction` (DIR_* flags,
// as PlacePicture takes them: the framebuffer is the picture placed, the desktop's pixels the
// screen it is placed on).
struct Presentation {
    double scale = 1.0;
    int direction = 0;
    bool Identity() const { return scale == 1.0 && direction == 0; }
    bool operator==(const Presentation&) const = default;
};

// A video picture made as the desktop shows it: 0xFFRRGGBB pixels, `width` a row. It stands for
// the framebuffer's video area, as `presentation` shows that area.
struct ShownPicture {
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
    Presentation presentation;
};

class Screen {
public:
    static constexpr int kDefaultWidth = 240;
    static constexpr int kDefaultHeight = 320;

    static Screen& Instance();

    // Sets the size of the screen as the system shows it and clears the pixels. `systemTurn` is the
    // system's own turn of the handset's panel for a landscape display (DIR_*, 0 when upright):
    // the framebuffer lies as the screen is shown, so nodes that write the panel directly undo
    // that turn (see OutputDirection). Moves the framebuffer: call before anyone holds its address.
    void Resize(int width, int height, int systemTurn = 0);
    int Width() const;
    int Height() const;
    int SystemTurn() const;
    // Bytes from one row to the next.
    int Pitch() const;

    // The pixels, for as long as the lock is held.
    std::unique_lock<std::mutex> Lock() { return std::unique_lock(m_mutex); }
    std::uint16_t* PixelsLocked() { return m_pixels.get(); }
    int WidthLocked() const { return m_width; }
    int HeightLocked() const { return m_height; }
    int SystemTurnLocked() const { return m_systemTurn; }

    // The shown picture, for as long as the lock is held; null while the video area's picture is
    // in the framebuffer.
    const ShownPicture* ShownPictureLocked() const { return m_shownValid ? &m_shown : nullptr; }
    // A node's newest picture: swapped with the shown one (`picture` gets the old buffer back, to
    // be drawn into next time), or, with UseFramebufferLocked, drawn into the framebuffer.
    void SwapShownPictureLocked(ShownPicture& picture);
    void UseFramebufferLocked() { m_shownValid = false; }

    // The desktop's presentation, set as it changes (any thread).
    void SetPresentation(const Presentation& presentation);
    Presentation GetPresentation() const;

    // A copy of the pixels, row after row.
    std::vector<std::uint16_t> Snapshot() const;
    void Fill(std::uint16_t colour);

    void FillRawFrameBufferInfo(RawFrameBufferInfo& info);

    // After a draw: marks the screen dirty and, when it was clean, asks for a repaint.
    void MarkDirty();
    // The painter: true when the screen was dirty; it is clean afterwards.
    bool TakeDirty();
    // Called (from the drawing thread, no lock held) instead of posting to the window.
    void SetRepaintCallback(std::function<void()> callback);

    // The video area: the physical rectangle a video output node last drew into, for the user
    // interface to show the framebuffer there. `owner` is the node; clearing with another owner
    // changes nothing. Both ask for a repaint when the area changes.
    void SetVideoArea(const void* owner, int x, int y, int width, int height);
    void ClearVideoArea(const void* owner);
    // False when no node has drawn since the area was last cleared.
    bool VideoArea(int& x, int& y, int& width, int& height) const;

private:
    friend class port::NeverDestroyed<Screen>;
    Screen();
    std::size_t PixelCountLocked() const { return static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height); }

    mutable std::mutex m_mutex;
    int m_width = kDefaultWidth;
    int m_height = kDefaultHeight;
    int m_systemTurn = 0;
    struct FreePixels {
        void operator()(std::uint16_t* pixels) const;
    };
    // Zeroed by calloc: pages nothing drew on are never touched (most starts play no video).
    std::unique_ptr<std::uint16_t[], FreePixels> m_pixels;
    ShownPicture m_shown;
    bool m_shownValid = false;
    std::atomic<bool> m_dirty{false};
    std::atomic<bool> m_repaintAsked{false};
    std::mutex m_callbackMutex;
    std::function<void()> m_repaint;
    mutable std::mutex m_areaMutex;
    const void* m_areaOwner = nullptr;
    int m_area[4] = {0, 0, 0, 0};
    Presentation m_presentation;
};

constexpr std::uint16_t Rgb565(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

}  // namespace port::framework

// Answers the raw frame buffer query; non-zero when filled.
int QueryRawFrameBuffer(RawFrameBufferInfo* info);

#pragma once
// The play slider between the view and the control panel: how far the play has gone, and a thumb
// the user drags to seek. When the stylus is lifted after a drag it sends its parent WM_HSCROLL
// with (percent << 16) | SB_THUMBPOSITION (percent 0..100) and the slider's window as lParam.
// It paints double-buffered; the thumb is drawn once into a cache at its display size.
#include <memory>

#include "port/ui/afx.h"

class COffscreenDC;

inline constexpr wchar_t kPlaySliderClass[] = L"STRAVO_PLAYSLIDER";

// Where the slider's parts lie in a client rectangle at a screen's dpi. Pure arithmetic.
struct SliderLayout {
    RECT bar;         // the track's inside
    RECT frame;       // the track with its one-pixel frame; also the range of hits and the thumb
    int thumbWidth;   // 22 at 96 dpi
    int thumbHalf;    // 11 at 96 dpi
    int deadZone;     // stylus moves closer than this to the thumb's centre leave it where it is
};
SliderLayout LayoutPlaySlider(const RECT& client, int dpiX, int dpiY);
// The thumb's centre for a percentage (clamped to 0..100).
int SliderCentreFor(const SliderLayout& layout, float percent);
// The percentage at x, clamped to 0..100; 0 when the frame has no width to divide by.
float SliderPercentAt(const SliderLayout& layout, int x);
// The thumb's rectangle around a centre: never left of 0, never past the client's right edge.
RECT SliderThumbRect(const SliderLayout& layout, const RECT& client, int centreX);

class CPlaySlider : public CWnd {
public:
    // Registers the slider's window class (once).
    static void RegisterWindowClass();

    CPlaySlider();
    ~CPlaySlider() override;

    // Switching changes the position back to 0; while off, positions and the stylus are ignored.
    void SetSeekEnabled(int on);
    int IsSeekEnabled() const { return m_nEnabled; }
    // Percent 0..100; a change of less than one percent (either way) is ignored.
    void SetPosition(float percent);
    float GetPosition() const { return m_fPosition; }

    bool IsDragging() const { return m_bDragging; }
    const RECT& ThumbRect() const { return m_rcThumb; }
    const RECT& PlayedRect() const { return m_rcPlayed; }
    const SliderLayout& Layout() const { return m_layout; }

protected:
    int OnCreate(CREATESTRUCTW* cs) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnPaint() override;
    void OnLButtonDown(UINT flags, POINT point) override;
    void OnMouseMove(UINT flags, POINT point) override;
    void OnLButtonUp(UINT flags, POINT point) override;
    void OnDestroy() override;

private:
    void PlaceThumb(float percent);
    void MoveThumbTo(int x);
    // The stylus at x moves the thumb: inside the frame, and away from the thumb's centre.
    bool Follows(int x) const;

    CBitmap m_bmpThumb;
    CBitmap m_bmpThumbDown;
    float m_fPosition = 0.0f;
    bool m_bDragging = false;
    int m_nEnabled = 0;
    std::unique_ptr<COffscreenDC> m_pThumbCache;
    std::unique_ptr<COffscreenDC> m_pThumbDownCache;
    SliderLayout m_layout{};
    RECT m_rcPlayed{};
    RECT m_rcThumb{};
    int m_nThumbCentre = 0;
    int m_nDpiX = 96;
    int m_nDpiY = 96;
};

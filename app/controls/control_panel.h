#pragma once
// The control panel at the bottom of the main window: play/pause, the time text, the percent
// text, mute/unmute, the volume track with its knob and full screen. It draws itself from the
// program's bitmaps, tells its parent what the user touched (WM_COMMAND, sent) and the volume
// (WM_HSCROLL with (volume << 16) | SB_THUMBPOSITION and the panel's window as lParam: posted
// while the knob is dragged, sent when it is let go), and shows what the frame tells it.
#include <string>

#include "port/ui/afx.h"

inline constexpr wchar_t kControlPanelClass[] = L"STRAVO_CONTROLPANEL";

// A tap on the time text (no window handles it yet).
constexpr UINT ID_TIME_TAP = 32805;

inline constexpr wchar_t kPanelInitialTime[] = L"  00:00/00:00  ";
inline constexpr wchar_t kPanelInitialPercent[] = L"0.0%";

// The panel's areas. The play/pause and mute/unmute pairs share a rectangle.
enum PanelArea : int {
    PANEL_AREA_NONE = -1,
    PANEL_AREA_PLAY = 0,
    PANEL_AREA_PAUSE = 1,
    PANEL_AREA_TIME = 2,
    PANEL_AREA_PERCENT = 3,
    PANEL_AREA_MUTE = 4,
    PANEL_AREA_UNMUTE = 5,
    PANEL_AREA_FULL_SCREEN = 6,
    PANEL_AREA_KNOB = 7,
};

// The rectangles of a panel of `width` x `height` at a screen's dpi, with the time and percent
// texts `timeWidth` and `percentWidth` pixels wide in the panel's font. Pure arithmetic.
struct PanelLayout {
    RECT play;
    RECT time;
    RECT percent;
    RECT mute;
    RECT volume;
    RECT track;
    RECT fullScreen;
    int gap;
    int trackInset;
};
PanelLayout LayoutControlPanel(int width, int height, int dpiX, int dpiY, int timeWidth, int percentWidth);
// The knob's centre for a volume (clamped to 0..100).
int PanelKnobX(const RECT& track, int volume);
// The volume at x on the track, clamped to 0..100; -1 when the track has no width to divide by.
int PanelVolumeAt(const RECT& track, int x);

class CControlPanel : public CWnd {
public:
    // Registers the panel's window class (once).
    static void RegisterWindowClass();

    CControlPanel();
    ~CControlPanel() override;

    // Stores the volume (clamped to 0..100), moves the knob and redraws the volume area at once.
    void SetVolume(int percent);
    // Both ignored while the panel is not ready; the area is redrawn at once.
    void SetTimeText(const std::wstring& text);
    void SetPercentText(const std::wstring& text);
    // "  00:00/00:00  " and "0.0%", both redrawn at once.
    void ResetTexts();
    void SetShowPlay(bool play);
    void SetMuted(bool muted);
    // Play, pause and full screen act only while the panel is ready (a play is queued or runs).
    void SetReady(bool ready);

    bool IsShowingPlay() const { return m_bShowPlay; }
    bool IsMuted() const { return m_bMuted; }
    bool IsReady() const { return m_bReady; }
    int Volume() const { return m_nVolume; }
    int KnobX() const { return m_nKnobX; }
    int PressedArea() const { return m_nPressedArea; }
    const std::wstring& TimeText() const { return m_strTime; }
    const std::wstring& PercentText() const { return m_strPercent; }
    const PanelLayout& Layout() const { return m_layout; }

protected:
    int OnCreate(CREATESTRUCTW* cs) override;
    void OnSize(UINT type, int cx, int cy) override;
    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnPaint() override;
    void OnLButtonDown(UINT flags, POINT point) override;
    void OnMouseMove(UINT flags, POINT point) override;
    void OnLButtonUp(UINT flags, POINT point) override;
    void OnHScroll(UINT code, UINT pos, CWnd* from) override;
    void OnDestroy() override;

private:
    void Relayout();
    void RelayoutAndRepaint();
    // Width of a text in the panel's font.
    int TextWidth(const std::wstring& text);
    RECT AreaRect(int area) const;
    bool HasKnobArea() const;
    void RedrawArea(int area);
    void DrawButton(CDC& dc, int area);
    void DrawKnob(CDC& dc);
    void MoveKnobTo(int x);
    UINT CommandOf(int area) const;

    int m_nPressedArea = PANEL_AREA_NONE;
    bool m_bPressed = false;
    bool m_bShowPlay = true;
    bool m_bMuted = false;
    CBitmap m_images[8];
    CBitmap m_pressedImages[8];
    std::wstring m_strTime = kPanelInitialTime;
    std::wstring m_strPercent = kPanelInitialPercent;
    int m_nVolume = 0;
    int m_nKnobX = 0;
    bool m_bReady = false;
    PanelLayout m_layout{};
    int m_nTimeTextRoom = 0;  // width of the time text the layout was made for
    int m_nDpiX = 96;
    int m_nDpiY = 96;
    CFont m_font;
};

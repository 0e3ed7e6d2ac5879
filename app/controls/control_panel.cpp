/*
 * Lays out, draws and runs a strip of buttons, two texts and a volume track. Relayout measures the
 * texts and stores the rectangles and knob position that painting and the stylus handlers read. A
 * press lives in m_nPressedArea and m_bPressed from button down, through moves, to button up,
 * which flips the play or mute picture itself and then tells the parent. The setters change stored
 * state and repaint, but send nothing back. RegisterWindowClass has to run before a window of its
 * class can be created.
 */
#include "app/controls/control_panel.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "app/controls/app_bitmaps.h"
#include "app/frame/command_ids.h"
#include "app/settings/soft_volume.h"

namespace {

constexpr COLORREF kMask = RGB(255, 0, 255);
constexpr COLORREF kTextColour = RGB(255, 255, 255);
// The percent area is sized for this text and not for the current one, so a changing percent never
// shifts the areas to its right.
constexpr wchar_t kWidestPercent[] = L"100%";

// The images of the areas that have one (0, 1, 4, 5, 6, 7), normal and pressed.
struct AreaImages {
    // A PanelArea value, which is also the index into m_images and m_pressedImages.
    int area;
    UINT normal;
    UINT pressed;
};
constexpr AreaImages kAreaImages[] = {
    {PANEL_AREA_PLAY, IDB_PLAY, IDB_PLAY_DOWN},
    {PANEL_AREA_PAUSE, IDB_PAUSE, IDB_PAUSE_DOWN},
    {PANEL_AREA_MUTE, IDB_MUTE, IDB_MUTE_DOWN},
    {PANEL_AREA_UNMUTE, IDB_UNMUTE, IDB_UNMUTE_DOWN},
    {PANEL_AREA_FULL_SCREEN, IDB_FULLSCREEN, IDB_FULLSCREEN_DOWN},
    {PANEL_AREA_KNOB, IDB_VOLUME_KNOB, IDB_VOLUME_KNOB_DOWN},
};

bool Meets(const RECT& update, const RECT& part)
{
    // An empty rectangle meets nothing, so an area squeezed to no width is not drawn.
    RECT overlap{};
    return IntersectRect(&overlap, &update, &part) != FALSE;
}

TRIVERTEX Vertex(LONG x, LONG y, int r, int g, int b)
{
    // Gradient colours have 16 bits a channel, so the 8-bit value goes into the high byte: 180
    // becomes 46080.
    return TRIVERTEX{x, y, static_cast<COLOR16>(r << 8), static_cast<COLOR16>(g << 8), static_cast<COLOR16>(b << 8), 0};
}

}  // namespace

PanelLayout LayoutControlPanel(int width, int height, int dpiX, int dpiY, int timeWidth, int percentWidth)
{
    PanelLayout layout{};
    // At 96 dpi the gap is 2, the play button 17 wide, the other buttons 16 and the percent
    // padding 8; at 192 dpi they are 4, 34, 32 and 16.
    const int g = (dpiX + 24) * 2 / 96;
    const int playWidth = (dpiX * 17 + 48) / 96;
    const int buttonWidth = (dpiX + 3) * 16 / 96;
    const int percentPad = (dpiX + 6) * 8 / 96;
    layout.gap = g;
    layout.trackInset = (dpiX + 4) * 12 / 192;

    // Areas are placed from the left up to mute, and full screen from the right edge. At 96 dpi,
    // 400 wide, with texts of 80 and 30, play is 2 to 19, time 19 to 103, percent 105 to 143, mute
    // 143 to 159 and full screen 382 to 398.
    layout.play = RECT{g, 0, g + playWidth, height};
    const int timeLeft = layout.play.right;
    layout.time = RECT{timeLeft, 0, timeLeft + g + timeWidth + g, height};
    const int percentLeft = layout.time.right + g;
    layout.percent = RECT{percentLeft, 0, percentLeft + percentWidth + percentPad, height};
    layout.mute = RECT{layout.percent.right, 0, layout.percent.right + buttonWidth, height};
    layout.fullScreen = RECT{width - g - buttonWidth, 0, width - g, height};
    // The volume area takes what is left, 161 to 380 in that example, with the track at 167 to
    // 374. On a narrow panel right can fall below left; HasKnobArea then switches the knob off.
    layout.volume = RECT{layout.mute.right + g, 0, layout.fullScreen.left - g, height};
    const int halfTrack = (dpiY + 8) * 6 / 192;
    layout.track = RECT{layout.volume.left + layout.trackInset, height / 2 - halfTrack,
                        layout.volume.right - layout.trackInset, halfTrack + height / 2};
    return layout;
}

int PanelKnobX(const RECT& track, int volume)
{
    const std::int64_t span = std::max<std::int64_t>(track.right - track.left, 0);
    // On a track from 167 to 374, volume 50 gives 167 + 207 * 50 / 100 = 270.
    return track.left + static_cast<int>(span * std::clamp(volume, 0, 100) / 100);
}

int PanelVolumeAt(const RECT& track, int x)
{
    const std::int64_t span = track.right - track.left;
    // A panel too narrow for its texts leaves no track to divide by.
    if (span <= 0)
        return -1;
    // Rounds down, as PanelKnobX does, so the two are not exact inverses: x = 270 on that track
    // gives 10300 / 207 = 49.
    return static_cast<int>(std::clamp<std::int64_t>((static_cast<std::int64_t>(x) - track.left) * 100 / span, 0, 100));
}

// ---- the window -----------------------------------------------------------------------------

void CControlPanel::RegisterWindowClass()
{
    WNDCLASSW windowClass{};
    windowClass.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    // The class brush paints nothing; OnEraseBkgnd draws the whole background.
    windowClass.hbrBackground = static_cast<HBRUSH>(static_cast<CGdiObject*>(GetStockObject(HOLLOW_BRUSH)));
    windowClass.lpszClassName = kControlPanelClass;
    AfxRegisterClass(&windowClass);
}

CControlPanel::CControlPanel() = default;

CControlPanel::~CControlPanel() = default;

int CControlPanel::OnCreate(CREATESTRUCTW* cs)
{
    if (CWnd::OnCreate(cs) == -1)
        return -1;
    for (const AreaImages& images : kAreaImages) {
        m_images[images.area].LoadBitmapW(images.normal);
        m_pressedImages[images.area].LoadBitmapW(images.pressed);
    }
    const int dpiX = ::GetDeviceCaps(nullptr, LOGPIXELSX);
    const int dpiY = ::GetDeviceCaps(nullptr, LOGPIXELSY);
    // The layout and the picture sizes multiply by these, so a screen that reports no dpi counts
    // as 96.
    m_nDpiX = dpiX > 0 ? dpiX : 96;
    m_nDpiY = dpiY > 0 ? dpiY : 96;
    m_font.CreateFontW(-(11 * m_nDpiY / 96), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, ANTIALIASED_QUALITY,
                       0, ui::FontFaceName());
    // Replaces a volume set before the window existed. The knob gets its place from the next
    // Relayout.
    m_nVolume = CSoftVolume::Instance().Percent();
    return 0;
}

void CControlPanel::OnDestroy()
{
    if (::GetCapture() == m_hWnd)
        ::ReleaseCapture();
    CWnd::OnDestroy();
}

void CControlPanel::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    Relayout();
}

void CControlPanel::Relayout()
{
    RECT client{};
    GetClientRect(&client);
    // Remembered so that SetTimeText and ResetTexts can tell whether a new text still fits this
    // layout.
    m_nTimeTextRoom = TextWidth(m_strTime);
    m_layout = LayoutControlPanel(client.right, client.bottom, m_nDpiX, m_nDpiY, m_nTimeTextRoom,
                                  TextWidth(kWidestPercent));
    // Has to follow the new layout, since the knob's place depends on the track. It is worked out
    // from the stored volume, so resizing does not change the volume.
    m_nKnobX = PanelKnobX(m_layout.track, m_nVolume);
}

int CControlPanel::TextWidth(const std::wstring& text)
{
    // Needs an existing window for its DC, which is why SetTimeText and ResetTexts test m_hWnd
    // before measuring.
    CClientDC dc(this);
    if (!m_font.IsEmpty())
        dc.SelectObject(&m_font);
    return dc.GetTextExtent(text).cx;
}

void CControlPanel::RelayoutAndRepaint()
{
    Relayout();
    Invalidate(TRUE);
    UpdateWindow();
}

bool CControlPanel::HasKnobArea() const
{
    return m_layout.track.right > m_layout.track.left;
}

RECT CControlPanel::AreaRect(int area) const
{
    switch (area) {
    case PANEL_AREA_PLAY:
    case PANEL_AREA_PAUSE: return m_layout.play;
    case PANEL_AREA_TIME: return m_layout.time;
    case PANEL_AREA_PERCENT: return m_layout.percent;
    case PANEL_AREA_MUTE:
    case PANEL_AREA_UNMUTE: return m_layout.mute;
    case PANEL_AREA_FULL_SCREEN: return m_layout.fullScreen;
    // The whole volume area and not just the track, because the knob reaches past the track's ends
    // by half its width.
    case PANEL_AREA_KNOB: return m_layout.volume;
    default: return RECT{0, 0, 0, 0};
    }
}

UINT CControlPanel::CommandOf(int area) const
{
    switch (area) {
    case PANEL_AREA_PLAY: return ID_PLAY;
    case PANEL_AREA_PAUSE: return ID_PAUSE;
    case PANEL_AREA_TIME: return ID_TIME_TAP;
    case PANEL_AREA_MUTE: return ID_MUTE;
    case PANEL_AREA_UNMUTE: return ID_UNMUTE;
    case PANEL_AREA_FULL_SCREEN: return ID_FULL_SCREEN;
    // The percent text has no command, and the knob reports through WM_HSCROLL.
    default: return 0;
    }
}

void CControlPanel::RedrawArea(int area)
{
    if (!m_hWnd)
        return;
    const RECT rect = AreaRect(area);
    // Erasing redraws the gradient first. Texts and pictures are drawn transparently, so the old
    // ones would otherwise show through.
    InvalidateRect(&rect, TRUE);
    UpdateWindow();
}

// ---- what the frame tells it ----------------------------------------------------------------

void CControlPanel::SetVolume(int percent)
{
    m_nVolume = std::clamp(percent, 0, 100);
    m_nKnobX = PanelKnobX(m_layout.track, m_nVolume);
    RedrawArea(PANEL_AREA_KNOB);
}

void CControlPanel::SetTimeText(const std::wstring& text)
{
    if (!m_bReady)
        return;
    m_strTime = text;
    // A longer time text (a play of hours) gets the room it needs at once; the areas to its
    // right move along.
    if (m_hWnd && TextWidth(m_strTime) > m_nTimeTextRoom) {
        RelayoutAndRepaint();
        return;
    }
    // A shorter text keeps the wider room, so the areas do not jump back and forth; only
    // ResetTexts or a resize narrows it.
    RedrawArea(PANEL_AREA_TIME);
}

void CControlPanel::SetPercentText(const std::wstring& text)
{
    if (!m_bReady)
        return;
    m_strPercent = text;
    RedrawArea(PANEL_AREA_PERCENT);
}

void CControlPanel::ResetTexts()
{
    // Unlike the two setters this does not ask for m_bReady, so the texts can be reset on a panel
    // that is not ready.
    m_strTime = kPanelInitialTime;
    m_strPercent = kPanelInitialPercent;
    if (m_hWnd && TextWidth(m_strTime) != m_nTimeTextRoom) {
        RelayoutAndRepaint();
        return;
    }
    RedrawArea(PANEL_AREA_TIME);
    RedrawArea(PANEL_AREA_PERCENT);
}

void CControlPanel::SetShowPlay(bool play)
{
    // A tap has already flipped the picture in OnLButtonUp, so a parent that confirms the same
    // state causes no second repaint.
    if (m_bShowPlay == play)
        return;
    m_bShowPlay = play;
    if (m_hWnd)
        InvalidateRect(&m_layout.play, TRUE);
}

void CControlPanel::SetMuted(bool muted)
{
    if (m_bMuted == muted)
        return;
    m_bMuted = muted;
    if (m_hWnd)
        InvalidateRect(&m_layout.mute, TRUE);
}

void CControlPanel::SetReady(bool ready)
{
    m_bReady = ready;
}

// ---- drawing ---------------------------------------------------------------------------------

BOOL CControlPanel::OnEraseBkgnd(CDC* dc)
{
    if (!dc)
        return FALSE;
    RECT client{};
    GetClientRect(&client);
    const LONG middle = client.bottom / 2;
    // Light above the middle, nearly black below it.
    TRIVERTEX vertices[4] = {
        Vertex(client.left, client.top, 180, 180, 180),
        Vertex(client.right, middle, 83, 83, 83),
        Vertex(client.left, middle, 16, 14, 14),
        Vertex(client.right, client.bottom, 97, 95, 93),
    };
    // Each pair names the upper left and lower right vertex of one band, and the two bands meet at
    // the middle.
    GRADIENT_RECT spans[2] = {{0, 1}, {2, 3}};
    dc->GradientFill(vertices, 4, spans, 2, GRADIENT_FILL_RECT_V);
    if (HasKnobArea()) {
        // The groove belongs to the background, so OnPaint draws the knob on top of it. It lies
        // one pixel outside the track.
        RECT groove = m_layout.track;
        InflateRect(&groove, 1, 1);
        DrawEdge(dc, &groove, BDR_SUNKENINNER, BF_RECT);
    }
    return TRUE;
}

void CControlPanel::DrawButton(CDC& dc, int area)
{
    const bool pressed = m_bPressed && m_nPressedArea == area;
    CBitmap& image = pressed ? m_pressedImages[area] : m_images[area];
    if (image.IsEmpty())
        return;
    const SIZE size = image.GetSize();
    // Pictures are made for 96 dpi and scaled with rounding: 17 pixels at 144 dpi give (2448 + 48)
    // / 96 = 26.
    const int width = (size.cx * m_nDpiX + 48) / 96;
    const int height = (size.cy * m_nDpiY + 48) / 96;
    const RECT rect = AreaRect(area);
    CDC memory;
    memory.CreateCompatibleDC(&dc);
    CBitmap* old = memory.SelectObject(&image);
    dc.TransparentBlt(rect.left + (rect.right - rect.left - width) / 2, rect.top + (rect.bottom - rect.top - height) / 2,
                      width, height, &memory, 0, 0, size.cx, size.cy, kMask);
    // The bitmap must leave this DC before it can be selected into another at the next paint.
    memory.SelectObject(old);
}

void CControlPanel::DrawKnob(CDC& dc)
{
    if (!HasKnobArea())
        return;
    const bool pressed = m_bPressed && m_nPressedArea == PANEL_AREA_KNOB;
    CBitmap& image = pressed ? m_pressedImages[PANEL_AREA_KNOB] : m_images[PANEL_AREA_KNOB];
    if (image.IsEmpty())
        return;
    const SIZE size = image.GetSize();
    // The size comes from the dpi and not from the bitmap. At 96 dpi it is 12, twice the track
    // inset, so at either end of the track the knob just touches the edge of the volume area.
    const int width = (m_nDpiX + 4) * 12 / 96;
    const int height = (m_nDpiY + 4) * 12 / 96;
    const RECT& area = m_layout.volume;
    CDC memory;
    memory.CreateCompatibleDC(&dc);
    CBitmap* old = memory.SelectObject(&image);
    // The knob stays inside the volume area.
    const int saved = dc.SaveDC();
    dc.IntersectClipRect(&area);
    dc.TransparentBlt(m_nKnobX - width / 2, (area.top + area.bottom) / 2 - height / 2, width, height, &memory, 0, 0,
                      size.cx, size.cy, kMask);
    dc.RestoreDC(saved);
    memory.SelectObject(old);
}

void CControlPanel::OnPaint()
{
    CPaintDC dc(this);
    const RECT update = dc.m_ps.rcPaint;
    if (Meets(update, m_layout.play))
        DrawButton(dc, m_bShowPlay ? PANEL_AREA_PLAY : PANEL_AREA_PAUSE);
    if (Meets(update, m_layout.mute))
        DrawButton(dc, m_bMuted ? PANEL_AREA_UNMUTE : PANEL_AREA_MUTE);
    if (Meets(update, m_layout.fullScreen))
        DrawButton(dc, PANEL_AREA_FULL_SCREEN);
    CFont* oldFont = m_font.IsEmpty() ? nullptr : dc.SelectObject(&m_font);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(kTextColour);
    // The rectangle is copied because DrawTextW takes a pointer it may write through; the text is
    // passed by pointer to avoid a copy.
    for (auto [rect, text] : {std::pair{m_layout.time, &m_strTime}, std::pair{m_layout.percent, &m_strPercent}}) {
        if (Meets(update, rect))
            dc.DrawTextW(*text, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    if (oldFont)
        dc.SelectObject(oldFont);
    if (Meets(update, m_layout.volume))
        DrawKnob(dc);
}

// ---- the stylus ------------------------------------------------------------------------------

void CControlPanel::MoveKnobTo(int x)
{
    const int volume = PanelVolumeAt(m_layout.track, x);
    // Without a track both the knob and the volume stay as they were. Redrawing and telling the
    // parent are left to the callers.
    if (volume < 0)
        return;
    m_nKnobX = std::clamp<int>(x, m_layout.track.left, m_layout.track.right);
    m_nVolume = volume;
}

void CControlPanel::OnLButtonDown(UINT flags, POINT point)
{
    if (::GetKeyState(VK_MENU) < 0)
        return;
    m_bPressed = true;
    // Only x is tested, so a press at any height of the panel over the track takes the knob.
    const bool onTrack = HasKnobArea() && point.x >= m_layout.track.left && point.x <= m_layout.track.right;
    if (PtInRect(&m_layout.play, point)) {
        m_nPressedArea = m_bShowPlay ? PANEL_AREA_PLAY : PANEL_AREA_PAUSE;
    } else if (PtInRect(&m_layout.time, point)) {
        m_nPressedArea = PANEL_AREA_TIME;
    } else if (PtInRect(&m_layout.mute, point)) {
        m_nPressedArea = m_bMuted ? PANEL_AREA_UNMUTE : PANEL_AREA_MUTE;
    } else if (PtInRect(&m_layout.fullScreen, point)) {
        m_nPressedArea = PANEL_AREA_FULL_SCREEN;
    } else if (onTrack) {
        m_nPressedArea = PANEL_AREA_KNOB;
        // The knob jumps to the stylus at once; the parent hears of it when a drag moves it on or
        // when it is let go.
        MoveKnobTo(point.x);
    } else {
        m_nPressedArea = PANEL_AREA_NONE;
        m_bPressed = false;
        return;
    }
    ::SetCapture(m_hWnd);
    // The press is stored before this redraw because DrawButton and DrawKnob read it to pick the
    // pressed picture. With the capture held, moves and the release outside the panel still arrive
    // here.
    RedrawArea(m_nPressedArea);
    CWnd::OnLButtonDown(flags, point);
}

void CControlPanel::OnMouseMove(UINT flags, POINT point)
{
    // A cancelled press keeps its area and clears only m_bPressed, so a stylus that slides from a
    // button onto the track can still take the knob.
    if (!(flags & MK_LBUTTON) || m_nPressedArea == PANEL_AREA_NONE)
        return;
    RECT client{};
    GetClientRect(&client);
    RECT narrowed = m_layout.volume;
    narrowed.left += m_layout.trackInset;
    narrowed.right -= m_layout.trackInset;
    const bool insidePanel = point.y >= client.top && point.y < client.bottom;
    // A knob that is held follows the stylus to either end of the track, however far it goes.
    const bool holdingKnob = m_bPressed && m_nPressedArea == PANEL_AREA_KNOB;
    if (HasKnobArea() && insidePanel && (holdingKnob || PtInRect(&narrowed, point))) {
        const int x = std::clamp<int>(point.x, m_layout.track.left, m_layout.track.right);
        const int threshold = (m_nDpiX + 16) * 3 / 96;
        const bool atEnd = x == m_layout.track.left || x == m_layout.track.right;
        // Small moves are skipped, below 3 pixels at 96 dpi. The ends are exempt so that 0 and 100
        // can be reached: a knob at 372 still goes to a track end at 374.
        if (std::abs(x - m_nKnobX) >= threshold || (atEnd && x != m_nKnobX)) {
            const int previous = m_nPressedArea;
            m_nPressedArea = PANEL_AREA_KNOB;
            m_bPressed = true;
            // By now the pressed area is the knob, so the button the stylus came from is drawn in
            // its normal picture.
            if (previous != PANEL_AREA_KNOB)
                RedrawArea(previous);
            MoveKnobTo(x);
            RedrawArea(PANEL_AREA_KNOB);
            if (CWnd* parent = GetParent())
                parent->PostMessageW(WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, m_nVolume),
                                     reinterpret_cast<LPARAM>(m_hWnd));
        }
        // Also taken when the move was too small, so that a held knob does not reach the
        // cancelling below.
        return;
    }
    // A knob dragged above or below the panel gets here too and is let go with its last volume.
    // Back over the track, it is taken again once the stylus is far enough from it.
    const RECT area = AreaRect(m_nPressedArea);
    if (m_bPressed && !PtInRect(&area, point)) {
        // Off the button: its press is cancelled, even if the stylus comes back.
        m_bPressed = false;
        RedrawArea(m_nPressedArea);
    }
}

void CControlPanel::OnLButtonUp(UINT flags, POINT point)
{
    if (::GetCapture() == m_hWnd)
        ::ReleaseCapture();
    const int area = m_nPressedArea;
    // A cancelled press ends here without a command.
    if (area == PANEL_AREA_NONE || !m_bPressed) {
        m_nPressedArea = PANEL_AREA_NONE;
        m_bPressed = false;
        return;
    }
    // The area to redraw, which differs from the tapped one when the tap flips a pair.
    int shown = area;
    switch (area) {
    case PANEL_AREA_PLAY:
        // With nothing to play the picture stays on play, and no command is sent below.
        if (m_bReady) {
            m_bShowPlay = false;
            shown = PANEL_AREA_PAUSE;
        }
        break;
    case PANEL_AREA_PAUSE:
        m_bShowPlay = true;
        shown = PANEL_AREA_PLAY;
        break;
    case PANEL_AREA_MUTE:
        m_bMuted = true;
        shown = PANEL_AREA_UNMUTE;
        break;
    case PANEL_AREA_UNMUTE:
        m_bMuted = false;
        shown = PANEL_AREA_MUTE;
        break;
    default:
        break;
    }
    // Cleared before the redraw so that the normal picture is drawn.
    m_bPressed = false;
    m_nPressedArea = shown;
    RedrawArea(shown);
    m_nPressedArea = PANEL_AREA_NONE;
    CWnd* parent = GetParent();
    if (!parent)
        return;
    // SendMessageW runs the parent's handlers before it returns, and they may change this panel or
    // destroy its window. So the press is fully cleared first, and the handle is kept for the
    // IsWindow test at the end.
    const HWND self = m_hWnd;
    if (area == PANEL_AREA_KNOB) {
        parent->SendMessageW(WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, m_nVolume), reinterpret_cast<LPARAM>(self));
    } else if (const UINT command = CommandOf(area); command != 0) {
        // Mute, unmute and the time text work without a play.
        const bool needsReady = area == PANEL_AREA_PLAY || area == PANEL_AREA_PAUSE || area == PANEL_AREA_FULL_SCREEN;
        if (m_bReady || !needsReady)
            parent->SendMessageW(WM_COMMAND, command, 0);
    }
    if (::IsWindow(self))
        CWnd::OnLButtonUp(flags, point);
}

// Does nothing, so a WM_HSCROLL that reaches the panel itself has no effect on the volume.
void CControlPanel::OnHScroll(UINT, UINT, CWnd*)
{
}

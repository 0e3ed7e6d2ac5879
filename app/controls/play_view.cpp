#include "app/controls/play_view.h"

#include "app/frame/app_messages.h"
#include "app/frame/command_ids.h"

namespace {

constexpr COLORREF kTextColour = RGB(255, 255, 255);
constexpr COLORREF kErrorColour = RGB(255, 0, 0);
constexpr COLORREF kListTextColour = RGB(255, 255, 225);

void CreateStripFont(CFont& font, int height)
{
    font.CreateFontW(-height, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, ANTIALIASED_QUALITY, 0,
                     ui::FontFaceName());
}

int StripTextWidth(const std::wstring& text, int fontHeight)
{
    CFont font;
    CreateStripFont(font, fontHeight);
    CDC dc;
    dc.SelectObject(&font);
    return dc.GetTextExtent(text).cx;
}

}  // namespace

int CPlayView::ScreenDpi()
{
    const int read = ::GetDeviceCaps(nullptr, LOGPIXELSX);
    return read > 0 ? read : -1;
}

BOOL CPlayView::PreCreateWindow(CREATESTRUCTW& cs)
{
    if (!CWnd::PreCreateWindow(cs))
        return FALSE;
    cs.style &= ~static_cast<LONG>(WS_BORDER);
    cs.lpszClass = AfxRegisterWndClass(CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, LoadCursorW(nullptr, IDC_ARROW),
                                       static_cast<HBRUSH>(static_cast<CGdiObject*>(GetStockObject(BLACK_BRUSH))));
    return TRUE;
}

int CPlayView::OnCreate(CREATESTRUCTW* cs)
{
    if (CWnd::OnCreate(cs) == -1)
        return -1;
    const int dpi = ScreenDpi();
    m_anim.Create(ScaleForDpi(16, dpi));
    m_wndAudio.CreatePanel(this);
    m_bmpLogo.LoadBitmapW(IDB_LOGO);
    m_wndList.Create(WS_CHILD, RECT{0, 0, 0, 0}, this, IDC_VIEW_LIST);
    m_wndList.ResetContent();
    if (!m_wndList.Source())
        m_wndList.SetSource(MakeCatalogRecmdSource());
    const CWinApp* app = AfxGetApp();
    if (m_wndList.Fill(0) && (!app || app->m_lpCmdLine.empty()))
        SetMode(MODE_LIST);
    CreateStripFont(m_font, ScaleForDpi(kStripFontHeight, dpi));
    m_listBrush.CreateSolidBrush(RGB(0, 0, 0));
    return 0;
}

void CPlayView::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    RECT client{};
    GetClientRect(&client);
    const SIZE logo = m_bmpLogo.IsEmpty() ? SIZE{0, 0} : m_bmpLogo.GetSize();
    const ViewGeometry geometry = ComputeViewGeometry(client, ScreenDpi(), logo.cx, logo.cy);
    m_rcVideo = geometry.video;
    m_rcBusy = geometry.busy;
    m_rcStatus = geometry.status;
    m_rcSpeed = geometry.speed;
    m_rcLogo = geometry.logo;
    if (m_wndAudio.GetSafeHwnd())
        m_wndAudio.MoveWindow(m_rcVideo, TRUE);
    if (m_wndList.GetSafeHwnd())
        m_wndList.MoveWindow(client.left, client.top, client.right - client.left,
                             client.bottom - client.top - ScaleForDpi(16, ScreenDpi()), TRUE);
}

void CPlayView::SetMode(int mode, bool repaintScreen)
{
    if (mode == m_nMode && !repaintScreen)
        return;
    if (repaintScreen) {
        CWindowDC screen(nullptr);
        screen.FillSolidRect(0, 0, screen.GetDeviceCaps(HORZRES), screen.GetDeviceCaps(VERTRES), RGB(0, 0, 0));
    }
    switch (m_nMode) {
    case MODE_LIST:
        m_wndList.ShowWindow(SW_HIDE);
        break;
    case MODE_VIDEO:
        Invalidate(TRUE);
        break;
    case MODE_AUDIO:
        m_wndAudio.ShowWindow(SW_HIDE);
        break;
    default:
        break;
    }
    m_nMode = mode;
    switch (mode) {
    case MODE_LOGO:
    case MODE_VIDEO:
        Invalidate(TRUE);
        break;
    case MODE_LIST:
        m_wndList.ShowWindow(SW_SHOW);
        break;
    case MODE_AUDIO:
        m_wndAudio.ShowWindow(SW_SHOW);
        break;
    default:
        break;
    }
    // The list shows no speed, so the status may take its room.
    const RECT texts = TextPart();
    InvalidateRect(&texts, TRUE);
}

void CPlayView::SetStatusText(const std::wstring& text, bool busy, bool red)
{
    if (busy) {
        m_bBusy = true;
        SetTimer(TIMER_BUSY_ANIMATION, 100);
    } else {
        m_bBusy = false;
        KillTimer(TIMER_BUSY_ANIMATION);
        InvalidateRect(&m_rcBusy, TRUE);
    }
    m_strStatus = text;
    m_bRed = red;
    // Either text may move where the status ends: the two are redrawn together.
    const RECT texts = TextPart();
    InvalidateRect(&texts, TRUE);
}

void CPlayView::SetSpeedText(const std::wstring& text)
{
    m_strSpeed = text;
    m_bSpeedShown = true;
    const RECT texts = TextPart();
    InvalidateRect(&texts, TRUE);
}

bool CPlayView::SpeedTextShown() const
{
    return m_nMode != MODE_LIST && m_bSpeedShown && !m_strSpeed.empty();
}

RECT CPlayView::TextPart() const
{
    RECT part{};
    UnionRect(&part, &m_rcStatus, &m_rcSpeed);
    return part;
}

StatusLayout CPlayView::StatusTextLayout() const
{
    const int dpi = ScreenDpi();
    const int speedWidth = SpeedTextShown() ? StripTextWidth(m_strSpeed, ScaleForDpi(kStripFontHeight, dpi)) : 0;
    return FitStatusText(m_rcStatus, m_rcSpeed, speedWidth, dpi,
                         [this](int height) { return StripTextWidth(m_strStatus, height); });
}

bool CPlayView::Touches(const RECT& updateRect, const RECT& part) const
{
    RECT overlap{};
    return IntersectRect(&overlap, &updateRect, &part) != FALSE;
}

void CPlayView::OnPaint()
{
    CPaintDC dc(this);
    const RECT update = dc.m_ps.rcPaint;
    if (m_nMode == MODE_LOGO && !m_bmpLogo.IsEmpty() && Touches(update, m_rcLogo)) {
        CDC memory;
        memory.CreateCompatibleDC(&dc);
        CBitmap* old = memory.SelectObject(&m_bmpLogo);
        const SIZE size = m_bmpLogo.GetSize();
        dc.StretchBlt(m_rcLogo.left, m_rcLogo.top, m_rcLogo.right - m_rcLogo.left, m_rcLogo.bottom - m_rcLogo.top,
                      &memory, 0, 0, size.cx, size.cy, SRCCOPY);
        memory.SelectObject(old);
    } else if (m_nMode == MODE_VIDEO && Touches(update, m_rcVideo)) {
        // The video output draws there; the frame lets the session redraw its last picture.
        if (CWnd* parent = GetParent())
            parent->PostMessageW(WM_VIDEO_EXPOSED, 0, reinterpret_cast<LPARAM>(m_hWnd));
    }
    DrawStrip(dc, update);
}

void CPlayView::DrawStrip(CDC& dc, const RECT& update)
{
    dc.SetBkColor(RGB(0, 0, 0));
    dc.SetTextColor(m_bRed ? kErrorColour : kTextColour);
    if (m_nMode != MODE_LIST && m_bBusy && Touches(update, m_rcBusy))
        m_anim.DrawNext(&dc, m_rcBusy.left, m_rcBusy.top);
    const RECT texts = TextPart();
    if (!Touches(update, texts))
        return;
    dc.FillSolidRect(texts, RGB(0, 0, 0));
    const StatusLayout layout = StatusTextLayout();
    CFont statusFont;
    CreateStripFont(statusFont, layout.fontHeight);
    CFont* oldFont = dc.SelectObject(&statusFont);
    RECT status = layout.rect;
    dc.DrawTextW(m_strStatus, &status, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    if (SpeedTextShown()) {
        dc.SelectObject(&m_font);
        // Right-aligned; a speed wider than its rectangle reaches left (the status ends before it)
        // rather than being cut.
        RECT speed{texts.left, m_rcSpeed.top, m_rcSpeed.right, m_rcSpeed.bottom};
        dc.DrawTextW(m_strSpeed, &speed, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    }
    if (oldFont)
        dc.SelectObject(oldFont);
}

void CPlayView::OnTimer(UINT_PTR id)
{
    if (id == TIMER_BUSY_ANIMATION)
        InvalidateRect(&m_rcBusy, FALSE);
    CWnd::OnTimer(id);
}

HBRUSH CPlayView::OnCtlColor(CDC* dc, CWnd* control, UINT ctlType)
{
    if (control == &m_wndList && dc) {
        dc->SetTextColor(kListTextColour);
        dc->SetBkMode(TRANSPARENT);
        return m_listBrush;
    }
    return CWnd::OnCtlColor(dc, control, ctlType);
}

void CPlayView::OnDestroy()
{
    CWnd::OnDestroy();
    if (m_wndAudio.GetSafeHwnd())
        m_wndAudio.DestroyWindow();
}

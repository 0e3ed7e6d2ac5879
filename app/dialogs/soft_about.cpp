/*
 * Shows a title, a dividing line and a scrollable read-only text, both texts taken from m_strTitle
 * and m_strText. OnInitDialog creates the controls with empty rectangles and Arrange then sizes
 * and fills them; Relayout runs Arrange again for a window that is already open. m_bShown is set
 * once the opening layout is done and cleared on every way out.
 */
#include "app/dialogs/soft_about.h"

#include <algorithm>

#include "app/dialogs/dialog_area.h"
#include "app/controls/view_geometry.h"

namespace {

constexpr int kFallbackCharHeight = 14;

void RegisterResources()
{
    ui::RegisterDialogResource(IDD_SOFT_ABOUT, ui::DialogResource{L"关于Tovalu", RECT{0, 0, 0, 0}, 0, 0xFFFFFF});
    ui::RegisterMenuBarResource(IDR_SOFT_ABOUT_MENU,
                                ui::MenuBarResource{{ui::MenuBarButtonSpec{ID_ABOUT_BACK, L"返回", false, {}}}});
}

RECT Sized(int x, int y, int width, int height)
{
    return RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
}

}  // namespace

// With h = 18, a 240 by 300 client and a scale that leaves the numbers unchanged, the title is 210
// by 16 at (10, 5), the line sits at y 23, and the text runs from 35 to 294, leaving 6 below it.
AboutLayout ComputeAboutLayout(int width, int height, int charHeight, int dpi)
{
    const int h = charHeight;
    auto S = [dpi](int x) { return ScaleForDpi(x, dpi); };
    return AboutLayout{Sized(S(10), S(5), width - S(30), h - 2), Sized(0, h + S(5), width, S(2)),
                       Sized(S(3), h + S(17), width - S(6), height - h - S(23)), S(8)};
}

CSoftAbout::CSoftAbout() : CDialog(IDD_SOFT_ABOUT, nullptr)
{
    RegisterResources();
}

BOOL CSoftAbout::OnInitDialog()
{
    CDialog::OnInitDialog();
    CreateSoftKeyBar(*this, IDR_SOFT_ABOUT_MENU);
    // The brushes are members made once and reused on a later opening; OnCtlColor hands them out
    // for painting, so they must outlive it.
    if (m_lineBrush.IsEmpty())
        m_lineBrush.CreateSolidBrush(RGB(128, 128, 128));
    if (m_whiteBrush.IsEmpty())
        m_whiteBrush.CreateSolidBrush(RGB(255, 255, 255));
    const RECT empty{0, 0, 0, 0};
    m_title.Create(L"TITLE", WS_CHILD | WS_VISIBLE | SS_CENTER, empty, this, IDC_ABOUT_TITLE);
    m_line.Create(L"", WS_CHILD | WS_VISIBLE, empty, this, IDC_ABOUT_LINE);
    m_text.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, empty,
                  this, IDC_ABOUT_TEXT);
    Arrange(true);
    return TRUE;
}

void CSoftAbout::Relayout()
{
    // Without a window there is nothing to move; the next opening does its own layout.
    if (!m_hWnd)
        return;
    FitDialogAboveMenuBar(*this);
    Arrange(false);
}

void CSoftAbout::Arrange(bool opening)
{
    int charHeight = kFallbackCharHeight;
    if (CDC* dc = GetDC()) {
        TEXTMETRICW metrics{};
        // The 2 added here is taken off again for the title's height. Without metrics the fallback
        // height stands.
        if (dc->GetTextMetricsW(&metrics))
            charHeight = metrics.tmHeight + 2;
        ReleaseDC(dc);
    }
    RECT client{};
    GetClientRect(&client);
    m_layout = ComputeAboutLayout(client.right - client.left, client.bottom - client.top, charHeight,
                                  ::GetDeviceCaps(nullptr, LOGPIXELSX));
    m_title.MoveWindow(m_layout.title, TRUE);
    m_line.MoveWindow(m_layout.line, TRUE);
    m_text.MoveWindow(m_layout.text, TRUE);
    m_title.SetWindowTextW(m_strTitle.c_str());
    m_text.SetWindowTextW(m_strText.c_str());
    m_text.SetMargins(static_cast<UINT>(m_layout.margin), static_cast<UINT>(m_layout.margin));
    // A later relayout leaves the flag alone; only opening sets it.
    if (opening)
        m_bShown = 1;
}

void CSoftAbout::OnBack()
{
    m_bShown = 0;
    EndDialog(IDCANCEL);
}

void CSoftAbout::OnCancel()
{
    OnBack();
}

void CSoftAbout::OnDestroy()
{
    // Closed from outside (a second start's WM_CLOSE) it is not shown any more either.
    m_bShown = 0;
    CDialog::OnDestroy();
}

BOOL CSoftAbout::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == ID_ABOUT_BACK) {
        OnBack();
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

HBRUSH CSoftAbout::OnCtlColor(CDC* dc, CWnd* control, UINT ctlType)
{
    // The line is an empty static control, visible only through this grey background.
    if (control == &m_line)
        return m_lineBrush;
    if (dc && (control == &m_title || control == &m_text)) {
        dc->SetTextColor(RGB(0, 0, 0));
        dc->SetBkColor(RGB(255, 255, 255));
        return m_whiteBrush;
    }
    return CDialog::OnCtlColor(dc, control, ctlType);
}

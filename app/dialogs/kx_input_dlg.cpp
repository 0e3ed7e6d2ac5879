/*
 * Asks for one line of text in a modal dialog. The constructor registers the resources,
 * OnInitDialog creates the label and edit, and Layout measures the font to place them. The soft
 * keys arrive through OnCommand, and Return or the action key through PreTranslateMessage; they
 * lead to OnOK or OnCancel, which settle m_strText before EndDialog, so the caller can read it
 * once the modal loop is over.
 */
#include "app/dialogs/kx_input_dlg.h"

#include <algorithm>

#include "app/dialogs/dialog_area.h"
#include "app/controls/view_geometry.h"

namespace {

constexpr wchar_t kFallbackCaption[] = L"搜索";

void RegisterResources()
{
    ui::RegisterDialogResource(IDD_INPUT_DIALOG, ui::DialogResource{kFallbackCaption, RECT{0, 0, 0, 0}, 0, 0xFFFFFF});
    ui::RegisterMenuBarResource(IDR_INPUT_MENU,
                                ui::MenuBarResource{{ui::MenuBarButtonSpec{ID_INPUT_OK, L"确定", false, {}},
                                                     ui::MenuBarButtonSpec{ID_INPUT_BACK, L"返回", false, {}}}});
}

// Takes a size instead of corners and clamps it at zero: Sized(112, 44, -17, 24) gives right =
// 112, not 95.
RECT Sized(int x, int y, int width, int height)
{
    return RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
}

}  // namespace

InputDlgLayout ComputeInputDlgLayout(int textWidth, int fontHeight, int externalLeading, int clientRight, int dpi)
{
    auto S = [dpi](int x) { return ScaleForDpi(x, dpi); };
    // At 96 dpi, with text width 100, font height 16, leading 0 and client right 240, lh is 34:
    // the label spans (5, 49) to (107, 83) and the edit (112, 44) to (235, 68).
    const int lh = 2 * (fontHeight + externalLeading + 1);
    const int editLeft = textWidth + S(12);
    return InputDlgLayout{Sized(S(5), lh + S(15), textWidth + S(2), lh),
                          Sized(editLeft, lh + S(10), clientRight - S(5) - editLeft, lh - S(10))};
}

CKxInputDlg::CKxInputDlg(CWnd* parent) : CDialog(IDD_INPUT_DIALOG, parent)
{
    RegisterResources();
}

BOOL CKxInputDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_strText.clear();
    CreateSoftKeyBar(*this, IDR_INPUT_MENU, 0);

    ShowOwnerTitle(*this, m_pParentWnd);

    // The controls are born without a size, since their place depends on the font; Layout gives
    // them one before the first input.
    const RECT empty{0, 0, 0, 0};
    m_label.Create(L"请输入:", WS_CHILD | WS_VISIBLE, empty, this, IDC_INPUT_LABEL);
    m_edit.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, empty, this, IDC_INPUT_EDIT);
    m_edit.LimitText(kMaxKeywordChars);
    Layout();
    // The edit is the first (and only) tab stop: typing goes there at once.
    m_edit.SetFocus();
    // FALSE tells the dialog manager that the focus is already set; TRUE would let it choose a
    // control itself.
    return FALSE;
}

void CKxInputDlg::Layout()
{
    // Without a device context these zeros go into the layout, which still yields valid
    // rectangles.
    int textWidth = 0;
    TEXTMETRICW metrics{};
    if (CDC* dc = GetDC()) {
        // A fresh device context does not hold the dialog's font, so it is selected before
        // measuring; otherwise the widths would belong to another font.
        if (CFont* font = GetFont())
            dc->SelectObject(font);
        textWidth = dc->GetTextExtent(std::wstring(kInputMeasureText)).cx;
        dc->GetTextMetricsW(&metrics);
        ReleaseDC(dc);
    }
    RECT client{};
    GetClientRect(&client);
    m_layout = ComputeInputDlgLayout(textWidth, metrics.tmHeight, metrics.tmExternalLeading, client.right,
                                     ::GetDeviceCaps(nullptr, LOGPIXELSX));
    m_label.MoveWindow(m_layout.label, TRUE);
    m_edit.MoveWindow(m_layout.edit, TRUE);
}

void CKxInputDlg::OnOK()
{
    // Stays empty when the edit was never created, and the dialog still ends with IDOK.
    std::wstring text;
    if (m_edit.GetSafeHwnd())
        m_edit.GetWindowTextW(text);
    // The limit binds typing only; a text set from outside is cut here.
    if (text.size() > static_cast<std::size_t>(kMaxKeywordChars))
        text.resize(kMaxKeywordChars);
    m_strText = std::move(text);
    EndDialog(IDOK);
}

void CKxInputDlg::OnCancel()
{
    m_strText.clear();
    EndDialog(IDCANCEL);
}

BOOL CKxInputDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case ID_INPUT_OK:
        OnOK();
        return TRUE;
    case ID_INPUT_BACK:
        OnCancel();
        return TRUE;
    default:
        return CDialog::OnCommand(wParam, lParam);
    }
}

BOOL CKxInputDlg::PreTranslateMessage(MSG* message)
{
    // Keys typed into the edit count for the dialog, as in a platform dialog: Return (or the
    // action key) confirms; Escape goes back through the dialog base.
    if (message && message->message == WM_KEYDOWN &&
        (message->wParam == VK_RETURN || message->wParam == VK_TACTION)) {
        // The key is consumed here, so neither the edit nor the base class handles it a second
        // time.
        OnOK();
        return TRUE;
    }
    return CDialog::PreTranslateMessage(message);
}

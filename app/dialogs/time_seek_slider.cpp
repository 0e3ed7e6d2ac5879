/*
 * Lets the user pick a play position in whole seconds and hands it back in milliseconds. The
 * constructor registers the resources; OnInitDialog then creates the controls, sizes them and has
 * InitSlider turn duration and position into m_range. From there OnHScroll keeps m_nSeekMs and the
 * shown time in step with the slider, and OnOK reads the slider once more before closing. The
 * parent learns of opening and closing through posted messages that carry the dialog's window.
 */
#include "app/dialogs/time_seek_slider.h"

#include "app/frame/app_messages.h"
#include "app/dialogs/dialog_area.h"
#include "app/controls/view_geometry.h"

namespace {

void RegisterResources()
{
    ui::RegisterDialogResource(IDD_TIME_SEEK, ui::DialogResource{L"请选择播放时间", RECT{0, 0, 0, 0}, 0, 0xFFFFFF});
    ui::RegisterMenuBarResource(IDR_TIME_SEEK_MENU,
                                ui::MenuBarResource{{ui::MenuBarButtonSpec{ID_TIME_SEEK_OK, L"确定", false, {}},
                                                     ui::MenuBarButtonSpec{ID_TIME_SEEK_BACK, L"返回", false, {}}}});
}

int Dpi()
{
    return ::GetDeviceCaps(nullptr, LOGPIXELSX);
}

}  // namespace

// At 96 dpi a client 240 wide gives inner 230: the text spans x 5 to 235 and y 5 to 41, the slider
// the same x and y 44 to 80. A client narrower than both margins gets zero width, not a negative
// one.
TimeSeekLayout ComputeTimeSeekLayout(int width, int dpi)
{
    const int margin = ScaleForDpi(5, dpi);
    const int height = ScaleForDpi(36, dpi);
    const int inner = std::max(0, width - 2 * margin);
    const int sliderTop = ScaleForDpi(44, dpi);
    return TimeSeekLayout{RECT{margin, margin, margin + inner, margin + height},
                          RECT{margin, sliderTop, margin + inner, sliderTop + height}};
}

CTimeSeekSlider::CTimeSeekSlider(int durationMs, int positionMs, CWnd* parent)
    : CDialog(IDD_TIME_SEEK, parent), m_nDurationMs(durationMs), m_nPosMs(positionMs)
{
    // The resources must be known by the time the dialog's window is created, so they are
    // registered on construction.
    RegisterResources();
}

BOOL CTimeSeekSlider::OnInitDialog()
{
    CDialog::OnInitDialog();
    CreateSoftKeyBar(*this, IDR_TIME_SEEK_MENU);
    m_font.CreateFontW(-ScaleForDpi(14, Dpi()), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                       ANTIALIASED_QUALITY, 0, ui::FontFaceName());
    const RECT empty{0, 0, 0, 0};
    m_text.Create(L"time", WS_CHILD | WS_VISIBLE | SS_CENTER, empty, this, IDC_TIME_SEEK_TEXT);
    m_text.SetFont(&m_font);
    m_slider.Create(WS_CHILD | WS_VISIBLE | TBS_HORZ | TBS_NOTICKS, empty, this, IDC_TIME_SEEK_SLIDER);
    // The controls were created with an empty rectangle and get their real size here.
    Layout();
    InitSlider();
    // InitSlider only stores the text; this puts it in the control in place of "time".
    ShowTime(m_strTime);
    TellParent(WM_CHILD_DLG_OPENED);
    // The arrow keys go to the slider.
    m_slider.SetFocus();
    // FALSE keeps the focus set above; TRUE would let the dialog choose the control itself.
    return FALSE;
}

void CTimeSeekSlider::Layout()
{
    // A size message can come before OnInitDialog has created the controls.
    if (!m_slider.GetSafeHwnd() || !m_text.GetSafeHwnd())
        return;
    RECT client{};
    GetClientRect(&client);
    const TimeSeekLayout layout = ComputeTimeSeekLayout(client.right - client.left, Dpi());
    m_text.MoveWindow(layout.text, TRUE);
    m_slider.MoveWindow(layout.slider, TRUE);
}

void CTimeSeekSlider::OnSize(UINT type, int cx, int cy)
{
    CDialog::OnSize(type, cx, cy);
    Layout();
}

void CTimeSeekSlider::InitSlider()
{
    m_range = ComputeTimeSeekRange(m_nDurationMs, m_nPosMs);
    // The range goes in before the position, because the slider holds a position within the range
    // it has at that moment.
    m_slider.SetRange(0, m_range.maxSec, TRUE);
    m_slider.SetPageSize(m_range.pageSec);
    m_slider.SetPos(m_range.posSec);
    m_nSeekMs = TimeSeekResultMs(m_range.posSec, m_nDurationMs);
    m_strTime = TimeSeekText(m_range.posSec, true);
}

void CTimeSeekSlider::ShowTime(const std::wstring& text)
{
    m_strTime = text;
    if (m_text.GetSafeHwnd())
        m_text.SetWindowTextW(text.c_str());
}

void CTimeSeekSlider::TellParent(UINT message)
{
    CWnd* parent = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
    if (parent && parent->GetSafeHwnd() && parent != this)
        parent->PostMessageW(message, reinterpret_cast<WPARAM>(m_hWnd), 0);
}

void CTimeSeekSlider::OnHScroll(UINT code, UINT pos, CWnd* from)
{
    if (from && from->GetSafeHwnd() == m_slider.GetSafeHwnd()) {
        switch (code) {
        case TB_LINEUP:
        case TB_LINEDOWN:
        case TB_THUMBPOSITION:
        case TB_THUMBTRACK:
        case TB_ENDTRACK: {
            int s = m_slider.GetPos();
            // An arrow step may have to be larger than the slider's own. The position is read back
            // after SetPos, so the time shown is the one the control really took.
            if (code == TB_LINEUP || code == TB_LINEDOWN) {
                const int moved = TimeSeekArrowExtra(s, code == TB_LINEDOWN, m_range.durationSec);
                if (moved != s) {
                    m_slider.SetPos(moved);
                    s = m_slider.GetPos();
                }
            }
            m_nSeekMs = TimeSeekResultMs(s, m_nDurationMs);
            ShowTime(TimeSeekText(s, false));
            break;
        }
        // Other codes leave time and text as they were; OnOK still picks up the slider's last
        // position.
        default:
            break;
        }
    }
    CDialog::OnHScroll(code, pos, from);
}

void CTimeSeekSlider::OnOK()
{
    m_nSeekMs = TimeSeekResultMs(m_slider.GetSafeHwnd() ? m_slider.GetPos() : m_range.posSec, m_nDurationMs);
    // Told before EndDialog, while m_hWnd is still the window to report.
    TellParent(WM_CHILD_DLG_CLOSED);
    EndDialog(IDOK);
}

// m_nSeekMs keeps the last slider value here, so SeekMs() is a choice only after IDOK.
void CTimeSeekSlider::OnCancel()
{
    TellParent(WM_CHILD_DLG_CLOSED);
    EndDialog(IDCANCEL);
}

BOOL CTimeSeekSlider::OnCommand(WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case ID_TIME_SEEK_OK:
        OnOK();
        return TRUE;
    case ID_TIME_SEEK_BACK:
        OnCancel();
        return TRUE;
    default:
        return CDialog::OnCommand(wParam, lParam);
    }
}

BOOL CTimeSeekSlider::PreTranslateMessage(MSG* message)
{
    // Caught before dispatch, since the slider has the focus and would otherwise get the key.
    if (message && message->message == WM_KEYDOWN && (message->wParam == VK_RETURN || message->wParam == VK_TACTION)) {
        OnOK();
        return TRUE;
    }
    return CDialog::PreTranslateMessage(message);
}

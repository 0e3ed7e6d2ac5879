/*
 * Builds the settings form, fills it from g_Settings and writes the user's choices back.
 * OnInitDialog measures the font, lets ComputeSettingsLayout place the controls, then calls
 * FillChoices and ShowSettings in that order, since a selection needs its items. Choices live only
 * in the controls until OnSave copies them to g_Settings and saves, or OnRestoreDefaults replaces
 * them. Scrolling by the bar or by focus ends in ScrollBy, which moves the child windows and the
 * bar position together, while m_layout keeps the unscrolled places.
 */
#include "app/dialogs/setting_dlg.h"

#include <algorithm>
#include <optional>

#include "app/frame/app_messages.h"
#include "app/dialogs/dialog_area.h"
#include "app/settings/player_settings.h"
#include "platform/conn_manager.h"
#include "port/win32/registry.h"

namespace {

// The label ids, list ids and label texts are parallel arrays indexed by CSettingDlg::Row; a new
// or moved row has to change in all three and in the enum.
constexpr UINT kLabelIds[CSettingDlg::kRowCount] = {1005, 1019, 1013, 1045, 1014, 1015, 1047, 1017};
constexpr UINT kListIds[CSettingDlg::kRowCount] = {1006, 1020, 1007, 1046, 1008, 1009, 1048, 1011};
constexpr const wchar_t* kLabelTexts[CSettingDlg::kRowCount] = {
    L"网络选择", L"缓冲区", L"背景灯", L"画图方式", L"横屏方向", L"视频后台播放", L"自动获取推荐列表", L"下载分段"};
// Box j stands for g_Settings.m_bAssoc[j + 1], so the order here decides which association each
// box stores.
constexpr UINT kCheckIds[7] = {1035, 1036, 1037, 1038, 1039, 1040, 1060};
constexpr const wchar_t* kCheckTexts[7] = {L"FLV视频格式", L"AVI视频格式", L"MP4视频格式", L"3GP视频格式",
                                           L"MKV视频格式", L"WMV视频格式", L"F4V视频格式"};
constexpr const wchar_t* kWarningText = L"下载分段过大可能导致播放不成功";
constexpr int kLine = 30;

void RegisterResources()
{
    ui::RegisterDialogResource(IDD_SETTINGS, ui::DialogResource{L"设置", RECT{0, 0, 0, 0}, 0, 0xFFFFFF});
    ui::MenuBarButtonSpec options{ID_SETTINGS_OPTIONS, L"选项", true,
                                  {ui::MenuItemSpec{MF_STRING, ID_SETTINGS_SAVE, L"保存设置", {}},
                                   ui::MenuItemSpec{MF_STRING, ID_SETTINGS_DEFAULTS, L"恢复默认", {}}}};
    ui::RegisterMenuBarResource(
        IDR_SETTINGS_MENU, ui::MenuBarResource{{options, ui::MenuBarButtonSpec{ID_SETTINGS_BACK, L"返回", false, {}}}});
}

RECT At(int x, int y, int width, int height)
{
    // Negative sizes become 0, so a client too narrow for the margins gives empty rectangles
    // rather than inverted ones.
    return RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
}

// The item whose data equals `value`; -1 when none does.
int ItemWithData(const CComboBox& list, std::uintptr_t value)
{
    for (int i = 0; i < list.GetCount(); ++i)
        if (list.GetItemData(i) == value)
            return i;
    return -1;
}

}  // namespace

// Stacks everything at one pitch of D + 5. With H = 16, D is 34 and the pitch 39: rows start at
// 10, 49 and so on up to 283, the warning at 322, the caption at 361 and the boxes at 400 to 634.
// The formulas with 8 * D, 9 * D and 10 * D continue the row formula, so a change to the row count
// or the gap has to be made in them too.
SettingsLayout ComputeSettingsLayout(int W, int H, int C, int R, int warningWidth)
{
    SettingsLayout layout{};
    const int D = 2 * (H + 1);
    const int K = std::min(C, W);
    for (int k = 0; k < CSettingDlg::kRowCount; ++k) {
        const int y = 10 + k * (D + 5);
        layout.labels[static_cast<std::size_t>(k)] = At(10, y, W, D);
        layout.lists[static_cast<std::size_t>(k)] = At(W + 20, y, R - 10 - (W + 20), K);
    }
    // A client narrower than the margins would divide by zero or less.
    const int textRoom = R - 20;
    // Estimates the wrapped height from the text's width on one line, plus 20 of padding: H = 16,
    // a width of 150 and a room of 200 give 12 + 20 = 32. The product is formed in long long so
    // that it cannot overflow int.
    const int warningHeight =
        textRoom > 0 ? static_cast<int>(static_cast<long long>(H) * warningWidth / textRoom) + 20 : H + 20;
    layout.warning = At(10, 8 * D + 50, R - 20, warningHeight);
    layout.caption = At(10, 9 * D + 55, R - 20, K);
    for (int j = 0; j < 7; ++j)
        layout.checks[static_cast<std::size_t>(j)] = At(10, 10 * D + 60 + j * (D + 5), R - 20, K);
    // Depends on the heights and on K, not on R, which is why OnInitDialog may set up the bar
    // before the final right edge is known.
    layout.scrollMax = layout.checks[6].bottom + 20;
    return layout;
}

int SettingsScrollDistance(UINT request, int minimum, int maximum, int page, int position, int trackPosition)
{
    // The largest position that still fills the page. For a range of 1 to 676 and a page of 300 it
    // is 377; a page larger than the range gives the minimum, and nothing scrolls.
    const int highest = std::max(maximum - page + 1, minimum);
    switch (request) {
    case SB_LINEUP: return std::clamp(position - minimum, 0, kLine);
    // Scrolling down moves the content up, hence the minus. From 360 with a highest of 377 the
    // result is -17 rather than -30, so the view stops exactly at the end.
    case SB_LINEDOWN: return -std::clamp(highest - position, 0, kLine);
    case SB_PAGEUP: return std::max(0, std::min(page, position - minimum));
    case SB_PAGEDOWN: return -std::max(0, std::min(page, highest - position));
    // The content follows the thumb while it is dragged, so the final thumb position message needs
    // no move and falls to the default.
    case SB_THUMBTRACK: return position - std::clamp(trackPosition, minimum, highest);
    case SB_TOP: return position - minimum;
    case SB_BOTTOM: return position - highest;
    default: return 0;
    }
}

CSettingDlg::CSettingDlg(CWnd* parent, std::function<std::vector<std::wstring>()> connections)
    : CDialog(IDD_SETTINGS, parent), m_connections(std::move(connections))
{
    // Only the function is stored here; the connections are listed when FillChoices calls it, at
    // each opening.
    if (!m_connections)
        m_connections = [] { return g_ConnManager.EnumConnections(); };
    RegisterResources();
}

BOOL CSettingDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    CreateSoftKeyBar(*this, IDR_SETTINGS_MENU);
    ModifyStyle(0, WS_VSCROLL);

    // The dialog's font, 10 points, measured as the controls will draw it. The label column is as
    // wide as the widest label, so that none wraps into the row below.
    m_font.CreatePointFont(100, ui::FontFaceName());
    // W becomes the widest label, H one line with its leading, T the warning's width on a single
    // line.
    int W = 0, H = 0, T = 0;
    {
        CClientDC dc(this);
        CFont* old = dc.SelectObject(&m_font);
        for (const wchar_t* label : kLabelTexts)
            W = std::max<int>(W, dc.GetTextExtent(std::wstring(label)).cx);
        W += 2;
        TEXTMETRICW metrics{};
        dc.GetTextMetricsW(&metrics);
        H = metrics.tmHeight + metrics.tmExternalLeading;
        T = dc.GetTextExtent(std::wstring(kWarningText)).cx;
        // The old font goes back before the device context is released at the end of the block;
        // m_font must not stay selected in it.
        dc.SelectObject(old);
    }
    RECT client{};
    GetClientRect(&client);
    // A closed drop-down list is a line of text and its frame.
    const int C = H + 6;
    // The bar first (its range depends only on the rows' heights), so that the fields go beside
    // it rather than under it.
    m_layout = ComputeSettingsLayout(W, H, C, client.right, T);
    // Positions start at 1, not 0, and the page is the client height in pixels, so one scroll unit
    // is one pixel.
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 1, m_layout.scrollMax,
                    static_cast<UINT>(std::max<LONG>(client.bottom, 0)), 1, 0};
    SetScrollInfo(m_hWnd, SB_VERT, &info, TRUE);
    int right = client.right;
    if (const HWND bar = GetScrollBarWindow(m_hWnd, SB_VERT)) {
        RECT barRect{};
        ::GetWindowRect(bar, &barRect);
        // The bar's rectangle is in screen coordinates; its left edge is needed in client
        // coordinates to limit the fields.
        ScreenToClient(&barRect);
        right = std::min<int>(right, barRect.left);
    }
    m_layout = ComputeSettingsLayout(W, H, C, right, T);

    // Controls are created from top to bottom because creation order is also the order in which
    // Tab and the arrow keys visit them.
    for (int k = 0; k < kRowCount; ++k) {
        m_labels[static_cast<std::size_t>(k)].Create(kLabelTexts[k], WS_CHILD | WS_VISIBLE,
                                                     m_layout.labels[static_cast<std::size_t>(k)], this, kLabelIds[k]);
        m_lists[static_cast<std::size_t>(k)].Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST,
                                                    m_layout.lists[static_cast<std::size_t>(k)], this, kListIds[k]);
    }
    m_warning.Create(kWarningText, WS_CHILD | WS_VISIBLE | SS_CENTER, m_layout.warning, this, IDC_SETTINGS_WARNING);
    m_caption.Create(L"本地视频文件关联:", WS_CHILD | WS_VISIBLE, m_layout.caption, this, IDC_SETTINGS_ASSOC_CAPTION);
    for (int j = 0; j < 7; ++j)
        m_chkAssoc[static_cast<std::size_t>(j)].Create(
            kCheckTexts[j], WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
            m_layout.checks[static_cast<std::size_t>(j)], this, kCheckIds[j]);
    for (CWnd* control : std::initializer_list<CWnd*>{&m_warning, &m_caption})
        control->SetFont(&m_font);
    for (auto& label : m_labels)
        label.SetFont(&m_font);
    for (auto& list : m_lists)
        list.SetFont(&m_font);
    for (auto& box : m_chkAssoc)
        box.SetFont(&m_font);

    FillChoices();
    ShowSettings();
    TellParent(WM_CHILD_DLG_OPENED);
    m_lists[kAccessPoint].SetFocus();
    return FALSE;
}

void CSettingDlg::FillChoices()
{
    // Each item carries its stored value as item data, so OnSave reads the value without parsing
    // the text. Access point items are the exception: their text is the value.
    auto add = [](CComboBox& list, const wchar_t* text, std::uintptr_t value) {
        list.SetItemData(list.AddString(text), value);
    };
    CComboBox& access = m_lists[kAccessPoint];
    access.AddString(kSystemAccessPoint);
    for (const auto& label : m_connections())
        if (!label.empty())
            access.AddString(label.c_str());
    for (std::size_t i = 0; i < kBufferSizesKB.size(); ++i)
        add(m_lists[kBuffer], (std::to_wstring(kBufferSizesKB[i]) + L"KB").c_str(),
            static_cast<std::uintptr_t>(kBufferSizesKB[i]));
    // "On" has to stay item 0 and "off" item 1, as ShowSettings selects these by position while
    // OnSave reads the data.
    for (Row row : {kBacklight, kBkPlay, kAutoRecmd}) {
        add(m_lists[row], L"打开", 1);
        add(m_lists[row], L"关闭", 0);
    }
    // Here position and data are the same number; ShowSettings uses m_nDrawMode directly as the
    // index.
    add(m_lists[kDrawMode], L"直接写屏", 0);
    add(m_lists[kDrawMode], L"GDI绘屏", 1);
    add(m_lists[kDrawMode], L"DDraw绘屏", 2);
    add(m_lists[kLandscape], L"左横屏", 1);
    add(m_lists[kLandscape], L"右横屏", 0);
    for (std::size_t i = 0; i < kBlockSizesKB.size(); ++i)
        add(m_lists[kBlock], (std::to_wstring(kBlockSizesKB[i]) + L"KB").c_str(),
            static_cast<std::uintptr_t>(kBlockSizesKB[i]));
}

void CSettingDlg::ShowSettings()
{
    CComboBox& access = m_lists[kAccessPoint];
    int chosen = -1;
    for (int i = 0; i < access.GetCount(); ++i) {
        std::wstring text;
        access.GetLBText(i, text);
        if (text == g_Settings.m_szAccessPoint)
            chosen = i;  // the last of equal labels, as the list is searched
    }
    access.SetCurSel(chosen);
    // Only an item that stands for the stored value is selected: an odd stored value shows no
    // item and is kept by a save.
    m_lists[kBuffer].SetCurSel(
        ItemWithData(m_lists[kBuffer], static_cast<std::uintptr_t>(std::max(g_Settings.m_nBufferSizeKB, -1))));
    m_lists[kBacklight].SetCurSel(g_Settings.m_bBacklightOn ? 0 : 1);
    m_lists[kBkPlay].SetCurSel(g_Settings.m_bBkPlayVideo ? 0 : 1);
    m_lists[kAutoRecmd].SetCurSel(g_Settings.m_bAutoGetRecmd ? 0 : 1);
    m_lists[kLandscape].SetCurSel(g_Settings.m_bLeftScreen ? 0 : 1);
    m_lists[kDrawMode].SetCurSel(g_Settings.m_nDrawMode);
    // Kept so that OnSave can tell whether the block size differs from the one last shown.
    m_nOldBlockSizeKB = g_Settings.m_nBlockSizeKB;
    // A stored 300 selects item 2, while 250 matches nothing and leaves the list blank. Negative
    // values become -1, whose unsigned form equals no item's data.
    m_lists[kBlock].SetCurSel(
        ItemWithData(m_lists[kBlock], static_cast<std::uintptr_t>(std::max(g_Settings.m_nBlockSizeKB, -1))));
    for (int j = 0; j < 7; ++j)
        m_chkAssoc[static_cast<std::size_t>(j)].SetCheck(
            g_Settings.m_bAssoc[static_cast<std::size_t>(j) + 1] != 0 ? BST_CHECKED : BST_UNCHECKED);
}

void CSettingDlg::OnSave()
{
    // A full copy from before any field changes, for undoing the whole set if the save fails.
    const PlayerSettings before = g_Settings;
    // Yields nothing for a list without a selection, and the matching field below then keeps its
    // stored value.
    auto selectedData = [this](Row row) -> std::optional<std::uintptr_t> {
        const int index = m_lists[row].GetCurSel();
        if (index < 0)
            return std::nullopt;
        return m_lists[row].GetItemData(index);
    };
    if (auto value = selectedData(kBuffer))
        g_Settings.m_nBufferSizeKB = static_cast<std::int32_t>(*value);
    if (auto value = selectedData(kBacklight))
        g_Settings.m_bBacklightOn = *value == 1;
    if (auto value = selectedData(kDrawMode))
        g_Settings.m_nDrawMode = *value <= 2 ? static_cast<std::int32_t>(*value) : 0;
    if (auto value = selectedData(kLandscape))
        g_Settings.m_bLeftScreen = *value == 1;
    if (auto value = selectedData(kBkPlay))
        g_Settings.m_bBkPlayVideo = *value == 1;
    if (auto value = selectedData(kAutoRecmd))
        g_Settings.m_bAutoGetRecmd = *value == 1;
    if (auto value = selectedData(kBlock))
        g_Settings.m_nBlockSizeKB = static_cast<std::int32_t>(*value);
    if (const int index = m_lists[kAccessPoint].GetCurSel(); index >= 0)
        m_lists[kAccessPoint].GetLBText(index, g_Settings.m_szAccessPoint);
    // Called after the chosen label has been stored, and again after a rollback so that it works
    // from the old label.
    g_Settings.ApplyAccessPoint();
    for (int j = 0; j < 7; ++j)
        g_Settings.m_bAssoc[static_cast<std::size_t>(j) + 1] =
            m_chkAssoc[static_cast<std::size_t>(j)].GetCheck() == BST_CHECKED ? 1 : 0;
    // On failure the snapshot returns to g_Settings and is saved again. The controls are not
    // refreshed, so they still show the user's choices for another try.
    if (g_Settings.Save() != ERROR_SUCCESS) {
        // Not stored: nothing changed after all, and the user may try again or go back.
        g_Settings = before;
        g_Settings.Save();
        g_Settings.ApplyAccessPoint();
        MessageBoxW(L"设置保存失败,请检查存储空间后重试", L"Tovalu", MB_OK | MB_ICONERROR);
        return;
    }
    if (g_Settings.m_nBlockSizeKB != m_nOldBlockSizeKB)
        MessageBoxW(L"下载分段大小会在下次播放生效,其他设置会当前生效", L"Tovalu", MB_OK | MB_ICONINFORMATION);
    TellParent(WM_CHILD_DLG_CLOSED);
    EndDialog(IDOK);
}

void CSettingDlg::OnRestoreDefaults()
{
    if (MessageBoxW(
            L"恢复到默认设置后所有设置项重新设置为初始时的默认参数，并会在下次播放时生效，你确定恢复到默认设置？",
            L"Tovalu", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    if (g_Settings.RestoreDefaults() != ERROR_SUCCESS) {
        // Shows what g_Settings holds after the failed restore, so that the controls and the
        // settings agree while the dialog stays open.
        ShowSettings();
        MessageBoxW(L"设置保存失败,请检查存储空间后重试", L"Tovalu", MB_OK | MB_ICONERROR);
        return;
    }
    ShowSettings();
    TellParent(WM_CHILD_DLG_CLOSED);
    EndDialog(IDOK);
}

void CSettingDlg::OnDialogBack()
{
    // There is nothing to undo here, because edits stay in the controls until OnSave.
    TellParent(WM_CHILD_DLG_CLOSED);
    EndDialog(IDCANCEL);
}

void CSettingDlg::TellParent(UINT message)
{
    if (CWnd* parent = GetParent())
        parent->PostMessageW(message, reinterpret_cast<WPARAM>(m_hWnd), 0);
}

BOOL CSettingDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (lParam == 0) {
        switch (LOWORD(wParam)) {
        case ID_SETTINGS_SAVE: OnSave(); return TRUE;
        case ID_SETTINGS_DEFAULTS: OnRestoreDefaults(); return TRUE;
        case ID_SETTINGS_BACK: OnDialogBack(); return TRUE;
        default: break;
        }
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CSettingDlg::OnOK()
{
    // Return in the dialog itself: nothing (saving is a menu choice).
}

void CSettingDlg::OnCancel()
{
    OnDialogBack();
}

void CSettingDlg::OnVScroll(UINT code, UINT, CWnd*)
{
    // The thumb position is read from SCROLLINFO, which holds it in 32 bits, instead of from the
    // message's own position argument.
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
    if (!GetScrollInfo(m_hWnd, SB_VERT, &info))
        return;
    const int page = static_cast<int>(std::min<UINT>(info.nPage, 0x7FFFFFFF));
    ScrollBy(SettingsScrollDistance(code, info.nMin, info.nMax, page, info.nPos, info.nTrackPos));
}

void CSettingDlg::ScrollBy(int distance)
{
    if (distance == 0)
        return;
    ScrollWindowEx(m_hWnd, 0, distance, nullptr, nullptr, nullptr, nullptr, SW_SCROLLCHILDREN | SW_INVALIDATE);
    UpdateWindow();
    // The bar moves against the content: a distance of -17 moves the content up and raises the
    // position by 17.
    SetScrollPos(m_hWnd, SB_VERT, GetScrollPos(m_hWnd, SB_VERT) - distance, TRUE);
}

void CSettingDlg::ScrollIntoView(CWnd& control)
{
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
    if (!GetScrollInfo(m_hWnd, SB_VERT, &info))
        return;
    RECT client{};
    GetClientRect(&client);
    RECT rect{};
    control.GetWindowRect(&rect);
    ScreenToClient(&rect);
    // The focused field with the layout's margin around it, as far as the bar goes.
    constexpr int kMargin = 10;
    int distance = 0;
    // A field cut off at the top wins over one cut off at the bottom, so the start of a field
    // taller than the view is what shows.
    if (rect.top < kMargin)
        distance = kMargin - rect.top;
    else if (rect.bottom > client.bottom - kMargin)
        distance = client.bottom - kMargin - rect.bottom;
    const int page = static_cast<int>(std::min<UINT>(info.nPage, 0x7FFFFFFF));
    const int highest = std::max(info.nMax - std::max(page, 1) + 1, info.nMin);
    // Limits the new position to the bar's range and turns it back into a distance. With a client
    // bottom of 300 and a field ending at 330, distance is -40; from position 1 the target is 41,
    // and ScrollBy gets -40.
    ScrollBy(info.nPos - std::clamp(info.nPos - distance, info.nMin, highest));
}

void CSettingDlg::OnNextDlgCtl(WPARAM wParam, LPARAM lParam)
{
    // The base class moves the focus first; only afterwards does GetFocus return the field to
    // bring into view.
    CDialog::OnNextDlgCtl(wParam, lParam);
    CWnd* focus = CWnd::GetFocus();
    if (focus && IsOwnControl(focus->m_hWnd))
        ScrollIntoView(*focus);
}

BOOL CSettingDlg::PreTranslateMessage(MSG* message)
{
    // Up and down move between the fields, as Tab does; an open drop-down list keeps them (it
    // takes the keys while it is open).
    if (message && message->message == WM_KEYDOWN && (message->wParam == VK_UP || message->wParam == VK_DOWN)) {
        // The key is consumed either way, so a closed drop-down list does not change its selection
        // when the user only wants to move on.
        if (message->wParam == VK_UP)
            PrevDlgCtrl();
        else
            NextDlgCtrl();
        return TRUE;
    }
    return CDialog::PreTranslateMessage(message);
}

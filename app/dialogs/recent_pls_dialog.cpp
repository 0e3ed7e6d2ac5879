/*
 * Shows the stored online playlist as a two-column list and turns taps, keys and menu commands
 * into playing or deleting entries. FillList copies the hub's playlist into m_entries and adds one
 * row per entry in the same order, so a row number doubles as an index into m_entries; a change to
 * the stored list has to be followed by FillList to keep that true. To close, OnPlay fills the
 * public result fields, posts WM_CHILD_DLG_CLOSED to the parent and then calls EndDialog; going
 * back does the same without a result.
 */
#include "app/dialogs/recent_pls_dialog.h"

#include <algorithm>

#include "app/frame/app_messages.h"
#include "app/dialogs/dialog_area.h"
#include "app/dialogs/multi_pls_dlg.h"
#include "app/online/seed_path.h"
#include "port/win32/file_names.h"
#include "service/service_hub.h"

namespace {

constexpr const wchar_t* kCaption = L"最近播放";
constexpr const wchar_t* kEpisodeCaption = L"播放剧集列表";

void RegisterResources()
{
    ui::RegisterDialogResource(IDD_RECENT_PLS, ui::DialogResource{kCaption, RECT{0, 0, 0, 0}, 0, 0xFFFFFF});
    ui::MenuBarButtonSpec options{ID_RPLS_OPTIONS, L"选项", true,
                                  {ui::MenuItemSpec{MF_STRING, ID_RPLS_PLAY, L"播放", {}},
                                   ui::MenuItemSpec{MF_STRING, ID_RPLS_DELETE, L"删除", {}},
                                   ui::MenuItemSpec{MF_STRING, ID_RPLS_DELETE_ALL, L"删除全部", {}}}};
    ui::RegisterMenuBarResource(
        IDR_RECENT_PLS_MENU, ui::MenuBarResource{{options, ui::MenuBarButtonSpec{ID_RPLS_BACK, L"返回", false, {}}}});
}

bool IsPlayKey(WPARAM key)
{
    return key == VK_RETURN || key == VK_TACTION;
}

}  // namespace

CResentPlsDialog::CResentPlsDialog(CWnd* parent, CServiceHub* hub) : CDialog(IDD_RECENT_PLS, parent), m_hub(hub)
{
    RegisterResources();
}

BOOL CResentPlsDialog::OnInitDialog()
{
    CDialog::OnInitDialog();
    CreateSoftKeyBar(*this, IDR_RECENT_PLS_MENU);
    // Both are reset at each opening, so a tap or key press left over from an earlier showing
    // cannot start playback.
    m_nLastSel = -1;
    m_bEnterDown = false;
    RECT client{};
    GetClientRect(&client);
    const int width = client.right - client.left;
    m_list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_NOSORTHEADER, client, this, IDC_RECENT_PLS_LIST);
    m_list.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP);
    // The columns split the client width 3:2; a width of 240 gives 144 and 96. Integer division
    // rounds down, so together they never exceed the client.
    m_list.InsertColumn(0, L"视频名称", LVCFMT_LEFT, width * 3 / 5);
    m_list.InsertColumn(1, L"收看时间", LVCFMT_LEFT, width * 2 / 5);
    m_list.SetFocus();
    FillList();
    SelectOnly(0);
    m_nPlayedTime = 0;
    TellParent(WM_CHILD_DLG_OPENED);
    // FALSE because the focus was set to the list above; TRUE would let the dialog manager choose
    // the focus itself.
    return FALSE;
}

void CResentPlsDialog::FillList()
{
    m_entries.clear();
    m_list.DeleteAllItems();
    if (m_hub)
        m_hub->GetOnlinePlaylist(&m_entries);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const int row = static_cast<int>(i);
        // Numbers shown to the user start at 1 while rows start at 0: entry 0 titled "A" reads
        // "1.A".
        const std::wstring text = std::to_wstring(i + 1) + L"." + m_entries[i].title;
        m_list.InsertItem(row, text.c_str());
        m_list.SetItemText(row, 1, m_entries[i].playTime.c_str());
    }
}

void CResentPlsDialog::SelectOnly(int index)
{
    // Index -1 addresses all rows, so the old selection is cleared first. An index outside the
    // list then selects nothing, which covers the empty list.
    m_list.SetItemState(-1, 0, LVIS_SELECTED);
    if (index >= 0 && index < m_list.GetItemCount()) {
        m_list.SetItemState(index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        m_list.EnsureVisible(index);
    }
}

int CResentPlsDialog::FirstSelected() const
{
    // The list allows several selected rows; this yields the topmost, or -1 when there is none.
    return m_list.GetNextItem(-1, LVNI_SELECTED);
}

void CResentPlsDialog::TellParent(UINT message)
{
    // Posted rather than sent, so the parent handles it later from its message loop. The window
    // handle identifies this dialog and has to be read before the window is gone.
    if (CWnd* parent = GetParent())
        parent->PostMessageW(message, reinterpret_cast<WPARAM>(m_hWnd), 0);
}

void CResentPlsDialog::OnPlay()
{
    const int index = FirstSelected();
    if (index < 0 || index >= static_cast<int>(m_entries.size()))
        return;
    const PlaylistEntry entry = m_entries[static_cast<std::size_t>(index)];
    // Set before the branches, so the caller finds path and time with either result. They are also
    // filled when the episode list is cancelled, so they count only after IDOK.
    m_strSelPath = entry.file;
    m_nPlayedTime = entry.playedTime;
    // An entry of media type "1" goes through the episode list. If its path is not accepted or the
    // hub cannot open it, control falls through to the plain kPlayEntry result below.
    if (entry.mediaType == L"1" && m_hub) {
        // The path comes from a file on disk: only a seed file of our own is opened here.
        const std::optional<std::filesystem::path> seed = AcceptedSeedFile(port::PathFromWide(entry.file));
        if (seed && m_hub->OpenSeedFile(port::WideFromPath(*seed))) {
            if (!ChooseEpisode())
                return;
            m_nResult = kEpisodeChosen;
            TellParent(WM_CHILD_DLG_CLOSED);
            EndDialog(IDOK);
            return;
        }
    }
    m_nResult = kPlayEntry;
    TellParent(WM_CHILD_DLG_CLOSED);
    EndDialog(IDOK);
}

bool CResentPlsDialog::ChooseEpisode()
{
    const std::wstring caption = GetWindowTextString();
    SetWindowTextW(kEpisodeCaption);
    CMultiPlsDlg episodes(this, m_hub);
    const INT_PTR result = episodes.DoModal();
    // DoModal runs its own message loop, in which this dialog may have been destroyed; its
    // controls must not be touched then.
    if (!m_hWnd)
        return false;
    // OK without a line chosen plays nothing: the list stays as it was.
    if (result == IDOK && episodes.m_bChosen)
        return true;
    SetWindowTextW(caption.c_str());
    m_list.SetFocus();
    return false;
}

void CResentPlsDialog::OnDelete()
{
    if (!m_hub)
        return;
    int last = -1;
    // m_entries is left alone during the walk, so the row numbers still match it although the
    // hub's list is already shrinking.
    for (POSITION at = m_list.GetFirstSelectedItemPosition(); at;) {
        const int index = m_list.GetNextSelectedItem(at);
        if (index >= 0 && index < static_cast<int>(m_entries.size())) {
            m_hub->RemoveOnlineEntry(m_entries[static_cast<std::size_t>(index)].file);
            last = index;
        }
    }
    if (last < 0)
        return;
    FillList();
    // Selects the row that took the deleted one's place, or the new last row. With rows 2 and 4 of
    // five deleted, last is 4 and three rows remain, so row 2 is selected. An emptied list gives
    // -1, which selects nothing.
    SelectOnly(std::min(last, m_list.GetItemCount() - 1));
}

void CResentPlsDialog::OnDeleteAll()
{
    if (!m_hub)
        return;
    // An empty list skips the question, as the count is tested first.
    if (m_list.GetItemCount() > 0 &&
        MessageBoxW(L"是否清空当前播放列表?", L"Tovalu", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    if (!m_hWnd)
        return;
    m_hub->ClearOnlinePlaylist();
    FillList();
}

void CResentPlsDialog::OnDialogBack()
{
    TellParent(WM_CHILD_DLG_CLOSED);
    EndDialog(IDCANCEL);
}

void CResentPlsDialog::OnOK()
{
    OnPlay();
}

void CResentPlsDialog::OnCancel()
{
    OnDialogBack();
}

void CResentPlsDialog::OnListClick()
{
    // A first tap selects; a second tap on the same line plays it.
    const int selected = FirstSelected();
    // Opening selects row 0 but leaves m_nLastSel at -1, so the first tap on row 0 only records it
    // and the second plays it.
    if (selected != -1 && selected == m_nLastSel)
        OnPlay();
    else
        m_nLastSel = selected;
}

void CResentPlsDialog::ShowContextMenu(POINT screenPoint)
{
    CMenu menu;
    menu.CreatePopupMenu();
    menu.AppendMenuW(MF_STRING, ID_RPLS_PLAY, L"播放");
    menu.AppendMenuW(MF_STRING, ID_RPLS_DELETE, L"删除");
    // The chosen command comes back to this window as WM_COMMAND and is carried out in OnCommand.
    menu.TrackPopupMenu(0, screenPoint.x, screenPoint.y, this);
}

BOOL CResentPlsDialog::PreTranslateMessage(MSG* message)
{
    if (!message)
        return CDialog::PreTranslateMessage(message);
    switch (message->message) {
    case WM_CONTEXTMENU:
        ShowContextMenu(POINT{GET_X_LPARAM(message->lParam), GET_Y_LPARAM(message->lParam)});
        return TRUE;
    case WM_KEYDOWN:
        if (IsPlayKey(message->wParam)) {
            // Played on the release, so that the release does not reach a dialog opened by it.
            m_bEnterDown = true;
            return TRUE;
        }
        // The list has not seen the key yet, so this records the row being left. Moving from row 2
        // to 3 stores 2, and a first tap on row 3 selects instead of playing.
        if (message->wParam == VK_UP || message->wParam == VK_DOWN)
            m_nLastSel = FirstSelected();
        break;
    case WM_KEYUP:
        // A release counts only if its press was seen here. The flag is cleared before OnPlay,
        // which may run a nested dialog or close this one.
        if (IsPlayKey(message->wParam) && m_bEnterDown) {
            m_bEnterDown = false;
            OnPlay();
            return TRUE;
        }
        break;
    default: break;
    }
    return CDialog::PreTranslateMessage(message);
}

LRESULT CResentPlsDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY) {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header && header->hwndFrom == m_list.m_hWnd) {
            if (header->code == NM_CLICK) {
                OnListClick();
                return 1;
            }
            if (header->code == NM_DBLCLK) {
                OnPlay();
                return 1;
            }
        }
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

BOOL CResentPlsDialog::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // Menu commands carry a zero lParam; notifications from controls carry the control's window
    // handle and go to the base class.
    if (lParam == 0) {
        switch (LOWORD(wParam)) {
        case ID_RPLS_PLAY: OnPlay(); return TRUE;
        case ID_RPLS_DELETE: OnDelete(); return TRUE;
        case ID_RPLS_DELETE_ALL: OnDeleteAll(); return TRUE;
        case ID_RPLS_BACK: OnDialogBack(); return TRUE;
        default: break;
        }
    }
    return CDialog::OnCommand(wParam, lParam);
}

/*
 * Shows the stored playlist in a one-column list and turns keys, menu commands and list
 * notifications into changes to it. List row i stands for m_entries[i], a snapshot of the store;
 * an edit changes the store first, then FillList fetches and draws it anew, and SelectOnly usually
 * restores a selection. The selected row is not the current entry: that one is held by m_nCurrent
 * and m_currentPath, and ReloadEntries finds the index again from the path. The parent learns of
 * opening and closing by posted messages.
 */
#include "app/dialogs/local_pls_dialog.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "app/frame/app_messages.h"
#include "app/dialogs/dialog_area.h"
#include "app/dialogs/file_search.h"
#include "app/dialogs/file_view_dlg.h"
#include "app/dialogs/video_file_name.h"
#include "port/win32/file_names.h"
#include "service/app_context.h"

namespace {

constexpr const wchar_t* kCaption = L"本地播放";
constexpr const wchar_t* kPickerCaption = L"文件管理器";

void RegisterResources()
{
    ui::RegisterDialogResource(IDD_LOCAL_PLS, ui::DialogResource{kCaption, RECT{0, 0, 0, 0}, 0, 0xFFFFFF});
    ui::MenuBarButtonSpec options{ID_LPLS_OPTIONS, L"选项", true,
                                  {ui::MenuItemSpec{MF_STRING, ID_LPLS_PLAY, L"播放", {}},
                                   ui::MenuItemSpec{MF_STRING, ID_LPLS_ADD_FILE, L"添加文件", {}},
                                   ui::MenuItemSpec{MF_STRING, ID_LPLS_ADD_FOLDER, L"添加文件夹", {}},
                                   ui::MenuItemSpec{MF_STRING, ID_LPLS_DELETE, L"删除", {}},
                                   ui::MenuItemSpec{MF_STRING, ID_LPLS_CLEAR, L"清空列表", {}}}};
    ui::RegisterMenuBarResource(
        IDR_LOCAL_PLS_MENU, ui::MenuBarResource{{options, ui::MenuBarButtonSpec{ID_LPLS_BACK, L"返回", false, {}}}});
}

}  // namespace

std::wstring LocalPlaylistItemText(int index, const PlaylistEntry& entry, const std::wstring& folderHint)
{
    const std::wstring number = std::to_wstring(index + 1) + L".";
    std::wstring name = folderHint;
    // A hint that already ends in a slash gets no second one: "/" and "a" give "/a". A failed
    // entry at index 2 with hint "x/y" and title "a" reads "X 3.x/y/a".
    if (!name.empty() && name.back() != L'/')
        name += L'/';
    name += entry.title;
    return entry.mediaType == L"1" ? L"X " + number + name : number + name;
}

namespace {

// The folders of an entry's path, outermost first ("/" first for an absolute path).
std::vector<std::wstring> FolderParts(const std::wstring& file)
{
    // The file name itself is left out: "/a/b/c.mp4" gives "/", "a", "b".
    std::vector<std::wstring> parts;
    for (const auto& part : port::PathFromWide(file).parent_path())
        if (!part.empty())
            parts.push_back(port::WideFromPath(part));
    return parts;
}

// The last `depth` folders joined with "/"; all of them (the whole folder) when there are fewer.
std::wstring LastFolders(const std::vector<std::wstring>& parts, std::size_t depth)
{
    // The comparison keeps the unsigned subtraction from wrapping. For "/", "a", "b", depth 2
    // starts at 1 and gives "a/b"; depth 5 starts at 0 and gives "/a/b".
    const std::size_t from = parts.size() > depth ? parts.size() - depth : 0;
    std::wstring hint;
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (!hint.empty() && hint.back() != L'/')
            hint += L'/';
        hint += parts[i];
    }
    return hint;
}

}  // namespace

std::vector<std::wstring> PlaylistFolderHints(const std::vector<PlaylistEntry>& entries)
{
    std::vector<std::wstring> hints(entries.size());
    // Groups hold positions, not copies, so that each hint can be written back at its entry's own
    // index.
    std::map<std::wstring, std::vector<std::size_t>> byTitle;
    for (std::size_t i = 0; i < entries.size(); ++i)
        byTitle[entries[i].title].push_back(i);
    for (const auto& [title, members] : byTitle) {
        if (members.size() < 2)
            continue;
        std::vector<std::vector<std::wstring>> parts;
        // The longest folder path in the group bounds the search. Shorter paths simply repeat
        // their whole folder at greater depths; if no entry has a folder, the loop does not run
        // and the hints stay empty.
        std::size_t deepest = 0;
        for (std::size_t i : members) {
            parts.push_back(FolderParts(entries[i].file));
            deepest = std::max(deepest, parts.back().size());
        }
        // One depth for the whole title, so its entries read alike.
        for (std::size_t depth = 1; depth <= deepest; ++depth) {
            // Each pass overwrites the group's hints and counts the distinct ones. Folders "a/x"
            // and "b/x" both give "x" at depth 1, one distinct hint for two entries; depth 2 tells
            // them apart and ends the search. Entries in the same folder never differ, so the loop
            // runs out and they keep the full folder.
            std::set<std::wstring> seen;
            for (std::size_t k = 0; k < members.size(); ++k)
                seen.insert(hints[members[k]] = LastFolders(parts[k], depth));
            if (seen.size() == members.size())
                break;
        }
    }
    return hints;
}

CLocalPlsDialog::CLocalPlsDialog(CWnd* parent, StoreSource store)
    : CDialog(IDD_LOCAL_PLS, parent), m_store(std::move(store))
{
    // The default is a lookup made at each use, not a pointer taken now, so a store that appears
    // or changes after construction is still picked up.
    if (!m_store)
        m_store = [] { return CAppContext::GetInstance()->LocalPlaylist(); };
    RegisterResources();
}

CLocalPlsStore* CLocalPlsDialog::Store() const
{
    return m_store ? m_store() : nullptr;
}

// The result says whether anything is listed, not whether the current entry was found.
bool CLocalPlsDialog::ReloadEntries()
{
    m_entries.clear();
    if (CLocalPlsStore* store = Store())
        store->GetEntries(m_entries);
    if (m_currentPath.empty()) {
        // Nothing chosen yet: the index stands (0 at first) and names the entry from now on.
        if (m_nCurrent >= 0 && m_nCurrent < static_cast<int>(m_entries.size()))
            m_currentPath = m_entries[static_cast<std::size_t>(m_nCurrent)].file;
    } else {
        // The path decides, not the old index: with "b" current at 1, removing "a" before it moves
        // m_nCurrent to 0. If "b" itself is gone the index becomes -1 but m_currentPath is kept,
        // so a later reload finds "b" again should it return.
        const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                        [&](const PlaylistEntry& e) { return e.file == m_currentPath; });
        m_nCurrent = found == m_entries.end() ? -1 : static_cast<int>(found - m_entries.begin());
    }
    return !m_entries.empty();
}

// Index and path change together; with a stale path the next reload would jump back to the former
// entry.
void CLocalPlsDialog::SetCurrent(int index)
{
    if (index < 0 || index >= static_cast<int>(m_entries.size()))
        return;
    m_nCurrent = index;
    m_currentPath = m_entries[static_cast<std::size_t>(index)].file;
}

void CLocalPlsDialog::GetCurrentPath(std::wstring& out) const
{
    if (m_nCurrent >= 0 && m_nCurrent < static_cast<int>(m_entries.size()))
        out = m_entries[static_cast<std::size_t>(m_nCurrent)].file;
}

// Does not wrap around: at index 2 of 3, stepping forward returns false and the current entry
// stays. Unlike GetCurrentPath, a failure leaves `out` empty.
bool CLocalPlsDialog::StepCurrent(bool next, std::wstring& out)
{
    out.clear();
    // With the current entry gone there is no neighbour to play.
    if (m_nCurrent < 0 || m_nCurrent >= static_cast<int>(m_entries.size()))
        return false;
    const int to = m_nCurrent + (next ? 1 : -1);
    if (to < 0 || to >= static_cast<int>(m_entries.size()))
        return false;
    SetCurrent(to);
    out = m_currentPath;
    return true;
}

void CLocalPlsDialog::MarkCurrentBad()
{
    if (m_nCurrent >= 0 && m_nCurrent < static_cast<int>(m_entries.size()))
        MarkFailed(m_entries[static_cast<std::size_t>(m_nCurrent)].file);
}

// Touches the store only; m_entries and the rows keep their former state until the next reload.
void CLocalPlsDialog::MarkFailed(const std::wstring& file)
{
    if (CLocalPlsStore* store = file.empty() ? nullptr : Store())
        store->MarkBad(file);
}

BOOL CLocalPlsDialog::OnInitDialog()
{
    CDialog::OnInitDialog();
    CreateSoftKeyBar(*this, IDR_LOCAL_PLS_MENU);
    RECT client{};
    GetClientRect(&client);
    m_list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_NOSORTHEADER, client, this, IDC_LOCAL_PLS_LIST);
    m_list.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP);
    m_list.InsertColumn(0, L"视频名称", LVCFMT_LEFT, client.right - client.left);
    m_list.SetFocus();
    // Filling comes before selecting because the reload inside may change m_nCurrent; at -1
    // nothing gets selected.
    FillList();
    SelectOnly(m_nCurrent);
    TellParent(WM_CHILD_DLG_OPENED);
    return FALSE;
}

void CLocalPlsDialog::FillList()
{
    ReloadEntries();
    m_list.DeleteAllItems();
    // Hints depend on the whole list, so they are worked out anew at each fill; adding a second
    // entry of a title changes the text of the first.
    const std::vector<std::wstring> hints = PlaylistFolderHints(m_entries);
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const int index = static_cast<int>(i);
        m_list.InsertItem(index, LocalPlaylistItemText(index, m_entries[i], hints[i]).c_str());
    }
}

void CLocalPlsDialog::SelectOnly(int index)
{
    // Index -1 addresses all rows. The list allows multiple selection, so without this the new row
    // would merely join the old ones.
    m_list.SetItemState(-1, 0, LVIS_SELECTED);
    if (index >= 0 && index < m_list.GetItemCount()) {
        m_list.SetItemState(index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        m_list.EnsureVisible(index);
    }
}

int CLocalPlsDialog::FirstSelected() const
{
    // Starting from -1 searches from the top; the result is -1 when nothing is selected, which the
    // callers must check.
    return m_list.GetNextItem(-1, LVNI_SELECTED);
}

void CLocalPlsDialog::TellParent(UINT message)
{
    // Posted, not sent: the parent reacts later from its message loop, when this window may
    // already be closed. The handle serves to identify it.
    if (CWnd* parent = GetParent())
        parent->PostMessageW(message, reinterpret_cast<WPARAM>(m_hWnd), 0);
}

// Without a valid selection the dialog stays open. Otherwise the entry is made current first, so
// the owner finds it through GetCurrentPath after IDOK.
void CLocalPlsDialog::OnPlay()
{
    const int index = FirstSelected();
    if (index < 0 || index >= static_cast<int>(m_entries.size()))
        return;
    SetCurrent(index);
    // Comes before EndDialog, while the window handle and parent are still there to be used.
    TellParent(WM_CHILD_DLG_CLOSED);
    EndDialog(IDOK);
}

void CLocalPlsDialog::OnDelete()
{
    CLocalPlsStore* store = Store();
    if (!store)
        return;
    int last = -1;
    // Removal goes by path, and neither the rows nor m_entries change until FillList, so the
    // positions stay valid throughout the loop.
    for (POSITION at = m_list.GetFirstSelectedItemPosition(); at;) {
        const int index = m_list.GetNextSelectedItem(at);
        if (index >= 0 && index < static_cast<int>(m_entries.size())) {
            store->Remove(m_entries[static_cast<std::size_t>(index)].file);
            last = index;
        }
    }
    if (last < 0)
        return;
    FillList();
    // Picks the row that moved into the place of the last one deleted, or the new last row.
    // Deleting rows 1 and 3 of 5 gives last = 3 with 3 rows left, so row 2 is selected; an emptied
    // list gives -1, which selects nothing.
    SelectOnly(std::min(last, m_list.GetItemCount() - 1));
}

void CLocalPlsDialog::AddFile(const std::filesystem::path& path, const std::wstring& playTime)
{
    if (CLocalPlsStore* store = Store())
        store->Add(PlaylistTitleOf(path), port::WideFromPath(path), playTime);
}

void CLocalPlsDialog::OnAddFile()
{
    SetWindowTextW(kPickerCaption);
    CFileViewDlg picker(this);
    picker.m_nPickMode = CFileViewDlg::kPickFile;
    picker.m_nOpener = CFileViewDlg::kOpenedByDialog;
    const INT_PTR result = picker.DoModal();
    // The nested modal loop dispatches messages for this window too, so it may have been destroyed
    // meanwhile; nothing below may touch it then.
    if (!m_hWnd)
        return;
    // Restored before the result is checked, so that a cancelled pick also gets its caption back.
    SetWindowTextW(kCaption);
    if (result != IDOK)
        return;
    AddFile(picker.GetPath(), PlayTimeTextNow());
    FillList();
    SelectOnly(0);
}

void CLocalPlsDialog::OnAddFolder()
{
    SetWindowTextW(kPickerCaption);
    CFileViewDlg picker(this);
    picker.m_nPickMode = CFileViewDlg::kPickFolder;
    picker.m_nOpener = CFileViewDlg::kOpenedByDialog;
    const INT_PTR result = picker.DoModal();
    if (!m_hWnd)
        return;
    if (result != IDOK) {
        SetWindowTextW(kCaption);
        return;
    }
    CFileSearch search(picker.GetPath(), this);
    // The return value is not looked at: whatever Found() holds afterwards is added, however the
    // search ended.
    search.DoModal();
    if (!m_hWnd)
        return;
    // One write of the playlist for the whole folder, not one per file.
    std::vector<LocalPlaylistFile> files;
    files.reserve(search.Found().size());
    for (const auto& path : search.Found())
        files.push_back({PlaylistTitleOf(path), port::WideFromPath(path)});
    // The time text is taken once, so all files of the folder carry the same one.
    if (CLocalPlsStore* store = Store())
        store->AddAll(files, PlayTimeTextNow());
    SetFocus();
    SetWindowTextW(kCaption);
    FillList();
    SelectOnly(0);
}

void CLocalPlsDialog::OnClearList()
{
    // The store is asked directly, not m_entries, so the question is put only when there is
    // something to clear.
    std::vector<PlaylistEntry> entries;
    CLocalPlsStore* store = Store();
    if (!store || !store->GetEntries(entries) || entries.empty())
        return;
    if (MessageBoxW(L"是否清空当前播放列表?", L"Tovalu", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    store->Clear();
    FillList();
}

void CLocalPlsDialog::OnMoveUp()
{
    const int index = FirstSelected();
    CLocalPlsStore* store = Store();
    // index <= 0 covers both no selection (-1) and the top row, which has nowhere to go.
    if (!store || index <= 0 || index >= static_cast<int>(m_entries.size()))
        return;
    store->Move(m_entries[static_cast<std::size_t>(index)].file, true);
    FillList();
    // The selection follows the moved entry, so repeated presses carry the same entry further.
    SelectOnly(index - 1);
}

void CLocalPlsDialog::OnMoveDown()
{
    const int index = FirstSelected();
    CLocalPlsStore* store = Store();
    // The last row cannot move down; the second upper bound protects the m_entries access should
    // list and snapshot differ in length.
    if (!store || index < 0 || index >= m_list.GetItemCount() - 1 || index >= static_cast<int>(m_entries.size()))
        return;
    store->Move(m_entries[static_cast<std::size_t>(index)].file, false);
    FillList();
    SelectOnly(index + 1);
}

void CLocalPlsDialog::OnDialogBack()
{
    TellParent(WM_CHILD_DLG_CLOSED);
    EndDialog(IDCANCEL);
}

void CLocalPlsDialog::OnOK()
{
    // OK means play here, so with nothing selected it does not close the dialog.
    OnPlay();
}

void CLocalPlsDialog::OnCancel()
{
    OnDialogBack();
}

void CLocalPlsDialog::ShowContextMenu(POINT screenPoint)
{
    CMenu menu;
    menu.CreatePopupMenu();
    menu.AppendMenuW(MF_STRING, ID_LPLS_CTX_PLAY, L"播放");
    menu.AppendMenuW(MF_STRING, ID_LPLS_CTX_DELETE, L"删除");
    menu.AppendMenuW(MF_STRING, ID_LPLS_CTX_UP, L"上移");
    menu.AppendMenuW(MF_STRING, ID_LPLS_CTX_DOWN, L"下移");
    // The choice comes back as a WM_COMMAND to this window, where OnCommand maps the context ids
    // to the same handlers as the Options menu.
    menu.TrackPopupMenu(0, screenPoint.x, screenPoint.y, this);
}

BOOL CLocalPlsDialog::PreTranslateMessage(MSG* message)
{
    if (!message)
        return FALSE;
    if (message->message == WM_CONTEXTMENU) {
        // These macros keep the sign, which matters for screen points left of or above the primary
        // monitor.
        ShowContextMenu(POINT{GET_X_LPARAM(message->lParam), GET_Y_LPARAM(message->lParam)});
        return TRUE;
    }
    // Runs before the list sees the key. The digits can be compared as characters because their
    // virtual-key codes equal them.
    if (message->message == WM_KEYDOWN) {
        switch (message->wParam) {
        case VK_RETURN:
        case '5': OnPlay(); return TRUE;
        case '3': OnMoveUp(); return TRUE;
        case '9': OnMoveDown(); return TRUE;
        case '7': OnAddFile(); return TRUE;
        case '2': {
            // Moves the selection up one row, refreshing the list on the way; SelectOnly checks
            // the range again because the refill may have dropped rows.
            const int index = FirstSelected();
            if (index > 0) {
                FillList();
                SelectOnly(index - 1);
            }
            // Unlike the keys above, 2 and 8 are not consumed and go on to the base class after
            // the selection has moved.
            break;
        }
        case '8': {
            const int index = FirstSelected();
            if (index >= 0 && index < m_list.GetItemCount() - 1) {
                FillList();
                SelectOnly(index + 1);
            }
            break;
        }
        default: break;
        }
    }
    return CDialog::PreTranslateMessage(message);
}

LRESULT CLocalPlsDialog::OnListNotify(NMHDR* header)
{
    if (header->code == NM_DBLCLK) {
        OnPlay();
        return 1;
    }
    if (header->code == NM_CUSTOMDRAW) {
        auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
        // Painting begins with this stage for the whole control; without this answer the list
        // would send no notice per item and no row could be coloured.
        if (draw->nmcd.dwDrawStage == CDDS_PREPAINT)
            return CDRF_NOTIFYITEMDRAW;
        if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
            // The item number is the row, hence also the index into m_entries. The bound below
            // matters because FillList replaces m_entries before it removes the old rows.
            const auto index = draw->nmcd.dwItemSpec;
            if (index < m_entries.size() && m_entries[index].mediaType == L"1")
                draw->clrText = RGB(255, 0, 0);
        }
        return CDRF_DODEFAULT;
    }
    return 0;
}

LRESULT CLocalPlsDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Notifications from other controls end here with 0 and do not reach the base class.
    if (message == WM_NOTIFY) {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header && header->hwndFrom == m_list.m_hWnd)
            return OnListNotify(header);
        return 0;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

BOOL CLocalPlsDialog::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // Menu commands come with lParam 0, while a control's notification carries its window handle;
    // this keeps a control id from being mistaken for a command.
    if (lParam == 0) {
        switch (LOWORD(wParam)) {
        case ID_LPLS_PLAY:
        case ID_LPLS_CTX_PLAY: OnPlay(); return TRUE;
        case ID_LPLS_DELETE:
        case ID_LPLS_CTX_DELETE: OnDelete(); return TRUE;
        case ID_LPLS_ADD_FILE: OnAddFile(); return TRUE;
        case ID_LPLS_ADD_FOLDER: OnAddFolder(); return TRUE;
        case ID_LPLS_CLEAR: OnClearList(); return TRUE;
        case ID_LPLS_CTX_UP: OnMoveUp(); return TRUE;
        case ID_LPLS_CTX_DOWN: OnMoveDown(); return TRUE;
        case ID_LPLS_BACK: OnDialogBack(); return TRUE;
        default: break;
        }
    }
    return CDialog::OnCommand(wParam, lParam);
}

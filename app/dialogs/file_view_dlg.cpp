/*
 * Shows folders as a tree that is filled on demand and hands back the path picked in it.
 * OnInitDialog inserts the roots; when an item unfolds for the first time, OnItemExpanding lists
 * its folder and inserts the children. An item's data records its state: kNotRead before the
 * listing, then 1 or 0 for children or none, which also decides its expand button. Paths aren't
 * stored per item but rebuilt by GetItemPath from the item texts up to a root. Double click, Enter
 * and the soft keys work on m_hCurItem and end in Finish or OnBack, which tell the opener before
 * the dialog closes.
 */
#include "app/dialogs/file_view_dlg.h"

#include <algorithm>

#include "app/controls/app_bitmaps_files.h"
#include "app/frame/app_messages.h"
#include "app/dialogs/dialog_area.h"
#include "app/dialogs/video_file_name.h"
#include "app/controls/view_geometry.h"
#include "port/shell/folder_listing.h"
#include "port/shell/user_dirs.h"
#include "port/win32/file_names.h"
#include "port/win32/utf8.h"

namespace {

// Positions in the image list, so they must match the order in which LoadIcons adds the pictures.
constexpr int kFolderIcon = 0;
constexpr int kVideoIcon = 1;

int Dpi()
{
    return ::GetDeviceCaps(nullptr, LOGPIXELSX);
}

void RegisterResources()
{
    ui::RegisterDialogResource(IDD_FILE_VIEW, ui::DialogResource{L"文件管理器", RECT{0, 0, 0, 0}, 0, 0xFFFFFF});
    ui::RegisterMenuBarResource(IDR_FILE_VIEW_MENU,
                                ui::MenuBarResource{{ui::MenuBarButtonSpec{ID_FILE_VIEW_OK, L"确定", false, {}},
                                                     ui::MenuBarButtonSpec{ID_FILE_VIEW_BACK, L"返回", false, {}}}});
}

// A name for the screen: UTF-8 as its characters, any other byte as U+FFFD.
std::wstring ShownName(std::string_view bytes)
{
    std::wstring text;
    for (std::size_t at = 0; at < bytes.size();) {
        char32_t codePoint = 0;
        // A length of 0 marks a byte that doesn't decode; it is shown as one U+FFFD and skipped
        // alone, so the loop always moves on. The bytes 'a', 0xFF, 'b' give three characters.
        const std::size_t length = port::utf8::DecodeOne(bytes, at, codePoint);
        text.push_back(length ? static_cast<wchar_t>(codePoint) : L'\uFFFD');
        at += length ? length : 1;
    }
    return text;
}

// A root's label: the home folder by its name (a "~" draws as a speck at the handset's size),
// places inside it as "name/...", others as their path.
std::wstring PlaceLabel(const std::filesystem::path& place, const std::filesystem::path& home)
{
    // With the home /home/me, that folder is labelled "me" and /home/me/Videos "me/Videos". For
    // /media/disk the relative path starts with "..", so the full path is shown. A home of "/" has
    // no name and leaves every label a full path.
    if (!home.empty()) {
        const std::filesystem::path normal = home.lexically_normal();
        std::filesystem::path name = normal.filename();
        if (name.empty())
            name = normal.parent_path().filename();  // a home given with a trailing slash
        if (!name.empty()) {
            if (place.lexically_normal() == normal)
                return ShownName(name.native());
            const std::filesystem::path relative = place.lexically_relative(home);
            if (!relative.empty() && *relative.begin() != ".." && relative != ".")
                return ShownName((name / relative).native());
        }
    }
    return ShownName(place.native());
}

}  // namespace

CFileViewDlg::CFileViewDlg(CWnd* parent, std::vector<std::filesystem::path> places)
    : CTitleDialog(IDD_FILE_VIEW, parent), m_places(std::move(places))
{
    m_strTitle = L"File Open";
    RegisterResources();
}

void CFileViewDlg::LoadIcons()
{
    // The pictures are drawn at whole multiples only: twice the size from 192 dpi on, else once.
    // The image list is created with the same size.
    const int scale = Dpi() >= 192 ? 2 : 1;
    const int size = kFileIconSize * scale;
    m_icons.Create(size, size, 0, 2, 0);
    // The folder comes first and the video file second, as kFolderIcon and kVideoIcon expect.
    for (const ArgbImage& image : {DrawFolderIconImage(scale), DrawVideoFileIconImage(scale)}) {
        CBitmap bitmap;
        bitmap.CreateFromArgb(image.width, image.height, image.pixels.data());
        m_icons.Add(&bitmap, RGB(255, 0, 255));
    }
}

BOOL CFileViewDlg::OnInitDialog()
{
    CTitleDialog::OnInitDialog();
    CreateSoftKeyBar(*this, IDR_FILE_VIEW_MENU);

    RECT client{};
    GetClientRect(&client);
    // The tree starts one pixel below the title bar; the max further down keeps its rectangle from
    // turning over when the client area is shorter than that.
    const int top = m_titleBar.Height() + 1;
    m_tree.Create(WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_DISABLEDRAGDROP | TVS_SHOWSELALWAYS,
                  RECT{client.left, top, client.right, std::max<LONG>(top, client.bottom)}, this, IDC_FILE_TREE);
    LoadIcons();
    m_tree.SetImageList(&m_icons, TVSIL_NORMAL);

    m_expanded.clear();
    const port::shell::PlacesSources sources = port::shell::PlacesSources::FromEnvironment();
    // Roots passed to the constructor win. The sources are read in either case, because the labels
    // need the home folder.
    if (m_places.empty())
        m_places = PickerRoots(sources);
    for (const auto& place : m_places) {
        TVINSERTSTRUCT insert{};
        insert.hParent = TVI_ROOT;
        insert.hInsertAfter = TVI_LAST;
        insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN | TVIF_PARAM;
        // Held in a variable because pszText only points at the characters, which must last
        // through InsertItem.
        const std::wstring label = PlaceLabel(place, sources.home);
        insert.item.pszText = label.c_str();
        insert.item.iImage = insert.item.iSelectedImage = kFolderIcon;
        // The tree asks for the child count by TVN_GETDISPINFO instead of storing it, so the
        // button follows the item's data.
        insert.item.cChildren = I_CHILDRENCALLBACK;
        insert.item.lParam = kNotRead;
        if (HTREEITEM item = m_tree.InsertItem(&insert))
            m_rootPaths[item] = place;
    }
    // The focus is set by hand, so the function returns FALSE to keep the dialog from moving it to
    // its first control.
    m_tree.SetFocus();
    Announce(false);
    return FALSE;
}

void CFileViewDlg::Announce(bool closing)
{
    // The message is posted, so the receiver handles it later, from its own queue. An opener that
    // is a dialog isn't told itself: the message goes to that dialog's parent. With m_nOpener left
    // at 0 nobody is told.
    CWnd* parent = GetParent();
    if (m_nOpener == kOpenedByMainWindow && parent) {
        parent->PostMessageW(closing ? WM_CHILD_DLG_CLOSED : WM_CHILD_DLG_OPENED, reinterpret_cast<WPARAM>(m_hWnd), 0);
    } else if (m_nOpener == kOpenedByDialog && parent && parent->GetParent()) {
        parent->GetParent()->PostMessageW(closing ? WM_NESTED_DLG_CLOSED : WM_NESTED_DLG_OPENED,
                                          reinterpret_cast<WPARAM>(m_hWnd), 0);
    }
}

std::filesystem::path CFileViewDlg::GetItemPath(HTREEITEM item) const
{
    std::vector<std::wstring> names;
    for (HTREEITEM at = item; at; at = m_tree.GetParentItem(at)) {
        // A root's label may be shortened or hold replacement characters, so its real path comes
        // from the map. Below it the item texts are the names: for a.avi in media under "/", the
        // list is a.avi, media, and joining it backwards gives /media/a.avi.
        if (auto root = m_rootPaths.find(at); root != m_rootPaths.end()) {
            std::filesystem::path path = root->second;
            for (auto name = names.rbegin(); name != names.rend(); ++name)
                path /= port::PathFromWide(*name);
            return path;
        }
        names.push_back(m_tree.GetItemText(at));
    }
    // Reached for a null item, or when no known root lies above it.
    return {};
}

std::vector<std::filesystem::path> PickerRoots(const port::shell::PlacesSources& sources)
{
    std::vector<std::filesystem::path> roots = port::shell::UserPlaces(sources);
    // Last, the whole file system: everything outside the home folder and the media.
    const std::filesystem::path top("/");
    // Compared in normal form, so that a place written as "/." also counts as the root and isn't
    // listed twice.
    if (std::none_of(roots.begin(), roots.end(), [&](const auto& p) { return p.lexically_normal() == top; }))
        roots.push_back(top);
    return roots;
}

bool FolderNameLess(const std::string& a, const std::string& b)
{
    // Only A to Z are folded, whatever the locale. The cast to unsigned puts bytes from 0x80 up
    // after ASCII; as signed chars they would sort before it.
    auto folded = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : int{byte};
    };
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i)
        if (folded(a[i]) != folded(b[i]))
            return folded(a[i]) < folded(b[i]);
    // All common characters match here, so the shorter name goes first: "film" before "Film2".
    if (a.size() != b.size())
        return a.size() < b.size();
    // Equal but for the case of ASCII letters: by the bytes (compared unsigned), so the order never
    // depends on the order the file system gives.
    return a < b;
}

int CFileViewDlg::InsertChildItems(const std::filesystem::path& folder, HTREEITEM parent)
{
    std::vector<port::shell::FolderEntry> entries;
    port::shell::ListFolder(folder, entries);
    // Sorted by the raw bytes of the file name, not by the text shown, since FolderNameLess is
    // defined on bytes.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return FolderNameLess(a.path.filename().native(), b.path.filename().native());
    });
    // Counts the items the tree accepted. In folder mode files are left out, so a folder holding
    // nothing but files counts as having no children.
    int inserted = 0;
    std::vector<std::wstring> files;
    for (const auto& entry : entries) {
        if (entry.isFolder) {
            TVINSERTSTRUCT insert{};
            insert.hParent = parent;
            insert.hInsertAfter = TVI_LAST;
            insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN | TVIF_PARAM;
            insert.item.pszText = entry.name.c_str();
            insert.item.iImage = insert.item.iSelectedImage = kFolderIcon;
            insert.item.cChildren = I_CHILDRENCALLBACK;
            insert.item.lParam = kNotRead;
            inserted += m_tree.InsertItem(&insert) != nullptr;
        } else if (m_nPickMode == kPickFile && IsVideoFileName(entry.name)) {
            files.push_back(entry.name);
        }
    }
    // Every file after every folder, each group by name.
    for (const auto& name : files) {
        TVINSERTSTRUCT insert{};
        insert.hParent = parent;
        insert.hInsertAfter = TVI_LAST;
        insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
        insert.item.pszText = name.c_str();
        insert.item.iImage = insert.item.iSelectedImage = kVideoIcon;
        insert.item.lParam = kNotRead;
        if (HTREEITEM item = m_tree.InsertItem(&insert)) {
            // The handle is remembered because the text alone can't tell a video file from a
            // folder with such a name.
            m_files.insert(item);
            ++inserted;
        }
    }
    return inserted;
}

void CFileViewDlg::OnItemExpanding(NMTREEVIEW* change)
{
    const HTREEITEM item = change->itemNew.hItem;
    // Unfolding or folding an item makes it the current one, even when the selection is elsewhere.
    m_hCurItem = item;
    if (change->action & TVE_EXPAND) {
        // Toggle enters the item before it calls Expand, so it may be in the list already; a
        // second entry would survive Toggle's single erase.
        if (std::find(m_expanded.begin(), m_expanded.end(), item) == m_expanded.end())
            m_expanded.push_back(item);
        // A folder is read once. Later unfolding shows the same items, even if the disk has
        // changed since.
        if (static_cast<LPARAM>(m_tree.GetItemData(item)) == kNotRead) {
            const int count = InsertChildItems(GetItemPath(item), item);
            TVITEM done{};
            done.mask = TVIF_PARAM;
            done.hItem = item;
            // With 0 the next TVN_GETDISPINFO answers "no children" and the expand button goes
            // away. A folder that yields no entries ends up the same way.
            done.lParam = count > 0 ? 1 : 0;
            m_tree.SetItem(&done);
            m_tree.UpdateWindow();
        }
    } else {
        std::erase(m_expanded, item);
    }
}

LRESULT CFileViewDlg::OnNotify(NMHDR* header)
{
    if (!header || header->hwndFrom != m_tree.m_hWnd)
        return 0;
    switch (header->code) {
    case TVN_GETDISPINFO: {
        auto* info = reinterpret_cast<NMTVDISPINFO*>(header);
        // kNotRead is -1 and so counts as having children: an unread folder shows a button until
        // it proves empty.
        if (info->item.mask & TVIF_CHILDREN)
            info->item.cChildren = m_tree.GetItemData(info->item.hItem) != 0 ? 1 : 0;
        return 0;
    }
    case TVN_ITEMEXPANDING: OnItemExpanding(reinterpret_cast<NMTREEVIEW*>(header)); return 0;
    case TVN_SELCHANGED: m_hCurItem = reinterpret_cast<NMTREEVIEW*>(header)->itemNew.hItem; return 0;
    case NM_DBLCLK:
        // The 1 returned for a chosen file tells the tree to skip its own double-click action; for
        // a folder the 0 lets it unfold the item itself.
        if (m_hCurItem && IsChosenFile(m_hCurItem)) {
            m_strPath = GetItemPath(m_hCurItem);
            Finish();
            return 1;
        }
        return 0;
    default: return 0;
    }
}

LRESULT CFileViewDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY)
        return OnNotify(reinterpret_cast<NMHDR*>(lParam));
    return CTitleDialog::WindowProc(message, wParam, lParam);
}

bool CFileViewDlg::IsChosenFile(HTREEITEM item) const
{
    // Only files are chosen: a folder whose name looks like a video is opened instead.
    return m_nPickMode == kPickFile && m_files.count(item) && IsVideoFileName(m_tree.GetItemText(item));
}

void CFileViewDlg::Toggle(HTREEITEM item)
{
    // m_expanded is changed before the tree is told, and OnItemExpanding accepts a list that is
    // already up to date, so the two agree whether or not Expand sends a notification.
    auto found = std::find(m_expanded.begin(), m_expanded.end(), item);
    if (found == m_expanded.end()) {
        m_expanded.push_back(item);
        m_tree.Expand(item, TVE_EXPAND);
    } else {
        m_expanded.erase(found);
        m_tree.Expand(item, TVE_COLLAPSE);
    }
}

void CFileViewDlg::OnOK()
{
    if (!m_hCurItem)
        return;
    // In folder mode the current folder is taken as the answer. In file mode a folder is opened or
    // closed instead and the dialog stays.
    if (IsChosenFile(m_hCurItem) || m_nPickMode == kPickFolder) {
        m_strPath = GetItemPath(m_hCurItem);
        Finish();
    } else {
        Toggle(m_hCurItem);
    }
}

BOOL CFileViewDlg::PreTranslateMessage(MSG* message)
{
    if (message && message->message == WM_KEYDOWN && message->wParam == VK_RETURN && m_hCurItem) {
        // Unlike OnOK, Enter never picks a folder: in folder mode it only opens or closes it, and
        // the soft key makes the choice.
        if (IsChosenFile(m_hCurItem)) {
            m_strPath = GetItemPath(m_hCurItem);
            Finish();
        } else {
            Toggle(m_hCurItem);
        }
        // The key is used up here; passed on, it could also trigger OnOK and undo the toggle.
        return TRUE;
    }
    return CTitleDialog::PreTranslateMessage(message);
}

BOOL CFileViewDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case ID_FILE_VIEW_OK: OnOK(); return TRUE;
    case ID_FILE_VIEW_BACK: OnBack(); return TRUE;
    default: return CTitleDialog::OnCommand(wParam, lParam);
    }
}

void CFileViewDlg::Finish()
{
    // Callers set m_strPath first. The notice goes out before EndDialog, while the window handle
    // it carries is still valid.
    Announce(true);
    EndDialog(IDOK);
}

void CFileViewDlg::OnBack()
{
    Announce(true);
    EndDialog(IDCANCEL);
}

void CFileViewDlg::OnCancel()
{
    // Every cancel takes the same way as the back key, so the opener also gets its closing notice.
    OnBack();
}

void CFileViewDlg::DrawExtra(CDC*) {}

// The file picker against a fixture home: what it lists, how it opens folders and what it returns.
#include <Qt>

#include <unistd.h>

#include <cstdio>

#include "app/frame/app_messages.h"
#include "app/dialogs/file_view_dlg.h"
#include "app/dialogs/video_file_name.h"
#include "port/win32/file_names.h"
#include "tests/app/local_files_fixture.h"

namespace apptest {
namespace {

// Lists the rows directly under `parent` in tree order; TVI_ROOT gives the roots. It reads what
// the tree holds and opens nothing, so a folder has to be expanded first for its contents to be
// seen.
std::vector<std::wstring> Children(CTreeCtrl& tree, HTREEITEM parent)
{
    std::vector<std::wstring> names;
    for (HTREEITEM at = tree.GetChildItem(parent); at; at = tree.GetNextSiblingItem(at))
        names.push_back(tree.GetItemText(at));
    return names;
}

// Finds a direct child by its exact text, or returns null when there is none. Like Children, it
// does not expand the parent.
HTREEITEM Child(CTreeCtrl& tree, HTREEITEM parent, const std::wstring& name)
{
    for (HTREEITEM at = tree.GetChildItem(parent); at; at = tree.GetNextSiblingItem(at))
        if (tree.GetItemText(at) == name)
            return at;
    return nullptr;
}

TEST(VideoFileName, MatchesTheExtensionAnywhereInAsciiCapitals)
{
    // A bare "mp4" is no match, so an extension needs its dot, while x.mp4.txt matches although it
    // ends in another one.
    const struct {
        const wchar_t* name;
        bool video;
    } cases[] = {{L"a.mp4", true}, {L"clip.MP4.bak", true}, {L"x.mp4.txt", true}, {L"movie.3gpp", true},
                 {L"b.txt", false}, {L"mp4", false}, {L"\u00e9t\u00e9.Flv", true}, {L"a.m\u0131kv", false}};
    // Each wide character is narrowed to one byte for the failure message, so accented names come
    // out changed there; the check itself uses the wide name.
    for (const auto& c : cases)
        EXPECT_EQ(IsVideoFileName(c.name), c.video) << std::string(c.name, c.name + wcslen(c.name));
    // The title drops the folders but keeps the space and the extension. In the time text 3 and 7
    // stay as they are, while 9 and 5 are padded to two digits.
    EXPECT_EQ(PlaylistTitleOf("/home/u/Videos/a b.mp4"), L"a b.mp4");
    EXPECT_EQ(PlayTimeText(3, 7, 9, 5), L"3-7 09:05");
}

using FileViewTest = LocalFilesTest;

// WhenOpen takes the steps to run while the dialog is up, so it is called before DoModal, which
// blocks until those steps end the dialog. Names read from the tree in that time are copied to
// locals for the checks afterwards.
TEST_F(FileViewTest, FileModeListsFoldersThenVideosAndReturnsTheChosenFile)
{
    CFileViewDlg dlg(&owner);
    dlg.m_nPickMode = CFileViewDlg::kPickFile;
    dlg.m_nOpener = CFileViewDlg::kOpenedByMainWindow;
    std::vector<std::wstring> roots, inVideos;
    WhenOpen<CFileViewDlg>([&](CFileViewDlg& d) {
        CTreeCtrl& tree = d.Tree();
        roots = Children(tree, TVI_ROOT);
        const HTREEITEM top = tree.GetRootItem();
        tree.Expand(top, TVE_EXPAND);
        inVideos = Children(tree, top);
        // Folders first, then the files, each by name.
        EXPECT_EQ(inVideos, (std::vector<std::wstring>{L"empty", L"locked", L"sub", L"a.mp4", L"clip.MP4.bak"}));
        tree.SelectItem(Child(tree, top, L"clip.MP4.bak"));
        d.SendMessageW(WM_COMMAND, ID_FILE_VIEW_OK, 0);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(roots, (std::vector<std::wstring>{L"home/Videos", L"home", L"/"}));
    EXPECT_EQ(dlg.GetPath(), videos / "clip.MP4.bak");
    // Lets the owner handle notices still in its queue before they are counted.
    Pump();
    EXPECT_EQ(owner.Count(WM_CHILD_DLG_OPENED), 1);
    EXPECT_EQ(owner.Count(WM_CHILD_DLG_CLOSED), 1);
}

TEST_F(FileViewTest, FoldersAndFilesAreEachSortedByNameAsciiCaseFolded)
{
    // Made in an order of their own, so that the file system's order is no help.
    const std::filesystem::path top = temp / "sorted";
    for (const char* folder : {"beta", "Zed", "alpha2", "_under", "Alpha"})
        std::filesystem::create_directories(top / folder);
    // The bytes C3 84 are a capital A with two dots in UTF-8 and sort after the ASCII letters.
    // Folding is to small letters: "_" (5F) comes before "a" (61), where folding to capitals would
    // put it after "Z" (5A). 10.mp4 precedes 9.mp4 because characters are compared, not numbers,
    // and notes.txt must not be listed.
    for (const char* file : {"b.mp4", "\xc3\x84rger.mp4", "a.mp4", "x.MKV", "9.mp4", "A.mp4", "10.mp4", "notes.txt"})
        Touch(top / file);
    // The second argument takes the place of the usual roots, so GetRootItem is the `sorted`
    // folder itself.
    CFileViewDlg dlg(&owner, {top});
    dlg.m_nPickMode = CFileViewDlg::kPickFile;
    std::vector<std::wstring> names;
    WhenOpen<CFileViewDlg>([&](CFileViewDlg& d) {
        d.Tree().Expand(d.Tree().GetRootItem(), TVE_EXPAND);
        names = Children(d.Tree(), d.Tree().GetRootItem());
        d.SendMessageW(WM_COMMAND, ID_FILE_VIEW_BACK, 0);
    });
    dlg.DoModal();
    // ASCII letters regardless of case, otherwise by the bytes: digits and "_" before letters,
    // other characters (UTF-8) after them; names equal but for case in byte order, capitals first.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"_under", L"Alpha", L"alpha2", L"beta", L"Zed", L"10.mp4", L"9.mp4",
                                                L"A.mp4", L"a.mp4", L"b.mp4", L"x.MKV", L"\u00c4rger.mp4"}));
}

TEST_F(FileViewTest, TheRootsEndWithTheFileSystemAndTheHomeShowsByItsName)
{
    // The last component of "bob/" is empty, and the label must not be. The byte FF is not valid
    // UTF-8 and shows as U+FFFD, but the item's path has to keep the byte, or the folder could not
    // be read.
    const struct {
        const char* home;  // under the test's folder
        std::wstring label;
    } cases[] = {{"alice", L"alice"}, {"bob/", L"bob"}, {"h\xff", L"h\ufffd"}};
    for (const auto& c : cases) {
        // The labels are 5, 3 and 2 characters long, which is enough to tell the cases apart in a
        // failure.
        SCOPED_TRACE(c.label.size());
        const std::filesystem::path home = temp / c.home;
        std::filesystem::create_directories(home / "inside");
        // Set before the dialog is made and, being declared first, destroyed after it, so the
        // dialog sees this HOME for its whole life.
        testsupport::ScopedEnvVar setHome("HOME", home.string());
        CFileViewDlg dlg(&owner);
        dlg.m_nPickMode = CFileViewDlg::kPickFolder;
        std::vector<std::wstring> roots, inHome, inTop;
        std::filesystem::path homePath, etcPath;
        WhenOpen<CFileViewDlg>([&](CFileViewDlg& d) {
            CTreeCtrl& tree = d.Tree();
            roots = Children(tree, TVI_ROOT);
            const HTREEITEM homeItem = tree.GetRootItem();
            homePath = d.GetItemPath(homeItem);
            tree.Expand(homeItem, TVE_EXPAND);
            inHome = Children(tree, homeItem);
            HTREEITEM top = homeItem;
            // Walks to the last root, which is the file system's, however many come before it.
            while (tree.GetNextSiblingItem(top))
                top = tree.GetNextSiblingItem(top);
            tree.Expand(top, TVE_EXPAND);
            inTop = Children(tree, top);
            etcPath = d.GetItemPath(Child(tree, top, L"etc"));
            tree.SelectItem(top);
            d.SendMessageW(WM_COMMAND, ID_FILE_VIEW_OK, 0);
        });
        ASSERT_EQ(dlg.DoModal(), IDOK);
        // These homes hold no Videos folder, so the root for it that the fixture's own home gets
        // is absent here.
        EXPECT_EQ(roots, (std::vector<std::wstring>{c.label, L"/"}));
        // A trailing slash counts when paths are compared, so for "bob/" the item has to hold HOME
        // just as it was set.
        EXPECT_EQ(homePath, home);
        EXPECT_EQ(inHome, std::vector<std::wstring>{L"inside"}) << "the home's own bytes are read";
        EXPECT_EQ(dlg.GetPath(), std::filesystem::path("/")) << "the root is chosen as any folder";
        EXPECT_EQ(etcPath, std::filesystem::path("/etc"));
        // What "/" contains depends on the machine, so the order is checked and not a fixed list.
        // The names are turned back into file names because FolderNameLess is given them in that
        // form.
        EXPECT_TRUE(std::is_sorted(inTop.begin(), inTop.end(), [](const auto& a, const auto& b) {
            return FolderNameLess(port::WideToFileName(a), port::WideToFileName(b));
        }));
    }
}

TEST_F(FileViewTest, OkOnAFolderInFileModeOpensAndClosesIt)
{
    CFileViewDlg dlg(&owner);
    dlg.m_nPickMode = CFileViewDlg::kPickFile;
    WhenOpen<CFileViewDlg>([&](CFileViewDlg& d) {
        CTreeCtrl& tree = d.Tree();
        // In file mode OK does not return a folder but toggles it. The first OK opens Videos,
        // which is what puts `sub` in the tree to be found.
        tree.SelectItem(tree.GetRootItem());
        d.SendMessageW(WM_COMMAND, ID_FILE_VIEW_OK, 0);
        // The mask leaves just the expanded bit, so the result is either that bit or 0.
        EXPECT_EQ(tree.GetItemState(tree.GetRootItem(), TVIS_EXPANDED), TVIS_EXPANDED);
        const HTREEITEM sub = Child(tree, tree.GetRootItem(), L"sub");
        ASSERT_NE(sub, nullptr);
        tree.SelectItem(sub);
        d.SendMessageW(WM_COMMAND, ID_FILE_VIEW_OK, 0);
        EXPECT_EQ(tree.GetItemState(sub, TVIS_EXPANDED), TVIS_EXPANDED);
        EXPECT_EQ(Children(tree, sub), (std::vector<std::wstring>{L"deeper", L"loop", L"movie.3gpp"}));
        d.SendMessageW(WM_COMMAND, ID_FILE_VIEW_OK, 0);
        EXPECT_EQ(tree.GetItemState(sub, TVIS_EXPANDED), 0u);
        // The link back to Videos opens like any folder, one level at a time.
        const HTREEITEM loop = Child(tree, sub, L"loop");
        ASSERT_NE(loop, nullptr);
        tree.Expand(loop, TVE_EXPAND);
        EXPECT_NE(Child(tree, loop, L"a.mp4"), nullptr);
        // Enter on a video finishes.
        tree.SelectItem(Child(tree, loop, L"a.mp4"));
        ui::testing::PressQtKey(Qt::Key_Return);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    // The path keeps the route taken through the link and is not resolved to a.mp4 directly under
    // Videos.
    EXPECT_EQ(dlg.GetPath(), videos / "sub/loop/a.mp4");
}

TEST_F(FileViewTest, FolderModeShowsNoFilesAndEnterOnlyToggles)
{
    // The dialog's parent is itself a child window of the owner. The notices are counted at the
    // owner, so they must get there and not stop at the direct parent.
    CWnd parent;
    ASSERT_TRUE(parent.Create(nullptr, L"", WS_CHILD | WS_VISIBLE, RECT{0, 0, 10, 10}, &owner, 7));
    CFileViewDlg dlg(&parent);
    dlg.m_nPickMode = CFileViewDlg::kPickFolder;
    dlg.m_nOpener = CFileViewDlg::kOpenedByDialog;
    WhenOpen<CFileViewDlg>([&](CFileViewDlg& d) {
        CTreeCtrl& tree = d.Tree();
        const HTREEITEM top = tree.GetRootItem();
        tree.SelectItem(top);
        // In folder mode Enter opens the folder and leaves the dialog up; choosing a folder takes
        // the OK command sent at the end.
        ui::testing::PressQtKey(Qt::Key_Return);
        Pump();
        EXPECT_EQ(tree.GetItemState(top, TVIS_EXPANDED), TVIS_EXPANDED);
        for (const auto& name : Children(tree, top))
            EXPECT_FALSE(IsVideoFileName(name)) << "no files in folder mode";
        // An empty folder loses its button once read; opening it again reads nothing.
        const HTREEITEM empty = Child(tree, top, L"empty");
        ASSERT_NE(empty, nullptr);
        // The button is there before the folder has been read, so it is no proof of contents. The
        // first Expand finds nothing, takes the button away and leaves the item's data at 0; the
        // second then returns false.
        EXPECT_TRUE(tree.ItemHasChildren(empty));
        tree.Expand(empty, TVE_EXPAND);
        EXPECT_FALSE(tree.ItemHasChildren(empty));
        EXPECT_EQ(tree.GetItemData(empty), 0u);
        EXPECT_FALSE(tree.Expand(empty, TVE_EXPAND));
        tree.SelectItem(Child(tree, top, L"sub"));
        d.SendMessageW(WM_COMMAND, ID_FILE_VIEW_OK, 0);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetPath(), videos / "sub");
    Pump();
    // The opener decides which pair of notices is sent: kOpenedByDialog gives the nested pair, and
    // the pair for the main window must stay away.
    EXPECT_EQ(owner.Count(WM_NESTED_DLG_OPENED), 1);
    EXPECT_EQ(owner.Count(WM_NESTED_DLG_CLOSED), 1);
    EXPECT_EQ(owner.Count(WM_CHILD_DLG_OPENED), 0);
}

TEST_F(FileViewTest, UnreadableFolderShowsAsEmpty)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permission bits do not stop root from reading";
    CFileViewDlg dlg(&owner);
    dlg.m_nPickMode = CFileViewDlg::kPickFile;
    WhenOpen<CFileViewDlg>([&](CFileViewDlg& d) {
        CTreeCtrl& tree = d.Tree();
        tree.Expand(tree.GetRootItem(), TVE_EXPAND);
        const HTREEITEM locked = Child(tree, tree.GetRootItem(), L"locked");
        ASSERT_NE(locked, nullptr);
        // The failed read shows as a missing button, just as for an empty folder, and the back
        // command still works afterwards.
        tree.Expand(locked, TVE_EXPAND);
        EXPECT_FALSE(tree.ItemHasChildren(locked));
        d.SendMessageW(WM_COMMAND, ID_FILE_VIEW_BACK, 0);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST_F(FileViewTest, BackCancelsAndTheTitleStripIsDrawn)
{
    CFileViewDlg dlg(&owner);
    dlg.m_nPickMode = CFileViewDlg::kPickFile;
    dlg.m_nOpener = CFileViewDlg::kOpenedByMainWindow;
    COLORREF line = 0, belowLine = 0;
    bool blueText = false;
    RECT treeRect{};
    WhenOpen<CFileViewDlg>([&](CFileViewDlg& d) {
        // Pending painting has to be done before the screen is read, or the strip might not be
        // there yet.
        Pump();
        d.Tree().GetWindowRect(&treeRect);
        d.ScreenToClient(&treeRect);
        int width = 0, height = 0;
        const auto pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
        RECT window{};
        d.GetWindowRect(&window);
        // The grab covers the whole screen, so the dialog's corner is added to its own
        // coordinates. The pixel has red in the highest of its three colour bytes and a COLORREF
        // has it in the lowest, so the value is rebuilt with RGB.
        auto at = [&](int x, int y) {
            const std::uint32_t argb = pixels[static_cast<std::size_t>(window.top + y) * width + window.left + x];
            return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
        };
        // Row 22 is the black line, and the tree starts under it at 23. The other sample, at row
        // 21, lies just above the line, on the strip's white background.
        line = at(100, 22);
        belowLine = at(5, 21);
        // Looks for one clearly blue pixel in the title's area. The thresholds leave room for
        // smoothed edges, and both loops stop at the first hit.
        for (int x = 8; x < 80 && !blueText; ++x)
            for (int y = 2; y < 21 && !blueText; ++y) {
                const COLORREF c = at(x, y);
                blueText = GetBValue(c) > 100 && GetRValue(c) < 60 && GetGValue(c) < 60;
            }
        d.SendMessageW(WM_COMMAND, ID_FILE_VIEW_BACK, 0);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(dlg.GetPath().empty());
    EXPECT_EQ(line, RGB(0, 0, 0));
    EXPECT_EQ(belowLine, RGB(255, 255, 255));
    EXPECT_TRUE(blueText);
    EXPECT_EQ(treeRect.top, 23);
    EXPECT_EQ(treeRect.left, 0);
    EXPECT_EQ(treeRect.right, 240);
    Pump();
    EXPECT_EQ(owner.Count(WM_CHILD_DLG_CLOSED), 1);
}

// A folder longer than the screen: the picker has a scroll bar, the wheel and a drag bring its last
// folders up (a drag choosing nothing), and a tap there makes one the current item.
TEST_F(FileViewTest, AFolderLongerThanTheScreenScrollsWithTheWheelAndTheStylus)
{
    const std::filesystem::path top = temp / "many";
    // Zero-padded names sort in number order, so with the root as row 0, f00 is row 1 and f39 is
    // row 40.
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d", i);
        std::filesystem::create_directories(top / name);
    }
    CFileViewDlg dlg(&owner, {top});
    dlg.m_nPickMode = CFileViewDlg::kPickFolder;
    dlg.m_nOpener = CFileViewDlg::kOpenedByMainWindow;
    WhenOpen<CFileViewDlg>([&](CFileViewDlg& d) {
        CTreeCtrl& tree = d.Tree();
        const HTREEITEM root = tree.GetRootItem();
        ASSERT_TRUE(tree.Expand(root, TVE_EXPAND));
        Pump();
        const HWND bar = GetScrollBarWindow(tree.m_hWnd, SB_VERT);
        ASSERT_TRUE(bar && ::IsWindowVisible(bar)) << "41 rows do not fit";
        RECT client{};
        tree.GetClientRect(&client);
        // The division drops a row that is only partly visible at the bottom.
        const int shown = client.bottom / tree.RowHeight();
        // Gives the middle of a row, counted from the top of the visible part, in screen
        // coordinates for the input helpers.
        const auto point = [&](int row) {
            POINT p{client.right / 2, row * tree.RowHeight() + tree.RowHeight() / 2};
            tree.ClientToScreen(&p);
            return p;
        };
        // Down to the end with the wheel: the last folder is the bottom row.
        ui::testing::Wheel(point(2), -60 * 120);
        Pump();
        // Sixty notches are meant to overshoot 41 rows, so the scrolling has to stop at the end:
        // if 15 rows were shown, the top one would be 26.
        EXPECT_EQ(tree.GetTopIndex(), 41 - shown);
        EXPECT_EQ(GetScrollPos(tree.m_hWnd, SB_VERT), 41 - shown);
        // Back up three rows with the stylus; the drag chooses nothing.
        const HTREEITEM before = d.CurrentItem();
        ui::testing::Drag(point(1), point(4));
        Pump();
        // Dragging from row 1 to row 4 pulls the content down by three rows, so the top index
        // falls by three.
        EXPECT_EQ(tree.GetTopIndex(), 41 - shown - 3);
        EXPECT_EQ(d.CurrentItem(), before);
        // A tap on the bottom row makes its folder the current item; 确定 returns it.
        ui::testing::Tap(point(shown - 1));
        Pump();
        ASSERT_NE(d.CurrentItem(), nullptr);
        // The bottom row is (41 - shown - 3) + (shown - 1) = 37, whatever the height of the
        // screen. Row 0 is the root, so row 37 is f36.
        EXPECT_EQ(tree.GetItemText(d.CurrentItem()), L"f36");
        d.SendMessageW(WM_COMMAND, ID_FILE_VIEW_OK, 0);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetPath(), top / "f36");
}

}  // namespace
}  // namespace apptest

// The file picker against a fixture home: what it lists, how it opens folders and what it returns.
#include <Qt>

#include <unistd.h>

#include "app/frame/app_messages.h"
#include "app/dialogs/file_view_dlg.h"
#include "app/dialogs/video_file_name.h"
#include "tests/app/local_files_fixture.h"

namespace apptest {
namespace {

std::vector<std::wstring> Children(CTreeCtrl& tree, HTREEITEM parent)
{
    std::vector<std::wstring> names;
    for (HTREEITEM at = tree.GetChildItem(parent); at; at = tree.GetNextSiblingItem(at))
        names.push_back(tree.GetItemText(at));
    return names;
}

HTREEITEM Child(CTreeCtrl& tree, HTREEITEM parent, const std::wstring& name)
{
    for (HTREEITEM at = tree.GetChildItem(parent); at; at = tree.GetNextSiblingItem(at))
        if (tree.GetItemText(at) == name)
            return at;
    return nullptr;
}

bool Sorted(std::vector<std::wstring> names, std::vector<std::wstring> expected)
{
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    return names == expected;
}

TEST(VideoFileName, MatchesTheExtensionAnywhereInAsciiCapitals)
{
    const struct {
        const wchar_t* name;
        bool video;
    } cases[] = {{L"a.mp4", true}, {L"clip.MP4.bak", true}, {L"x.mp4.txt", true}, {L"movie.3gpp", true},
                 {L"b.txt", false}, {L"mp4", false}, {L"\u00e9t\u00e9.Flv", true}, {L"a.m\u0131kv", false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsVideoFileName(c.name), c.video) << std::string(c.name, c.name + wcslen(c.name));
    EXPECT_EQ(PlaylistTitleOf("/home/u/Videos/a b.mp4"), L"a b.mp4");
    EXPECT_EQ(PlayTimeText(3, 7, 9, 5), L"3-7 09:05");
}

using FileViewTest = LocalFilesTest;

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
        // Folders first, in the order found, then the files.
        ASSERT_EQ(inVideos.size(), 5u);
        EXPECT_TRUE(Sorted({inVideos.begin(), inVideos.begin() + 3}, {L"empty", L"sub", L"locked"}));
        EXPECT_TRUE(Sorted({inVideos.end() - 2, inVideos.end()}, {L"a.mp4", L"clip.MP4.bak"}));
        tree.SelectItem(Child(tree, top, L"clip.MP4.bak"));
        d.SendMessageW(WM_COMMAND, ID_FILE_VIEW_OK, 0);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(roots, (std::vector<std::wstring>{L"~/Videos", L"~"}));
    EXPECT_EQ(dlg.GetPath(), videos / "clip.MP4.bak");
    Pump();
    EXPECT_EQ(owner.Count(WM_CHILD_DLG_OPENED), 1);
    EXPECT_EQ(owner.Count(WM_CHILD_DLG_CLOSED), 1);
}

TEST_F(FileViewTest, OkOnAFolderInFileModeOpensAndClosesIt)
{
    CFileViewDlg dlg(&owner);
    dlg.m_nPickMode = CFileViewDlg::kPickFile;
    WhenOpen<CFileViewDlg>([&](CFileViewDlg& d) {
        CTreeCtrl& tree = d.Tree();
        tree.SelectItem(tree.GetRootItem());
        d.SendMessageW(WM_COMMAND, ID_FILE_VIEW_OK, 0);
        EXPECT_EQ(tree.GetItemState(tree.GetRootItem(), TVIS_EXPANDED), TVIS_EXPANDED);
        const HTREEITEM sub = Child(tree, tree.GetRootItem(), L"sub");
        ASSERT_NE(sub, nullptr);
        tree.SelectItem(sub);
        d.SendMessageW(WM_COMMAND, ID_FILE_VIEW_OK, 0);
        EXPECT_EQ(tree.GetItemState(sub, TVIS_EXPANDED), TVIS_EXPANDED);
        EXPECT_TRUE(Sorted(Children(tree, sub), {L"deeper", L"loop", L"movie.3gpp"}));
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
    EXPECT_EQ(dlg.GetPath(), videos / "sub/loop/a.mp4");
}

TEST_F(FileViewTest, FolderModeShowsNoFilesAndEnterOnlyToggles)
{
    CWnd parent;
    ASSERT_TRUE(parent.Create(nullptr, L"", WS_CHILD | WS_VISIBLE, RECT{0, 0, 10, 10}, &owner, 7));
    CFileViewDlg dlg(&parent);
    dlg.m_nPickMode = CFileViewDlg::kPickFolder;
    dlg.m_nOpener = CFileViewDlg::kOpenedByDialog;
    WhenOpen<CFileViewDlg>([&](CFileViewDlg& d) {
        CTreeCtrl& tree = d.Tree();
        const HTREEITEM top = tree.GetRootItem();
        tree.SelectItem(top);
        ui::testing::PressQtKey(Qt::Key_Return);
        Pump();
        EXPECT_EQ(tree.GetItemState(top, TVIS_EXPANDED), TVIS_EXPANDED);
        for (const auto& name : Children(tree, top))
            EXPECT_FALSE(IsVideoFileName(name)) << "no files in folder mode";
        // An empty folder loses its button once read; opening it again reads nothing.
        const HTREEITEM empty = Child(tree, top, L"empty");
        ASSERT_NE(empty, nullptr);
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
        Pump();
        d.Tree().GetWindowRect(&treeRect);
        d.ScreenToClient(&treeRect);
        int width = 0, height = 0;
        const auto pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
        RECT window{};
        d.GetWindowRect(&window);
        auto at = [&](int x, int y) {
            const std::uint32_t argb = pixels[static_cast<std::size_t>(window.top + y) * width + window.left + x];
            return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
        };
        line = at(100, 22);
        belowLine = at(5, 21);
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

}  // namespace
}  // namespace apptest

// The local playlist dialog over a real store in a temporary folder: its texts and colours, the
// edits and their keys, and the place it keeps for the main window.
#include <Qt>

#include "app/frame/app_messages.h"
#include "app/dialogs/file_search.h"
#include "app/dialogs/file_view_dlg.h"
#include "app/dialogs/local_pls_dialog.h"
#include "port/win32/file_names.h"
#include "tests/app/local_files_fixture.h"

namespace apptest {
namespace {

namespace fs = std::filesystem;

// Runs the local playlist dialog against a real store and real files. Entries reach the store
// through Fill, direct calls or a file picker; the dialog gets the store through the Source
// callback, and the tests read the result back from the list or the store. A script must be queued
// with WhenOpen before DoModal, and it ends the dialog itself, by the back command or by playing
// an entry. Commands are sent, not posted, so a picker opened by one has its whole modal life
// inside that call and its own script must be armed beforehand.
class LocalPlsTest : public LocalFilesTest {
protected:
    void SetUp() override
    {
        // The base goes first because the store is built on its temporary folder.
        LocalFilesTest::SetUp();
        store = std::make_unique<CLocalPlsStore>(temp / "data");
    }
    void TearDown() override
    {
        // The store is released last, so the pointer handed out by Source stays valid during the
        // base's teardown.
        LocalFilesTest::TearDown();
        store.reset();
    }
    // Files f0..f{n-1} in the playlist, f0 first.
    void Fill(int n)
    {
        // Counts down because the store puts each new entry in front: Fill(3) adds f2, f1, f0 and
        // leaves f0, f1, f2.
        for (int i = n - 1; i >= 0; --i) {
            const fs::path file = videos / ("f" + std::to_string(i) + ".mp4");
            // The file has to exist on disk, since a reload drops entries whose file is gone.
            Touch(file);
            store->Add(L"f" + std::to_wstring(i) + L".mp4", port::WideFromPath(file), L"1-1 00:00");
        }
    }
    // Builds the path just as Fill does, so it equals the stored one and can be used to look an
    // entry up.
    std::wstring File(int i) const { return port::WideFromPath(videos / ("f" + std::to_string(i) + ".mp4")); }
    CLocalPlsDialog::StoreSource Source()
    {
        // Asks for the pointer on each call instead of keeping it, so the callback must not
        // outlive the fixture.
        return [this] { return store.get(); };
    }
    std::vector<std::wstring> Texts(CLocalPlsDialog& d)
    {
        std::vector<std::wstring> texts;
        for (int i = 0; i < d.List().GetItemCount(); ++i)
            texts.push_back(d.List().GetItemText(i));
        return texts;
    }
    std::vector<int> Selection(CLocalPlsDialog& d)
    {
        std::vector<int> selected;
        // GetNextSelectedItem moves the position on and sets it to null after the last selected
        // item, which ends the loop.
        for (POSITION at = d.List().GetFirstSelectedItemPosition(); at;)
            selected.push_back(d.List().GetNextSelectedItem(at));
        return selected;
    }
    static void Select(CLocalPlsDialog& d, std::initializer_list<int> items)
    {
        // Index -1 addresses all items at once. Clearing first makes the selection exactly the
        // given items, and an empty list leaves nothing selected.
        d.List().SetItemState(-1, 0, LVIS_SELECTED);
        for (int i : items)
            d.List().SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
    }
    static void Command(CLocalPlsDialog& d, UINT id) { d.SendMessageW(WM_COMMAND, id, 0); }
    static void Key(int qtKey)
    {
        ui::testing::PressQtKey(qtKey);
        // The key's effects are processed before returning, so a caller can read the list straight
        // away.
        ui::testing::ProcessEvents(0);
    }

    std::unique_ptr<CLocalPlsStore> store;
};

TEST_F(LocalPlsTest, AFailedEntryShowsAsXInRed)
{
    Fill(4);
    // The failure is recorded by path, and the dialog is created afterwards, so its first load
    // already sees it.
    store->MarkBad(File(2));
    CLocalPlsDialog dlg(&owner, Source());
    std::vector<std::wstring> texts;
    bool red = false;
    WhenOpen<CLocalPlsDialog>([&](CLocalPlsDialog& d) {
        texts = Texts(d);
        // The row must have been painted before the screen is grabbed.
        Pump();
        RECT row{};
        d.List().GetItemRect(2, &row);
        // The grabbed pixels cover the whole screen, so the row is moved from client to screen
        // coordinates before it is used as an index.
        d.List().ClientToScreen(&row);
        int width = 0, height = 0;
        const auto pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
        // Looks at the row's first 80 pixels only, where the text starts, and stops at the first
        // hit.
        for (int y = row.top; y < row.bottom && !red; ++y)
            for (int x = row.left; x < row.left + 80 && !red; ++x) {
                const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
                // Loose bounds, since smoothed text blends its colour with the background:
                // 0xFF0000 passes, while white fails because its green and blue are 255.
                red = ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) < 120 && (p & 0xFF) < 120;
            }
        Command(d, ID_LPLS_BACK);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(texts, (std::vector<std::wstring>{L"1.f0.mp4", L"2.f1.mp4", L"X 3.f2.mp4", L"4.f3.mp4"}));
    EXPECT_TRUE(red);
    // Gives the messages to the owner time to arrive before they are counted.
    Pump();
    EXPECT_EQ(owner.Count(WM_CHILD_DLG_OPENED), 1);
    EXPECT_EQ(owner.Count(WM_CHILD_DLG_CLOSED), 1);
}

TEST(LocalPlaylistTexts, EntriesOfTheSameNameShowAsMuchOfTheirFoldersAsTellsThemApart)
{
    auto entry = [](const std::wstring& file, const std::wstring& mediaType = L"0") {
        PlaylistEntry e;
        e.file = file;
        e.title = port::WideFromPath(port::PathFromWide(file).filename());
        // A media type of "1" marks an entry that failed, which puts the X in front of its text.
        e.mediaType = mediaType;
        return e;
    };
    // In the third row one folder gives x, x and y, still a tie, so all three entries go to two
    // folders: p/x, q/x and r/y. In the fourth the depth is also two; /clip.flv and /x/clip.flv
    // have no second folder and show their whole path, while the third shows a/x without its
    // leading slash.
    const struct {
        const char* what;
        std::vector<PlaylistEntry> entries;
        std::vector<std::wstring> texts;
    } cases[] = {
        {"unique names stay as they are",
         {entry(L"/h/Videos/a.mp4"), entry(L"/h/Videos/b.mp4")},
         {L"1.a.mp4", L"2.b.mp4"}},
        {"the folder tells them apart",
         {entry(L"/h/Videos/clip.flv"), entry(L"/h/a.mp4"), entry(L"/h/Downloads/clip.flv", L"1")},
         {L"1.Videos/clip.flv", L"2.a.mp4", L"X 3.Downloads/clip.flv"}},
        {"folders of one name: as many as it takes, the same for all of that name",
         {entry(L"/h/p/x/clip.flv"), entry(L"/h/q/x/clip.flv"), entry(L"/h/r/y/clip.flv")},
         {L"1.p/x/clip.flv", L"2.q/x/clip.flv", L"3.r/y/clip.flv"}},
        {"a folder that runs out shows whole",
         {entry(L"/clip.flv"), entry(L"/x/clip.flv"), entry(L"/a/x/clip.flv")},
         {L"1./clip.flv", L"2./x/clip.flv", L"3.a/x/clip.flv"}},
        {"two names repeating each on their own",
         {entry(L"/m/a/one.mp4"), entry(L"/m/b/one.mp4"), entry(L"/m/c/d/two.mp4"), entry(L"/m/e/d/two.mp4")},
         {L"1.a/one.mp4", L"2.b/one.mp4", L"3.c/d/two.mp4", L"4.e/d/two.mp4"}},
    };
    for (const auto& c : cases) {
        const auto hints = PlaylistFolderHints(c.entries);
        // The hints run parallel to the entries; the loop below indexes both, so a size mismatch
        // has to stop the test here.
        ASSERT_EQ(hints.size(), c.entries.size()) << c.what;
        std::vector<std::wstring> texts;
        // The index passed in counts from zero and the number shown from one.
        for (std::size_t i = 0; i < c.entries.size(); ++i)
            texts.push_back(LocalPlaylistItemText(static_cast<int>(i), c.entries[i], hints[i]));
        EXPECT_EQ(texts, c.texts) << c.what;
    }
    // Folder names that are not UTF-8 tell entries apart too.
    const std::vector<PlaylistEntry> odd{entry(port::FileNameToWide("/v/\xff/clip.flv")),
                                         entry(port::FileNameToWide("/v/\xfe/clip.flv"))};
    const auto hints = PlaylistFolderHints(odd);
    // Neither 0xff nor 0xfe can occur in UTF-8. A conversion that turned both into the same
    // replacement character would make the two hints equal.
    EXPECT_NE(hints[0], hints[1]);
    EXPECT_FALSE(hints[0].empty());
}

TEST_F(LocalPlsTest, TwoFilesOfOneNameFromTwoFoldersAreToldApart)
{
    // Added as b, a and then a.mp4; since each goes in front, the list shows them in the reverse
    // order.
    for (const char* folder : {"b", "a"}) {
        const fs::path file = videos / folder / "clip.flv";
        fs::create_directories(file.parent_path());
        Touch(file);
        store->Add(L"clip.flv", port::WideFromPath(file), L"1-1 00:00");
    }
    Touch(videos / "a.mp4");
    store->Add(L"a.mp4", port::WideFromPath(videos / "a.mp4"), L"1-1 00:00");
    CLocalPlsDialog dlg(&owner, Source());
    std::vector<std::wstring> texts;
    WhenOpen<CLocalPlsDialog>([&](CLocalPlsDialog& d) {
        texts = Texts(d);
        Command(d, ID_LPLS_BACK);
    });
    dlg.DoModal();
    EXPECT_EQ(texts, (std::vector<std::wstring>{L"1.a.mp4", L"2.a/clip.flv", L"3.b/clip.flv"}));
}

TEST_F(LocalPlsTest, DeleteSelectsWhereTheLastRemovedWas)
{
    // First row: the last removed item was at 4 and two removed ones stood before it, so the
    // selection lands on 4 - 2 = 2, now f5. Second row: 5 - 2 = 3 lies past the three items left,
    // so it falls back to 2. The -1 stands for no selection.
    const struct {
        std::initializer_list<int> selected;
        std::vector<std::wstring> left;
        int selection;
    } cases[] = {
        {{1, 2, 4}, {L"1.f0.mp4", L"2.f3.mp4", L"3.f5.mp4"}, 2},
        {{3, 4, 5}, {L"1.f0.mp4", L"2.f1.mp4", L"3.f2.mp4"}, 2},  // past the end: the new last item
        {{}, {L"1.f0.mp4", L"2.f1.mp4", L"3.f2.mp4", L"4.f3.mp4", L"5.f4.mp4", L"6.f5.mp4"}, -1},
    };
    for (const auto& c : cases) {
        // The store is shared by the rows, so what the previous one left has to go before the six
        // files are put in again.
        store->Clear();
        Fill(6);
        CLocalPlsDialog dlg(&owner, Source());
        std::vector<std::wstring> left;
        std::vector<int> selection;
        WhenOpen<CLocalPlsDialog>([&](CLocalPlsDialog& d) {
            Select(d, c.selected);
            Command(d, ID_LPLS_DELETE);
            left = Texts(d);
            selection = Selection(d);
            Command(d, ID_LPLS_BACK);
        });
        dlg.DoModal();
        EXPECT_EQ(left, c.left);
        if (c.selection < 0)
            EXPECT_TRUE(selection.empty());
        else
            EXPECT_EQ(selection, std::vector<int>{c.selection});
    }
}

TEST_F(LocalPlsTest, MovesStopAtTheEndsAndKeysDoTheCommands)
{
    Fill(3);
    CLocalPlsDialog dlg(&owner, Source());
    WhenOpen<CLocalPlsDialog>([&](CLocalPlsDialog& d) {
        Select(d, {});
        Command(d, ID_LPLS_CTX_DOWN);  // nothing selected
        Select(d, {0});
        Command(d, ID_LPLS_CTX_UP);    // the first cannot go up
        Select(d, {2});
        Key(Qt::Key_9);                // the last cannot go down
        // One check covers the three moves above, each of which has to leave the order alone.
        EXPECT_EQ(Texts(d), (std::vector<std::wstring>{L"1.f0.mp4", L"2.f1.mp4", L"3.f2.mp4"}));
        Key(Qt::Key_3);                // up
        EXPECT_EQ(Texts(d), (std::vector<std::wstring>{L"1.f0.mp4", L"2.f2.mp4", L"3.f1.mp4"}));
        // The selection follows the moved entry, here f2 from 2 to 1, so a repeated move would
        // carry on with the same entry.
        EXPECT_EQ(Selection(d), std::vector<int>{1});
        Key(Qt::Key_2);                // select the one before
        EXPECT_EQ(Selection(d), std::vector<int>{0});
        Key(Qt::Key_8);
        Key(Qt::Key_8);
        // From 0 the three presses go to 1, to 2, and then have nowhere further to go.
        Key(Qt::Key_8);                // stays on the last
        EXPECT_EQ(Selection(d), std::vector<int>{2});
        Key(Qt::Key_5);                // play
    });
    // Playing ends the dialog with IDOK, where the back command gives IDCANCEL.
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.CurrentIndex(), 2);
    std::wstring path;
    dlg.GetCurrentPath(path);
    // The move up left the order f0, f2, f1, so index 2 is f1 and not f2.
    EXPECT_EQ(path, File(1));
}

TEST_F(LocalPlsTest, ClearAsksOnlyWhenThereIsSomething)
{
    CLocalPlsDialog dlg(&owner, Source());
    WhenOpen<CLocalPlsDialog>([&](CLocalPlsDialog& d) {
        Command(d, ID_LPLS_CLEAR);
        // With an empty store the command must return without a question.
        EXPECT_TRUE(ui::testing::ShownMessageBoxes().empty());
        // Goes straight into the store while the dialog is open, and the next clear still has to
        // ask.
        Fill(2);
        // The answers are used up in order: No keeps both entries, then Yes empties the list.
        ui::testing::ScriptMessageBoxes({IDNO, IDYES});
        Command(d, ID_LPLS_CLEAR);
        std::vector<PlaylistEntry> entries;
        store->GetEntries(entries);
        EXPECT_EQ(entries.size(), 2u);
        Command(d, ID_LPLS_CLEAR);
        EXPECT_EQ(d.List().GetItemCount(), 0);
        Command(d, ID_LPLS_BACK);
    });
    dlg.DoModal();
    // Three clears but two questions, as the one on the empty store asked nothing.
    EXPECT_EQ(ui::testing::ShownMessageBoxes().size(), 2u);
    EXPECT_EQ(ui::testing::ShownMessageBoxes()[0].text, L"是否清空当前播放列表?");
}

TEST_F(LocalPlsTest, TheCurrentEntryIsFoundByPathAfterChanges)
{
    Fill(4);
    CLocalPlsDialog dlg(&owner, Source());
    std::wstring out = L"unchanged";
    // A dialog that never loaded its entries has nothing to step to, and it empties the output
    // string.
    EXPECT_FALSE(CLocalPlsDialog(&owner, Source()).StepCurrent(true, out)) << "nothing loaded";
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(dlg.ReloadEntries());
    // Stepping back from the first entry fails and leaves the index at 0; it does not wrap round
    // to the last.
    EXPECT_FALSE(dlg.StepCurrent(false, out));
    EXPECT_EQ(dlg.CurrentIndex(), 0);
    ASSERT_TRUE(dlg.StepCurrent(true, out));
    EXPECT_EQ(out, File(1));
    // Another entry goes in front of it: it is still the current one, now at 2.
    store->Remove(File(0));
    Touch(videos / "new.mp4");
    // The order becomes new, f1, f2, f3, and once f0 is back in front f0, new, f1, f2, f3. That
    // puts f1 at 2.
    store->Add(L"new.mp4", port::WideFromPath(videos / "new.mp4"), L"");
    store->Add(L"f0.mp4", File(0), L"");
    dlg.ReloadEntries();
    EXPECT_EQ(dlg.CurrentIndex(), 2);
    dlg.MarkCurrentBad();
    std::vector<PlaylistEntry> entries;
    store->GetEntries(entries);
    // Comparing the two truth values checks both directions: f1 is marked and no other entry is.
    for (const auto& e : entries)
        EXPECT_EQ(e.mediaType == L"1", e.file == File(1)) << "the failure marks the file that was playing";
    // Its file vanishes: there is no current entry and nothing is marked or stepped.
    fs::remove(videos / "f1.mp4");
    fs::remove(videos / "f3.mp4");
    fs::remove(videos / "f2.mp4");
    // The reload drops the three missing files and leaves f0 and new. The current path is no
    // longer among them, so the index becomes -1.
    dlg.ReloadEntries();
    EXPECT_EQ(dlg.CurrentIndex(), -1);
    dlg.MarkCurrentBad();
    EXPECT_FALSE(dlg.StepCurrent(true, out));
    out = L"kept";
    dlg.GetCurrentPath(out);
    // With no current entry GetCurrentPath leaves the caller's string as it was.
    EXPECT_EQ(out, L"kept");
    // Choosing an entry by index makes stepping work again: new is at 1, so one step back gives
    // f0.
    dlg.SetCurrent(1);
    ASSERT_TRUE(dlg.StepCurrent(false, out));
    EXPECT_EQ(out, File(0));
}

TEST_F(LocalPlsTest, ALongPathIsDeletedWhole)
{
    fs::path deep = videos;
    // Four nested names of 150 characters each keep every name within the usual limit of 255 for
    // one name, while the whole path passes 600, well over MAX_PATH (260).
    for (int i = 0; i < 4; ++i)
        deep /= std::string(150, static_cast<char>('a' + i));
    fs::create_directories(deep);
    const fs::path file = deep / "long.mp4";
    Touch(file);
    ASSERT_GT(file.native().size(), 600u);
    store->Add(L"long.mp4", port::WideFromPath(file), L"");
    CLocalPlsDialog dlg(&owner, Source());
    // Starting at -1, which no item count can be, shows up a script that never ran.
    int before = -1, after = -1;
    WhenOpen<CLocalPlsDialog>([&](CLocalPlsDialog& d) {
        before = d.List().GetItemCount();
        Select(d, {0});
        Command(d, ID_LPLS_CTX_DELETE);
        after = d.List().GetItemCount();
        Command(d, ID_LPLS_BACK);
    });
    dlg.DoModal();
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 0);
}

TEST_F(LocalPlsTest, HoldOpensTheContextMenu)
{
    Fill(3);
    CLocalPlsDialog dlg(&owner, Source());
    WhenOpen<CLocalPlsDialog>([&](CLocalPlsDialog& d) {
        RECT row{};
        d.List().GetItemRect(1, &row);
        // A point 20 pixels in, at half the height of the second row.
        POINT at{20, (row.top + row.bottom) / 2};
        d.List().ClientToScreen(&at);
        // The menu's answer is queued before the hold, because the menu opens while the hold is
        // still being handled.
        ui::testing::ScriptPopupMenus({ID_LPLS_CTX_UP});
        const int before = ui::testing::PopupMenusShown();
        ASSERT_TRUE(ui::testing::Hold(at));
        Pump();
        EXPECT_EQ(ui::testing::PopupMenusShown(), before + 1);
        // The test selects nothing itself, so the hold must have made the second row the target:
        // moving the first one up would have changed nothing.
        EXPECT_EQ(Texts(d), (std::vector<std::wstring>{L"1.f1.mp4", L"2.f0.mp4", L"3.f2.mp4"}));
        Command(d, ID_LPLS_BACK);
    });
    dlg.DoModal();
}

TEST_F(LocalPlsTest, AddFileThroughThePickerAndAnEmptyFolderAddsNothing)
{
    CLocalPlsDialog dlg(&owner, Source());
    std::wstring captionWhilePicking;
    std::vector<std::wstring> texts;
    std::vector<std::wstring> afterFolder;
    WhenOpen<CLocalPlsDialog>([&](CLocalPlsDialog& d) {
        // One script object serves both pickers; it is armed again after the first has closed.
        auto picker = std::make_unique<ModalScript>();
        picker->Arm([] { return ForegroundAs<CFileViewDlg>() != nullptr; }, [&] {
            CFileViewDlg& p = *ForegroundAs<CFileViewDlg>();
            // Read while the picker is up, since the dialog's caption changes for that time and is
            // back to its own once the picker has closed.
            captionWhilePicking = d.GetWindowTextString();
            CTreeCtrl& tree = p.Tree();
            // The root is expanded before its children are walked, so that they are there to be
            // found by name.
            tree.Expand(tree.GetRootItem(), TVE_EXPAND);
            for (HTREEITEM at = tree.GetChildItem(tree.GetRootItem()); at; at = tree.GetNextSiblingItem(at))
                if (tree.GetItemText(at) == L"a.mp4")
                    tree.SelectItem(at);
            p.SendMessageW(WM_COMMAND, ID_FILE_VIEW_OK, 0);
        });
        // Returns only after the picker's script has confirmed a file, so the list can be read on
        // the next line.
        Key(Qt::Key_7);
        texts = Texts(d);
        EXPECT_EQ(d.GetWindowTextString(), L"本地播放");
        // A folder without videos: the search ends by itself and nothing is added.
        picker->Arm([] { return ForegroundAs<CFileViewDlg>() != nullptr; }, [] {
            CFileViewDlg& p = *ForegroundAs<CFileViewDlg>();
            CTreeCtrl& tree = p.Tree();
            tree.Expand(tree.GetRootItem(), TVE_EXPAND);
            for (HTREEITEM at = tree.GetChildItem(tree.GetRootItem()); at; at = tree.GetNextSiblingItem(at))
                if (tree.GetItemText(at) == L"empty")
                    tree.SelectItem(at);
            p.SendMessageW(WM_COMMAND, ID_FILE_VIEW_OK, 0);
        });
        Command(d, ID_LPLS_ADD_FOLDER);
        afterFolder = Texts(d);
        Command(d, ID_LPLS_BACK);
    });
    dlg.DoModal();
    EXPECT_EQ(captionWhilePicking, L"文件管理器");
    EXPECT_EQ(texts, std::vector<std::wstring>{L"1.a.mp4"}) << "the title is the file name";
    EXPECT_EQ(afterFolder, texts);
    Pump();
    // One message for each picker opened, the file's and the folder's.
    EXPECT_EQ(owner.Count(WM_NESTED_DLG_OPENED), 2) << "the picker tells the dialog's parent";
}

// Keys pressed in the picker the playlist opened act in the picker alone: they neither move nor
// reorder the playlist's entries, open another picker, nor play anything once it closes.
TEST_F(LocalPlsTest, KeysPressedInThePickerStayInThePicker)
{
    Fill(3);
    CLocalPlsDialog dlg(&owner, Source());
    std::vector<std::wstring> textsBefore, textsAfter;
    std::vector<int> selectionBefore, selectionAfter;
    int pickers = 0;
    bool keysPressed = false;
    WhenOpen<CLocalPlsDialog>([&](CLocalPlsDialog& d) {
        textsBefore = Texts(d);
        selectionBefore = Selection(d);
        // The second script watches for a picker other than the first. It lives as long as this
        // lambda, which covers the whole time the first picker is open.
        ModalScript picker, another;
        picker.Arm([] { return ForegroundAs<CFileViewDlg>() != nullptr; }, [&] {
            CFileViewDlg* first = ForegroundAs<CFileViewDlg>();
            ++pickers;
            // A second picker would run its own loop inside a key: count it and close it.
            another.Arm([first] { return ForegroundAs<CFileViewDlg>() && ForegroundAs<CFileViewDlg>() != first; },
                        [&] {
                            ++pickers;
                            ForegroundAs<CFileViewDlg>()->SendMessageW(WM_COMMAND, ID_FILE_VIEW_BACK, 0);
                        });
            // In the playlist 8 and 9 would move the selection and the entry, and 7 would open a
            // picker, so a key that leaked through shows up in one of the checks below.
            for (int key : {Qt::Key_8, Qt::Key_8, Qt::Key_9, Qt::Key_7, Qt::Key_Return, Qt::Key_Escape})
                Key(key);
            keysPressed = true;
        });
        Key(Qt::Key_7);
        textsAfter = Texts(d);
        selectionAfter = Selection(d);
        Command(d, ID_LPLS_BACK);
    });
    // IDCANCEL comes from the back command at the end of the script; an entry played by a leaked
    // key would have given IDOK.
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(keysPressed);
    EXPECT_EQ(pickers, 1);
    EXPECT_EQ(textsAfter, textsBefore);
    EXPECT_EQ(selectionAfter, selectionBefore);
    std::vector<PlaylistEntry> entries;
    store->GetEntries(entries);
    ASSERT_EQ(entries.size(), 3u);
    // The stored order is checked as well as the list, as a move could reach the store without
    // showing in the texts.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(entries[static_cast<std::size_t>(i)].file, File(i)) << "the stored order changed";
    Pump();
    EXPECT_EQ(owner.Count(WM_CHILD_DLG_CLOSED), 1) << "the playlist played or closed under the picker";
}

// After a folder is added the arrows move the playlist's selection again, whether the search found
// files or none.
TEST_F(LocalPlsTest, TheArrowsMoveTheSelectionAfterAFolderIsAdded)
{
    // The first folder holds videos and the second none, so both ends of the search are covered
    // with the same expected selections.
    for (const char* folder : {"sub", "empty"}) {
        SCOPED_TRACE(folder);
        store->Clear();
        Fill(3);
        CLocalPlsDialog dlg(&owner, Source());
        std::vector<std::vector<int>> selections;
        WhenOpen<CLocalPlsDialog>([&](CLocalPlsDialog& d) {
            ModalScript picker;
            picker.Arm([] { return ForegroundAs<CFileViewDlg>() != nullptr; }, [folder] {
                CFileViewDlg& p = *ForegroundAs<CFileViewDlg>();
                CTreeCtrl& tree = p.Tree();
                tree.Expand(tree.GetRootItem(), TVE_EXPAND);
                for (HTREEITEM at = tree.GetChildItem(tree.GetRootItem()); at; at = tree.GetNextSiblingItem(at))
                    if (tree.GetItemText(at) == port::WideFromPath(folder))
                        tree.SelectItem(at);
                p.SendMessageW(WM_COMMAND, ID_FILE_VIEW_OK, 0);
            });
            Command(d, ID_LPLS_ADD_FOLDER);
            // The command has already returned, so the picker must have come and gone by now.
            EXPECT_TRUE(picker.Ran());
            selections.push_back(Selection(d));
            for (int key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Up}) {
                Key(key);
                selections.push_back(Selection(d));
            }
            Command(d, ID_LPLS_BACK);
        });
        dlg.DoModal();
        // Five readings: one right after the folder is added, then one after each of Down, Down,
        // Up, Up. At least the three filled entries are listed either way, so index 2 exists in
        // both rounds.
        EXPECT_EQ(selections, (std::vector<std::vector<int>>{{0}, {1}, {2}, {1}, {0}}));
    }
}

TEST_F(LocalPlsTest, AddFolderAddsEveryFoundFile)
{
    CLocalPlsDialog dlg(&owner, Source());
    std::vector<std::wstring> texts;
    WhenOpen<CLocalPlsDialog>([&](CLocalPlsDialog& d) {
        auto picker = std::make_unique<ModalScript>();
        picker->Arm([] { return ForegroundAs<CFileViewDlg>() != nullptr; }, [] {
            CFileViewDlg& p = *ForegroundAs<CFileViewDlg>();
            CTreeCtrl& tree = p.Tree();
            tree.Expand(tree.GetRootItem(), TVE_EXPAND);
            for (HTREEITEM at = tree.GetChildItem(tree.GetRootItem()); at; at = tree.GetNextSiblingItem(at))
                if (tree.GetItemText(at) == L"sub")
                    tree.SelectItem(at);
            p.SendMessageW(WM_COMMAND, ID_FILE_VIEW_OK, 0);
        });
        // Comes back only when the picker has closed and the search has ended, so the texts read
        // next hold everything found.
        Command(d, ID_LPLS_ADD_FOLDER);
        texts = Texts(d);
        Command(d, ID_LPLS_BACK);
    });
    dlg.DoModal();
    // Found breadth first (movie.3gpp, then c.avi), each put in front.
    EXPECT_EQ(texts, (std::vector<std::wstring>{L"1.c.avi", L"2.movie.3gpp"}));
}

}  // namespace
}  // namespace apptest

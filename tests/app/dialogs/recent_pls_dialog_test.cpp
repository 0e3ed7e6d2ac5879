// The recent list and the episode list over a real service hub in a temporary data folder: taps,
// keys, deletes, and a programme with episodes chosen through the episode list.
#include <gtest/gtest.h>

#include <Qt>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/frame/app_messages.h"
#include "app/dialogs/multi_pls_dlg.h"
#include "app/dialogs/recent_pls_dialog.h"
#include "port/ui/afx.h"
#include "port/ui/testing.h"
#include "port/win32/file_names.h"
#include "port/win32/folders.h"
#include "port/win32/registry.h"
#include "service/stores/config_doc.h"
#include "service/stores/seed_file_store.h"
#include "service/service_hub.h"
#include "tests/app/local_files_fixture.h"
#include "tests/app/modal_script.h"
#include "tests/support/service_framing.h"
#include "tests/support/temp_dir.h"

namespace apptest {
namespace {

namespace fs = std::filesystem;

// Builds the bytes of a seed file with one media element for each title, in the given order. The
// position goes into the address, so {"ep0", "ep1"} gives m0.mp4 and m1.mp4. Titles are pasted in
// unescaped, so they must be plain text without XML special characters.
std::string SeedText(const std::vector<std::string>& titles)
{
    std::string xml = "<morva><ver>1</ver>";
    for (std::size_t i = 0; i < titles.size(); ++i)
        xml += "<media><title>" + titles[i] + "</title><url>http://127.0.0.1:9/m" + std::to_string(i) +
               ".mp4</url></media>";
    return testsupport::ShortReply(xml + "</morva>");
}

// Creates the missing parent folders first, because an ofstream does not create them. An existing
// file is cut to nothing and rewritten, which lets a test make the same seed file again after a
// delete.
fs::path WriteFile(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before the path is returned.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    return file;
}

// Fixture that builds a service hub over a temporary data folder, fills it with three recent
// entries and gives the tests helpers to drive a dialog from inside its own modal loop. Members
// are destroyed in reverse order, so the temporary folder, declared first, outlives the hub and
// the session.
class RecentListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Scripted answers and recorded boxes live outside the fixture, so each test starts by
        // replacing whatever an earlier one left behind.
        ui::testing::ScriptMessageBoxes({});
        ui::testing::ScriptPopupMenus({});
        ui::testing::ClearShownMessageBoxes();
        // The registry file and the three folders are redirected before the hub is constructed, so
        // whatever the hub reads or writes from its first moment on is under the temporary folder.
        port::Registry::SetGlobalFile(temp / "registry.reg");
        port::SetProgramFolder(port::FolderKind::Data, temp / "data");
        port::SetProgramFolder(port::FolderKind::Cache, temp / "cache");
        port::SetProgramFolder(port::FolderKind::Config, temp / "config");
        session = std::make_unique<ui::testing::Session>(96);
        // The owner is created after the session and before the hub, which takes its window
        // handle. A failed ASSERT leaves SetUp here with the hub still null.
        ASSERT_TRUE(owner.Create(nullptr, L"owner", WS_POPUP | WS_VISIBLE, RECT{0, 26, 240, 320}, nullptr, 0));
        hub = std::make_unique<CServiceHub>(owner.m_hWnd);
        // Newest first: film, clip, show.
        Add(L"show", WriteFile(seeds / "show.kxs", SeedText({"ep0", "ep1", "ep2"})), 0, 1, L"11-30 09:05");
        // The entries differ on purpose: clip lies outside the seed folder, clip and film carry
        // different played times, and show has media type 1 and three episodes, which is what
        // leads to the episode list.
        Add(L"clip", WriteFile(outside / "clip.kxs", SeedText({"clip"})), 5000, 0, L"12-1 18:40");
        Add(L"film", WriteFile(seeds / "film.kxs", SeedText({"film"})), 120000, 0, L"12-2 21:15");
    }
    // Takes things down in dependency order: the scripts, then the window while the session still
    // exists, then the hub, and the session last.
    void TearDown() override
    {
        scripts[0].reset();
        scripts[1].reset();
        if (owner.m_hWnd)
            owner.DestroyWindow();
        hub.reset();
        session.reset();
        // These overrides were made through static and free functions and would outlast the
        // fixture, so they are withdrawn before the member `temp` is destroyed and its paths
        // become meaningless.
        for (auto kind : {port::FolderKind::Data, port::FolderKind::Cache, port::FolderKind::Config})
            port::SetProgramFolder(kind, {});
        port::Registry::SetGlobalFile({});
    }

    // Stores one recent entry; the last one added becomes row 0 of the list. The page address is
    // made from the title, so different titles give different addresses. The ASSERT inside ends
    // this helper, not the calling test.
    void Add(const std::wstring& title, const fs::path& file, int playedTime, int mediaType,
             const std::wstring& playTime = L"12-1 20:00")
    {
        ASSERT_TRUE(hub->ConfigDoc()->AddOnlineEntry(title, port::WideFromPath(file), L"http://127.0.0.1:9/" + title,
                                                     playTime, playedTime, mediaType));
    }
    // Asks the hub rather than the list control, so a test can tell an entry that has left the
    // screen from one that has left the store.
    std::vector<std::wstring> StoredFiles()
    {
        std::vector<PlaylistEntry> entries;
        hub->GetOnlinePlaylist(&entries);
        std::vector<std::wstring> files;
        for (const auto& e : entries)
            files.push_back(e.file);
        return files;
    }
    std::wstring File(const fs::path& path) { return port::WideFromPath(path); }

    // Lets posted messages and queued input run; the tests call it before they check anything that
    // a tap, a key or a notification brings about later.
    static void Pump() { ui::testing::ProcessEvents(0); }
    // Sent, not posted: the handler has finished when this returns. If the handler opens another
    // modal dialog, the call comes back after that dialog has closed.
    static void Command(CWnd& d, UINT id) { d.SendMessageW(WM_COMMAND, id, 0); }
    static std::vector<std::wstring> Texts(CListCtrl& list, int column = 0)
    {
        std::vector<std::wstring> texts;
        for (int i = 0; i < list.GetItemCount(); ++i)
            texts.push_back(list.GetItemText(i, column));
        return texts;
    }
    // The selected rows in ascending order, or an empty vector when the first position is already
    // null. GetNextSelectedItem moves `at` forward and sets it to null after the last one, which
    // ends the loop.
    static std::vector<int> Selection(CListCtrl& list)
    {
        std::vector<int> selected;
        for (POSITION at = list.GetFirstSelectedItemPosition(); at;)
            selected.push_back(list.GetNextSelectedItem(at));
        return selected;
    }
    static void Select(CListCtrl& list, std::vector<int> rows)
    {
        // Index -1 addresses all rows at once, so the old selection is dropped before the new rows
        // are added. With an empty `rows` nothing stays selected.
        list.SetItemState(-1, 0, LVIS_SELECTED);
        for (int row : rows)
            list.SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
    }
    // A point in screen coordinates at half the row's height and 20 pixels from its left edge, as
    // the touch helpers expect. The rectangle starts zeroed, so even for an empty list the point
    // is built from defined values.
    static POINT RowPoint(CListCtrl& list, int row)
    {
        RECT rect{};
        list.GetItemRect(row, &rect);
        POINT at{rect.left + 20, (rect.top + rect.bottom) / 2};
        list.ClientToScreen(&at);
        return at;
    }
    static void TapRow(CListCtrl& list, int row)
    {
        ui::testing::Tap(RowPoint(list, row));
        Pump();
    }

    // Runs `body` inside the modal loop of the dialog of type T once it is in front; script 1 is
    // for a dialog opened over the one script 0 runs in.
    template <class T>
    void WhenOpen(std::function<void(T&)> body, int which = 0)
    {
        // A new script replaces the one of the previous loop pass, so Ran() tells about the
        // current case and not about an earlier one.
        scripts[which] = std::make_unique<ModalScript>();
        // `body` is copied into the script because it runs long after this call has returned,
        // inside DoModal. Locals that `body` itself captures by reference must therefore live
        // until DoModal is back.
        scripts[which]->Arm([] { return ForegroundAs<T>() != nullptr; }, [body] {
            T& dialog = *ForegroundAs<T>();
            // The handle is kept because `body` may end the dialog. The check below first asks
            // whether the window still exists and still belongs to this object, and only then
            // calls a method on the dialog.
            const HWND window = dialog.m_hWnd;
            body(dialog);
            ui::testing::ProcessEvents(0);
            // A failed expectation must not leave the test waiting in the modal loop.
            if (::IsWindow(window) && CWnd::FromHandle(window) == &dialog && !dialog.IsEnding())
                dialog.EndDialog(IDABORT);
        });
    }
    // True once the body of script 1 has run, which takes an episode list in the foreground. The
    // null test covers tests that never armed that script.
    bool EpisodesOpened() const { return scripts[1] && scripts[1]->Ran(); }

    testsupport::ScopedTempDir temp;
    // The data folder's kxs subfolder is where the tests place seed files that count as the
    // store's own; `outside` is beside the data folder. Both are built from `temp` and so must be
    // declared after it.
    const fs::path seeds = temp / "data" / "kxs";
    const fs::path outside = temp / "downloads";
    std::unique_ptr<ui::testing::Session> session;
    MessageSink owner;
    std::unique_ptr<CServiceHub> hub;
    // Two slots because two modal loops can be nested: slot 0 drives the outer dialog, slot 1 the
    // one opened over it.
    std::unique_ptr<ModalScript> scripts[2];
};

// Checks the rows as first shown, the first row being selected, and the pair of messages the
// parent gets.
TEST_F(RecentListTest, ListsTheEntriesNumberedWithTheirPlayTimesAndTellsTheParent)
{
    CResentPlsDialog dlg(&owner, hub.get());
    std::vector<std::wstring> titles, times;
    std::vector<int> selection;
    std::wstring caption;
    HWND handle = nullptr;
    WhenOpen<CResentPlsDialog>([&](CResentPlsDialog& d) {
        titles = Texts(d.List());
        times = Texts(d.List(), 1);
        selection = Selection(d.List());
        caption = d.GetWindowTextString();
        // Taken while the window exists, because the messages checked after DoModal carry this
        // value and the window is gone by then.
        handle = d.m_hWnd;
        // The opening notice is counted after pending messages have run; at this point no closing
        // notice may have arrived.
        Pump();
        EXPECT_EQ(owner.Count(WM_CHILD_DLG_OPENED), 1);
        EXPECT_EQ(owner.Count(WM_CHILD_DLG_CLOSED), 0);
        ui::testing::PressQtKey(Qt::Key_F2);  // 返回
        Pump();
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(titles, (std::vector<std::wstring>{L"1.film", L"2.clip", L"3.show"}));
    EXPECT_EQ(times, (std::vector<std::wstring>{L"12-2 21:15", L"12-1 18:40", L"11-30 09:05"}));
    EXPECT_EQ(selection, std::vector<int>{0});
    EXPECT_EQ(caption, L"最近播放");
    EXPECT_EQ(dlg.m_nResult, 0);
    Pump();
    // Exactly two messages, in this order and with the same handle: the parent can pair a closing
    // with its opening.
    ASSERT_EQ(owner.seen.size(), 2u);
    EXPECT_EQ(owner.seen[0], std::make_pair(WM_CHILD_DLG_OPENED, reinterpret_cast<WPARAM>(handle)));
    EXPECT_EQ(owner.seen[1], std::make_pair(WM_CHILD_DLG_CLOSED, reinterpret_cast<WPARAM>(handle)));
}

// A tap plays a row when the tap before it was on that same row and no key moved the selection in
// between. Being selected is not enough, as the first and the last case show.
TEST_F(RecentListTest, ASecondTapOnTheSameLinePlaysIt)
{
    const struct {
        const char* name;
        std::vector<int> taps;
        bool doubleTapLast;
        int played;  // the row played; -1: still open
        int selected;
        bool arrowsBeforeLastTap = false;  // down and back up
    } cases[] = {
        {"the line selected at opening needs a tap first", {0}, false, -1, 0},
        {"a first tap selects", {1}, false, -1, 1},
        {"a second tap plays", {1, 1}, false, 1, 1},
        {"a tap on another only selects", {1, 0}, false, -1, 0},
        {"a second tap on that one plays it", {1, 0, 0}, false, 0, 0},
        {"a double tap plays", {1}, true, 1, 1},
        {"after arrow keys a tap only selects", {0, 0}, false, -1, 0, true},
    };
    // Both arrays are indexed by the row played, so `played` in the table can be 0 or 1. Row 2 is
    // the programme with episodes, which would open a second dialog instead.
    const int played[] = {120000, 5000};
    const std::wstring files[] = {File(seeds / "film.kxs"), File(outside / "clip.kxs")};
    for (const auto& c : cases) {
        // The owner lives through all the cases, so its record is emptied to let the closing
        // message be counted for each dialog separately.
        owner.seen.clear();
        CResentPlsDialog dlg(&owner, hub.get());
        bool stillOpen = false;
        std::vector<int> selection;
        WhenOpen<CResentPlsDialog>([&](CResentPlsDialog& d) {
            for (std::size_t i = 0; i < c.taps.size(); ++i) {
                // Down and Up lead back to row 0, so the selection before the last tap looks
                // unchanged. The tap must still count as a first one and leave the dialog open.
                if (i + 1 == c.taps.size() && c.arrowsBeforeLastTap) {
                    ui::testing::PressQtKey(Qt::Key_Down);
                    ui::testing::PressQtKey(Qt::Key_Up);
                    Pump();
                }
                if (i + 1 == c.taps.size() && c.doubleTapLast) {
                    ui::testing::DoubleTap(RowPoint(d.List(), c.taps[i]));
                    Pump();
                } else {
                    TapRow(d.List(), c.taps[i]);
                }
            }
            // The state is noted before the back command, which ends the dialog in the cases that
            // did not play. Without that command WhenOpen would end it with IDABORT and the
            // IDCANCEL check would fail.
            stillOpen = !d.IsEnding();
            selection = Selection(d.List());
            if (stillOpen)
                Command(d, ID_RPLS_BACK);
        });
        const INT_PTR result = dlg.DoModal();
        EXPECT_EQ(selection, std::vector<int>{c.selected}) << c.name;
        if (c.played < 0) {
            EXPECT_TRUE(stillOpen) << c.name;
            EXPECT_EQ(result, IDCANCEL) << c.name;
            EXPECT_EQ(dlg.m_nResult, 0) << c.name;
            continue;
        }
        EXPECT_EQ(result, IDOK) << c.name;
        EXPECT_EQ(dlg.m_nResult, CResentPlsDialog::kPlayEntry) << c.name;
        EXPECT_EQ(dlg.m_strSelPath, files[c.played]) << c.name;
        EXPECT_EQ(dlg.m_nPlayedTime, played[c.played]) << c.name;
        Pump();
        EXPECT_EQ(owner.Count(WM_CHILD_DLG_CLOSED), 1) << c.name;
    }
}

// The press alone must leave the dialog open and the release plays, provided the press came here
// too. Otherwise letting go of a key that was pressed in another window would start row 1.
TEST_F(RecentListTest, EnterAndTheActionKeyPlayOnTheirRelease)
{
    const struct {
        const char* name;
        UINT key;
        bool pressedHere;
        bool plays;
    } cases[] = {
        {"Enter", VK_RETURN, true, true},
        {"action key", VK_TACTION, true, true},
        {"a release whose press went elsewhere", VK_RETURN, false, false},
    };
    for (const auto& c : cases) {
        CResentPlsDialog dlg(&owner, hub.get());
        bool openAfterPress = false;
        bool openAfterRelease = false;
        WhenOpen<CResentPlsDialog>([&](CResentPlsDialog& d) {
            // Moves from row 0 to row 1, so the expected result is clip with 5000 and cannot be
            // mistaken for the entry selected at opening.
            ui::testing::PressQtKey(Qt::Key_Down);
            Pump();
            const HWND focus = ::GetFocus();
            if (c.pressedHere) {
                ::PostMessageW(focus, WM_KEYDOWN, c.key, 1);
                Pump();
            }
            // Read between press and release: if playing began on the press, this would be false.
            // In the third case no press was posted, so it records the untouched dialog.
            openAfterPress = !d.IsEnding();
            ::PostMessageW(focus, WM_KEYUP, c.key, static_cast<LPARAM>(0xC0000001u));
            Pump();
            openAfterRelease = !d.IsEnding();
            if (openAfterRelease)
                Command(d, ID_RPLS_BACK);
        });
        const INT_PTR result = dlg.DoModal();
        EXPECT_TRUE(openAfterPress) << c.name;
        EXPECT_EQ(openAfterRelease, !c.plays) << c.name;
        EXPECT_EQ(result, c.plays ? IDOK : IDCANCEL) << c.name;
        if (c.plays) {
            EXPECT_EQ(dlg.m_strSelPath, File(outside / "clip.kxs")) << c.name;
            EXPECT_EQ(dlg.m_nPlayedTime, 5000) << c.name;
        }
    }
}

// After a delete the selection goes to the position of the last deleted row, cut back to the new
// last row. Deleting row 1 of three selects the new row 1; deleting rows 0 and 2 leaves a single
// row, so position 2 becomes 0. With nothing selected nothing changes.
TEST_F(RecentListTest, DeleteRemovesTheSelectedEntriesAndSelectsWhereTheLastWas)
{
    const struct {
        std::vector<int> selected;
        std::vector<std::wstring> left;
        std::vector<int> selection;
    } cases[] = {
        {{1}, {L"1.film", L"2.show"}, {1}},
        {{0, 2}, {L"1.clip"}, {0}},  // past the end: the new last line
        {{}, {L"1.film", L"2.clip", L"3.show"}, {}},
    };
    for (const auto& c : cases) {
        // Deleting an entry deletes its seed file when the store keeps it: made again each time.
        hub->ClearOnlinePlaylist();
        // Added oldest first again, so the rows are film, clip, show in each case, as the table
        // assumes.
        Add(L"show", WriteFile(seeds / "show.kxs", SeedText({"ep0", "ep1", "ep2"})), 0, 1);
        Add(L"clip", WriteFile(outside / "clip.kxs", SeedText({"clip"})), 5000, 0);
        Add(L"film", WriteFile(seeds / "film.kxs", SeedText({"film"})), 120000, 0);
        CResentPlsDialog dlg(&owner, hub.get());
        std::vector<std::wstring> left;
        std::vector<int> selection;
        WhenOpen<CResentPlsDialog>([&](CResentPlsDialog& d) {
            Select(d.List(), c.selected);
            Command(d, ID_RPLS_DELETE);
            left = Texts(d.List());
            selection = Selection(d.List());
            Command(d, ID_RPLS_BACK);
        });
        dlg.DoModal();
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(selection, c.selection);
        // The display and the store are checked separately: a row removed from the control alone
        // would come back the next time the list opens.
        EXPECT_EQ(StoredFiles().size(), c.left.size());
    }
}

// Four folder names of 150 characters push the path past 600, far beyond the classic MAX_PATH of
// 260, while each name stays within the usual limit of 255 for one component. A path cut short on
// the way would no longer match its stored entry.
TEST_F(RecentListTest, AnEntryWithALongPathIsDeletedWhole)
{
    fs::path deep = outside;
    for (int i = 0; i < 4; ++i)
        deep /= std::string(150, static_cast<char>('a' + i));
    const fs::path file = WriteFile(deep / "long.kxs", SeedText({"long"}));
    // Guards the premise: were the path shorter, the test would pass without having tried a long
    // one.
    ASSERT_GT(file.native().size(), 600u);
    Add(L"long", file, 0, 0);
    CResentPlsDialog dlg(&owner, hub.get());
    WhenOpen<CResentPlsDialog>([&](CResentPlsDialog& d) {
        ui::testing::ScriptPopupMenus({ID_RPLS_DELETE});  // the hold's menu
        // The counter goes on from earlier menus, so the test compares with its value just before
        // the hold.
        const int menus = ui::testing::PopupMenusShown();
        // The long entry was added last and is therefore row 0. An ASSERT that fails here leaves
        // the lambda, not the test, and WhenOpen then closes the dialog.
        ASSERT_TRUE(ui::testing::Hold(RowPoint(d.List(), 0)));
        Pump();
        EXPECT_EQ(ui::testing::PopupMenusShown(), menus + 1);
        EXPECT_EQ(Texts(d.List()), (std::vector<std::wstring>{L"1.film", L"2.clip", L"3.show"}));
        Command(d, ID_RPLS_BACK);
    });
    dlg.DoModal();
    EXPECT_EQ(StoredFiles(), (std::vector<std::wstring>{File(seeds / "film.kxs"), File(outside / "clip.kxs"),
                                                        File(seeds / "show.kxs")}));
}

TEST_F(RecentListTest, TheHoldMenuPlays)
{
    CResentPlsDialog dlg(&owner, hub.get());
    WhenOpen<CResentPlsDialog>([&](CResentPlsDialog& d) {
        ui::testing::ScriptPopupMenus({ID_RPLS_PLAY});
        // Row 0 is selected at opening, so holding row 1 shows that the menu's command acts on the
        // row under the finger.
        ASSERT_TRUE(ui::testing::Hold(RowPoint(d.List(), 1)));
        Pump();
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_nResult, CResentPlsDialog::kPlayEntry);
    EXPECT_EQ(dlg.m_strSelPath, File(outside / "clip.kxs"));
}

TEST_F(RecentListTest, DeleteAllAsksOnlyWhenTheListShowsEntries)
{
    CResentPlsDialog dlg(&owner, hub.get());
    WhenOpen<CResentPlsDialog>([&](CResentPlsDialog& d) {
        // Answers for two questions: the first command is refused and keeps all three entries, the
        // second is confirmed and empties list and store. The third command below must not ask at
        // all, which the count of two boxes confirms.
        ui::testing::ScriptMessageBoxes({IDNO, IDYES});
        Command(d, ID_RPLS_DELETE_ALL);
        EXPECT_EQ(d.List().GetItemCount(), 3);
        EXPECT_EQ(StoredFiles().size(), 3u);
        Command(d, ID_RPLS_DELETE_ALL);
        EXPECT_EQ(d.List().GetItemCount(), 0);
        EXPECT_TRUE(StoredFiles().empty());
        // An entry the empty list does not show yet is cleared without a question.
        Add(L"film", WriteFile(seeds / "film.kxs", SeedText({"film"})), 0, 0);
        Command(d, ID_RPLS_DELETE_ALL);
        EXPECT_TRUE(StoredFiles().empty());
        Command(d, ID_RPLS_BACK);
    });
    dlg.DoModal();
    const auto boxes = ui::testing::ShownMessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, L"是否清空当前播放列表?");
    EXPECT_EQ(boxes[0].caption, L"Tovalu");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
}

// Playing the programme opens the episode list over the recent list. Whatever way an episode is
// picked there, both dialogs end, the result is kEpisodeChosen and the hub's current media is the
// picked episode, here index 1 with the title ep1.
TEST_F(RecentListTest, AnEpisodeChosenInTheEpisodeListIsTheStoresCurrentItem)
{
    const struct {
        const char* name;
        std::function<void(CMultiPlsDlg&)> choose;
    } cases[] = {
        {"确定",
         [](CMultiPlsDlg& e) {
             Select(e.List(), {1});
             Command(e, ID_MPLS_OK);
         }},
        {"double tap", [](CMultiPlsDlg& e) { ui::testing::DoubleTap(RowPoint(e.List(), 1)); }},
        {"确定 after a hold, which opens no menu of the recent list over the episodes",
         [](CMultiPlsDlg& e) {
             ui::testing::ScriptPopupMenus({0});  // a menu the hold opened is dismissed at once
             // The recent list beneath handles holds as well, so the count must stay the same: a
             // hold on an episode must not reach it.
             const int menus = ui::testing::PopupMenusShown();
             EXPECT_TRUE(ui::testing::Hold(RowPoint(e.List(), 2)));
             Pump();
             EXPECT_EQ(ui::testing::PopupMenusShown(), menus);
             ui::testing::ScriptPopupMenus({});
             Select(e.List(), {1});
             Command(e, ID_MPLS_OK);
         }},
        {"Enter",
         [](CMultiPlsDlg& e) {
             ui::testing::PressQtKey(Qt::Key_Down);
             Pump();
             EXPECT_EQ(Selection(e.List()), std::vector<int>{1});
             ui::testing::PressQtKey(Qt::Key_Return);
         }},
    };
    for (const auto& c : cases) {
        // Drops the items and the index left by the previous case; otherwise index 1 could be a
        // leftover and not the result of this choice.
        hub->SeedStore()->Reset();
        owner.seen.clear();
        CResentPlsDialog dlg(&owner, hub.get());
        std::wstring captionDuring;
        std::vector<std::wstring> episodes;
        std::vector<int> selectionAtOpening;
        bool chosen = false;
        WhenOpen<CResentPlsDialog>([&](CResentPlsDialog& d) {
            // Armed before the taps, because the second tap does not return until the episode list
            // has closed, and something has to act inside that inner loop.
            WhenOpen<CMultiPlsDlg>(
                [&](CMultiPlsDlg& e) {
                    captionDuring = d.GetWindowTextString();
                    episodes = Texts(e.List());
                    selectionAtOpening = Selection(e.List());
                    c.choose(e);
                    Pump();
                    // Read after the pump and still within the episode dialog's modal loop, so the
                    // dialog object exists even though it is already ending.
                    chosen = e.m_bChosen;
                },
                1);
            // The first tap selects the programme, the second opens its episodes.
            TapRow(d.List(), 2);
            TapRow(d.List(), 2);
        });
        EXPECT_EQ(dlg.DoModal(), IDOK) << c.name;
        EXPECT_TRUE(EpisodesOpened()) << c.name;
        EXPECT_EQ(captionDuring, L"播放剧集列表") << c.name;
        EXPECT_EQ(episodes, (std::vector<std::wstring>{L"1.ep0", L"2.ep1", L"3.ep2"})) << c.name;
        EXPECT_EQ(selectionAtOpening, std::vector<int>{0}) << c.name;
        EXPECT_TRUE(chosen) << c.name;
        EXPECT_EQ(dlg.m_nResult, CResentPlsDialog::kEpisodeChosen) << c.name;
        EXPECT_EQ(hub->SeedStore()->GetCurrentIndex(), 1) << c.name;
        MediaItem current;
        ASSERT_TRUE(hub->GetCurrentMedia(&current)) << c.name;
        EXPECT_EQ(current.title, L"ep1") << c.name;
        Pump();
        EXPECT_EQ(owner.Count(WM_CHILD_DLG_CLOSED), 1) << c.name;
    }
}

// Closing the episode list is not the same as choosing: even its OK button, with no line selected,
// leaves m_bChosen false. The recent list then stays open, takes its own caption back and can play
// something else.
TEST_F(RecentListTest, LeavingTheEpisodeListWithoutAChoiceKeepsTheRecentListOpen)
{
    const struct {
        const char* name;
        std::function<void(CMultiPlsDlg&)> leave;
        INT_PTR episodeResult;
    } cases[] = {
        {"返回", [](CMultiPlsDlg&) { ui::testing::PressQtKey(Qt::Key_F2); }, IDCANCEL},
        {"确定 with no line selected",
         [](CMultiPlsDlg& e) {
             Select(e.List(), {});
             ui::testing::PressQtKey(Qt::Key_F1);
         },
         IDOK},
    };
    for (const auto& c : cases) {
        hub->SeedStore()->Reset();
        CResentPlsDialog dlg(&owner, hub.get());
        bool stillOpen = false;
        std::wstring captionAfter;
        // Starts as true, so the false expected later has to come from the dialog.
        bool chosen = true;
        WhenOpen<CResentPlsDialog>([&](CResentPlsDialog& d) {
            WhenOpen<CMultiPlsDlg>(
                [&](CMultiPlsDlg& e) {
                    c.leave(e);
                    Pump();
                    chosen = e.m_bChosen;
                    EXPECT_TRUE(e.IsEnding()) << c.name;
                },
                1);
            Select(d.List(), {2});
            // Returns once the episode list is closed, so the next two lines read the recent list
            // as the user finds it again.
            Command(d, ID_RPLS_PLAY);
            stillOpen = !d.IsEnding();
            captionAfter = d.GetWindowTextString();
            // Still usable: a second programme plays as usual.
            Select(d.List(), {0});
            Command(d, ID_RPLS_PLAY);
        });
        EXPECT_EQ(dlg.DoModal(), IDOK) << c.name;
        EXPECT_TRUE(EpisodesOpened()) << c.name;
        EXPECT_FALSE(chosen) << c.name;
        EXPECT_TRUE(stillOpen) << c.name;
        EXPECT_EQ(captionAfter, L"最近播放") << c.name;
        EXPECT_EQ(dlg.m_nResult, CResentPlsDialog::kPlayEntry) << c.name;
        EXPECT_EQ(dlg.m_strSelPath, File(seeds / "film.kxs")) << c.name;
        EXPECT_EQ(hub->SeedStore()->GetCurrentIndex(), 0) << c.name;
    }
}

// Each entry has media type 1, yet no episode list may open: the path goes back to the caller as a
// plain file with its played time, and the seed store stays empty.
TEST_F(RecentListTest, AProgrammeWhoseSeedFileIsNotOurOwnIsHandedBackAsAFile)
{
    // A well-formed seed file with two episodes, so in the first two cases it is the place, not
    // the content, that keeps it from being opened as a programme.
    const fs::path elsewhere = WriteFile(outside / "elsewhere.kxs", SeedText({"a", "b"}));
    const struct {
        const char* name;
        std::function<fs::path()> make;
    } cases[] = {
        {"outside the seed folder", [&] { return elsewhere; }},
        {"a link in the seed folder",
         [&] {
             fs::create_symlink(elsewhere, seeds / "link.kxs");
             return seeds / "link.kxs";
         }},
        {"not a seed file", [&] { return WriteFile(seeds / "junk.kxs", "not a seed file"); }},
    };
    for (const auto& c : cases) {
        hub->SeedStore()->Reset();
        const fs::path file = c.make();
        Add(L"other", file, 7000, 1);
        CResentPlsDialog dlg(&owner, hub.get());
        WhenOpen<CResentPlsDialog>([&](CResentPlsDialog& d) {
            // Expected not to run. It is armed so that an episode list opening by mistake is
            // closed at once and reported, instead of holding the test in its modal loop.
            WhenOpen<CMultiPlsDlg>([](CMultiPlsDlg& e) { Command(e, ID_MPLS_BACK); }, 1);
            Command(d, ID_RPLS_PLAY);  // the newest, selected at opening
        });
        EXPECT_EQ(dlg.DoModal(), IDOK) << c.name;
        EXPECT_FALSE(EpisodesOpened()) << c.name;
        EXPECT_EQ(dlg.m_nResult, CResentPlsDialog::kPlayEntry) << c.name;
        // For the link this is the link's own path as stored, not the path of the file it points
        // to.
        EXPECT_EQ(dlg.m_strSelPath, File(file)) << c.name;
        EXPECT_EQ(dlg.m_nPlayedTime, 7000) << c.name;
        EXPECT_EQ(hub->SeedStore()->GetCount(), 0) << c.name;
        // Takes the entry out again, so the next case starts from the three original ones and its
        // own entry is the newest.
        hub->RemoveOnlineEntry(File(file));
    }
}

// With a null hub both dialogs open with no rows, and their commands do nothing beyond closing.
TEST_F(RecentListTest, WithoutAHubBothListsAreEmptyAndHarmless)
{
    CResentPlsDialog recent(&owner, nullptr);
    int lines = -1;
    WhenOpen<CResentPlsDialog>([&](CResentPlsDialog& d) {
        lines = d.List().GetItemCount();
        // None of these may end the dialog or ask a question; delete-all in particular must not
        // show its box for an empty list.
        for (UINT id : {ID_RPLS_PLAY, ID_RPLS_DELETE, ID_RPLS_DELETE_ALL})
            Command(d, id);
        ui::testing::Tap(RowPoint(d.List(), 0));
        ui::testing::PressQtKey(Qt::Key_Return);
        Pump();
        EXPECT_FALSE(d.IsEnding());
        Command(d, ID_RPLS_BACK);
    });
    EXPECT_EQ(recent.DoModal(), IDCANCEL);
    EXPECT_EQ(lines, 0);
    EXPECT_TRUE(ui::testing::ShownMessageBoxes().empty());

    CMultiPlsDlg episodes(&owner, nullptr);
    WhenOpen<CMultiPlsDlg>([&](CMultiPlsDlg& e) {
        lines = e.List().GetItemCount();
        // OK ends the episode list with IDOK even without rows, so a caller has to look at
        // m_bChosen to learn whether there is a choice.
        Command(e, ID_MPLS_OK);
    });
    EXPECT_EQ(episodes.DoModal(), IDOK);
    EXPECT_EQ(lines, 0);
    EXPECT_FALSE(episodes.m_bChosen);
}

// The number in a row's text is the item's index plus one, not its place among the rows. With item
// 1 of three unreadable the rows read "1.t0" and "3.t2", and the stored index 2 still leads to the
// right item.
TEST(EpisodeRows, AnUnreadableItemLeavesAGapInTheNumbers)
{
    const struct {
        int count;
        std::vector<int> unreadable;
        std::vector<std::pair<int, std::wstring>> rows;
    } cases[] = {
        {3, {}, {{0, L"1.t0"}, {1, L"2.t1"}, {2, L"3.t2"}}},
        {3, {1}, {{0, L"1.t0"}, {2, L"3.t2"}}},
        {3, {0}, {{1, L"2.t1"}, {2, L"3.t2"}}},
        {2, {0, 1}, {}},
        {0, {}, {}},
    };
    for (const auto& c : cases) {
        // Stands in for the store: returning false marks the item as unreadable, and its row is
        // left out.
        const auto rows = EpisodeListRows(c.count, [&](int index, MediaItem& item) {
            if (std::find(c.unreadable.begin(), c.unreadable.end(), index) != c.unreadable.end())
                return false;
            item.title = L"t" + std::to_wstring(index);
            return true;
        });
        std::vector<std::pair<int, std::wstring>> got;
        for (const auto& row : rows)
            got.emplace_back(row.index, row.text);
        EXPECT_EQ(got, c.rows) << c.count;
    }
}

}  // namespace
}  // namespace apptest

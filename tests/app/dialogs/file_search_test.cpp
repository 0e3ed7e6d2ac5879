// The file search against a fixture home: what it finds, its progress, and every way it ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

#include "app/dialogs/file_search.h"
#include "tests/app/local_files_fixture.h"

namespace apptest {
namespace {

namespace fs = std::filesystem;

TEST(FileSearchProgress, FivesThenOnesUpToAHundred)
{
    // Nineteen files reach 19 * 5 = 95, the twentieth adds one for 96, and the twenty-fourth gives
    // 100. The case of 40 shows the bar staying there.
    const struct {
        int files, bar;
    } cases[] = {{0, 0}, {1, 5}, {19, 95}, {20, 96}, {23, 99}, {24, 100}, {40, 100}};
    for (const auto& c : cases) {
        int bar = 0;
        // The last value is fed back in, so the size of the next step has to follow from the bar
        // itself.
        for (int i = 0; i < c.files; ++i)
            bar = NextSearchProgress(bar);
        EXPECT_EQ(bar, c.bar) << c.files << " files";
    }
}

using FileSearchTest = LocalFilesTest;

int Depth(const fs::path& path, const fs::path& root)
{
    int depth = 0;
    for (const auto& part : path.lexically_relative(root))
        (void)part, ++depth;
    return depth;
}

// No script is armed, so DoModal returns only if the dialog ends itself. It gives IDCANCEL even
// after a full search, so the outcome is read from Found, Progress and Status.
TEST_F(FileSearchTest, WalksBreadthFirstOnceThroughLinksAndClosesByItself)
{
    CFileSearch search(videos, &owner);
    EXPECT_EQ(search.DoModal(), IDCANCEL);
    std::set<fs::path> expected{videos / "a.mp4", videos / "clip.MP4.bak", videos / "sub/movie.3gpp",
                                videos / "sub/deeper/c.avi"};
    if (::geteuid() == 0)
        expected.insert(videos / "locked/inside/d.flv");  // permission bits do not stop root
    const auto& found = search.Found();
    EXPECT_EQ(std::set<fs::path>(found.begin(), found.end()), expected);
    // The set above drops repeats, so comparing the sizes is what catches a file found twice.
    EXPECT_EQ(found.size(), expected.size()) << "each file once: the link back to Videos is not followed";
    for (std::size_t i = 1; i < found.size(); ++i)
        EXPECT_LE(Depth(found[i - 1], videos), Depth(found[i], videos)) << "breadth first";
    // Five per file holds up to 19 files; the 4 here, or 5 as root, give 20 or 25.
    EXPECT_EQ(search.Progress(), static_cast<int>(5 * found.size()));
    EXPECT_EQ(search.Status(), L"当前搜到视频个数:" + std::to_wstring(found.size()));
}

TEST_F(FileSearchTest, NoVideosEndsAtOnceWithNothing)
{
    // With no file found, the opening text is never replaced by a count. A folder that does not
    // exist ends the same way, without an error.
    CFileSearch search(videos / "empty", &owner);
    EXPECT_EQ(search.DoModal(), IDCANCEL);
    EXPECT_TRUE(search.Found().empty());
    EXPECT_EQ(search.Status(), L"正在搜索视频文件...");
    CFileSearch missing(temp / "absent", &owner);
    EXPECT_EQ(missing.DoModal(), IDCANCEL);
    EXPECT_TRUE(missing.Found().empty());
}

TEST_F(FileSearchTest, ProgressNumbersForManyFiles)
{
    for (int i = 0; i < 25; ++i)
        Touch(videos / "sub/deeper" / ("v" + std::to_string(i) + ".mkv"));
    CFileSearch search(videos / "sub/deeper", &owner);
    EXPECT_EQ(search.DoModal(), IDCANCEL);
    // The 25 new files join the fixture's c.avi. The bar reaches 100 at the 24th file, while the
    // count goes on to 26.
    ASSERT_EQ(search.Found().size(), 26u);
    EXPECT_EQ(search.Progress(), 100);
    EXPECT_EQ(search.Status(), L"当前搜到视频个数:26");
}

// Many folders of many files, so the walk is still going when the user acts.
class BusySearchTest : public LocalFilesTest {
protected:
    void SetUp() override
    {
        LocalFilesTest::SetUp();
        for (int d = 0; d < 20; ++d) {
            const fs::path folder = busy / ("d" + std::to_string(d));
            fs::create_directories(folder);
            for (int i = 0; i < 40; ++i)
                Touch(folder / ("f" + std::to_string(i) + ".flv"));
        }
    }
    // Every found path is one of the files, once.
    void ExpectConsistent(const std::vector<fs::path>& found)
    {
        // A search cut short may hold any part of the 20 * 40 = 800 files, so just the upper limit
        // is checked.
        EXPECT_LE(found.size(), 800u);
        EXPECT_EQ(std::set<fs::path>(found.begin(), found.end()).size(), found.size());
        for (const auto& path : found)
            EXPECT_TRUE(fs::is_regular_file(path)) << path;
    }
    // Initialised while the fixture is constructed, before SetUp, so the base has to have set
    // `temp` by then.
    fs::path busy = temp / "busy";
};

// The cancel is sent, so its handler runs to its end inside the script. If it waited for the
// worker without letting the worker's sends through, each would wait for the other and the test
// would hang.
TEST_F(BusySearchTest, CancelWhileTheWorkerSendsEndsWithoutAHang)
{
    auto search = std::make_unique<CFileSearch>(busy, &owner);
    script = std::make_unique<ModalScript>();
    RECT bar{}, status{}, client{};
    // The first progress has been handled: the worker is sending or about to.
    script->Arm([] { return ForegroundAs<CFileSearch>() && ForegroundAs<CFileSearch>()->Progress() > 0; }, [&] {
        CFileSearch* dialog = ForegroundAs<CFileSearch>();
        // The controls are measured before the cancel, while their windows still exist.
        // GetWindowRect gives screen coordinates, so each rectangle is brought back to the
        // dialog's client area.
        dialog->GetClientRect(&client);
        dialog->GetDlgItem(IDC_SEARCH_PROGRESS)->GetWindowRect(&bar);
        dialog->ScreenToClient(&bar);
        dialog->GetDlgItem(IDC_SEARCH_STATUS)->GetWindowRect(&status);
        dialog->ScreenToClient(&status);
        dialog->SendMessageW(WM_COMMAND, ID_SEARCH_CANCEL, 0);
    });
    EXPECT_EQ(search->DoModal(), IDCANCEL);
    // A search that finished by itself would return IDCANCEL too; this shows that the cancel was
    // really sent.
    EXPECT_TRUE(script->Ran());
    auto text = [](const RECT& r) {
        return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
               std::to_string(r.bottom);
    };
    EXPECT_EQ(text(bar), text(RECT{10, 100, client.right - 10, 130}));
    EXPECT_EQ(text(status), text(RECT{10, 150, client.right - 10, 180}));
    ExpectConsistent(search->Found());
    search.reset();
}

TEST_F(BusySearchTest, EveryOtherEndJoinsTheWorkerBeforeTheObjectGoes)
{
    // Both messages are posted, so the modal loop handles them after the script has returned.
    for (UINT message : {WM_CLOSE, WM_KEYDOWN}) {
        auto search = std::make_unique<CFileSearch>(busy, &owner);
        script = std::make_unique<ModalScript>();
        script->Arm([] { return ForegroundAs<CFileSearch>() && ForegroundAs<CFileSearch>()->Progress() > 0; },
                    [message] {
                        CFileSearch* dialog = ForegroundAs<CFileSearch>();
                        if (message == WM_KEYDOWN) {
                            dialog->SetFocus();
                            dialog->PostMessageW(WM_KEYDOWN, VK_ESCAPE, 0);  // the dialog's own cancel
                        } else {
                            dialog->PostMessageW(WM_CLOSE);  // as a hand-over closes it
                        }
                    });
        EXPECT_EQ(search->DoModal(), IDCANCEL) << message;
        EXPECT_TRUE(script->Ran()) << message;
        ExpectConsistent(search->Found());
        // Destroyed at once: a worker still running would write into freed memory (ASan).
        search.reset();
        // Handles what is still queued now that the object is gone, so a late message reaching for
        // it would show up here.
        Pump();
    }
    // A dialog whose window is destroyed outright stops its worker too.
    auto search = std::make_unique<CFileSearch>(busy, &owner);
    script = std::make_unique<ModalScript>();
    // This waits for the dialog and not for progress, so the worker may have found nothing yet.
    script->Arm([] { return ForegroundAs<CFileSearch>() != nullptr; },
                [] { ForegroundAs<CFileSearch>()->DestroyWindow(); });
    search->DoModal();
    EXPECT_TRUE(script->Ran());
    ExpectConsistent(search->Found());
    search.reset();
}

}  // namespace
}  // namespace apptest

// The help page, video navigation and the friend recommendation say in the window when they
// cannot do their work: an opener or composer that starts and then fails, none at all, no
// download page to recommend.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/frame/command_ids.h"
#include "app/settings/config_key.h"
#include "port/phone/sms.h"
#include "port/shell/url_opener.h"
#include "port/win32/clock.h"
#include "tests/app/app_test_env.h"
#include "tests/support/process_sweep.h"
#include "tests/support/scoped_env.h"

namespace apptest {
namespace {

namespace fs = std::filesystem;

// How long a helper let go may take to end on a loaded machine.
constexpr std::chrono::seconds kHelperEndBound{20};

// A stand-in for the desktop's opener or the message composer: notes that it ran, then ends as
// `ending` says (a shell line: "exit 1", "kill -9 $$").
fs::path FakeHelper(const fs::path& folder, const std::string& ending)
{
    static int made = 0;
    const fs::path script = folder / ("helper-" + std::to_string(++made));
    std::ofstream(script) << "#!/bin/sh\ntouch \"" << (folder / "ran").string() << "\"\n" << ending << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

// A helper that keeps running until the test makes the file `folder`/release, then ends with
// `status`. It never outlives its test: it also ends once its folder is gone or the test program
// has ended, whichever path the test took.
fs::path WaitingHelper(const fs::path& folder, int status)
{
    const std::string release = (folder / "release").string();
    const std::string gone = "[ -d \"" + folder.string() + "\" ] && kill -0 " + std::to_string(::getpid()) +
                             " 2>/dev/null || exit 4";
    return FakeHelper(folder, "while [ ! -e \"" + release + "\" ]; do " + gone + "; sleep 0.05; done\nexit " +
                                  std::to_string(status));
}

class FrameHelpFriendTest : public FrameTest {
protected:
    FrameHelpFriendTest() : dataHome("XDG_DATA_HOME", (temp / "xdg-help").string())
    {
        fs::create_directories(temp / "xdg-help" / "tovalu" / "help");
        std::ofstream(temp / "xdg-help" / "tovalu" / "help" / "index.html") << "<html></html>";
    }
    ~FrameHelpFriendTest() override
    {
        port::shell::SetUrlOpener({});
        port::phone::SetSmsComposer({});
    }

    std::vector<std::wstring> ShownTexts() const
    {
        std::vector<std::wstring> texts;
        for (const auto& box : ui::testing::ShownMessageBoxes())
            texts.push_back(box.text);
        return texts;
    }

    testsupport::ScopedEnvVar dataHome;
};

TEST_F(FrameHelpFriendTest, TheHelpPageSaysWhenItCannotBeShown)
{
    ASSERT_NE(CreateFrame(), nullptr);
    const struct {
        const char* what;
        const char* ending;  // null: no opener program
        bool said;
    } cases[] = {
        {"an opener that shows the page", "exit 0", false},
        {"an opener that finds no browser", "exit 3", true},
        {"an opener that fails", "exit 1", true},
        {"an opener that is killed", "kill -9 $$", true},
        {"no opener", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(temp / "ran");
        const fs::path opener = c.ending ? FakeHelper(temp.path(), c.ending) : temp / "no-such-opener";
        testsupport::ScopedEnvVar useOpener("TOVALU_URL_OPENER", opener.string());
        ui::testing::ClearShownMessageBoxes();
        ui::testing::ScriptMessageBoxes({IDOK});
        frame->PostMessageW(WM_COMMAND, ID_HELP_MANUAL, 0);
        if (c.said) {
            ASSERT_TRUE(RunUntil([&] { return !ui::testing::ShownMessageBoxes().empty(); }));
            EXPECT_EQ(ShownTexts(), (std::vector<std::wstring>{L"无法打开使用说明!"}));
        } else {
            // Its end taken: nothing to say.
            ASSERT_TRUE(RunUntil([&] { return fs::exists(temp / "ran") && !frame->WatchingHelpers(); }));
            ui::testing::ProcessEvents(0);
            EXPECT_TRUE(ui::testing::ShownMessageBoxes().empty());
        }
        EXPECT_FALSE(frame->WatchingHelpers());
        ui::testing::ScriptMessageBoxes({});
    }
}

// An opener that finds no browser can take long to say so on a busy machine: its failure is said
// however many main ticks it ran, unless it ran long enough to have shown the page.
TEST_F(FrameHelpFriendTest, ASlowOpenersFailureIsSaidUnlessItRanLongEnoughToHaveShownThePage)
{
    port::FakeTickSource clock(1000);
    port::ScopedTickSource useClock(clock);
    ASSERT_NE(CreateFrame(), nullptr);
    const struct {
        const char* what;
        std::uint64_t ranMs;
        bool said;
    } cases[] = {
        {"a minute", 60000, true},
        {"long enough to have shown it", COpenerWatch::kTrustAfterMs, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(temp / "ran");
        fs::remove(temp / "release");
        testsupport::ScopedEnvVar useOpener("TOVALU_URL_OPENER", WaitingHelper(temp.path(), 3).string());
        ui::testing::ClearShownMessageBoxes();
        ui::testing::ScriptMessageBoxes({IDOK});
        frame->PostMessageW(WM_COMMAND, ID_HELP_MANUAL, 0);
        ASSERT_TRUE(RunUntil([&] { return fs::exists(temp / "ran"); }));
        // The main ticks of that time, at two a second.
        clock.Advance(c.ranMs);
        for (std::uint64_t tick = 0; tick <= c.ranMs / CMainFrame::kMainTickMs; ++tick)
            frame->SendMessageW(WM_TIMER, TIMER_MAIN_TICK, 0);
        std::ofstream(temp / "release") << "";
        if (c.said) {
            ASSERT_TRUE(RunUntil([&] { return !ui::testing::ShownMessageBoxes().empty(); }));
            EXPECT_EQ(ShownTexts(), (std::vector<std::wstring>{L"无法打开使用说明!"}));
        } else {
            ASSERT_TRUE(RunUntil([&] { return !frame->WatchingHelpers(); }));
            EXPECT_TRUE(ui::testing::ShownMessageBoxes().empty());
        }
        // Once trusted it is no longer watched: its end is awaited here instead.
        ASSERT_TRUE(testsupport::AwaitDescendantsEnd(kHelperEndBound)) << "the opener did not end once let go";
        ui::testing::ScriptMessageBoxes({});
    }
}

// Video navigation gives way to the page the opener shows: the player closes once the opener
// did its work, and stays, saying so, when the opener failed.
TEST_F(FrameHelpFriendTest, NavigationClosesThePlayerOnlyWhenThePageWasOpened)
{
    CConfigKey().WriteString(L"StartPageUrl", L"http://127.0.0.1:9/start");
    const struct {
        const char* what;
        const char* ending;
        bool closes;
    } cases[] = {
        {"an opener that finds no browser", "exit 3", false},
        {"an opener that is killed", "kill -9 $$", false},
        {"an opener that shows the page", "exit 0", true},  // last: the player is gone then
    };
    ASSERT_NE(CreateFrame(), nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(temp / "ran");
        testsupport::ScopedEnvVar useOpener("TOVALU_URL_OPENER", FakeHelper(temp.path(), c.ending).string());
        ui::testing::ClearShownMessageBoxes();
        ui::testing::ScriptMessageBoxes({IDOK});
        frame->PostMessageW(WM_COMMAND, ID_VIDEO_NAVIGATION, 0);
        if (c.closes) {
            ASSERT_TRUE(RunUntil([&] { return !FrameAlive(); }));
            EXPECT_TRUE(ui::testing::ShownMessageBoxes().empty());
        } else {
            ASSERT_TRUE(RunUntil([&] { return !ui::testing::ShownMessageBoxes().empty(); }));
            EXPECT_EQ(ShownTexts(), (std::vector<std::wstring>{L"无法打开网页浏览器!"}));
            EXPECT_TRUE(FrameAlive());
            EXPECT_FALSE(frame->WatchingHelpers());
        }
        EXPECT_TRUE(fs::exists(temp / "ran"));
        ui::testing::ScriptMessageBoxes({});
    }
}

// An opener that keeps running (a browser it runs in the foreground) is taken as having shown the
// page once it has run long enough: the player gives way then.
TEST_F(FrameHelpFriendTest, NavigationGivesWayToAnOpenerThatKeepsRunning)
{
    port::FakeTickSource clock(1000);
    port::ScopedTickSource useClock(clock);
    CConfigKey().WriteString(L"StartPageUrl", L"http://127.0.0.1:9/start");
    // It runs until the test lets it go, then fails: too late to count.
    testsupport::ScopedEnvVar useOpener("TOVALU_URL_OPENER", WaitingHelper(temp.path(), 1).string());
    ASSERT_NE(CreateFrame(), nullptr);
    ui::testing::ClearShownMessageBoxes();
    frame->PostMessageW(WM_COMMAND, ID_VIDEO_NAVIGATION, 0);
    ASSERT_TRUE(RunUntil([&] { return fs::exists(temp / "ran") && frame->WatchingHelpers(); }));
    clock.Advance(CMainFrame::kPageOpenerTrustMs);
    EXPECT_TRUE(RunUntil([&] { return !FrameAlive(); }));
    std::ofstream(temp / "release") << "";
    EXPECT_TRUE(testsupport::AwaitDescendantsEnd(kHelperEndBound)) << "the opener did not end once let go";
    EXPECT_TRUE(ui::testing::ShownMessageBoxes().empty());
}

TEST_F(FrameHelpFriendTest, AFriendIsRecommendedOnlyWithADownloadPage)
{
    ASSERT_NE(CreateFrame(), nullptr);
    port::phone::SetSmsComposer(temp / "no-such-composer");
    const struct {
        const wchar_t* downloadPage;
        std::wstring caption;
        std::wstring text;
    } cases[] = {
        {L"", L"好友推荐", L"没有设置下载地址,无法推荐!"},
        // Without a message composer the text itself is shown, address and all.
        {L"http://127.0.0.1/get", L"好友推荐",
         L"嗨，我在用Tovalu，在线看电影、视频、听mp3，推荐你也用一下。下载地址http://127.0.0.1/get"},
    };
    for (const auto& c : cases) {
        CConfigKey().WriteString(L"DownloadPageUrl", c.downloadPage);
        ui::testing::ClearShownMessageBoxes();
        ui::testing::ScriptMessageBoxes({IDOK});
        frame->SendMessageW(WM_COMMAND, ID_RECOMMEND_FRIEND, 0);
        const auto boxes = ui::testing::ShownMessageBoxes();
        ASSERT_EQ(boxes.size(), 1u) << c.downloadPage;
        EXPECT_EQ(boxes[0].caption, c.caption);
        EXPECT_EQ(boxes[0].text, c.text);
    }
}

// A composer that starts and then fails took nothing: the text is shown instead, as when there is
// no composer.
TEST_F(FrameHelpFriendTest, AComposerThatFailsLeavesTheTextShown)
{
    ASSERT_NE(CreateFrame(), nullptr);
    CConfigKey().WriteString(L"DownloadPageUrl", L"http://127.0.0.1/get");
    const std::wstring text = L"嗨，我在用Tovalu，在线看电影、视频、听mp3，推荐你也用一下。下载地址http://127.0.0.1/get";
    const struct {
        const char* ending;
        bool shown;
    } cases[] = {{"exit 1", true}, {"kill -9 $$", true}, {"exit 0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        fs::remove(temp / "ran");
        port::phone::SetSmsComposer(FakeHelper(temp.path(), c.ending));
        ui::testing::ClearShownMessageBoxes();
        ui::testing::ScriptMessageBoxes({IDOK});
        frame->PostMessageW(WM_COMMAND, ID_RECOMMEND_FRIEND, 0);
        if (c.shown) {
            ASSERT_TRUE(RunUntil([&] { return !ui::testing::ShownMessageBoxes().empty(); }));
            EXPECT_EQ(ShownTexts(), std::vector<std::wstring>{text});
        } else {
            ASSERT_TRUE(RunUntil([&] { return fs::exists(temp / "ran") && !frame->WatchingHelpers(); }));
            ui::testing::ProcessEvents(0);
            EXPECT_TRUE(ui::testing::ShownMessageBoxes().empty());
        }
        ui::testing::ScriptMessageBoxes({});
    }
}

}  // namespace
}  // namespace apptest

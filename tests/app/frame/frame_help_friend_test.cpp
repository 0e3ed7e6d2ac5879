// The help page and the friend recommendation say in the window when they cannot do their work:
// an opener that starts and then fails, no opener at all, no download page to recommend.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/frame/command_ids.h"
#include "app/settings/config_key.h"
#include "port/phone/sms.h"
#include "port/shell/url_opener.h"
#include "tests/app/app_test_env.h"
#include "tests/support/scoped_env.h"

namespace apptest {
namespace {

namespace fs = std::filesystem;

// A stand-in for the desktop's opener that notes it ran and exits with `status`.
fs::path OpenerExiting(const fs::path& folder, int status)
{
    const fs::path script = folder / ("opener-" + std::to_string(status));
    std::ofstream(script) << "#!/bin/sh\ntouch \"" << (folder / "ran").string() << "\"\nexit " << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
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
        int openerStatus;  // -1: no opener program
        bool said;
    } cases[] = {
        {"an opener that shows the page", 0, false},
        {"an opener that finds no browser", 3, true},
        {"no opener", -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(temp / "ran");
        port::shell::SetUrlOpener(c.openerStatus < 0 ? temp / "no-such-opener" : OpenerExiting(temp.path(), c.openerStatus));
        ui::testing::ClearShownMessageBoxes();
        ui::testing::ScriptMessageBoxes({IDOK});
        frame->PostMessageW(WM_COMMAND, ID_HELP_MANUAL, 0);
        if (c.said) {
            ASSERT_TRUE(RunUntil([&] { return !ui::testing::ShownMessageBoxes().empty(); }));
            EXPECT_EQ(ShownTexts(), (std::vector<std::wstring>{L"无法打开使用说明!"}));
        } else {
            ASSERT_TRUE(RunUntil([&] { return fs::exists(temp / "ran"); }));
            // Several main ticks after the opener ended well: nothing to say.
            RunUntil([] { return false; }, 2000);
            EXPECT_TRUE(ui::testing::ShownMessageBoxes().empty());
        }
        ui::testing::ScriptMessageBoxes({});
    }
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

}  // namespace
}  // namespace apptest

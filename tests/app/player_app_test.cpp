// The application's start-up question on the wrong platform.
#include <gtest/gtest.h>

#include "app/player_app.h"
#include "port/ui/testing.h"

namespace {

TEST(PlayerApp, WrongPlatformAsksAndOnlyYesGoesOn)
{
    // The session is set up before any box can be raised, and ScriptMessageBoxes then supplies the
    // answer, so no one has to click.
    ui::testing::Session ui;
    const struct {
        int answer;
        bool goesOn;
    } cases[] = {{IDYES, true}, {IDNO, false}};
    for (const auto& c : cases) {
        // Drops the previous case's box, so the count of one below belongs to this answer alone.
        ui::testing::ClearShownMessageBoxes();
        ui::testing::ScriptMessageBoxes({c.answer});
        EXPECT_EQ(CPlayerApp::ConfirmPlatform(false), c.goesOn);
        const auto shown = ui::testing::ShownMessageBoxes();
        // Asserted rather than expected, since the lines after it index shown[0].
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].caption, L"Tovalu(错误)");
        EXPECT_EQ(shown[0].type, MB_YESNO | MB_ICONINFORMATION);
        EXPECT_EQ(shown[0].text, L"不正确的软件版本。\r\n这个版本的Tovalu是为Pocket PC设计的，继续使用会出现无法预料的错误，"
                                 L"请安装正确的软件版本。\r\n\r\n你要继续使用吗？");
    }
    ui::testing::ClearShownMessageBoxes();
    // No answer is scripted here: on the right platform the call returns true without asking.
    EXPECT_TRUE(CPlayerApp::ConfirmPlatform(true));
    EXPECT_TRUE(ui::testing::ShownMessageBoxes().empty());
}

}  // namespace

// The main frame's questions and boxes: the first-run questions in their order, the one-time
// recommendation question after a local play, the traffic box and its reset, and the friend
// recommendation through the message composer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/frame/app_messages.h"
#include "app/frame/command_ids.h"
#include "app/settings/config_key.h"
#include "platform/system.h"
#include "port/phone/sms.h"
#include "port/waveout/control.h"
#include "tests/app/app_test_env.h"
#include "tests/media/media_fixtures.h"
#include "tests/support/file_text.h"

namespace apptest {
namespace {

class FrameQuestionsTest : public FrameTest {
protected:
    FrameQuestionsTest() : audio(port::WaveBackendKind::Null)
    {
        ui::testing::ClearShownMessageBoxes();
    }
    ~FrameQuestionsTest() override
    {
        ui::testing::ScriptMessageBoxes({});
        port::phone::SetSmsComposer({});
    }

    std::vector<std::wstring> BoxTexts() const
    {
        std::vector<std::wstring> texts;
        for (const auto& box : ui::testing::ShownMessageBoxes())
            texts.push_back(box.text);
        return texts;
    }

    port::ScopedWaveBackend audio;
};

constexpr wchar_t kDefaultPlayerQuestion[] =
    L"推荐您使用Tovalu播放本地视频,可支持.mp4、.avi、.flv、.wmv、.3gp、.3gpp、.mkv、.f4v等媒体文件，"
    L"是否设置Tovalu为手机默认播放器？";
constexpr wchar_t kCategoryQuestion[] = L"是否获取视频分类推荐列表?";

// The first start asks whether to become the default player, then, whatever the answer, whether
// to fetch the categories.
TEST_F(FrameQuestionsTest, FirstRunAsksForDefaultPlayerThenForCategories)
{
    struct Case {
        int defaultAnswer;
        bool associated;
    };
    for (const Case& c : {Case{IDNO, false}, Case{IDYES, true}}) {
        SCOPED_TRACE(c.defaultAnswer);
        CConfigKey().WriteDword(L"bfilerelate", 0);
        ui::testing::ClearShownMessageBoxes();
        ui::testing::ScriptMessageBoxes({c.defaultAnswer, IDNO});
        ASSERT_NE(CreateFrame(), nullptr);
        ASSERT_TRUE(RunUntil([&] { return BoxTexts().size() == 2; }));
        EXPECT_EQ(BoxTexts(), (std::vector<std::wstring>{kDefaultPlayerQuestion, kCategoryQuestion}));
        for (std::size_t i = 1; i <= 7; ++i)
            EXPECT_EQ(g_Settings.m_bAssoc[i] != 0, c.associated) << i;
        // A No to the categories starts no update.
        EXPECT_EQ(frame->State().m_nBusyKind, 0);
        DestroyFrame();
        g_Settings.SetDefaults();
    }
}

// Asked once, when a local play has ended; a Yes asks for the list from then on.
TEST_F(FrameQuestionsTest, RecommendationQuestionComesOnceAfterALocalPlay)
{
    CConfigKey().WriteDword(L"bfilerelate", 1);
    ASSERT_NE(CreateFrame(), nullptr);
    ui::testing::ClearShownMessageBoxes();
    ui::testing::ScriptMessageBoxes({IDYES});
    const auto file = mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst);
    for (int play = 0; play < 2; ++play) {
        frame->QueuePlay(file.wstring(), OPEN_LOCAL_FILE, 4);
        ASSERT_TRUE(RunUntil([&] { return frame->State().m_nPlayKind == PLAY_KIND_LOCAL; }));
        ASSERT_TRUE(RunUntil([&] { return frame->State().m_nPlayKind == PLAY_KIND_NONE; }));
    }
    EXPECT_EQ(BoxTexts(), (std::vector<std::wstring>{L"是否获取视频推荐列表?"}));
    EXPECT_EQ(g_Settings.m_nFirstRunState, 2);
    EXPECT_TRUE(g_Settings.m_bAutoGetRecmd);
    EXPECT_EQ(CConfigKey().ReadDword(L"bfilerelate"), 2u);
}

TEST_F(FrameQuestionsTest, TrafficBoxShowsTheCountersInMegabytesAndTheResetClearsThem)
{
    ASSERT_NE(CreateFrame(), nullptr);
    AddTraffic(1572864);
    ui::testing::ScriptMessageBoxes({IDOK, IDOK});
    frame->SendMessageW(WM_COMMAND, ID_TRAFFIC_STATS, 0);
    frame->SendMessageW(WM_COMMAND, ID_TRAFFIC_RESET, 0);
    frame->SendMessageW(WM_COMMAND, ID_TRAFFIC_STATS, 0);
    const auto boxes = ui::testing::ShownMessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, L"流量统计");
    EXPECT_EQ(boxes[0].text, L"今日流量：1.50 M \n本月流量：1.50 M \n累计流量：1.50 M \n");
    EXPECT_EQ(boxes[1].text, L"今日流量：0.00 M \n本月流量：0.00 M \n累计流量：0.00 M \n");
}

// The composer gets the text as one argument; without a composer the text is shown instead.
TEST_F(FrameQuestionsTest, FriendRecommendationOpensTheComposerWithTheText)
{
    CConfigKey().WriteString(L"DownloadPageUrl", L"http://download.example/p");
    ASSERT_NE(CreateFrame(), nullptr);
    const auto script = temp / "composer";
    const auto args = temp / "args";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << args.string()
                          << ".tmp\"\nmv \"" << args.string() << ".tmp\" \"" << args.string() << "\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    port::phone::SetSmsComposer(script);
    frame->SendMessageW(WM_COMMAND, ID_RECOMMEND_FRIEND, 0);
    ASSERT_TRUE(RunUntil([&] { return std::filesystem::exists(args); }));
    EXPECT_NE(testsupport::ReadText(args).find("http://download.example/p"), std::string::npos);
    EXPECT_TRUE(ui::testing::ShownMessageBoxes().empty());

    port::phone::SetSmsComposer(temp / "no-composer");
    ui::testing::ScriptMessageBoxes({IDOK});
    frame->SendMessageW(WM_COMMAND, ID_RECOMMEND_FRIEND, 0);
    ASSERT_EQ(ui::testing::ShownMessageBoxes().size(), 1u);
    EXPECT_NE(ui::testing::ShownMessageBoxes()[0].text.find(L"http://download.example/p"), std::wstring::npos);
}

}  // namespace
}  // namespace apptest

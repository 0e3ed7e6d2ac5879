// The status line of a play that stood paused, or waited for data, once that play has ended:
// whatever ended it (the big-picture warning's 确定, the stop command, a file handed over, a
// failure), the line no longer says 暂停 or 缓冲数据..., neither under the question that follows
// nor under the recommendation list a Yes brings. It says what any stop says (a blank line), the
// new play's own text, or why the play ended (an error, the cancel's 取消播放).
#include <gtest/gtest.h>

#include <Qt>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/frame/command_ids.h"
#include "app/frame/startup_sequence.h"
#include "platform/text.h"
#include "tests/app/long_clip.h"
#include "tests/app/modal_script.h"
#include "tests/app/online_flow_fixture.h"

namespace apptest {
namespace {

// What a stop leaves in the status line: a blank line, plain.
constexpr wchar_t kStoppedLine[] = L"          ";
constexpr wchar_t kPaused[] = L"暂停";
constexpr wchar_t kRecommendationQuestion[] = L"是否获取视频推荐列表?";
constexpr wchar_t kTooOldQuestion[] = L"您的播放器版本过低，为了获得更好的在线视频体验，请升级到最新版的Tovalu。";
constexpr wchar_t kTrafficCaption[] = L"流量统计";

// A clip larger than the handset's screen both ways, as a camera films it: the player warns that
// it may not play smoothly.
std::filesystem::path BigPictureClipPath()
{
    static ClipMadeOnce clip("big picture.mp4", [](const std::string& out) {
        return std::vector<std::string>{
            "-f", "lavfi", "-i", "testsrc=size=1920x1088:rate=5:duration=4", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=22050:duration=4", "-c:v", "libx264", "-profile:v", "baseline",
            "-pix_fmt", "yuv420p", "-preset", "ultrafast", "-c:a", "aac", "-b:a", "32k", "-movflags", "+faststart",
            out};
    });
    return clip.Path();
}

// The status line as it stands.
struct Line {
    std::wstring text;
    bool busy = false;
    bool red = false;
};

std::ostream& operator<<(std::ostream& out, const Line& line)
{
    return out << '"' << WideToUtf8(line.text) << '"' << (line.busy ? " busy" : "") << (line.red ? " red" : "");
}

// How the play came to stand paused.
enum class Paused {
    ByBigPictureWarning,  // 温馨提示 over a first start's file
    ByUser,               // the action key
    OpenedUnderBox,       // it opened under the traffic box, so it waits for the box to go
};

// What ends it.
enum class Ending {
    WarningConfirmed,    // 确定 of the warning stops it
    StopCommand,         // 停止播放 of the options menu (from inside the box for a play under one)
    HandedOverFile,      // a second start hands over a file that plays
    HandedOverBadFile,   // ... a file that cannot play
    HandedOverTooOldSeed,  // ... a seed file this player is too old for: its question follows
};

struct PausedEndCase {
    const char* name;
    Paused paused;
    bool online;  // the paused play is an online item, else a local file
    Ending ending;
    // The question that follows the end (null: none), and its answer.
    const wchar_t* nextBox;
    int answer;
    // The status line once it is all over.
    const wchar_t* finalText;
    bool finalRed;
    // The answer brings the recommendation list.
    bool listShown;
};

void PrintTo(const PausedEndCase& c, std::ostream* out)
{
    *out << c.name;
}

class PausedPlayEndTest : public OnlineFlowTest, public ::testing::WithParamInterface<PausedEndCase> {
protected:
    Line StatusLine() const
    {
        const CPlayView& view = frame->View();
        return Line{view.StatusText(), view.IsBusy(), view.IsStatusRed()};
    }

    static bool BoxOpen(const wchar_t* caption, const wchar_t* text)
    {
        if (!ui::testing::IsMessageBoxOpen())
            return false;
        const auto shown = ui::testing::ShownMessageBoxes();
        return !shown.empty() && (!caption || shown.back().caption == caption) && (!text || shown.back().text == text);
    }

    static void ExpectStopped(const std::optional<Line>& line, const char* where)
    {
        SCOPED_TRACE(where);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(line->text, kStoppedLine) << *line;
        EXPECT_FALSE(line->busy) << *line;
        EXPECT_FALSE(line->red) << *line;
    }

    // A local file, or an online item, playing.
    void StartPlay(bool online)
    {
        if (online)
            frame->QueuePlay(WriteSeedFile("prog.kxs", {"prog.mp4"}).wstring(), OPEN_SEED_FILE,
                             PLAY_SOURCE_COMMAND_LINE);
        else
            frame->QueuePlay(LongClipPath().wstring(), OPEN_LOCAL_FILE, PLAY_SOURCE_LOCAL);
        ASSERT_TRUE(RunUntil([&] { return SessionPlaying() && frame->State().m_nStateCmd == ID_STOP; }))
            << "status " << StatusLine();
    }

    // The seed file of an item for a newer player.
    std::wstring TooOldSeedFile()
    {
        return WriteSeedFile("newer.kxs", {"prog.mp4"}, [](std::string& xml) {
                   xml.replace(xml.find("<ver>1</ver>"), 12, "<ver>2</ver>");
               })
            .wstring();
    }

    // The play has come to its end, and what followed has settled.
    bool Settled(const PausedEndCase& c, const std::wstring& handedOver) const
    {
        if (ui::testing::IsMessageBoxOpen())
            return false;
        switch (c.ending) {
        case Ending::HandedOverFile:
            return SessionPlaying() && frame->State().m_strLocalFile == handedOver &&
                   frame->State().m_nStateCmd == ID_STOP;
        case Ending::HandedOverBadFile:
        case Ending::HandedOverTooOldSeed:
            return Idle() && frame->View().StatusText() == c.finalText;
        default:
            return Idle() && (!c.listShown || frame->View().GetMode() == CPlayView::MODE_LIST);
        }
    }
};

TEST_P(PausedPlayEndTest, TheStatusLineSaysWhatTheEndLeaves)
{
    const PausedEndCase& c = GetParam();
    StartService({"prog.mp4"}, "R", LongClipPath());
    // The first start has queued its file and passed its first step; its last question comes
    // after a local play.
    if (c.nextBox == kRecommendationQuestion)
        CConfigKey().WriteDword(L"bfilerelate", 1);
    ASSERT_NE(CreateFrame(), nullptr);
    ui::testing::ClearShownMessageBoxes();

    // The question that follows the end: what the line says under it, then the answer.
    std::optional<Line> underNextBox;
    ModalScript next;
    if (c.nextBox)
        next.Arm([&] { return BoxOpen(nullptr, c.nextBox); }, [&] {
            underNextBox = StatusLine();
            ui::testing::AnswerOpenMessageBox(c.answer);
        });

    std::optional<Line> whilePaused;
    std::optional<Line> underBoxAfterStop;
    ModalScript box;
    std::wstring handedOver;
    switch (c.paused) {
    case Paused::ByBigPictureWarning: {
        box.Arm([&] { return BoxOpen(L"温馨提示", nullptr); }, [&] {
            whilePaused = StatusLine();
            ui::testing::AnswerOpenMessageBox(IDOK);
        });
        // As a start queues the file it was given.
        const std::wstring path = BigPictureClipPath().wstring();
        frame->AddToLocalPlaylist(path);
        frame->QueuePlay(path, OPEN_LOCAL_FILE, PLAY_SOURCE_LOCAL);
        ASSERT_TRUE(RunUntil([&] { return box.Ran(); })) << "no warning; status " << StatusLine();
        break;
    }
    case Paused::ByUser:
        ASSERT_NO_FATAL_FAILURE(StartPlay(c.online));
        ui::testing::PressQtKey(Qt::Key_Space);
        ASSERT_TRUE(RunUntil([&] { return SessionState() == PlaySessionState::Paused; }));
        whilePaused = StatusLine();
        break;
    case Paused::OpenedUnderBox:
        // The play opens under the box, waits for it, and is stopped before it has gone.
        box.Arm([&] { return BoxOpen(kTrafficCaption, nullptr); }, [&] {
            frame->QueuePlay(LongClipPath().wstring(), OPEN_LOCAL_FILE, PLAY_SOURCE_LOCAL);
            if (!RunUntil([&] { return frame->State().m_bSeekable == 1; }))
                ADD_FAILURE() << "the play did not open under the box";
            whilePaused = StatusLine();
            frame->SendMessageW(WM_COMMAND, ID_STOP_PLAY, 0);
            if (RunUntil([&] { return Idle(); }))
                underBoxAfterStop = StatusLine();
            ui::testing::AnswerOpenMessageBox(IDOK);
        });
        frame->SendMessageW(WM_COMMAND, ID_TRAFFIC_STATS, 0);
        ASSERT_TRUE(box.Ran());
        break;
    }
    ASSERT_TRUE(whilePaused.has_value());
    EXPECT_EQ(whilePaused->text, kPaused) << *whilePaused;

    switch (c.ending) {
    case Ending::StopCommand:
        if (c.paused == Paused::ByUser) {
            ui::testing::ScriptPopupMenus({ID_STOP_PLAY});
            ui::testing::PressQtKey(Qt::Key_F1);
        }
        break;
    case Ending::HandedOverFile:
        handedOver = PortraitClipPath().wstring();
        break;
    case Ending::HandedOverBadFile:
        handedOver = mediatest::FixturePath(mediatest::Fixture::Mp4HeadersOnly).wstring();
        break;
    case Ending::HandedOverTooOldSeed:
        handedOver = TooOldSeedFile();
        break;
    case Ending::WarningConfirmed:
        break;
    }
    if (!handedOver.empty())
        CMainFrame::PostHandOver(window, handedOver);

    ASSERT_TRUE(RunUntil([&] { return (!c.nextBox || next.Ran()) && Settled(c, handedOver); }, 2 * kPlayTimeoutMs))
        << "status " << StatusLine() << ", state " << static_cast<int>(SessionState()) << ", box "
        << (c.nextBox && !next.Ran() ? "not yet asked" : "done");
    if (c.nextBox)
        ExpectStopped(underNextBox, "under the question that follows");
    if (c.paused == Paused::OpenedUnderBox)
        ExpectStopped(underBoxAfterStop, "under the box the play opened under");

    const Line last = StatusLine();
    EXPECT_EQ(last.text, c.finalText) << last;
    EXPECT_EQ(last.red, c.finalRed) << last;
    EXPECT_FALSE(last.busy) << last;
    if (c.listShown) {
        EXPECT_EQ(frame->View().GetMode(), CPlayView::MODE_LIST);
    }
}

constexpr bool kLocal = false;
constexpr bool kOnline = true;

INSTANTIATE_TEST_SUITE_P(
    Table, PausedPlayEndTest,
    ::testing::Values(
        // A first start on a picture too large: the warning pauses it, 确定 stops it, the first
        // start's last question follows and its Yes brings the list.
        PausedEndCase{"WarningConfirmedAtFirstStart", Paused::ByBigPictureWarning, kLocal, Ending::WarningConfirmed,
                      kRecommendationQuestion, IDYES, kStoppedLine, false, true},
        PausedEndCase{"LocalStopped", Paused::ByUser, kLocal, Ending::StopCommand, kRecommendationQuestion, IDNO,
                      kStoppedLine, false, false},
        PausedEndCase{"OnlineStopped", Paused::ByUser, kOnline, Ending::StopCommand, nullptr, 0, kStoppedLine, false,
                      false},
        PausedEndCase{"OpenedUnderABoxAndStopped", Paused::OpenedUnderBox, kLocal, Ending::StopCommand, nullptr, 0,
                      kStoppedLine, false, false},
        // A file handed over: the paused play makes way; the new one plays, fails, or is refused.
        PausedEndCase{"HandedOverFilePlays", Paused::ByUser, kLocal, Ending::HandedOverFile, nullptr, 0,
                      kStoppedLine, false, false},
        PausedEndCase{"HandedOverFileFails", Paused::ByUser, kLocal, Ending::HandedOverBadFile, nullptr, 0,
                      L"视频格式不支持或是数据已损坏!", true, false},
        PausedEndCase{"HandedOverSeedFileForANewerPlayer", Paused::ByUser, kLocal, Ending::HandedOverTooOldSeed,
                      kTooOldQuestion, IDNO, L"版本不兼容!", true, false},
        PausedEndCase{"OnlineGivesWayToAHandedOverFile", Paused::ByUser, kOnline, Ending::HandedOverFile, nullptr, 0,
                      kStoppedLine, false, false}),
    [](const ::testing::TestParamInfo<PausedEndCase>& info) { return std::string(info.param.name); });

// An online play that waits for its data shows a busy line; stopped, it leaves a blank one. The
// cancel key's stop says it was cancelled.
TEST_F(PausedPlayEndTest, ABusyLineGoesWithThePlayThatWaitedForData)
{
    StartService({"first.mp4", "second.mp4"}, "R", LongClipPath());
    // A larger buffer to fill: the play waits for a few seconds' data before it is ready.
    ASSERT_EQ(CConfigKey().WriteDword(L"buffersize", 1200), ERROR_SUCCESS);
    ASSERT_NE(CreateFrame(), nullptr);
    // The media comes slowly: the play opens and waits for more, with 取消 on the soft key.
    service->SetPaceBytes(256, std::chrono::milliseconds(50));
    const struct {
        const char* what;
        std::string item;  // each its own: the second play starts from nothing, as the first did
        std::function<void()> stop;
        const wchar_t* text;
    } cases[] = {
        {"the stop command", "first",
         [] {
             ui::testing::ScriptPopupMenus({ID_STOP_PLAY});
             ui::testing::PressQtKey(Qt::Key_F1);
         },
         kStoppedLine},
        {"the cancel key", "second", [] { ui::testing::PressQtKey(Qt::Key_F2); }, L"取消播放"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring seed = WriteSeedFile(c.item + ".kxs", {c.item + ".mp4"}).wstring();
        frame->QueuePlay(seed, OPEN_SEED_FILE, PLAY_SOURCE_COMMAND_LINE);
        ASSERT_TRUE(RunUntil([&] {
            return frame->State().m_bSeekable == 1 && frame->View().IsBusy() &&
                   frame->State().m_nStateCmd == ID_CANCEL_PLAY;
        })) << "status " << StatusLine() << ", state " << static_cast<int>(SessionState());
        const Line waiting = StatusLine();
        c.stop();
        ASSERT_TRUE(RunUntil([&] { return Idle(); }));
        const Line line = StatusLine();
        EXPECT_EQ(line.text, c.text) << line << " after " << waiting;
        EXPECT_FALSE(line.busy) << line;
        EXPECT_FALSE(line.red) << line;
    }
}

}  // namespace
}  // namespace apptest

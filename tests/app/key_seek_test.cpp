// The left and right keys through the real frame and its main tick: steps add up until their seek
// is sent, a play the user paused goes on from where the keys took it, and a seek always ends,
// for local and online plays. The main tick runs on a fake clock that the tests move, so which
// press a tick falls between is the test's choice, not the machine's.
#include <gtest/gtest.h>

#include <Qt>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/dialogs/time_seek_slider.h"
#include "app/frame/app_messages.h"
#include "app/frame/command_ids.h"
#include "app/frame/main_frame_texts.h"
#include "port/win32/clock.h"
#include "service/session/session_messages.h"
#include "tests/app/long_clip.h"
#include "tests/app/modal_script.h"
#include "tests/app/online_flow_fixture.h"

namespace apptest {
namespace {

constexpr int kSeekClipSeconds = 45;
constexpr int kStepMs = 5000;

// Long enough for six steps either way, with pictures and sound, its index first.
std::filesystem::path SeekClipPath()
{
    static ClipMadeOnce clip("seek clip.mp4",
                             [](const std::string& out) { return SmallClipArguments(kSeekClipSeconds, out); });
    return clip.Path();
}

// Sound only at 16 kbit/s: five seconds of it are fewer bytes than the reader keeps, so a key's
// seek never reaches the stream.
std::filesystem::path ThinClipPath()
{
    static ClipMadeOnce clip("thin clip.mp4", [](const std::string& out) {
        return std::vector<std::string>{"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=22050:duration=30",
                                        "-c:a", "aac", "-b:a", "16k", "-ac", "1", "-movflags", "+faststart", out};
    });
    return clip.Path();
}

// 7.5 MB (the noise keeps the encoder at its rate): far more than the download takes ahead of the
// play, so a seek 30 s forward waits for data.
std::filesystem::path HeavyClipPath()
{
    static ClipMadeOnce clip("heavy clip.mp4", [](const std::string& out) {
        return std::vector<std::string>{
            "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=40", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=22050:duration=40", "-vf", "noise=alls=40:allf=t", "-c:v", "libx264",
            "-profile:v", "baseline",
            "-pix_fmt", "yuv420p", "-g", "25", "-preset", "ultrafast", "-b:v", "1500k", "-c:a", "aac", "-b:a", "32k",
            "-ac", "2", "-movflags", "+faststart", out};
    });
    return clip.Path();
}

// Notes each WM_SEEK_DONE the frame is sent: one per seek that went to the session.
class SeekCountingFrame : public CMainFrame {
public:
    std::vector<WPARAM> seekAnswers;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_SEEK_DONE)
            seekAnswers.push_back(wParam);
        return CMainFrame::WindowProc(message, wParam, lParam);
    }
};

// Moves a fake clock on in step with the real one while it lives: for a modal loop, inside which
// the test cannot move the clock itself.
class ClockInRealTime {
public:
    explicit ClockInRealTime(port::FakeTickSource& clock)
        : m_thread([&clock, this] {
              while (!m_stop) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
                  clock.Advance(10);
              }
          })
    {
    }
    ~ClockInRealTime()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class KeySeekTest : public OnlineFlowTest {
protected:
    void MakeFrame()
    {
        auto made = std::make_unique<SeekCountingFrame>();
        counting = made.get();
        ASSERT_NE(CreateFrame(std::move(made)), nullptr);
    }

    // The clip playing past `fromMs`, from the disk or from the service double as a seed file's
    // progressive item.
    void Play(bool online, const std::filesystem::path& clip, int fromMs = 2000)
    {
        if (online) {
            StartService({"item.mp4"}, "R", clip);
            MakeFrame();
            frame->QueuePlay(WriteSeedFile("item.kxs", {"item.mp4"}).wstring(), OPEN_SEED_FILE, 1);
        } else {
            MakeFrame();
            frame->QueuePlay(clip.wstring(), OPEN_LOCAL_FILE, 4);
        }
        ASSERT_TRUE(PaceUntil([&] { return SessionPlaying() && Heard() >= std::min(fromMs, 2000); }));
        if (fromMs > 2000) {
            ASSERT_TRUE(frame->SeekToTime(fromMs));
            ASSERT_TRUE(PaceUntil([&] { return SeekOver() && SessionPlaying() && Heard() >= fromMs; }));
        }
    }

    // Moves the clock on by `ms`, 100 ms at a time, serving the queue between steps in real time.
    void Pace(int ms)
    {
        for (int done = 0; done < ms; done += 100) {
            clock.Advance(100);
            RunUntil([] { return false; }, 100);
        }
    }
    template <class Condition>
    bool PaceUntil(Condition condition, int ms = 30000)
    {
        for (int done = 0; done < ms; done += 100) {
            if (condition())
                return true;
            clock.Advance(100);
            RunUntil(condition, 100);
        }
        return condition();
    }

    void Key(int qtKey)
    {
        ui::testing::PressQtKey(qtKey);
        ui::testing::ProcessEvents();
    }
    // `count` presses 400 ms apart: the main tick falls between some of them.
    void Press(int qtKey, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                Pace(400);
            Key(qtKey);
        }
    }

    // The slider's thumb dragged to `share` of its width and let go.
    void DragSliderTo(double share)
    {
        CPlaySlider& slider = frame->Slider();
        RECT client{};
        slider.GetClientRect(&client);
        POINT from{(slider.ThumbRect().left + slider.ThumbRect().right) / 2, client.bottom / 2};
        POINT to{static_cast<int>(client.right * share), client.bottom / 2};
        slider.ClientToScreen(&from);
        slider.ClientToScreen(&to);
        ui::testing::Drag(from, to, 6);
        ui::testing::ProcessEvents();
    }

    int Heard() const { return frame->Session() ? frame->Session()->CurrentPosition() : -1; }
    bool SeekOver() const { return !frame->State().m_bSeekPending && !frame->State().m_bSeeking; }
    std::wstring TimeShown(int ms) const { return FormatPlayTime(ms, frame->State().m_nDuration / 1000); }
    int DurationMs() const { return frame->State().m_nDuration; }

    // The play goes on from `target`: it is heard there, and the time shown follows it.
    void ExpectPlaysOnFrom(int target)
    {
        ASSERT_TRUE(PaceUntil([&] { return SeekOver() && SessionPlaying() && Heard() >= target - 100; }))
            << "heard " << Heard() << ", target " << target;
        EXPECT_LE(Heard(), target + 2500) << "went on from somewhere else than the target";
        ASSERT_TRUE(PaceUntil([&] { return frame->State().m_nPosition >= target + 1000; }, 10000))
            << "the time shown stands at " << frame->State().m_nPosition;
        EXPECT_EQ(frame->Panel().TimeText(), TimeShown(frame->State().m_nPosition));
    }

    // The main tick comes only when the test moves this clock.
    port::FakeTickSource clock{100000};
    port::ScopedTickSource clockInstalled{clock};
    SeekCountingFrame* counting = nullptr;
};

// ---- the table: n presses move the play n steps from where it was at the first

struct KeySeekRow {
    std::string name;
    bool online;
    int presses;
    bool forward;
    bool userPaused;
};

void PrintTo(const KeySeekRow& row, std::ostream* out)
{
    *out << row.name;
}

std::vector<KeySeekRow> KeySeekRows()
{
    std::vector<KeySeekRow> rows;
    for (bool online : {false, true})
        for (int presses : {1, 3, 6})
            for (bool forward : {true, false})
                for (bool paused : {false, true})
                    rows.push_back({std::string(online ? "Online" : "Local") + std::to_string(presses) +
                                        (forward ? "Right" : "Left") + (paused ? "FromPause" : "Playing"),
                                    online, presses, forward, paused});
    return rows;
}

class KeySeekTableTest : public KeySeekTest, public ::testing::WithParamInterface<KeySeekRow> {};

TEST_P(KeySeekTableTest, StepsAddUpToOneSeek)
{
    const KeySeekRow& row = GetParam();
    // Left goes back from near the end, right forward from near the start.
    ASSERT_NO_FATAL_FAILURE(Play(row.online, SeekClipPath(), row.forward ? 2000 : 35000));
    if (row.userPaused) {
        Key(Qt::Key_Space);
        ASSERT_EQ(SessionState(), PlaySessionState::Paused);
        ASSERT_TRUE(frame->State().m_bUserPaused);
    }
    const std::size_t answersBefore = counting->seekAnswers.size();
    const int key = row.forward ? Qt::Key_Right : Qt::Key_Left;
    const int step = row.forward ? kStepMs : -kStepMs;
    const auto clampToClip = [&](int ms) { return std::clamp(ms, kStepMs, DurationMs() - 1000); };
    // The first press goes from what is heard at that moment.
    const int heardBefore = Heard();
    Key(key);
    const int first = frame->State().m_nSeekTarget;
    EXPECT_NEAR(first, clampToClip(heardBefore + step), 300);
    for (int i = 1; i < row.presses; ++i) {
        Pace(400);
        Key(key);
    }
    const int expected = clampToClip(first + (row.presses - 1) * step);

    if (row.online) {
        // The first press pauses the play; the seek waits for the keys to stop.
        EXPECT_EQ(frame->State().m_nSeekTarget, expected);
        EXPECT_EQ(frame->Panel().TimeText(), TimeShown(expected));
        EXPECT_EQ(SessionState(), PlaySessionState::Paused);
        EXPECT_EQ(counting->seekAnswers.size(), answersBefore);
        if (row.userPaused) {
            // The play the user paused waits at the target once the seek is carried out...
            ASSERT_TRUE(PaceUntil([&] { return SeekOver(); }));
            Pace(1500);
            EXPECT_NE(SessionState(), PlaySessionState::Playing);
            EXPECT_NEAR(Heard(), expected, 300);
            EXPECT_EQ(frame->Panel().TimeText(), TimeShown(expected));
            // ...and one press of the play key plays it on from there.
            Key(Qt::Key_Space);
        }
    } else {
        // Each press seeks at once and a paused play plays on; what is heard moves meanwhile.
        EXPECT_GE(frame->State().m_nSeekTarget, expected - 200);
        EXPECT_LE(frame->State().m_nSeekTarget, expected + 400 * (row.presses - 1) + 2500);
    }
    const int target = frame->State().m_nSeekTarget;
    ASSERT_NO_FATAL_FAILURE(ExpectPlaysOnFrom(target));
    if (row.online) {
        EXPECT_EQ(counting->seekAnswers.size(), answersBefore + 1) << "one seek for the burst of presses";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KeySeekTableTest, ::testing::ValuesIn(KeySeekRows()),
                         [](const ::testing::TestParamInfo<KeySeekRow>& info) { return info.param.name; });

// ---- neighbours

// The user's play while the keys' seek still waits for them to stop sends it at once: the play
// goes on from the keys' target, not from where it was paused. Each way of playing does so.
TEST_F(KeySeekTest, PlayWhileTheSeekWaitsGoesOnFromTheTarget)
{
    struct Way {
        const char* what;
        std::function<void(CMainFrame&)> play;
    } const ways[] = {
        {"the action key", [](CMainFrame&) { ui::testing::PressQtKey(Qt::Key_Space); }},
        {"a tap on the picture", [](CMainFrame&) { ui::testing::Tap(POINT{120, 100}); }},
        {"the play button", [](CMainFrame& frame) { frame.SendMessageW(WM_COMMAND, ID_PLAY, 0); }},
    };
    ASSERT_NO_FATAL_FAILURE(Play(true, SeekClipPath()));
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        const std::size_t answersBefore = counting->seekAnswers.size();
        Key(Qt::Key_Space);
        ASSERT_EQ(SessionState(), PlaySessionState::Paused);
        const int from = Heard();
        Press(Qt::Key_Right, 2);
        ASSERT_TRUE(frame->State().m_bSeekPending);
        way.play(*frame);
        ui::testing::ProcessEvents();
        EXPECT_FALSE(frame->State().m_bSeekPending);
        EXPECT_GE(Heard(), from + 2 * kStepMs - 100);
        ASSERT_NO_FATAL_FAILURE(ExpectPlaysOnFrom(from + 2 * kStepMs));
        EXPECT_EQ(counting->seekAnswers.size(), answersBefore + 1);
    }
}

TEST_F(KeySeekTest, LeftAfterRightBeforeTheSeekTakesAStepBack)
{
    ASSERT_NO_FATAL_FAILURE(Play(true, SeekClipPath()));
    const int from = Heard();
    Press(Qt::Key_Right, 3);
    Press(Qt::Key_Left, 1);
    EXPECT_EQ(frame->State().m_nSeekTarget, from + 2 * kStepMs);
    ASSERT_NO_FATAL_FAILURE(ExpectPlaysOnFrom(from + 2 * kStepMs));
    EXPECT_EQ(counting->seekAnswers.size(), 1u);
}

// The seek found no data and waits for it: presses meanwhile go on from its target.
TEST_F(KeySeekTest, PressesWhileASeekWaitsForItsDataGoOnFromItsTarget)
{
    ASSERT_NO_FATAL_FAILURE(Play(true, HeavyClipPath()));
    const int from = Heard();
    Press(Qt::Key_Right, 6);
    // Up to the tick that sends the seek; no tick after it, so the play stays waiting while the
    // answer comes.
    ASSERT_TRUE(PaceUntil([&] { return !frame->State().m_bSeekPending; }));
    ASSERT_TRUE(RunUntil([&] { return !counting->seekAnswers.empty(); }));
    ASSERT_EQ(counting->seekAnswers.back(), 0u) << "the seek was to find its data downloaded";
    Press(Qt::Key_Right, 1);
    EXPECT_EQ(frame->State().m_nSeekTarget, from + 7 * kStepMs);
    ASSERT_NO_FATAL_FAILURE(ExpectPlaysOnFrom(from + 7 * kStepMs));
}

// A play the user paused, moved where nothing is downloaded yet: it waits at the target once the
// data is there, and plays on from there at the user's play.
TEST_F(KeySeekTest, APausedPlayWhoseSeekWaitsForDataWaitsForTheUser)
{
    ASSERT_NO_FATAL_FAILURE(Play(true, HeavyClipPath()));
    Key(Qt::Key_Space);
    const int target = Heard() + 6 * kStepMs;
    Press(Qt::Key_Right, 6);
    ASSERT_TRUE(PaceUntil([&] { return !counting->seekAnswers.empty() && SessionState() == PlaySessionState::Ready; }));
    ASSERT_EQ(counting->seekAnswers.back(), 0u) << "the seek was to find its data downloaded";
    Pace(3000);
    EXPECT_EQ(SessionState(), PlaySessionState::Ready);
    EXPECT_EQ(frame->Panel().TimeText(), TimeShown(target));
    Key(Qt::Key_Space);
    ASSERT_NO_FATAL_FAILURE(ExpectPlaysOnFrom(target));
}

// The time-seek dialog opened while the keys' seek waits opens at their target and takes their
// seek over; left without a choice, the keys' seek goes as it would have.
TEST_F(KeySeekTest, TimeSeekDialogOpenedWhileKeysWaitStartsAtTheirTarget)
{
    ASSERT_NO_FATAL_FAILURE(Play(true, SeekClipPath()));
    for (const bool chosen : {false, true}) {
        SCOPED_TRACE(chosen ? "a time chosen" : "left without a choice");
        const std::size_t answersBefore = counting->seekAnswers.size();
        const int from = Heard();
        Press(Qt::Key_Right, 2);
        const int keyTarget = from + 2 * kStepMs;
        int shownSeconds = -1;
        ModalScript script;
        script.Arm([] { return ForegroundAs<CTimeSeekSlider>() != nullptr; },
                   [&] {
                       CTimeSeekSlider* dialog = ForegroundAs<CTimeSeekSlider>();
                       shownSeconds = dialog->Slider().GetPos();
                       if (chosen)
                           dialog->Slider().SetPos(shownSeconds + 10);
                       dialog->SendMessageW(WM_COMMAND, chosen ? ID_TIME_SEEK_OK : ID_TIME_SEEK_BACK, 0);
                   });
        {
            ClockInRealTime running(clock);
            frame->SendMessageW(WM_COMMAND, ID_TIME_TAP, 0);
        }
        ASSERT_TRUE(script.Ran());
        EXPECT_EQ(shownSeconds, keyTarget / 1000);
        // The keys paused the play; it plays on once the dialog is left, from one seek.
        const int target = chosen ? (shownSeconds + 10) * 1000 : keyTarget;
        ASSERT_NO_FATAL_FAILURE(ExpectPlaysOnFrom(target));
        EXPECT_EQ(counting->seekAnswers.size(), answersBefore + 1);
    }
}

// The slider moved while the user has the play paused: it waits there, showing its new time, and
// plays on from there at the user's play.
TEST_F(KeySeekTest, ASliderSeekOfAPausedPlayWaitsThereShowingItsTime)
{
    ASSERT_NO_FATAL_FAILURE(Play(true, SeekClipPath()));
    Key(Qt::Key_Space);
    const int paused = Heard();
    DragSliderTo(0.5);
    const int target = frame->State().m_nSeekTarget;
    ASSERT_GT(target, paused + kStepMs);
    ASSERT_TRUE(PaceUntil([&] { return SeekOver(); }));
    Pace(1500);
    EXPECT_EQ(SessionState(), PlaySessionState::Paused);
    EXPECT_EQ(frame->Panel().TimeText(), TimeShown(target));
    Key(Qt::Key_Space);
    ASSERT_NO_FATAL_FAILURE(ExpectPlaysOnFrom(target));
}

TEST_F(KeySeekTest, VolumeKeysLeaveTheWaitingSeekAndTheSliderReplacesIt)
{
    ASSERT_NO_FATAL_FAILURE(Play(true, SeekClipPath()));
    const int from = Heard();
    Press(Qt::Key_Right, 2);
    Key(Qt::Key_Up);
    Key(Qt::Key_Down);
    Press(Qt::Key_Right, 1);
    EXPECT_EQ(frame->State().m_nSeekTarget, from + 3 * kStepMs);
    ASSERT_NO_FATAL_FAILURE(ExpectPlaysOnFrom(from + 3 * kStepMs));
    ASSERT_EQ(counting->seekAnswers.size(), 1u);

    // The slider let go while the keys' seek waits: its seek goes, and the keys' never follows.
    Press(Qt::Key_Right, 2);
    DragSliderTo(0.25);
    const int sliderTarget = frame->State().m_nSeekTarget;
    EXPECT_FALSE(frame->State().m_bSeekPending);
    ASSERT_NO_FATAL_FAILURE(ExpectPlaysOnFrom(sliderTarget));
    Pace(2000);
    EXPECT_EQ(counting->seekAnswers.size(), 2u);
    EXPECT_LT(Heard(), sliderTarget + 6000);
}

// A key seek leaves full screen; the full-screen key then plays on from where the keys took it.
TEST_F(KeySeekTest, FullScreenIsLeftAndTakenAgainFromTheKeysTarget)
{
    ASSERT_NO_FATAL_FAILURE(Play(true, SeekClipPath()));
    Key(Qt::Key_F8);
    ASSERT_EQ(frame->State().m_bFullScreen, 1);
    const int from = Heard();
    Press(Qt::Key_Right, 3);
    EXPECT_EQ(frame->State().m_bFullScreen, 0);
    EXPECT_EQ(frame->State().m_nSeekTarget, from + 3 * kStepMs);
    Key(Qt::Key_F8);
    EXPECT_EQ(frame->State().m_bFullScreen, 1);
    ASSERT_TRUE(PaceUntil([&] { return SeekOver() && SessionPlaying() && Heard() >= from + 3 * kStepMs - 100; }));
    EXPECT_LE(Heard(), from + 3 * kStepMs + 2500);
    EXPECT_EQ(counting->seekAnswers.size(), 1u);
}

// The reader still held the bytes at the target, so the stream never heard of the seek: it ends
// all the same, the time shown follows the play again and the keys keep working. A paused play
// of it, whose buffered share reads 0, plays on at the play key.
TEST_F(KeySeekTest, ASeekTheStreamNeverHearsOfStillEnds)
{
    ASSERT_NO_FATAL_FAILURE(Play(true, ThinClipPath()));
    const int from = Heard();
    Press(Qt::Key_Right, 2);
    ASSERT_NO_FATAL_FAILURE(ExpectPlaysOnFrom(from + 2 * kStepMs));
    EXPECT_EQ(counting->seekAnswers, std::vector<WPARAM>{1});

    const int back = Heard();
    Press(Qt::Key_Left, 1);
    EXPECT_EQ(frame->State().m_nSeekTarget, back - kStepMs) << "the second press was ignored";
    ASSERT_NO_FATAL_FAILURE(ExpectPlaysOnFrom(back - kStepMs));

    Key(Qt::Key_Space);
    ASSERT_EQ(SessionState(), PlaySessionState::Paused);
    const int paused = Heard();
    Pace(1000);
    Key(Qt::Key_Space);
    ASSERT_NO_FATAL_FAILURE(ExpectPlaysOnFrom(paused));
}

}  // namespace
}  // namespace apptest

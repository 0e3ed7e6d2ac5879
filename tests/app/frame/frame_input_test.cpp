// The main frame's input with a local play on the emulated screen: the action, arrow, volume,
// digit and soft keys, the play slider and the control panel, the exit question and the options
// menu's play items.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <Qt>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/time_seek_slider.h"
#include "tests/app/modal_script.h"
#include "app/frame/app_messages.h"
#include "app/frame/command_ids.h"
#include "app/frame/main_frame_texts.h"
#include "app/settings/soft_volume.h"
#include "platform/text.h"
#include "port/waveout/control.h"
#include "service/session/play_session.h"
#include "tests/app/app_test_env.h"
#include "tests/app/long_clip.h"
#include "tests/media/media_fixtures.h"

namespace apptest {
namespace {

// A frame that notes the commands it is sent and the play's state at that moment.
class CommandFrame : public CMainFrame {
public:
    struct Seen {
        UINT id;
        PlaySessionState state;
    };
    std::vector<Seen> commands;
    std::vector<LPARAM> neighbours;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_PLAY_NEIGHBOUR)
            neighbours.push_back(lParam);
        return CMainFrame::WindowProc(message, wParam, lParam);
    }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        const CPlaySession* session = Session();
        commands.push_back({LOWORD(wParam), session ? session->GetState() : PlaySessionState::Idle});
        // Only the command is of interest here, not the dialog it opens.
        if (LOWORD(wParam) == ID_LOCAL_PLAY || LOWORD(wParam) == ID_RECENT_LIST)
            return TRUE;
        return CMainFrame::OnCommand(wParam, lParam);
    }
};

// Answers the frame's message box from inside its loop, noting whether the frame knew a box of
// its own was open.
class BoxAnswerer : public CWnd {
public:
    static constexpr UINT kAnswer = WM_APP + 7;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == kAnswer) {
            if (ui::testing::IsMessageBoxOpen()) {
                frameKnew = frame && frame->State().m_bInMessageBox;
                softKeys = ui::testing::ShownSoftKeys();
                // As a user of the keypad answers: Right moves to 否, Return answers it.
                ui::testing::PressQtKey(Qt::Key_Right);
                ui::testing::PressQtKey(Qt::Key_Return);
                answered = true;
            } else if (++tries < 2000) {
                PostMessageW(kAnswer);
            }
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
    CMainFrame* frame = nullptr;
    bool frameKnew = false;
    std::pair<std::wstring, std::wstring> softKeys;
    bool answered = false;
    int tries = 0;
};

class FrameInputTest : public FrameTest {
protected:
    FrameInputTest() : audio(port::WaveBackendKind::Null)
    {
        CSoftVolume::Instance().SetPercent(50);
        CSoftVolume::Instance().Unmute();
    }
    ~FrameInputTest() override
    {
        DestroyFrame();
        CSoftVolume::Instance().SetPercent(100);
    }

    bool Playing() const { return SessionState() == PlaySessionState::Playing; }

    // The long clip playing in the frame.
    void PlayLongClip()
    {
        ASSERT_NE(frame ? frame : CreateFrame(), nullptr);
        frame->QueuePlay(LongClipPath().wstring(), OPEN_LOCAL_FILE, 4);
        ASSERT_TRUE(RunUntil([&] { return Playing(); }));
        ASSERT_EQ(frame->State().m_nDuration / 1000, kLongClipSeconds);
    }
    void Key(int qtKey)
    {
        ui::testing::PressQtKey(qtKey);
        ui::testing::ProcessEvents();
    }
    int SessionPosition() { return frame->Session()->UpdatePosition(); }
    // Where a point of the frame's child lies on the screen.
    static POINT OnScreen(CWnd& child, int x, int y)
    {
        POINT point{x, y};
        child.ClientToScreen(&point);
        return point;
    }
    int CountInOptions(UINT id, const wchar_t* popupText = nullptr)
    {
        CMenu* options = ui::MenuBarGetSubMenu(frame->MenuBar(), ID_MAIN_OPTIONS);
        int count = 0;
        for (int i = 0; options && i < options->GetMenuItemCount(); ++i) {
            if (popupText) {
                std::wstring text;
                options->GetMenuString(static_cast<UINT>(i), text, MF_BYPOSITION);
                count += (options->GetMenuState(static_cast<UINT>(i), MF_BYPOSITION) & MF_POPUP) && text == popupText;
            } else {
                count += options->GetMenuItemID(i) == id;
            }
        }
        return count;
    }

    port::ScopedWaveBackend audio;
};

TEST_F(FrameInputTest, ActionKeyInFullScreenLeavesItBeforePausing)
{
    PlayLongClip();
    Key(Qt::Key_F8);
    ASSERT_EQ(frame->State().m_bFullScreen, 1);
    Key(Qt::Key_Space);
    EXPECT_EQ(frame->State().m_bFullScreen, 0);
    EXPECT_TRUE(frame->Panel().IsWindowVisible());
    EXPECT_EQ(SessionState(), PlaySessionState::Paused);
    EXPECT_TRUE(frame->State().m_bUserPaused);
    EXPECT_TRUE(frame->Panel().IsShowingPlay());
    EXPECT_EQ(frame->View().StatusText(), L"暂停");
    Key(Qt::Key_Return);
    EXPECT_TRUE(Playing());
    EXPECT_FALSE(frame->Panel().IsShowingPlay());
}

TEST_F(FrameInputTest, ArrowKeysSeekTheLocalPlayAndShowWhereTo)
{
    PlayLongClip();
    Key(Qt::Key_Space);
    ASSERT_EQ(SessionState(), PlaySessionState::Paused);
    // The seek goes from where the play paused, which the main tick may not have shown yet.
    const int from = frame->Session()->CurrentPosition();
    Key(Qt::Key_Right);
    Key(Qt::Key_Right);
    const int target = from + 10000;
    // The device may still be taking the pause in when the reading is made: a few milliseconds.
    EXPECT_NEAR(frame->State().m_nPosition, target, 300);
    const int shown = frame->State().m_nPosition;
    EXPECT_EQ(frame->Panel().TimeText(), FormatPlayTime(shown, kLongClipSeconds));
    EXPECT_NEAR(frame->Slider().GetPosition(), shown * 100.0f / (kLongClipSeconds * 1000), 1.0f);
    // A paused play plays on from where the key took it.
    EXPECT_TRUE(Playing());
    // The player lands at or just after the target; playing on from where it was would take
    // longer than this wait.
    EXPECT_TRUE(RunUntil([&] { return SessionPosition() >= target - 100; }, 5000));
    EXPECT_LE(SessionPosition(), target + 3000);

    // Left goes from what is heard when it is pressed, a moment after this reading.
    const int before = frame->Session()->CurrentPosition();
    Key(Qt::Key_Left);
    EXPECT_NEAR(frame->State().m_nPosition, std::max(before - 5000, 5000), 300);
    EXPECT_TRUE(RunUntil([&] { return SessionPosition() < target; }, 5000));
}

// The main tick copies the position twice a second; a key's seek and the time-seek dialog go from
// what is heard at the moment, however long ago the tick came.
TEST_F(FrameInputTest, SeeksGoFromWhatIsHeardNotFromTheLastTick)
{
    PlayLongClip();
    frame->KillTimer(TIMER_MAIN_TICK);
    const int ticked = frame->State().m_nPosition;
    ASSERT_TRUE(RunUntil([&] { return frame->Session()->CurrentPosition() >= ticked + 1500; }));
    const int heard = frame->Session()->CurrentPosition();
    Key(Qt::Key_Right);
    EXPECT_NEAR(frame->State().m_nSeekTarget, heard + 5000, 300) << "the tick last saw " << ticked;
    ASSERT_TRUE(RunUntil([&] { return frame->Session()->CurrentPosition() >= heard + 5000; }, 10000));

    // The dialog, in whole seconds, opens at the second the play paused at.
    int shownSeconds = -1;
    ModalScript script;
    script.Arm([] { return ForegroundAs<CTimeSeekSlider>() != nullptr; },
               [&] {
                   CTimeSeekSlider* dialog = ForegroundAs<CTimeSeekSlider>();
                   shownSeconds = dialog->Slider().GetPos();
                   dialog->SendMessageW(WM_COMMAND, ID_TIME_SEEK_BACK, 0);
               });
    const int beforeDialog = frame->Session()->CurrentPosition();
    frame->SendMessageW(WM_COMMAND, ID_TIME_TAP, 0);
    ASSERT_TRUE(script.Ran());
    EXPECT_NEAR(shownSeconds * 1000, beforeDialog, 1300) << "the tick last saw " << ticked;
}

TEST_F(FrameInputTest, SliderDraggedToTheMiddleSeeksThere)
{
    PlayLongClip();
    ASSERT_TRUE(RunUntil([&] { return frame->State().m_nPosition > 0; }));
    CPlaySlider& slider = frame->Slider();
    RECT client{};
    slider.GetClientRect(&client);
    const int thumb = (slider.ThumbRect().left + slider.ThumbRect().right) / 2;
    const int middle = client.bottom / 2;
    ui::testing::Drag(OnScreen(slider, thumb, middle), OnScreen(slider, client.right / 2, middle), 6);
    ui::testing::ProcessEvents();
    const float percent = SliderPercentAt(slider.Layout(), client.right / 2);
    const int expected = static_cast<int>(percent) * kLongClipSeconds * 1000 / 100;
    // The player lands on its next picture at or a little after the target. Without the seek
    // the play, which has only begun, would take longer than this wait to get there.
    EXPECT_TRUE(RunUntil([&] { return SessionPosition() >= expected - 100; }, 10000));
    EXPECT_LE(SessionPosition(), expected + 3000);
    EXPECT_TRUE(Playing());
}

TEST_F(FrameInputTest, VolumeKeysAndThePoundKeyDriveTheVolumeAndThePanel)
{
    // The first run keeps the device's volume; its two questions are answered No.
    CConfigKey().WriteDword(L"bfilerelate", 0);
    ui::testing::ScriptMessageBoxes({IDNO, IDNO});
    ASSERT_NE(CreateFrame(), nullptr);
    CSoftVolume& volume = CSoftVolume::Instance();
    const std::uint32_t level = volume.Level();
    Key(Qt::Key_Down);
    EXPECT_EQ(volume.Level(), level - CSoftVolume::kStep);
    EXPECT_EQ(frame->Panel().Volume(), volume.Percent());
    Key(Qt::Key_Up);
    Key(Qt::Key_Up);
    EXPECT_EQ(volume.Level(), level + CSoftVolume::kStep);
    EXPECT_EQ(frame->Panel().Volume(), volume.Percent());
    Key(Qt::Key_F9);
    EXPECT_TRUE(volume.IsMuted());
    EXPECT_TRUE(frame->Panel().IsMuted());
    Key(Qt::Key_F9);
    EXPECT_FALSE(volume.IsMuted());
    EXPECT_FALSE(frame->Panel().IsMuted());
}

TEST_F(FrameInputTest, PanelMuteAndKnobReachTheVolume)
{
    // The first run keeps the device's volume; its two questions are answered No.
    CConfigKey().WriteDword(L"bfilerelate", 0);
    ui::testing::ScriptMessageBoxes({IDNO, IDNO});
    ASSERT_NE(CreateFrame(), nullptr);
    CControlPanel& panel = frame->Panel();
    CSoftVolume& volume = CSoftVolume::Instance();
    const RECT mute = panel.Layout().mute;
    ui::testing::Tap(OnScreen(panel, (mute.left + mute.right) / 2, (mute.top + mute.bottom) / 2));
    ui::testing::ProcessEvents();
    EXPECT_TRUE(volume.IsMuted());
    EXPECT_TRUE(panel.IsMuted());

    const RECT track = panel.Layout().track;
    ui::testing::Tap(OnScreen(panel, track.right, track.top));
    ui::testing::ProcessEvents();
    EXPECT_EQ(volume.Level(), CSoftVolume::kMaxLevel);
    EXPECT_FALSE(volume.IsMuted());
    EXPECT_FALSE(panel.IsMuted()) << "the panel follows the volume the knob gave";
}

TEST_F(FrameInputTest, PanelButtonsPlayAndPauseAndStopWorkingWhenThePlayEnds)
{
    ASSERT_NE(CreateFrame(), nullptr);
    CControlPanel& panel = frame->Panel();
    const RECT play = panel.Layout().play;
    const POINT button = OnScreen(panel, (play.left + play.right) / 2, (play.top + play.bottom) / 2);
    frame->QueuePlay(mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst).wstring(), OPEN_LOCAL_FILE, 4);
    ASSERT_TRUE(RunUntil([&] { return Playing(); }));
    EXPECT_TRUE(panel.IsReady());
    EXPECT_EQ(panel.PercentText(), L"");
    ui::testing::Tap(button);
    ui::testing::ProcessEvents();
    EXPECT_EQ(SessionState(), PlaySessionState::Paused);
    EXPECT_TRUE(panel.IsShowingPlay());
    ui::testing::Tap(button);
    ui::testing::ProcessEvents();
    EXPECT_TRUE(Playing());

    ASSERT_TRUE(RunUntil([&] { return frame->State().m_nPlayKind == PLAY_KIND_NONE; }));
    EXPECT_FALSE(panel.IsReady());
    EXPECT_EQ(panel.TimeText(), kPanelInitialTime);
    EXPECT_TRUE(panel.IsShowingPlay());
}

TEST_F(FrameInputTest, TimeTextFollowsThePlay)
{
    PlayLongClip();
    ASSERT_TRUE(RunUntil([&] { return frame->State().m_nPosition >= 1000; }));
    EXPECT_EQ(frame->Panel().TimeText(), FormatPlayTime(frame->State().m_nPosition, kLongClipSeconds));
    EXPECT_EQ(frame->Panel().TimeText().substr(5), L"/00:30");
}

TEST_F(FrameInputTest, ExitQuestionAnsweredNoByItsKeysKeepsPlayingAndTheFrameKnowsItsBoxIsOpen)
{
    PlayLongClip();
    BoxAnswerer answerer;
    answerer.frame = frame;
    ASSERT_TRUE(answerer.Create(nullptr, L"", 0, RECT{0, 0, 1, 1}, nullptr, 0));
    ui::testing::PressQtKey(Qt::Key_0);
    answerer.PostMessageW(BoxAnswerer::kAnswer);
    ui::testing::ProcessEvents();
    ASSERT_TRUE(RunUntil([&] { return answerer.answered; }, 10000));
    ui::testing::ProcessEvents();
    EXPECT_TRUE(answerer.frameKnew);
    EXPECT_EQ(answerer.softKeys, (std::pair<std::wstring, std::wstring>(L"是", L"否")));
    EXPECT_FALSE(ui::testing::IsMessageBoxOpen());
    EXPECT_FALSE(frame->State().m_bInMessageBox);
    const auto boxes = ui::testing::ShownMessageBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, L"您确定退出Tovalu？");
    EXPECT_EQ(boxes.back().caption, L"Tovalu");
    // The box took the foreground for a moment; the play was not paused for it.
    EXPECT_TRUE(Playing());
    EXPECT_TRUE(FrameAlive());

    ui::testing::ScriptMessageBoxes({IDYES});
    Key(Qt::Key_0);
    EXPECT_TRUE(RunUntil([&] { return !FrameAlive(); }));
    frame = nullptr;
    window = nullptr;
}

TEST_F(FrameInputTest, DigitKeysPauseForTheirDialogsFirst)
{
    // The window layer owns the frame once it exists.
    auto* commandFrame = std::make_unique<CommandFrame>().release();
    frame = commandFrame;
    ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr));
    window = frame->GetSafeHwnd();
    frame->ShowWindow(SW_SHOW);
    PlayLongClip();
    Key(Qt::Key_1);
    ASSERT_FALSE(commandFrame->commands.empty());
    EXPECT_EQ(commandFrame->commands.back().id, ID_LOCAL_PLAY);
    EXPECT_EQ(commandFrame->commands.back().state, PlaySessionState::Paused);
    EXPECT_TRUE(frame->State().m_bDialogPause);

    // Paused already: the recent list opens without another pause.
    Key(Qt::Key_7);
    EXPECT_EQ(commandFrame->commands.back().id, ID_RECENT_LIST);

    // 9 and 3 ask for the next and the previous local file.
    Key(Qt::Key_9);
    Key(Qt::Key_3);
    EXPECT_EQ(commandFrame->neighbours, (std::vector<LPARAM>{1, 0}));
}

// How the options menu is left.
enum class MenuExit { Escape, SoftKeyAgain, TapOutside, TrafficReset, FullScreen };

// The first soft key pauses the play as its menu opens. Left without a command, or with one that
// opens nothing, the menu lets a play it paused play on; one the user paused first stays paused.
TEST_F(FrameInputTest, APlayThePausedOptionsMenuHeldPlaysOnOnceTheMenuIsLeft)
{
    const struct {
        const char* what;
        MenuExit exit;
        bool userPausedFirst;
    } cases[] = {
        {"Escape", MenuExit::Escape, false},
        {"Escape, paused by the user", MenuExit::Escape, true},
        {"the soft key again", MenuExit::SoftKeyAgain, false},
        {"the soft key again, paused by the user", MenuExit::SoftKeyAgain, true},
        {"a tap outside the menu", MenuExit::TapOutside, false},
        {"a tap outside the menu, paused by the user", MenuExit::TapOutside, true},
        {"流量清零", MenuExit::TrafficReset, false},
        {"流量清零, paused by the user", MenuExit::TrafficReset, true},
        {"全屏播放", MenuExit::FullScreen, false},
    };
    PlayLongClip();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.userPausedFirst) {
            Key(Qt::Key_Space);
            ASSERT_EQ(SessionState(), PlaySessionState::Paused);
        }
        const bool shown = c.exit != MenuExit::TrafficReset && c.exit != MenuExit::FullScreen;
        bool pausedUnderTheMenu = false;
        ModalScript inMenu;
        if (shown) {
            inMenu.Arm([] { return ui::testing::IsPopupMenuOpen(); }, [&] {
                pausedUnderTheMenu = SessionState() == PlaySessionState::Paused;
                QWidget* menu = QApplication::activePopupWidget();
                ASSERT_NE(menu, nullptr);
                if (c.exit == MenuExit::Escape)
                    QTest::keyClick(menu, Qt::Key_Escape);
                else if (c.exit == MenuExit::SoftKeyAgain)
                    QTest::keyClick(menu, Qt::Key_F1);
                else
                    QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(menu->width() + 40, 20));
            });
        } else {
            ui::testing::ScriptPopupMenus({c.exit == MenuExit::TrafficReset ? ID_TRAFFIC_RESET : ID_FULL_SCREEN});
        }
        Key(Qt::Key_F1);
        ASSERT_TRUE(RunUntil([&] { return inMenu.Ran() == shown && !ui::testing::IsPopupMenuOpen(); }));
        EXPECT_TRUE(!shown || pausedUnderTheMenu);
        // What the menu's end posted has run.
        ui::testing::ProcessEvents();
        const MainFrameState& state = frame->State();
        if (c.userPausedFirst) {
            EXPECT_EQ(SessionState(), PlaySessionState::Paused);
            EXPECT_EQ(state.m_nStateCmd, ID_PLAY);
            Key(Qt::Key_Space);
        }
        EXPECT_TRUE(RunUntil([&] { return Playing() && state.m_nStateCmd == ID_STOP; }))
            << "state " << static_cast<int>(SessionState()) << ", status " << WideToUtf8(frame->View().StatusText());
        EXPECT_FALSE(state.m_bPausedForBox);
        EXPECT_EQ(state.m_bFullScreen, c.exit == MenuExit::FullScreen ? 1 : 0);
        if (state.m_bFullScreen == 1)
            frame->LeaveFullScreen();
    }
}

TEST_F(FrameInputTest, TwoPlaysInARowShowThePlayItemsOnce)
{
    PlayLongClip();
    EXPECT_EQ(CountInOptions(ID_FULL_SCREEN), 1);
    EXPECT_EQ(CountInOptions(0, L"播放操作"), 1);
    const auto second = mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst);
    frame->QueuePlay(second.wstring(), OPEN_LOCAL_FILE, 4);
    ASSERT_TRUE(RunUntil([&] { return Playing() && frame->State().m_strLocalFile == second.wstring(); }));
    EXPECT_EQ(CountInOptions(ID_FULL_SCREEN), 1);
    EXPECT_EQ(CountInOptions(ID_STOP_PLAY), 1);
    EXPECT_EQ(CountInOptions(ID_PLAYBACK_SEPARATOR), 1);
    EXPECT_EQ(CountInOptions(0, L"播放操作"), 1);

    // After the end none is left, and the recommendation items are back on top.
    ASSERT_TRUE(RunUntil([&] { return frame->State().m_nPlayKind == PLAY_KIND_NONE; }));
    EXPECT_EQ(CountInOptions(ID_FULL_SCREEN), 0);
    EXPECT_EQ(CountInOptions(ID_STOP_PLAY), 0);
    EXPECT_EQ(CountInOptions(ID_PLAYBACK_SEPARATOR), 0);
    EXPECT_EQ(CountInOptions(0, L"播放操作"), 0);
    CMenu* options = ui::MenuBarGetSubMenu(frame->MenuBar(), ID_MAIN_OPTIONS);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->GetMenuItemID(0), ID_VIDEO_SEARCH);
}

TEST_F(FrameInputTest, StopItemOfTheOptionsMenuStopsThePlay)
{
    PlayLongClip();
    ui::testing::ScriptPopupMenus({ID_STOP_PLAY});
    Key(Qt::Key_F1);
    EXPECT_TRUE(RunUntil([&] { return frame->State().m_nPlayKind == PLAY_KIND_NONE; }));
    EXPECT_EQ(CountInOptions(ID_STOP_PLAY), 0);
}

}  // namespace
}  // namespace apptest

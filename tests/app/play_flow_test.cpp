// Local files through the main frame: queued, opened, shown in the video mode, replaced by a file
// a second start hands over (or said to fail when what it hands over is no file), reset at their
// end, and a close while playing that ends in order (also while the options menu is open).
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <thread>

#include "app/frame/command_ids.h"
#include "port/waveout/control.h"
#include "port/win32/file_names.h"
#include "service/session/play_session.h"
#include "tests/app/app_test_env.h"
#include "tests/media/media_fixtures.h"

namespace apptest {
namespace {

// Runs whole plays through a main frame built for each test, with the null audio backend in place
// for the test's lifetime. A test creates the frame, queues a play or sends it a message, and lets
// RunUntil turn the message loop until a polled state is reached; only then does it check the
// title, view mode, display and state. The frame and window pointers are shared with the base
// fixture, so a test that closes the window also clears both.
class PlayFlowTest : public FrameTest {
protected:
    // The backend is held as a member, so it is in place before a test body creates the frame and
    // goes only with the fixture, after TearDown.
    PlayFlowTest() : audio(port::WaveBackendKind::Null) {}

    // False without a frame and without a session, so it can be polled while the play is still
    // being opened.
    bool SessionPlaying() const
    {
        const CPlaySession* session = frame ? frame->Session() : nullptr;
        return session && session->GetState() == PlaySessionState::Playing;
    }

    port::ScopedWaveBackend audio;
};

TEST_F(PlayFlowTest, LocalFilePlaysInVideoModeAndTheUiIsResetAtItsEnd)
{
    const auto file = mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst);
    ASSERT_NE(CreateFrame(), nullptr);
    frame->QueuePlay(file.wstring(), OPEN_LOCAL_FILE, 4);
    ASSERT_TRUE(RunUntil([&] { return SessionPlaying(); }));
    EXPECT_EQ(frame->View().GetMode(), CPlayView::MODE_VIDEO);
    EXPECT_EQ(frame->State().m_nPlayKind, PLAY_KIND_LOCAL);
    // The title is the file name without folder or extension: a/b.mp4 is expected as b.
    EXPECT_EQ(frame->GetWindowTextString(), file.stem().wstring());
    EXPECT_GT(frame->State().m_nDuration, 1000);
    EXPECT_EQ(frame->Slider().IsSeekEnabled(), 1);

    // No stop is sent here: the clip has to run out by itself, and the play kind going back to
    // none marks the end of the reset checked below.
    ASSERT_TRUE(RunUntil([&] { return frame->State().m_nPlayKind == PLAY_KIND_NONE; }));
    EXPECT_EQ(frame->View().GetMode(), CPlayView::MODE_LOGO);
    EXPECT_EQ(frame->GetWindowTextString(), L"Tovalu");
    EXPECT_EQ(frame->Slider().IsSeekEnabled(), 0);
    EXPECT_TRUE(frame->State().m_bBacklightGrace);
}

TEST_F(PlayFlowTest, FullScreenTurnsThePictureByTheLeftRightSettingAndBack)
{
    const auto file = mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst);
    ASSERT_NE(CreateFrame(), nullptr);
    // Nothing to show yet: no full screen.
    frame->SendMessageW(WM_COMMAND, ID_FULL_SCREEN, 0);
    // SendMessageW returns after the frame has handled the command, so the flag can be read at
    // once, without RunUntil.
    EXPECT_EQ(frame->State().m_bFullScreen, 0);

    // Pinned before the command because the rotation of 90 checked below goes with this setting.
    g_Settings.m_bLeftScreen = false;
    frame->QueuePlay(file.wstring(), OPEN_LOCAL_FILE, 4);
    ASSERT_TRUE(RunUntil([&] { return SessionPlaying(); }));
    frame->SendMessageW(WM_COMMAND, ID_FULL_SCREEN, 0);
    EXPECT_EQ(frame->State().m_bFullScreen, 1);
    EXPECT_EQ(frame->Display().nFullScreen, 1);
    // The area is measured in the turned picture: the window stays 240 wide and 320 high, so with
    // a rotation of 90 the picture gets 320 by 240.
    EXPECT_EQ(frame->Display().nAreaWidth, 320);
    EXPECT_EQ(frame->Display().nAreaHeight, 240);
    EXPECT_EQ(frame->Display().nRotation, 90);
    EXPECT_FALSE(frame->Panel().IsWindowVisible());
    EXPECT_FALSE(::IsWindowVisible(frame->MenuBar()));
    RECT whole{};
    frame->GetWindowRect(&whole);
    // The inner parentheses keep the commas of the braced rectangle from splitting the macro's
    // arguments.
    EXPECT_EQ(whole, (RECT{0, 0, 240, 320}));

    // The same command toggles, so a second one has to bring back the panel, the menu bar and the
    // unturned picture.
    frame->SendMessageW(WM_COMMAND, ID_FULL_SCREEN, 0);
    EXPECT_EQ(frame->State().m_bFullScreen, 0);
    EXPECT_EQ(frame->Display().nFullScreen, 0);
    EXPECT_EQ(frame->Display().nRotation, 0);
    EXPECT_EQ(frame->Display().nAreaY, 26);
    EXPECT_TRUE(frame->Panel().IsWindowVisible());
    EXPECT_TRUE(::IsWindowVisible(frame->MenuBar()));
}

TEST_F(PlayFlowTest, PlayEndingInFullScreenLeavesIt)
{
    const auto file = mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst);
    ASSERT_NE(CreateFrame(), nullptr);
    frame->QueuePlay(file.wstring(), OPEN_LOCAL_FILE, 4);
    ASSERT_TRUE(RunUntil([&] { return SessionPlaying(); }));
    frame->SendMessageW(WM_COMMAND, ID_FULL_SCREEN, 0);
    // Without this check the zeros expected after the end would also pass if full screen had never
    // been entered.
    ASSERT_EQ(frame->State().m_bFullScreen, 1);
    ASSERT_TRUE(RunUntil([&] { return frame->State().m_nPlayKind == PLAY_KIND_NONE; }));
    EXPECT_EQ(frame->State().m_bFullScreen, 0);
    EXPECT_EQ(frame->Display().nFullScreen, 0);
    EXPECT_TRUE(::IsWindowVisible(frame->MenuBar()));
    EXPECT_EQ(frame->View().GetMode(), CPlayView::MODE_LOGO);
}

TEST_F(PlayFlowTest, TapOnTheVideoPausesAndTapAgainPlays)
{
    const auto file = mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst);
    ASSERT_NE(CreateFrame(), nullptr);
    frame->QueuePlay(file.wstring(), OPEN_LOCAL_FILE, 4);
    ASSERT_TRUE(RunUntil([&] { return SessionPlaying(); }));
    // The tap lands on the view, a child of the frame; the frame's handling pauses the play.
    ui::testing::Tap(POINT{120, 100});
    ASSERT_TRUE(RunUntil([&] { return frame->Session()->GetState() == PlaySessionState::Paused; }, 5000));
    EXPECT_TRUE(frame->State().m_bUserPaused);
    EXPECT_EQ(frame->View().StatusText(), L"暂停");
    // The same point as before: what a tap does depends on whether the play is running or paused.
    ui::testing::Tap(POINT{120, 100});
    ASSERT_TRUE(RunUntil([&] { return SessionPlaying(); }, 5000));
    EXPECT_FALSE(frame->State().m_bUserPaused);
}

TEST_F(PlayFlowTest, HandedOverFileReplacesTheRunningPlay)
{
    const auto first = mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst);
    const auto second = mediatest::FixturePath(mediatest::Fixture::AviMpeg4Mp3);
    ASSERT_NE(CreateFrame(), nullptr);
    frame->QueuePlay(first.wstring(), OPEN_LOCAL_FILE, 4);
    ASSERT_TRUE(RunUntil([&] { return SessionPlaying(); }));
    CMainFrame::PostHandOver(window, second.wstring());
    // The first play already satisfies SessionPlaying, so the path must match too before the wait
    // may end.
    ASSERT_TRUE(RunUntil([&] { return SessionPlaying() && frame->State().m_strLocalFile == second.wstring(); }));
    EXPECT_EQ(frame->GetWindowTextString(), second.stem().wstring());
    EXPECT_EQ(frame->QueuedRequests(), 0u);
}

TEST_F(PlayFlowTest, CopyDataTextIsBoundedByItsByteCount)
{
    const auto file = mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst);
    ASSERT_NE(CreateFrame(), nullptr);
    // No terminating zero inside the count: only the counted characters are taken.
    std::wstring text = file.wstring() + L"XXXX";
    // The count is in bytes, not characters: a path of 20 characters with a 4-byte wchar_t gives
    // 80. The four X characters lie beyond it and would show up in the stored path if the frame
    // read on to the terminating zero.
    COPYDATASTRUCT data{0, static_cast<DWORD>(file.wstring().size() * sizeof(wchar_t)), text.data()};
    EXPECT_EQ(frame->SendMessageW(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), TRUE);
    EXPECT_EQ(frame->State().m_strLocalFile, file.wstring());
    // An empty text with a null pointer is still answered with TRUE, and neither message may leave
    // a request waiting.
    COPYDATASTRUCT empty{0, 0, nullptr};
    EXPECT_EQ(frame->SendMessageW(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&empty)), TRUE);
    EXPECT_EQ(frame->QueuedRequests(), 0u);
}

TEST_F(PlayFlowTest, AFileWithNothingToPlayShowsTheDamagedFileMessage)
{
    const auto file = mediatest::FixturePath(mediatest::Fixture::Mp4HeadersOnly);
    ASSERT_NE(CreateFrame(), nullptr);
    frame->QueuePlay(file.wstring(), OPEN_LOCAL_FILE, 4);
    // On a timeout the text shown instead goes into the failure output.
    EXPECT_TRUE(RunUntil([&] { return frame->View().StatusText() == L"视频格式不支持或是数据已损坏!"; }))
        << "status: " << port::WideToFileName(frame->View().StatusText());
}

TEST_F(PlayFlowTest, AUrlOrAPathThatIsNoFileHandedOverBringsThePlayerForwardToSaySo)
{
    ASSERT_NE(CreateFrame(), nullptr);
    const std::wstring texts[] = {
        L"https://127.0.0.1:9/clip.mp4",
        temp.path().wstring(),                  // a folder
        (temp / "no such clip.mp4").wstring(),  // nothing there
        L"/dev/null",                           // no regular file
    };
    for (const std::wstring& text : texts) {
        SCOPED_TRACE(port::WideToFileName(text));
        // Another program in front, and nothing said yet.
        ::SetForegroundWindow(::GetDesktopWindow());
        // One frame serves all the entries, so the message left by the previous one would
        // otherwise end the next wait at once.
        frame->View().SetStatusText(L"", false, false);
        CMainFrame::PostHandOver(window, text);
        EXPECT_TRUE(RunUntil([&] {
            return ::GetForegroundWindow() == window && frame->View().StatusText() == L"打开视频文件失败!";
        })) << "status: " << port::WideToFileName(frame->View().StatusText());
        EXPECT_EQ(frame->State().m_nPlayKind, PLAY_KIND_NONE);
    }
}

TEST_F(PlayFlowTest, CloseWhilePlayingEndsThePlayBeforeTheWindowGoes)
{
    const auto file = mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst);
    std::vector<std::string> steps;
    // The frame writes into steps, which must therefore outlive it; release() leaves the test with
    // a plain pointer that it does not delete.
    frame = std::make_unique<RecordingFrame>(&steps).release();
    ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr));
    // Filled in by hand because this test does not go through CreateFrame.
    window = frame->GetSafeHwnd();
    frame->QueuePlay(file.wstring(), OPEN_LOCAL_FILE, 4);
    ASSERT_TRUE(RunUntil([&] { return SessionPlaying(); }));

    ::PostMessageW(window, WM_CLOSE, 0, 0);
    // The handle is polled rather than the frame, which may be gone by then. If the window
    // survives, the test returns here with both pointers still set.
    ASSERT_TRUE(RunUntil([&] { return !IsWindow(window); }));
    frame = nullptr;
    window = nullptr;
    // Comparing the whole list fails on a missing, extra or misplaced step, such as the media
    // context closing before the play has ended.
    EXPECT_EQ(steps, (std::vector<std::string>{"volume saved", "volume restored", "timer stopped", "play ended",
                                               "service manager released", "media context closed",
                                               "children destroyed"}));
}

TEST_F(PlayFlowTest, CloseFromAnotherThreadWhileTheOptionsMenuIsOpenEndsThePlayer)
{
    const auto file = mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst);
    ASSERT_NE(CreateFrame(), nullptr);
    frame->QueuePlay(file.wstring(), OPEN_LOCAL_FILE, 4);
    ASSERT_TRUE(RunUntil([&] { return SessionPlaying(); }));

    // Once the menu is up, the close comes from a thread of its own, as an ending signal's does.
    const int menusBefore = ui::testing::PopupMenusShown();
    bool closeAsked = false;
    bool menuLeftOpen = false;
    // A timer still fires inside the menu's own loop, where the condition given to RunUntil may
    // not be polled.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Compared with the earlier count, so only a menu opened by this test triggers the close,
        // and only once.
        if (!closeAsked && ui::testing::PopupMenusShown() > menusBefore) {
            closeAsked = true;
            // The join waits only for the message to be posted, not handled, so it cannot block
            // the thread that has to close the window.
            std::thread([target = window] { ::PostMessageW(target, WM_CLOSE, 0, 0); }).join();
        }
    });
    poll.start(5);
    // Should the close leave the menu open, the test ends it so that it fails instead of hanging.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            // Noted so that a menu closed by the test itself still counts as a failure below.
            menuLeftOpen = true;
            popup->close();
        }
    });
    giveUp.start(kPlayTimeoutMs);
    // Both timers are started before the key press, in case the menu's loop runs inside this call.
    ui::testing::PressQtKey(Qt::Key_F1);
    EXPECT_TRUE(RunUntil([&] { return closeAsked && !IsWindow(window); }));
    EXPECT_TRUE(closeAsked);
    EXPECT_FALSE(menuLeftOpen);
    poll.stop();
    giveUp.stop();
    // The wait above does not end the test on failure, so the window may still exist here; the
    // pointers are then kept.
    if (!IsWindow(window)) {
        frame = nullptr;
        window = nullptr;
    }
}

TEST_F(PlayFlowTest, ExitCommandWhilePlayingStopsThenCloses)
{
    const auto file = mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst);
    ASSERT_NE(CreateFrame(), nullptr);
    frame->QueuePlay(file.wstring(), OPEN_LOCAL_FILE, 4);
    ASSERT_TRUE(RunUntil([&] { return SessionPlaying(); }));
    frame->SendMessageW(WM_COMMAND, ID_EXIT, 0);
    // The command may return before the window is gone, since the play has to stop first.
    ASSERT_TRUE(RunUntil([&] { return !IsWindow(window); }));
    frame = nullptr;
    window = nullptr;
}

}  // namespace
}  // namespace apptest

// The frame's dialogs and panels in a running frame: the about box, the time-seek dialog from a
// tap on the panel's time, the audio panel of a file without pictures, and the list at start.
#include <gtest/gtest.h>

#include <Qt>

#include <array>
#include <filesystem>
#include <string>

#include "app/dialogs/soft_about.h"
#include "app/dialogs/time_seek_slider.h"
#include "port/waveout/control.h"
#include "service/session/play_session.h"
#include "tests/app/app_test_env.h"
#include "tests/app/audio_clip.h"
#include "tests/app/fake_recmd_source.h"
#include "tests/app/long_clip.h"
#include "tests/app/modal_script.h"
#include "tests/media/media_fixtures.h"

namespace apptest {
namespace {

// A local MP3 without pictures: one channel at 22.05 kHz, long enough to look at while it plays.
std::filesystem::path Mp3MonoClipPath()
{
    // A function-local static, so the clip object is built on the first call and the later calls
    // in this test program share it.
    static ClipMadeOnce clip("mono song.mp3", [](const std::string& out) {
        return std::vector<std::string>{"-f",   "lavfi",      "-i",   "sine=frequency=550:sample_rate=22050:duration=20",
                                        "-c:a", "libmp3lame", "-b:a", "32k", "-ac", "1", out};
    });
    return clip.Path();
}

// Runs the frame with the null wave backend, so the tests need no sound device. A dialog's command
// or tap returns only after the dialog has closed, so whatever must happen inside it is armed in
// the script beforehand.
class FrameDialogsTest : public FrameTest {
protected:
    FrameDialogsTest() : audio(port::WaveBackendKind::Null) {}

    // Runs the event loop after the key, so a test can check the effect on its next line.
    static void Key(int qtKey)
    {
        ui::testing::PressQtKey(qtKey);
        ui::testing::ProcessEvents();
    }
    // Taps the middle of the time field. The layout is in the panel's client coordinates and the
    // tap needs screen coordinates, hence the conversion. When the tap opens the dialog, the armed
    // script runs inside this call.
    void TapTimeText()
    {
        CControlPanel& panel = frame->Panel();
        const RECT time = panel.Layout().time;
        POINT point{(time.left + time.right) / 2, (time.top + time.bottom) / 2};
        panel.ClientToScreen(&point);
        ui::testing::Tap(point);
        ui::testing::ProcessEvents();
    }

    port::ScopedWaveBackend audio;
    // Takes a condition and an action: the action runs once the condition holds, while the opening
    // call is still waiting. Ran() tells whether that happened, so tests assert it before they
    // trust values captured inside.
    ModalScript script;
};

TEST_F(FrameDialogsTest, AboutShowsItsTextsKeepsThemOnRelayoutAndASecondStartClosesIt)
{
    ASSERT_NE(CreateFrame(), nullptr);
    // A title that differs from the file's, so the check at the end can tell the new title from
    // one put back when the box closed.
    frame->SetWindowTextW(L"片名");
    // These are copied out while the box is up, because its window is gone when the checks run.
    std::wstring title;
    std::wstring text;
    std::wstring afterRelayout;
    int shownInside = 0;
    script.Arm([] { return ForegroundAs<CSoftAbout>() != nullptr; },
               [&] {
                   CSoftAbout* about = ForegroundAs<CSoftAbout>();
                   shownInside = about->m_bShown;
                   title = about->GetDlgItem(IDC_ABOUT_TITLE)->GetWindowTextString();
                   text = about->GetDlgItem(IDC_ABOUT_TEXT)->GetWindowTextString();
                   about->Relayout();
                   afterRelayout = about->GetDlgItem(IDC_ABOUT_TEXT)->GetWindowTextString();
                   // Another start hands a file over: the box goes first.
                   CMainFrame::PostHandOver(window, mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst).wstring());
               });
    // Sent, not posted: it comes back only when the box has closed, which here is the work of the
    // handed-over file.
    frame->SendMessageW(WM_COMMAND, ID_ABOUT, 0);
    ASSERT_TRUE(script.Ran());
    EXPECT_EQ(shownInside, 1);
    EXPECT_EQ(title, L"关于Tovalu");
    EXPECT_NE(text.find(L"ORVENTAL  V2.2.3.24"), std::wstring::npos);
    EXPECT_EQ(afterRelayout, text);
    EXPECT_EQ(frame->AboutBox().m_bShown, 0);
    EXPECT_EQ(frame->AboutBox().GetSafeHwnd(), nullptr);
    // The frame's title is the handed-over file's, which plays now, not the one the box found;
    // the frame is in front.
    EXPECT_EQ(frame->GetWindowTextString(), L"moov_first");
    EXPECT_EQ(::GetForegroundWindow(), window);
}

TEST_F(FrameDialogsTest, ASecondStartBringsThePlayerForwardAndClosesItsDialogsOnlyForAFile)
{
    ASSERT_NE(CreateFrame(), nullptr);
    const std::wstring file = mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst).wstring();
    struct Case {
        std::wstring text;
        bool closesDialogs;
    };
    // The case without a file must come first: it expects an empty queue and no local file, and
    // the same frame has a file once the other case has run.
    for (const Case& c : {Case{L"", false}, Case{file, true}}) {
        SCOPED_TRACE(c.closesDialogs ? "a file" : "no file");
        // Another program in front, as after the user switched away.
        ::SetForegroundWindow(::GetDesktopWindow());
        // Without this, the wait below could succeed with the player never having left the front.
        ASSERT_NE(::GetForegroundWindow(), window);
        CMainFrame::PostHandOver(window, c.text);
        EXPECT_TRUE(RunUntil([&] { return ::GetForegroundWindow() == window; }, 5000));

        bool shownAfter = false;
        HWND foregroundAfter = nullptr;
        HWND aboutWindow = nullptr;
        script.Arm([] { return ForegroundAs<CSoftAbout>() != nullptr; },
                   [&] {
                       CMainFrame::PostHandOver(window, c.text);
                       ui::testing::ProcessEvents();
                       shownAfter = frame->AboutBox().m_bShown != 0;
                       // The box stays in front of the frame.
                       foregroundAfter = ::GetForegroundWindow();
                       // Kept now because the handle is null once the box has closed, and the
                       // comparison is made after that.
                       aboutWindow = frame->AboutBox().GetSafeHwnd();
                       // With no file the box stays open, so the script has to close it, or the
                       // command below would not return. With a file it has closed already and
                       // there is no button to press.
                       if (shownAfter)
                           ui::MenuBarPressButton(SHFindMenuBar(::GetForegroundWindow()), 0);
                   });
        frame->SendMessageW(WM_COMMAND, ID_ABOUT, 0);
        ASSERT_TRUE(script.Ran());
        EXPECT_EQ(shownAfter, !c.closesDialogs);
        if (shownAfter) {
            EXPECT_EQ(foregroundAfter, aboutWindow);
        }
        // An empty hand-over only brings the player forward; it must not become a play request.
        if (!c.closesDialogs) {
            EXPECT_EQ(frame->QueuedRequests(), 0u);
            EXPECT_EQ(frame->State().m_strLocalFile, L"");
        }
        EXPECT_EQ(::GetForegroundWindow(), window);
    }
}

TEST_F(FrameDialogsTest, AboutClosesWithItsSoftKey)
{
    ASSERT_NE(CreateFrame(), nullptr);
    script.Arm([] { return ForegroundAs<CSoftAbout>() != nullptr; },
               [] { ui::MenuBarPressButton(SHFindMenuBar(::GetForegroundWindow()), 0); });
    frame->SendMessageW(WM_COMMAND, ID_ABOUT, 0);
    ASSERT_TRUE(script.Ran());
    EXPECT_EQ(frame->AboutBox().m_bShown, 0);
    // It opens again.
    script.Arm([] { return ForegroundAs<CSoftAbout>() != nullptr; }, [] { Key(Qt::Key_F1); });
    frame->SendMessageW(WM_COMMAND, ID_ABOUT, 0);
    // Ran() proves that the box came up a second time; that the command returned at all proves
    // that the key closed it.
    EXPECT_TRUE(script.Ran());
}

TEST_F(FrameDialogsTest, TimeSeekFromThePanelsTimeSeeksWhereTheDialogSays)
{
    ASSERT_NE(CreateFrame(), nullptr);
    frame->QueuePlay(LongClipPath().wstring(), OPEN_LOCAL_FILE, 4);
    ASSERT_TRUE(RunUntil([&] { return SessionState() == PlaySessionState::Playing; }));
    // Stays at -1 if the script never reads the slider, which the later check for at least 0
    // catches.
    int openedAt = -1;
    bool pausedInside = false;
    script.Arm([] { return ForegroundAs<CTimeSeekSlider>() != nullptr; },
               [&] {
                   CTimeSeekSlider* dialog = ForegroundAs<CTimeSeekSlider>();
                   // The slider counts in seconds, while the seek target and the play position are
                   // in milliseconds.
                   openedAt = dialog->Slider().GetPos();
                   pausedInside = SessionState() == PlaySessionState::Paused;
                   Key(Qt::Key_Right);
                   Key(Qt::Key_Right);
                   Key(Qt::Key_Return);
               });
    TapTimeText();
    ASSERT_TRUE(script.Ran());
    EXPECT_TRUE(pausedInside);
    ASSERT_GE(openedAt, 0);
    // Two arrows of 5 s each, inside the 30 s clip's range of 0..20.
    const int expected = std::max(3000, std::min(20, openedAt + 10) * 1000);
    // Opened at 3, the slider goes to 13 and the target is 13000; opened at 15, it would reach 25
    // but stops at 20, giving 20000. The lower bound of 3000 does not come into play here, since
    // two arrows from 0 already give 10000.
    EXPECT_EQ(frame->State().m_nSeekTarget, expected);
    // The target is only what was asked for. The play, paused while the dialog was up, must also
    // resume and reach that position.
    EXPECT_TRUE(RunUntil([&] {
        return SessionState() == PlaySessionState::Playing && frame->State().m_nPosition >= expected;
    }));
}

TEST_F(FrameDialogsTest, TimeSeekBackChangesNothingAndAStoppedPlayOpensNoDialog)
{
    ASSERT_NE(CreateFrame(), nullptr);
    // No play: the tap opens nothing (the script would wait for ever).
    TapTimeText();
    EXPECT_EQ(ForegroundAs<CTimeSeekSlider>(), nullptr);

    frame->QueuePlay(LongClipPath().wstring(), OPEN_LOCAL_FILE, 4);
    ASSERT_TRUE(RunUntil([&] { return SessionState() == PlaySessionState::Playing; }));
    // Read before the dialog opens, so that the arrow key pressed inside it would show as a change
    // if leaving with F2 did not discard it.
    const int target = frame->State().m_nSeekTarget;
    script.Arm([] { return ForegroundAs<CTimeSeekSlider>() != nullptr; },
               [] {
                   Key(Qt::Key_Right);
                   Key(Qt::Key_F2);
               });
    TapTimeText();
    ASSERT_TRUE(script.Ran());
    EXPECT_EQ(frame->State().m_nSeekTarget, target);
    // The dialog pauses the play, so leaving it without a seek must still set the play going
    // again.
    EXPECT_TRUE(RunUntil([&] { return SessionState() == PlaySessionState::Playing; }, 5000));
}

TEST_F(FrameDialogsTest, ALocalFileWithoutPicturesShowsTheAudioPanelAndNoFullScreen)
{
    const struct {
        std::filesystem::path file;
        const wchar_t* rateRow;
        const wchar_t* channelRow;
    } cases[] = {
        {AudioClipPath(), L"44KHZ 88KBPS", L"立体声"},
        {Mp3MonoClipPath(), L"22KHZ 44KBPS", L"单声道"},
    };
    // Both files play in the same frame, so the second case also shows that the panel comes back
    // after a stop with the new file's rows.
    ASSERT_NE(CreateFrame(), nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        frame->QueuePlay(c.file.wstring(), OPEN_LOCAL_FILE, 4);
        // Waits for the file's name as well as the state, so that the panel is read for this file.
        ASSERT_TRUE(RunUntil([&] {
            return SessionState() == PlaySessionState::Playing && frame->State().m_strLocalFile == c.file.wstring();
        }));
        CPlayView& view = frame->View();
        CAudioInfoPanel& panel = view.AudioPanel();
        EXPECT_EQ(view.GetMode(), CPlayView::MODE_AUDIO);
        EXPECT_TRUE(panel.IsWindowVisible());
        EXPECT_TRUE(panel.IsAnimating());
        const std::array<std::wstring, kAudioRowCount> rows{c.file.filename().wstring(), L"", c.rateRow,
                                                            c.channelRow};
        EXPECT_EQ(panel.RowTexts(), rows);
        // The panel is drawn: the view is not left black.
        ui::testing::ProcessEvents();
        int width = 0, height = 0;
        const auto pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
        // The grabbed pixels cover the whole screen, so the view's rectangle is turned into screen
        // coordinates before it is used to index them.
        RECT area = view.VideoRect();
        view.ClientToScreen(&area);
        // Counts the pixels that are not black. The mask drops the top byte, so an opaque black
        // 0xFF000000 becomes 0 and does not count. Pixels lie row by row, which makes the index y
        // * width + x.
        int lit = 0;
        for (LONG y = area.top; y < area.bottom; ++y)
            for (LONG x = area.left; x < area.right; ++x)
                lit += (pixels[static_cast<std::size_t>(y) * width + x] & 0xFFFFFF) != 0;
        EXPECT_GT(lit, 500) << "lit pixels in the view";

        // Nothing to fill the screen with: the full-screen key, command and double tap do nothing.
        Key(Qt::Key_F8);
        frame->SendMessageW(WM_COMMAND, ID_FULL_SCREEN, 0);
        // The area is in screen coordinates by now, so its middle can be tapped without another
        // conversion.
        POINT middle{(area.left + area.right) / 2, (area.top + area.bottom) / 2};
        ui::testing::DoubleTap(middle);
        ui::testing::ProcessEvents();
        EXPECT_EQ(frame->State().m_bFullScreen, 0);
        EXPECT_FALSE(ui::testing::IsDesktopFullScreen());
        EXPECT_TRUE(panel.IsWindowVisible());
        EXPECT_TRUE(frame->Panel().IsWindowVisible());

        // The bars rest while the play does not run.
        if (SessionState() == PlaySessionState::Playing)
            frame->PlayOrPauseByUser();
        // PlayOrPauseByUser switches between the two states, so it was called only if the play was
        // running; on a paused play it would have resumed it.
        ASSERT_TRUE(RunUntil([&] { return SessionState() == PlaySessionState::Paused; }));
        EXPECT_FALSE(panel.IsAnimating());
        EXPECT_TRUE(panel.IsWindowVisible());
        frame->PlayOrPauseByUser();
        ASSERT_TRUE(RunUntil([&] { return SessionState() == PlaySessionState::Playing; }));
        EXPECT_TRUE(panel.IsAnimating());
        frame->SendMessageW(WM_COMMAND, ID_STOP, 0);
        // Waits until the play has ended completely, so that the panel checks and the next file
        // start from a frame with no play.
        ASSERT_TRUE(RunUntil([&] { return frame->State().m_nPlayKind == PLAY_KIND_NONE; }));
        EXPECT_FALSE(panel.IsAnimating());
        EXPECT_FALSE(panel.IsWindowVisible());
        EXPECT_NE(view.GetMode(), CPlayView::MODE_AUDIO);
    }
}

TEST_F(FrameDialogsTest, TheListTakesTheFramesKeysWhileItIsShown)
{
    ASSERT_NE(CreateFrame(), nullptr);
    CListBoxEx& list = frame->View().ListBox();
    // The source has to be set before Fill, which reads the entries from it. Twelve entries leave
    // room for the page step below as long as a page holds no more than ten.
    list.SetSource(FakeRecmdSource::Flat(12));
    ASSERT_TRUE(list.Fill(0));
    frame->View().SetMode(CPlayView::MODE_LIST);
    std::vector<std::wstring> chosen;
    list.SetItemChosen([&](const std::wstring&, const std::wstring& title) { chosen.push_back(title); });
    // The focus goes to the frame and not to the list, so the keys can reach the list only if the
    // frame passes them on.
    frame->SetFocus();
    ui::testing::ProcessEvents();
    Key(Qt::Key_Down);
    Key(Qt::Key_Down);
    EXPECT_EQ(list.GetCurSel(), 2);
    Key(Qt::Key_Right);
    // A page step moves by one less than a page: with six entries to a page, the selection goes
    // from 2 to 7.
    EXPECT_EQ(list.GetCurSel(), 2 + list.PageItems() - 1);
    Key(Qt::Key_Return);
    // Exactly one choice: moving the selection must not count as choosing, only Return does.
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], L"节目 " + std::to_wstring(list.GetCurSel()));
}

}  // namespace
}  // namespace apptest

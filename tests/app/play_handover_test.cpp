// Plays that arrive while another play ends: a seed file handed over by a second start, an
// episode chosen in the recent list, while the ended play's result is still on its way to the
// window or while a dialog's loop runs. Each play runs with what belongs to it: its own result,
// its own title, its own episode.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/dialogs/multi_pls_dlg.h"
#include "app/dialogs/recent_pls_dialog.h"
#include "app/dialogs/time_seek_slider.h"
#include "app/frame/command_ids.h"
#include "app/frame/startup_sequence.h"
#include "service/session/session_messages.h"
#include "service/stores/seed_file_store.h"
#include "tests/app/long_clip.h"
#include "tests/app/modal_script.h"
#include "tests/app/online_flow_fixture.h"

namespace apptest {
namespace {

// A frame that lets the test act between the session's posting of a play's result and the
// frame's taking it: the session already reads Stopped, the result still waits in the queue.
class ResultHoldingFrame : public CMainFrame {
public:
    // `before` runs when the next result arrives; the result then goes back to the queue, behind
    // whatever `before` posted.
    void BeforeNextResult(std::function<void()> before) { m_before = std::move(before); }
    bool Held() const { return !m_before; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_PLAYBACK_RESULT && m_before) {
            const auto before = std::exchange(m_before, {});
            before();
            PostMessageW(message, wParam, lParam);
            return 0;
        }
        return CMainFrame::WindowProc(message, wParam, lParam);
    }

private:
    std::function<void()> m_before;
};

class PlayHandOverTest : public OnlineFlowTest {
protected:
    ResultHoldingFrame* CreateHoldingFrame()
    {
        auto made = std::make_unique<ResultHoldingFrame>();
        ResultHoldingFrame* holding = made.get();
        return CreateFrame(std::move(made)) ? holding : nullptr;
    }

    CSeedFileStore* SeedStore() const
    {
        CAppContext* context = CAppContext::GetInstance();
        return context && context->ServiceHub() ? context->ServiceHub()->SeedStore() : nullptr;
    }

    // Runs the player until it is idle again; adds the titles of the plays that reached Playing,
    // in order. A play request that waits while a play runs is a fault: it is noted in `queued`.
    void AddPlayedTitlesUntilIdle(std::vector<std::wstring>& titles, bool* queued)
    {
        RunUntil([&] {
            if (SessionPlaying()) {
                const std::wstring title = frame->GetWindowTextString();
                if (titles.empty() || titles.back() != title)
                    titles.push_back(title);
                if (frame->QueuedRequests() > 0)
                    *queued = true;
            }
            return Idle();
        }, 4 * kPlayTimeoutMs);
    }

    // Chooses the programme's episode `row` in the recent list (its only entry), in the dialogs'
    // own loops; returns once the frame has taken the choice.
    void ChooseEpisodeInRecentList(int row)
    {
        ModalScript recent;
        recent.Arm([] { return ForegroundAs<CResentPlsDialog>() != nullptr; }, [] {
            CResentPlsDialog& dialog = *ForegroundAs<CResentPlsDialog>();
            SelectOnly(dialog.List(), 0);
            dialog.PostMessageW(WM_COMMAND, ID_RPLS_PLAY, 0);
        });
        ModalScript episodes;
        episodes.Arm([] { return ForegroundAs<CMultiPlsDlg>() != nullptr; }, [row] {
            CMultiPlsDlg& dialog = *ForegroundAs<CMultiPlsDlg>();
            SelectOnly(dialog.List(), row);
            dialog.SendMessageW(WM_COMMAND, ID_MPLS_OK, 0);
        });
        frame->SendMessageW(WM_COMMAND, ID_RECENT_LIST, 0);
        EXPECT_TRUE(recent.Ran());
        EXPECT_TRUE(episodes.Ran());
    }
};

// The ended play's result is taken by that play, whatever arrived before it: the play that
// arrived starts from it and plays its own episodes in turn.
TEST_F(PlayHandOverTest, APlayArrivingWhileTheEndedPlaysResultIsOnItsWayStartsFromThatResult)
{
    StartService({"one.mp4", "two.mp4", "three.mp4"});
    ResultHoldingFrame* holding = CreateHoldingFrame();
    ASSERT_NE(holding, nullptr);
    const auto seed = WriteSeedFile("series.kxs", {"one.mp4", "two.mp4", "three.mp4"});
    const std::wstring shortClip = mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst).wstring();
    struct Case {
        const char* what;
        std::function<void()> startFirst;
        // Ends the first play, or lets it end by itself.
        std::function<void()> endFirst;
        std::function<void()> arriving;
        std::vector<std::wstring> played;
    };
    const Case cases[] = {
        {"local play stopped, programme handed over",
         [&] { frame->QueuePlay(LongClipPath().wstring(), OPEN_LOCAL_FILE, PLAY_SOURCE_LOCAL); },
         [&] { frame->OnStop(); },
         [&] { CMainFrame::PostHandOver(frame->GetSafeHwnd(), seed.wstring()); },
         {L"long clip", L"one", L"two", L"three"}},
        {"local play at its end, programme handed over",
         [&] { frame->QueuePlay(shortClip, OPEN_LOCAL_FILE, PLAY_SOURCE_LOCAL); },
         [] {},
         [&] { CMainFrame::PostHandOver(frame->GetSafeHwnd(), seed.wstring()); },
         {L"moov_first", L"one", L"two", L"three"}},
        {"first episode stopped, second chosen in the recent list",
         [&] { frame->QueuePlay(seed.wstring(), OPEN_SEED_FILE, PLAY_SOURCE_COMMAND_LINE); },
         [&] { frame->OnStop(); },
         [&] { ChooseEpisodeInRecentList(1); },
         {L"one", L"two", L"three"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.startFirst();
        ASSERT_TRUE(RunUntil([&] { return SessionPlaying(); }));
        std::vector<std::wstring> titles{frame->GetWindowTextString()};
        holding->BeforeNextResult(c.arriving);
        c.endFirst();
        bool queued = false;
        AddPlayedTitlesUntilIdle(titles, &queued);
        EXPECT_TRUE(holding->Held());
        EXPECT_EQ(titles, c.played);
        EXPECT_FALSE(queued);
        ASSERT_TRUE(RunUntil([&] { return Idle() && SessionState() != PlaySessionState::Stopping; }));
    }
}

// A programme handed over while the recent list runs over a paused local file: the list closes,
// the file stops and the first episode starts within the list's loop. Its title stays.
TEST_F(PlayHandOverTest, AHandOverDuringTheRecentListLeavesTheNewPlaysTitle)
{
    StartService({"one.mp4", "two.mp4"}, "R", LongClipPath());
    ASSERT_NE(CreateFrame(), nullptr);
    const auto seed = WriteSeedFile("series.kxs", {"one.mp4", "two.mp4"});
    frame->QueuePlay(LongClipPath().wstring(), OPEN_LOCAL_FILE, PLAY_SOURCE_LOCAL);
    ASSERT_TRUE(RunUntil([&] { return SessionPlaying(); }));
    ASSERT_EQ(frame->GetWindowTextString(), L"long clip");

    bool startedInTheLoop = false;
    ModalScript recent;
    recent.Arm([] { return ForegroundAs<CResentPlsDialog>() != nullptr; }, [&] {
        CMainFrame::PostHandOver(frame->GetSafeHwnd(), seed.wstring());
        startedInTheLoop = RunUntil([&] { return frame->State().m_nPlayKind == PLAY_KIND_ONLINE; });
    });
    // The key that pauses the play and opens the recent list.
    frame->SendMessageW(WM_KEYDOWN, '7', 0);
    ASSERT_TRUE(recent.Ran());
    ASSERT_TRUE(startedInTheLoop);
    EXPECT_EQ(ForegroundAs<CResentPlsDialog>(), nullptr);
    EXPECT_EQ(frame->GetWindowTextString(), L"one");
    ASSERT_TRUE(RunUntil([&] { return SessionPlaying(); }));
    EXPECT_EQ(frame->GetWindowTextString(), L"one");
    EXPECT_EQ(SeedStore()->GetCurrentIndex(), 0);
}

// The time-seek dialog seeks and resumes the play it was opened over, and no other: a play that
// ended (its pause kept it from ending by itself), or gave way to a handed-over file, while the
// dialog ran is left as it is.
TEST_F(PlayHandOverTest, TheTimeSeekDialogLeavesAPlayThatEndedOrGaveWayWhileItRan)
{
    ASSERT_NE(CreateFrame(), nullptr);
    const std::wstring shortClip = mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst).wstring();
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"the play stopped",
         [&] {
             frame->OnStop();
             EXPECT_TRUE(RunUntil([&] { return Idle() && SessionState() == PlaySessionState::Stopped; }));
         },
         [&] {
             EXPECT_EQ(frame->State().m_nStateCmd, ID_VIDEO_NAVIGATION);
             EXPECT_NE(frame->View().GetMode(), CPlayView::MODE_VIDEO);
         }},
        {"another file handed over",
         [&] {
             // It opens while the dialog's loop still runs, and plays once that has returned.
             CMainFrame::PostHandOver(frame->GetSafeHwnd(), LongClipPath().wstring());
             EXPECT_TRUE(RunUntil([&] {
                 return frame->State().m_strLocalFile == LongClipPath().wstring() &&
                        SessionState() >= PlaySessionState::Opened;
             }));
         },
         [&] {
             EXPECT_TRUE(RunUntil([&] { return frame->GetWindowTextString() == L"long clip" && SessionPlaying(); }));
             EXPECT_EQ(frame->State().m_nSeekTarget, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frame->QueuePlay(shortClip, OPEN_LOCAL_FILE, PLAY_SOURCE_LOCAL);
        ASSERT_TRUE(RunUntil([&] { return SessionPlaying() && frame->State().m_bSeekable == 1; }));
        ModalScript seek;
        seek.Arm([] { return ForegroundAs<CTimeSeekSlider>() != nullptr; }, [&] {
            // The hand-over brings the player forward: the dialog is found before.
            CTimeSeekSlider* dialog = ForegroundAs<CTimeSeekSlider>();
            const HWND window = dialog->GetSafeHwnd();
            c.meanwhile();
            if (::IsWindow(window))
                dialog->SendMessageW(WM_COMMAND, ID_TIME_SEEK_OK, 0);
        });
        frame->SendMessageW(WM_COMMAND, ID_TIME_TAP, 0);
        ASSERT_TRUE(seek.Ran());
        c.check();
        frame->OnStop();
        ASSERT_TRUE(RunUntil([&] { return Idle() && SessionState() != PlaySessionState::Stopping; }));
    }
}

}  // namespace
}  // namespace apptest

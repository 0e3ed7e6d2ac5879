// Plays that arrive while another play ends: a seed file handed over by a second start, an
// episode chosen in the recent list, while the ended play's result is still on its way to the
// window or while a dialog's loop runs. Each play runs with what belongs to it: its own result,
// its own title, its own episode.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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
#include "platform/text.h"
#include "service/session/session_messages.h"
#include "service/stores/seed_file_store.h"
#include "tests/app/long_clip.h"
#include "tests/app/modal_script.h"
#include "tests/app/online_flow_fixture.h"
#include "tests/support/service_fault_plan.h"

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

// Hand-overs at the same instant, in each order against the stop of the play they end (a file
// manager opening several selected files): the last one plays, or says why it cannot, no request
// waits behind it, and the next hand-over plays its own item.
TEST_F(PlayHandOverTest, HandOversAtTheSameInstantPlayTheLastAndLeaveNothingWaiting)
{
    StartService({"prog.mp4"}, "R", LongClipPath());
    ResultHoldingFrame* holding = CreateHoldingFrame();
    ASSERT_NE(holding, nullptr);
    const std::filesystem::path folder = temp / "clips";
    std::filesystem::create_directories(folder);
    auto clip = [&](const char* name) {
        const auto path = folder / (std::string(name) + ".mp4");
        if (!std::filesystem::exists(path))
            std::filesystem::copy_file(LongClipPath(), path);
        return path.wstring();
    };
    const std::wstring seed = WriteSeedFile("prog.kxs", {"prog.mp4"}).wstring();
    const std::wstring missing = (folder / "missing.mp4").wstring();
    const std::wstring url = L"http://127.0.0.1:1/remote.mp4";
    enum class When { Together, WhileTheStopsResultWaits, OnceTheFirstOpened };
    struct Case {
        const char* what;
        When when;
        std::vector<std::wstring> items;
        // The title of what plays in the end; empty: the last item fails to open.
        std::wstring plays;
    };
    const Case cases[] = {
        {"two at once", When::Together, {clip("a"), clip("b")}, L"b"},
        {"the second while the stop's result waits", When::WhileTheStopsResultWaits, {clip("a"), clip("b")}, L"b"},
        {"the second once the first opened", When::OnceTheFirstOpened, {clip("a"), clip("b")}, L"b"},
        {"three at once", When::Together, {clip("a"), clip("b"), clip("c")}, L"c"},
        {"five at once", When::Together, {clip("a"), clip("b"), clip("c"), clip("d"), clip("e")}, L"e"},
        {"a missing path last", When::Together, {clip("a"), missing}, L""},
        {"a missing path first", When::WhileTheStopsResultWaits, {missing, clip("a")}, L"a"},
        {"a folder last", When::WhileTheStopsResultWaits, {clip("a"), folder.wstring()}, L""},
        {"a URL first", When::Together, {url, clip("b")}, L"b"},
        {"a seed file first", When::Together, {seed, clip("a")}, L"a"},
        {"a seed file last", When::WhileTheStopsResultWaits, {clip("a"), seed}, L"prog"},
    };
    frame->QueuePlay(clip("first"), OPEN_LOCAL_FILE, PLAY_SOURCE_LOCAL);
    ASSERT_TRUE(RunUntil([&] { return SessionPlaying(); }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HWND window = frame->GetSafeHwnd();
        auto handOverRest = [&] {
            for (std::size_t i = 1; i < c.items.size(); ++i)
                CMainFrame::PostHandOver(window, c.items[i]);
        };
        CMainFrame::PostHandOver(window, c.items.front());
        switch (c.when) {
        case When::Together:
            handOverRest();
            break;
        case When::WhileTheStopsResultWaits:
            holding->BeforeNextResult(handOverRest);
            break;
        case When::OnceTheFirstOpened:
            ASSERT_TRUE(RunUntil([&] {
                return frame->State().m_strLocalFile == c.items.front() && SessionState() >= PlaySessionState::Opened;
            }));
            handOverRest();
            break;
        }
        if (c.plays.empty()) {
            EXPECT_TRUE(RunUntil([&] { return Idle() && frame->View().StatusText() == L"打开视频文件失败!"; }))
                << "status " << WideToUtf8(frame->View().StatusText());
        } else {
            EXPECT_TRUE(RunUntil([&] { return SessionPlaying() && frame->GetWindowTextString() == c.plays; }))
                << "playing " << WideToUtf8(frame->GetWindowTextString());
        }
        EXPECT_TRUE(holding->Held());
        EXPECT_EQ(frame->QueuedRequests(), 0u);
        // The next hand-over plays its own item.
        CMainFrame::PostHandOver(window, clip("next"));
        EXPECT_TRUE(RunUntil([&] { return SessionPlaying() && frame->GetWindowTextString() == L"next"; }))
            << "playing " << WideToUtf8(frame->GetWindowTextString());
        EXPECT_EQ(frame->QueuedRequests(), 0u);
    }
}

// A seed file still on its way when a file is handed over: the file plays, and the seed file's
// reply plays nothing over it.
TEST_F(PlayHandOverTest, AHandOverTakesOverFromASeedFileOnItsWay)
{
    StartService({"prog.mp4"}, "R", LongClipPath());
    ASSERT_NE(CreateFrame(), nullptr);
    // The seed file's reply is slow to come: the hand-over arrives while it is on its way.
    service->AddFault(testsupport::ServiceFault{"GET /seed", 0, testsupport::ServiceFaultKind::Drip, 64, 1,
                                                std::chrono::milliseconds(20)});
    frame->FetchSeedFile(Utf8ToWide(service->SeedUrl("prog.mp4")), L"prog");
    ASSERT_EQ(frame->View().StatusText(), L"获取种子文件...");
    CMainFrame::PostHandOver(frame->GetSafeHwnd(), LongClipPath().wstring());
    ASSERT_TRUE(RunUntil([&] { return SessionPlaying() && frame->State().m_nPlayKind == PLAY_KIND_LOCAL; }));
    // Played on for two seconds, long after the whole seed file would have arrived.
    const int from = frame->State().m_nPosition;
    EXPECT_TRUE(RunUntil([&] { return frame->State().m_nPosition >= from + 2000; }));
    EXPECT_EQ(frame->State().m_nPlayKind, PLAY_KIND_LOCAL);
    EXPECT_EQ(frame->GetWindowTextString(), L"long clip");
    EXPECT_NE(frame->View().StatusText(), L"无法取得种子文件");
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

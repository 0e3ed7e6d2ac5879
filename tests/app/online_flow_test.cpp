// Online plays through the main frame against the service double on 127.0.0.1: the list update,
// choosing an item, its seed file, the play to its end, the next episode, the failures' texts,
// the update flow with its dialog, and the search through the URL opener.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/frame/command_ids.h"
#include "app/settings/config_key.h"
#include "app/dialogs/kx_input_dlg.h"
#include "app/dialogs/multi_pls_dlg.h"
#include "app/dialogs/recent_pls_dialog.h"
#include "app/dialogs/update_dlg.h"
#include "platform/text.h"
#include "port/shell/url_opener.h"
#include "port/waveout/control.h"
#include "port/win32/file_names.h"
#include "service/app_context.h"
#include "app/frame/app_messages.h"
#include "service/stores/config_doc.h"
#include "service/net/update_request.h"
#include "service/session/play_session.h"
#include "service/net/seed_stat_request.h"
#include "service/service_hub.h"
#include "service/stores/store_paths.h"
#include "tests/app/app_test_env.h"
#include "tests/app/long_clip.h"
#include "tests/app/modal_script.h"
#include "tests/app/online_flow_fixture.h"
#include "tests/media/media_fixtures.h"
#include "tests/support/file_text.h"
#include "tests/support/service_double.h"
#include "tests/support/service_framing.h"

namespace apptest {
namespace {

// Follows one item from the list update through its seed file and play back to the list. The busy
// kind is 2 during the update, 1 during the seed fetch, and 0 once the list has arrived.
TEST_F(OnlineFlowTest, UpdatedListPlaysAChosenItemToItsEndAndRecordsIt)
{
    // StartService also writes the XML that directs the program's requests to the double, so it
    // comes before CreateFrame.
    StartService({"first.mp4"});
    ASSERT_NE(CreateFrame(), nullptr);
    frame->SendMessageW(WM_COMMAND, ID_UPDATE_RECOMMEND, 0);
    // The command returns with the update only begun, so the busy state can be checked before
    // RunUntil processes the reply.
    EXPECT_EQ(frame->View().StatusText(), L"更新视频推荐...");
    EXPECT_TRUE(frame->View().IsBusy());
    EXPECT_EQ(frame->State().m_nBusyKind, 2);
    ASSERT_TRUE(RunUntil([&] { return frame->View().GetMode() == CPlayView::MODE_LIST; }));
    EXPECT_EQ(frame->State().m_nBusyKind, 0);
    EXPECT_EQ(frame->View().StatusText(), L"");

    ASSERT_TRUE(ChooseListItem(L"first"));
    EXPECT_EQ(frame->View().StatusText(), L"获取种子文件...");
    EXPECT_EQ(frame->State().m_nBusyKind, 1);
    // The play kind turns online before the session is playing, so the two are awaited one after
    // the other.
    ASSERT_TRUE(RunUntil([&] { return frame->State().m_nPlayKind == PLAY_KIND_ONLINE; }));
    EXPECT_EQ(frame->GetWindowTextString(), L"first");
    ASSERT_TRUE(RunUntil([&] { return SessionPlaying(); }));
    EXPECT_EQ(frame->View().GetMode(), CPlayView::MODE_VIDEO);

    ASSERT_TRUE(RunUntil([&] { return Idle(); }));
    // The list is back, with the programme in the recent list and its plays in the history.
    EXPECT_EQ(frame->View().GetMode(), CPlayView::MODE_LIST);
    EXPECT_EQ(frame->GetWindowTextString(), L"Tovalu");
    std::vector<PlaylistEntry> recent;
    ASSERT_NE(Document(), nullptr);
    Document()->GetOnlinePlaylist(recent);
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].title, L"first");
    // The play's history record (STATUS 1: it played) is kept until the seed statistics report
    // it. They go when a main timer tick finds the play past its first second, which a busy UI
    // thread may never see in a two-second clip: either is right.
    std::vector<HisMediaRecord> history;
    Document()->GetHisMedia(history);
    bool recorded = std::any_of(history.begin(), history.end(), [](const HisMediaRecord& record) {
        return record.FILENAME == L"first.mp4" && record.OPENTYPE == 3 && record.RESULT == 0 && record.STATUS == 1;
    });
    // The children of elements[i] are in children[i], so both are read with one index. A single
    // MEDIA element naming first.mp4, in whichever report, is enough.
    for (const auto& report : service->Log("STRAVO_SEEDSTAT")) {
        for (std::size_t i = 0; i < report.elements.size(); ++i) {
            for (const auto& [child, value] : report.children[i])
                recorded = recorded || (report.elements[i].first == "MEDIA" && child == "FILENAME" && value == "first.mp4");
        }
    }
    EXPECT_TRUE(recorded);
}

// An update asked for while the service is gone says so, and the list it would have replaced
// stays as it was.
TEST_F(OnlineFlowTest, AnUpdateThatCannotReachTheServiceSaysSoAndKeepsTheList)
{
    StartService({"first.mp4"});
    ASSERT_NE(CreateFrame(), nullptr);
    frame->SendMessageW(WM_COMMAND, ID_UPDATE_RECOMMEND, 0);
    ASSERT_TRUE(RunUntil([&] { return frame->View().GetMode() == CPlayView::MODE_LIST; }));
    // Taken before the failure and required to be above zero, so that the comparison at the end
    // cannot pass on an empty list.
    const std::size_t rows = frame->View().ListBox().Rows().size();
    ASSERT_GT(rows, 0u);

    service.reset();
    frame->SendMessageW(WM_COMMAND, ID_UPDATE_RECOMMEND, 0);
    // The view is in list mode already, so the mode cannot show that the attempt is over. The busy
    // kind can: it is set before SendMessageW returns and goes back to 0 when the update ends.
    ASSERT_TRUE(RunUntil([&] { return frame->State().m_nBusyKind == 0; }));
    EXPECT_EQ(frame->View().StatusText(), L"网络故障,请重试.");
    EXPECT_TRUE(frame->View().IsStatusRed());
    EXPECT_FALSE(frame->View().IsBusy());
    EXPECT_EQ(frame->View().GetMode(), CPlayView::MODE_LIST);
    EXPECT_EQ(frame->View().ListBox().Rows().size(), rows);
}

TEST_F(OnlineFlowTest, SeedStatisticsCarryTheClientDescription)
{
    StartService({"clip.mp4"});
    ASSERT_NE(CreateFrame(), nullptr);
    CAppContext* context = CAppContext::GetInstance();
    ASSERT_TRUE(context && context->SeedStatRequest());
    context->SeedStatRequest()->Send();
    ASSERT_TRUE(RunUntil([&] { return !service->Log("STRAVO_SEEDSTAT").empty(); }));
    const auto reports = service->Log("STRAVO_SEEDSTAT");
    std::map<std::string, std::string> sent;
    // A field that was not sent reads as an empty string through operator[], which fails the
    // checks on SCRN, MODEL and FR. The fields that must be absent are looked up with count, as
    // operator[] would add them.
    for (const auto& [name, text] : reports.front().elements)
        sent[name] = text;
    const std::string screen =
        std::to_string(::GetDeviceCaps(nullptr, HORZRES)) + "x" + std::to_string(::GetDeviceCaps(nullptr, VERTRES));
    EXPECT_EQ(sent["SCRN"], screen);
    EXPECT_FALSE(sent["MODEL"].empty());
    EXPECT_EQ(sent["FR"], "2.2.3.24");
    // No telephony: no subscriber or SMS-centre number is sent.
    EXPECT_EQ(sent.count("IMSI"), 0u);
    EXPECT_EQ(sent.count("SMS"), 0u);
    EXPECT_EQ(service->Violations(), std::vector<std::string>{});
}

TEST_F(OnlineFlowTest, SliderSeeksGoByTheStreamsLengthWhateverTheSeedFileSays)
{
    StartService({"long.mp4"}, "R", LongClipPath());
    ASSERT_NE(CreateFrame(), nullptr);
    // The seed file claims no length at all, then an hour. Both times the duration and the seek
    // target must follow the stream's own length.
    for (const std::string seedSeconds : {"0", "3600"}) {
        SCOPED_TRACE("seed duration " + seedSeconds);
        // Each round gets a seed file of its own name. The edit replaces just the digits between
        // the tags; 10 is the length of the opening duration tag.
        const auto seed = WriteSeedFile("long" + seedSeconds + ".kxs", {"long.mp4"}, [&](std::string& xml) {
            const auto begin = xml.find("<duration>") + 10;
            xml.replace(begin, xml.find("</duration>") - begin, seedSeconds);
        });
        frame->QueuePlay(seed.wstring(), OPEN_SEED_FILE, 1);
        // The duration, the thumb's place and the drag below all depend on an opened play, so both
        // the state flag and the slider must allow seeking first.
        ASSERT_TRUE(RunUntil([&] { return frame->State().m_bSeekable == 1 && frame->Slider().IsSeekEnabled(); }));
        EXPECT_EQ(frame->State().m_stCurMedia.duration, kLongClipSeconds);

        CPlaySlider& slider = frame->Slider();
        RECT client{};
        slider.GetClientRect(&client);
        // The drag runs from the middle of the thumb to the middle of the slider. Both points are
        // worked out in client coordinates and converted, since the mouse moves in screen
        // coordinates.
        POINT from{(slider.ThumbRect().left + slider.ThumbRect().right) / 2, client.bottom / 2};
        POINT to{client.right / 2, client.bottom / 2};
        slider.ClientToScreen(&from);
        slider.ClientToScreen(&to);
        ui::testing::Drag(from, to, 6);
        ui::testing::ProcessEvents();
        // The percentage is cut to a whole number before it becomes a time. At 50 percent a
        // 60-second clip would give 50 * 60 * 1000 / 100 = 30000 ms; a target below 10000 ms is
        // raised to 10000.
        const int percent = static_cast<int>(SliderPercentAt(slider.Layout(), client.right / 2));
        EXPECT_EQ(frame->State().m_nSeekTarget, std::max(percent * kLongClipSeconds * 1000 / 100, 10000));

        // The next round uses the same frame, so this play must be over before another is queued.
        frame->OnStop();
        ASSERT_TRUE(RunUntil([&] { return Idle(); }));
    }
}

TEST_F(OnlineFlowTest, ProgrammeWithThreeEpisodesPlaysThemInTurn)
{
    StartService({"one.mp4", "two.mp4", "three.mp4"});
    ASSERT_NE(CreateFrame(), nullptr);
    const auto seed = WriteSeedFile("series.kxs", {"one.mp4", "two.mp4", "three.mp4"});
    std::vector<std::wstring> titles;
    frame->QueuePlay(seed.wstring(), OPEN_SEED_FILE, 1);
    // The condition also collects: each time it is polled it adds the window title if that differs
    // from the last one. Being idle is not enough to finish, since the player may be idle for a
    // moment between two episodes, so three titles are required too.
    ASSERT_TRUE(RunUntil([&] {
        const std::wstring title = frame->GetWindowTextString();
        if (frame->State().m_nPlayKind == PLAY_KIND_ONLINE && (titles.empty() || titles.back() != title))
            titles.push_back(title);
        return titles.size() == 3 && Idle();
    }, 3 * kPlayTimeoutMs));
    EXPECT_EQ(titles, (std::vector<std::wstring>{L"one", L"two", L"three"}));
}

TEST_F(OnlineFlowTest, FailuresShowTheirTextsAndLeaveThePlayerIdle)
{
    StartService({"clip.mp4"});
    ASSERT_NE(CreateFrame(), nullptr);
    struct Case {
        const char* what;
        std::function<void()> start;
        std::wstring text;
    };
    const std::string missingSeed = "http://" + service->ServerAddress() + "/seed/missing.kxs";
    // The failures come at three different stages: fetching the seed file, fetching the media it
    // names, and reading a seed file that is already on disk.
    const Case cases[] = {
        {"seed file not served", [&] { frame->FetchSeedFile(Utf8ToWide(missingSeed), L"missing"); },
         L"无法取得种子文件"},
        {"media not served",
         [&] {
             // A seed file naming a media file the service does not have.
             const auto seed = WriteSeedFile("gone.kxs", {"clip.mp4"}, [](std::string& xml) {
                 // Replaces each occurrence of the path, whose length is 15. The new text does not
                 // contain the old one, so the loop comes to an end.
                 for (auto at = xml.find("/media/clip.mp4"); at != std::string::npos; at = xml.find("/media/clip.mp4"))
                     xml.replace(at, 15, "/media/gone.mp4");
             });
             frame->QueuePlay(seed.wstring(), OPEN_SEED_FILE, 1);
         },
         L"404 源文件不存在!"},
        {"seed file not a seed file",
         [&] {
             // Written directly and not through WriteSeedFile, so the file has neither the leading
             // magic nor the scrambled XML.
             const auto seed = store::SeedFolder() / "broken.kxs";
             std::filesystem::create_directories(seed.parent_path());
             std::ofstream(seed) << "not a seed file";
             frame->QueuePlay(seed.wstring(), OPEN_SEED_FILE, 1);
         },
         L"无效的种子文件!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.start();
        // The three texts differ, so one left from the previous case cannot satisfy the wait.
        // Idleness is awaited as well because the cases share one frame.
        ASSERT_TRUE(RunUntil([&] { return frame->View().StatusText() == c.text && Idle(); }))
            << WideToUtf8(frame->View().StatusText());
        EXPECT_TRUE(frame->View().IsStatusRed());
        EXPECT_EQ(frame->State().m_nBusyKind, 0);
    }
}

TEST_F(OnlineFlowTest, CheckOnRequestDownloadsThePackageAndOnlySaysWhereItIsKept)
{
    StartService({"clip.mp4"});
    ASSERT_NE(CreateFrame(), nullptr);
    ui::testing::ClearShownMessageBoxes();
    // The answer is set up before the command, as the box opens while events are being run and
    // nothing else would press OK.
    ui::testing::ScriptMessageBoxes({IDOK});
    frame->SendMessageW(WM_COMMAND, ID_CHECK_UPDATE, 0);
    ASSERT_TRUE(RunUntil([&] { return !ui::testing::ShownMessageBoxes().empty(); }));
    const auto boxes = ui::testing::ShownMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    CAppContext* context = CAppContext::GetInstance();
    const auto package = context->UpdateRequest()->PackagePath();
    // The box only has to contain the path, so its wording can change without breaking this test.
    EXPECT_NE(boxes[0].text.find(port::WideFromPath(package)), std::wstring::npos);
    EXPECT_EQ(testsupport::ReadText(package), service->PackageBytes());
    // The player stays: nothing was started for the package.
    RunUntil([] { return false; }, 200);
    EXPECT_TRUE(FrameAlive());
    // The update record went through check, download, data and done.
    std::vector<UpdInfoRecord> records;
    ASSERT_NE(Document(), nullptr);
    Document()->GetUpdInfo(records);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().TYPE, 1);
    EXPECT_EQ(records.back().STATUS, 3);
}

TEST_F(OnlineFlowTest, SilentCheckAsksAndANoLeavesEverythingAsItWas)
{
    StartService({"clip.mp4"});
    ASSERT_NE(CreateFrame(), nullptr);
    ui::testing::ClearShownMessageBoxes();
    ui::testing::ScriptMessageBoxes({IDNO});
    // Posting returns at once; the check and its question are handled while RunUntil processes
    // events.
    frame->PostMessageW(WM_CHECK_UPDATE_SILENT);
    ASSERT_TRUE(RunUntil([&] { return !ui::testing::ShownMessageBoxes().empty(); }));
    EXPECT_EQ(ui::testing::ShownMessageBoxes()[0].text, L"检测新版本播放器,是否开始下载?");
    EXPECT_FALSE(frame->UpdateDialog().IsOpen());
}

TEST_F(OnlineFlowTest, EpisodeChosenInTheRecentListReplacesALocalPlay)
{
    StartService({"one.mp4", "two.mp4", "three.mp4"});
    ASSERT_NE(CreateFrame(), nullptr);
    const auto seed = WriteSeedFile("series.kxs", {"one.mp4", "two.mp4", "three.mp4"});
    // The entry leads to a seed file with three episodes, which is why playing it brings up the
    // episode dialog.
    ASSERT_TRUE(Document()->AddOnlineEntry(L"series", seed.wstring(), L"http://127.0.0.1:9/one", L"12-1 20:15", 0, 1));
    frame->QueuePlay(LongClipPath().wstring(), OPEN_LOCAL_FILE, 4);
    ASSERT_TRUE(RunUntil([&] { return SessionPlaying(); }));

    // Both scripts are armed before the command is posted, because the second dialog follows from
    // what the first script does, with no return to this function in between.
    ModalScript recent;
    recent.Arm([] { return ForegroundAs<CResentPlsDialog>() != nullptr; }, [] {
        CResentPlsDialog& dialog = *ForegroundAs<CResentPlsDialog>();
        SelectOnly(dialog.List(), 0);
        // Posted, so that this script has finished before the episode dialog opens. The script for
        // that dialog can send its command, as no further dialog follows.
        dialog.PostMessageW(WM_COMMAND, ID_RPLS_PLAY, 0);
    });
    ModalScript episodes;
    episodes.Arm([] { return ForegroundAs<CMultiPlsDlg>() != nullptr; }, [] {
        CMultiPlsDlg& dialog = *ForegroundAs<CMultiPlsDlg>();
        // Rows count from 0, so row 1 is the second episode and the title to wait for is "two".
        SelectOnly(dialog.List(), 1);
        dialog.SendMessageW(WM_COMMAND, ID_MPLS_OK, 0);
    });
    frame->PostMessageW(WM_COMMAND, ID_RECENT_LIST, 0);
    ASSERT_TRUE(RunUntil([&] {
        return frame->State().m_nPlayKind == PLAY_KIND_ONLINE && frame->GetWindowTextString() == L"two";
    }));
    EXPECT_TRUE(recent.Ran());
    EXPECT_TRUE(episodes.Ran());
    ASSERT_TRUE(RunUntil([&] { return SessionPlaying(); }));
}

// A script standing in for the desktop's opener: writes its arguments, one a line, and ends with
// `status` (non-zero: it found no browser).
std::filesystem::path RecordingOpener(const std::filesystem::path& folder, int status = 0)
{
    const auto script = folder / "opener";
    // The arguments go to a temporary name and are then renamed, so a test that waits for "args"
    // to exist does not read a half-written file. The exit status comes last, which means the
    // arguments are recorded even when the script reports failure.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << (folder / "args").string()
                          << ".tmp\"\nmv \"" << (folder / "args").string() << ".tmp\" \"" << (folder / "args").string()
                          << "\"\nexit " << status << "\n";
    // A newly written file is not executable, and the opener has to be started as a program.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

TEST_F(OnlineFlowTest, SearchHandsTheEncodedKeywordToTheOpenerAndClosesOnlyWhenItOpenedThePage)
{
    ASSERT_NE(CreateFrame(), nullptr);
    {
        // The endpoint is stored after the frame exists, so the search has to read it when it is
        // used and not at start-up. The inner scope ends the key's life before the first search.
        CConfigKey key;
        key.WriteString(L"SearchEndpoint", L"http://search.example");
    }
    // The space, the & and the % of "假期 & 50%" are encoded like the UTF-8 bytes of the Chinese
    // characters. The line break at the end comes from the script, which prints one argument a
    // line.
    const std::string encoded = "http://search.example/s?e=v&q=%E5%81%87%E6%9C%9F%20%26%2050%25\n";
    struct Case {
        std::wstring keyword;
        bool openerThere;
        int openerStatus;
        std::string expectedArgs;  // empty: nothing opened and the player stays
    };
    // The row that succeeds has to stay last: it closes the player, and all rows share one frame.
    const Case cases[] = {
        {L"   ", true, 0, ""},
        {L"假期 & 50%", false, 0, ""},
        // Started, but it found no browser: the player says so and stays.
        {L"假期 & 50%", true, 3, encoded},
        {L"假期 & 50%", true, 0, encoded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.keyword));
        // A file left by the previous row would pass for this row's result.
        std::filesystem::remove(temp / "args");
        port::shell::SetUrlOpener(c.openerThere ? RecordingOpener(temp.path(), c.openerStatus) : temp / "no-such-opener");
        // A box is due when a real keyword finds no opener, or when the opener ends with a
        // non-zero status. A blank keyword opens nothing and asks nothing, so its row scripts no
        // answer.
        const bool said = (!c.openerThere && c.keyword != L"   ") || c.openerStatus != 0;
        ui::testing::ClearShownMessageBoxes();
        ui::testing::ScriptMessageBoxes(said ? std::vector<int>{IDOK} : std::vector<int>{});
        ModalScript script;
        script.Arm([] { return ForegroundAs<CKxInputDlg>() != nullptr; }, [&] {
            CKxInputDlg& input = *ForegroundAs<CKxInputDlg>();
            input.GetDlgItem(IDC_INPUT_EDIT)->SetWindowTextW(c.keyword.c_str());
            input.SendMessageW(WM_COMMAND, ID_INPUT_OK, 0);
        });
        frame->PostMessageW(WM_COMMAND, ID_VIDEO_SEARCH, 0);
        // Waits until the dialog has been answered and has also gone, so that the checks below see
        // what the search led to.
        ASSERT_TRUE(RunUntil([&] { return script.Ran() && !ForegroundAs<CKxInputDlg>(); }));
        // Tested ahead of the arguments, because the row with status 3 expects arguments too but
        // leaves the player open; the last branch would wait in vain for it to close.
        if (c.openerStatus != 0) {
            ASSERT_TRUE(RunUntil([&] { return !ui::testing::ShownMessageBoxes().empty(); }));
            EXPECT_EQ(ui::testing::ShownMessageBoxes().front().text, L"无法打开网页浏览器!");
            EXPECT_TRUE(FrameAlive());
            EXPECT_EQ(testsupport::ReadText(temp / "args"), c.expectedArgs);
        } else if (c.expectedArgs.empty()) {
            // The condition never holds, so this simply runs events for 200 ms, giving an unwanted
            // opener time to leave its file before its absence is checked.
            RunUntil([] { return false; }, 200);
            EXPECT_TRUE(FrameAlive());
            EXPECT_FALSE(std::filesystem::exists(temp / "args"));
        } else {
            // The frame closes only after the opener has reported success, so the recorded
            // arguments and the closing are awaited together.
            ASSERT_TRUE(RunUntil([&] { return std::filesystem::exists(temp / "args") && !FrameAlive(); }));
            EXPECT_EQ(testsupport::ReadText(temp / "args"), c.expectedArgs);
        }
    }
}

}  // namespace
}  // namespace apptest

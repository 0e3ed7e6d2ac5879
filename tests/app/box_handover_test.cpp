// A play handed over by a second start while one of the window's boxes or dialogs is open goes
// on as any play once the box has gone: its kind, item, title, time text, slider, buffering,
// state button and history record stay its own, and the box's answer still does what it did. A
// play paused under a box plays on when the box closes, unless the answer left it.
#include <gtest/gtest.h>

#include <Qt>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "app/dialogs/file_view_dlg.h"
#include "app/dialogs/kx_input_dlg.h"
#include "app/dialogs/local_pls_dialog.h"
#include "app/dialogs/multi_pls_dlg.h"
#include "app/dialogs/recent_pls_dialog.h"
#include "app/dialogs/setting_dlg.h"
#include "app/dialogs/soft_about.h"
#include "app/dialogs/time_seek_slider.h"
#include "app/dialogs/update_dlg.h"
#include "app/frame/app_messages.h"
#include "app/frame/command_ids.h"
#include "app/frame/startup_sequence.h"
#include "platform/text.h"
#include "service/net/update_request.h"
#include "service/stores/store_paths.h"
#include "tests/app/long_clip.h"
#include "tests/app/modal_script.h"
#include "tests/app/online_flow_fixture.h"
#include "tests/support/service_fault_plan.h"

namespace apptest {
namespace {

using testsupport::ServiceFault;
using testsupport::ServiceFaultKind;

// What is handed over while the box is open.
enum class Item { None, Local, Progressive, Live };

enum class Box {
    Recommendation,  // 是否获取视频推荐列表? after a local play ended
    Update,          // 检测新版本播放器,是否开始下载?
    Categories,      // 是否获取视频分类推荐列表?
    Exit,            // 您确定退出Tovalu？
    Resume,          // 是否继续上次播放? of an entry chosen in the recent list
    TooOld,          // the player-too-old question
    BigVideo,        // 温馨提示 over a local play
    OutOfMemory,     // 内存分配失败!
    Traffic,         // 流量统计
    About,
    Settings,
    LocalPlaylist,   // key 1 over a local play
    RecentList,      // key 7
    Picker,          // the open-file command
    EpisodeList,
    TimeSeek,        // a tap on the time of a local play
    UpdateDialog,    // 检查更新
    Search,          // the search's text input
};

// How the box ends once the play handed over has opened.
enum class Answer { Yes, No, Escape, ClosedByHandOver };

struct BoxCase {
    const char* name;
    Box box;
    Item item;
    Answer answer;
    // The server of a live channel has nothing newer for a while once the box was answered: the
    // play says it waits and goes on by itself.
    bool liveStall = false;
    // The item is queued by the window itself, as a start's own file is, instead of being handed
    // over (which brings the window to the front).
    bool queued = false;
};

void PrintTo(const BoxCase& c, std::ostream* out)
{
    *out << c.name;
}

bool IsMessageBox(Box box)
{
    switch (box) {
    case Box::Recommendation:
    case Box::Update:
    case Box::Categories:
    case Box::Exit:
    case Box::Resume:
    case Box::TooOld:
    case Box::BigVideo:
    case Box::OutOfMemory:
    case Box::Traffic:
        return true;
    default:
        return false;
    }
}

const wchar_t* BoxText(Box box)
{
    switch (box) {
    case Box::Recommendation: return L"是否获取视频推荐列表?";
    case Box::Update: return L"检测新版本播放器,是否开始下载?";
    case Box::Categories: return L"是否获取视频分类推荐列表?";
    case Box::Exit: return L"您确定退出Tovalu？";
    case Box::Resume: return L"是否继续上次播放?";
    case Box::TooOld: return L"您的播放器版本过低，为了获得更好的在线视频体验，请升级到最新版的Tovalu。";
    case Box::OutOfMemory: return L"内存分配失败!";
    default: return nullptr;
    }
}

// The window in front is the box's dialog.
bool DialogInFront(Box box)
{
    switch (box) {
    case Box::About: return ForegroundAs<CSoftAbout>() != nullptr;
    case Box::Settings: return ForegroundAs<CSettingDlg>() != nullptr;
    case Box::LocalPlaylist: return ForegroundAs<CLocalPlsDialog>() != nullptr;
    case Box::RecentList: return ForegroundAs<CResentPlsDialog>() != nullptr;
    case Box::Picker: return ForegroundAs<CFileViewDlg>() != nullptr;
    case Box::EpisodeList: return ForegroundAs<CMultiPlsDlg>() != nullptr;
    case Box::TimeSeek: return ForegroundAs<CTimeSeekSlider>() != nullptr;
    case Box::UpdateDialog: return ForegroundAs<CUpdateDlg>() != nullptr;
    case Box::Search: return ForegroundAs<CKxInputDlg>() != nullptr;
    default: return false;
    }
}

class BoxHandOverTest : public OnlineFlowTest, public ::testing::WithParamInterface<BoxCase> {
protected:
    // A stalling live play runs through what it holds, then through three segments fetched
    // afresh: a bound for each of the two, ample on a loaded machine.
    static constexpr int kStallStepMs = 6 * kPlayTimeoutMs;

    // A 30 s clip served for progressive play as "prog.mp4" and as the live channel "chan".
    void StartItems()
    {
        ServiceDoubleOptions options;
        options.folder = ServedFolder({"prog.mp4", "chan.mp4"}, LongClipPath());
        options.liveFrom = {"chan.mp4"};
        options.liveSegmentLimit = 1000;
        options.updateTag = "N";
        StartServiceWith(std::move(options));
    }

    // A few segments from now the server has nothing newer until the test clears the fault,
    // once the play has run through the three segments it holds and says it waits. (Counted from
    // the requests logged so far, with room for one on its way from each of the two live
    // sessions.)
    void StallTheChannelSoon()
    {
        const int next = static_cast<int>(service->Log("STRAVO_DOWNLOAD").size()) + 2;
        service->AddFault(
            ServiceFault{"STRAVO_DOWNLOAD", next, ServiceFaultKind::Result, 10, 1, std::chrono::hours(1)});
    }

    std::wstring ItemPath(Item item)
    {
        switch (item) {
        case Item::Local:
            return LongClipPath().wstring();
        case Item::Progressive:
            return WriteSeedFile("prog.kxs", {"prog.mp4"}).wstring();
        case Item::Live: {
            const auto seed = store::SeedFolder() / "chan.kxs";
            std::filesystem::create_directories(seed.parent_path());
            std::ofstream(seed, std::ios::binary) << service->SeedFile("chan");
            return seed.wstring();
        }
        case Item::None:
            break;
        }
        return {};
    }

    // The play the item at `path` makes has opened (under the box).
    bool ItemOpened(Item item, const std::wstring& path) const
    {
        const int kind = item == Item::Local ? PLAY_KIND_LOCAL : PLAY_KIND_ONLINE;
        const PlaySessionState state = SessionState();
        const bool opened = state >= PlaySessionState::Opened && state <= PlaySessionState::Playing;
        if (frame->State().m_nPlayKind != kind || !opened)
            return false;
        const int mode = frame->State().m_stCurMedia.mode;
        if (item == Item::Local)
            return frame->State().m_strLocalFile == path;
        return item == Item::Live ? mode == MEDIA_MODE_LIVE : mode == MEDIA_MODE_PROGRESSIVE;
    }

    // A local play before the box: the portrait clip, in the local playlist, playing.
    void PlayFirstFile()
    {
        const std::wstring path = PortraitClipPath().wstring();
        frame->AddToLocalPlaylist(path);
        frame->QueuePlay(path, OPEN_LOCAL_FILE, PLAY_SOURCE_LOCAL);
        ASSERT_TRUE(RunUntil([&] { return SessionPlaying() && frame->State().m_bSeekable == 1; }));
    }

    // Opens the box; returns once it has gone (or, for a posted one, once it was asked for).
    void OpenBox(Box box)
    {
        const HWND window = frame->GetSafeHwnd();
        switch (box) {
        case Box::Recommendation:
            frame->QueuePlay(mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst).wstring(), OPEN_LOCAL_FILE,
                             PLAY_SOURCE_LOCAL);
            break;
        case Box::Update:
            ::PostMessageW(window, WM_UPDATE_RESULT, 0, UPDATE_RESULT_NEW_VERSION);
            break;
        case Box::Categories:
            ::PostMessageW(window, WM_ASK_FETCH_CATEGORIES, 0, 0);
            break;
        case Box::Exit:
            ::SendMessageW(window, WM_KEYDOWN, '0', 0);
            break;
        case Box::Resume:
            ChooseRecentEntryPlayedBefore();
            break;
        case Box::TooOld:
            ::PostMessageW(window, WM_PLAYER_TOO_OLD, 0, 0);
            break;
        case Box::BigVideo:
            frame->CheckBigVideo(800, 600);
            break;
        case Box::OutOfMemory:
            ::SendMessageW(window, WM_OUT_OF_MEMORY, 0, 0);
            break;
        case Box::Traffic:
            ::SendMessageW(window, WM_COMMAND, ID_TRAFFIC_STATS, 0);
            break;
        case Box::About:
            ::SendMessageW(window, WM_COMMAND, ID_ABOUT, 0);
            break;
        case Box::Settings:
            ::SendMessageW(window, WM_COMMAND, ID_SETTINGS, 0);
            break;
        case Box::LocalPlaylist:
            ::SendMessageW(window, WM_KEYDOWN, '1', 0);
            break;
        case Box::RecentList:
            ::SendMessageW(window, WM_KEYDOWN, '7', 0);
            break;
        case Box::Picker:
            ::SendMessageW(window, WM_COMMAND, ID_OPEN_FILE, 0);
            break;
        case Box::EpisodeList:
            ::SendMessageW(window, WM_COMMAND, ID_EPISODE_LIST, 0);
            break;
        case Box::TimeSeek:
            ::SendMessageW(window, WM_COMMAND, ID_TIME_TAP, 0);
            break;
        case Box::UpdateDialog:
            ::SendMessageW(window, WM_COMMAND, ID_CHECK_UPDATE, 0);
            break;
        case Box::Search:
            ::SendMessageW(window, WM_COMMAND, ID_VIDEO_SEARCH, 0);
            break;
        }
    }

    // The recent list's only entry, played for 5 s before, is chosen: its question comes next.
    void ChooseRecentEntryPlayedBefore()
    {
        const auto seed = WriteSeedFile("earlier.kxs", {"prog.mp4"});
        ASSERT_NE(Document(), nullptr);
        Document()->AddOnlineEntry(L"earlier", seed.wstring(), Utf8ToWide(service->MediaUrl("prog.mp4")),
                                   L"1-1 10:00", 5000, 0);
        ModalScript recent;
        recent.Arm([] { return ForegroundAs<CResentPlsDialog>() != nullptr; }, [] {
            CResentPlsDialog& dialog = *ForegroundAs<CResentPlsDialog>();
            SelectOnly(dialog.List(), 0);
            dialog.PostMessageW(WM_COMMAND, ID_RPLS_PLAY, 0);
        });
        ::SendMessageW(frame->GetSafeHwnd(), WM_KEYDOWN, '7', 0);
        EXPECT_TRUE(recent.Ran());
    }

    bool BoxOpen(Box box) const
    {
        if (!IsMessageBox(box))
            return DialogInFront(box);
        if (!ui::testing::IsMessageBoxOpen())
            return false;
        const auto shown = ui::testing::ShownMessageBoxes();
        const wchar_t* text = BoxText(box);
        return !shown.empty() && (!text || shown.back().text == text);
    }

    // The play goes on by itself as any play: its kind and title, the state button, time text
    // and slider following it, its history record. A live play whose server waits says so and
    // goes on once the server does.
    void ExpectPlaysOn(Item item, const std::wstring& title, bool liveStall)
    {
        const MainFrameState& state = frame->State();
        const bool local = item == Item::Local || item == Item::None;
        EXPECT_EQ(state.m_nPlayKind, local ? PLAY_KIND_LOCAL : PLAY_KIND_ONLINE);
        ASSERT_TRUE(RunUntil([&] { return SessionPlaying() && state.m_nStateCmd == ID_STOP; }))
            << "state " << static_cast<int>(SessionState()) << ", status " << WideToUtf8(frame->View().StatusText());
        EXPECT_EQ(frame->GetWindowTextString(), title);
        EXPECT_EQ(frame->View().GetMode(), CPlayView::MODE_VIDEO);
        int from = state.m_nPosition;
        const std::wstring shownFrom = frame->Panel().TimeText();
        if (liveStall) {
            // The server has something newer again once the play said it waits; it goes on from
            // there by itself.
            ASSERT_TRUE(RunUntil([&] { return frame->View().StatusText() == L"缓冲数据..."; }, kStallStepMs))
                << "never said it waits; stood at " << state.m_nPosition << " ms, status "
                << WideToUtf8(frame->View().StatusText());
            from = state.m_nPosition;
            service->ClearFaults();
        }
        // Two seconds and a half on.
        EXPECT_TRUE(RunUntil(
            [&] {
                return SessionPlaying() && state.m_nPosition >= from + 2500 && frame->Panel().TimeText() != shownFrom;
            },
            liveStall ? kStallStepMs : kPlayTimeoutMs))
            << "stood at " << state.m_nPosition << " ms from " << from << ", time text "
            << WideToUtf8(frame->Panel().TimeText()) << ", status " << WideToUtf8(frame->View().StatusText());
        EXPECT_EQ(state.m_nErrorState, 0);
        if (item == Item::Live) {
            EXPECT_NE(frame->Panel().TimeText().find(L"直播"), std::wstring::npos) << WideToUtf8(frame->Panel().TimeText());
        } else {
            EXPECT_EQ(frame->Slider().IsSeekEnabled(), 1);
            EXPECT_GT(frame->Slider().GetPosition(), 0.0f);
        }
        if (local) {
            EXPECT_FALSE(state.m_stHistory.FILENAME.empty());
        } else {
            EXPECT_EQ(state.m_stHistory.PLAYURL, state.m_stCurMedia.url);
        }
    }
};

TEST_P(BoxHandOverTest, TheHandedOverPlayGoesOnAsAnyPlayWhenTheBoxCloses)
{
    const BoxCase& c = GetParam();
    StartItems();
    // Before the first run's last question; every other start is past them.
    if (c.box == Box::Recommendation)
        CConfigKey().WriteDword(L"bfilerelate", 1);
    ASSERT_NE(CreateFrame(), nullptr);
    ui::testing::ClearShownMessageBoxes();
    const bool playFirst = c.item == Item::None || c.box == Box::BigVideo || c.box == Box::OutOfMemory ||
                           c.box == Box::LocalPlaylist || c.box == Box::TimeSeek;
    if (playFirst) {
        ASSERT_NO_FATAL_FAILURE(PlayFirstFile());
    }
    const std::wstring path = ItemPath(c.item);

    // Inside the box's loop: the item is handed over, its play opens under the box, then the box
    // is answered.
    bool openedUnder = false;
    std::wstring itemTitle = L"long clip";
    ModalScript inBox;
    inBox.Arm([&] { return BoxOpen(c.box); }, [&] {
        CDialog* dialog = IsMessageBox(c.box) ? nullptr : ForegroundAs<CDialog>();
        if (c.item != Item::None) {
            if (c.queued && c.item == Item::Local)
                frame->QueuePlay(path, OPEN_LOCAL_FILE, PLAY_SOURCE_LOCAL);
            else if (c.queued)
                frame->QueuePlay(path, OPEN_SEED_FILE, PLAY_SOURCE_COMMAND_LINE);
            else
                CMainFrame::PostHandOver(frame->GetSafeHwnd(), path);
            openedUnder = RunUntil([&] { return ItemOpened(c.item, path); });
            if (c.item != Item::Local)
                itemTitle = frame->State().m_stCurMedia.title;
        }
        // The stall comes after the answer, however long the play took to open under the box.
        if (c.liveStall)
            StallTheChannelSoon();
        switch (c.answer) {
        case Answer::Yes: ui::testing::AnswerOpenMessageBox(IDYES); break;
        case Answer::No: ui::testing::AnswerOpenMessageBox(IDNO); break;
        case Answer::Escape:
            ui::testing::PressQtKey(Qt::Key_Escape);
            // The key goes to the window in front: a dialog that lost it to the hand-over keeps
            // it no more. Failed, and closed so that the test ends.
            if (dialog && !RunUntil([&] { return dialog->IsEnding(); })) {
                ADD_FAILURE() << "Escape did not reach the dialog";
                dialog->EndDialog(IDCANCEL);
            }
            break;
        case Answer::ClosedByHandOver:
            // One the hand-over did not close is failed, and closed so that the test ends.
            if (dialog && !dialog->IsEnding()) {
                ADD_FAILURE() << "the dialog stayed open after the hand-over";
                dialog->EndDialog(IDCANCEL);
            }
            break;
        }
    });
    // A Yes that opens the update dialog: it opens, and is left with Escape.
    const bool yesOpensUpdate = c.answer == Answer::Yes && (c.box == Box::Update || c.box == Box::TooOld);
    ModalScript updateDialog;
    if (yesOpensUpdate)
        updateDialog.Arm([&] { return inBox.Ran() && ForegroundAs<CUpdateDlg>() != nullptr; },
                         [] { ui::testing::PressQtKey(Qt::Key_Escape); });

    OpenBox(c.box);
    ASSERT_TRUE(RunUntil([&] {
        return inBox.Ran() && !BoxOpen(c.box) && !ui::testing::IsMessageBoxOpen() &&
               (!yesOpensUpdate || updateDialog.Ran());
    }, 4 * kPlayTimeoutMs));
    if (c.item != Item::None) {
        ASSERT_TRUE(openedUnder) << "the item handed over did not open under the box";
    }
    EXPECT_EQ(updateDialog.Ran(), yesOpensUpdate);
    // The answer took nothing over from the play: no error line of the question, no update's
    // busy line over it.
    EXPECT_NE(frame->View().StatusText(), L"版本不兼容!");
    EXPECT_NE(frame->View().StatusText(), L"更新视频推荐...");
    EXPECT_NE(frame->State().m_nBusyKind, 2);

    if (c.box == Box::Exit && c.answer == Answer::Yes) {
        // The answer leaves the play: the window closes.
        EXPECT_TRUE(RunUntil([&] { return !FrameAlive(); }));
        frame = nullptr;
        return;
    }
    const bool itemPlays = c.item != Item::None;
    ExpectPlaysOn(c.item, itemPlays ? itemTitle : L"portrait clip", c.liveStall);

    // What the answer did, besides.
    switch (c.box) {
    case Box::Recommendation:
        EXPECT_EQ(g_Settings.m_nFirstRunState, 2);
        EXPECT_EQ(g_Settings.m_bAutoGetRecmd != 0, c.answer == Answer::Yes);
        if (c.answer == Answer::Yes) {
            EXPECT_TRUE(RunUntil([&] { return !service->Log("STRAVO_SEEDSTAT").empty(); }));
        }
        break;
    case Box::Categories:
        if (c.answer == Answer::Yes) {
            EXPECT_TRUE(RunUntil([&] { return !service->Log("STRAVO_QUERY_HOT").empty(); }));
        }
        break;
    case Box::Resume:
        // The entry chosen before the hand-over is not played over it.
        EXPECT_EQ(frame->QueuedRequests(), 0u);
        EXPECT_EQ(frame->State().m_nResumePos, 0);
        break;
    default:
        break;
    }
}

constexpr Answer kYes = Answer::Yes;
constexpr Answer kNo = Answer::No;
constexpr Answer kEscape = Answer::Escape;
constexpr Answer kClosed = Answer::ClosedByHandOver;

INSTANTIATE_TEST_SUITE_P(
    Table, BoxHandOverTest,
    ::testing::Values(
        // The first run's last question, after a local play ended.
        BoxCase{"RecommendationEscapeLocal", Box::Recommendation, Item::Local, kEscape},
        BoxCase{"RecommendationYesProgressive", Box::Recommendation, Item::Progressive, kYes},
        BoxCase{"RecommendationNoLiveThatStalls", Box::Recommendation, Item::Live, kNo, true},
        // Questions and boxes of the window.
        BoxCase{"UpdateNoLocal", Box::Update, Item::Local, kNo},
        // A start's own file that opens under the question, with the window behind it.
        BoxCase{"UpdateNoLocalOpenedUnderIt", Box::Update, Item::Local, kNo, false, true},
        BoxCase{"UpdateEscapeProgressiveOpenedUnderIt", Box::Update, Item::Progressive, kEscape, false, true},
        BoxCase{"UpdateYesLive", Box::Update, Item::Live, kYes},
        BoxCase{"CategoriesYesLocal", Box::Categories, Item::Local, kYes},
        BoxCase{"CategoriesYesLiveThatStalls", Box::Categories, Item::Live, kYes, true},
        BoxCase{"CategoriesNoProgressive", Box::Categories, Item::Progressive, kNo},
        BoxCase{"ExitNoLocal", Box::Exit, Item::Local, kNo},
        BoxCase{"ExitEscapeProgressive", Box::Exit, Item::Progressive, kEscape},
        BoxCase{"ExitYesLeavesThePlay", Box::Exit, Item::Local, kYes},
        BoxCase{"ResumeYesLocal", Box::Resume, Item::Local, kYes},
        BoxCase{"ResumeNoLive", Box::Resume, Item::Live, kNo},
        BoxCase{"TooOldNoProgressive", Box::TooOld, Item::Progressive, kNo},
        BoxCase{"TooOldYesLocal", Box::TooOld, Item::Local, kYes},
        BoxCase{"BigVideoLocal", Box::BigVideo, Item::Local, kEscape},
        BoxCase{"BigVideoLive", Box::BigVideo, Item::Live, kEscape},
        BoxCase{"OutOfMemoryLocal", Box::OutOfMemory, Item::Local, kEscape},
        BoxCase{"TrafficProgressive", Box::Traffic, Item::Progressive, kEscape},
        BoxCase{"TrafficLocalOpenedUnderIt", Box::Traffic, Item::Local, kEscape, false, true},
        // Dialogs: the hand-over closes those it can, the rest are left with Escape.
        BoxCase{"AboutLive", Box::About, Item::Live, kClosed},
        BoxCase{"SettingsLocal", Box::Settings, Item::Local, kClosed},
        BoxCase{"LocalPlaylistProgressive", Box::LocalPlaylist, Item::Progressive, kClosed},
        BoxCase{"RecentListLocal", Box::RecentList, Item::Local, kClosed},
        BoxCase{"PickerLive", Box::Picker, Item::Live, kClosed},
        BoxCase{"EpisodeListLocal", Box::EpisodeList, Item::Local, kClosed},
        BoxCase{"TimeSeekProgressive", Box::TimeSeek, Item::Progressive, kClosed},
        BoxCase{"UpdateDialogLocal", Box::UpdateDialog, Item::Local, kEscape},
        BoxCase{"SearchProgressive", Box::Search, Item::Progressive, kEscape},
        // Nothing handed over: the play the box paused plays on when it is left.
        BoxCase{"LocalPlaylistLeftPlaysOn", Box::LocalPlaylist, Item::None, kEscape},
        BoxCase{"RecentListLeftPlaysOn", Box::RecentList, Item::None, kEscape},
        BoxCase{"PickerLeftPlaysOn", Box::Picker, Item::None, kEscape},
        BoxCase{"UpdateDialogLeftPlaysOn", Box::UpdateDialog, Item::None, kEscape},
        BoxCase{"ExitNoPlaysOn", Box::Exit, Item::None, kNo}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace apptest

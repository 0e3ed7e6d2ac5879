// Local files through the main frame's menu: a file picked in the file picker plays and joins the
// local playlist, previous and next play the playlist's neighbours, and a file that cannot be
// played is marked in the playlist while the play stops there.
#include <gtest/gtest.h>

#include <Qt>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/frame/command_ids.h"
#include "app/settings/config_key.h"
#include "app/dialogs/file_view_dlg.h"
#include "app/dialogs/local_pls_dialog.h"
#include "app/settings/player_settings.h"
#include "app/dialogs/setting_dlg.h"
#include "platform/text.h"
#include "port/waveout/control.h"
#include "port/win32/file_names.h"
#include "service/app_context.h"
#include "service/stores/local_pls_store.h"
#include "service/stores/store_file.h"
#include "service/session/play_session.h"
#include "tests/app/app_test_env.h"
#include "tests/app/long_clip.h"
#include "tests/app/modal_script.h"
#include "tests/media/media_fixtures.h"
#include "tests/support/scoped_env.h"

namespace apptest {
namespace {

namespace fs = std::filesystem;

class LocalFlowTest : public FrameTest {
protected:
    LocalFlowTest() : audio(port::WaveBackendKind::Null)
    {
        home = temp / "home";
        videos = home / "Videos";
        fs::create_directories(home / ".config");
        fs::create_directories(videos);
        std::ofstream(home / ".config/user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n";
        env.push_back(std::make_unique<testsupport::ScopedEnvVar>("HOME", home.string()));
        env.push_back(std::make_unique<testsupport::ScopedEnvVar>("XDG_CONFIG_HOME", (home / ".config").string()));
        ui::testing::ScriptMessageBoxes({});
    }

    // A copy of `source` in the videos folder under `name`.
    fs::path Clip(const fs::path& source, const std::string& name)
    {
        const fs::path to = videos / name;
        fs::copy_file(source, to, fs::copy_options::overwrite_existing);
        return to;
    }
    fs::path ShortClip(const std::string& name)
    {
        return Clip(mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst), name);
    }
    fs::path LongClip(const std::string& name) { return Clip(LongClipPath(), name); }
    fs::path BrokenClip(const std::string& name)
    {
        return Clip(mediatest::FixturePath(mediatest::Fixture::Mp4HeadersOnly), name);
    }

    static CLocalPlsStore& Store() { return *CAppContext::GetInstance()->LocalPlaylist(); }
    // The playlist in this order (the store puts each new file in front).
    static void FillPlaylist(const std::vector<fs::path>& files)
    {
        for (auto at = files.rbegin(); at != files.rend(); ++at)
            ASSERT_TRUE(Store().Add(at->filename().wstring(), at->wstring(), L"1-1 00:00"));
    }
    static std::vector<PlaylistEntry> Entries()
    {
        std::vector<PlaylistEntry> entries;
        Store().GetEntries(entries);
        return entries;
    }

    bool Playing(const fs::path& file) const
    {
        const CPlaySession* session = frame ? frame->Session() : nullptr;
        return session && session->GetState() == PlaySessionState::Playing &&
               frame->State().m_strLocalFile == file.wstring();
    }

    // Runs `body` inside the modal loop of the dialog of type T once it is in front; a dialog the
    // body left open ends, so a failed expectation cannot hang the test.
    template <class T>
    void WhenOpen(std::function<void(T&)> body)
    {
        script = std::make_unique<ModalScript>();
        script->Arm([] { return ForegroundAs<T>() != nullptr; }, [this, body] {
            T& dialog = *ForegroundAs<T>();
            const HWND window = dialog.m_hWnd;
            titleInDialog = frame->GetWindowTextString();
            body(dialog);
            ui::testing::ProcessEvents(0);
            if (::IsWindow(window) && CWnd::FromHandle(window) == &dialog && !dialog.IsEnding())
                dialog.EndDialog(IDABORT);
        });
    }
    // Picks `name` in the first place of the file picker (the videos folder).
    void PickInPicker(const std::wstring& name)
    {
        WhenOpen<CFileViewDlg>([name](CFileViewDlg& d) {
            CTreeCtrl& tree = d.Tree();
            const HTREEITEM top = tree.GetRootItem();
            tree.Expand(top, TVE_EXPAND);
            for (HTREEITEM at = tree.GetChildItem(top); at; at = tree.GetNextSiblingItem(at))
                if (tree.GetItemText(at) == name)
                    tree.SelectItem(at);
            d.SendMessageW(WM_COMMAND, ID_FILE_VIEW_OK, 0);
        });
    }
    // Plays entry `index` from the local playlist dialog, after noting its texts.
    void PlayFromPlaylist(int index)
    {
        WhenOpen<CLocalPlsDialog>([this, index](CLocalPlsDialog& d) {
            listTexts.clear();
            for (int i = 0; i < d.List().GetItemCount(); ++i)
                listTexts.push_back(d.List().GetItemText(i));
            d.List().SetItemState(-1, 0, LVIS_SELECTED);
            d.List().SetItemState(index, LVIS_SELECTED, LVIS_SELECTED);
            d.SendMessageW(WM_COMMAND, ID_LPLS_PLAY, 0);
        });
        frame->SendMessageW(WM_COMMAND, ID_LOCAL_PLAY, 0);
    }

    port::ScopedWaveBackend audio;
    fs::path home;
    fs::path videos;
    std::vector<std::unique_ptr<testsupport::ScopedEnvVar>> env;
    std::unique_ptr<ModalScript> script;
    std::wstring titleInDialog;
    std::vector<std::wstring> listTexts;
};

TEST_F(LocalFlowTest, OpenFilePlaysThePickedFileAloneAndPutsItFirstInThePlaylist)
{
    const fs::path older = ShortClip("older.mp4");
    const fs::path picked = ShortClip("picked one.mp4");
    ASSERT_NE(CreateFrame(), nullptr);
    FillPlaylist({older});

    PickInPicker(L"picked one.mp4");
    frame->SendMessageW(WM_COMMAND, ID_OPEN_FILE, 0);
    ASSERT_TRUE(script->Ran());
    EXPECT_EQ(titleInDialog, L"文件管理器");
    ASSERT_TRUE(RunUntil([&] { return Playing(picked); }));
    EXPECT_EQ(frame->GetWindowTextString(), L"picked one");
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].file, picked.wstring());
    EXPECT_EQ(entries[0].title, L"picked one.mp4");
    EXPECT_EQ(frame->LocalPlaylist().CurrentIndex(), 0);

    // A file opened on its own does not go on to the playlist's next entry at its end.
    ASSERT_TRUE(RunUntil([&] { return frame->State().m_nPlayKind == PLAY_KIND_NONE; }));
    EXPECT_EQ(frame->State().m_strLocalFile, picked.wstring());
    EXPECT_EQ(frame->GetWindowTextString(), L"Tovalu");
}

TEST_F(LocalFlowTest, BackingOutOfThePickerRestoresTheTitleAndPlaysNothing)
{
    ShortClip("a.mp4");
    ASSERT_NE(CreateFrame(), nullptr);
    // An empty playlist sends the local play command to the picker as well.
    for (UINT command : {ID_OPEN_FILE, ID_LOCAL_PLAY}) {
        SCOPED_TRACE(command);
        WhenOpen<CFileViewDlg>([](CFileViewDlg& d) { d.SendMessageW(WM_COMMAND, ID_FILE_VIEW_BACK, 0); });
        frame->SendMessageW(WM_COMMAND, command, 0);
        ASSERT_TRUE(script->Ran());
        EXPECT_EQ(titleInDialog, L"文件管理器");
        EXPECT_EQ(frame->GetWindowTextString(), L"Tovalu");
        EXPECT_EQ(frame->QueuedRequests(), 0u);
        EXPECT_EQ(frame->State().m_nPlayKind, PLAY_KIND_NONE);
        EXPECT_TRUE(Entries().empty());
    }
}

// The open-file command readies a running play for its picker the same way whether it comes as a
// command, from the options menu opened by the first soft key or from that menu opened by a tap
// on the menu bar: without background play the play pauses, and plays on when the picker was left;
// with it the play goes on without its picture, which comes back with the frame.
TEST_F(LocalFlowTest, OpenFileReadiesARunningPlayHoweverTheCommandArrives)
{
    const fs::path clip = LongClip("long.mp4");
    ASSERT_NE(CreateFrame(), nullptr);
    enum class Way { Command, OptionsByKey, OptionsByTap };
    struct Case {
        Way way;
        bool backgroundPlay;
    };
    const Case cases[] = {{Way::Command, false},     {Way::Command, true},      {Way::OptionsByKey, false},
                          {Way::OptionsByKey, true}, {Way::OptionsByTap, false}, {Way::OptionsByTap, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "way " << static_cast<int>(c.way) << ", background play "
                                        << c.backgroundPlay);
        g_Settings.m_bBkPlayVideo = c.backgroundPlay;
        frame->QueuePlay(clip.wstring(), OPEN_LOCAL_FILE, 4);
        ASSERT_TRUE(RunUntil([&] { return Playing(clip); }));
        CPlaySession& session = *frame->Session();

        PlaySessionState stateUnderPicker = PlaySessionState::Idle;
        bool videoUnderPicker = true;
        bool dialogPauseUnderPicker = false;
        WhenOpen<CFileViewDlg>([&](CFileViewDlg& d) {
            stateUnderPicker = session.GetState();
            videoUnderPicker = session.IsVideoVisible();
            dialogPauseUnderPicker = frame->State().m_bDialogPause;
            d.SendMessageW(WM_COMMAND, ID_FILE_VIEW_BACK, 0);
        });
        switch (c.way) {
        case Way::Command:
            frame->PostMessageW(WM_COMMAND, ID_OPEN_FILE, 0);
            break;
        case Way::OptionsByKey:
            ui::testing::ScriptPopupMenus({ID_OPEN_FILE});
            ui::testing::PressQtKey(Qt::Key_F1);
            break;
        case Way::OptionsByTap: {
            ui::testing::ScriptPopupMenus({ID_OPEN_FILE});
            RECT bar{};
            ::GetWindowRect(frame->MenuBar(), &bar);
            ui::testing::Tap(POINT{bar.left + 10, (bar.top + bar.bottom) / 2});
            break;
        }
        }
        ASSERT_TRUE(RunUntil([&] { return script->Ran() && !ForegroundAs<CFileViewDlg>(); }, 10000));
        ui::testing::ProcessEvents();
        if (c.backgroundPlay) {
            EXPECT_EQ(stateUnderPicker, PlaySessionState::Playing);
            EXPECT_FALSE(videoUnderPicker);
            EXPECT_TRUE(RunUntil([&] { return session.IsVideoVisible(); }, 5000));
        } else {
            // Paused for the dialog, not by the user: it plays on once the picker has closed.
            EXPECT_EQ(stateUnderPicker, PlaySessionState::Paused);
            EXPECT_TRUE(dialogPauseUnderPicker);
            EXPECT_FALSE(frame->State().m_bUserPaused);
            EXPECT_TRUE(RunUntil([&] { return session.GetState() == PlaySessionState::Playing; }));
        }
        frame->SendMessageW(WM_COMMAND, ID_STOP, 0);
        ASSERT_TRUE(RunUntil([&] { return frame->State().m_nPlayKind == PLAY_KIND_NONE; }));
    }
}

TEST_F(LocalFlowTest, PreviousAndNextPlayThePlaylistNeighbours)
{
    const std::vector<fs::path> files{LongClip("first.mp4"), LongClip("second.mp4"), LongClip("third.mp4")};
    ASSERT_NE(CreateFrame(), nullptr);
    FillPlaylist(files);

    PlayFromPlaylist(1);
    ASSERT_TRUE(script->Ran());
    EXPECT_EQ(titleInDialog, L"本地播放");
    EXPECT_EQ(listTexts, (std::vector<std::wstring>{L"1.first.mp4", L"2.second.mp4", L"3.third.mp4"}));
    ASSERT_TRUE(RunUntil([&] { return Playing(files[1]); }));

    // At either end the command stays with the file that plays.
    const struct {
        UINT command;
        int expected;
    } steps[] = {{ID_NEXT_FILE, 2}, {ID_NEXT_FILE, 2}, {ID_PREV_FILE, 1}, {ID_PREV_FILE, 0}, {ID_PREV_FILE, 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command == ID_NEXT_FILE ? "next" : "previous");
        frame->SendMessageW(WM_COMMAND, step.command, 0);
        const fs::path& expected = files[static_cast<std::size_t>(step.expected)];
        ASSERT_TRUE(RunUntil([&] { return Playing(expected); }))
            << "playing " << port::WideToFileName(frame->State().m_strLocalFile);
        EXPECT_EQ(frame->LocalPlaylist().CurrentIndex(), step.expected);
        EXPECT_EQ(frame->QueuedRequests(), 0u);
    }
}

TEST_F(LocalFlowTest, ABrokenFileIsMarkedAndTheNextEntryPlaysWhenChosen)
{
    const std::vector<fs::path> files{ShortClip("good.mp4"), BrokenClip("broken.mp4"), ShortClip("after.mp4")};
    ASSERT_NE(CreateFrame(), nullptr);
    FillPlaylist(files);

    // The first entry ends normally and the playlist goes on to the broken one, which fails.
    PlayFromPlaylist(0);
    ASSERT_TRUE(RunUntil([&] { return Playing(files[0]); }));
    ASSERT_TRUE(RunUntil([&] { return frame->View().StatusText() == L"视频格式不支持或是数据已损坏!"; }))
        << "status: " << port::WideToFileName(frame->View().StatusText());
    ASSERT_TRUE(RunUntil([&] { return frame->State().m_nPlayKind == PLAY_KIND_NONE; }));
    EXPECT_EQ(frame->State().m_strLocalFile, files[1].wstring());
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].mediaType, L"0");
    EXPECT_EQ(entries[1].mediaType, L"1");
    EXPECT_EQ(entries[2].mediaType, L"0");

    PlayFromPlaylist(2);
    EXPECT_EQ(listTexts, (std::vector<std::wstring>{L"1.good.mp4", L"X 2.broken.mp4", L"3.after.mp4"}));
    EXPECT_TRUE(RunUntil([&] { return Playing(files[2]); }));
}

// Files handed over by a second start: one that cannot be opened leaves the playlist as it was (the
// file played before keeps its good mark), and only what is a file joins it; a file that is there
// but does not play joins marked, alone.
TEST_F(LocalFlowTest, AHandedOverFailureMarksOnlyItselfAndOnlyFilesJoinThePlaylist)
{
    const fs::path good = ShortClip("good.mp4");
    const fs::path folder = videos / "folder.mp4";
    fs::create_directories(folder);
    const fs::path broken = BrokenClip("broken.mp4");
    ASSERT_NE(CreateFrame(), nullptr);
    const struct {
        const char* what;
        fs::path path;
        const wchar_t* text;
        bool joins;
    } cases[] = {
        {"a missing file", "/no/such.mp4", L"打开视频文件失败!", false},
        {"a missing file by a folder that is there", videos / "gone.mp4", L"打开视频文件失败!", false},
        {"a folder", folder, L"打开视频文件失败!", false},
        {"a URL", "http://127.0.0.1:9/clip.mp4", L"打开视频文件失败!", false},
        {"a file that does not play", broken, L"视频格式不支持或是数据已损坏!", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Store().Clear());
        CMainFrame::PostHandOver(window, good.wstring());
        ASSERT_TRUE(RunUntil([&] { return Playing(good); }));
        ASSERT_TRUE(RunUntil([&] { return frame->State().m_nPlayKind == PLAY_KIND_NONE; }));

        CMainFrame::PostHandOver(window, c.path.wstring());
        ASSERT_TRUE(RunUntil([&] {
            return frame->View().StatusText() == c.text && frame->State().m_nPlayKind == PLAY_KIND_NONE;
        })) << "status: " << port::WideToFileName(frame->View().StatusText());
        EXPECT_EQ(frame->State().m_strLocalFile, c.path.wstring());
        const auto entries = Entries();
        ASSERT_EQ(entries.size(), c.joins ? 2u : 1u);
        EXPECT_EQ(entries.back().file, good.wstring());
        EXPECT_EQ(entries.back().mediaType, L"0");
        if (c.joins) {
            EXPECT_EQ(entries.front().file, c.path.wstring());
            EXPECT_EQ(entries.front().mediaType, L"1");
        }
        // Nothing unseen either: the store holds what the list shows.
        const store::LoadResult saved = store::LoadScrambledXml(Store().File(), kMaxLocalPlaylistBytes);
        ASSERT_EQ(saved.outcome, store::LoadOutcome::Loaded);
        EXPECT_EQ(saved.text.find(c.path.native()) != std::string::npos, c.joins) << saved.text;
        // The list's place stays with the good file when nothing joined.
        std::wstring current;
        frame->LocalPlaylist().GetCurrentPath(current);
        EXPECT_EQ(current, c.joins ? c.path.wstring() : good.wstring());
    }
}

// Saved settings reach the play session at once.
TEST_F(LocalFlowTest, SavedSettingsApplyTheBlockSizeAtOnce)
{
    ASSERT_NE(CreateFrame(), nullptr);
    const struct {
        const wchar_t* block;
        const wchar_t* backlightText;
        std::int32_t blockBytes;
        bool backlight;
    } cases[] = {{L"700KB", L"关闭", 700 * 1024, false}, {L"200KB", L"打开", 200 * 1024, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.block));
        WhenOpen<CSettingDlg>([&c](CSettingDlg& d) {
            const std::pair<CSettingDlg::Row, const wchar_t*> choices[] = {{CSettingDlg::kBlock, c.block},
                                                                          {CSettingDlg::kBacklight, c.backlightText}};
            for (const auto& [row, text] : choices) {
                CComboBox& list = d.List(row);
                list.SetCurSel(list.FindStringExact(-1, text));
                d.SendMessageW(WM_COMMAND, MAKEWPARAM(list.GetDlgCtrlID(), CBN_SELCHANGE),
                               reinterpret_cast<LPARAM>(list.m_hWnd));
            }
            d.SendMessageW(WM_COMMAND, ID_SETTINGS_SAVE, 0);
        });
        // The note that a new block size counts from the next play.
        ui::testing::ScriptMessageBoxes({IDOK});
        frame->SendMessageW(WM_COMMAND, ID_SETTINGS, 0);
        ASSERT_TRUE(script->Ran());
        const SessionParams params = frame->Session()->GetBufferParams();
        EXPECT_EQ(params.nMaxConnections, 3);
        EXPECT_EQ(params.nRangeBytes, c.blockBytes);
        EXPECT_EQ(g_Settings.m_bBacklightOn, c.backlight);
    }
}

TEST_F(LocalFlowTest, SettingsSavedWithAutomaticRecommendationsSettleTheQuestion)
{
    CConfigKey().WriteDword(L"bfilerelate", 1);
    ASSERT_NE(CreateFrame(), nullptr);
    const struct {
        UINT leaveWith;
        int firstRunState;
    } cases[] = {{ID_SETTINGS_BACK, 1}, {ID_SETTINGS_SAVE, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.leaveWith);
        WhenOpen<CSettingDlg>([&c](CSettingDlg& d) {
            CComboBox& list = d.List(CSettingDlg::kAutoRecmd);
            list.SetCurSel(list.FindStringExact(-1, L"打开"));
            d.SendMessageW(WM_COMMAND, MAKEWPARAM(list.GetDlgCtrlID(), CBN_SELCHANGE),
                           reinterpret_cast<LPARAM>(list.m_hWnd));
            d.SendMessageW(WM_COMMAND, c.leaveWith, 0);
        });
        frame->SendMessageW(WM_COMMAND, ID_SETTINGS, 0);
        ASSERT_TRUE(script->Ran());
        EXPECT_EQ(titleInDialog, L"设置");
        EXPECT_EQ(frame->GetWindowTextString(), L"Tovalu");
        EXPECT_EQ(g_Settings.m_nFirstRunState, c.firstRunState);
        // What the next start reads.
        g_Settings.m_nFirstRunState = 0;
        g_Settings.LoadFirstRunState();
        EXPECT_EQ(g_Settings.m_nFirstRunState, c.firstRunState);
    }
    EXPECT_TRUE(g_Settings.m_bAutoGetRecmd);
}

TEST_F(LocalFlowTest, PicturesTooLargeToPlaySmoothlyAreWarnedAboutAndStopped)
{
    ASSERT_NE(CreateFrame(), nullptr);
    const struct {
        int width, height;
        bool plays;
    } sizes[] = {{640, 480, true}, {641, 480, true}, {640, 481, true}, {1280, 480, true},
                 {641, 481, false}, {1920, 1080, false}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        ui::testing::ClearShownMessageBoxes();
        ui::testing::ScriptMessageBoxes({IDOK});
        EXPECT_EQ(frame->CheckBigVideo(size.width, size.height), size.plays);
        const auto boxes = ui::testing::ShownMessageBoxes();
        ASSERT_EQ(boxes.size(), size.plays ? 0u : 1u);
        if (!size.plays) {
            EXPECT_EQ(boxes[0].caption, L"温馨提示");
            EXPECT_EQ(boxes[0].text.rfind(L"视频分辨率：" + std::to_wstring(size.width) + L" × " +
                                              std::to_wstring(size.height), 0),
                      0u);
            // No address is named until one is configured.
            EXPECT_EQ(boxes[0].text.find(L"转换工具下载地址"), std::wstring::npos);
        }
    }
    // The address of the conversion tool is a setting.
    ASSERT_EQ(CConfigKey().WriteString(L"ConvertToolUrl", L"http://127.0.0.1/tool"), ERROR_SUCCESS);
    ui::testing::ClearShownMessageBoxes();
    ui::testing::ScriptMessageBoxes({IDOK});
    EXPECT_FALSE(frame->CheckBigVideo(800, 600));
    const auto boxes = ui::testing::ShownMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(L"转换工具下载地址：\r\nhttp://127.0.0.1/tool\r\n"), std::wstring::npos);
    ui::testing::ScriptMessageBoxes({});
}

}  // namespace
}  // namespace apptest

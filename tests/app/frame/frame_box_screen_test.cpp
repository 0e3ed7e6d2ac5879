// What the screen shows around the program's message boxes: the window the box was opened over
// stays drawn with its title in the task bar, and the menu bar's strip shows the box's own answers,
// whether the box comes at start, from a result, a menu command or a key, and whether the frame or
// a dialog is in front.
#include <gtest/gtest.h>

#include <Qt>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/dialogs/setting_dlg.h"
#include "app/frame/command_ids.h"
#include "app/frame/startup_sequence.h"
#include "app/settings/config_key.h"
#include "port/phone/sms.h"
#include "port/shell/url_opener.h"
#include "port/waveout/control.h"
#include "service/net/request_messages.h"
#include "service/net/update_request.h"
#include "service/session/play_session_types.h"
#include "tests/app/app_test_env.h"
#include "tests/app/modal_script.h"

namespace apptest {
namespace {

namespace fs = std::filesystem;

// The rows of the screen's task bar.
std::vector<std::uint32_t> TaskBarRows()
{
    int width = 0, height = 0;
    const std::vector<std::uint32_t> pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
    const int strip = static_cast<int>(ui::WorkArea().top);
    if (pixels.empty() || strip <= 0 || strip > height)
        return {};
    return std::vector<std::uint32_t>(pixels.begin(), pixels.begin() + strip * width);
}

std::wstring TitleOf(HWND window)
{
    CWnd* object = CWnd::FromHandle(window);
    return object ? object->GetWindowTextString() : std::wstring();
}

// Answers each message box as it opens, having noted what the screen shows behind it.
class BoxWatcher : public CWnd {
public:
    struct Seen {
        std::wstring text;
        std::wstring shownTitle;   // in the task bar
        std::wstring behindTitle;  // of the window the box went over
        UINT type = 0;
        std::pair<std::wstring, std::wstring> softKeys;
        std::vector<std::uint32_t> taskBar;
    };

    BoxWatcher()
    {
        Create(nullptr, L"", 0, RECT{0, 0, 0, 0}, nullptr, 0);
        SetTimer(kTimer, 20);
    }
    ~BoxWatcher() override
    {
        if (m_hWnd)
            DestroyWindow();
    }

    int answer = IDNO;
    HWND behind = nullptr;
    std::vector<Seen> seen;

    bool Done(std::size_t boxes) const { return seen.size() >= boxes && !ui::testing::IsMessageBoxOpen(); }

protected:
    void OnTimer(UINT_PTR id) override
    {
        if (id != kTimer || !ui::testing::IsMessageBoxOpen())
            return;
        const auto shown = ui::testing::ShownMessageBoxes();
        if (shown.size() <= m_handled)
            return;
        // Noted before the screen is grabbed: the grab runs the loop, and this timer with it.
        m_handled = shown.size();
        Seen now;
        now.text = shown.back().text;
        now.type = shown.back().type;
        now.shownTitle = ui::testing::TaskBarTitle();
        now.behindTitle = TitleOf(behind);
        now.softKeys = ui::testing::ShownSoftKeys();
        now.taskBar = TaskBarRows();
        seen.push_back(std::move(now));
        ui::testing::AnswerOpenMessageBox(answer);
    }

private:
    static constexpr UINT_PTR kTimer = 0x5D;
    std::size_t m_handled = 0;
};

class FrameBoxScreenTest : public FrameTest {
protected:
    FrameBoxScreenTest() : audio(port::WaveBackendKind::Null)
    {
        ui::testing::ScriptMessageBoxes({});
        ui::testing::ClearShownMessageBoxes();
        // The navigation's box comes only when a browser is there.
        opener = temp / "opener";
        std::ofstream(opener) << "#!/bin/sh\nexit 0\n";
        fs::permissions(opener, fs::perms::owner_all);
        port::shell::SetUrlOpener(opener);
        port::phone::SetSmsComposer(temp / "no-composer");
    }
    ~FrameBoxScreenTest() override
    {
        port::shell::SetUrlOpener({});
        port::phone::SetSmsComposer({});
    }

    // Runs the settings dialog, and `inside` while it is in front; the task bar as it is with the
    // dialog up once `inside` has run.
    std::vector<std::uint32_t> InsideSettings(BoxWatcher& watcher, const std::function<void(CSettingDlg&)>& inside)
    {
        std::vector<std::uint32_t> taskBar;
        ModalScript script;
        script.Arm([] { return ForegroundAs<CSettingDlg>() != nullptr; },
                   [&] {
                       CSettingDlg* dialog = ForegroundAs<CSettingDlg>();
                       watcher.behind = dialog->m_hWnd;
                       inside(*dialog);
                       ui::testing::ProcessEvents(50);
                       taskBar = TaskBarRows();
                       dialog->SendMessageW(WM_COMMAND, ID_SETTINGS_BACK, 0);
                   });
        frame->SendMessageW(WM_COMMAND, ID_SETTINGS, 0);
        EXPECT_TRUE(script.Ran());
        return taskBar;
    }

    port::ScopedWaveBackend audio;
    fs::path opener;
};

constexpr wchar_t kFirstStartPlayerQuestion[] =
    L"推荐您使用Tovalu播放本地视频,可支持.mp4、.avi、.flv、.wmv、.3gp、.3gpp、.mkv、.f4v等媒体文件，"
    L"是否设置Tovalu为手机默认播放器？";

TEST_F(FrameBoxScreenTest, TheWindowBehindABoxKeepsItsTitleAndTheBoxShowsItsOwnSoftKeys)
{
    struct Case {
        const char* what;
        int firstRunState;  // "bfilerelate" as the frame starts
        std::vector<std::wstring> texts;
        // Makes the boxes come; the task bar of the window behind them once they are answered, or
        // nothing when the screen as the case leaves it shows it.
        std::function<std::vector<std::uint32_t>(BoxWatcher&)> run;
    };
    const Case cases[] = {
        {"the first start's questions", 0, {kFirstStartPlayerQuestion, L"是否获取视频分类推荐列表?"},
         [](BoxWatcher&) { return std::vector<std::uint32_t>(); }},
        {"the recommendation question after a first start's missing file", 1, {L"是否获取视频推荐列表?"},
         [&](BoxWatcher&) {
             frame->QueuePlay((temp / "missing.mp4").wstring(), OPEN_LOCAL_FILE, PLAY_SOURCE_LOCAL);
             return std::vector<std::uint32_t>();
         }},
        {"the update question", 2, {L"检测新版本播放器,是否开始下载?"},
         [&](BoxWatcher&) {
             frame->PostMessageW(WM_UPDATE_RESULT, 0, UPDATE_RESULT_NEW_VERSION);
             return std::vector<std::uint32_t>();
         }},
        {"no navigation address", 2, {L"未设置视频导航网址!"},
         [&](BoxWatcher&) {
             frame->PostMessageW(WM_COMMAND, ID_VIDEO_NAVIGATION, 0);
             return std::vector<std::uint32_t>();
         }},
        {"the friend recommendation's message", 2, {L"http://127.0.0.1/get"},
         [&](BoxWatcher&) {
             CConfigKey().WriteString(L"DownloadPageUrl", L"http://127.0.0.1/get");
             frame->PostMessageW(WM_COMMAND, ID_RECOMMEND_FRIEND, 0);
             return std::vector<std::uint32_t>();
         }},
        {"the exit question", 2, {L"您确定退出Tovalu？"},
         [](BoxWatcher&) {
             ui::testing::PressQtKey(Qt::Key_0);
             return std::vector<std::uint32_t>();
         }},
        {"the settings dialog's own question", 2, {L"恢复到默认设置"},
         [&](BoxWatcher& watcher) {
             return InsideSettings(watcher, [](CSettingDlg& dialog) {
                 dialog.SendMessageW(WM_COMMAND, ID_SETTINGS_DEFAULTS, 0);
             });
         }},
        {"the update question while the settings dialog is up", 2, {L"检测新版本播放器,是否开始下载?"},
         [&](BoxWatcher& watcher) {
             return InsideSettings(watcher, [&](CSettingDlg&) {
                 frame->PostMessageW(WM_UPDATE_RESULT, 0, UPDATE_RESULT_NEW_VERSION);
                 EXPECT_TRUE(RunUntil([&] { return watcher.Done(1); }));
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui::testing::ClearShownMessageBoxes();
        CConfigKey().WriteDword(L"bfilerelate", static_cast<DWORD>(c.firstRunState));
        BoxWatcher watcher;
        ASSERT_NE(CreateFrame(), nullptr);
        watcher.behind = frame->m_hWnd;
        std::vector<std::uint32_t> reference = c.run(watcher);
        ASSERT_TRUE(RunUntil([&] { return watcher.Done(c.texts.size()); }));
        if (reference.empty()) {
            ui::testing::ProcessEvents(50);
            reference = TaskBarRows();
        }
        ASSERT_FALSE(reference.empty());
        ASSERT_EQ(watcher.seen.size(), c.texts.size());
        for (std::size_t i = 0; i < c.texts.size(); ++i) {
            const BoxWatcher::Seen& seen = watcher.seen[i];
            SCOPED_TRACE(testing::Message() << "box " << i);
            EXPECT_NE(seen.text.find(c.texts[i]), std::wstring::npos);
            EXPECT_FALSE(seen.behindTitle.empty());
            EXPECT_EQ(seen.shownTitle, seen.behindTitle);
            const bool question = (seen.type & MB_TYPEMASK) == MB_YESNO;
            EXPECT_EQ(seen.softKeys, (std::pair<std::wstring, std::wstring>(question ? L"是" : L"确定",
                                                                           question ? L"否" : L"")));
            EXPECT_TRUE(seen.taskBar == reference) << "the task bar over the box differs from the window's own";
        }
        DestroyFrame();
        g_Settings.SetDefaults();
    }
}

}  // namespace
}  // namespace apptest

// A walk through the main window's screens at 96 and 192 dpi, driven by keys, taps and drags, that
// leaves a picture of each under build/ui-tour/<dpi>/ with an index.html to look through: the logo,
// the options menu, the recommendation list with a class open, an online programme fetched and
// played from the service double, a local play with the panel and the slider, paused, full screen,
// buffering, the time-seek dialog, the about box, the file picker (and wheeled to its end), the
// local playlist, the recent and episode lists, the settings, the update and search dialogs, the
// exit question and the audio panel; a submenu opened by a tap, a play of hours, the full screen as
// the desktop shows it (drawn directly and by GDI, turned either way), a local file with sound
// only and a portrait clip in full screen.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QtTest/QTest>
#include <QWidget>
#include <Qt>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/frame/command_ids.h"
#include "app/frame/main_frame_texts.h"
#include "app/dialogs/file_view_dlg.h"
#include "app/dialogs/kx_input_dlg.h"
#include "app/dialogs/local_pls_dialog.h"
#include "app/dialogs/multi_pls_dlg.h"
#include "app/dialogs/recent_pls_dialog.h"
#include "app/dialogs/setting_dlg.h"
#include "app/dialogs/soft_about.h"
#include "app/dialogs/time_seek_slider.h"
#include "app/dialogs/update_dlg.h"
#include "port/waveout/control.h"
#include "port/win32/file_names.h"
#include "service/app_context.h"
#include "service/stores/config_doc.h"
#include "service/stores/local_pls_store.h"
#include "service/session/play_session.h"
#include "service/service_hub.h"
#include "tests/app/app_test_env.h"
#include "tests/app/audio_clip.h"
#include "tests/app/fake_recmd_source.h"
#include "tests/app/long_clip.h"
#include "tests/app/modal_script.h"
#include "tests/media/media_fixtures.h"
#include "tests/support/scoped_env.h"
#include "tests/support/service_double.h"
#include "tests/support/service_framing.h"

namespace apptest {
namespace {

namespace fs = std::filesystem;

fs::path TourFolder()
{
    // Next to bin/, in the build folder.
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "ui-tour";
}

// Writes a file whole or not at all (both dpis' tests may write the top index at once).
void WriteAtomically(const fs::path& path, const std::string& text)
{
    const fs::path temporary = path.string() + ".part" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
    }
    fs::rename(temporary, path);
}

struct Shot {
    std::string file;
    std::string caption;
};

// Starts nothing: the tour shows the update dialog without a network.
class SilentUpdateService : public IUpdateService {
public:
    bool Check(int, int) override { return true; }
    bool StartDownload() override { return true; }
    void CancelDownload() override {}
    void AddUpdInfo(const UpdInfoRecord&) override {}
    void SetUpdStatus(int) override {}
    void ScheduleNextCheck() override {}
};

class UiTour : public FrameTest, public testing::WithParamInterface<int> {
protected:
    UiTour() : FrameTest(GetParam()), audio(port::WaveBackendKind::Null)
    {
        folder = TourFolder() / std::to_string(GetParam());
        // Pictures of an earlier tour would mix with this one's under other numbers.
        fs::remove_all(folder);
        fs::create_directories(folder);
        // A home for the file picker: a videos folder with a few files.
        const fs::path home = temp / "home";
        videos = home / "Videos";
        fs::create_directories(home / ".config");
        fs::create_directories(videos / port::PathFromWide(L"旅行"));
        for (const wchar_t* name : {L"海边.mp4", L"生日聚会.avi", L"notes.txt", L"clip.flv", L"旅行/clip.flv",
                                    L"旅行纪录片第一集：从海边到山间小路的一次漫长旅行（高清版）.mp4"})
            std::ofstream(videos / port::PathFromWide(name)) << "x";
        std::ofstream(home / ".config/user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n";
        env.push_back(std::make_unique<testsupport::ScopedEnvVar>("HOME", home.string()));
        env.push_back(std::make_unique<testsupport::ScopedEnvVar>("XDG_CONFIG_HOME", (home / ".config").string()));
    }

    static POINT OnScreen(CWnd& child, int x, int y)
    {
        POINT point{x, y};
        child.ClientToScreen(&point);
        return point;
    }
    static void Key(int qtKey)
    {
        ui::testing::PressQtKey(qtKey);
        ui::testing::ProcessEvents();
    }

    // Takes the picture, checks what every picture must show and that it differs from the last.
    void Take(const std::string& name, const std::string& caption)
    {
        // Long enough for a busy animation's first step.
        ui::testing::ProcessEvents(250);
        int width = 0;
        int height = 0;
        const std::vector<std::uint32_t> pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
        ASSERT_FALSE(pixels.empty());
        const std::string file = std::to_string(shots.size() + 1) + "-" + name + ".png";
        ASSERT_TRUE(ui::testing::GrabHandsetScreen((folder / file).string())) << file;
        EXPECT_NE(pixels, last) << file << " shows nothing new";
        // No mask colour left anywhere but in the video's own picture.
        const RECT video = ui::testing::VisibleVideoArea();
        int masked = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                masked += (pixels[static_cast<std::size_t>(y) * width + x] & 0xFFFFFF) == 0xFF00FF &&
                          !PtInRect(&video, POINT{x, y});
        EXPECT_EQ(masked, 0) << file;
        last = pixels;
        shots.push_back({file, caption});
    }
    std::wstring StateButton() { return ui::MenuBarButtonText(frame->MenuBar(), 1); }

    // The desktop window as the user sees it: in full screen it turns the handset screen.
    void TakeDesktop(const std::string& name, const std::string& caption)
    {
        ui::testing::ProcessEvents(250);
        int width = 0;
        int height = 0;
        const std::vector<std::uint32_t> pixels = ui::testing::GrabDesktopWindowPixels(&width, &height);
        ASSERT_FALSE(pixels.empty());
        const std::string file = std::to_string(shots.size() + 1) + "-" + name + ".png";
        const QImage image(reinterpret_cast<const uchar*>(pixels.data()), width, height, width * 4,
                           QImage::Format_ARGB32);
        ASSERT_TRUE(image.save(QString::fromStdString((folder / file).string()))) << file;
        shots.push_back({file, caption});
    }
    // F8 into full screen, until the play draws into it.
    void EnterFullScreen()
    {
        Key(Qt::Key_F8);
        ASSERT_EQ(frame->State().m_bFullScreen, 1);
        // The picture keeps its aspect: it fills the turned screen's width or its height.
        ASSERT_TRUE(RunUntil([&] {
            const RECT area = ui::testing::VisibleVideoArea();
            const int width = GetDeviceCaps(nullptr, HORZRES);
            const int height = GetDeviceCaps(nullptr, VERTRES);
            return SessionState() == PlaySessionState::Playing && ui::testing::IsDesktopFullScreen() &&
                   ((area.left == 0 && area.right == width) || (area.top == 0 && area.bottom == height));
        }));
    }
    // Chooses the drawing method and the landscape direction in the settings dialog and saves.
    void ChooseInSettings(const wchar_t* drawMode, const wchar_t* landscape)
    {
        ModalScript settings;
        settings.Arm([] { return ForegroundAs<CSettingDlg>() != nullptr; }, [&] {
            CSettingDlg* dialog = ForegroundAs<CSettingDlg>();
            const std::pair<CSettingDlg::Row, const wchar_t*> choices[] = {{CSettingDlg::kDrawMode, drawMode},
                                                                          {CSettingDlg::kLandscape, landscape}};
            for (const auto& [row, text] : choices) {
                CComboBox& choice = dialog->List(row);
                choice.SetCurSel(choice.FindStringExact(-1, text));
                dialog->SendMessageW(WM_COMMAND, MAKEWPARAM(choice.GetDlgCtrlID(), CBN_SELCHANGE),
                                     reinterpret_cast<LPARAM>(choice.m_hWnd));
            }
            dialog->SendMessageW(WM_COMMAND, ID_SETTINGS_SAVE, 0);
        });
        frame->SendMessageW(WM_COMMAND, ID_SETTINGS, 0);
        ASSERT_TRUE(settings.Ran());
    }

    void WriteIndex()
    {
        std::string page = "<!doctype html><meta charset=utf-8><title>UI tour " + std::to_string(GetParam()) +
                           " dpi</title><body style='background:#333;color:#eee;font-family:sans-serif'>"
                           "<h1>Main window, " +
                           std::to_string(GetParam()) + " dpi</h1><div style='display:flex;flex-wrap:wrap'>";
        for (const Shot& shot : shots)
            page += "<figure><img src='" + shot.file + "'><figcaption>" + shot.caption + "</figcaption></figure>";
        page += "</div>";
        WriteAtomically(folder / "index.html", page);
        WriteAtomically(TourFolder() / "index.html",
                        "<!doctype html><meta charset=utf-8><title>UI tour</title><h1>UI tour</h1>"
                        "<ul><li><a href='96/index.html'>96 dpi</a><li><a href='192/index.html'>192 dpi</a></ul>");
    }

    // Takes a picture from inside the modal loop `trigger` starts, once `ready`, then `leave`s it.
    void TakeInside(const std::function<void()>& trigger, std::function<bool()> ready, const std::string& name,
                    const std::string& caption, std::function<void()> leave)
    {
        script.Arm(std::move(ready), [&, leave = std::move(leave)] {
            Take(name, caption);
            leave();
        });
        trigger();
        EXPECT_TRUE(script.Ran()) << name;
    }
    void TapPanelTime()
    {
        CControlPanel& panel = frame->Panel();
        const RECT time = panel.Layout().time;
        ui::testing::Tap(OnScreen(panel, (time.left + time.right) / 2, (time.top + time.bottom) / 2));
        ui::testing::ProcessEvents();
    }

    port::ScopedWaveBackend audio;
    fs::path videos;
    std::vector<std::unique_ptr<testsupport::ScopedEnvVar>> env;
    ModalScript script;
    fs::path folder;
    std::vector<Shot> shots;
    std::vector<std::uint32_t> last;
};

TEST_P(UiTour, EveryScreenOfTheMainWindow)
{
    ASSERT_NE(CreateFrame(), nullptr);
    EXPECT_EQ(frame->View().GetMode(), CPlayView::MODE_LOGO);
    EXPECT_EQ(ui::testing::TaskBarTitle(), L"Tovalu");
    Take("logo", "At start without recommendations: the logo, 视频导航 on the soft key");

    TakeInside([&] { Key(Qt::Key_F1); }, [] { return QApplication::activePopupWidget() != nullptr; }, "menu",
               "The options menu on the first soft key", [] {
                   if (QWidget* popup = QApplication::activePopupWidget())
                       popup->close();
               });

    // A tap on 帮助 opens its submenu, as on the handset.
    bool helpTapped = false;
    TakeInside([&] { Key(Qt::Key_F1); },
               [&] {
                   // Once tapped, the submenu is the popup in front.
                   auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                   for (QAction* action : menu ? menu->actions() : QList<QAction*>()) {
                       if (!helpTapped && action->text() == QStringLiteral("帮助")) {
                           helpTapped = true;
                           QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
                           return false;
                       }
                       if (helpTapped && action->text() == QStringLiteral("关于"))
                           return true;
                   }
                   return false;
               },
               "submenu-tap", "A tap on 帮助 in the options menu opens its submenu", [] {
                   while (QWidget* popup = QApplication::activePopupWidget())
                       popup->close();
               });

    // The recommendation list, its second class opened with two taps.
    CListBoxEx& list = frame->View().ListBox();
    list.SetSource(FakeRecmdSource::Classes());
    ASSERT_TRUE(list.Fill(0));
    frame->View().SetMode(CPlayView::MODE_LIST);
    ui::testing::ProcessEvents();
    RECT entry{};
    list.GetItemRect(4, &entry);
    for (int tap = 0; tap < 2; ++tap) {
        ui::testing::Tap(OnScreen(list, entry.left + 30, (entry.top + entry.bottom) / 2));
        ui::testing::ProcessEvents();
    }
    ASSERT_EQ(list.GetCurSel(), 1);
    ASSERT_TRUE(list.RowAt(1)->expanded);
    Take("list", "The recommendation list: class 音乐 opened (the others closed), two lines an item");

    // A list longer than the view: a scroll bar, and the wheel scrolls it.
    list.SetSource(FakeRecmdSource::Flat(12));
    ASSERT_TRUE(list.Fill(0));
    ui::testing::ProcessEvents();
    RECT listClient{};
    list.GetClientRect(&listClient);
    ui::testing::Wheel(OnScreen(list, listClient.right / 2, listClient.bottom / 2), -3 * 120);
    EXPECT_GT(list.GetTopIndex(), 0);
    Take("list-scrolled", "A long recommendation list scrolled with the wheel: its scroll bar at the right");

    // A sound-only programme of the service plays in the audio panel. Until online plays reach
    // the tour, the panel is shown as the frame shows it, with a programme's record.
    AudioPanelInfo programme;
    programme.strTitle = L"晚间音乐";
    programme.strText = L"电台节目";
    programme.nSampleRate = 44100;
    programme.nBits = 16;
    programme.nChannels = 2;
    frame->View().SetMode(CPlayView::MODE_AUDIO);
    frame->View().AudioPanel().Start(programme);
    // The bars appear with the panel's first timer: wait for its second picture.
    ASSERT_TRUE(RunUntil([&] { return frame->View().AudioPanel().NextBarPicture() == 2; }));
    Take("audio-panel", "A sound-only programme: the audio panel with level bars, title, rate and channels");
    frame->View().AudioPanel().StopAnimation();

    // An online programme of the service double: the list fetched, an item chosen, its play.
    fs::create_directories(temp / "served");
    fs::copy_file(mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst), temp / "served" / "海边日落.mp4");
    testsupport::ServiceDoubleOptions served;
    served.folder = temp / "served";
    testsupport::ServiceDouble service(served);
    service.WriteTestXml(temp / "data");
    list.SetSource(MakeCatalogRecmdSource());
    frame->View().SetMode(CPlayView::MODE_LOGO);
    frame->SendMessageW(WM_COMMAND, ID_UPDATE_RECOMMEND, 0);
    ASSERT_TRUE(RunUntil([&] { return frame->View().GetMode() == CPlayView::MODE_LIST && list.GetCount() >= 2; }));
    // The programme's class opens with the list; its item is the first entry that is no class.
    for (int i = 0; i < list.GetCount(); ++i) {
        if (list.RowAt(i) && !list.RowAt(i)->isClass) {
            list.SetCurSel(i);
            break;
        }
    }
    list.ActivateSelection();
    ASSERT_EQ(frame->State().m_nBusyKind, 1);
    Take("seed-fetch", "An item chosen from the list: 获取种子文件... while its seed file comes, 取消 on the soft key");
    ASSERT_TRUE(RunUntil([&] {
        return frame->State().m_nPlayKind == PLAY_KIND_ONLINE && SessionState() == PlaySessionState::Playing;
    }));
    Take("online-play", "The programme playing online: its title, the buffered share and the download speed");
    frame->SendMessageW(WM_COMMAND, ID_STOP, 0);
    ASSERT_TRUE(RunUntil([&] { return frame->State().m_nPlayKind == PLAY_KIND_NONE; }));

    frame->QueuePlay(LongClipPath().wstring(), OPEN_LOCAL_FILE, 4);
    ASSERT_TRUE(RunUntil([&] { return SessionState() == PlaySessionState::Playing; }));

    // The slider dragged to about 30 %, then the position shown.
    CPlaySlider& slider = frame->Slider();
    RECT client{};
    slider.GetClientRect(&client);
    const int thumb = (slider.ThumbRect().left + slider.ThumbRect().right) / 2;
    const int target = slider.Layout().frame.left + (slider.Layout().frame.right - slider.Layout().frame.left) * 3 / 10;
    ui::testing::Drag(OnScreen(slider, thumb, client.bottom / 2), OnScreen(slider, target, client.bottom / 2), 6);
    ASSERT_TRUE(RunUntil([&] { return frame->State().m_nPosition >= kLongClipSeconds * 300; }));
    EXPECT_EQ(ui::testing::TaskBarTitle(), L"long clip");
    EXPECT_EQ(StateButton(), L"停止");
    Take("local-play", "A local play: picture, play slider near 30 %, panel with pause, time, volume");

    CControlPanel& panel = frame->Panel();
    const RECT play = panel.Layout().play;
    ui::testing::Tap(OnScreen(panel, (play.left + play.right) / 2, (play.top + play.bottom) / 2));
    ASSERT_TRUE(RunUntil([&] { return SessionState() == PlaySessionState::Paused; }, 5000));
    EXPECT_EQ(StateButton(), L"继续播放");
    EXPECT_EQ(frame->View().StatusText(), L"暂停");
    Take("paused", "Paused with the panel's button: 暂停 in the status line, 继续播放 on the soft key");

    // A play of hours shows hours; the panel's time area makes room for them.
    panel.SetTimeText(FormatPlayTime((2 * 3600 + 32 * 60 + 51) * 1000, 4 * 3600));
    Take("long-time", "A play of four hours: 2:32:51/4:00:00 whole in the panel, the rest moved along");
    panel.ResetTexts();

    Key(Qt::Key_Space);
    ASSERT_EQ(SessionState(), PlaySessionState::Playing);
    EnterFullScreen();
    EXPECT_FALSE(ui::testing::IsTaskBarVisible());
    Take("full-screen", "Full screen on the handset's own screen: the picture turned to fill it, no bars");
    TakeDesktop("full-screen-desktop", "Full screen as the desktop shows it: the screen turned, the picture upright");
    Key(Qt::Key_F8);

    // Drawn by GDI, turned either way; the second direction chosen while the play runs.
    ChooseInSettings(L"GDI绘屏", L"左横屏");
    EnterFullScreen();
    TakeDesktop("full-screen-gdi-left", "Full screen drawn by GDI (左横屏): upright and whole");
    Key(Qt::Key_F8);
    ChooseInSettings(L"GDI绘屏", L"右横屏");
    EnterFullScreen();
    TakeDesktop("full-screen-gdi-right", "Full screen by GDI after 右横屏 was chosen while playing: upright, turned the other way");
    Key(Qt::Key_F8);
    ChooseInSettings(L"直接写屏", L"左横屏");
    EnterFullScreen();

    // The action key leaves full screen before it pauses.
    Key(Qt::Key_Space);
    ASSERT_EQ(frame->State().m_bFullScreen, 0);
    ASSERT_EQ(SessionState(), PlaySessionState::Paused);
    // What the main tick shows while a play waits for data.
    frame->ShowBuffering(false);
    EXPECT_EQ(StateButton(), L"取消");
    EXPECT_EQ(frame->View().StatusText(), L"缓冲数据...");
    Take("buffering", "Buffering: busy animation, 缓冲数据..., 取消 on the soft key");

    TakeInside([&] { TapPanelTime(); }, [] { return ForegroundAs<CTimeSeekSlider>() != nullptr; }, "time-seek",
               "A tap on the panel's time: the time-seek dialog, 确定 and 返回 on the soft keys", [] {
                   Key(Qt::Key_Right);
                   Key(Qt::Key_Return);
               });
    EXPECT_GT(frame->State().m_nSeekTarget, 0);

    TakeInside([&] { frame->SendMessageW(WM_COMMAND, ID_ABOUT, 0); },
               [] { return ForegroundAs<CSoftAbout>() != nullptr; }, "about", "The about box (帮助 > 关于)",
               [] { Key(Qt::Key_F1); });
    EXPECT_EQ(frame->AboutBox().m_bShown, 0);

    TakeInside([&] { frame->SendMessageW(WM_COMMAND, ID_OPEN_FILE, 0); },
               [] {
                   CFileViewDlg* picker = ForegroundAs<CFileViewDlg>();
                   if (picker)
                       picker->Tree().Expand(picker->Tree().GetRootItem(), TVE_EXPAND);
                   return picker != nullptr;
               },
               "file-picker",
               "打开文件: the file picker, the videos folder opened, folders before videos, a long name ending in …",
               [] { ForegroundAs<CFileViewDlg>()->SendMessageW(WM_COMMAND, ID_FILE_VIEW_BACK, 0); });
    TakeInside([&] { frame->SendMessageW(WM_COMMAND, ID_OPEN_FILE, 0); },
               [] {
                   CFileViewDlg* picker = ForegroundAs<CFileViewDlg>();
                   if (!picker)
                       return false;
                   // The file system's root, the last of the roots, opened and wheeled to its end.
                   CTreeCtrl& tree = picker->Tree();
                   HTREEITEM last = tree.GetRootItem();
                   for (HTREEITEM next = last; next; next = tree.GetNextSiblingItem(next))
                       last = next;
                   tree.Expand(last, TVE_EXPAND);
                   ui::testing::ProcessEvents();
                   RECT client{};
                   tree.GetClientRect(&client);
                   ui::testing::Wheel(OnScreen(tree, client.right / 2, client.bottom / 2), -100 * 120);
                   return true;
               },
               "file-picker-scrolled",
               "The file picker with / opened and wheeled to its end: its last folders, the scroll bar at the right",
               [] { Key(Qt::Key_Escape); });
    EXPECT_EQ(ui::testing::TaskBarTitle(), L"long clip");

    CLocalPlsStore& playlist = *CAppContext::GetInstance()->LocalPlaylist();
    const auto inVideos = [&](const wchar_t* name) { return port::WideFromPath(videos / port::PathFromWide(name)); };
    for (const wchar_t* name : {L"生日聚会.avi", L"海边.mp4"})
        ASSERT_TRUE(playlist.Add(name, inVideos(name), L"6-1 20:15"));
    // Two files of one name from two folders: their folders tell them apart.
    for (const wchar_t* path : {L"旅行/clip.flv", L"clip.flv"})
        ASSERT_TRUE(playlist.Add(L"clip.flv", inVideos(path), L"6-2 09:30"));
    ASSERT_TRUE(playlist.MarkBad(inVideos(L"生日聚会.avi")));
    TakeInside([&] { frame->SendMessageW(WM_COMMAND, ID_LOCAL_PLAY, 0); },
               [] { return ForegroundAs<CLocalPlsDialog>() != nullptr; }, "local-playlist",
               "本地播放: the local playlist, a failed entry marked X in red, two clip.flv told apart by folder",
               [] { ForegroundAs<CLocalPlsDialog>()->SendMessageW(WM_COMMAND, ID_LPLS_BACK, 0); });

    // Programmes played online lately: a series whose seed file holds three episodes, and a film.
    CServiceHub* hub = CAppContext::GetInstance()->ServiceHub();
    ASSERT_NE(hub, nullptr);
    const fs::path seeds = temp / "data" / "kxs";
    fs::create_directories(seeds);
    const auto seedFile = [&](const char* name, const std::vector<std::string>& titles) {
        std::string xml = "<morva><ver>1</ver>";
        for (std::size_t i = 0; i < titles.size(); ++i)
            xml += "<media><title>" + titles[i] + "</title><url>http://127.0.0.1:9/" + std::to_string(i) +
                   ".mp4</url></media>";
        std::ofstream(seeds / name, std::ios::binary) << testsupport::ShortReply(xml + "</morva>");
        return port::WideFromPath(seeds / name);
    };
    const std::wstring series = seedFile("series.kxs", {"海边 第1集", "海边 第2集", "海边 第3集"});
    ASSERT_TRUE(hub->ConfigDoc()->AddOnlineEntry(L"旅行纪录片", seedFile("film.kxs", {"旅行纪录片"}),
                                                 L"http://127.0.0.1:9/film", L"12-1 20:15", 0, 0));
    ASSERT_TRUE(hub->ConfigDoc()->AddOnlineEntry(L"海边", series, L"http://127.0.0.1:9/series", L"12-2 21:40", 0, 1));
    TakeInside([&] { frame->SendMessageW(WM_COMMAND, ID_RECENT_LIST, 0); },
               [] { return ForegroundAs<CResentPlsDialog>() != nullptr; }, "recent-list",
               "最近播放 (key 7): programmes played online lately and when they were watched",
               [] { ForegroundAs<CResentPlsDialog>()->SendMessageW(WM_COMMAND, ID_RPLS_BACK, 0); });
    ASSERT_TRUE(hub->OpenSeedFile(series));
    TakeInside([&] { frame->SendMessageW(WM_COMMAND, ID_EPISODE_LIST, 0); },
               [] { return ForegroundAs<CMultiPlsDlg>() != nullptr; }, "episode-list",
               "播放剧集列表: the episodes of the programme's seed file, 确定 and 返回 on the soft keys",
               [] { ForegroundAs<CMultiPlsDlg>()->SendMessageW(WM_COMMAND, ID_MPLS_BACK, 0); });

    TakeInside([&] { frame->SendMessageW(WM_COMMAND, ID_SETTINGS, 0); },
               [] { return ForegroundAs<CSettingDlg>() != nullptr; }, "settings",
               "设置: the settings with their drop-down lists and the file types",
               [] { ForegroundAs<CSettingDlg>()->SendMessageW(WM_COMMAND, ID_SETTINGS_BACK, 0); });

    // Further down the settings: the focus moved to the last list scrolls it into view, and the
    // action key opens its drop-down at the current choice.
    bool blockOpened = false;
    TakeInside([&] { frame->SendMessageW(WM_COMMAND, ID_SETTINGS, 0); },
               [&] {
                   CSettingDlg* dialog = ForegroundAs<CSettingDlg>();
                   if (!dialog && !blockOpened)
                       return false;
                   if (!blockOpened) {
                       blockOpened = true;
                       dialog->GotoDlgCtrl(&dialog->List(CSettingDlg::kBlock));
                       ui::testing::PressQtKey(Qt::Key_Space);
                       return false;
                   }
                   QWidget* popup = QApplication::activePopupWidget();
                   return popup && popup->isVisible();
               },
               "settings-drop-down", "设置 scrolled down: the last list's drop-down open at its current choice", [] {
                   if (QWidget* popup = QApplication::activePopupWidget())
                       popup->close();
                   ForegroundAs<CSettingDlg>()->PostMessageW(WM_COMMAND, ID_SETTINGS_BACK, 0);
               });
    ASSERT_TRUE(RunUntil([] { return ForegroundAs<CSettingDlg>() == nullptr; }));

    SilentUpdateService silentUpdate;
    CUpdateDlg update(frame);
    update.SetService(&silentUpdate);
    update.m_nPackage = kUpdatePackagePlayer;
    update.m_nMode = kUpdateModeDownload;
    TakeInside([&] { update.DoModal(); },
               [] {
                   CUpdateDlg* dialog = ForegroundAs<CUpdateDlg>();
                   if (dialog)
                       dialog->OnProgress(1048576, 524288);
                   return dialog != nullptr;
               },
               "update", "检查更新: the update dialog downloading over the logo, the bar at 50 %, 取消 on the soft key",
               [] { ui::MenuBarPressButton(SHFindMenuBar(::GetForegroundWindow()), 0); });

    CKxInputDlg input(frame);
    TakeInside([&] { input.DoModal(); },
               [] {
                   CKxInputDlg* dialog = ForegroundAs<CKxInputDlg>();
                   if (dialog && dialog->m_edit.GetWindowTextLength() == 0)
                       dialog->m_edit.SetWindowTextW(L"功夫熊猫");
                   return dialog != nullptr;
               },
               "search-input", "视频搜索: the keyword dialog, 确定 and 返回 on the soft keys",
               [] { ForegroundAs<CKxInputDlg>()->SendMessageW(WM_COMMAND, ID_INPUT_BACK, 0); });

    // A local file with sound only plays in the audio panel, and full screen has nothing to show.
    frame->QueuePlay(AudioClipPath().wstring(), OPEN_LOCAL_FILE, 4);
    ASSERT_TRUE(RunUntil([&] {
        return SessionState() == PlaySessionState::Playing && frame->View().GetMode() == CPlayView::MODE_AUDIO &&
               frame->View().AudioPanel().NextBarPicture() == 2;
    }));
    Key(Qt::Key_F8);
    EXPECT_EQ(frame->State().m_bFullScreen, 0);
    EXPECT_FALSE(ui::testing::IsDesktopFullScreen());
    Take("local-sound-only", "A local file with sound only: the audio panel with its name; F8 leaves it as it is");
    frame->SendMessageW(WM_COMMAND, ID_STOP, 0);
    ASSERT_TRUE(RunUntil([&] { return frame->State().m_nPlayKind == PLAY_KIND_NONE; }));

    // A portrait clip in full screen keeps its shape: upright between bands.
    frame->QueuePlay(PortraitClipPath().wstring(), OPEN_LOCAL_FILE, 4);
    ASSERT_TRUE(RunUntil([&] { return SessionState() == PlaySessionState::Playing; }));
    EnterFullScreen();
    TakeDesktop("full-screen-portrait", "A portrait clip (360x640) in full screen: upright, its shape kept, bands beside it");
    Key(Qt::Key_F8);
    frame->SendMessageW(WM_COMMAND, ID_STOP, 0);
    ASSERT_TRUE(RunUntil([&] { return frame->State().m_nPlayKind == PLAY_KIND_NONE; }));

    TakeInside([&] { Key(Qt::Key_0); }, [] { return ui::testing::IsMessageBoxOpen(); }, "exit-question",
               "Key 0: the exit question; No keeps the program", [] { ui::testing::AnswerOpenMessageBox(IDNO); });
    ASSERT_TRUE(FrameAlive());

    WriteIndex();
}

INSTANTIATE_TEST_SUITE_P(Dpi, UiTour, testing::Values(96, 192),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "dpi"; });

}  // namespace
}  // namespace apptest

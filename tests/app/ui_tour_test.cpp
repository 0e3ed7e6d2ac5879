// A walk through the main window's play screens at 96 and 192 dpi, driven by keys, taps and drags,
// that leaves a picture of each under build/ui-tour/<dpi>/ with an index.html to look through:
// a local play with the panel and the slider, paused, full screen and buffering.
#include <gtest/gtest.h>

#include <Qt>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "port/waveout/control.h"
#include "service/play_session.h"
#include "tests/app/app_test_env.h"
#include "tests/app/long_clip.h"

namespace apptest {
namespace {

namespace fs = std::filesystem;

constexpr int kPlayTimeoutMs = 20000;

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

class UiTour : public FrameTest, public testing::WithParamInterface<int> {
protected:
    UiTour() : FrameTest(GetParam()), audio(port::WaveBackendKind::Null)
    {
        folder = TourFolder() / std::to_string(GetParam());
        fs::create_directories(folder);
    }

    template <class Condition>
    bool RunUntil(Condition condition, int timeoutMs = kPlayTimeoutMs)
    {
        struct Context {
            Condition* condition;
        } context{&condition};
        return ui::testing::RunUntil([](void* data) { return (*static_cast<Context*>(data)->condition)(); },
                                     &context, timeoutMs);
    }
    PlaySessionState SessionState() const
    {
        const CPlaySession* session = frame ? frame->Session() : nullptr;
        return session ? session->GetState() : PlaySessionState::Idle;
    }
    static POINT OnScreen(CWnd& child, int x, int y)
    {
        POINT point{x, y};
        child.ClientToScreen(&point);
        return point;
    }
    void Key(int qtKey)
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

    port::ScopedWaveBackend audio;
    fs::path folder;
    std::vector<Shot> shots;
    std::vector<std::uint32_t> last;
};

TEST_P(UiTour, LocalPlayPausedFullScreenAndBuffering)
{
    ASSERT_NE(CreateFrame(), nullptr);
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

    Key(Qt::Key_Space);
    ASSERT_EQ(SessionState(), PlaySessionState::Playing);
    Key(Qt::Key_F8);
    ASSERT_EQ(frame->State().m_bFullScreen, 1);
    EXPECT_FALSE(ui::testing::IsTaskBarVisible());
    Take("full-screen", "Full screen: the picture turned to fill the screen, no bars");

    // The action key leaves full screen before it pauses.
    Key(Qt::Key_Space);
    ASSERT_EQ(frame->State().m_bFullScreen, 0);
    ASSERT_EQ(SessionState(), PlaySessionState::Paused);
    // What the main tick shows while a play waits for data.
    frame->ShowBuffering();
    EXPECT_EQ(StateButton(), L"取消");
    EXPECT_EQ(frame->View().StatusText(), L"缓冲数据...");
    Take("buffering", "Buffering: busy animation, 缓冲数据..., 取消 on the soft key");

    WriteIndex();
}

INSTANTIATE_TEST_SUITE_P(Dpi, UiTour, testing::Values(96, 192),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "dpi"; });

}  // namespace
}  // namespace apptest

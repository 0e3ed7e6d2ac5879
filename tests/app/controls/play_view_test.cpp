// The view window: its modes, the busy animation's timer and the exposure of the video area.
#include <gtest/gtest.h>

#include <vector>

#include "app/controls/app_bitmaps.h"
#include "app/frame/app_messages.h"
#include "app/frame/command_ids.h"
#include "app/controls/play_view.h"
#include "port/ui/testing.h"

namespace {

// A parent that keeps the messages its child posts.
class RecordingParent : public CWnd {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_VIDEO_EXPOSED) {
            exposed.push_back(lParam);
            return 1;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
    std::vector<LPARAM> exposed;
};

class PlayViewTest : public ::testing::Test {
protected:
    PlayViewTest()
    {
        RegisterAppBitmaps();
        parent.Create(nullptr, L"parent", WS_VISIBLE, RECT{0, 26, 240, 294}, nullptr, 0);
        view.Create(nullptr, L"", WS_CHILD | WS_VISIBLE, RECT{0, 0, 240, 225}, &parent, 0);
    }
    ~PlayViewTest() override
    {
        view.DestroyWindow();
        parent.DestroyWindow();
    }

    ui::testing::Session ui;
    RecordingParent parent;
    CPlayView view;
};

TEST_F(PlayViewTest, BusyTextRunsTheAnimationTimerAndPlainTextStopsIt)
{
    view.SetStatusText(L"缓冲数据...", true, false);
    EXPECT_TRUE(view.IsBusy());
    view.SetStatusText(L"暂停", false, true);
    EXPECT_FALSE(view.IsBusy());
    EXPECT_TRUE(view.IsStatusRed());
    EXPECT_EQ(view.StatusText(), L"暂停");
    // The timer is gone: killing it again finds nothing.
    EXPECT_FALSE(::KillTimer(view.GetSafeHwnd(), TIMER_BUSY_ANIMATION));
    view.SetStatusText(L"缓冲数据...", true, false);
    EXPECT_TRUE(::KillTimer(view.GetSafeHwnd(), TIMER_BUSY_ANIMATION));
}

TEST_F(PlayViewTest, SwitchingFromListToVideoHidesTheListAndThePaintExposesTheVideo)
{
    view.SetMode(CPlayView::MODE_LIST);
    EXPECT_TRUE(view.ListBox().IsWindowVisible());
    ui::testing::ProcessEvents();
    EXPECT_TRUE(parent.exposed.empty());

    view.SetMode(CPlayView::MODE_VIDEO);
    EXPECT_FALSE(view.ListBox().IsWindowVisible());
    view.UpdateWindow();
    ui::testing::ProcessEvents();
    ASSERT_FALSE(parent.exposed.empty());
    EXPECT_EQ(parent.exposed.front(), reinterpret_cast<LPARAM>(view.GetSafeHwnd()));

    view.SetMode(CPlayView::MODE_AUDIO);
    EXPECT_TRUE(view.AudioPanel().IsWindowVisible());
    view.SetMode(CPlayView::MODE_LOGO);
    EXPECT_FALSE(view.AudioPanel().IsWindowVisible());
}

TEST_F(PlayViewTest, GeometryFollowsTheSize)
{
    view.MoveWindow(0, 0, 240, 268, TRUE);
    EXPECT_EQ(view.VideoRect(), (RECT{0, 0, 240, 252}));
    EXPECT_EQ(view.BusyRect(), (RECT{0, 252, 16, 268}));
    EXPECT_EQ(view.LogoRect(), (RECT{0, 61, 240, 191}));
}

// At start the bitmaps are drawn on a thread of their own while the main thread goes on drawing
// (the window layer's own pictures): both must come out as when drawn alone, and every id ends
// up in the table.
TEST(AppBitmaps, DrawnAheadOnAThreadOfTheirOwnTheyAllReachTheTable)
{
    const ArgbImage alone = DrawLogoImage();
    StartDrawingAppBitmaps();
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(DrawLogoImage().pixels, alone.pixels) << "drawn beside the thread, round " << round;
    RegisterAppBitmaps();
    for (UINT id : {UINT{IDB_LOGO}, UINT{IDB_BUSY}})
        EXPECT_TRUE(ui::HasBitmapResource(id)) << id;
    for (UINT id = IDB_SLIDER_THUMB; id <= IDB_VOLUME_KNOB_DOWN; ++id)
        EXPECT_TRUE(ui::HasBitmapResource(id)) << id;
    RegisterAppBitmaps();  // once more: nothing left to wait for, nothing drawn again
}

TEST(AppBitmaps, LogoAndBusyStripHaveTheirSizesAndTheStripItsMask)
{
    const ArgbImage logo = DrawLogoImage();
    EXPECT_EQ(logo.width, 240);
    EXPECT_EQ(logo.height, 130);
    ASSERT_EQ(logo.pixels.size(), 240u * 130u);
    const ArgbImage busy = DrawBusyStripImage();
    EXPECT_EQ(busy.width, 192);
    EXPECT_EQ(busy.height, 16);
    ASSERT_EQ(busy.pixels.size(), 192u * 16u);
    // Every frame has its corners transparent and something drawn; consecutive frames differ.
    for (int frame = 0; frame < kBusyFrameCount; ++frame) {
        EXPECT_EQ(busy.pixels[frame * 16], kBusyMaskArgb);
        int drawn = 0;
        int differs = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const auto pixel = busy.pixels[y * 192 + frame * 16 + x];
                drawn += pixel != kBusyMaskArgb;
                differs += pixel != busy.pixels[y * 192 + ((frame + 1) % kBusyFrameCount) * 16 + x];
            }
        EXPECT_GT(drawn, 20) << frame;
        EXPECT_GT(differs, 0) << frame;
    }
}

}  // namespace

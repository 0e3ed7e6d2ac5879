// The control panel: its layout at 96 and 192 dpi, and taps, drags and pixels on the emulated
// screen with a parent that records what the panel tells it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/controls/app_bitmaps.h"
#include "app/frame/command_ids.h"
#include "app/controls/control_panel.h"
#include "port/ui/testing.h"

namespace {

// ---- layout

struct LayoutCase {
    // Used in the failure messages, to tell which row went wrong.
    const char* name;
    // The text widths are given as numbers, so the expected areas don't depend on a font.
    int width, height, dpi, timeWidth, percentWidth;
    RECT play, time, percent, mute, volume, track, fullScreen;
};

// At 96 dpi the time area is its text plus 2 on either side: 19 + 80 + 4 = 103. The percent area
// is its text plus 8: 105 + 26 + 8 = 139. The track is the volume area less 6 at each end, 157 to
// 220 giving 163 to 214. The second row is the first one doubled.
TEST(ControlPanelLayout, AreasAtBothDpis)
{
    const LayoutCase cases[] = {
        {"240 x 30 at 96 dpi", 240, 30, 96, 80, 26,
         {2, 0, 19, 30}, {19, 0, 103, 30}, {105, 0, 139, 30}, {139, 0, 155, 30},
         {157, 0, 220, 30}, {163, 12, 214, 18}, {222, 0, 238, 30}},
        {"480 x 60 at 192 dpi", 480, 60, 192, 160, 52,
         {4, 0, 38, 60}, {38, 0, 206, 60}, {210, 0, 278, 60}, {278, 0, 310, 60},
         {314, 0, 440, 60}, {326, 24, 428, 36}, {444, 0, 476, 60}},
    };
    for (const LayoutCase& c : cases) {
        const PanelLayout layout = LayoutControlPanel(c.width, c.height, c.dpi, c.dpi, c.timeWidth, c.percentWidth);
        EXPECT_EQ(layout.play, c.play) << c.name;
        EXPECT_EQ(layout.time, c.time) << c.name;
        EXPECT_EQ(layout.percent, c.percent) << c.name;
        EXPECT_EQ(layout.mute, c.mute) << c.name;
        EXPECT_EQ(layout.volume, c.volume) << c.name;
        EXPECT_EQ(layout.track, c.track) << c.name;
        EXPECT_EQ(layout.fullScreen, c.fullScreen) << c.name;
    }
}

TEST(ControlPanelLayout, VolumeOnTheTrack)
{
    const RECT track{163, 12, 214, 18};
    EXPECT_EQ(PanelVolumeAt(track, 163), 0);
    EXPECT_EQ(PanelVolumeAt(track, 214), 100);
    // The track spans 51 pixels, so (188 - 163) * 100 / 51 = 49.02, cut to 49. Points outside the
    // track are held to 0 and 100.
    EXPECT_EQ(PanelVolumeAt(track, 188), 49);
    EXPECT_EQ(PanelVolumeAt(track, 100), 0);
    EXPECT_EQ(PanelVolumeAt(track, 400), 100);
    EXPECT_EQ(PanelKnobX(track, 100), 214);
    // Volumes beyond 0 to 100 are held to the ends, so the knob stays on its track.
    EXPECT_EQ(PanelKnobX(track, 250), 214);
    EXPECT_EQ(PanelKnobX(track, -3), 163);
}

TEST(ControlPanelLayout, APanelTooNarrowForItsTextsHasNoTrackToDivideBy)
{
    // A long time text at 192 dpi on a narrow panel: the volume area closes up.
    const PanelLayout layout = LayoutControlPanel(300, 60, 192, 192, 190, 52);
    // With the spacing of the table above, the time area ends at 38 + 190 + 8 = 236 and the
    // percent area at 240 + 52 + 16 = 308, already past the panel's 300, so nothing is left for a
    // track.
    EXPECT_LE(layout.track.right - layout.track.left, 0);
    // With no span there is no volume to work out: -1 says so and can't be mistaken for silence,
    // and the knob falls back to the left end.
    EXPECT_EQ(PanelVolumeAt(layout.track, layout.track.left), -1);
    EXPECT_EQ(PanelKnobX(layout.track, 60), layout.track.left);
}

// ---- the window

struct Heard {
    // The message decides how wParam is read: the low word is the command id for WM_COMMAND, and
    // the high word is the volume for WM_HSCROLL.
    UINT message;
    WPARAM wParam;
    bool panelMuted;  // what the panel showed when the parent heard it
};

// The panel's parent: records commands and volume changes.
class PanelParent : public CWnd {
public:
    // Commands and scrolls go into one list in order of arrival, before the base class handles
    // them, so the panel's state is caught at that very moment.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_COMMAND || message == WM_HSCROLL)
            heard.push_back({message, wParam, panel && panel->IsMuted()});
        return CWnd::WindowProc(message, wParam, lParam);
    }

    std::vector<UINT> Commands() const
    {
        std::vector<UINT> out;
        for (const Heard& h : heard)
            if (h.message == WM_COMMAND)
                out.push_back(LOWORD(h.wParam));
        return out;
    }
    // The check on the scroll code runs for each volume heard, so a test that reads the volumes
    // also proves they came as thumb positions.
    std::vector<int> Volumes() const
    {
        std::vector<int> out;
        for (const Heard& h : heard)
            if (h.message == WM_HSCROLL) {
                EXPECT_EQ(LOWORD(h.wParam), SB_THUMBPOSITION);
                out.push_back(HIWORD(h.wParam));
            }
        return out;
    }

    // Not owned. It stays null until Make sets it, and a message heard before that is recorded as
    // not muted.
    CControlPanel* panel = nullptr;
    std::vector<Heard> heard;
};

// Runs at the dpi given as parameter. The panel is declared after its parent and the parent after
// the session, so they are destroyed in the order panel, parent, session.
class ControlPanelTest : public testing::TestWithParam<int> {
protected:
    // The panel sits 200 pixels down a parent at the top of the work area.
    static constexpr int kParentTop = 26;

    ControlPanelTest() : session(GetParam()), scale(GetParam() / 96)
    {
        // The bitmaps and the window class have to be registered before Make, which creates the
        // panel by its class name.
        RegisterAppBitmaps();
        CControlPanel::RegisterWindowClass();
    }
    // Lets go of Alt even if a test ends while holding it. The body runs before the members are
    // destroyed, so the session is still there to take the key change.
    ~ControlPanelTest() override { ui::testing::HoldKey(VK_MENU, false); }

    // The width is in screen pixels, already scaled by the caller. It returns void because a
    // failing ASSERT_TRUE leaves with a plain return.
    void Make(int width)
    {
        parent.Create(nullptr, L"", WS_VISIBLE, RECT{0, kParentTop, 240 * scale, 300 * scale}, nullptr, 0);
        parent.panel = &panel;
        // At() adds this offset, so points are right only after Make has run.
        top = 200 * scale;
        ASSERT_TRUE(panel.Create(kControlPanelClass, L"", WS_CHILD | WS_VISIBLE,
                                 RECT{0, top, width, top + 30 * scale}, &parent, 0));
        ui::testing::ProcessEvents();
    }
    // A point of the panel on the screen.
    POINT At(int x, int y) const { return POINT{x, kParentTop + top + y}; }
    POINT At(const RECT& r) const { return At((r.left + r.right) / 2, (r.top + r.bottom) / 2); }
    void Tap(POINT p)
    {
        ui::testing::Tap(p);
        ui::testing::ProcessEvents();
    }
    void Drag(POINT from, POINT to, int steps)
    {
        ui::testing::Drag(from, to, steps);
        ui::testing::ProcessEvents();
    }
    // One grab of the whole screen, row by row, width pixels to a row. Reading many pixels from
    // one grab keeps them from the same moment.
    struct Screen {
        std::vector<std::uint32_t> pixels;
        int width = 0;
        int height = 0;
    };
    static Screen Grab()
    {
        Screen screen;
        screen.pixels = ui::testing::GrabHandsetScreenPixels(&screen.width, &screen.height);
        return screen;
    }
    // A pixel of the panel.
    COLORREF Pixel(const Screen& screen, int x, int y) const
    {
        const POINT p = At(x, y);
        const std::uint32_t argb = screen.pixels[static_cast<std::size_t>(p.y) * screen.width + p.x];
        // The screen has red in the high byte and COLORREF has it in the low one, so the channels
        // are taken apart and put together again.
        return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
    }
    // Counts pixels of the mask colour in the panel's rows, across the full width of the screen.
    // The top byte is masked off, so alpha plays no part.
    int MagentaPixels()
    {
        int width = 0;
        int height = 0;
        const auto pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
        int count = 0;
        for (int y = At(0, 0).y; y < At(0, 30 * scale).y; ++y)
            for (int x = 0; x < width; ++x)
                count += (pixels[static_cast<std::size_t>(y) * width + x] & 0xFFFFFF) == 0xFF00FF;
        return count;
    }

    ui::testing::Session session;
    int scale;
    int top = 0;
    PanelParent parent;
    CControlPanel panel;
};

// The text widths come from the real font here, so only the edges that don't hang on them are
// given as numbers; the track is checked by its distance from the volume area.
TEST_P(ControlPanelTest, LayoutFollowsTheFormulasWithTheMeasuredTexts)
{
    Make(240 * scale);
    const PanelLayout& layout = panel.Layout();
    EXPECT_EQ(layout.play, (RECT{2 * scale, 0, (2 + 17) * scale, 30 * scale}));
    EXPECT_EQ(layout.fullScreen, (RECT{222 * scale, 0, 238 * scale, 30 * scale}));
    EXPECT_EQ(layout.track.top, 12 * scale);
    EXPECT_EQ(layout.track.bottom, 18 * scale);
    EXPECT_EQ(layout.track.left - layout.volume.left, 6 * scale);
    EXPECT_GT(layout.track.right - layout.track.left, 20 * scale) << "room for the knob";
    EXPECT_EQ(panel.TimeText(), kPanelInitialTime);
    EXPECT_EQ(panel.PercentText(), kPanelInitialPercent);
}

TEST_P(ControlPanelTest, PlayActsOnlyWhenReady)
{
    Make(240 * scale);
    Tap(At(panel.Layout().play));
    EXPECT_TRUE(parent.Commands().empty());
    EXPECT_TRUE(panel.IsShowingPlay());

    // Before this call the tap sent nothing and the button kept its picture.
    panel.SetReady(true);
    Tap(At(panel.Layout().play));
    EXPECT_EQ(parent.Commands(), (std::vector<UINT>{ID_PLAY}));
    // The panel turns its button over by itself on a tap; the parent here only records and gives
    // no answer. That is why the second tap sends ID_PAUSE.
    EXPECT_FALSE(panel.IsShowingPlay());
    Tap(At(panel.Layout().play));
    EXPECT_EQ(parent.Commands(), (std::vector<UINT>{ID_PLAY, ID_PAUSE}));
    EXPECT_TRUE(panel.IsShowingPlay());
}

TEST_P(ControlPanelTest, FullScreenWaitsForReadyAndTheTimeTextAlwaysSends)
{
    Make(240 * scale);
    Tap(At(panel.Layout().fullScreen));
    Tap(At(panel.Layout().time));
    // Two taps, one command: the full screen tap was dropped, not kept for later, as the list
    // after SetReady shows it once.
    EXPECT_EQ(parent.Commands(), (std::vector<UINT>{ID_TIME_TAP}));
    panel.SetReady(true);
    Tap(At(panel.Layout().fullScreen));
    EXPECT_EQ(parent.Commands(), (std::vector<UINT>{ID_TIME_TAP, ID_FULL_SCREEN}));
    // The percent text is no button.
    Tap(At(panel.Layout().percent));
    EXPECT_EQ(parent.Commands().size(), 2u);
}

TEST_P(ControlPanelTest, MuteSwitchesToUnmuteBeforeItsCommandArrives)
{
    Make(240 * scale);
    Tap(At(panel.Layout().mute));
    ASSERT_EQ(parent.heard.size(), 1u);
    EXPECT_EQ(LOWORD(parent.heard[0].wParam), ID_MUTE);
    // The flag was taken as the command arrived, so true means the panel had switched first. A
    // parent that asks the panel while handling ID_MUTE sees the new state. No SetReady is needed
    // for this button.
    EXPECT_TRUE(parent.heard[0].panelMuted);
    Tap(At(panel.Layout().mute));
    ASSERT_EQ(parent.heard.size(), 2u);
    EXPECT_EQ(LOWORD(parent.heard[1].wParam), ID_UNMUTE);
    EXPECT_FALSE(parent.heard[1].panelMuted);
}

TEST_P(ControlPanelTest, TouchingTheTrackSetsTheVolumeAnyHeight)
{
    Make(240 * scale);
    const RECT track = panel.Layout().track;
    Tap(At(track.left, track.top + 1));
    // The right edge of a RECT lies just outside it, yet a touch there must count, or 100 could
    // not be reached by a tap.
    Tap(At(track.right, track.top + 1));
    // Above the track, within its span.
    Tap(At((track.left + track.right) / 2, 1));
    const std::vector<int> volumes = parent.Volumes();
    // One volume for one tap: press and release together must not report it twice.
    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_EQ(volumes[0], 0);
    EXPECT_EQ(volumes[1], 100);
    EXPECT_EQ(volumes[2], PanelVolumeAt(track, (track.left + track.right) / 2));
    // The knob rests on the very pixel touched, though the volume is a whole number: on a track
    // from 163 to 214, pixel 188 is 49.02 and is sent as 49.
    EXPECT_EQ(panel.KnobX(), (track.left + track.right) / 2);
}

TEST_P(ControlPanelTest, KnobDragPostsOnlyAfterThreePixelsAndTheReleaseSendsTheLastValue)
{
    Make(240 * scale);
    // Puts the knob near the middle, with room to drag. It tells the parent nothing, as the single
    // volume expected after the first drag shows.
    panel.SetVolume(50);
    const RECT track = panel.Layout().track;
    const int knob = panel.KnobX();
    const int y = (track.top + track.bottom) / 2;
    // Two pixels (four at 192 dpi): under the threshold, only the release speaks.
    Drag(At(knob, y), At(knob + 2 * scale, y), 2);
    // The value is that of the knob's old place, not of the point two pixels on: a move under the
    // threshold does not shift the knob, and the threshold grows with the dpi.
    EXPECT_EQ(parent.Volumes(), (std::vector<int>{PanelVolumeAt(track, knob)}));

    // Forgets the first drag, so the count below is the second one's alone.
    parent.heard.clear();
    // Four steps of 5 pixels (10 at 192 dpi), so the first one already passes the threshold and
    // all four report.
    Drag(At(knob, y), At(knob + 20 * scale, y), 4);
    const std::vector<int> volumes = parent.Volumes();
    EXPECT_EQ(volumes.size(), 5u) << "four moves posted, one release sent";
    EXPECT_EQ(volumes.back(), PanelVolumeAt(track, knob + 20 * scale));
    EXPECT_EQ(panel.Volume(), volumes.back());
}

TEST_P(ControlPanelTest, KnobDraggedPastEitherEndGivesNoughtOrAHundred)
{
    Make(240 * scale);
    panel.SetVolume(50);
    const RECT track = panel.Layout().track;
    const int y = (track.top + track.bottom) / 2;
    // Fast drags: the last move inside the track is far from its end.
    Drag(At(panel.KnobX(), y), At(2 * scale, y), 2);
    EXPECT_EQ(parent.Volumes().back(), 0);
    Drag(At(panel.KnobX(), y), At(239 * scale, y), 2);
    EXPECT_EQ(parent.Volumes().back(), 100);
    EXPECT_EQ(panel.KnobX(), track.right);
}

TEST_P(ControlPanelTest, AltHeldIgnoresTaps)
{
    Make(240 * scale);
    panel.SetReady(true);
    ui::testing::HoldKey(VK_MENU, true);
    Tap(At(panel.Layout().play));
    Tap(At(panel.Layout().track.left, panel.Layout().track.top));
    EXPECT_TRUE(parent.heard.empty());
    // No press may be left waiting, or the next release could complete it.
    EXPECT_EQ(panel.PressedArea(), PANEL_AREA_NONE);
    ui::testing::HoldKey(VK_MENU, false);
    Tap(At(panel.Layout().play));
    EXPECT_EQ(parent.Commands(), (std::vector<UINT>{ID_PLAY}));
}

TEST_P(ControlPanelTest, MovingOffAButtonCancelsItsPress)
{
    Make(240 * scale);
    panel.SetReady(true);
    const RECT play = panel.Layout().play;
    // Off the bottom of the panel and let go there.
    Drag(At(play), At(play.left + 2, 40 * scale), 3);
    EXPECT_TRUE(parent.heard.empty());
    EXPECT_TRUE(panel.IsShowingPlay());
}

TEST_P(ControlPanelTest, ANarrowPanelTakesTapsAndDragsEverywhere)
{
    Make(40 * scale);
    panel.SetReady(true);
    EXPECT_LE(panel.Layout().track.right - panel.Layout().track.left, 0);
    // A grid of 14 by 5 taps at either dpi, so the areas are hit even where they overlap or run
    // off the panel.
    for (int x = 0; x < 40 * scale; x += 3 * scale)
        for (int y = 0; y < 30 * scale; y += 7 * scale)
            Tap(At(x, y));
    Drag(At(0, 15 * scale), At(39 * scale, 15 * scale), 6);
    panel.SetVolume(70);
    for (int volume : parent.Volumes()) {
        // The -1 that stands for no track must not be sent as a volume: in the high word it would
        // arrive as 65535 and fail the upper limit.
        EXPECT_GE(volume, 0);
        EXPECT_LE(volume, 100);
    }
}

TEST_P(ControlPanelTest, BackgroundGradientAndNoMaskLeftOnScreen)
{
    Make(240 * scale);
    // Between the mute button and the volume area nothing is drawn over the background.
    const int x = panel.Layout().mute.right;
    const Screen screen = Grab();
    EXPECT_EQ(Pixel(screen, x, 0), RGB(180, 180, 180));
    EXPECT_EQ(Pixel(screen, x, 15 * scale), RGB(16, 14, 14));
    EXPECT_EQ(MagentaPixels(), 0);

    // The mute button's picture changes when the panel is muted; still no mask.
    const RECT mute = panel.Layout().mute;
    // Reads the button's area from one grab, so the pictures before and after muting can be
    // compared as plain lists.
    auto muteArea = [&](const Screen& shot) {
        std::vector<COLORREF> area;
        for (int y = mute.top; y < mute.bottom; ++y)
            for (int x = mute.left; x < mute.right; ++x)
                area.push_back(Pixel(shot, x, y));
        return area;
    };
    const std::vector<COLORREF> before = muteArea(screen);
    panel.SetMuted(true);
    // The changed button has to be painted before the next grab, or the old picture would be
    // compared with itself.
    ui::testing::ProcessEvents();
    EXPECT_NE(muteArea(Grab()), before);
    EXPECT_EQ(MagentaPixels(), 0);
}

TEST_P(ControlPanelTest, TextsWaitForReadyAndResetRedrawsThem)
{
    Make(240 * scale);
    panel.SetTimeText(L"01:02/03:04");
    // A text given before the panel is ready does not show; the first text stays.
    EXPECT_EQ(panel.TimeText(), kPanelInitialTime);
    panel.SetReady(true);
    panel.SetTimeText(L"01:02/03:04");
    panel.SetPercentText(L"45.0%");
    EXPECT_EQ(panel.TimeText(), L"01:02/03:04");
    EXPECT_EQ(panel.PercentText(), L"45.0%");
    panel.ResetTexts();
    EXPECT_EQ(panel.TimeText(), kPanelInitialTime);
    EXPECT_EQ(panel.PercentText(), kPanelInitialPercent);
    panel.SetVolume(140);
    // 140 is held to 100, both in the stored volume and in the knob's place.
    EXPECT_EQ(panel.Volume(), 100);
    EXPECT_EQ(panel.KnobX(), panel.Layout().track.right);
}

// Times of hours are longer than the text the layout starts with: the time area grows to hold
// them whole (no white text in its side margins, where a cut text would touch), everything to its
// right moves along and stays on the panel, and the end of the play brings the first layout back.
TEST_P(ControlPanelTest, ALongTimeTextGetsItsRoomAndTheRestMovesAlong)
{
    Make(240 * scale);
    panel.SetReady(true);
    // A copy, so the layouts worked out for the longer texts below can't change what they are
    // compared with.
    const PanelLayout first = panel.Layout();
    // The side margin of the time area, 2 pixels at 96 dpi, the same 2 that make an 80 wide text
    // an 84 wide area.
    const int g = 2 * scale;
    for (const wchar_t* text : {L"0:00:04/4:00:00", L"2:32:51/4:00:00", L"10:00:00/10:00:00"}) {
        panel.SetTimeText(text);
        const PanelLayout& layout = panel.Layout();
        EXPECT_GE(layout.time.right, first.time.right) << text;
        EXPECT_LE(layout.time.right, layout.percent.left) << text;
        EXPECT_LE(layout.percent.right, layout.mute.left) << text;
        EXPECT_LE(layout.mute.right, layout.volume.left) << text;
        EXPECT_LE(layout.volume.right, layout.fullScreen.left) << text;
        // The last button does not move, so the room for a longer time comes out of the volume
        // area.
        EXPECT_EQ(layout.fullScreen, first.fullScreen) << text;
        const Screen screen = Grab();
        int whiteInMargins = 0;
        for (int y = 0; y < 30 * scale; ++y) {
            // The outer and inner column of either margin. At 96 dpi, where g is 2, these are all
            // of the margin's columns; at 192 dpi they are the first and last of four.
            for (int x : {layout.time.left, layout.time.left + g - 1, layout.time.right - g, layout.time.right - 1}) {
                const COLORREF c = Pixel(screen, x, y);
                // Above 240 in all three channels counts as text; the background is grey, 180 at
                // its top row.
                whiteInMargins += GetRValue(c) > 240 && GetGValue(c) > 240 && GetBValue(c) > 240;
            }
        }
        EXPECT_EQ(whiteInMargins, 0) << text;
    }
    panel.ResetTexts();
    // ResetTexts must bring back the areas as well as the texts, or the next play would start with
    // a shortened track.
    EXPECT_EQ(panel.Layout().time, first.time);
    EXPECT_EQ(panel.Layout().volume, first.volume);
}

// Runs the window tests once at either dpi, with names ending in 96dpi and 192dpi. The fixture's
// scale needs multiples of 96: 144 would be cut to 1.
INSTANTIATE_TEST_SUITE_P(Dpi, ControlPanelTest, testing::Values(96, 192),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "dpi"; });

}  // namespace

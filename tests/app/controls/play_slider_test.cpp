// The play slider: its layout at 96 and 192 dpi, positions, drags and pixels on the emulated
// screen with a parent that records the seeks it is sent.
#include <gtest/gtest.h>

#include <vector>

#include "app/controls/app_bitmaps.h"
#include "app/controls/play_slider.h"
#include "port/ui/testing.h"

namespace {

// ---- layout

struct SliderCase {
    const char* name;
    RECT client;
    int dpi;
    RECT bar, frame;
    int thumbWidth;
    // The thumb where it meets each end of the client area, at 0 and at 100 percent.
    RECT thumbAt0, thumbAt100;
};

TEST(PlaySliderLayout, PartsAtBothDpis)
{
    // Bar and thumb width double with the dpi, but the frame stays one pixel outside the bar: 22 -
    // 1 = 21, not 20. At 0 the thumb has its full 22 pixels; at 100 it ends at the client edge,
    // 219 to 240, and is one pixel narrower.
    const SliderCase cases[] = {
        {"240 x 13 at 96 dpi", {0, 0, 240, 13}, 96, {11, 4, 229, 9}, {10, 3, 230, 10}, 22,
         {0, 0, 22, 13}, {219, 0, 240, 13}},
        {"480 x 26 at 192 dpi", {0, 0, 480, 26}, 192, {22, 8, 458, 18}, {21, 7, 459, 19}, 44,
         {0, 0, 44, 26}, {437, 0, 480, 26}},
    };
    for (const SliderCase& c : cases) {
        const SliderLayout layout = LayoutPlaySlider(c.client, c.dpi, c.dpi);
        EXPECT_EQ(layout.bar, c.bar) << c.name;
        EXPECT_EQ(layout.frame, c.frame) << c.name;
        EXPECT_EQ(layout.thumbWidth, c.thumbWidth) << c.name;
        EXPECT_EQ(SliderThumbRect(layout, c.client, SliderCentreFor(layout, 0.0f)), c.thumbAt0) << c.name;
        EXPECT_EQ(SliderThumbRect(layout, c.client, SliderCentreFor(layout, 100.0f)), c.thumbAt100) << c.name;
        // A position over the range lands where 100 does.
        EXPECT_EQ(SliderThumbRect(layout, c.client, SliderCentreFor(layout, 250.0f)), c.thumbAt100) << c.name;
    }
}

// The scale runs between the frame's edges, 10 and 230 here: x = 120 is 110 of 220 pixels, so 50
// percent. Points outside the frame give the nearer end.
TEST(PlaySliderLayout, PercentAtAPointIsClampedAndNeverDividesByZero)
{
    const SliderLayout layout = LayoutPlaySlider(RECT{0, 0, 240, 13}, 96, 96);
    EXPECT_EQ(SliderPercentAt(layout, 10), 0.0f);
    EXPECT_EQ(SliderPercentAt(layout, 230), 100.0f);
    EXPECT_EQ(SliderPercentAt(layout, 120), 50.0f);
    EXPECT_EQ(SliderPercentAt(layout, -40), 0.0f);
    EXPECT_EQ(SliderPercentAt(layout, 400), 100.0f);
    // Narrower than its margins, or before the first layout.
    EXPECT_EQ(SliderPercentAt(LayoutPlaySlider(RECT{0, 0, 20, 13}, 96, 96), 15), 0.0f);
    EXPECT_EQ(SliderPercentAt(SliderLayout{}, 15), 0.0f);
}

// ---- the window

class SliderParent : public CWnd {
public:
    // The low word of wParam holds the scroll code and the high word the percentage. EXPECT_EQ is
    // used because ASSERT_EQ returns no value and would not compile in a function that returns an
    // LRESULT.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_HSCROLL) {
            EXPECT_EQ(LOWORD(wParam), SB_THUMBPOSITION);
            seeks.push_back(HIWORD(wParam));
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
    // Whole percentages in order of arrival, one entry for each WM_HSCROLL.
    std::vector<int> seeks;
};

class PlaySliderTest : public testing::TestWithParam<int> {
protected:
    static constexpr int kParentTop = 26;

    // Members are built in the order they are declared, so the session exists before the windows
    // and goes after them. Keep it first.
    PlaySliderTest() : session(GetParam()), scale(GetParam() / 96) { RegisterAppBitmaps(); }

    // Width is in real pixels, already scaled; 0 means the full 240 * scale. ASSERT_TRUE cannot be
    // used in a constructor, hence a separate call at the start of each window test. A failed
    // assertion leaves only Make, and the test goes on.
    void Make(int width = 0)
    {
        CPlaySlider::RegisterWindowClass();
        parent.Create(nullptr, L"", WS_VISIBLE, RECT{0, kParentTop, 240 * scale, 300 * scale}, nullptr, 0);
        top = 200 * scale;
        ASSERT_TRUE(slider.Create(kPlaySliderClass, L"", WS_CHILD | WS_VISIBLE,
                                  RECT{0, top, width ? width : 240 * scale, top + 13 * scale}, &parent, 0));
        ui::testing::ProcessEvents();
    }
    // Turns slider pixels into screen pixels for the stylus and the screen grab. The parent's top
    // is not scaled but the slider's is: at 192 dpi, y = 12 becomes 26 + 400 + 12 = 438. Valid
    // only after Make has set top.
    POINT At(int x, int y) const { return POINT{x, kParentTop + top + y}; }
    int Middle() const { return 6 * scale; }
    void Drag(int fromX, int toX, int steps = 4)
    {
        ui::testing::Drag(At(fromX, Middle()), At(toX, Middle()), steps);
        ui::testing::ProcessEvents();
    }
    // Read afresh for every drag, so that the press lands on the thumb wherever the last drag left
    // it.
    int ThumbCentre() const { return (slider.ThumbRect().left + slider.ThumbRect().right) / 2; }

    ui::testing::Session session;
    int scale;
    int top = 0;
    SliderParent parent;
    CPlaySlider slider;
};

// The limit is strict: from 10, a step of 0.4 is dropped and a step of exactly 1.0 is taken.
// Positions must be enabled first, or every call here would be ignored.
TEST_P(PlaySliderTest, ChangesUnderOnePercentEitherWayAreIgnored)
{
    Make();
    slider.SetSeekEnabled(1);
    slider.SetPosition(10.0f);
    const RECT at10 = slider.ThumbRect();
    slider.SetPosition(10.4f);
    EXPECT_EQ(slider.GetPosition(), 10.0f);
    EXPECT_EQ(slider.ThumbRect(), at10);
    slider.SetPosition(11.0f);
    EXPECT_EQ(slider.GetPosition(), 11.0f);
    EXPECT_GT(slider.ThumbRect().left, at10.left);

    slider.SetPosition(50.0f);
    const RECT at50 = slider.ThumbRect();
    // Backwards, as after a seek back.
    slider.SetPosition(20.0f);
    EXPECT_EQ(slider.GetPosition(), 20.0f);
    EXPECT_LT(slider.ThumbRect().left, at50.left);
    slider.SetPosition(19.5f);
    EXPECT_EQ(slider.GetPosition(), 20.0f);
    slider.SetPosition(400.0f);
    EXPECT_EQ(slider.GetPosition(), 100.0f);
}

// A new slider is disabled until SetSeekEnabled is called. 40 is far over the one percent limit,
// so only the disabled state can hold the position at 0.
TEST_P(PlaySliderTest, DisabledItIgnoresPositionsAndTheStylus)
{
    Make();
    slider.SetPosition(40.0f);
    EXPECT_EQ(slider.GetPosition(), 0.0f);
    const RECT thumb = slider.ThumbRect();
    Drag(ThumbCentre(), 150 * scale);
    ui::testing::Tap(At(200 * scale, Middle()));
    ui::testing::ProcessEvents();
    EXPECT_TRUE(parent.seeks.empty());
    EXPECT_EQ(slider.ThumbRect(), thumb);
    EXPECT_FALSE(slider.IsDragging());
}

TEST_P(PlaySliderTest, LiftedPastEitherEndSendsNoughtOrAHundred)
{
    Make();
    slider.SetSeekEnabled(1);
    slider.SetPosition(50.0f);
    // 239 lies right of the frame's edge at 230 and 0 lies left of its edge at 10, so the lifts
    // give 100 and 0. Exactly three seeks for three drags means that the moves on the way send
    // none.
    Drag(ThumbCentre(), 239 * scale);
    Drag(ThumbCentre(), 0);
    Drag(ThumbCentre(), 120 * scale);
    ASSERT_EQ(parent.seeks.size(), 3u);
    EXPECT_EQ(parent.seeks[0], 100);
    EXPECT_EQ(parent.seeks[1], 0);
    // The parent gets the percentage with its fraction cut off, while the slider keeps the exact
    // value.
    EXPECT_EQ(parent.seeks[2], static_cast<int>(SliderPercentAt(slider.Layout(), 120 * scale)));
    EXPECT_EQ(slider.GetPosition(), SliderPercentAt(slider.Layout(), 120 * scale));
    // The thumb stays inside the slider at both ends.
    Drag(ThumbCentre(), 239 * scale);
    EXPECT_LE(slider.ThumbRect().right, 240 * scale);
    Drag(ThumbCentre(), 0);
    EXPECT_GE(slider.ThumbRect().left, 0);
}

TEST_P(PlaySliderTest, ATapAwayFromTheThumbSeeksThere)
{
    Make();
    slider.SetSeekEnabled(1);
    ui::testing::Tap(At(175 * scale, Middle()));
    ui::testing::ProcessEvents();
    ASSERT_EQ(parent.seeks.size(), 1u);
    // At 96 dpi, 175 is 165 of the 220 pixels, so 75 percent.
    EXPECT_EQ(parent.seeks[0], static_cast<int>(SliderPercentAt(slider.Layout(), 175 * scale)));
    // One pixel of slack covers the rounding from pixel to percentage and back.
    EXPECT_NEAR(ThumbCentre(), 175 * scale, 1);
}

TEST_P(PlaySliderTest, PlayPositionsDoNotTakeTheThumbFromTheStylus)
{
    Make();
    slider.SetSeekEnabled(1);
    slider.SetPosition(20.0f);
    // Sent straight to the window, in its own client pixels, because Drag presses and lifts in one
    // call and leaves no moment to set a position in between.
    slider.SendMessageW(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(150 * scale, Middle()));
    const RECT held = slider.ThumbRect();
    slider.SetPosition(60.0f);
    EXPECT_EQ(slider.ThumbRect(), held);
    // Still the value from before the press: holding the thumb does not change the position.
    EXPECT_EQ(slider.GetPosition(), 20.0f);
    slider.SendMessageW(WM_LBUTTONUP, 0, MAKELPARAM(150 * scale, Middle()));
    EXPECT_FALSE(slider.IsDragging());
    slider.SetPosition(80.0f);
    EXPECT_EQ(slider.GetPosition(), 80.0f);
}

TEST_P(PlaySliderTest, PlayedPartLeftOfTheThumbAndTheBarRightOfIt)
{
    Make();
    slider.SetSeekEnabled(1);
    slider.SetPosition(50.0f);
    ui::testing::ProcessEvents();
    int width = 0;
    int height = 0;
    const auto pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
    auto pixel = [&](int x, int y) {
        const POINT p = At(x, y);
        // The grab is the whole screen, so a row is the screen's width, not the slider's. The mask
        // drops alpha to leave 0xRRGGBB.
        return pixels[static_cast<std::size_t>(p.y) * width + p.x] & 0xFFFFFF;
    };
    const RECT bar = slider.Layout().bar;
    const int y = (bar.top + bar.bottom) / 2;
    EXPECT_EQ(pixel(bar.left + 2, y), 0x1646A1u) << "played (22, 70, 161)";
    EXPECT_EQ(pixel(slider.ThumbRect().left - 1, y), 0x1646A1u);
    // A RECT's right edge is exclusive, so this is the second column past the thumb.
    EXPECT_EQ(pixel(slider.ThumbRect().right + 1, y), 0x63656Au) << "bar (99, 101, 106)";
    EXPECT_EQ(pixel(bar.right - 2, y), 0x63656Au);
    // ASSERT_NE stops at the first bad pixel; otherwise a failure could print thousands of lines.
    for (int row = 0; row < 13 * scale; ++row)
        for (int x = 0; x < 240 * scale; ++x)
            ASSERT_NE(pixel(x, row), 0xFF00FFu) << x << "," << row;
}

TEST_P(PlaySliderTest, ASliderWithNoRoomTakesTapsAndDrags)
{
    // The margins alone take 20 pixels at 96 dpi and the thumb 22, so a width of 15 leaves no
    // scale to divide by.
    Make(15 * scale);
    slider.SetSeekEnabled(1);
    slider.SetPosition(70.0f);
    ui::testing::Tap(At(5 * scale, Middle()));
    Drag(0, 14 * scale);
    // How many seeks arrive is left open; whatever is sent must be a valid percentage.
    for (int seek : parent.seeks) {
        EXPECT_GE(seek, 0);
        EXPECT_LE(seek, 100);
    }
    EXPECT_GE(slider.ThumbRect().left, 0);
}

// The fixture divides the dpi by 96 in integers, so only multiples of 96 give a true scale: 144
// would count as 1.
INSTANTIATE_TEST_SUITE_P(Dpi, PlaySliderTest, testing::Values(96, 192),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "dpi"; });

}  // namespace

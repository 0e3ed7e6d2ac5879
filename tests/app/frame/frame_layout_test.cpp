// The main window's layout: screen classes, bar heights, child rectangles and the video area it
// hands to the play session.
#include <gtest/gtest.h>

#include "app/frame/screen_layout.h"

namespace {

// One row of input for DetectScreenClass, in the order of its arguments. The expected class is
// kept as an int because the SCREEN_CLASS_ values are compared as plain numbers.
struct ScreenClassCase {
    int width;
    int height;
    int orientation;
    int expected;
};

TEST(FrameLayout, ScreenClassFollowsSizeAndOrientation)
{
    // Size alone does not decide the class: 320 x 240 is QVGA landscape at orientation 0 but OTHER
    // at 90, and 240 x 320 is the reverse. For VGA a side of 480 is enough in these rows, so 240 x
    // 480 counts without any side of 640.
    const ScreenClassCase cases[] = {
        {320, 240, kOrientation0, SCREEN_CLASS_QVGA_LANDSCAPE},
        {240, 320, kOrientation90, SCREEN_CLASS_QVGA_LANDSCAPE},
        {240, 320, kOrientation270, SCREEN_CLASS_QVGA_LANDSCAPE},
        {240, 320, kOrientation0, SCREEN_CLASS_OTHER},
        {320, 240, kOrientation90, SCREEN_CLASS_OTHER},
        {480, 640, kOrientation0, SCREEN_CLASS_VGA},
        {640, 480, kOrientation90, SCREEN_CLASS_VGA},
        {240, 480, kOrientation0, SCREEN_CLASS_VGA},
        {240, 240, kOrientation0, SCREEN_CLASS_OTHER},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DetectScreenClass(c.width, c.height, c.orientation), c.expected)
            << c.width << "x" << c.height << " orientation " << c.orientation;
}

TEST(FrameLayout, BarHeightsFollowScreenWidth)
{
    // The pair 479 and 480 fixes the step: one pixel more doubles the panel from 30 to 60 and the
    // slider from 13 to 26, with no scaling between.
    const struct {
        int width;
        int panel;
        int slider;
    } cases[] = {{240, 30, 13}, {320, 30, 13}, {479, 30, 13}, {480, 60, 26}, {640, 60, 26}};
    for (const auto& c : cases) {
        const BarHeights bars = BarHeightsForScreenWidth(c.width);
        EXPECT_EQ(bars.panel, c.panel) << c.width;
        EXPECT_EQ(bars.slider, c.slider) << c.width;
    }
}

TEST(FrameLayout, ViewFillsWhatTheBarsLeave)
{
    // A 240 x 320 screen: task bar 26 and menu bar 26 leave a 240 x 268 client area.
    const ChildLayout small = LayoutChildRects(RECT{0, 0, 240, 268}, 240);
    // The bars are stacked up from the bottom edge: the panel starts at 268 - 30 = 238, the slider
    // at 238 - 13 = 225, and the view gets the rest. The bottom of a RECT is exclusive, so
    // neighbours share a value without overlapping.
    EXPECT_EQ(small.view, (RECT{0, 0, 240, 225}));
    EXPECT_EQ(small.slider, (RECT{0, 225, 240, 238}));
    EXPECT_EQ(small.panel, (RECT{0, 238, 240, 268}));

    // The second argument, the screen width, picks the tall bars: 536 - 60 = 476, then 476 - 26 =
    // 450.
    const ChildLayout large = LayoutChildRects(RECT{0, 0, 480, 536}, 480);
    EXPECT_EQ(large.view, (RECT{0, 0, 480, 450}));
    EXPECT_EQ(large.slider, (RECT{0, 450, 480, 476}));
    EXPECT_EQ(large.panel, (RECT{0, 476, 480, 536}));
}

TEST(FrameLayout, NormalModeVideoAreaIsTheViewInScreenCoordinates)
{
    // fullScreen, orientation and leftScreen are not set, so the expected nFullScreen and
    // nRotation of 0 also depend on the defaults of DisplayLayoutInput.
    DisplayLayoutInput input;
    input.screenClass = SCREEN_CLASS_OTHER;
    input.screenWidth = 240;
    input.screenHeight = 320;
    input.videoRect = {0, 0, 240, 209};
    input.workTop = 26;
    const DisplaySettings display = ComputeDisplaySettings(input);
    EXPECT_EQ(display.nFullScreen, 0);
    EXPECT_EQ(display.nScreenClass, SCREEN_CLASS_OTHER);
    EXPECT_EQ(display.nZoomMode, 1);
    EXPECT_EQ(display.nAreaX, 0);
    // videoRect counts from the top of the work area, so its top of 0 plus workTop 26 gives 26.
    // The height stays 209, as only the origin moves.
    EXPECT_EQ(display.nAreaY, 26);
    EXPECT_EQ(display.nAreaWidth, 240);
    EXPECT_EQ(display.nAreaHeight, 209);
    EXPECT_EQ(display.nScreenWidth, 240);
    EXPECT_EQ(display.nScreenHeight, 320);
    EXPECT_EQ(display.nRotation, 0);
    EXPECT_FLOAT_EQ(display.fAspect, 1.0f);
}

// areaWidth and areaHeight are checked twice, against the area and against the reported screen
// size.
struct FullScreenCase {
    int width;
    int height;
    int orientation;
    bool leftScreen;
    int areaWidth;
    int areaHeight;
    int rotation;
    int systemRotation;
};

TEST(FrameLayout, FullScreenTurnsAPortraitScreenByTheLeftRightSetting)
{
    const FullScreenCase cases[] = {
        {240, 320, kOrientation0, true, 320, 240, 270, 0},
        {240, 320, kOrientation0, false, 320, 240, 90, 0},
        {480, 640, kOrientation0, true, 640, 480, 270, 0},
        // Already landscape: nothing to turn.
        {320, 240, kOrientation0, true, 320, 240, 0, 0},
        // The system turned the screen itself: the picture follows the system.
        {320, 240, kOrientation90, false, 320, 240, 90, 90},
        {320, 240, kOrientation270, true, 320, 240, 270, 270},
    };
    for (const auto& c : cases) {
        DisplayLayoutInput input;
        input.fullScreen = true;
        input.orientation = c.orientation;
        input.screenWidth = c.width;
        input.screenHeight = c.height;
        input.leftScreen = c.leftScreen;
        // Values that must leave no trace: in full screen the area starts at 0,0 and covers the
        // whole screen, whatever the view rectangle and work area are.
        input.videoRect = {0, 0, 100, 100};
        input.workTop = 26;
        const DisplaySettings display = ComputeDisplaySettings(input);
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " orientation " << c.orientation
                                        << " left " << c.leftScreen);
        EXPECT_EQ(display.nFullScreen, 1);
        EXPECT_EQ(display.nAreaX, 0);
        EXPECT_EQ(display.nAreaY, 0);
        EXPECT_EQ(display.nAreaWidth, c.areaWidth);
        EXPECT_EQ(display.nAreaHeight, c.areaHeight);
        // The screen size is reported as turned, so a 480 x 640 screen gives 640 x 480 here.
        EXPECT_EQ(display.nScreenWidth, c.areaWidth);
        EXPECT_EQ(display.nScreenHeight, c.areaHeight);
        EXPECT_EQ(display.nRotation, c.rotation);
        EXPECT_EQ(display.nSystemRotation, c.systemRotation);
    }
}

}  // namespace

// The view window's rectangles and the logo's place.
#include <gtest/gtest.h>

#include "app/controls/view_geometry.h"

namespace {

TEST(ViewGeometry, ScalesByDpiAndTreatsAnUnreadableDpiAs96)
{
    const struct {
        int x;
        int dpi;
        int expected;
    } cases[] = {{16, 96, 16}, {70, 96, 70}, {16, 192, 32}, {70, 192, 140}, {16, 131, 22},
                 {16, -1, 16}, {70, 0, 70}};
    for (const auto& c : cases)
        EXPECT_EQ(ScaleForDpi(c.x, c.dpi), c.expected) << c.x << " at " << c.dpi;
}

TEST(ViewGeometry, SmallViewAt96Dpi)
{
    const ViewGeometry g = ComputeViewGeometry(RECT{0, 0, 240, 268}, 96, 240, 130);
    EXPECT_EQ(g.video, (RECT{0, 0, 240, 252}));
    EXPECT_EQ(g.busy, (RECT{0, 252, 16, 268}));
    EXPECT_EQ(g.status, (RECT{16, 252, 170, 268}));
    EXPECT_EQ(g.speed, (RECT{170, 252, 240, 268}));
    // The widths match: the logo keeps its own size, centred.
    EXPECT_EQ(g.logo, (RECT{0, 61, 240, 191}));
}

TEST(ViewGeometry, LargeViewAt192Dpi)
{
    const ViewGeometry g = ComputeViewGeometry(RECT{0, 0, 480, 536}, 192, 240, 130);
    EXPECT_EQ(g.video, (RECT{0, 0, 480, 504}));
    EXPECT_EQ(g.busy, (RECT{0, 504, 32, 536}));
    EXPECT_EQ(g.status, (RECT{32, 504, 340, 536}));
    EXPECT_EQ(g.speed, (RECT{340, 504, 480, 536}));
    // It fits: drawn at 360 x 195, centred.
    EXPECT_EQ(g.logo, (RECT{60, 154, 420, 349}));
}

TEST(ViewGeometry, UnreadableDpiStillLeavesAStrip)
{
    const ViewGeometry g = ComputeViewGeometry(RECT{0, 0, 240, 268}, -1, 240, 130);
    EXPECT_EQ(g.busy, (RECT{0, 252, 16, 268}));
}

TEST(ViewGeometry, LogoPlacement)
{
    const struct {
        RECT video;
        RECT expected;
    } cases[] = {
        // Same height: own size.
        {{0, 0, 300, 130}, {30, 0, 270, 130}},
        // Too narrow for its aspect: full width, never wider than the area.
        {{0, 0, 200, 200}, {0, 46, 200, 154}},
        // Too low: full height, width by the aspect.
        {{0, 0, 600, 100}, {208, 0, 392, 100}},
        {{0, 0, 230, 70}, {50, 0, 179, 70}},
        // Nothing to draw into.
        {{0, 0, 240, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogoRect(c.video, 240, 130), c.expected)
            << c.video.right << "x" << c.video.bottom;
    }
    EXPECT_EQ(LogoRect(RECT{0, 0, 240, 252}, 0, 0), (RECT{0, 0, 0, 0}));
}

}  // namespace

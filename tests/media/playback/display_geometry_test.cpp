// The display rectangle: shapes kept in the window and in full screen, zoom modes, pixel aspect
// and rounding.
#include <gtest/gtest.h>

#include "media/playback/display_geometry.h"
#include "media/playback/display_settings.h"

namespace {

// Checks the rectangle CalcDisplayRect works out from a video size and a DisplaySettings: where
// the picture lands on the screen and which part of the source it shows. Area puts the origin at
// 0,0, so expected positions are just the margins inside the area. A table runs through the
// layouts, and separate tests cover the zoom mode written back, an offset area and sizes that give
// no rectangle. The call can change the settings it is given, so each call here gets its own.
DisplaySettings Area(int width, int height, int zoom, int fullScreen = 0, float aspect = 1.0f)
{
    DisplaySettings settings;
    settings.nAreaX = 0;
    settings.nAreaY = 0;
    settings.nAreaWidth = width;
    settings.nAreaHeight = height;
    settings.nZoomMode = zoom;
    settings.nFullScreen = fullScreen;
    settings.fAspect = aspect;
    return settings;
}

// Rows fill this by position, so a reordered or inserted field silently shifts the expected
// numbers of every row.
struct GeometryCase {
    const char* name;
    int videoWidth, videoHeight;
    DisplaySettings settings;
    int x, y, width, height;
    // The part of the video that is shown, in video pixels rather than screen pixels.
    int cropX, cropY, sourceWidth, sourceHeight;
};

TEST(DisplayGeometryTest, RectangleForEachLayout)
{
    // In the first row the height limits the fit: 180 * 176 / 144 = 220, rounded down to a
    // multiple of 8 gives 216, and the 24 columns left over split into a margin of 12. In "fill
    // crops the sides" the height already matches, so 320 - 240 = 80 source columns go, 40 from
    // each side.
    const GeometryCase cases[] = {
        {"fit, pillar box, width rounded to 8", 176, 144, Area(240, 180, 1), 12, 0, 216, 180, 0, 0, 176, 144},
        {"fit, letter box", 320, 240, Area(240, 320, 1), 0, 70, 240, 180, 0, 0, 320, 240},
        {"natural size fits", 176, 144, Area(240, 320, 0), 32, 88, 176, 144, 0, 0, 176, 144},
        {"fill crops the sides", 320, 240, Area(240, 240, 2), 0, 0, 240, 240, 40, 0, 240, 240},
        {"fill crops top and bottom", 240, 320, Area(240, 240, 2), 0, 0, 240, 240, 0, 40, 240, 240},
        {"stretch", 176, 144, Area(240, 320, 3), 0, 0, 240, 320, 0, 0, 176, 144},
        {"a window keeps a wide picture's shape on a tall area", 320, 240, Area(240, 320, 1, 0),
         0, 70, 240, 180, 0, 0, 320, 240},
        // Full screen keeps every picture's shape too: nothing turns the picture into a rectangle
        // of the other shape, which would only stretch it.
        {"full screen, wide picture on a tall screen: letter box", 320, 240, Area(240, 320, 1, 1),
         0, 70, 240, 180, 0, 0, 320, 240},
        {"full screen, wide picture on a wide screen: fills it", 320, 240, Area(320, 240, 1, 1),
         0, 0, 320, 240, 0, 0, 320, 240},
        // 360 x 640 in 320 x 240: 135 x 240, the width rounded down to 128.
        {"full screen, portrait picture on a wide screen: pillar box", 360, 640, Area(320, 240, 1, 1),
         96, 0, 128, 240, 0, 0, 360, 640},
        {"full screen, portrait picture on the large wide screen", 360, 640, Area(640, 480, 1, 1),
         188, 0, 264, 480, 0, 0, 360, 640},
        {"full screen, square picture on a wide screen", 240, 240, Area(320, 240, 1, 1),
         40, 0, 240, 240, 0, 0, 240, 240},
        {"full screen, portrait picture on a tall screen: fills its width", 360, 640, Area(240, 320, 1, 1),
         32, 0, 176, 320, 0, 0, 360, 640},
        {"aspect 1.02 changes nothing", 176, 144, Area(240, 180, 1, 0, 1.02f), 12, 0, 216, 180, 0, 0, 176, 144},
        // 220 x 180 scaled by 1.1 is 242 x 198: both sides cropped back into the area.
        {"aspect 1.1 scales and crops", 176, 144, Area(240, 180, 1, 0, 1.1f), 0, 0, 240, 180, 0, 6, 176, 132},
        {"odd height rounded down to even", 176, 144, Area(237, 181, 3), 2, 0, 232, 180, 0, 0, 176, 144},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the table is const and the call may write the zoom mode back.
        DisplaySettings settings = c.settings;
        const auto rect = CalcDisplayRect(c.videoWidth, c.videoHeight, settings);
        // Must stop the test here: the checks below dereference the result.
        ASSERT_TRUE(rect.has_value());
        EXPECT_EQ(rect->screenX, c.x);
        EXPECT_EQ(rect->screenY, c.y);
        EXPECT_EQ(rect->width, c.width);
        EXPECT_EQ(rect->height, c.height);
        EXPECT_EQ(rect->cropX, c.cropX);
        EXPECT_EQ(rect->cropY, c.cropY);
        EXPECT_EQ(rect->sourceWidth, c.sourceWidth);
        EXPECT_EQ(rect->sourceHeight, c.sourceHeight);
    }
}

TEST(DisplayGeometryTest, NaturalSizeThatDoesNotFitBecomesFitAndIsWrittenBack)
{
    // 640 x 480 is larger than the area both ways, so mode 0 gives way to mode 1 and the picture
    // is halved to 320 x 240.
    DisplaySettings settings = Area(320, 240, 0);
    const auto rect = CalcDisplayRect(640, 480, settings);
    ASSERT_TRUE(rect.has_value());
    EXPECT_EQ(settings.nZoomMode, 1);
    EXPECT_EQ(rect->width, 320);
    EXPECT_EQ(rect->height, 240);
}

TEST(DisplayGeometryTest, AreaOffsetMovesTheRectangle)
{
    DisplaySettings settings = Area(240, 180, 1);
    settings.nAreaX = 5;
    settings.nAreaY = 26;
    const auto rect = CalcDisplayRect(176, 144, settings);
    ASSERT_TRUE(rect.has_value());
    // The centring margin of 12 plus the area's offset of 5; vertically there is no margin, so
    // only the offset of 26 remains.
    EXPECT_EQ(rect->screenX, 17);
    EXPECT_EQ(rect->screenY, 26);
}

TEST(DisplayGeometryTest, NothingForAnEmptyVideoOrArea)
{
    // One side of zero or below, in either the area or the video, is enough to give an empty
    // result.
    const struct {
        const char* name;
        int videoWidth, videoHeight, areaWidth, areaHeight, zoom;
    } cases[] = {
        {"no area width, fill", 176, 144, 0, 180, 2},
        {"no area height, fill", 176, 144, 240, 0, 2},
        {"no area, fit", 176, 144, 0, 0, 1},
        {"negative area", 176, 144, -240, 180, 1},
        {"no video width", 0, 144, 240, 180, 1},
        {"no video height", 176, 0, 240, 180, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DisplaySettings settings = Area(c.areaWidth, c.areaHeight, c.zoom);
        EXPECT_FALSE(CalcDisplayRect(c.videoWidth, c.videoHeight, settings).has_value());
    }
}

}  // namespace

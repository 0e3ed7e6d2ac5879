// Where the list, the audio panel and the dialogs put their parts, at 96 and 192 dpi, from the
// pure layout functions the windows use.
#include <gtest/gtest.h>

#include "app/controls/audio_info_panel.h"
#include "app/controls/list_box_ex.h"
#include "app/dialogs/soft_about.h"
#include "app/dialogs/time_seek_slider.h"

namespace {

TEST(LayoutCases, ListEntryHeights)
{
    const struct {
        int screenWidth, height;
    } cases[] = {{240, 40}, {320, 40}, {479, 40}, {480, 80}, {640, 80}};
    for (const auto& c : cases)
        EXPECT_EQ(ListItemHeightForScreen(c.screenWidth), c.height) << c.screenWidth;
    // Whole entries in the client; none while unmeasured or squeezed.
    EXPECT_EQ(ListPageItems(209, 40), 5);
    EXPECT_EQ(ListPageItems(418, 80), 5);
    EXPECT_EQ(ListPageItems(30, 40), 0);
    EXPECT_EQ(ListPageItems(200, 0), 0);
    EXPECT_EQ(ListPageItems(-5, 40), 0);
}

TEST(LayoutCases, AudioPanel)
{
    const struct {
        int screenWidth, width, height;
        RECT bars, icon0, text0;
        int rowPitch;
    } cases[] = {
        // gap = (268 - 76 - 30) / 6 = 27
        {240, 240, 268, {47, 27, 192, 57}, {47, 84, 67, 103}, {75, 84, 197, 103}, 46},
        // gap = (536 - 152 - 60) / 6 = 54
        {480, 480, 536, {95, 54, 385, 114}, {95, 168, 135, 206}, {151, 168, 395, 206}, 92},
        // Too small for the rows: the gap goes negative and nothing divides.
        {240, 100, 50, {-22, -9, 123, 21}, {-22, 12, -2, 31}, {6, 12, 128, 31}, 10},
    };
    for (const auto& c : cases) {
        const AudioPanelLayout layout = ComputeAudioPanelLayout(c.width, c.height, AudioPanelSizesForScreen(c.screenWidth));
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        EXPECT_EQ(layout.bars, c.bars);
        EXPECT_EQ(layout.icon[0], c.icon0);
        EXPECT_EQ(layout.text[0], c.text0);
        for (int i = 1; i < kAudioRowCount; ++i)
            EXPECT_EQ(layout.icon[i].top - layout.icon[i - 1].top, c.rowPitch);
    }
}

TEST(LayoutCases, TimeSeekDialog)
{
    const struct {
        int width, dpi;
        RECT text, slider;
    } cases[] = {
        {240, 96, {5, 5, 235, 41}, {5, 44, 235, 80}},
        {480, 192, {10, 10, 470, 82}, {10, 88, 470, 160}},
        // Narrower than its margins: empty, never negative.
        {6, 96, {5, 5, 5, 41}, {5, 44, 5, 80}},
    };
    for (const auto& c : cases) {
        const TimeSeekLayout layout = ComputeTimeSeekLayout(c.width, c.dpi);
        EXPECT_EQ(layout.text, c.text) << c.width << " at " << c.dpi;
        EXPECT_EQ(layout.slider, c.slider) << c.width << " at " << c.dpi;
    }
}

TEST(LayoutCases, AboutBox)
{
    const struct {
        int width, height, charHeight, dpi;
        RECT title, line, text;
        int margin;
    } cases[] = {
        // h = 16: title (10, 5, W - 30, h - 2), line (0, h + 5, W, 2), text (3, h + 17, W - 6, H - h - 23).
        {240, 268, 16, 96, {10, 5, 220, 19}, {0, 21, 240, 23}, {3, 33, 237, 262}, 8},
        {480, 536, 30, 192, {20, 10, 440, 38}, {0, 40, 480, 44}, {6, 64, 474, 524}, 16},
        // A client smaller than the parts: sizes stop at 0.
        {20, 30, 16, 96, {10, 5, 10, 19}, {0, 21, 20, 23}, {3, 33, 17, 33}, 8},
    };
    for (const auto& c : cases) {
        const AboutLayout layout = ComputeAboutLayout(c.width, c.height, c.charHeight, c.dpi);
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.dpi);
        EXPECT_EQ(layout.title, c.title);
        EXPECT_EQ(layout.line, c.line);
        EXPECT_EQ(layout.text, c.text);
        EXPECT_EQ(layout.margin, c.margin);
    }
}

}  // namespace

// Pictures drawn through the video output into the emulated screen.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "media/video_output.h"
#include "port/framework/control.h"
#include "port/framework/screen.h"

namespace {

using port::framework::Screen;

constexpr int kScreenWidth = 240;
constexpr int kScreenHeight = 320;
constexpr std::uint16_t kBackground = 0x0821;  // no test picture produces it

enum class Colour { Red, Green, Blue, White, Other };

// Widens the 5, 6 and 5 bit channels to 0..255 and accepts only clear highs and lows: 0xF800 gives
// 255, 0, 0 and is Red. A channel from 60 to 200 makes the pixel Other, so grey padding or a blend
// of two quadrants cannot pass for a test colour. The background, about 8, 4, 8, is Other too.
Colour Classify(std::uint16_t pixel)
{
    const int r = (pixel >> 11) * 255 / 31;
    const int g = ((pixel >> 5) & 63) * 255 / 63;
    const int b = (pixel & 31) * 255 / 31;
    const bool hr = r > 200, hg = g > 200, hb = b > 200;
    const bool lr = r < 60, lg = g < 60, lb = b < 60;
    if (hr && lg && lb)
        return Colour::Red;
    if (lr && hg && lb)
        return Colour::Green;
    if (lr && lg && hb)
        return Colour::Blue;
    if (hr && hg && hb)
        return Colour::White;
    return Colour::Other;
}

// Four quadrants: red, green / blue, white; the row padding is grey so an ignored pitch shows.
class QuadPicture {
public:
    QuadPicture(int width, int height, int pitch) : m_width(width), m_height(height), m_pitch(pitch)
    {
        // The chroma planes have half the luma's pitch and half its rows, rounded up. A 64x48
        // picture with pitch 80 has 80x48 luma bytes and 40x24 in each chroma plane.
        const int chromaPitch = pitch / 2;
        const int chromaRows = (height + 1) / 2;
        m_y.assign(static_cast<std::size_t>(pitch) * height, 128);
        m_u.assign(static_cast<std::size_t>(chromaPitch) * chromaRows, 128);
        m_v.assign(static_cast<std::size_t>(chromaPitch) * chromaRows, 128);
        struct Yuv {
            std::uint8_t y, u, v;
        };
        // The order matters: the index adds 2 for the lower half and 1 for the right half, so (40,
        // 30) in a 64x48 picture gives entry 3, white.
        const Yuv quadrants[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};
        auto quadrant = [&](int x, int y, int w, int h) {
            return quadrants[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
        };
        // Stops at width, not pitch, which leaves the padding columns at their grey fill.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                m_y[static_cast<std::size_t>(y) * pitch + x] = quadrant(x, y, width, height).y;
        for (int y = 0; y < chromaRows; ++y)
            for (int x = 0; x < (width + 1) / 2; ++x) {
                // The chroma plane is split at its own middle so that its colour borders meet
                // those of the luma: for 64x48 it splits at 16 and 12, which is 32 and 24 in luma
                // pixels.
                const Yuv c = quadrant(x, y, (width + 1) / 2, chromaRows);
                m_u[static_cast<std::size_t>(y) * chromaPitch + x] = c.u;
                m_v[static_cast<std::size_t>(y) * chromaPitch + x] = c.v;
            }
    }

    // The view points into this object's vectors, so the picture must live until the drawing call
    // returns. A temporary passed within the same expression does.
    PlaneView View() const
    {
        return {m_y.data(), m_u.data(), m_v.data(), m_pitch, m_pitch / 2, m_pitch / 2, m_width, m_height};
    }
    int Pitch() const { return m_pitch; }

private:
    int m_width, m_height, m_pitch;
    std::vector<std::uint8_t> m_y, m_u, m_v;
};

struct Rect {
    int x, y, width, height;
    // The right and bottom edges are outside: {20, 40, 160, 120} covers x from 20 to 179 and y
    // from 40 to 159.
    bool Contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// The screen is a single shared instance, so each test starts by sizing and filling it; otherwise
// pixels from an earlier test would count as drawn.
class VideoOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Screen::Instance().Resize(kScreenWidth, kScreenHeight);
        Screen::Instance().Fill(kBackground);
        settings.nScreenWidth = kScreenWidth;
        settings.nScreenHeight = kScreenHeight;
    }

    static std::uint16_t At(const std::vector<std::uint16_t>& pixels, int x, int y)
    {
        return pixels[static_cast<std::size_t>(y) * kScreenWidth + x];
    }

    // Counts drawn pixels outside the rectangle and undrawn ones inside.
    static void ExpectOnlyInside(const std::vector<std::uint16_t>& pixels, const Rect& rect)
    {
        // Totals are gathered first, so a wrong viewport gives at most two failures rather than
        // one for each of the 76,800 pixels.
        int strayOutside = 0, missedInside = 0;
        for (int y = 0; y < kScreenHeight; ++y)
            for (int x = 0; x < kScreenWidth; ++x) {
                const bool drawn = At(pixels, x, y) != kBackground;
                if (rect.Contains(x, y))
                    missedInside += !drawn;
                else
                    strayOutside += drawn;
            }
        EXPECT_EQ(strayOutside, 0) << "pixels changed outside the viewport";
        EXPECT_EQ(missedInside, 0) << "pixels left undrawn inside the viewport";
    }

    // Changes here have no effect on an output until they are passed to SetDisplaySettings.
    DisplaySettings settings;
};

TEST_F(VideoOutputTest, DrawsTheFourColourPictureAtEachRotation)
{
    // The pitch is wider than the picture, so reading rows as if they were packed would bring in
    // padding and shift the quadrants.
    const QuadPicture picture(64, 48, 80);
    const struct {
        int rotation;
        // The 4:3 picture gets a 160x120 area upright and 120x160 when turned, so width and height
        // swap with the rotation.
        Rect onScreen;  // physical, portrait; off centre so a wrong turn lands elsewhere
        // The colours as seen on the screen. At 90 the picture is turned clockwise, which takes
        // its red top left corner to the top right; at 270 red ends up at the bottom left.
        Colour topLeft, topRight, bottomLeft, bottomRight;
    } cases[] = {
        {0, {20, 40, 160, 120}, Colour::Red, Colour::Green, Colour::Blue, Colour::White},
        {90, {20, 40, 120, 160}, Colour::Blue, Colour::Red, Colour::White, Colour::Green},
        {270, {20, 40, 120, 160}, Colour::Green, Colour::White, Colour::Red, Colour::Blue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotation);
        // Clears the previous case's picture, which would otherwise show up as stray pixels in
        // this one.
        Screen::Instance().Fill(kBackground);
        CVideoOutput output(nullptr);
        settings.nRotation = c.rotation;
        output.SetDisplaySettings(settings);
        ASSERT_TRUE(output.Open(64, 48, picture.Pitch()));
        ASSERT_TRUE(output.Configure(0, c.onScreen.x, c.onScreen.y, c.onScreen.width, c.onScreen.height));
        ASSERT_TRUE(output.DrawPlanes(picture.View()));
        const auto pixels = Screen::Instance().Snapshot();
        ExpectOnlyInside(pixels, c.onScreen);
        const Rect& r = c.onScreen;
        // Samples a little inside each corner, away from the viewport's edge: for the first case
        // the top two are (23, 43) and (176, 43).
        const int inset = 3;
        EXPECT_EQ(Classify(At(pixels, r.x + inset, r.y + inset)), c.topLeft);
        EXPECT_EQ(Classify(At(pixels, r.x + r.width - 1 - inset, r.y + inset)), c.topRight);
        EXPECT_EQ(Classify(At(pixels, r.x + inset, r.y + r.height - 1 - inset)), c.bottomLeft);
        EXPECT_EQ(Classify(At(pixels, r.x + r.width - 1 - inset, r.y + r.height - 1 - inset)), c.bottomRight);
    }
}

TEST_F(VideoOutputTest, APictureOfAnotherSizeThanTheOpenIsDrawnWhole)
{
    CVideoOutput output(nullptr);
    output.SetDisplaySettings(settings);
    ASSERT_TRUE(output.Open(32, 16, 32));
    ASSERT_TRUE(output.Configure(0, 0, 0, 96, 64));
    // Three times as wide and four times as high as the size given to Open, and equal to the
    // viewport. If only the opened 32x16 part were drawn, the far corner would show red instead of
    // white.
    const QuadPicture larger(96, 64, 112);
    ASSERT_TRUE(output.DrawPlanes(larger.View()));
    const auto pixels = Screen::Instance().Snapshot();
    ExpectOnlyInside(pixels, {0, 0, 96, 64});
    EXPECT_EQ(Classify(At(pixels, 2, 2)), Colour::Red);
    EXPECT_EQ(Classify(At(pixels, 93, 61)), Colour::White);
}

TEST_F(VideoOutputTest, AViewportReachingOffTheScreenIsClipped)
{
    CVideoOutput output(nullptr);
    output.SetDisplaySettings(settings);
    ASSERT_TRUE(output.Open(64, 48, 64));
    ASSERT_TRUE(output.Configure(0, 200, 300, 160, 120));
    ASSERT_TRUE(output.DrawPlanes(QuadPicture(64, 48, 64).View()));
    // Of the 160x120 viewport at (200, 300), the 240x320 screen has room for 240 - 200 = 40
    // columns and 320 - 300 = 20 rows. Configure and DrawPlanes still succeed.
    ExpectOnlyInside(Screen::Instance().Snapshot(), {200, 300, 40, 20});
}

TEST_F(VideoOutputTest, NodeLifecycle)
{
    CVideoOutput output(nullptr);
    ASSERT_TRUE(output.HasFrameBuffer());
    const QuadPicture picture(64, 48, 64);
    // Drawing and configuring both need a node, and only a successful Open makes one; a width of 0
    // is refused.
    EXPECT_FALSE(output.DrawPlanes(picture.View())) << "no node";
    EXPECT_FALSE(output.Configure(0, 0, 0, 64, 48)) << "no node";
    EXPECT_FALSE(output.Open(0, 48, 64));

    // The display-driver node cannot draw here: the raw frame buffer takes over.
    ASSERT_TRUE(output.Open(64, 48, 64));
    EXPECT_EQ(output.NodeClass(), FourCC("RAWD"));
    int width = 0, height = 0;
    output.GetSize(&width, &height);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    // Forgets the size but keeps the node, as the IsOpen check below confirms.
    output.ResetSize();
    output.GetSize(&width, &height);
    EXPECT_EQ(width, 0);

    EXPECT_FALSE(output.SetOutputType(CVideoOutput::RawFrameBuffer)) << "same type keeps the node";
    EXPECT_TRUE(output.IsOpen());
    // A change of type closes the node, so Open must be called again before drawing; the new
    // node's class then shows that the type took effect.
    EXPECT_TRUE(output.SetOutputType(CVideoOutput::Gdi));
    EXPECT_FALSE(output.IsOpen());
    ASSERT_TRUE(output.Open(64, 48, 64));
    EXPECT_EQ(output.NodeClass(), FourCC("GDI_"));
    output.Close();
    EXPECT_FALSE(output.IsOpen());
    // After Close, drawing is refused just as it was before the first Open.
    EXPECT_FALSE(output.DrawPlanes(picture.View()));
}

}  // namespace

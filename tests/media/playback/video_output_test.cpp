// Pictures drawn through the video output into the emulated screen.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/quad_picture.h"

#include "media/playback/video_output.h"
#include "port/framework/control.h"
#include "port/framework/screen.h"

namespace {

using port::framework::Screen;

// The portrait panel's size. The full-screen test swaps the two for its layout, which is 320 wide
// and 240 high, but still checks the drawn pixels against 240 x 320.
constexpr int kScreenWidth = 240;
constexpr int kScreenHeight = 320;
constexpr std::uint16_t kBackground = 0x0821;  // no test picture produces it

using testsupport::Colour;
const auto Classify = testsupport::ClassifyRgb565;

// The shared test picture, with the views this test hands to the code under test.
class QuadPicture : public testsupport::QuadPicture {
public:
    using testsupport::QuadPicture::QuadPicture;

    // The view only borrows the plane pointers, so the picture must stay alive until the draw
    // returns. Both chroma planes use half the luma pitch: a pitch of 80 gives 40.
    PlaneView View() const
    {
        return {m_y.data(), m_u.data(), m_v.data(), m_pitch, m_pitch / 2, m_pitch / 2, m_width, m_height};
    }
};

// Half-open: the right and bottom edges lie outside. {20, 40, 160, 120} holds x from 20 to 179 and
// y from 40 to 159.
struct Rect {
    int x, y, width, height;
    bool Contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

class VideoOutputTest : public ::testing::Test {
protected:
    // The screen is one instance shared by all tests, and a test may leave it turned or drawn on,
    // so size and background are set again before each.
    void SetUp() override
    {
        Screen::Instance().Resize(kScreenWidth, kScreenHeight);
        Screen::Instance().Fill(kBackground);
        settings.nScreenWidth = kScreenWidth;
        settings.nScreenHeight = kScreenHeight;
    }

    // Rows are found with the screen's present width, so the snapshot must have been taken since
    // the last resize. Coordinates are not checked.
    static std::uint16_t At(const std::vector<std::uint16_t>& pixels, int x, int y)
    {
        return pixels[static_cast<std::size_t>(y) * Screen::Instance().Width() + x];
    }

    // Counts drawn pixels outside the rectangle and undrawn ones inside.
    static void ExpectOnlyInside(const std::vector<std::uint16_t>& pixels, const Rect& rect)
    {
        int strayOutside = 0, missedInside = 0;
        for (int y = 0; y < Screen::Instance().Height(); ++y)
            for (int x = 0; x < Screen::Instance().Width(); ++x) {
                // A pixel counts as drawn when it differs from the background, so the screen must
                // have been filled with that colour before the draw under test.
                const bool drawn = At(pixels, x, y) != kBackground;
                if (rect.Contains(x, y))
                    missedInside += !drawn;
                else
                    strayOutside += drawn;
            }
        EXPECT_EQ(strayOutside, 0) << "pixels changed outside the viewport";
        EXPECT_EQ(missedInside, 0) << "pixels left undrawn inside the viewport";
    }

    DisplaySettings settings;
};

TEST_F(VideoOutputTest, InAWindowThePictureStandsUprightWhereItIsLaidOutOnEveryDisplay)
{
    // The framebuffer lies as the screen is shown: a landscape display is the portrait panel
    // turned by the system. The layout carries the system's rotation, as the frame gives it.
    const QuadPicture picture(64, 48, 80);
    const struct {
        int degrees;
        int systemTurn;
        int width, height;
    } displays[] = {{0, 0, 240, 320}, {90, DIR_ROTATE_90, 320, 240}, {270, DIR_ROTATE_270, 320, 240}};
    const Rect onScreen{20, 40, 160, 120};  // off centre, so a wrong turn lands elsewhere
    for (const auto& display : displays) {
        // Every display is tried with every output type, nine draws in all, and each expects the
        // same rectangle and the same corners.
        for (const int type : {CVideoOutput::RawFrameBuffer, CVideoOutput::Gdi, CVideoOutput::DisplayDriver}) {
            SCOPED_TRACE(testing::Message() << "display turned " << display.degrees << ", output type " << type);
            // Resize comes first so that the fill covers the new dimensions; the fill also wipes
            // the previous round's picture, which would otherwise hide undrawn pixels.
            Screen::Instance().Resize(display.width, display.height, display.systemTurn);
            Screen::Instance().Fill(kBackground);
            CVideoOutput output(nullptr);
            output.SetOutputType(type);
            // Both rotations are equal here: the layout is turned only because the system is, so
            // the picture must not be turned again within the framebuffer.
            settings.nRotation = display.degrees;
            settings.nSystemRotation = display.degrees;
            settings.nScreenWidth = display.width;
            settings.nScreenHeight = display.height;
            output.SetDisplaySettings(settings);
            // The pitch of 80 exceeds the width of 64, so code that steps through rows by width
            // would shear the picture and miss the corner colours.
            ASSERT_TRUE(output.Open(64, 48, picture.Pitch()));
            ASSERT_TRUE(output.Configure(0, onScreen.x, onScreen.y, onScreen.width, onScreen.height));
            ASSERT_TRUE(output.DrawPlanes(picture.View()));
            const auto pixels = Screen::Instance().Snapshot();
            ExpectOnlyInside(pixels, onScreen);
            // Samples are taken three pixels in from each corner, away from the scaled edges. For
            // this rectangle red is read at (23, 43) and white at (176, 156).
            const int inset = 3;
            const Rect& r = onScreen;
            EXPECT_EQ(Classify(At(pixels, r.x + inset, r.y + inset)), Colour::Red);
            EXPECT_EQ(Classify(At(pixels, r.x + r.width - 1 - inset, r.y + inset)), Colour::Green);
            EXPECT_EQ(Classify(At(pixels, r.x + inset, r.y + r.height - 1 - inset)), Colour::Blue);
            EXPECT_EQ(Classify(At(pixels, r.x + r.width - 1 - inset, r.y + r.height - 1 - inset)), Colour::White);
        }
    }
}

TEST_F(VideoOutputTest, ATurnedFullScreenLaidOutInLandscapeFillsThePortraitScreen)
{
    const QuadPicture picture(64, 48, 80);
    // Upright, the corners are red, green, blue and white, read row by row. Rotation 90 turns the
    // picture clockwise, so the bottom-left blue arrives at the top left and red at the top right;
    // 270 turns it the other way and brings green to the top left.
    const struct {
        int outputType;
        int rotation;
        Colour topLeft, topRight, bottomLeft, bottomRight;  // physical corners
    } cases[] = {
        {CVideoOutput::RawFrameBuffer, 90, Colour::Blue, Colour::Red, Colour::White, Colour::Green},
        {CVideoOutput::RawFrameBuffer, 270, Colour::Green, Colour::White, Colour::Red, Colour::Blue},
        // GDI drawing turns the full screen's picture too: the desktop shows the screen turned back.
        {CVideoOutput::Gdi, 90, Colour::Blue, Colour::Red, Colour::White, Colour::Green},
        {CVideoOutput::Gdi, 270, Colour::Green, Colour::White, Colour::Red, Colour::Blue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.outputType << ", rotation " << c.rotation);
        Screen::Instance().Fill(kBackground);
        CVideoOutput output(nullptr);
        output.SetOutputType(c.outputType);
        // The full-screen layout of a portrait handset: the turned screen, 320 x 240; the system
        // itself is not turned.
        settings.nRotation = c.rotation;
        // With the system unturned, the output itself has to turn the picture, unlike in the
        // window test, where both rotations match.
        settings.nSystemRotation = 0;
        settings.nScreenWidth = kScreenHeight;
        settings.nScreenHeight = kScreenWidth;
        output.SetDisplaySettings(settings);
        ASSERT_TRUE(output.Open(64, 48, picture.Pitch()));
        // The viewport is given in layout coordinates, 320 x 240, while the snapshot below is read
        // in physical ones, 240 x 320.
        ASSERT_TRUE(output.Configure(1, 0, 0, kScreenHeight, kScreenWidth));
        ASSERT_TRUE(output.DrawPlanes(picture.View()));
        const auto pixels = Screen::Instance().Snapshot();
        ExpectOnlyInside(pixels, {0, 0, kScreenWidth, kScreenHeight});
        const int inset = 3;
        EXPECT_EQ(Classify(At(pixels, inset, inset)), c.topLeft);
        EXPECT_EQ(Classify(At(pixels, kScreenWidth - 1 - inset, inset)), c.topRight);
        EXPECT_EQ(Classify(At(pixels, inset, kScreenHeight - 1 - inset)), c.bottomLeft);
        EXPECT_EQ(Classify(At(pixels, kScreenWidth - 1 - inset, kScreenHeight - 1 - inset)), c.bottomRight);
    }
}

TEST_F(VideoOutputTest, APictureOfAnotherSizeThanTheOpenIsDrawnWhole)
{
    CVideoOutput output(nullptr);
    output.SetDisplaySettings(settings);
    // Deliberately smaller than the picture drawn below, in pitch too: the draw has to go by the
    // view's own size and pitch, not by those given here.
    ASSERT_TRUE(output.Open(32, 16, 32));
    ASSERT_TRUE(output.Configure(0, 0, 0, 96, 64));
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
    // Only 240 - 200 = 40 columns and 320 - 300 = 20 rows of this viewport are on the screen,
    // which gives the rectangle expected below.
    ASSERT_TRUE(output.Configure(0, 200, 300, 160, 120));
    // The temporary picture lives until the end of the full expression, so its planes stay valid
    // throughout the draw.
    ASSERT_TRUE(output.DrawPlanes(QuadPicture(64, 48, 64).View()));
    ExpectOnlyInside(Screen::Instance().Snapshot(), {200, 300, 40, 20});
}

TEST_F(VideoOutputTest, NodeLifecycle)
{
    CVideoOutput output(nullptr);
    ASSERT_TRUE(output.HasFrameBuffer());
    const QuadPicture picture(64, 48, 64);
    EXPECT_FALSE(output.DrawPlanes(picture.View())) << "no node";
    EXPECT_FALSE(output.Configure(0, 0, 0, 64, 48)) << "no node";
    // A zero width is refused.
    EXPECT_FALSE(output.Open(0, 48, 64));

    // The display-driver node cannot draw here: the raw frame buffer takes over.
    ASSERT_TRUE(output.Open(64, 48, 64));
    EXPECT_EQ(output.NodeClass(), FourCC("RAWD"));
    int width = 0, height = 0;
    output.GetSize(&width, &height);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    // This clears the remembered size but leaves the node open, as the IsOpen check further down
    // shows.
    output.ResetSize();
    output.GetSize(&width, &height);
    EXPECT_EQ(width, 0);

    // The result tells whether the type changed. After the fallback the raw frame buffer already
    // is the current type, so asking for it changes nothing.
    EXPECT_FALSE(output.SetOutputType(CVideoOutput::RawFrameBuffer)) << "same type keeps the node";
    EXPECT_TRUE(output.IsOpen());
    // A real change of type closes the node, so the caller must open the output again before
    // drawing.
    EXPECT_TRUE(output.SetOutputType(CVideoOutput::Gdi));
    EXPECT_FALSE(output.IsOpen());
    ASSERT_TRUE(output.Open(64, 48, 64));
    EXPECT_EQ(output.NodeClass(), FourCC("GDI_"));
    output.Close();
    EXPECT_FALSE(output.IsOpen());
    // After a close, drawing fails just as it did before the first open.
    EXPECT_FALSE(output.DrawPlanes(picture.View()));
}

}  // namespace

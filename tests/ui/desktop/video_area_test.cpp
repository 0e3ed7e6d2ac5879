// The video area: the framebuffer shown where the video output drew, above the frame's windows
// and beneath dialogs.
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/quad_picture.h"
#include "tests/ui/ui_fixture.h"

#include "port/framework/framework.h"
#include "port/framework/output_node.h"
#include "port/framework/screen.h"

namespace {

using testsupport::Colour;
using uitest::RecordingWnd;

// The colours a tenth in from the corners of a rectangle of a picture: top left, top right,
// bottom left, bottom right.
std::string CornersOf(const std::vector<std::uint32_t>& pixels, int width, const RECT& r)
{
    // The inset keeps the samples off the edges, where neighbouring colours may be blended by
    // scaling. For RECT{20, 40, 180, 160} it is 16 and 12.
    const int insetX = (r.right - r.left) / 10, insetY = (r.bottom - r.top) / 10;
    // Right and bottom are exclusive, hence the extra 1: for RECT{20, 40, 180, 160} the first
    // sample is (36, 52) and the last (163, 147).
    const POINT points[] = {{r.left + insetX, r.top + insetY},
                            {r.right - 1 - insetX, r.top + insetY},
                            {r.left + insetX, r.bottom - 1 - insetY},
                            {r.right - 1 - insetX, r.bottom - 1 - insetY}};
    std::string text;
    for (const POINT p : points)
        text += std::string(text.empty() ? "" : " ") +
                testsupport::ColourName(testsupport::ClassifyArgb(pixels[static_cast<std::size_t>(p.y) * width + p.x]));
    return text;
}

// Drives an output node through its Set and Get calls: Open configures one, Draw hands it a
// picture. The fixture keeps no pointer to the node, so each test ends with its own NodeDelete for
// what Open returned.
class VideoArea : public uitest::UiTest {
protected:
    // Opens a "RAWD" node for a flat grey picture into the viewport.
    FrameworkNode* Open(OutputRect viewport, int direction = 0)
    {
        FrameworkNode* node = NodeCreate(FourCC("RAWD"));
        EXPECT_NE(node, nullptr);
        OutputInputFormat input{};
        // These sizes and the plane sizes in Draw belong together: 32x32 luma with a pitch of 32
        // and, for YUV420, 16x16 in each chroma plane. A change here needs the same change there.
        input.mediaType = OUTPUT_MEDIA_VIDEO;
        input.width = 32;
        input.height = 32;
        input.pitch = 32;
        input.pixelFormat = OUTPUT_PIXEL_YUV420;
        node->Set(node, OUTPUT_INPUT_FORMAT, &input, sizeof(input));
        OutputFormat format{};
        format.direction = direction;
        node->Set(node, OUTPUT_FORMAT, &format, sizeof(format));
        // A viewport is x, y, width and height, while the checks use RECT's edges: OutputRect{0,
        // 26, 240, 100} is expected back as RECT{0, 26, 240, 126}.
        node->Set(node, OUTPUT_VIEWPORT, &viewport, sizeof(viewport));
        const std::int32_t one = 1;
        node->Set(node, OUTPUT_VISIBLE, &one, 4);
        return node;
    }
    void Draw(FrameworkNode* node, std::uint8_t luma)
    {
        // Chroma 128 is neutral, so the picture is a plain grey whose brightness is the luma
        // alone; in video range 16 is black and 235 is white.
        std::vector<std::uint8_t> y(32 * 32, luma), u(16 * 16, 128), v(16 * 16, 128);
        OutputBlitFn blit = nullptr;
        // ASSERT returns from Draw alone; after a failure here the calling test still runs on.
        ASSERT_EQ(node->Get(node, OUTPUT_BLIT, &blit, sizeof(blit)), ERR_NONE);
        const OutputPlanes planes{y.data(), u.data(), v.data()};
        ASSERT_EQ(blit(node, &planes, nullptr), ERR_NONE);
    }
};

TEST_F(VideoArea, ShownAboveTheFrameAndBeneathDialogs)
{
    RecordingWnd frame;
    frame.fill = RGB(0, 0, 255);
    ASSERT_TRUE(frame.Create(nullptr, L"Tovalu", WS_VISIBLE, RECT{0, 26, 240, 294}, nullptr, 0));
    Pump();
    // Without a node the area is the empty rectangle, the same value that is awaited after each
    // NodeDelete.
    EXPECT_EQ(ui::testing::VisibleVideoArea(), (RECT{0, 0, 0, 0}));

    FrameworkNode* node = Open(OutputRect{0, 26, 240, 100});
    Draw(node, 235);  // white
    // The area follows the drawing through the UI thread's event loop, so it is awaited and not
    // read straight after Draw.
    EXPECT_TRUE(RunUntil([] { return ui::testing::VisibleVideoArea() == RECT{0, 26, 240, 126}; }));
    int width = 0, height = 0;
    auto pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
    // y 80 lies inside the video's 26 to 126; y 200, checked below, lies under it but still in the
    // frame, which has to keep its blue there.
    const COLORREF video = uitest::PixelAt(pixels, width, 120, 80);
    // A lower bound and not an exact colour leaves room for rounding in the conversion from YUV to
    // RGB.
    EXPECT_GT(GetRValue(video), 200);
    EXPECT_GT(GetGValue(video), 200);
    EXPECT_EQ(uitest::PixelAt(pixels, width, 120, 200), RGB(0, 0, 255));

    // A dialog covers it.
    CDialog dialog;
    ASSERT_TRUE(dialog.Create(0u, &frame));
    Pump();
    pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
    EXPECT_EQ(uitest::PixelAt(pixels, width, 120, 80), RGB(255, 255, 255));
    dialog.DestroyWindow();

    // Drawn again darker; then the node goes and the frame shows again.
    Draw(node, 16);
    Pump(20);
    pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
    EXPECT_LT(GetRValue(uitest::PixelAt(pixels, width, 120, 80)), 30);
    NodeDelete(node);
    EXPECT_TRUE(RunUntil([] { return ui::testing::VisibleVideoArea() == RECT{0, 0, 0, 0}; }));
    pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
    EXPECT_EQ(uitest::PixelAt(pixels, width, 120, 80), RGB(0, 0, 255));
}

TEST_F(VideoArea, AScaledWindowShowsThePictureMadeAtItsSizeUpright)
{
    // The four-colour test picture: red, green / blue, white.
    const testsupport::QuadPicture picture(64, 48, 64);
    const std::string upright = "red green blue white";
    // The sizes are all 3:4, as is the 240x320 screen. Where the screen fills the window, the
    // scales are 2, 1.5 and 2.5.
    for (const SIZE window : {SIZE{480, 640}, SIZE{360, 480}, SIZE{600, 800}}) {
        SCOPED_TRACE(testing::Message() << window.cx << "x" << window.cy);
        ui::testing::ResizeDesktopWindow(window.cx, window.cy);
        const RECT shown = ui::testing::ShownScreenRect();
        const double scale = (shown.right - shown.left) / 240.0;
        // At a scale of 1 the made size would equal the viewport's, and the size checks below
        // would prove nothing.
        ASSERT_NE(scale, 1.0);

        FrameworkNode* node = Open(OutputRect{20, 40, 160, 120});
        OutputBlitFn blit = nullptr;
        ASSERT_EQ(node->Get(node, OUTPUT_BLIT, &blit, sizeof(blit)), ERR_NONE);
        const OutputPlanes planes = picture.Planes();
        const OutputFrame frame{64, 48, 64, 32, 32};
        ASSERT_EQ(blit(node, &planes, &frame), ERR_NONE);
        EXPECT_TRUE(RunUntil([] { return ui::testing::VisibleVideoArea() == RECT{20, 40, 180, 160}; }));
        {
            // Made at the size the window shows it at.
            auto& screen = port::framework::Screen::Instance();
            // The picture is read under the screen's lock, and the block ends both the lock and
            // the use of the pointer before the window is grabbed.
            auto lock = screen.Lock();
            const port::framework::ShownPicture* made = screen.ShownPictureLocked();
            ASSERT_NE(made, nullptr);
            // At a scale of 1.5 the 160x120 viewport needs a picture of 240x180.
            EXPECT_EQ(made->width, std::lround(160 * scale));
            EXPECT_EQ(made->height, std::lround(120 * scale));
        }
        int width = 0, height = 0;
        const auto desktop = ui::testing::GrabDesktopWindowPixels(&width, &height);
        // Maps a handset coordinate into the desktop window: at a scale of 2, x 20 becomes the
        // shown screen's left edge plus 40.
        const auto at = [&](double handset, LONG origin) { return origin + static_cast<LONG>(std::lround(handset * scale)); };
        EXPECT_EQ(CornersOf(desktop, width, RECT{at(20, shown.left), at(40, shown.top), at(180, shown.left), at(160, shown.top)}),
                  upright);
        // The handset screen at its own size shows it too.
        const auto handset = ui::testing::GrabHandsetScreenPixels(&width, &height);
        EXPECT_EQ(CornersOf(handset, width, RECT{20, 40, 180, 160}), upright);
        NodeDelete(node);
        // The next pass uses the same viewport, so without this wait its own wait could be met by
        // the area left from this pass.
        EXPECT_TRUE(RunUntil([] { return ui::testing::VisibleVideoArea() == RECT{0, 0, 0, 0}; }));
    }
}

TEST_F(VideoArea, RepaintRequestsFromAMediaThreadReachTheUiThread)
{
    FrameworkNode* node = Open(OutputRect{20, 40, 100, 60});
    // The UI thread stands in join while the picture is drawn, so blit must come back without
    // waiting for it; the area can show up only once RunUntil runs events again.
    std::thread media([&] { Draw(node, 235); });
    media.join();
    EXPECT_TRUE(RunUntil([] { return ui::testing::VisibleVideoArea() == RECT{20, 40, 120, 100}; }));
    NodeDelete(node);
}

TEST_F(VideoArea, TurnedPictureAreaIsThePhysicalRectangle)
{
    // Full screen landscape on the portrait screen: 320x240 turned by 90 degrees fills the screen.
    FrameworkNode* node = Open(OutputRect{0, 0, 320, 240}, DIR_ROTATE_90);
    Draw(node, 235);
    EXPECT_TRUE(RunUntil([] { return ui::testing::VisibleVideoArea() == RECT{0, 0, 240, 320}; }));
    NodeDelete(node);
    // A part of the turned screen.
    node = Open(OutputRect{10, 20, 100, 50}, DIR_ROTATE_90);
    Draw(node, 235);
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(port::framework::Screen::Instance().VideoArea(x, y, w, h));
    // A quarter turn swaps the sides: the viewport of 100x50 covers 50x100 of the physical screen.
    EXPECT_EQ(w, 50);
    EXPECT_EQ(h, 100);
    NodeDelete(node);
}

}  // namespace

// Pictures drawn through the video output nodes into the emulated screen.
#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/quad_picture.h"

#include "port/framework/control.h"
#include "port/framework/framework.h"
#include "port/framework/output_node.h"
#include "port/framework/screen.h"
#include "port/framework/shown_picture.h"
#include "port/win32/messages.h"

namespace {

using port::framework::Screen;

// The portrait size is 240 x 320. The width is also the row length in At, so code that reads a
// snapshot with other dimensions has to do its own indexing.
constexpr int kScreenWidth = 240;
constexpr int kScreenHeight = 320;
// A colour no test picture produces, so an untouched pixel is told from a drawn one.
constexpr std::uint16_t kBackground = 0x0821;

using testsupport::Colour;
const auto Classify = testsupport::ClassifyRgb565;
const auto Name = testsupport::ColourName;

// The shared test picture, with the views this test hands to the code under test.
class QuadPicture : public testsupport::QuadPicture {
public:
    using testsupport::QuadPicture::QuadPicture;

    // The luma pitch is followed by half of it for each of the two chroma planes, as 4:2:0 halves
    // the chroma across. A 32 x 24 picture with pitch 48 gives {32, 24, 48, 24, 24}.
    OutputFrame Frame() const { return {m_width, m_height, m_pitch, m_pitch / 2, m_pitch / 2}; }
    OutputInputFormat Format() const
    {
        // Value-initialised, so fields not assigned below go to the node as zero and not as stack
        // garbage.
        OutputInputFormat format{};
        format.mediaType = OUTPUT_MEDIA_VIDEO;
        format.width = m_width;
        format.height = m_height;
        format.pitch = m_pitch;
        format.pixelFormat = OUTPUT_PIXEL_YUV420;
        return format;
    }
};

struct PhysicalRect {
    int x, y, width, height;
    // Half-open on both axes: x + width and y + height are already outside. {20, 40, 160, 120}
    // holds x 20 to 179 and y 40 to 159, which is why the tests probe corners with - 1.
    bool Contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

class FrameworkOutputTest : public ::testing::Test {
protected:
    // The screen is one instance shared by all tests, so size, contents and repaint state are put
    // back here. The landscape test leaves it at 320 x 240, and the next test relies on this to
    // get the portrait size again.
    void SetUp() override
    {
        Screen::Instance().Resize(kScreenWidth, kScreenHeight);
        Screen::Instance().Fill(kBackground);
        // Takes the dirty flag last, after the resize and the fill, so that a test starts with no
        // repaint pending. Otherwise its first draw might not ask for one.
        Screen::Instance().TakeDirty();
        output = NodeCreate(FourCC("RAWD"));
        // A fatal failure here makes gtest skip the test body, so the tests can use the node
        // without checking it. TearDown still runs and then passes a null node to NodeDelete,
        // which ignores it.
        ASSERT_NE(output, nullptr);
    }

    void TearDown() override
    {
        NodeDelete(output);
        // A test's callback can refer to a local of its body, which is gone by now. It must not
        // stay with the shared screen, where a later test's draw would call it.
        Screen::Instance().SetRepaintCallback(nullptr);
        // Back to the default presentation, so a scale or turn set by one test doesn't send the
        // next test's draws into a shown picture instead of the framebuffer.
        Screen::Instance().SetPresentation({});
    }

    // Opens and configures the node as the video output does; answers the blit function.
    OutputBlitFn Configure(const QuadPicture& picture, OutputRect viewport, int direction)
    {
        // The input format goes first, which opens the node. All settings are checked with EXPECT
        // because gtest's ASSERT macros need a function returning void; callers check the returned
        // pointer where a null would matter.
        const OutputInputFormat input = picture.Format();
        EXPECT_EQ(output->Set(output, OUTPUT_INPUT_FORMAT, &input, sizeof(input)), ERR_NONE);
        OutputFormat format{};
        format.direction = direction;
        const std::int32_t one = 1, zero = 0;
        const OutputScale scale{1, 1};
        // The settings from here to the final OUTPUT_UPDATE of 0 are sent as one bracketed group.
        // A new setting belongs between the two. The size 4 is that of the std::int32_t values
        // passed by address.
        EXPECT_EQ(output->Set(output, OUTPUT_UPDATE, &one, 4), ERR_NONE);
        EXPECT_EQ(output->Set(output, OUTPUT_FULLSCREEN, &zero, 4), ERR_NONE);
        EXPECT_EQ(output->Set(output, OUTPUT_VIEWPORT, &viewport, sizeof(viewport)), ERR_NONE);
        EXPECT_EQ(output->Set(output, OUTPUT_FORMAT, &format, sizeof(format)), ERR_NONE);
        EXPECT_EQ(output->Set(output, OUTPUT_SCALE, &scale, sizeof(scale)), ERR_NONE);
        EXPECT_EQ(output->Set(output, OUTPUT_PLAY, &one, 4), ERR_NONE);
        EXPECT_EQ(output->Set(output, OUTPUT_VISIBLE, &one, 4), ERR_NONE);
        EXPECT_EQ(output->Set(output, OUTPUT_CLIPPING, &one, 4), ERR_NONE);
        EXPECT_EQ(output->Set(output, OUTPUT_UPDATE, &zero, 4), ERR_NONE);
        // Starts null, so a failed Get reaches the caller as null and not as a stray pointer. The
        // function is asked for after the update has closed, when viewport and direction are in
        // place.
        OutputBlitFn blit = nullptr;
        EXPECT_EQ(output->Get(output, OUTPUT_BLIT, &blit, sizeof(blit)), ERR_NONE);
        return blit;
    }

    // Holds for snapshots 240 pixels wide, with y * 240 + x as the index. On the landscape screen
    // the rows are 320 long and this would read the wrong pixel. No bounds are checked.
    static std::uint16_t At(const std::vector<std::uint16_t>& pixels, int x, int y)
    {
        return pixels[static_cast<std::size_t>(y) * kScreenWidth + x];
    }

    // Every pixel outside the rectangle keeps the background; every pixel inside was drawn.
    static void ExpectOnlyInside(const std::vector<std::uint16_t>& pixels, const PhysicalRect& rect)
    {
        // Pixels are counted and not expected one by one, so a wrong rectangle gives two readable
        // numbers instead of up to 76,800 failures. The bools add as 0 or 1.
        int strayOutside = 0, missedInside = 0;
        for (int y = 0; y < kScreenHeight; ++y)
            for (int x = 0; x < kScreenWidth; ++x) {
                // Drawn means different from the background, which works because no test picture
                // yields that colour. The screen has to be filled with it before the draw, or an
                // earlier picture counts as drawn.
                const bool drawn = At(pixels, x, y) != kBackground;
                if (rect.Contains(x, y))
                    missedInside += !drawn;
                else
                    strayOutside += drawn;
            }
        EXPECT_EQ(strayOutside, 0) << "pixels changed outside the viewport";
        EXPECT_EQ(missedInside, 0) << "pixels left undrawn inside the viewport";
    }

    // Owned by the fixture: TearDown deletes whatever this points to at the end. A test that puts
    // another node here has to delete the old one first, or swap it back.
    FrameworkNode* output = nullptr;
};

// Gives one rectangle twice, in turned coordinates and in framebuffer coordinates, so that the
// expected place is stated and not computed by the code being tested.
struct TurnCase {
    const char* name;
    int direction;
    OutputRect viewport;         // in the screen as the direction turns it
    PhysicalRect onScreen;       // where that lands on the portrait framebuffer
    Colour topLeft, topRight, bottomLeft, bottomRight;  // physical corners of it
};

TEST_F(FrameworkOutputTest, DrawsTheFourColourPictureTurnedIntoTheViewport)
{
    const QuadPicture picture(64, 48, 64);
    // For 90 degrees a turned y counts from the framebuffer's right edge and a turned x runs down.
    // The viewport {40, 20, 160, 120} therefore lands at x = 240 - 20 - 120 = 100, y = 40, with
    // 120 x 160 pixels. For 270 degrees it lands at x = 20, y = 320 - 40 - 160 = 120.
    const TurnCase cases[] = {
        {"0 degrees", 0, {20, 40, 160, 120}, {20, 40, 160, 120},
         Colour::Red, Colour::Green, Colour::Blue, Colour::White},
        // Turned clockwise: the picture's top runs down the right side.
        {"90 degrees", DIR_ROTATE_90, {40, 20, 160, 120}, {kScreenWidth - 20 - 120, 40, 120, 160},
         Colour::Blue, Colour::Red, Colour::White, Colour::Green},
        // Turned counter-clockwise: the picture's top runs up the left side.
        {"270 degrees", DIR_ROTATE_270, {40, 20, 160, 120}, {20, kScreenHeight - 40 - 160, 120, 160},
         Colour::Green, Colour::White, Colour::Red, Colour::Blue},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.name);
        Screen::Instance().Fill(kBackground);
        // The same node is set up again for each case, so this also shows that a new direction and
        // viewport replace the earlier ones without making a new node.
        const OutputBlitFn blit = Configure(picture, c.viewport, c.direction);
        ASSERT_NE(blit, nullptr);
        const OutputPlanes planes = picture.Planes();
        ASSERT_EQ(blit(output, &planes, nullptr), ERR_NONE);

        const auto pixels = Screen::Instance().Snapshot();
        const PhysicalRect& r = c.onScreen;
        // The colours are compared by name, so that a failure prints a colour and not an enum
        // number. The four corners together tell a turn from a mirroring, which one corner could
        // not.
        EXPECT_STREQ(Name(Classify(At(pixels, r.x, r.y))), Name(c.topLeft));
        EXPECT_STREQ(Name(Classify(At(pixels, r.x + r.width - 1, r.y))), Name(c.topRight));
        EXPECT_STREQ(Name(Classify(At(pixels, r.x, r.y + r.height - 1))), Name(c.bottomLeft));
        EXPECT_STREQ(Name(Classify(At(pixels, r.x + r.width - 1, r.y + r.height - 1))), Name(c.bottomRight));
        ExpectOnlyInside(pixels, r);
    }
}

// The shown picture's colour at a pixel.
Colour ShownAt(const port::framework::ShownPicture& shown, int x, int y)
{
    // Rows of the shown picture follow each other without padding, so its own width is the row
    // length. The caller holds the screen's lock while passing the picture in.
    return testsupport::ClassifyArgb(shown.pixels[static_cast<std::size_t>(y) * shown.width + x]);
}

TEST_F(FrameworkOutputTest, WhileTheDesktopScalesOrTurnsThePictureIsMadeOnceAsItIsShown)
{
    const QuadPicture picture(64, 48, 64);
    const struct {
        const char* name;
        port::framework::Presentation presentation;
        int direction;
        OutputRect viewport;
        // Measured in framebuffer pixels, whatever the desktop's scale or turn; the shown
        // picture's size below is in desktop pixels.
        PhysicalRect area;  // the framebuffer's video area
        // The area times the scale, with the sides swapped when the desktop turns by 90 or 270. An
        // area of 160 x 120 at 1.5 gives 240 x 180; the full 240 x 320 at 2.0 is 480 x 640, and
        // turned it is 640 x 480.
        int width, height;  // of the shown picture
        Colour topLeft, topRight, bottomLeft, bottomRight;
    } cases[] = {
        {"twice the size", {2.0, 0}, 0, {20, 40, 160, 120}, {20, 40, 160, 120}, 320, 240,
         Colour::Red, Colour::Green, Colour::Blue, Colour::White},
        {"one and a half times", {1.5, 0}, 0, {20, 40, 160, 120}, {20, 40, 160, 120}, 240, 180,
         Colour::Red, Colour::Green, Colour::Blue, Colour::White},
        // The full screen: the picture turned into the portrait screen, the desktop turning the
        // screen back; the turns cancel, the picture stands upright.
        {"full screen, turned back by 270", {2.0, DIR_ROTATE_270}, DIR_ROTATE_90, {0, 0, 320, 240},
         {0, 0, kScreenWidth, kScreenHeight}, 640, 480, Colour::Red, Colour::Green, Colour::Blue, Colour::White},
        {"full screen, turned back by 90", {3.0, DIR_ROTATE_90}, DIR_ROTATE_270, {0, 0, 320, 240},
         {0, 0, kScreenWidth, kScreenHeight}, 960, 720, Colour::Red, Colour::Green, Colour::Blue, Colour::White},
        // A turned picture on a desktop that does not turn: shown turned, as in the framebuffer.
        {"turned picture, unturned desktop", {2.0, 0}, DIR_ROTATE_90, {40, 20, 160, 120},
         {kScreenWidth - 20 - 120, 40, 120, 160}, 240, 320, Colour::Blue, Colour::Red, Colour::White,
         Colour::Green},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen& screen = Screen::Instance();
        screen.Fill(kBackground);
        // Set before the draw, because the draw is what chooses between the framebuffer and a
        // shown picture made for this presentation.
        screen.SetPresentation(c.presentation);
        const OutputBlitFn blit = Configure(picture, c.viewport, c.direction);
        const OutputPlanes planes = picture.Planes();
        ASSERT_EQ(blit(output, &planes, nullptr), ERR_NONE);

        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_TRUE(screen.VideoArea(x, y, w, h));
        // Compared as vectors so that a mismatch prints all four values at once.
        EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{c.area.x, c.area.y, c.area.width, c.area.height}));
        // Made once: the framebuffer is not drawn as well.
        const auto framebuffer = screen.Snapshot();
        // The background everywhere proves that the draw went into the shown picture alone. It
        // depends on the fill at the start of this pass, since the pass before it shares the same
        // screen.
        EXPECT_TRUE(std::all_of(framebuffer.begin(), framebuffer.end(), [](auto p) { return p == kBackground; }));
        // The shown picture belongs to the screen and is read in place, so the lock is held for as
        // long as the pointer is used. It ends with the loop pass, before the next pass fills and
        // draws again.
        auto lock = screen.Lock();
        const port::framework::ShownPicture* shown = screen.ShownPictureLocked();
        ASSERT_NE(shown, nullptr);
        // The picture records the presentation it was made for, which ties its pixels to one scale
        // and turn.
        EXPECT_EQ(shown->presentation, c.presentation);
        // Fatal, because the corner reads below index with the expected size. With a smaller
        // picture they would run past the end of its pixels.
        ASSERT_EQ(shown->width, c.width);
        ASSERT_EQ(shown->height, c.height);
        EXPECT_STREQ(Name(ShownAt(*shown, 0, 0)), Name(c.topLeft));
        EXPECT_STREQ(Name(ShownAt(*shown, c.width - 1, 0)), Name(c.topRight));
        EXPECT_STREQ(Name(ShownAt(*shown, 0, c.height - 1)), Name(c.bottomLeft));
        EXPECT_STREQ(Name(ShownAt(*shown, c.width - 1, c.height - 1)), Name(c.bottomRight));
    }
}

TEST_F(FrameworkOutputTest, OnALandscapeDisplayThePictureStandsUprightAsTheScreenIsShown)
{
    // The framebuffer lies as the screen is shown (320 x 240); the system turns the portrait
    // panel for it. A node that writes the panel is given the system's turn and undoes it; GDI is
    // drawn through the system, unturned. Either way the picture stands upright in the viewport,
    // in the framebuffer and in the picture made for a scaled desktop.
    const QuadPicture picture(64, 48, 64);
    const OutputRect viewport{20, 40, 160, 120};
    // The three loops give eight combinations: two system turns, two node classes and two scales.
    // Each one builds its own node and screen state from scratch.
    for (const int systemTurn : {DIR_ROTATE_90, DIR_ROTATE_270}) {
        for (const fourcc_t nodeClass : {FourCC("RAWD"), FourCC("GDI_")}) {
            for (const double scale : {1.0, 2.0}) {
                // Here RAWD stands for the nodes that write the panel. This flag later decides
                // whether the node is given the system's turn or 0.
                const bool panel = nodeClass != FourCC("GDI_");
                SCOPED_TRACE(testing::Message() << "system turn " << systemTurn << (panel ? ", panel" : ", GDI")
                                                << ", scale " << scale);
                Screen& screen = Screen::Instance();
                // Width and height are swapped on purpose: the framebuffer is 320 wide and 240
                // high, and the turn tells the screen how the system lays it on the panel.
                screen.Resize(kScreenHeight, kScreenWidth, systemTurn);
                screen.Fill(kBackground);
                screen.SetPresentation({scale, 0});
                // The old node is deleted before the pointer is overwritten. If the creation then
                // fails, TearDown gets a null pointer, which NodeDelete ignores.
                NodeDelete(output);
                output = NodeCreate(nodeClass);
                ASSERT_NE(output, nullptr);
                // The viewport is the same in both cases, as it is given in the screen as shown.
                // With the turn passed for GDI, or left out for the panel, the corners would come
                // out turned.
                const OutputBlitFn blit = Configure(picture, viewport, panel ? systemTurn : 0);
                ASSERT_NE(blit, nullptr);
                const OutputPlanes planes = picture.Planes();
                ASSERT_EQ(blit(output, &planes, nullptr), ERR_NONE);

                int x = 0, y = 0, w = 0, h = 0;
                ASSERT_TRUE(screen.VideoArea(x, y, w, h));
                EXPECT_EQ((std::vector<int>{x, y, w, h}),
                          (std::vector<int>{viewport.x, viewport.y, viewport.width, viewport.height}));
                // Filled by either branch in the order top left, top right, bottom left, bottom
                // right, so that one set of checks serves both the framebuffer and the shown
                // picture.
                std::vector<Colour> corners;
                if (scale == 1.0) {
                    const auto pixels = screen.Snapshot();
                    const auto at = [&](int px, int py) {
                        // The rows are kScreenHeight = 320 pixels long here, so the fixture's At,
                        // with its 240, can't be used.
                        return Classify(pixels[static_cast<std::size_t>(py) * kScreenHeight + px]);
                    };
                    // The last pixels inside: 20 + 160 - 1 = 179 and 40 + 120 - 1 = 159.
                    const int right = viewport.x + viewport.width - 1, bottom = viewport.y + viewport.height - 1;
                    corners = {at(viewport.x, viewport.y), at(right, viewport.y), at(viewport.x, bottom), at(right, bottom)};
                    // Together with the corners, the count pins down the area: 160 * 120 = 19,200
                    // pixels must differ from the background, no more and no fewer.
                    const auto drawn = std::count_if(pixels.begin(), pixels.end(), [](auto p) { return p != kBackground; });
                    EXPECT_EQ(drawn, viewport.width * viewport.height) << "drawn outside the viewport";
                } else {
                    // The lock covers just this branch. The corners are copied out as colours, so
                    // nothing below still refers to the shown picture.
                    auto lock = screen.Lock();
                    const port::framework::ShownPicture* shown = screen.ShownPictureLocked();
                    ASSERT_NE(shown, nullptr);
                    // 160 x 120 at scale 2.0. The sides are not swapped, because the presentation
                    // has turn 0 and the system's turn doesn't count as a turn of the desktop.
                    ASSERT_EQ(shown->width, 320);
                    ASSERT_EQ(shown->height, 240);
                    corners = {ShownAt(*shown, 0, 0), ShownAt(*shown, 319, 0), ShownAt(*shown, 0, 239),
                               ShownAt(*shown, 319, 239)};
                }
                ASSERT_EQ(corners.size(), 4u);
                EXPECT_STREQ(Name(corners[0]), Name(Colour::Red));
                EXPECT_STREQ(Name(corners[1]), Name(Colour::Green));
                EXPECT_STREQ(Name(corners[2]), Name(Colour::Blue));
                EXPECT_STREQ(Name(corners[3]), Name(Colour::White));
            }
        }
    }
}

TEST_F(FrameworkOutputTest, AWholeNumberScaleShowsTheFramebuffersPixelsRepeated)
{
    // What the desktop showed when it scaled the framebuffer itself: each pixel twice each way,
    // widened from RGB565. A picture made larger from its source instead would differ.
    const QuadPicture picture(64, 48, 64);
    // 100 x 70 is no whole multiple of the 64 x 48 picture, so the node really has to scale. With
    // an exact multiple, both ways of enlarging could give the same pixels and the test would
    // prove little.
    const OutputRect viewport{8, 16, 100, 70};
    const OutputBlitFn blit = Configure(picture, viewport, 0);
    const OutputPlanes planes = picture.Planes();
    ASSERT_EQ(blit(output, &planes, nullptr), ERR_NONE);
    // Taken while the presentation is still the default one, so it holds the picture as drawn into
    // the framebuffer. It is the reference for the comparison below.
    const auto framebuffer = Screen::Instance().Snapshot();

    // The node isn't configured again: the same blit function follows the new presentation at its
    // next call.
    Screen::Instance().SetPresentation({2.0, 0});
    ASSERT_EQ(blit(output, &planes, nullptr), ERR_NONE);
    auto lock = Screen::Instance().Lock();
    const port::framework::ShownPicture* shown = Screen::Instance().ShownPictureLocked();
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->width, 200);
    ASSERT_EQ(shown->height, 140);
    int differing = 0;
    for (int y = 0; y < shown->height; ++y)
        for (int x = 0; x < shown->width; ++x) {
            // Integer division maps each 2 x 2 block to one framebuffer pixel. Shown columns 0 and
            // 1 both read column 8, and the last one, 199, reads 8 + 99 = 107, the viewport's last
            // column.
            const std::uint16_t source = At(framebuffer, viewport.x + x / 2, viewport.y + y / 2);
            // The expected value comes from the same widening function the port offers, so even a
            // small difference in rounding counts. Comparing by colour class would hide it.
            differing += shown->pixels[static_cast<std::size_t>(y) * shown->width + x] !=
                         port::framework::WidenRgb565(source);
        }
    EXPECT_EQ(differing, 0);
}

TEST_F(FrameworkOutputTest, TheFramebufferIsDrawnWhereNoShownPictureFits)
{
    const QuadPicture picture(64, 48, 64);
    const struct {
        const char* name;
        port::framework::Presentation presentation;
        OutputRect viewport;
        // The part of the viewport inside the 240 x 320 screen. For {200, 290, 80, 60} there is
        // room for 240 - 200 = 40 columns and 320 - 290 = 30 rows.
        PhysicalRect drawn;
    } cases[] = {
        {"shown as it is", {1.0, 0}, {20, 40, 160, 120}, {20, 40, 160, 120}},
        // The framebuffer clips what reaches off the screen.
        {"reaching off the screen", {2.0, 0}, {200, 290, 80, 60}, {200, 290, 40, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen::Instance().Fill(kBackground);
        Screen::Instance().SetPresentation(c.presentation);
        const OutputBlitFn blit = Configure(picture, c.viewport, 0);
        const OutputPlanes planes = picture.Planes();
        ASSERT_EQ(blit(output, &planes, nullptr), ERR_NONE);
        ExpectOnlyInside(Screen::Instance().Snapshot(), c.drawn);
        auto lock = Screen::Instance().Lock();
        // A viewport partly off the screen gets no shown picture even at scale 2.0. The check also
        // makes sure that none is left over from an earlier draw.
        EXPECT_EQ(Screen::Instance().ShownPictureLocked(), nullptr);
    }
}

TEST_F(FrameworkOutputTest, EveryOutputClassDrawsIntoTheScreen)
{
    const QuadPicture picture(64, 48, 64);
    // DRAW nodes report no capability by default. The setting is global and has to be in place
    // before the node is created; it goes back to 0 at the end for the other tests.
    port::framework::SetDrawNodeCapability(1);
    struct Class {
        const char* name;
        fourcc_t id;
    };
    for (const Class c : {Class{"GDI_", FourCC("GDI_")}, Class{"GAPI", FourCC("GAPI")}, Class{"DRAW", FourCC("DRAW")}}) {
        SCOPED_TRACE(c.name);
        Screen::Instance().Fill(kBackground);
        NodeDelete(output);
        output = NodeCreate(c.id);
        ASSERT_NE(output, nullptr);
        // The viewport has the picture's own size, so the picture is drawn one to one. The test is
        // about each class reaching the screen, not about scaling.
        const OutputBlitFn blit = Configure(picture, {8, 8, 64, 48}, 0);
        const OutputPlanes planes = picture.Planes();
        ASSERT_EQ(blit(output, &planes, nullptr), ERR_NONE);
        const auto pixels = Screen::Instance().Snapshot();
        EXPECT_EQ(Classify(At(pixels, 8, 8)), Colour::Red);
        // The single probe above would pass for a filled block in the wrong place or size; this
        // checks the extent as well.
        ExpectOnlyInside(pixels, {8, 8, 64, 48});
    }
    port::framework::SetDrawNodeCapability(0);
}

TEST_F(FrameworkOutputTest, NodesOnTwoThreadsShareTheScreenSafely)
{
    const QuadPicture picture(64, 48, 64);
    FrameworkNode* second = NodeCreate(FourCC("RAWD"));
    ASSERT_NE(second, nullptr);
    // The function is taken from the first node and later called for both. What differs between
    // them, viewport and direction, comes from the node passed as its first argument.
    const OutputBlitFn blit = Configure(picture, {0, 0, 64, 48}, 0);
    // Configure works on the fixture's member, so the second node is swapped in for its setup and
    // out again. After the second swap TearDown owns the first node, and this test has to delete
    // the other.
    std::swap(output, second);
    // Turned by 90 degrees, this viewport lands at x = 240 - 100 - 48 = 92 to 139 and y = 0 to 63.
    // The first node draws x 0 to 63, so the two don't overlap and the final colour doesn't depend
    // on which thread ends last.
    Configure(picture, {0, 100, 64, 48}, DIR_ROTATE_90);
    std::swap(output, second);
    const OutputPlanes planes = picture.Planes();
    // The function pointer and the planes are captured by reference and shared by both threads.
    // Neither may change or leave scope before the join.
    auto drawMany = [&](FrameworkNode* target) {
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(blit(target, &planes, nullptr), ERR_NONE);
    };
    std::thread other(drawMany, second);
    drawMany(output);
    // Snapshots are taken while the other thread may still be drawing, so readers meet writers as
    // well as writers each other.
    for (int i = 0; i < 20; ++i)
        Screen::Instance().Snapshot();
    // The join has to come before the node is deleted, since the thread draws through it until its
    // fiftieth pass.
    other.join();
    NodeDelete(second);
    EXPECT_EQ(Classify(At(Screen::Instance().Snapshot(), 0, 0)), Colour::Red);
}

TEST_F(FrameworkOutputTest, ClipsViewportsThatReachOutsideTheScreen)
{
    const QuadPicture picture(64, 48, 64);
    // Each case keeps the colour seen at one pixel beside the visible part. The rectangle alone
    // would also match a picture squeezed into the visible part instead of cut off at its edge.
    struct ClipCase {
        const char* name;
        int direction;
        OutputRect viewport;
        PhysicalRect visible;
        int probeX, probeY;  // a visible pixel away from the picture's colour borders
        Colour probe;
    };
    // In the turned case the viewport covers turned x 280 to 359, of which 280 to 319 fit and
    // become framebuffer rows 280 to 319. Turned y 0 to 59 become columns 239 down to 180. The
    // probe at (180, 280) is thus the viewport's bottom left corner, which is blue.
    const ClipCase cases[] = {
        // Only the top-left quarter of the picture fits, at the bottom-right of the screen.
        {"past the bottom right", 0, {200, 290, 80, 60}, {200, 290, 40, 30}, 200, 290, Colour::Red},
        // Only the bottom-right quarter fits, at the top-left of the screen.
        {"before the top left", 0, {-40, -30, 80, 60}, {0, 0, 40, 30}, 39, 29, Colour::White},
        {"larger than the screen", 0, {-10, -10, 260, 340}, {0, 0, kScreenWidth, kScreenHeight}, 0, 0,
         Colour::Red},
        // Turned: the screen is 320 x 240; the viewport's right half falls off it.
        {"turned past the edge", DIR_ROTATE_90, {280, 0, 80, 60}, {kScreenWidth - 60, 280, 60, 40},
         kScreenWidth - 60, 280, Colour::Blue},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        Screen::Instance().Fill(kBackground);
        const OutputBlitFn blit = Configure(picture, c.viewport, c.direction);
        ASSERT_NE(blit, nullptr);
        const OutputPlanes planes = picture.Planes();
        ASSERT_EQ(blit(output, &planes, nullptr), ERR_NONE);
        const auto pixels = Screen::Instance().Snapshot();
        // In the second case the probe (39, 29) lies at 39 + 40 = 79 and 29 + 30 = 59 within the
        // viewport, the last pixel of an 80 x 60 picture, so it has to be white.
        EXPECT_STREQ(Name(Classify(At(pixels, c.probeX, c.probeY))), Name(c.probe));
        ExpectOnlyInside(pixels, c.visible);
    }
}

TEST_F(FrameworkOutputTest, FollowsTheSizeAndPitchGivenWithEachDraw)
{
    const QuadPicture opened(64, 48, 64);
    const OutputBlitFn blit = Configure(opened, {0, 0, 120, 90}, 0);
    ASSERT_NE(blit, nullptr);

    // A smaller picture in rows padded with grey: drawn from its own size and pitch.
    const QuadPicture padded(32, 24, 48);
    // These planes don't match the format the node was opened with. Without the frame passed
    // beside them, the node would read them as 64 x 48 with pitch 64.
    const OutputPlanes planes = padded.Planes();
    const OutputFrame frame = padded.Frame();
    // The third argument describes this draw's picture. Other tests pass null there, and the node
    // then uses the format it was opened with.
    ASSERT_EQ(blit(output, &planes, &frame), ERR_NONE);
    const auto pixels = Screen::Instance().Snapshot();
    EXPECT_EQ(Classify(At(pixels, 0, 0)), Colour::Red);
    // The smaller picture still fills the whole 120 x 90 viewport. If columns 32 to 47 of the
    // padded rows were taken for picture, the right-hand corners would be grey and not green and
    // white.
    EXPECT_EQ(Classify(At(pixels, 119, 0)), Colour::Green);
    EXPECT_EQ(Classify(At(pixels, 0, 89)), Colour::Blue);
    EXPECT_EQ(Classify(At(pixels, 119, 89)), Colour::White);

    // The node keeps the frame's size and pitch as its input format, so a later Get answers the
    // last drawn picture and not the one it was opened with.
    OutputInputFormat reopened{};
    ASSERT_EQ(output->Get(output, OUTPUT_INPUT_FORMAT, &reopened, sizeof(reopened)), ERR_NONE);
    EXPECT_EQ(reopened.width, 32);
    EXPECT_EQ(reopened.height, 24);
    EXPECT_EQ(reopened.pitch, 48);
}

TEST_F(FrameworkOutputTest, RefusesFormatsItCannotDraw)
{
    const QuadPicture picture(64, 48, 64);
    // Changes one field in a copy of a good format, so that a refusal can only come from that
    // field.
    auto with = [&](auto change) {
        OutputInputFormat format = picture.Format();
        change(format);
        return format;
    };
    struct Case {
        const char* name;
        OutputInputFormat format;
    };
    const Case cases[] = {
        {"no width", with([](auto& f) { f.width = 0; })},
        {"pitch below width", with([](auto& f) { f.pitch = 32; })},
        {"not YUV 4:2:0", with([](auto& f) { f.pixelFormat = 3; })},
        {"not video", with([](auto& f) { f.mediaType = 2; })},
    };
    for (const Case& c : cases)
        EXPECT_NE(output->Set(output, OUTPUT_INPUT_FORMAT, &c.format, sizeof(c.format)), ERR_NONE) << c.name;
    // The format itself is good here. Just the size passed with it is changed, so the refusal has
    // to come from the size.
    const OutputInputFormat good = picture.Format();
    EXPECT_NE(output->Set(output, OUTPUT_INPUT_FORMAT, &good, 64), ERR_NONE) << "short record";

    // Never opened: a draw does nothing.
    OutputBlitFn blit = nullptr;
    // The blit function can be had before any format was accepted. It is the call that fails, so
    // callers have to look at its result and not just at the pointer.
    ASSERT_EQ(output->Get(output, OUTPUT_BLIT, &blit, sizeof(blit)), ERR_NONE);
    const OutputPlanes planes = picture.Planes();
    EXPECT_NE(blit(output, &planes, nullptr), ERR_NONE);
    // Taking the flag gives the answer: SetUp cleared it, so false means that the refused draw
    // didn't mark the screen as changed.
    EXPECT_FALSE(Screen::Instance().TakeDirty());
}

TEST_F(FrameworkOutputTest, ADrawAsksForOneRepaintUntilThePainterTakesIt)
{
    int repaints = 0;
    // Called on the change from clean to dirty and not for each draw, so a slow painter isn't
    // flooded with requests.
    Screen::Instance().SetRepaintCallback([&] { ++repaints; });
    const QuadPicture picture(64, 48, 64);
    const OutputBlitFn blit = Configure(picture, {0, 0, 64, 48}, 0);
    const OutputPlanes planes = picture.Planes();
    ASSERT_EQ(blit(output, &planes, nullptr), ERR_NONE);
    ASSERT_EQ(blit(output, &planes, nullptr), ERR_NONE);
    // The second draw finds the flag still set and asks for nothing. One repaint shows both, as
    // the painter reads the newest contents.
    EXPECT_EQ(repaints, 1);
    EXPECT_TRUE(Screen::Instance().TakeDirty());
    // Taking the flag also clears it. That is what lets the next draw ask again; a painter that
    // didn't take it would get no further requests.
    EXPECT_FALSE(Screen::Instance().TakeDirty());
    ASSERT_EQ(blit(output, &planes, nullptr), ERR_NONE);
    EXPECT_EQ(repaints, 2);
}

TEST_F(FrameworkOutputTest, WithoutACallbackTheContextsWindowIsPosted)
{
    // Declared before the window is registered and alive to the end of the test, so the posted
    // message has a queue to wait in until the pump below.
    port::MessageLoop loop;
    std::vector<UINT> received;
    const HWND window = port::RegisterWindow([&](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
        received.push_back(message);
        return 0;
    });
    ASSERT_NE(Context_Init("TEST", "1", 3, nullptr, 0), 0);
    // The window can be set once the context exists. With no repaint callback installed, the
    // screen turns to this window.
    Context_Wnd(window);
    const QuadPicture picture(64, 48, 64);
    const OutputBlitFn blit = Configure(picture, {0, 0, 64, 48}, 0);
    const OutputPlanes planes = picture.Planes();
    ASSERT_EQ(blit(output, &planes, nullptr), ERR_NONE);
    ASSERT_EQ(blit(output, &planes, nullptr), ERR_NONE);
    // The message is posted and not sent, so the handler runs here and the list is still empty
    // after the draws.
    loop.Pump();
    // The window is taken out before the context ends, so nothing more is posted to a handler that
    // refers to this test's locals.
    Context_Wnd(nullptr);
    Context_Done();
    // Two draws leave one message, by the same rule as with the callback: the flag stays set
    // because nobody has taken it.
    EXPECT_EQ(received, std::vector<UINT>{WM_SCREEN_DIRTY});
}

TEST_F(FrameworkOutputTest, RawFrameBufferQueryGivesTheScreensMemory)
{
    RawFrameBufferInfo info{};
    // The pointer is fetched before the draw on purpose. Seeing the picture through it afterwards
    // shows that it is the screen's own memory and not a copy.
    ASSERT_NE(QueryRawFrameBuffer(&info), 0);
    EXPECT_EQ(info.wFormat, FORMAT_565);
    EXPECT_EQ(info.wBPP, 16);
    EXPECT_EQ(info.cxPixels, kScreenWidth);
    EXPECT_EQ(info.cyPixels, kScreenHeight);
    // The strides are in bytes: 2 from one pixel to the next, and 240 * 2 = 480 from one row to
    // the next.
    EXPECT_EQ(info.cxStride, 2);
    EXPECT_EQ(info.cyStride, kScreenWidth * 2);

    const QuadPicture picture(64, 48, 64);
    const OutputBlitFn blit = Configure(picture, {10, 10, 64, 48}, 0);
    const OutputPlanes planes = picture.Planes();
    ASSERT_EQ(blit(output, &planes, nullptr), ERR_NONE);
    const auto* pixels = static_cast<const std::uint16_t*>(info.pFramePointer);
    // A snapshot is a copy, but this reads the live pixels, so the lock is held during the read.
    auto lock = Screen::Instance().Lock();
    // The index counts pixels and not bytes, as the pointer was cast to 16-bit values: 10 * 240 +
    // 10 = 2410, the viewport's top left corner.
    EXPECT_EQ(Classify(pixels[10 * kScreenWidth + 10]), Colour::Red);
}

}  // namespace

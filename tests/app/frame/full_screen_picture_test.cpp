// The full screen as the desktop shows it: a picture with four coloured corners, played in the
// frame, stands upright and whole in the turned full screen for every drawing method and either
// landscape direction, also when the direction or the drawing method is changed in the settings
// while the player runs; a landscape picture fills the screen, a portrait or square one keeps its
// shape between bands. A paused picture is drawn again by a drawing method chosen meanwhile.
#include <gtest/gtest.h>

#include <Qt>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/dialogs/setting_dlg.h"
#include "app/frame/command_ids.h"
#include "port/waveout/control.h"
#include "service/session/play_session.h"
#include "tests/app/app_test_env.h"
#include "tests/app/long_clip.h"
#include "tests/app/modal_script.h"
#include "tests/support/quad_picture.h"

namespace apptest {
namespace {

using testsupport::Colour;

// A clip of quadrantWidth x 2 by quadrantHeight x 2 in four quadrants: red, green / blue, white;
// sound beside it.
std::vector<std::string> QuadClipArguments(int quadrantWidth, int quadrantHeight, const std::string& out)
{
    const std::string quadrant =
        ":s=" + std::to_string(quadrantWidth) + "x" + std::to_string(quadrantHeight) + ":r=10:d=20";
    return std::vector<std::string>{
        "-f", "lavfi", "-i",
        "color=c=red" + quadrant + "[a];color=c=0x00ff00" + quadrant + "[b];color=c=blue" + quadrant +
            "[c];color=c=white" + quadrant + "[d];[a][b][c][d]xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0[out0]",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=20", "-c:v", "libx264", "-profile:v",
        "baseline", "-pix_fmt", "yuv420p", "-g", "10", "-preset", "ultrafast", "-c:a", "aac", "-b:a", "32k",
        "-movflags", "+faststart", out};
}

struct QuadClip {
    const char* shape;
    int width, height;
    std::filesystem::path (*path)();
};

const QuadClip kLandscapeClip{"landscape 320x240", 320, 240, [] {
                                  static ClipMadeOnce clip("quad.mp4", [](const std::string& out) {
                                      return QuadClipArguments(160, 120, out);
                                  });
                                  return clip.Path();
                              }};
const QuadClip kPortraitClip{"portrait 360x640", 360, 640, [] {
                                 static ClipMadeOnce clip("quad-portrait.mp4", [](const std::string& out) {
                                     return QuadClipArguments(180, 320, out);
                                 });
                                 return clip.Path();
                             }};
const QuadClip kSquareClip{"square 240x240", 240, 240, [] {
                               static ClipMadeOnce clip("quad-square.mp4", [](const std::string& out) {
                                   return QuadClipArguments(120, 120, out);
                               });
                               return clip.Path();
                           }};

using testsupport::ClassifyArgb;

// The colours near the four corners of a rectangle of a picture: top left, top right, bottom
// left, bottom right. A tenth of the side in from each edge, clear of the blurred borders.
using Corners = std::array<Colour, 4>;
Corners CornersOf(const std::vector<std::uint32_t>& pixels, int width, int height, const RECT& rect)
{
    Corners corners{Colour::Other, Colour::Other, Colour::Other, Colour::Other};
    const int insetX = (rect.right - rect.left) / 10;
    const int insetY = (rect.bottom - rect.top) / 10;
    if (insetX <= 0 || insetY <= 0)
        return corners;
    const POINT points[] = {{rect.left + insetX, rect.top + insetY},
                            {rect.right - 1 - insetX, rect.top + insetY},
                            {rect.left + insetX, rect.bottom - 1 - insetY},
                            {rect.right - 1 - insetX, rect.bottom - 1 - insetY}};
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const POINT p = points[i];
        if (p.x >= 0 && p.y >= 0 && p.x < width && p.y < height)
            corners[i] = ClassifyArgb(pixels[static_cast<std::size_t>(p.y) * width + p.x]);
    }
    return corners;
}

std::string Describe(const Corners& corners)
{
    std::string text;
    for (const Colour colour : corners)
        text += std::string(text.empty() ? "" : " ") + testsupport::ColourName(colour);
    return text;
}

constexpr Corners kUpright{Colour::Red, Colour::Green, Colour::Blue, Colour::White};

class FullScreenPictureTest : public FrameTest {
protected:
    explicit FullScreenPictureTest(int orientation = DMDO_0)
        : FrameTest(0, orientation), audio(port::WaveBackendKind::Null)
    {
    }

    bool Playing() const { return SessionState() == PlaySessionState::Playing; }
    static void Key(int qtKey)
    {
        ui::testing::PressQtKey(qtKey);
        ui::testing::ProcessEvents();
    }

    // The picture's corners in the window, as the handset screen shows it unturned.
    static Corners WindowPictureCorners()
    {
        int width = 0, height = 0;
        const auto pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
        return CornersOf(pixels, width, height, ui::testing::VisibleVideoArea());
    }
    // Where the picture is inside `shown`: the bounds of what is not black (the bands and the
    // border are).
    static RECT PictureRectIn(const std::vector<std::uint32_t>& pixels, int width, int height, const RECT& shown)
    {
        RECT picture{shown.right, shown.bottom, shown.left, shown.top};
        for (int y = std::max<int>(shown.top, 0); y < std::min<int>(shown.bottom, height); ++y) {
            for (int x = std::max<int>(shown.left, 0); x < std::min<int>(shown.right, width); ++x) {
                const std::uint32_t pixel = pixels[static_cast<std::size_t>(y) * width + x];
                const bool dark = ((pixel >> 16) & 0xFF) < 48 && ((pixel >> 8) & 0xFF) < 48 && (pixel & 0xFF) < 48;
                if (dark)
                    continue;
                picture.left = std::min<LONG>(picture.left, x);
                picture.top = std::min<LONG>(picture.top, y);
                picture.right = std::max<LONG>(picture.right, x + 1);
                picture.bottom = std::max<LONG>(picture.bottom, y + 1);
            }
        }
        return picture.right > picture.left ? picture : RECT{0, 0, 0, 0};
    }
    struct DesktopPicture {
        RECT rect;
        Corners corners;
    };
    static DesktopPicture ShownDesktopPicture()
    {
        int width = 0, height = 0;
        const auto pixels = ui::testing::GrabDesktopWindowPixels(&width, &height);
        const RECT rect = PictureRectIn(pixels, width, height, ui::testing::ShownScreenRect());
        return {rect, CornersOf(pixels, width, height, rect)};
    }
    // The view window's video area (above its status strip) on the handset screen.
    RECT ViewVideoArea() const
    {
        RECT view{};
        frame->View().GetWindowRect(&view);
        RECT area = frame->View().VideoRect();
        OffsetRect(&area, view.left, view.top);
        return area;
    }
    // The picture as the handset screen shows it inside the view's video area.
    DesktopPicture ShownWindowPicture() const
    {
        int width = 0, height = 0;
        const auto pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
        const RECT rect = PictureRectIn(pixels, width, height, ViewVideoArea());
        return {rect, CornersOf(pixels, width, height, rect)};
    }
    // In the window: the picture upright, whole, in its own shape, centred in the view's video
    // area and as large as the area lets it be.
    void ExpectUprightInWindow(const QuadClip& clip)
    {
        SCOPED_TRACE("in the window");
        ASSERT_EQ(frame->State().m_bFullScreen, 0);
        EXPECT_TRUE(RunUntil([&] { return ShownWindowPicture().corners == kUpright; }))
            << "corners " << Describe(ShownWindowPicture().corners);
        const RECT picture = ShownWindowPicture().rect;
        const RECT view = ViewVideoArea();
        const int pictureWidth = picture.right - picture.left, pictureHeight = picture.bottom - picture.top;
        const int viewWidth = view.right - view.left, viewHeight = view.bottom - view.top;
        EXPECT_NEAR(static_cast<double>(pictureWidth) / std::max(pictureHeight, 1) / (static_cast<double>(clip.width) / clip.height),
                    1.0, 0.1)
            << "shown " << pictureWidth << "x" << pictureHeight;
        // Centred between bands of equal size; the picture's width is rounded down to 8 pixels.
        EXPECT_NEAR(picture.left - view.left, view.right - picture.right, 2);
        EXPECT_NEAR(picture.top - view.top, view.bottom - picture.bottom, 2);
        const bool fillsTheWidth = clip.width * viewHeight >= clip.height * viewWidth;
        if (fillsTheWidth)
            EXPECT_NEAR(pictureWidth, viewWidth, 8);
        else
            EXPECT_NEAR(pictureHeight, viewHeight, 2);
    }
    // Full screen with the play drawing into it; false when no picture came that way.
    bool WaitForFullScreenPicture()
    {
        return RunUntil(
            [] {
                const RECT area = ui::testing::VisibleVideoArea();
                if (!ui::testing::IsDesktopFullScreen() || area.right <= area.left)
                    return false;
                for (const Colour colour : ShownDesktopPicture().corners)
                    if (colour == Colour::Other)
                        return false;
                return true;
            });
    }
    // F8 into the full screen: the picture as the user sees it there, then F8 out of it again.
    void ExpectUprightInFullScreen(const QuadClip& clip, const std::string& when)
    {
        SCOPED_TRACE(when);
        Key(Qt::Key_F8);
        ASSERT_EQ(frame->State().m_bFullScreen, 1);
        ASSERT_TRUE(RunUntil([&] { return Playing(); }));
        EXPECT_TRUE(WaitForFullScreenPicture()) << "no picture came in the full screen";
        const RECT shown = ui::testing::ShownScreenRect();
        EXPECT_GT(shown.right - shown.left, shown.bottom - shown.top) << "a landscape screen";
        const DesktopPicture picture = ShownDesktopPicture();
        EXPECT_EQ(Describe(picture.corners), Describe(kUpright));
        // The picture keeps its shape (its width rounded down to 8 of the handset's pixels).
        const double shownAspect = static_cast<double>(picture.rect.right - picture.rect.left) /
                                   std::max<LONG>(picture.rect.bottom - picture.rect.top, 1);
        const double clipAspect = static_cast<double>(clip.width) / clip.height;
        EXPECT_NEAR(shownAspect / clipAspect, 1.0, 0.1)
            << "shown " << picture.rect.right - picture.rect.left << "x" << picture.rect.bottom - picture.rect.top;
        // It fills the screen's height, and its width too when it is as wide as the screen.
        const int shownWidth = shown.right - shown.left;
        const int shownHeight = shown.bottom - shown.top;
        EXPECT_NEAR(picture.rect.bottom - picture.rect.top, shownHeight, shownHeight / 50 + 2);
        if (clip.width * shownHeight >= clip.height * shownWidth)
            EXPECT_NEAR(picture.rect.right - picture.rect.left, shownWidth, shownWidth / 50 + 2);
        else  // bands on either side, of about one width
            EXPECT_NEAR(picture.rect.left - shown.left, shown.right - picture.rect.right, shownWidth / 50 + 2);
        Key(Qt::Key_F8);
        ASSERT_EQ(frame->State().m_bFullScreen, 0);
        EXPECT_FALSE(ui::testing::IsDesktopFullScreen());
    }
    // Chooses the drawing method and the landscape direction in the settings dialog and saves.
    void ChooseInSettings(const wchar_t* drawMode, const wchar_t* landscape)
    {
        ModalScript script;
        script.Arm([] { return ForegroundAs<CSettingDlg>() != nullptr; },
                   [&] {
                       CSettingDlg* dialog = ForegroundAs<CSettingDlg>();
                       const std::pair<CSettingDlg::Row, const wchar_t*> choices[] = {
                           {CSettingDlg::kDrawMode, drawMode}, {CSettingDlg::kLandscape, landscape}};
                       for (const auto& [row, text] : choices) {
                           CComboBox& list = dialog->List(row);
                           list.SetCurSel(list.FindStringExact(-1, text));
                           dialog->SendMessageW(WM_COMMAND, MAKEWPARAM(list.GetDlgCtrlID(), CBN_SELCHANGE),
                                                reinterpret_cast<LPARAM>(list.m_hWnd));
                       }
                       dialog->SendMessageW(WM_COMMAND, ID_SETTINGS_SAVE, 0);
                   });
        frame->SendMessageW(WM_COMMAND, ID_SETTINGS, 0);
        ASSERT_TRUE(script.Ran());
    }

    port::ScopedWaveBackend audio;
};

TEST_F(FullScreenPictureTest, ThePictureStandsUprightAndWholeForEveryDrawingMethodAndDirection)
{
    const struct {
        int drawMode;
        const wchar_t* drawModeText;
    } methods[] = {{0, L"直接写屏"}, {1, L"GDI绘屏"}, {2, L"DDraw绘屏"}};
    // A change while running is tried with the landscape picture.
    const struct {
        const QuadClip& clip;
        std::vector<bool> changedWhileRunning;
    } clips[] = {{kLandscapeClip, {false, true}}, {kPortraitClip, {false}}, {kSquareClip, {false}}};
    for (const auto& [clip, changes] : clips) {
        for (const auto& method : methods) {
            for (const bool leftScreen : {true, false}) {
                for (const bool changedWhileRunning : changes) {
                    SCOPED_TRACE(testing::Message() << clip.shape << ", drawing method " << method.drawMode << ", "
                                                    << (leftScreen ? "left" : "right") << " landscape"
                                                    << (changedWhileRunning ? ", both chosen while playing" : ""));
                    ASSERT_NE(CreateFrame(), nullptr);
                    // A change while running starts from the other direction and the default method.
                    g_Settings.m_nDrawMode = changedWhileRunning ? 0 : method.drawMode;
                    g_Settings.m_bLeftScreen = changedWhileRunning ? !leftScreen : leftScreen;
                    frame->QueuePlay(clip.path().wstring(), OPEN_LOCAL_FILE, 4);
                    ASSERT_TRUE(RunUntil([&] { return Playing(); }));
                    ASSERT_TRUE(RunUntil([] { return WindowPictureCorners() == kUpright; }))
                        << "in the window: " << Describe(WindowPictureCorners());
                    if (changedWhileRunning) {
                        ExpectUprightInFullScreen(clip, "before the change");
                        ChooseInSettings(method.drawModeText, leftScreen ? L"左横屏" : L"右横屏");
                        ASSERT_EQ(g_Settings.m_bLeftScreen, leftScreen);
                        ASSERT_EQ(g_Settings.m_nDrawMode, method.drawMode);
                    }
                    ExpectUprightInFullScreen(clip, changedWhileRunning ? "after the change" : "as started");
                    DestroyFrame();
                }
            }
        }
    }
}

TEST_F(FullScreenPictureTest, APausedPictureIsDrawnAgainByANewDrawingMethod)
{
    ASSERT_NE(CreateFrame(), nullptr);
    g_Settings.m_nDrawMode = 0;
    frame->QueuePlay(kLandscapeClip.path().wstring(), OPEN_LOCAL_FILE, 4);
    ASSERT_TRUE(RunUntil([&] { return Playing() && WindowPictureCorners() == kUpright; }));
    Key(Qt::Key_Space);
    ASSERT_TRUE(RunUntil([&] { return SessionState() == PlaySessionState::Paused; }));
    const struct {
        int drawMode;
        const wchar_t* drawModeText;
    } methods[] = {{1, L"GDI绘屏"}, {2, L"DDraw绘屏"}, {0, L"直接写屏"}};
    for (const auto& method : methods) {
        SCOPED_TRACE(testing::Message() << "changed to drawing method " << method.drawMode);
        ChooseInSettings(method.drawModeText, g_Settings.m_bLeftScreen ? L"左横屏" : L"右横屏");
        ASSERT_EQ(g_Settings.m_nDrawMode, method.drawMode);
        EXPECT_TRUE(RunUntil([] { return WindowPictureCorners() == kUpright; }))
            << "in the window: " << Describe(WindowPictureCorners());
        EXPECT_EQ(SessionState(), PlaySessionState::Paused);
    }
}

// The display turned to landscape or not: the turn is the desktop's own, so the picture stands
// upright in its own shape, whole and centred, in the window and in the full screen, for every
// drawing method.
struct ScreenCase {
    int degrees;
    const QuadClip* clip;
};

void PrintTo(const ScreenCase& c, std::ostream* out)
{
    *out << "display turned " << c.degrees << ", " << c.clip->shape;
}

int DisplayOrientationOf(int degrees)
{
    return degrees == 90 ? DMDO_90 : degrees == 270 ? DMDO_270 : DMDO_0;
}

class TurnedDisplayPictureTest : public FullScreenPictureTest, public testing::WithParamInterface<ScreenCase> {
protected:
    TurnedDisplayPictureTest() : FullScreenPictureTest(DisplayOrientationOf(GetParam().degrees)) {}
};

TEST_P(TurnedDisplayPictureTest, ThePictureStandsUprightWholeAndCentredForEveryDrawingMethod)
{
    const QuadClip& clip = *GetParam().clip;
    for (const int drawMode : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "drawing method " << drawMode);
        ASSERT_NE(CreateFrame(), nullptr);
        const RECT screen = ui::testing::ShownScreenRect();
        ASSERT_EQ(screen.right - screen.left > screen.bottom - screen.top, GetParam().degrees != 0)
            << "the display's shape";
        g_Settings.m_nDrawMode = drawMode;
        frame->QueuePlay(clip.path().wstring(), OPEN_LOCAL_FILE, 4);
        ASSERT_TRUE(RunUntil([&] { return Playing(); }));
        ExpectUprightInWindow(clip);
        ExpectUprightInFullScreen(clip, "full screen");
        ExpectUprightInWindow(clip);
        DestroyFrame();
    }
}

std::string ScreenCaseName(const testing::TestParamInfo<ScreenCase>& info)
{
    std::string shape = info.param.clip->shape;
    shape = shape.substr(0, shape.find(' '));
    return "Turned" + std::to_string(info.param.degrees) + "_" + shape;
}

INSTANTIATE_TEST_SUITE_P(Displays, TurnedDisplayPictureTest,
                         testing::Values(ScreenCase{0, &kLandscapeClip}, ScreenCase{0, &kPortraitClip},
                                         ScreenCase{0, &kSquareClip}, ScreenCase{90, &kLandscapeClip},
                                         ScreenCase{90, &kPortraitClip}, ScreenCase{90, &kSquareClip},
                                         ScreenCase{270, &kLandscapeClip}, ScreenCase{270, &kPortraitClip},
                                         ScreenCase{270, &kSquareClip}),
                         ScreenCaseName);

}  // namespace
}  // namespace apptest

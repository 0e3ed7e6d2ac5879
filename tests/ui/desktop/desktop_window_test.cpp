// The desktop window: the handset screen opened at a whole-number scale, shown scaled to the
// window with its aspect kept (frames, video area, strips, menu bars, popup menus and message
// boxes together), turned in the program's full screen; clicks and keys reach the handset's
// coordinates and its popup menus.
#include <QApplication>
#include <QMenu>
#include <QTimer>


#include "port/framework/screen.h"
#include "tests/ui/ui_fixture.h"

namespace {

using uitest::RecordingWnd;

constexpr UINT kBarId = 128;
constexpr UINT ID_OPTIONS = 32904;
constexpr UINT ID_OPEN_FILE = 33901;
constexpr UINT ID_EXIT = 32792;
constexpr UINT ID_VIDEO_NAVIGATION = 32793;

TEST(OpeningScale, LargestWholeScaleAtWhichTheScreenAndATitleBarFit)
{
    const struct {
        int screenWidth, screenHeight;
        int availableWidth, availableHeight;
        int scale;
    } cases[] = {
        // 96 dpi, 240 x 320; a title bar needs 40 pixels.
        {240, 320, 1920, 300, 1},   // not even the handset's own size fits: still 1
        {240, 320, 1920, 679, 1},
        {240, 320, 1920, 680, 2},
        {240, 320, 1920, 999, 2},
        {240, 320, 1920, 1000, 3},
        {240, 320, 3840, 2160, 3},  // never more than 3
        {240, 320, 500, 1080, 2},   // a narrow desktop limits it too
        // 192 dpi, 480 x 640.
        {480, 640, 1920, 1040, 1},
        {480, 640, 1920, 1319, 1},
        {480, 640, 1920, 1320, 2},
        {480, 640, 1920, 1959, 2},
        {480, 640, 1920, 1960, 3},
        {480, 640, 3840, 2160, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui::OpeningScale(c.availableWidth, c.availableHeight, c.screenWidth, c.screenHeight), c.scale)
            << c.screenWidth << "x" << c.screenHeight << " in " << c.availableWidth << "x" << c.availableHeight;
    }
}

TEST(DefaultScreenDpi, TheLargerScreenWhereTheDesktopHasRoomForItAtItsOwnSize)
{
    const struct {
        int availableWidth, availableHeight;
        bool landscape;
        int dpi;
    } cases[] = {
        // Portrait 480 x 640 needs 480 x 680 with the title bar: where 240 x 320 opens at 2 or 3.
        {1280, 1024, false, 192},
        {1920, 1080, false, 192},
        {1280, 680, false, 192},
        {480, 680, false, 192},
        {1280, 679, false, 96},  // 240 x 320 would open at 1
        {479, 1024, false, 96},
        {1366, 600, false, 96},
        {800, 600, false, 96},
        {0, 0, false, 96},
        // A landscape display: 640 x 480 needs 640 x 520.
        {640, 520, true, 192},
        {1280, 1024, true, 192},
        {639, 1024, true, 96},
        {1280, 519, true, 96},
        {480, 680, true, 96},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui::DefaultScreenDpi(c.availableWidth, c.availableHeight, c.landscape), c.dpi)
            << c.availableWidth << "x" << c.availableHeight << (c.landscape ? " landscape" : " portrait");
        // Where the larger screen is taken, the smaller one would have been shown at twice its size.
        if (c.dpi == 192) {
            const int width = c.landscape ? 320 : 240, height = c.landscape ? 240 : 320;
            EXPECT_GE(ui::OpeningScale(c.availableWidth, c.availableHeight, width, height), 2);
        }
    }
}

TEST(FitScreen, LargestScaleThatFitsCentredWithItsAspect)
{
    const struct {
        int areaWidth, areaHeight, screenWidth, screenHeight;
        double scale;
        RECT shown;
    } cases[] = {
        {240, 320, 240, 320, 1.0, {0, 0, 240, 320}},
        {480, 640, 240, 320, 2.0, {0, 0, 480, 640}},
        {600, 500, 240, 320, 1.5625, {112, 0, 487, 500}},
        {300, 800, 240, 320, 1.25, {0, 200, 300, 600}},
        {1280, 1024, 320, 240, 4.0, {0, 32, 1280, 992}},  // a turned screen on a desktop
        {100, 100, 240, 320, 0.3125, {12, 0, 87, 100}},
    };
    for (const auto& c : cases) {
        const ui::ScreenPlacement placement = ui::FitScreen(c.areaWidth, c.areaHeight, c.screenWidth, c.screenHeight);
        EXPECT_DOUBLE_EQ(placement.scale, c.scale) << c.areaWidth << "x" << c.areaHeight;
        EXPECT_EQ(placement.shown, c.shown) << c.areaWidth << "x" << c.areaHeight;
    }
}

// A frame with its menu bar and a child window, as the program makes them.
class DesktopWindow : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        ui::MenuBarResource resource;
        ui::MenuBarButtonSpec options{ID_OPTIONS, L"选项", true,
                                      {{MF_STRING, ID_OPEN_FILE, L"打开文件", {}}, {MF_STRING, ID_EXIT, L"退出", {}}}};
        ui::MenuBarButtonSpec state{ID_VIDEO_NAVIGATION, L"视频导航", false, {}};
        resource.buttons = {options, state};
        ui::RegisterMenuBarResource(kBarId, resource);
        ASSERT_TRUE(frame.Create(nullptr, L"Tovalu", WS_POPUP | WS_VISIBLE, RECT{0, 26, 240, 294}, nullptr, 0));
        SHMENUBARINFO info{};
        info.cbSize = sizeof(info);
        info.hwndParent = frame.m_hWnd;
        info.nToolBarId = kBarId;
        ASSERT_TRUE(SHCreateMenuBar(&info));
        bar = info.hwndMB;
        ASSERT_TRUE(child.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, RECT{10, 20, 110, 120}, &frame, 5));
        child.fill = RGB(0, 160, 0);
        Pump();
    }
    void TearDown() override
    {
        if (child.m_hWnd)
            child.DestroyWindow();
        if (frame.m_hWnd)
            frame.DestroyWindow();
        UiTest::TearDown();
    }

    // The desktop's pixel over a handset pixel next to the handset screen's own.
    static void ExpectShownAsOnTheHandset(POINT handset, const char* what)
    {
        int width = 0, height = 0;
        const auto screen = ui::testing::GrabHandsetScreenPixels(&width, &height);
        const COLORREF expected = uitest::PixelAt(screen, width, handset.x, handset.y);
        const auto desktop = ui::testing::GrabDesktopWindowPixels(&width, &height);
        const POINT at = uitest::WindowPointOf(handset);
        const COLORREF shown = uitest::PixelAt(desktop, width, at.x, at.y);
        EXPECT_NEAR(GetRValue(shown), GetRValue(expected), 12) << what;
        EXPECT_NEAR(GetGValue(shown), GetGValue(expected), 12) << what;
        EXPECT_NEAR(GetBValue(shown), GetBValue(expected), 12) << what;
    }

    RecordingWnd frame;
    RecordingWnd child;
    HWND bar = nullptr;
};

TEST_F(DesktopWindow, WithoutADesktopItOpensAtTheHandsetsOwnSize)
{
    EXPECT_EQ(ui::testing::ShownScreenRect(), (RECT{0, 0, 240, 320}));
    int width = 0, height = 0;
    const auto pixels = ui::testing::GrabDesktopWindowPixels(&width, &height);
    EXPECT_EQ(width, 240);
    EXPECT_EQ(height, 320);
    EXPECT_EQ(uitest::PixelAt(pixels, width, 200, 200), RGB(0, 0, 255));
}

TEST_F(DesktopWindow, AResizedWindowShowsTheScreenScaledWithItsAspect)
{
    const struct {
        int width, height;
        RECT shown;
    } cases[] = {
        {480, 640, {0, 0, 480, 640}},
        {600, 500, {112, 0, 487, 500}},
        {300, 800, {0, 200, 300, 600}},
    };
    for (const auto& c : cases) {
        ui::testing::ResizeDesktopWindow(c.width, c.height);
        EXPECT_EQ(ui::testing::ShownScreenRect(), c.shown) << c.width << "x" << c.height;
        int width = 0, height = 0;
        const auto pixels = ui::testing::GrabDesktopWindowPixels(&width, &height);
        ASSERT_EQ(width, c.width);
        ASSERT_EQ(height, c.height);
        // The handset's pixels where the screen is shown; black around it.
        ExpectShownAsOnTheHandset(POINT{200, 200}, "frame");
        ExpectShownAsOnTheHandset(POINT{60, 100}, "child");
        ExpectShownAsOnTheHandset(POINT{230, 10}, "task bar");
        ExpectShownAsOnTheHandset(POINT{5, 316}, "menu bar");
        if (c.shown.left > 0) {
            EXPECT_EQ(uitest::PixelAt(pixels, width, c.shown.left / 2, c.height / 2), RGB(0, 0, 0));
        }
        if (c.shown.top > 0) {
            EXPECT_EQ(uitest::PixelAt(pixels, width, c.width / 2, c.shown.top / 2), RGB(0, 0, 0));
        }
    }
}

TEST_F(DesktopWindow, AClickLandsOnTheHandsetPixelUnderThePointer)
{
    const struct {
        int width, height;
    } sizes[] = {{240, 320}, {480, 640}, {600, 500}, {300, 800}};
    for (const auto& size : sizes) {
        ui::testing::ResizeDesktopWindow(size.width, size.height);
        child.log.clear();
        frame.log.clear();
        ui::testing::ClickDesktopWindow(uitest::WindowPointOf(POINT{10 + 5, 26 + 20 + 7}));
        Pump();
        ASSERT_EQ(child.Sequence({WM_LBUTTONDOWN, WM_LBUTTONUP}), (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}))
            << size.width << "x" << size.height;
        for (const auto& r : child.log) {
            if (r.message == WM_LBUTTONDOWN) {
                EXPECT_EQ(GET_X_LPARAM(r.lParam), 5) << size.width << "x" << size.height;
                EXPECT_EQ(GET_Y_LPARAM(r.lParam), 7) << size.width << "x" << size.height;
            }
        }
        // The menu bar's right half is the second soft key.
        ui::testing::ClickDesktopWindow(uitest::WindowPointOf(POINT{201, 310}));
        Pump();
        EXPECT_EQ(frame.Of(WM_COMMAND), (std::vector<UINT>{ID_VIDEO_NAVIGATION})) << size.width << "x" << size.height;
    }
}

TEST_F(DesktopWindow, MessageBoxesAndTheVideoAreaScaleWithTheScreen)
{
    ui::testing::ResizeDesktopWindow(480, 640);
    auto& framebuffer = port::framework::Screen::Instance();
    framebuffer.Fill(port::framework::Rgb565(255, 0, 0));
    const int owner = 0;
    framebuffer.SetVideoArea(&owner, 20, 40, 100, 50);
    ASSERT_TRUE(RunUntil([] { return ui::testing::VisibleVideoArea() == RECT{20, 40, 120, 90}; }));
    ExpectShownAsOnTheHandset(POINT{70, 65}, "video area");

    bool checked = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!ui::testing::IsMessageBoxOpen())
            return;
        poll.stop();
        int width = 0, height = 0;
        const auto screen = ui::testing::GrabHandsetScreenPixels(&width, &height);
        // The box's white margin, left of its text, in the middle of the work area.
        EXPECT_EQ(uitest::PixelAt(screen, width, 12, 160), RGB(255, 255, 255));
        ExpectShownAsOnTheHandset(POINT{12, 160}, "message box");
        ExpectShownAsOnTheHandset(POINT{70, 65}, "video area beside the box");
        checked = true;
        ui::testing::AnswerOpenMessageBox(IDOK);
    });
    poll.start(10);
    EXPECT_EQ(::MessageBoxW(frame.m_hWnd, L"文件错误", L"Tovalu", MB_OK), IDOK);
    EXPECT_TRUE(checked);
    framebuffer.ClearVideoArea(&owner);
}

TEST_F(DesktopWindow, PopupMenusScaleWithTheScreenAndTakeTheDesktopsKeys)
{
    ui::testing::ResizeDesktopWindow(480, 640);
    bool checked = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QMenu* open = nullptr;
        for (QWidget* widget : QApplication::allWidgets()) {
            if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->isVisible())
                open = menu;
        }
        if (!open)
            return;
        poll.stop();
        // The menu stands on the menu bar at the left, twice its own size.
        int width = 0, height = 0;
        const auto desktop = ui::testing::GrabDesktopWindowPixels(&width, &height);
        const int top = 294 - open->height();
        const COLORREF menuBackground = uitest::PixelAt(desktop, width, 4, 2 * 294 - 4);
        EXPECT_NE(menuBackground, RGB(0, 0, 255));
        EXPECT_EQ(uitest::PixelAt(desktop, width, 4, 2 * top + 6), menuBackground);
        EXPECT_EQ(uitest::PixelAt(desktop, width, 4, 2 * top - 4), RGB(0, 0, 255));
        checked = true;
        ui::testing::PressDesktopKey(Qt::Key_Down);
        ui::testing::PressDesktopKey(Qt::Key_Return);
    });
    poll.start(10);
    // Bounded: whatever happens, no menu stays open.
    QTimer::singleShot(10000, [] {
        for (QWidget* widget : QApplication::allWidgets()) {
            if (auto* menu = qobject_cast<QMenu*>(widget))
                menu->close();
        }
    });
    frame.log.clear();
    // The first soft key, clicked on the desktop.
    ui::testing::ClickDesktopWindow(uitest::WindowPointOf(POINT{40, 310}));
    ASSERT_TRUE(RunUntil([&] { return !frame.Of(WM_COMMAND).empty(); }, 20000));
    EXPECT_TRUE(checked);
    EXPECT_EQ(frame.Of(WM_COMMAND), (std::vector<UINT>{ID_OPEN_FILE}));
}

// The keyboard stands in for the handset's input panel: typed text reaches a focused edit, and
// the same keys stay handset keys anywhere else.
TEST_F(DesktopWindow, TypedTextReachesAFocusedEditOnly)
{
    CEdit edit;
    ASSERT_TRUE(edit.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, RECT{10, 130, 200, 150}, &frame, 7));
    edit.SetFocus();
    ui::testing::TypeDesktopText(L"cafe 假期 7");
    Pump();
    EXPECT_EQ(edit.GetWindowTextString(), L"cafe 假期 7");
    edit.SetReadOnly(TRUE);
    ui::testing::TypeDesktopText(L"x");
    Pump();
    EXPECT_EQ(edit.GetWindowTextString(), L"cafe 假期 7");

    // Outside an edit a space is the action key.
    child.SetFocus();
    child.log.clear();
    ui::testing::TypeDesktopText(L" ");
    Pump();
    ASSERT_FALSE(child.Of(WM_KEYDOWN).empty());
    EXPECT_EQ(child.Of(WM_KEYDOWN).front(), static_cast<UINT>(VK_TACTION));
    edit.DestroyWindow();
}

// Keys never go to a hidden window: hiding the focused child (or its parent) gives the focus back.
TEST_F(DesktopWindow, HidingTheFocusedChildGivesTheFocusToItsParent)
{
    RecordingWnd inner;
    ASSERT_TRUE(inner.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, RECT{5, 5, 50, 50}, &child, 9));
    for (CWnd* hidden : {static_cast<CWnd*>(&child), static_cast<CWnd*>(&inner)}) {
        child.ShowWindow(SW_SHOW);
        inner.ShowWindow(SW_SHOW);
        inner.SetFocus();
        ASSERT_EQ(::GetFocus(), inner.m_hWnd);
        hidden->ShowWindow(SW_HIDE);
        EXPECT_EQ(::GetFocus(), hidden == &child ? frame.m_hWnd : child.m_hWnd);
    }
    // Hiding another window leaves the focus where it is.
    child.ShowWindow(SW_SHOW);
    inner.ShowWindow(SW_SHOW);
    child.SetFocus();
    inner.ShowWindow(SW_HIDE);
    EXPECT_EQ(::GetFocus(), child.m_hWnd);
    inner.DestroyWindow();
}

TEST_F(DesktopWindow, FullScreenShowsTheScreenTurnedToStandThePictureUpright)
{
    const struct {
        int pictureTurn;
        bool topToTheRight;  // how the handset's top edge is shown
    } cases[] = {{270, true}, {90, false}};
    for (const auto& c : cases) {
        ui::SetFullScreenPictureTurn(c.pictureTurn);
        SHFullScreen(frame.m_hWnd, SHFS_HIDETASKBAR | SHFS_HIDESIPBUTTON | SHFS_HIDESTARTICON);
        ::ShowWindow(bar, SW_HIDE);
        frame.MoveWindow(0, 0, 240, 320);
        Pump();
        ASSERT_TRUE(ui::testing::IsDesktopFullScreen());
        int width = 0, height = 0;
        ui::testing::GrabDesktopWindowPixels(&width, &height);
        const RECT shown = ui::testing::ShownScreenRect();
        const int shownWidth = shown.right - shown.left;
        const int shownHeight = shown.bottom - shown.top;
        // Landscape, as large as the desktop allows.
        EXPECT_NEAR(shownWidth * 3, shownHeight * 4, 4);
        EXPECT_TRUE(shownWidth == width || shownHeight == height);
        const double scale = shownWidth / 320.0;
        ASSERT_GE(scale, 2.0) << "the middle of a handset pixel would not pick its desktop pixel";

        // The child's pixel (5, 7) is at handset (15, 27) now that the frame fills the screen.
        const double x = 15.5, y = 27.5;
        const double turnedX = c.topToTheRight ? 320 - y : y;
        const double turnedY = c.topToTheRight ? x : 240 - x;
        child.log.clear();
        ui::testing::ClickDesktopWindow(POINT{shown.left + static_cast<LONG>(turnedX * scale),
                                              shown.top + static_cast<LONG>(turnedY * scale)});
        Pump();
        bool down = false;
        for (const auto& r : child.log) {
            if (r.message == WM_LBUTTONDOWN) {
                down = true;
                EXPECT_EQ(GET_X_LPARAM(r.lParam), 5) << c.pictureTurn;
                EXPECT_EQ(GET_Y_LPARAM(r.lParam), 7) << c.pictureTurn;
            }
        }
        EXPECT_TRUE(down) << c.pictureTurn;

        SHFullScreen(frame.m_hWnd, SHFS_SHOWTASKBAR | SHFS_HIDESIPBUTTON | SHFS_SHOWSTARTICON);
        ::ShowWindow(bar, SW_SHOW);
        frame.MoveWindow(0, 26, 240, 268);
        Pump();
        EXPECT_FALSE(ui::testing::IsDesktopFullScreen());
        EXPECT_EQ(ui::testing::ShownScreenRect(), (RECT{0, 0, 240, 320})) << "back to where it was";
    }
    ui::SetFullScreenPictureTurn(270);
}

}  // namespace

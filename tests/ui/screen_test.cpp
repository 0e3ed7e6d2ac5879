// The handset screen: layout at both dpis, the dpi setting, the work area, full screen, keys and
// taps, window message order, FindWindowW.
#include <cstdlib>
#include <filesystem>

#include <QImage>
#include <QTimer>
#include <Qt>

#include "port/ui/core/internal.h"
#include "tests/ui/ui_fixture.h"

namespace {

using uitest::RecordingWnd;

// The same number names the menu bar's resource and is the id given to LoadFrame.
constexpr UINT kMenuBarId = 128;
constexpr UINT ID_MAIN_OPTIONS = 32904;
constexpr UINT ID_VIDEO_NAVIGATION = 32793;
constexpr UINT ID_EXIT = 32792;

// Registers the two-button bar that TestFrame asks for by id while it is being created, so this
// has to run before LoadFrame. Button 0 opens a popup with a nested help menu; button 1 has no
// popup and sends its command.
void RegisterMainMenuBar()
{
    ui::MenuBarResource bar;
    ui::MenuBarButtonSpec options;
    options.commandId = ID_MAIN_OPTIONS;
    options.text = L"选项";
    options.dropDown = true;
    options.popup = {{MF_STRING, 33901, L"打开文件", {}},
                     {MF_STRING, 32806, L"本地播放", {}},
                     {MF_POPUP, 0, L"帮助", {{MF_STRING, 32780, L"使用说明", {}}, {MF_STRING, 32791, L"关于", {}}}},
                     {MF_STRING, ID_EXIT, L"退出", {}}};
    ui::MenuBarButtonSpec state;
    state.commandId = ID_VIDEO_NAVIGATION;
    state.text = L"视频导航";
    bar.buttons = {options, state};
    ui::RegisterMenuBarResource(kMenuBarId, bar);
}

// Paints the window's client area in one colour.
void PaintFilled(CWnd& window, COLORREF colour)
{
    // CPaintDC validates the window's update region; without it WM_PAINT would keep coming back.
    CPaintDC dc(&window);
    RECT client{};
    window.GetClientRect(&client);
    dc.FillSolidRect(client, colour);
}

// A frame as the program makes it: created, given its menu bar, moved to the work area less the bar.
class TestFrame : public CFrameWnd, public uitest::MessageLog {
public:
    // The tests look for this blue to tell the frame from the strips, dialogs and boxes, so none
    // of those may use it.
    COLORREF fill = RGB(0, 0, 255);
    HWND bar = nullptr;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // Logged before it is handled, so the log shows the order of arrival even where handling
        // one message sends another.
        log.push_back({message, wParam, lParam});
        return CFrameWnd::WindowProc(message, wParam, lParam);
    }
    int OnCreate(CREATESTRUCTW* cs) override
    {
        // Returning -1 from OnCreate makes the creation fail, and with it the LoadFrame in SetUp.
        if (CFrameWnd::OnCreate(cs) == -1)
            return -1;
        SHMENUBARINFO info{};
        info.cbSize = sizeof(info);
        info.hwndParent = m_hWnd;
        info.dwFlags = SHCMBF_HIDESIPBUTTON;
        info.nToolBarId = kMenuBarId;
        if (!SHCreateMenuBar(&info))
            return -1;
        bar = info.hwndMB;
        SHFullScreen(m_hWnd, SHFS_HIDESIPBUTTON);
        RECT work{};
        // The work area leaves out the task bar but not the menu bar, so the bar's height is taken
        // off by hand: at 96 dpi 320 - 26 = 294, at 192 dpi 640 - 52 = 588.
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        RECT barRect{};
        ::GetWindowRect(bar, &barRect);
        work.bottom -= barRect.bottom - barRect.top;
        SetForegroundWindow();
        MoveWindow(work);
        SetWindowTextW(L"Tovalu");
        return 0;
    }
    void OnPaint() override { PaintFilled(*this, fill); }
    // The test owns the object.
    void PostNcDestroy() override {}
};

// Runs each test on a 240x320 screen with the frame shown, in front and painted. The task bar
// covers rows 0 to 25, the frame 26 to 293 and the menu bar 294 to 319; the literal coordinates in
// the tests depend on this layout.
class Screen96 : public uitest::UiTest {
protected:
    Screen96() : UiTest(96) {}
    void SetUp() override
    {
        UiTest::SetUp();
        RegisterMainMenuBar();
        // OnCreate runs inside this call, so the bar exists and the frame has its final place when
        // it returns.
        ASSERT_TRUE(frame.LoadFrame(kMenuBarId));
        frame.ShowWindow(SW_SHOW);
        frame.UpdateWindow();
        // Lets pending paints and messages finish, so that a grab or a cleared log at the start of
        // a test is not disturbed by the creation.
        Pump();
    }
    void TearDown() override
    {
        // The handle is null if SetUp failed before the frame was made.
        if (frame.m_hWnd)
            frame.DestroyWindow();
        UiTest::TearDown();
    }
    TestFrame frame;
};

class Screen192 : public Screen96 {
protected:
    // Replaces the 96 that the base constructor passed on. The framework calls SetUp after
    // construction, so the session is opened with 192.
    Screen192() { m_dpi = 192; }
};

TEST_F(Screen96, LayoutOfTheHandsetScreen)
{
    EXPECT_EQ(GetDeviceCaps(nullptr, HORZRES), 240);
    EXPECT_EQ(GetDeviceCaps(nullptr, VERTRES), 320);
    EXPECT_EQ(GetDeviceCaps(nullptr, LOGPIXELSX), 96);
    EXPECT_EQ(ui::testing::TaskBarRect(), (RECT{0, 0, 240, 26}));
    EXPECT_EQ(ui::WorkArea(), (RECT{0, 26, 240, 320}));
    EXPECT_EQ(ui::testing::MenuBarRect(), (RECT{0, 294, 240, 320}));
    RECT barRect{};
    ASSERT_TRUE(::GetWindowRect(SHFindMenuBar(frame.m_hWnd), &barRect));
    EXPECT_EQ(barRect, (RECT{0, 294, 240, 320}));
    RECT frameRect{};
    frame.GetWindowRect(&frameRect);
    EXPECT_EQ(frameRect, (RECT{0, 26, 240, 294}));
    EXPECT_EQ(ui::testing::TaskBarTitle(), L"Tovalu");
    int width = 0, height = 0;
    const auto pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
    ASSERT_EQ(width, 240);
    ASSERT_EQ(height, 320);
    // A point well inside the frame, clear of both strips.
    EXPECT_EQ(uitest::PixelAt(pixels, width, 120, 150), RGB(0, 0, 255));
}

TEST_F(Screen192, LayoutOfTheHandsetScreen)
{
    EXPECT_EQ(GetDeviceCaps(nullptr, HORZRES), 480);
    EXPECT_EQ(GetDeviceCaps(nullptr, VERTRES), 640);
    EXPECT_EQ(GetDeviceCaps(nullptr, LOGPIXELSX), 192);
    // Each measure is twice that at 96 dpi, the strips included: 52 instead of 26 rows, which
    // leaves the frame rows 52 to 587.
    EXPECT_EQ(ui::testing::TaskBarRect(), (RECT{0, 0, 480, 52}));
    EXPECT_EQ(ui::WorkArea(), (RECT{0, 52, 480, 640}));
    EXPECT_EQ(ui::testing::MenuBarRect(), (RECT{0, 588, 480, 640}));
    RECT frameRect{};
    frame.GetWindowRect(&frameRect);
    EXPECT_EQ(frameRect, (RECT{0, 52, 480, 588}));
    int width = 0, height = 0;
    ui::testing::GrabHandsetScreenPixels(&width, &height);
    EXPECT_EQ(width, 480);
    EXPECT_EQ(height, 640);
}

// Makes its own sessions and so uses no fixture: a dpi of 0 leaves the choice to the environment
// variable, which has to be set before the session starts.
TEST(ScreenSetting, UnusableDpiReadingsFallBackTo96)
{
    // 120 is a proper number but still not taken over; like the negative, zero, non-numeric and
    // empty readings it gives 96.
    for (const char* reading : {"-1", "0", "120", "abc", ""}) {
        setenv("TOVALU_SCREEN_DPI", reading, 1);
        ui::testing::Session session(0);
        EXPECT_EQ(ui::ScreenDpi(), 96) << reading;
        EXPECT_EQ(GetDeviceCaps(nullptr, LOGPIXELSX), 96) << reading;
    }
    setenv("TOVALU_SCREEN_DPI", "192", 1);
    {
        // The block ends this session before the next one starts, so that two never overlap.
        ui::testing::Session session(0);
        EXPECT_EQ(ui::ScreenDpi(), 192);
        EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 480);
    }
    // Covers the case of no setting at all, and keeps the variable from reaching the tests that
    // run later in this process.
    unsetenv("TOVALU_SCREEN_DPI");
    ui::testing::Session session(0);
    EXPECT_EQ(ui::ScreenDpi(), 96);
}

TEST_F(Screen96, OrientationQueryAnswersTheEmulatedScreen)
{
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    mode.dmFields = DM_DISPLAYORIENTATION;
    // 77 is no orientation, so reading DMDO_0 afterwards proves that the call wrote the field.
    mode.dmDisplayOrientation = 77;
    EXPECT_EQ(ChangeDisplaySettingsExW(nullptr, &mode, nullptr, CDS_TEST, nullptr), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(mode.dmDisplayOrientation, DMDO_0);
}

TEST_F(Screen96, FullScreenHidesTheStrips)
{
    const HWND bar = SHFindMenuBar(frame.m_hWnd);
    ASSERT_NE(bar, nullptr);
    SHFullScreen(frame.m_hWnd, SHFS_HIDETASKBAR | SHFS_HIDESIPBUTTON | SHFS_HIDESTARTICON);
    ::ShowWindow(bar, SW_HIDE);
    // SHFullScreen and ShowWindow take the strips away but do not resize the frame; it has to be
    // moved over the freed rows.
    frame.MoveWindow(0, 0, 240, 320);
    Pump();
    EXPECT_FALSE(ui::testing::IsTaskBarVisible());
    EXPECT_EQ(ui::testing::MenuBarRect(), (RECT{0, 0, 0, 0}));
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // With the task bar hidden the work area is the whole screen and no longer starts at row 26.
    EXPECT_EQ(work, (RECT{0, 0, 240, 320}));
    int width = 0, height = 0;
    auto pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
    // The frame's own colour reaches the top and the bottom rows of the screen.
    EXPECT_EQ(uitest::PixelAt(pixels, width, 120, 2), RGB(0, 0, 255));
    EXPECT_EQ(uitest::PixelAt(pixels, width, 120, 318), RGB(0, 0, 255));

    SHFullScreen(frame.m_hWnd, SHFS_SHOWTASKBAR | SHFS_HIDESIPBUTTON | SHFS_SHOWSTARTICON);
    ::ShowWindow(bar, SW_SHOW);
    Pump();
    EXPECT_TRUE(ui::testing::IsTaskBarVisible());
    EXPECT_EQ(ui::testing::MenuBarRect(), (RECT{0, 294, 240, 320}));
    pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
    // The frame still covers the full screen, but the task bar is drawn over its top rows again.
    EXPECT_NE(uitest::PixelAt(pixels, width, 120, 2), RGB(0, 0, 255));
}

TEST_F(Screen96, AnotherProgramInFrontKeepsTheTitleAndTheMenuBarDrawn)
{
    const RECT bar = ui::testing::MenuBarRect();
    ASSERT_EQ(bar, (RECT{0, 294, 240, 320}));
    int width = 0, height = 0;
    const auto before = ui::testing::GrabHandsetScreenPixels(&width, &height);
    // The strips: the task bar with the title at the top, the menu bar at the bottom.
    const auto strips = [&](const std::vector<std::uint32_t>& pixels) {
        // Row y starts at y * width, so the first 26 * width pixels are the task bar and those
        // from 294 * width on are the menu bar. Both are joined into one vector and compared at
        // once.
        std::vector<std::uint32_t> rows(pixels.begin(), pixels.begin() + 26 * width);
        rows.insert(rows.end(), pixels.begin() + 294 * width, pixels.end());
        return rows;
    };

    ::SetForegroundWindow(::GetDesktopWindow());
    Pump();
    // The desktop window plays the part of another program; without it in front the checks below
    // would say nothing.
    ASSERT_EQ(::GetForegroundWindow(), ::GetDesktopWindow());
    EXPECT_EQ(ui::testing::TaskBarTitle(), L"Tovalu");
    EXPECT_EQ(ui::testing::MenuBarRect(), bar);
    const auto behind = ui::testing::GrabHandsetScreenPixels(&width, &height);
    EXPECT_TRUE(strips(behind) == strips(before)) << "the strips changed while another program was in front";
    // Drawn, but the soft keys reach nothing meanwhile.
    frame.log.clear();
    // With the frame in front, F2 sends the right button's command, as
    // SecondSoftKeySendsItsCommand shows.
    ui::testing::PressQtKey(Qt::Key_F2);
    Pump();
    EXPECT_TRUE(frame.Of(WM_COMMAND).empty());

    frame.SetForegroundWindow();
    Pump();
    EXPECT_EQ(ui::testing::TaskBarTitle(), L"Tovalu");
    EXPECT_EQ(ui::testing::MenuBarRect(), bar);
}

// A box opened while another is up (two questions at start) goes on top of it; once answered,
// the outer box shows again as it was, and once that is answered the frame's strips come back.
TEST_F(Screen96, AMessageBoxOverAnotherGivesItBackWhenAnswered)
{
    int width = 0, height = 0;
    const auto frameOnly = ui::testing::GrabHandsetScreenPixels(&width, &height);
    std::vector<std::uint32_t> withOuter, withInner, afterInner;
    int outerAnswer = 0, innerAnswer = 0;
    // Each step is queued before the call that blocks. The outer box's loop runs the second timer,
    // which grabs the screen and opens the inner box; the inner box's loop runs the third, which
    // grabs and answers No. Control then returns to the second callback, which grabs again and
    // answers the outer box.
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [&] {
            withOuter = ui::testing::GrabHandsetScreenPixels(&width, &height);
            QTimer::singleShot(0, [&] {
                withInner = ui::testing::GrabHandsetScreenPixels(&width, &height);
                ui::testing::AnswerOpenMessageBox(IDNO);
            });
            innerAnswer = ::MessageBoxW(frame.m_hWnd, L"检测新版本播放器,是否开始下载?", L"Tovalu", MB_YESNO);
            // Lets the closing of the inner box be drawn before the screen is compared with the
            // earlier grab.
            Pump();
            afterInner = ui::testing::GrabHandsetScreenPixels(&width, &height);
            ui::testing::AnswerOpenMessageBox(IDYES);
        });
        outerAnswer = ::MessageBoxW(frame.m_hWnd, L"是否获取视频分类推荐列表?", L"Tovalu", MB_YESNO);
    });
    // The outer answer is set last of all, so once it is not 0 the three grabs and the inner
    // answer are there too.
    ASSERT_TRUE(RunUntil([&] { return outerAnswer != 0; }, 10000));
    EXPECT_EQ(innerAnswer, IDNO);
    EXPECT_EQ(outerAnswer, IDYES);
    EXPECT_TRUE(withOuter != frameOnly);
    EXPECT_TRUE(withInner != withOuter);
    EXPECT_TRUE(afterInner == withOuter) << "the outer box is hidden behind the frame";
    Pump();
    EXPECT_EQ(::GetForegroundWindow(), frame.m_hWnd);
    EXPECT_EQ(ui::testing::TaskBarTitle(), L"Tovalu");
    // The whole screen is compared, so a trace left by either box, in the strips or over the
    // frame, fails here.
    EXPECT_TRUE(ui::testing::GrabHandsetScreenPixels(&width, &height) == frameOnly);
}

// What is in front when a box opens: the frame, a dialog over it (with a title and soft keys of its
// own), another program, or a box already up (the inner one is then the box checked).
enum class BoxOver { Frame, FrameWithoutOwner, Dialog, OuterBox, AnotherProgram };

// Different from the frame's ids, so that the dialog's bar and title can be told from the frame's.
constexpr UINT kDialogMenuBarId = 129;
constexpr UINT kDialogId = 4714;

// A dialog as the program's: the work area less its own soft-key bar, titled, in its own colour.
class BarDialog : public CDialog {
public:
    BarDialog() : CDialog(kDialogId) {}
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        SHMENUBARINFO info{};
        info.cbSize = sizeof(info);
        info.hwndParent = m_hWnd;
        info.nToolBarId = kDialogMenuBarId;
        return SHCreateMenuBar(&info);
    }
};

// The rows of the menu bar's strip as the frame's bar draws them with these two texts.
std::vector<std::uint32_t> MenuBarRowsReading(HWND bar, const wchar_t* left, const wchar_t* right)
{
    // The bar is changed for the length of one grab: texts and ids are read first, the new texts
    // set under unchanged ids, the screen grabbed and the old texts put back. The bar has to be
    // the one on show, or the rows would belong to another.
    const std::wstring oldLeft = ui::MenuBarButtonText(bar, 0);
    const std::wstring oldRight = ui::MenuBarButtonText(bar, 1);
    const UINT leftId = ui::MenuBarButtonCommand(bar, 0);
    const UINT rightId = ui::MenuBarButtonCommand(bar, 1);
    // Passing the same id as old and new changes the text alone.
    ui::MenuBarSetButton(bar, leftId, leftId, left);
    ui::MenuBarSetButton(bar, rightId, rightId, right);
    int width = 0, height = 0;
    const auto pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
    ui::MenuBarSetButton(bar, leftId, leftId, oldLeft.c_str());
    ui::MenuBarSetButton(bar, rightId, rightId, oldRight.c_str());
    // At 96 dpi this is 320 - 26, row 294.
    const int top = height - ui::MenuBarHeight();
    return std::vector<std::uint32_t>(pixels.begin() + top * width, pixels.end());
}

// A message box leaves what it was opened over drawn: the window in front stays where it is, and
// the task bar keeps that window's title; the menu bar's strip shows the box's own soft keys, drawn
// as a menu bar draws them. Once answered, the screen is as before.
TEST_F(Screen96, AMessageBoxLeavesTheWindowBehindDrawnAndShowsItsOwnSoftKeys)
{
    // Taken while the frame's own bar is on show, as the pattern for the strip of every OK box
    // below.
    const std::vector<std::uint32_t> okStrip = MenuBarRowsReading(frame.bar, L"确定", L"");
    ui::MenuBarResource dialogBar;
    ui::MenuBarButtonSpec back;
    back.commandId = IDCANCEL;
    back.text = L"返回";
    ui::MenuBarButtonSpec save;
    save.commandId = IDOK;
    save.text = L"保存";
    dialogBar.buttons = {back, save};
    ui::RegisterMenuBarResource(kDialogMenuBarId, dialogBar);
    ui::DialogResource dialogResource;
    dialogResource.title = L"设置";
    dialogResource.background = RGB(0, 160, 0);
    ui::RegisterDialogResource(kDialogId, dialogResource);

    const struct {
        const char* what;
        BoxOver over;
        const wchar_t* title;
        COLORREF behind;  // the colour of the window the box goes over
    } cases[] = {
        {"the frame in front", BoxOver::Frame, L"Tovalu", RGB(0, 0, 255)},
        {"no owner, the frame in front", BoxOver::FrameWithoutOwner, L"Tovalu", RGB(0, 0, 255)},
        {"a dialog in front", BoxOver::Dialog, L"设置", RGB(0, 160, 0)},
        {"a box over the frame", BoxOver::OuterBox, L"Tovalu", RGB(0, 0, 255)},
        {"another program in front", BoxOver::AnotherProgram, L"Tovalu", RGB(0, 0, 255)},
    };
    // Rows of the screen: the task bar, a band of the window below it (clear of a box, which
    // stands in the middle of the work area), the menu bar.
    const auto rows = [](const std::vector<std::uint32_t>& pixels, int width, int top, int bottom) {
        // Top is included and bottom is not: rows 26 to 60 are 34 * width pixels.
        return std::vector<std::uint32_t>(pixels.begin() + top * width, pixels.begin() + bottom * width);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The object exists in each case but gets a window only in the dialog case, hence the
        // handle check at the end of the loop.
        BarDialog dialog;
        if (c.over == BoxOver::Dialog) {
            ASSERT_TRUE(dialog.Create(kDialogId, &frame));
        }
        if (c.over == BoxOver::AnotherProgram)
            ::SetForegroundWindow(::GetDesktopWindow());
        Pump();
        // Remembered because the box has to hand the foreground back to exactly this window, the
        // desktop included.
        const HWND front = ::GetForegroundWindow();
        int width = 0, height = 0;
        const auto before = ui::testing::GrabHandsetScreenPixels(&width, &height);
        ASSERT_EQ(height, 320);
        // Makes sure that the expected window shows in the band of rows 26 to 60, which is
        // compared later.
        ASSERT_EQ(uitest::PixelAt(before, width, 120, 40), c.behind);
        std::vector<std::uint32_t> during;
        std::wstring titleDuring;
        std::pair<std::wstring, std::wstring> softKeysDuring;
        // This queues the look and does not take it: the timer fires once the next box runs its
        // loop, and its answer ends that box.
        const auto lookAndAnswer = [&] {
            QTimer::singleShot(0, [&] {
                during = ui::testing::GrabHandsetScreenPixels(&width, &height);
                titleDuring = ui::testing::TaskBarTitle();
                softKeysDuring = ui::testing::ShownSoftKeys();
                ui::testing::AnswerOpenMessageBox(IDOK);
            });
        };
        // With another program in front the desktop is the foreground window, so the frame is made
        // the owner; else it is the window in front, the dialog in its case.
        HWND owner = front == ::GetDesktopWindow() ? frame.m_hWnd : front;
        if (c.over == BoxOver::FrameWithoutOwner)
            owner = nullptr;
        if (c.over == BoxOver::OuterBox) {
            // Fires inside the outer box's loop and opens a second box over it. The queued look
            // then sees the inner box and answers it; the last line answers the outer one, which
            // lets the MessageBoxW below return.
            QTimer::singleShot(0, [&] {
                lookAndAnswer();
                ::MessageBoxW(owner, L"检测新版本播放器,是否开始下载?", L"Tovalu", MB_OK);
                ui::testing::AnswerOpenMessageBox(IDOK);
            });
        } else {
            lookAndAnswer();
        }
        ASSERT_EQ(::MessageBoxW(owner, L"是否获取视频分类推荐列表?", L"Tovalu", MB_OK), IDOK);
        // An empty grab would mean that the box closed without the look having run.
        ASSERT_FALSE(during.empty());
        EXPECT_EQ(titleDuring, c.title);
        // An OK box has one button, so the left soft key carries its text and the right one is
        // blank.
        EXPECT_EQ(softKeysDuring, (std::pair<std::wstring, std::wstring>(L"确定", L"")));
        EXPECT_TRUE(rows(during, width, 0, 26) == rows(before, width, 0, 26)) << "the task bar changed behind the box";
        EXPECT_TRUE(rows(during, width, 294, 320) == okStrip) << "the strip does not show the box's soft keys";
        EXPECT_TRUE(rows(during, width, 26, 60) == rows(before, width, 26, 60))
            << "the window behind the box is not drawn";
        Pump();
        EXPECT_EQ(::GetForegroundWindow(), front);
        EXPECT_TRUE(ui::testing::GrabHandsetScreenPixels(&width, &height) == before);
        if (dialog.m_hWnd)
            dialog.DestroyWindow();
        // Brings the frame back to the front for the next case, whether a dialog or the desktop
        // was there in this one.
        frame.SetForegroundWindow();
        Pump();
    }
}

// A box is answered by its own keys: its soft keys, the arrows that move between its buttons, and
// Return or the action key for the one highlighted; nothing reaches the window behind it.
TEST_F(Screen96, AMessageBoxIsAnsweredByItsSoftKeysAndTheHighlightedButton)
{
    const struct {
        const char* what;
        UINT type;
        std::vector<int> keys;  // pressed in order while the box is open
        // Follows from the default button and the keys: with Yes and No, two presses of Right go
        // from 0 to 1 and round to 0, so Return gives Yes; with three buttons, Left goes from 0
        // round to 2, Cancel.
        int answer;
    } cases[] = {
        {"Return: the default", MB_YESNO, {Qt::Key_Return}, IDYES},
        {"the action key: the default", MB_YESNO, {Qt::Key_Space}, IDYES},
        {"Return: the second as default", MB_YESNO | MB_DEFBUTTON2, {Qt::Key_Return}, IDNO},
        {"Right moves on", MB_YESNO, {Qt::Key_Right, Qt::Key_Return}, IDNO},
        {"Down moves on", MB_YESNO, {Qt::Key_Down, Qt::Key_Return}, IDNO},
        {"round past the last", MB_YESNO, {Qt::Key_Right, Qt::Key_Right, Qt::Key_Return}, IDYES},
        {"Left from the first goes round", MB_YESNO, {Qt::Key_Left, Qt::Key_Return}, IDNO},
        {"Up moves back", MB_YESNO | MB_DEFBUTTON2, {Qt::Key_Up, Qt::Key_Space}, IDYES},
        {"left soft key", MB_YESNO | MB_DEFBUTTON2, {Qt::Key_F1}, IDYES},
        {"right soft key", MB_YESNO, {Qt::Key_F2}, IDNO},
        {"a blank right soft key does nothing", MB_OK, {Qt::Key_F2, Qt::Key_Right, Qt::Key_Return}, IDOK},
        {"three buttons: the arrows reach the third", MB_YESNOCANCEL, {Qt::Key_Left, Qt::Key_Return}, IDCANCEL},
        {"Escape", MB_YESNO | MB_DEFBUTTON2, {Qt::Key_Left, Qt::Key_Escape}, IDNO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        frame.log.clear();
        std::pair<std::wstring, std::wstring> softKeys;
        QTimer::singleShot(0, [&] {
            // Read before the keys are pressed, since the first answer takes the box and its soft
            // keys away.
            softKeys = ui::testing::ShownSoftKeys();
            for (int key : c.keys)
                ui::testing::PressQtKey(key);
            ui::testing::AnswerOpenMessageBox(0);  // unanswered by the keys: ends the case
        });
        // The closing 0 matches none of the expected answers, so a box that the keys left open
        // fails here and does not hang.
        EXPECT_EQ(::MessageBoxW(frame.m_hWnd, L"是否清空当前播放列表?", L"Tovalu", c.type), c.answer);
        // The mask removes flags such as MB_DEFBUTTON2 and leaves the set of buttons. The
        // Yes/No/Cancel box also shows Yes and No on its soft keys; Cancel is reached with the
        // arrows.
        const bool twoOrMore = (c.type & MB_TYPEMASK) != MB_OK;
        EXPECT_EQ(softKeys, (std::pair<std::wstring, std::wstring>(twoOrMore ? L"是" : L"确定", twoOrMore ? L"否" : L"")));
        Pump();
        // The log was cleared before the box opened, so a key, command or hot key found now would
        // have leaked through the box to its owner.
        EXPECT_TRUE(frame.Of(WM_KEYDOWN).empty());
        EXPECT_TRUE(frame.Of(WM_COMMAND).empty());
        EXPECT_TRUE(frame.Of(WM_HOTKEY).empty());
    }
    EXPECT_EQ(ui::testing::ShownSoftKeys(), (std::pair<std::wstring, std::wstring>(L"选项", L"视频导航")))
        << "the window's own soft keys come back";

    // A tap on either half of the strip is that soft key; what it shows is drawn as a menu bar.
    const std::vector<std::uint32_t> yesNoStrip = MenuBarRowsReading(frame.bar, L"是", L"否");
    // The strip is split at x 120: 40 is in the left half and 200 in the right, and y 310 is
    // within rows 294 to 319.
    for (const auto& [x, answer] : {std::pair{40, IDYES}, std::pair{200, IDNO}}) {
        std::vector<std::uint32_t> strip;
        QTimer::singleShot(0, [&] {
            int width = 0, height = 0;
            const auto pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
            // Copied before the tap, which closes the box and brings the frame's own texts back.
            strip.assign(pixels.begin() + 294 * width, pixels.end());
            ui::testing::Tap(POINT{x, 310});
            ui::testing::AnswerOpenMessageBox(0);
        });
        EXPECT_EQ(::MessageBoxW(frame.m_hWnd, L"您确定退出Tovalu？", L"Tovalu", MB_YESNO), answer);
        EXPECT_TRUE(strip == yesNoStrip) << "the box's soft keys are not drawn as a menu bar's";
    }
    Pump();
    EXPECT_TRUE(frame.Of(WM_COMMAND).empty()) << "a tap on the box's soft keys reached the window's bar";
}

// The dropped repeat must be missing from both lists, so each press gives one WM_KEYDOWN and one
// WM_KEYUP, in the order pressed.
TEST_F(Screen96, KeysBecomeVirtualKeysAndRepeatsAreDropped)
{
    frame.log.clear();
    ui::testing::PressQtKey(Qt::Key_Right);
    ui::testing::PressQtKey(Qt::Key_Right, true);  // held: dropped
    ui::testing::PressQtKey(Qt::Key_Space);
    ui::testing::PressQtKey(Qt::Key_Return);
    ui::testing::PressQtKey(Qt::Key_F8);
    ui::testing::PressQtKey(Qt::Key_F9);
    ui::testing::PressQtKey(Qt::Key_7);
    ui::testing::PressQtKey(Qt::Key_Up);
    Pump();
    // Space is the handset's action key, F8 its star and F9 its pound key; a digit's virtual key
    // is its character code, 0x37 for 7.
    const std::vector<UINT> expected{VK_RIGHT, VK_TACTION, VK_RETURN, VK_TSTAR, VK_TPOUND, 0x37, VK_UP};
    EXPECT_EQ(frame.Of(WM_KEYDOWN), expected);
    EXPECT_EQ(frame.Of(WM_KEYUP), expected);
}

TEST_F(Screen96, FirstSoftKeySendsTheHotKeyThenOpensTheMenu)
{
    frame.log.clear();
    // Chooses the exit item in the popup that the soft key opens, so the menu closes at once with
    // a command.
    ui::testing::ScriptPopupMenus({ID_EXIT});
    // Compared as a difference, so popups counted earlier do not matter.
    const int before = ui::testing::PopupMenusShown();
    ui::testing::PressQtKey(Qt::Key_F1);
    Pump();
    EXPECT_EQ(ui::testing::PopupMenusShown(), before + 1);
    ASSERT_EQ(frame.Sequence({WM_HOTKEY, WM_COMMAND}), (std::vector<UINT>{WM_HOTKEY, WM_COMMAND}));
    for (const auto& r : frame.log) {
        if (r.message == WM_HOTKEY) {
            // WM_HOTKEY carries the virtual key in the high word of lParam; the low word holds the
            // modifiers.
            EXPECT_EQ(HIWORD(static_cast<std::uintptr_t>(r.lParam)), VK_TSOFT1);
        }
        if (r.message == WM_COMMAND) {
            EXPECT_EQ(LOWORD(r.wParam), ID_EXIT);
        }
    }
    // No key messages for the soft key itself.
    EXPECT_TRUE(frame.Of(WM_KEYDOWN).empty());
}

TEST_F(Screen96, SecondSoftKeySendsItsCommand)
{
    frame.log.clear();
    ui::testing::PressQtKey(Qt::Key_F2);
    Pump();
    // The right button has no popup, so its command goes straight to the frame, and without the
    // hot key that the left one sends first.
    EXPECT_EQ(frame.Of(WM_COMMAND), (std::vector<UINT>{ID_VIDEO_NAVIGATION}));
    EXPECT_TRUE(frame.Of(WM_HOTKEY).empty());
    // After the button's id changed, F2 sends the new one.
    EXPECT_TRUE(ui::MenuBarSetButton(frame.bar, ID_VIDEO_NAVIGATION, 32900, L"开始播放"));
    frame.log.clear();
    ui::testing::PressQtKey(Qt::Key_F2);
    Pump();
    EXPECT_EQ(frame.Of(WM_COMMAND), (std::vector<UINT>{32900}));
}

TEST_F(Screen96, TapsArriveInClientCoordinates)
{
    RecordingWnd child;
    ASSERT_TRUE(child.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, RECT{10, 20, 110, 120}, &frame, 5));
    Pump();
    // Screen coordinates: the child's place in the frame plus the frame's top of 26. The tap at
    // (15, 53) has to arrive as (5, 7).
    ui::testing::Tap(POINT{10 + 5, 26 + 20 + 7});
    ui::testing::DoubleTap(POINT{10 + 50, 26 + 20 + 60});
    Pump();
    // The first down and up are the single tap. In the double tap the second press comes as
    // WM_LBUTTONDBLCLK in place of a WM_LBUTTONDOWN.
    ASSERT_EQ(child.Sequence({WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK}),
              (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK,
                                 WM_LBUTTONUP}));
    for (const auto& r : child.log) {
        if (r.message == WM_LBUTTONDOWN) {
            // Two presses are logged, one from each gesture, so either position is accepted.
            EXPECT_TRUE((GET_X_LPARAM(r.lParam) == 5 && GET_Y_LPARAM(r.lParam) == 7) ||
                        (GET_X_LPARAM(r.lParam) == 50 && GET_Y_LPARAM(r.lParam) == 60));
        }
        if (r.message == WM_LBUTTONDBLCLK) {
            EXPECT_EQ(GET_X_LPARAM(r.lParam), 50);
            EXPECT_EQ(GET_Y_LPARAM(r.lParam), 60);
        }
    }
    // A tap on the menu bar's right half is the second soft key.
    frame.log.clear();
    ui::testing::Tap(POINT{200, 310});
    Pump();
    EXPECT_EQ(frame.Of(WM_COMMAND), (std::vector<UINT>{ID_VIDEO_NAVIGATION}));
}

// A child window that fills itself with one colour.
class FilledWnd : public CWnd {
public:
    explicit FilledWnd(COLORREF colour) : fill(colour) {}
    void OnPaint() override { PaintFilled(*this, fill); }
    void PostNcDestroy() override {}
    COLORREF fill;
};

// A window its children cover all of draws nowhere anyone sees, and gets no surface for it; a
// child that hides or moves away exposes the parent, which then paints there.
TEST_F(Screen96, ACoveredParentPaintsOnlyWhereAChildLeavesIt)
{
    const COLORREF blue = RGB(0, 0, 255), green = RGB(0, 255, 0), red = RGB(255, 0, 0);
    // The parent is 100x60; its children take x 0 to 49 and 50 to 99 over the full height, so no
    // red shows while both are in place.
    FilledWnd parent(red), left(green), right(green);
    ASSERT_TRUE(parent.Create(nullptr, L"parent", WS_CHILD | WS_VISIBLE, RECT{20, 20, 120, 80}, &frame, 1));
    ASSERT_TRUE(left.Create(nullptr, L"left", WS_CHILD | WS_VISIBLE, RECT{0, 0, 50, 60}, &parent, 2));
    ASSERT_TRUE(right.Create(nullptr, L"right", WS_CHILD | WS_VISIBLE, RECT{50, 0, 100, 60}, &parent, 3));
    frame.UpdateWindow();
    Pump();
    // Grabs the screen anew at each call, so it shows what the last Pump left.
    const auto colourAt = [](int x, int y) {
        int width = 0, height = 0;
        const auto pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
        return uitest::PixelAt(pixels, width, x, y);
    };
    // The parent's client starts at (20, 20) in the frame, which starts below the task bar.
    const int top = uitest::kTop + 20;
    // Screen x 30 is the parent's x 10, under the left child; x 110 is its x 90, under the right
    // one.
    EXPECT_EQ(colourAt(30, top + 10), green);
    EXPECT_EQ(colourAt(110, top + 50), green);
    EXPECT_TRUE(ui::detail::ImplOf(parent.m_hWnd)->surface.isNull()) << "a covered window was given a surface";
    EXPECT_FALSE(ui::detail::ImplOf(left.m_hWnd)->surface.isNull());

    right.ShowWindow(SW_HIDE);
    frame.UpdateWindow();
    Pump();
    EXPECT_EQ(colourAt(110, top + 50), red) << "the hidden child's place shows the parent";
    EXPECT_EQ(colourAt(30, top + 10), green);

    // Narrows the child from 50 to 25 pixels, which exposes the parent's x 25 to 49, on the screen
    // 45 to 69.
    left.MoveWindow(0, 0, 25, 60);
    frame.UpdateWindow();
    Pump();
    // The left child now covers the parent's x 0-24 (the screen's 20-44).
    EXPECT_EQ(colourAt(60, top + 30), red) << "the moved child's old place shows the parent";
    EXPECT_EQ(colourAt(30, top + 30), green);
    // x 10 is left of the parent, which starts at 20: its repaint must not spill into the frame.
    EXPECT_EQ(colourAt(10, top + 30), blue) << "the frame around the parent";
    right.DestroyWindow();
    left.DestroyWindow();
    parent.DestroyWindow();
}

TEST_F(Screen96, FindWindowByClassName)
{
    // A null title matches any window of the class; a given title has to match as well.
    EXPECT_EQ(FindWindowW(L"AfxFrameOrView", nullptr), frame.m_hWnd);
    EXPECT_EQ(FindWindowW(L"AfxFrameOrView", L"Tovalu"), frame.m_hWnd);
    EXPECT_EQ(FindWindowW(L"AfxFrameOrView", L"other"), nullptr);
    EXPECT_EQ(FindWindowW(L"WCE_STRAVO_WINDOWS_CLASS", nullptr), nullptr);
}

TEST_F(Screen96, GrabWritesAPng)
{
    const auto path = std::filesystem::temp_directory_path() / "ui_grab_test.png";
    // Removes a file left from an earlier run, which could otherwise pass for this run's result.
    std::filesystem::remove(path);
    ASSERT_TRUE(ui::testing::GrabHandsetScreen(path.string()));
    QImage image(QString::fromStdString(path.string()));
    EXPECT_EQ(image.width(), 240);
    EXPECT_EQ(image.height(), 320);
    std::filesystem::remove(path);
}

// ---- window messages in the order programs expect ------------------------------------------------

class OrderWnd : public CWnd {
public:
    // Shared by the windows of a test, so that the order between them can be seen, not just within
    // one. The vector has to outlive the windows, which still write to it while being destroyed.
    std::vector<std::string>* trace;
    std::string name;
    CWnd* childToMake = nullptr;
    OrderWnd(std::vector<std::string>* t, std::string n) : trace(t), name(std::move(n)) {}
    int OnCreate(CREATESTRUCTW*) override
    {
        trace->push_back(name + ":create");
        return 0;
    }
    void OnSize(UINT, int cx, int cy) override { trace->push_back(name + ":size " + std::to_string(cx) + "x" + std::to_string(cy)); }
    BOOL OnEraseBkgnd(CDC*) override
    {
        trace->push_back(name + ":erase");
        // TRUE says that the background is done, so the erase is not asked for again.
        return TRUE;
    }
    void OnPaint() override
    {
        trace->push_back(name + ":paint-begin");
        // CPaintDC begins the paint, and that sends WM_ERASEBKGND where erasing is due; so an
        // erase entry falls between paint-begin and paint.
        CPaintDC dc(this);
        trace->push_back(name + ":paint");
    }
    void OnDestroy() override { trace->push_back(name + ":destroy"); }
    void OnClose() override
    {
        trace->push_back(name + ":close");
        // The base class answers WM_CLOSE by destroying the window; without this call the destroy
        // entries would not follow.
        CWnd::OnClose();
    }
    // State 0 is WA_INACTIVE; the other values mean activation, by a click or otherwise.
    void OnActivate(UINT state, CWnd*, BOOL) override { trace->push_back(name + (state ? ":active" : ":inactive")); }
    void PostNcDestroy() override { trace->push_back(name + ":ncdestroy"); }
};

class WindowOrder : public uitest::UiTest {};

TEST_F(WindowOrder, CreatePaintCloseInTheClassLibrarysOrder)
{
    std::vector<std::string> trace;
    OrderWnd top(&trace, "top");
    OrderWnd child(&trace, "child");
    ASSERT_TRUE(top.Create(nullptr, L"t", WS_POPUP, RECT{0, 26, 240, 294}, nullptr, 0));
    ASSERT_TRUE(child.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, RECT{0, 0, 50, 40}, &top, 1));
    // The size is 240 by 294 - 26 = 268. Neither window has painted or been activated yet, since
    // the top one was created without WS_VISIBLE.
    EXPECT_EQ(trace, (std::vector<std::string>{"top:create", "top:size 240x268", "child:create", "child:size 50x40"}));
    trace.clear();
    top.ShowWindow(SW_SHOW);
    Pump();
    // Showing activates the window first; the paints follow, the parent's complete before the
    // child's.
    EXPECT_EQ(trace, (std::vector<std::string>{"top:active", "top:paint-begin", "top:erase", "top:paint",
                                               "child:paint-begin", "child:erase", "child:paint"}));
    trace.clear();
    // Invalidate without erasing: no WM_ERASEBKGND.
    child.Invalidate(FALSE);
    Pump();
    EXPECT_EQ(trace, (std::vector<std::string>{"child:paint-begin", "child:paint"}));
    trace.clear();
    ::SendMessageW(top.m_hWnd, WM_CLOSE, 0, 0);
    // The parent hears WM_DESTROY before its child but WM_NCDESTROY after it. SendMessage runs all
    // of it before returning, so no Pump is needed.
    EXPECT_EQ(trace, (std::vector<std::string>{"top:close", "top:destroy", "child:destroy", "child:ncdestroy",
                                               "top:ncdestroy"}));
    // The objects outlive their windows, and their handles are cleared, the child's too although
    // just the parent was closed.
    EXPECT_EQ(top.m_hWnd, nullptr);
    EXPECT_EQ(child.m_hWnd, nullptr);
}

TEST_F(WindowOrder, ActivationMovesBetweenTopLevelWindows)
{
    std::vector<std::string> trace;
    OrderWnd a(&trace, "a");
    OrderWnd b(&trace, "b");
    ASSERT_TRUE(a.Create(nullptr, L"A", WS_POPUP | WS_VISIBLE, RECT{0, 26, 240, 294}, nullptr, 0));
    ASSERT_TRUE(b.Create(nullptr, L"B", WS_POPUP | WS_VISIBLE, RECT{0, 26, 240, 294}, nullptr, 0));
    Pump();
    // The window created last is in front.
    EXPECT_EQ(::GetForegroundWindow(), b.m_hWnd);
    EXPECT_EQ(ui::testing::TaskBarTitle(), L"B");
    trace.clear();
    a.SetForegroundWindow();
    // Checked without a Pump: the switch happens inside the call, and the old window is told
    // before the new one.
    EXPECT_EQ(trace, (std::vector<std::string>{"b:inactive", "a:active"}));
    EXPECT_EQ(ui::testing::TaskBarTitle(), L"A");
    trace.clear();
    ::SetForegroundWindow(::GetDesktopWindow());
    EXPECT_EQ(trace, (std::vector<std::string>{"a:inactive"}));
    EXPECT_EQ(::GetForegroundWindow(), ::GetDesktopWindow());
    // Keys go nowhere while the desktop is in front; a tap brings the window back.
    trace.clear();
    // Both windows cover this point; the one that comes back is a, which was in front before the
    // desktop.
    ui::testing::Tap(POINT{100, 100});
    Pump();
    ASSERT_FALSE(trace.empty());
    // Just the first entry is checked, since the tap may be followed by further messages such as
    // paints.
    EXPECT_EQ(trace.front(), "a:active");
}

}  // namespace

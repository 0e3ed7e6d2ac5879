// The main frame on the emulated screen: creation, layout, the first run, the menu bar and the
// order of its destruction.
#include <gtest/gtest.h>

#include "app/frame/app_messages.h"
#include "app/frame/command_ids.h"
#include "app/settings/config_key.h"
#include "tests/app/app_test_env.h"

namespace apptest {
namespace {


std::wstring ClassOf(CWnd& window)
{
    return window.GetClassNameString();
}

// Gives screen coordinates, unlike GetClientRect, so the edges of sibling windows can be compared
// with each other and with the video area.
RECT WindowRectOf(CWnd& window)
{
    RECT rect{};
    window.GetWindowRect(&rect);
    return rect;
}

using FrameWindowTest = FrameTest;

TEST_F(FrameWindowTest, ChildrenFillTheFrameAndTheVideoAreaFollowsTheView)
{
    ASSERT_NE(CreateFrame(), nullptr);
    EXPECT_EQ(ClassOf(*frame), kFrameClassName);
    EXPECT_EQ(ClassOf(frame->Slider()), kPlaySliderClass);
    EXPECT_EQ(ClassOf(frame->Panel()), kControlPanelClass);
    // Searching by class name alone must lead back to the frame's own handle.
    EXPECT_EQ(FindWindowW(kFrameClassName, nullptr), window);
    EXPECT_EQ(frame->GetWindowTextString(), L"Tovalu");

    RECT client{};
    frame->GetClientRect(&client);
    // 240 x 320 at 96 dpi: the task bar and the menu bar take 26 pixels each.
    EXPECT_EQ(client.right, 240);
    // 320 - 26 - 26 = 268 rows remain for the three children.
    EXPECT_EQ(client.bottom, 268);
    const RECT view = WindowRectOf(frame->View());
    const RECT slider = WindowRectOf(frame->Slider());
    const RECT panel = WindowRectOf(frame->Panel());
    EXPECT_EQ(panel.bottom - panel.top, 30);
    EXPECT_EQ(slider.bottom - slider.top, 13);
    EXPECT_EQ(view.bottom, slider.top);
    EXPECT_EQ(slider.bottom, panel.top);
    // 43 is the panel's 30 plus the slider's 13, which leaves the view 225 rows.
    EXPECT_EQ(view.bottom - view.top, 268 - 43);

    const DisplaySettings& display = frame->Display();
    EXPECT_EQ(display.nFullScreen, 0);
    EXPECT_EQ(display.nAreaX, 0);
    EXPECT_EQ(display.nAreaY, view.top);
    EXPECT_EQ(display.nAreaWidth, 240);
    // The video area leaves out 16 rows of the view's height: 225 - 16 = 209.
    EXPECT_EQ(display.nAreaHeight, view.bottom - view.top - 16);
    EXPECT_EQ(display.nScreenWidth, 240);
    EXPECT_EQ(display.nScreenHeight, 320);
    EXPECT_EQ(frame->ScreenClass(), 3);
}

TEST_F(FrameWindowTest, SizeMessageWithAnUnchangedClientRectangleDoesNothing)
{
    ASSERT_NE(CreateFrame(), nullptr);
    // Creation has already laid out the children, so the count is taken as a baseline instead of
    // being expected to be zero.
    const int layouts = frame->LayoutCount();
    const DisplaySettings before = frame->Display();
    // 240 x 268 is the client size the frame already has. SendMessageW returns after the handler
    // has run, so the count can be read straight away.
    frame->SendMessageW(WM_SIZE, SIZE_RESTORED, MAKELPARAM(240, 268));
    EXPECT_EQ(frame->LayoutCount(), layouts);
    EXPECT_EQ(frame->Display().nAreaHeight, before.nAreaHeight);

    // A real change lays out again.
    frame->MoveWindow(0, 26, 240, 200, TRUE);
    EXPECT_EQ(frame->LayoutCount(), layouts + 1);
    // The children span the new height from the top of the view to the bottom of the panel.
    EXPECT_EQ(WindowRectOf(frame->Panel()).bottom - WindowRectOf(frame->View()).top, 200);
}

TEST_F(FrameWindowTest, FirstRunAsksForTheDefaultPlayerThenQueuesTheSilentCheck)
{
    // Has to be written before the frame is created, since creation reads it and, as checked
    // below, moves it on to 1.
    CConfigKey().WriteDword(L"bfilerelate", 0);
    ASSERT_NE(CreateFrame(), nullptr);
    EXPECT_EQ(CConfigKey().ReadDword(L"bfilerelate"), 1u);
    EXPECT_EQ(g_Settings.m_nFirstRunState, 1);
    MSG first{};
    MSG second{};
    // Both messages are still waiting in the queue, as no message loop has run here. PM_REMOVE
    // takes the first one out so that the next call finds the second; the range filter skips
    // unrelated messages.
    ASSERT_TRUE(PeekMessageW(&first, window, WM_CHECK_UPDATE_SILENT, WM_ASK_DEFAULT_PLAYER, PM_REMOVE));
    ASSERT_TRUE(PeekMessageW(&second, window, WM_CHECK_UPDATE_SILENT, WM_ASK_DEFAULT_PLAYER, PM_REMOVE));
    // The order checked is that of posting, not of the message numbers: the question is the upper
    // end of the filter range and still comes first.
    EXPECT_EQ(first.message, WM_ASK_DEFAULT_PLAYER);
    EXPECT_EQ(second.message, WM_CHECK_UPDATE_SILENT);
}

TEST_F(FrameWindowTest, LaterRunWithNoCheckDueAsksNothing)
{
    // Both causes of a message are ruled out before creation: 1 is the value a first run leaves
    // behind, and the update check is put off.
    CConfigKey().WriteDword(L"bfilerelate", 1);
    ScheduleUpdateCheck();
    ASSERT_NE(CreateFrame(), nullptr);
    MSG message{};
    EXPECT_FALSE(PeekMessageW(&message, window, WM_CHECK_UPDATE_SILENT, WM_ASK_DEFAULT_PLAYER, PM_NOREMOVE));
}

TEST_F(FrameWindowTest, MenuBarStartsWithTheNavigationButtonAndTheRecommendationItems)
{
    ASSERT_NE(CreateFrame(), nullptr);
    const HWND bar = SHFindMenuBar(window);
    ASSERT_NE(bar, nullptr);
    // Asserted rather than expected, because the checks below index these two buttons.
    ASSERT_EQ(ui::MenuBarButtonCount(bar), 2);
    EXPECT_EQ(ui::MenuBarButtonText(bar, 0), L"选项");
    EXPECT_EQ(ui::MenuBarButtonCommand(bar, 1), ID_VIDEO_NAVIGATION);
    EXPECT_EQ(ui::MenuBarButtonText(bar, 1), L"视频导航");
    CMenu* options = ui::MenuBarGetSubMenu(bar, ID_MAIN_OPTIONS);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->GetMenuItemID(0), ID_VIDEO_SEARCH);
    EXPECT_EQ(options->GetMenuItemID(1), ID_UPDATE_RECOMMEND);
    EXPECT_EQ(options->GetMenuItemID(2), ID_OPEN_FILE);

    // The state button follows the play; a refused change keeps its id.
    frame->SetStateButton(STATE_BUTTON_BUSY);
    // The button keeps its position; its command and its text change together.
    EXPECT_EQ(ui::MenuBarButtonCommand(bar, 1), ID_CANCEL_PLAY);
    EXPECT_EQ(ui::MenuBarButtonText(bar, 1), L"取消");
    frame->SetStateButton(STATE_BUTTON_READY);
    EXPECT_EQ(ui::MenuBarButtonText(bar, 1), L"继续播放");
    EXPECT_EQ(frame->State().m_nStateCmd, static_cast<int>(ID_PLAY));

    // Adding twice keeps one of each.
    frame->SetRecmdMenuItems(true);
    // The call before this makes sure the items are present, whatever the menu held, so the count
    // is a sound baseline for the repeated call and for the removal of exactly two.
    const int items = options->GetMenuItemCount();
    frame->SetRecmdMenuItems(true);
    EXPECT_EQ(options->GetMenuItemCount(), items);
    frame->SetRecmdMenuItems(false);
    EXPECT_EQ(options->GetMenuItemCount(), items - 2);
}

TEST_F(FrameWindowTest, DestructionRunsInOrder)
{
    // The frame writes into this vector while it is being destroyed, so the vector has to outlive
    // it.
    std::vector<std::string> steps;
    // release() gives up ownership, so the temporary pointer does not delete the frame at the end
    // of this statement.
    frame = std::make_unique<RecordingFrame>(&steps).release();
    ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr));
    // The frame is loaded here without CreateFrame, so the fixture's handle is filled in by hand.
    window = frame->GetSafeHwnd();
    DestroyFrame();
    // Comparing the whole list makes a missing, repeated or swapped step fail. The volume is saved
    // before it is restored, and the child windows go last, after the play has ended and the media
    // context is closed.
    EXPECT_EQ(steps, (std::vector<std::string>{"volume saved", "volume restored", "timer stopped", "play ended",
                                               "service manager released", "media context closed",
                                               "children destroyed"}));
    // Shows that a volume really reached the configuration, beyond the recorded step; its value is
    // left open.
    EXPECT_TRUE(CConfigKey().ReadDword(L"nSoftVolume").has_value());
}

}  // namespace
}  // namespace apptest

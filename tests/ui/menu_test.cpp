// Menus, the menu bar's button changes, message boxes and the list box.
#include <QApplication>
#include <QWidget>
#include <QTimer>

#include "tests/ui/ui_fixture.h"

namespace {

using uitest::RecordingWnd;

// Gives each test a frame with a two-button menu bar: button 0 opens a popup of two items, button
// 1 sends a plain command. Tests reach the bar through its handle and find its buttons by command
// id or by index.
class Menus : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        ui::MenuBarResource resource;
        ui::MenuBarButtonSpec options{32904, L"选项", true,
                                      {{MF_STRING, 33901, L"打开文件", {}}, {MF_STRING, 32792, L"退出", {}}}};
        ui::MenuBarButtonSpec state{32793, L"视频导航", false, {}};
        resource.buttons = {options, state};
        // The resource has to be registered before SHCreateMenuBar, which is given nothing but the
        // id 128 to find the buttons by.
        ui::RegisterMenuBarResource(128, resource);
        // The frame ends at y 294, where the bar's strip begins, so the two do not overlap.
        ASSERT_TRUE(frame.Create(nullptr, L"Tovalu", WS_POPUP | WS_VISIBLE, RECT{0, 26, 240, 294}, nullptr, 0));
        SHMENUBARINFO info{};
        info.cbSize = sizeof(info);
        info.hwndParent = frame.m_hWnd;
        info.nToolBarId = 128;
        ASSERT_TRUE(SHCreateMenuBar(&info));
        bar = info.hwndMB;
        ASSERT_EQ(SHFindMenuBar(frame.m_hWnd), bar);
    }
    void TearDown() override
    {
        // MenuBarHidesAndShows destroys the frame itself, which leaves a null handle here.
        if (frame.m_hWnd)
            frame.DestroyWindow();
        UiTest::TearDown();
    }
    RecordingWnd frame;
    HWND bar = nullptr;
};

TEST_F(Menus, SetButtonInfoChangesTextAndCommandAndFailsForAnUnknownId)
{
    // pszText is a pointer to writable text, so the label sits in a wstring and not in a literal.
    std::wstring text = L"开始播放";
    TBBUTTONINFOW info{};
    info.cbSize = sizeof(info);
    info.dwMask = TBIF_TEXT | TBIF_COMMAND;
    info.idCommand = 32900;
    info.pszText = text.data();
    // wParam names the button by its present id, and idCommand in the structure is the id it gets:
    // 32793 becomes 32900.
    EXPECT_TRUE(::SendMessageW(bar, TB_SETBUTTONINFO, 32793, reinterpret_cast<LPARAM>(&info)));
    EXPECT_EQ(ui::MenuBarButtonCommand(bar, 1), 32900u);
    EXPECT_EQ(ui::MenuBarButtonText(bar, 1), L"开始播放");
    // The old id is gone: the same change fails and nothing moves.
    info.idCommand = 32902;
    EXPECT_FALSE(::SendMessageW(bar, TB_SETBUTTONINFO, 32793, reinterpret_cast<LPARAM>(&info)));
    EXPECT_EQ(ui::MenuBarButtonCommand(bar, 1), 32900u);
    // The arguments are the present id, the new id and the text. The button now answers to 32902,
    // so the same call with 32900 fails further down.
    EXPECT_TRUE(ui::MenuBarSetButton(bar, 32900, 32902, L"停止"));
    EXPECT_EQ(ui::MenuBarButtonText(bar, 1), L"停止");
    EXPECT_FALSE(ui::MenuBarSetButton(bar, 32900, 32903, L"取消"));
    wchar_t buffer[16] = {};
    TBBUTTONINFOW get{};
    get.cbSize = sizeof(get);
    get.dwMask = TBIF_TEXT | TBIF_COMMAND;
    get.pszText = buffer;
    // For a query, pszText is the receiving buffer and cchText its size in characters.
    get.cchText = 16;
    // TB_GETBUTTONINFO returns the button's zero-based index, here 1 for the right button, and not
    // a plain success flag.
    EXPECT_EQ(::SendMessageW(bar, TB_GETBUTTONINFO, 32902, reinterpret_cast<LPARAM>(&get)), 1);
    EXPECT_EQ(std::wstring(buffer), L"停止");
}

TEST_F(Menus, OptionsMenuItemsAreAddedAndRemovedAtRunTime)
{
    // The handle from the bar and MenuBarGetSubMenu must lead to the same CMenu object, so that a
    // change made through one is seen through the other.
    CMenu* options = CMenu::FromHandle(reinterpret_cast<HMENU>(::SendMessageW(bar, SHCMBM_GETSUBMENU, 0, 32904)));
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options, ui::MenuBarGetSubMenu(bar, 32904));
    EXPECT_EQ(options->GetMenuItemCount(), 2);
    // "add": each at position 0, so the second comes first.
    EXPECT_TRUE(options->InsertMenuW(0, MF_BYPOSITION | MF_STRING, 32810, L"更新推荐"));
    EXPECT_TRUE(options->InsertMenuW(0, MF_BYPOSITION | MF_STRING, 32811, L"视频搜索"));
    std::wstring text;
    options->GetMenuString(0, text, MF_BYPOSITION);
    EXPECT_EQ(text, L"视频搜索");
    options->GetMenuString(1, text, MF_BYPOSITION);
    EXPECT_EQ(text, L"更新推荐");
    // The playback items: a separator with an id, a popup, a plain item.
    EXPECT_TRUE(options->InsertMenuW(0, MF_BYPOSITION | MF_SEPARATOR, 32807, nullptr));
    CMenu sub;
    ASSERT_TRUE(sub.CreatePopupMenu());
    sub.AppendMenuW(MF_STRING, 33916, L"上一个");
    sub.AppendMenuW(MF_STRING, 33917, L"下一个");
    // Detach hands the popup over to the options menu. If sub kept the handle, its destructor
    // would destroy a menu that is still in use.
    EXPECT_TRUE(options->InsertMenuW(0, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(sub.Detach()), L"播放操作"));
    EXPECT_TRUE(options->InsertMenuW(0, MF_BYPOSITION | MF_STRING, 32798, L"停止播放"));
    // Two original items, two recommendations, the separator, the popup and the stop item make 7.
    // Each insertion went to position 0, so the last one is first: stop, popup, separator, then
    // the recommendations in reverse, then the original two.
    EXPECT_EQ(options->GetMenuItemCount(), 7);
    ASSERT_NE(options->GetSubMenu(1), nullptr);
    EXPECT_EQ(options->GetSubMenu(1)->GetMenuItemCount(), 2);
    // A popup entry has no command id, which GetMenuItemID reports as -1.
    EXPECT_EQ(options->GetMenuItemID(1), static_cast<UINT>(-1));
    // By command, also inside the popup.
    EXPECT_NE(options->GetMenuState(33917, MF_BYCOMMAND), static_cast<UINT>(-1));
    // CheckMenuItem returns the state from before the call, so the first check reports
    // MF_UNCHECKED; the new state is read separately.
    EXPECT_EQ(options->CheckMenuItem(33901, MF_BYCOMMAND | MF_CHECKED), MF_UNCHECKED);
    EXPECT_EQ(options->GetMenuState(33901, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
    // "remove".
    EXPECT_TRUE(options->DeleteMenu(32798, MF_BYCOMMAND));
    options->GetMenuString(0, text, MF_BYPOSITION);
    EXPECT_EQ(text, L"播放操作");
    // The popup has no id to be found by, so it is deleted by position, which works because
    // removing the stop item moved it to 0.
    EXPECT_TRUE(options->DeleteMenu(0, MF_BYPOSITION));
    EXPECT_TRUE(options->DeleteMenu(32807, MF_BYCOMMAND));
    EXPECT_TRUE(options->DeleteMenu(32811, MF_BYCOMMAND));
    EXPECT_TRUE(options->DeleteMenu(32810, MF_BYCOMMAND));
    // A second removal of the same id finds nothing and must report failure; the count below shows
    // that no other item went in its place.
    EXPECT_FALSE(options->DeleteMenu(32810, MF_BYCOMMAND));
    EXPECT_EQ(options->GetMenuItemCount(), 2);
}

TEST_F(Menus, ChoosingAnItemSendsWmCommandToTheBarsWindow)
{
    // The scripted id answers the next popup, so no real menu opens and the press does not wait
    // for a user.
    ui::testing::ScriptPopupMenus({33901});
    ui::MenuBarPressButton(bar, 0);
    Pump();
    int commands = 0;
    for (const auto& r : frame.log)
        commands += r.message == WM_COMMAND && LOWORD(r.wParam) == 33901;
    EXPECT_EQ(commands, 1);
    // TPM_RETURNCMD returns the id and sends nothing.
    ui::testing::ScriptPopupMenus({32792});
    CMenu* options = ui::MenuBarGetSubMenu(bar, 32904);
    EXPECT_EQ(options->TrackPopupMenu(TPM_RETURNCMD, 0, 0, &frame), 32792);
    Pump();
    for (const auto& r : frame.log)
        EXPECT_FALSE(r.message == WM_COMMAND && LOWORD(r.wParam) == 32792);
}

TEST_F(Menus, ShownPopupMenuIsAnsweredByTheKeyboard)
{
    // Not scripted: a real QMenu opens; Escape-equivalent is to close it from a timer.
    QTimer::singleShot(50, [] {
        // TrackPopupMenu blocks in its own event loop, so the timer is started first and closes
        // the popup from inside that loop.
        if (auto* popup = QApplication::activePopupWidget())
            popup->close();
    });
    CMenu* options = ui::MenuBarGetSubMenu(bar, 32904);
    // With TPM_RETURNCMD a menu closed without a choice returns 0.
    EXPECT_EQ(options->TrackPopupMenu(TPM_RETURNCMD, 10, 200, &frame), 0);
}

TEST_F(Menus, MenuBarHidesAndShows)
{
    Pump();
    EXPECT_EQ(ui::testing::MenuBarRect(), (RECT{0, 294, 240, 320}));
    ::ShowWindow(bar, SW_HIDE);
    EXPECT_EQ(ui::testing::MenuBarRect(), (RECT{0, 0, 0, 0}));
    ::ShowWindow(bar, SW_SHOW);
    EXPECT_EQ(ui::testing::MenuBarRect(), (RECT{0, 294, 240, 320}));
    // Destroying the window destroys its bar.
    frame.DestroyWindow();
    EXPECT_FALSE(::IsWindow(bar));
    // Destroying the frame has cleared its handle, so this asks for the bar of a null window.
    EXPECT_EQ(SHFindMenuBar(frame.m_hWnd), nullptr);
}

// A dialog whose bar would cover its bottom ends above the bar; one clear of the strip keeps its place.
TEST_F(Menus, DialogsEndAboveTheirSoftKeyBar)
{
    struct Case {
        RECT placed;
        RECT expected;
    };
    // The bar's strip is y 294 to 320 and the work area y 26 to 320. The first dialog is cut from
    // 320 to 294, the second from 310 to 294; the third ends at 200 and stays.
    const Case cases[] = {
        {RECT{0, 0, 0, 0}, RECT{0, 26, 240, 294}},        // the whole work area
        {RECT{0, 200, 240, 310}, RECT{0, 200, 240, 294}},  // reaching into the strip
        {RECT{10, 60, 230, 200}, RECT{10, 60, 230, 200}},  // clear of it
    };
    for (const Case& c : cases) {
        ui::DialogResource resource;
        resource.rect = c.placed;
        ui::RegisterDialogResource(4711, resource);
        CDialog dialog(4711, &frame);
        ASSERT_TRUE(dialog.Create(4711, &frame));
        SHMENUBARINFO info{};
        info.cbSize = sizeof(info);
        info.hwndParent = dialog.m_hWnd;
        info.nToolBarId = 128;
        // The dialog exists before it has a bar, so its rectangle is read after this call, once
        // the bar has had its effect on it.
        ASSERT_TRUE(SHCreateMenuBar(&info));
        RECT placed{};
        dialog.GetWindowRect(&placed);
        EXPECT_EQ(placed, c.expected);
        dialog.DestroyWindow();
    }
}

// ---- message boxes -------------------------------------------------------------------------------

using MessageBoxes = uitest::UiTest;

TEST_F(MessageBoxes, ScriptedAnswersComeBackInOrderAndAreRecorded)
{
    // Answers are used up in order, one for each box, and no box waits for input; what would have
    // been shown is recorded for ShownMessageBoxes.
    ui::testing::ScriptMessageBoxes({IDNO, IDYES});
    EXPECT_EQ(::MessageBoxW(nullptr, L"您确定退出Tovalu？", L"Tovalu", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(::MessageBoxW(nullptr, L"第二", L"Tovalu(错误)", MB_YESNO | MB_ICONINFORMATION), IDYES);
    const auto shown = ui::testing::ShownMessageBoxes();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, L"您确定退出Tovalu？");
    EXPECT_EQ(shown[0].caption, L"Tovalu");
    EXPECT_EQ(shown[0].type, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(shown[1].caption, L"Tovalu(错误)");
}

TEST_F(MessageBoxes, AShownBoxIsAnsweredByKeysAndDeactivatesTheWindowInFront)
{
    RecordingWnd window;
    ASSERT_TRUE(window.Create(nullptr, L"w", WS_POPUP | WS_VISIBLE, RECT{0, 26, 240, 294}, nullptr, 0));
    Pump();
    // Creating the window activated it; clearing the log leaves just the activations that the box
    // causes.
    window.log.clear();
    // MessageBoxW does not return until the box is answered, so the look at the screen and the key
    // press come from a timer that fires in the box's own loop.
    QTimer::singleShot(30, [] {
        EXPECT_TRUE(ui::testing::IsMessageBoxOpen());
        int width = 0, height = 0;
        auto pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
        // The box is drawn inside the screen, over the window.
        EXPECT_NE(uitest::PixelAt(pixels, width, 120, 160), RGB(0, 0, 255));
        // Escape answers a Yes/No box with No here.
        ui::testing::PressQtKey(Qt::Key_Escape);
    });
    EXPECT_EQ(::MessageBoxW(window.m_hWnd, L"问题", L"Tovalu", MB_YESNO), IDNO);
    EXPECT_FALSE(ui::testing::IsMessageBoxOpen());
    std::vector<WPARAM> activations;
    for (const auto& r : window.log)
        if (r.message == WM_ACTIVATE)
            activations.push_back(LOWORD(r.wParam));
    // The window loses its activation when the box opens and gets it back when the box closes,
    // once each.
    EXPECT_EQ(activations, (std::vector<WPARAM>{WA_INACTIVE, WA_ACTIVE}));
    // Return answers the default button.
    QTimer::singleShot(10, [] { ui::testing::PressQtKey(Qt::Key_Return); });
    EXPECT_EQ(::MessageBoxW(window.m_hWnd, L"好", L"Tovalu", MB_OK), IDOK);
}

// ---- list box ------------------------------------------------------------------------------------

class OwnerList : public CListBox {
public:
    int drawn = 0;
    int selChanges = 0;
    // The height is asked for by the list through this override; the numbers in the test below
    // follow from these 40 pixels.
    void MeasureItem(MEASUREITEMSTRUCT* item) override { item->itemHeight = 40; }
    void DrawItem(DRAWITEMSTRUCT* item) override
    {
        ++drawn;
        CDC* dc = CDC::FromHandle(item->hDC);
        dc->FillSolidRect(&item->rcItem, (item->itemState & ODS_SELECTED) ? RGB(96, 122, 135) : RGB(0, 0, 0));
    }
    // Reached by reflection: the list notifies its parent, which passes the notification back.
    // TRUE marks it as handled.
    BOOL OnSelChange() override
    {
        ++selChanges;
        return TRUE;
    }
};

TEST_F(MessageBoxes, OwnerDrawnListBoxMeasuresDrawsAndReflects)
{
    RecordingWnd parent;
    ASSERT_TRUE(parent.Create(nullptr, L"p", WS_POPUP | WS_VISIBLE, RECT{0, 26, 240, 294}, nullptr, 0));
    OwnerList list;
    ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | LBS_NOTIFY | LBS_OWNERDRAWVARIABLE | LBS_HASSTRINGS,
                            RECT{0, 0, 240, 200}, &parent, 32950));
    for (int i = 0; i < 10; ++i)
        list.AddString(L"");
    // A selection made by the program sends no notification: after the two taps below the count is
    // 2, not 3.
    list.SetCurSel(0);
    Pump();
    EXPECT_EQ(list.GetItemHeight(3), 40);
    EXPECT_EQ(list.drawn, 5);  // 200 pixels of 40-pixel items
    int width = 0, height = 0;
    auto pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
    // The list starts at y 26 of the screen, so 26 + 20 is the middle of item 0, the selected one,
    // and 26 + 60 the middle of item 1.
    EXPECT_EQ(uitest::PixelAt(pixels, width, 100, 26 + 20), RGB(96, 122, 135));
    EXPECT_EQ(uitest::PixelAt(pixels, width, 100, 26 + 60), RGB(0, 0, 0));
    // A tap selects and notifies through the reflected handler, also on the same entry.
    ui::testing::Tap(POINT{50, 26 + 45});
    // y 45 within the list falls in item 1, which covers 40 to 79. The second tap leaves the
    // selection as it is but still has to notify.
    ui::testing::Tap(POINT{50, 26 + 45});
    Pump();
    EXPECT_EQ(list.GetCurSel(), 1);
    EXPECT_EQ(list.selChanges, 2);
    int parentNotified = 0;
    for (const auto& r : parent.log)
        parentNotified += r.message == WM_COMMAND;
    EXPECT_EQ(parentNotified, 2);  // sent to the parent, handled by the reflection
    // The down key moves the selection and scrolls.
    list.SetFocus();
    for (int i = 0; i < 6; ++i)
        ui::testing::PressQtKey(Qt::Key_Down);
    Pump();
    // Six steps down from item 1 end at item 7. Five items fit in the view, so the list scrolls
    // just far enough to make item 3 the top one.
    EXPECT_EQ(list.GetCurSel(), 7);
    EXPECT_EQ(list.GetTopIndex(), 3);
}

}  // namespace

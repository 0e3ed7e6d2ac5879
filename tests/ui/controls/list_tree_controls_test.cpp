// The list view, tree view, drop-down list, check box, progress bar, window scroll bar, tap and
// hold, and the wait that serves sent messages.
#include <Qt>

#include <atomic>
#include <thread>

#include "tests/ui/ui_fixture.h"

namespace {

using uitest::kTop;
using uitest::OnScreen;
using uitest::RecordingWnd;

// A parent that answers the controls' notifications with a hook and records them.
class Parent : public RecordingWnd {
public:
    std::vector<UINT> notifications;
    // What it returns goes back to the control as the answer, which is how tests veto or adjust an
    // action. While unset, every notification is answered with 0.
    std::function<LRESULT(NMHDR*)> onNotify;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_NOTIFY) {
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            notifications.push_back(header->code);
            // WM_NOTIFY ends here and does not reach RecordingWnd, so tests must look in
            // notifications for it.
            return onNotify ? onNotify(header) : 0;
        }
        return RecordingWnd::WindowProc(message, wParam, lParam);
    }
    int CountOf(UINT code) const
    {
        return static_cast<int>(std::count(notifications.begin(), notifications.end(), code));
    }
};

class ControlsTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        ASSERT_TRUE(parent.Create(nullptr, L"parent", WS_POPUP | WS_VISIBLE, RECT{0, kTop, 240, 294}, nullptr, 0));
        Pump();
    }
    Parent parent;
};

// ---- list view

class RecordingList : public CListCtrl {
public:
    int contextMenus = 0;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_CONTEXTMENU)
            ++contextMenus;
        // Counted and still passed on, so the list behaves as it would without the counter.
        return CListCtrl::WindowProc(message, wParam, lParam);
    }
};

TEST_F(ControlsTest, ListSelectionTapsAndCustomDrawColours)
{
    RecordingList list;
    ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, RECT{0, 0, 240, 200}, &parent, 1002));
    list.InsertColumn(0, L"name", LVCFMT_LEFT, 240);
    for (const wchar_t* text : {L"1.a", L"2.b", L"3.c", L"4.d"})
        list.InsertItem(list.GetItemCount(), text);
    // The third item's text red, as a parent asks per item.
    parent.onNotify = [](NMHDR* header) -> LRESULT {
        if (header->code != NM_CUSTOMDRAW)
            return 0;
        auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
        // Custom draw works in two stages: unless the parent asks for item drawing at
        // CDDS_PREPAINT, the per-item stage where the colour is set does not come.
        if (draw->nmcd.dwDrawStage == CDDS_PREPAINT)
            return CDRF_NOTIFYITEMDRAW;
        // dwItemSpec is the zero-based index, so 2 is the third item.
        if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT && draw->nmcd.dwItemSpec == 2)
            draw->clrText = RGB(255, 0, 0);
        return CDRF_DODEFAULT;
    };
    list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    list.SetItemState(3, LVIS_SELECTED, LVIS_SELECTED);
    std::vector<int> selected;
    // GetNextSelectedItem moves the position on and makes it null after the last selected item,
    // which ends the loop.
    for (POSITION at = list.GetFirstSelectedItemPosition(); at;)
        selected.push_back(list.GetNextSelectedItem(at));
    EXPECT_EQ(selected, (std::vector<int>{1, 3}));
    Pump();

    int width = 0, height = 0;
    const auto pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
    RECT third{};
    ASSERT_TRUE(list.GetItemRect(2, &third));
    bool red = false;
    // The list sits at the parent's origin, so its columns equal screen columns and its rows only
    // need kTop added.
    for (int x = 0; x < 60 && !red; ++x)
        for (int y = third.top; y < third.bottom && !red; ++y)
        {
            // Text is smoothed: a strong red with little green and blue.
            const COLORREF c = uitest::PixelAt(pixels, width, x, kTop + y);
            red = GetRValue(c) > 200 && GetGValue(c) < 120 && GetBValue(c) < 120;
        }
    EXPECT_TRUE(red) << "the custom-drawn colour is used";

    RECT first{};
    list.GetItemRect(0, &first);
    ui::testing::Tap(OnScreen(list, 20, first.top + 3));
    Pump();
    // A plain tap replaces the whole selection: items 1 and 3, selected above, are both dropped
    // for item 0.
    EXPECT_EQ(list.GetSelectedCount(), 1u);
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 0);
    EXPECT_EQ(parent.CountOf(NM_CLICK), 1);
    // Three pixels below the first item's bottom is inside the second item, hence index 1
    // afterwards.
    ui::testing::DoubleTap(OnScreen(list, 20, first.bottom + 3));
    Pump();
    EXPECT_EQ(parent.CountOf(NM_DBLCLK), 1);
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 1);
    // A tap on the header selects nothing.
    ui::testing::Tap(OnScreen(list, 20, 2));
    Pump();
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 1);

    ASSERT_TRUE(ui::testing::Hold(OnScreen(list, 20, first.top + 3)));
    Pump();
    EXPECT_EQ(list.contextMenus, 1);
    EXPECT_EQ(parent.CountOf(NM_CLICK), 2) << "a hold is no tap: only the earlier tap and the double tap's first";
}

TEST_F(ControlsTest, ListKeysMoveTheSelectionWithinTheItems)
{
    CListCtrl list;
    ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, RECT{0, 0, 240, 60}, &parent, 1002));
    for (int i = 0; i < 10; ++i)
        list.InsertItem(i, L"x");
    list.SetFocus();
    // Twelve presses for ten items: the surplus ones must leave the selection on the last, index
    // 9.
    for (int i = 0; i < 12; ++i)
        ui::testing::PressQtKey(Qt::Key_Down);
    Pump();
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 9);
    EXPECT_GT(list.GetTopIndex(), 0) << "the list scrolled to keep the selection in view";
    list.DeleteAllItems();
    // With no items left, a key must neither fail nor select anything.
    ui::testing::PressQtKey(Qt::Key_Up);
    Pump();
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), -1);
}

// ---- tree view

TEST_F(ControlsTest, TreeAsksForChildrenAndLetsTheParentVetoAndFill)
{
    CTreeCtrl tree;
    ASSERT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS, RECT{0, 0, 240, 200}, &parent, 1024));
    TVINSERTSTRUCT insert{};
    insert.hParent = TVI_ROOT;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_CHILDREN | TVIF_PARAM;
    insert.item.pszText = L"root";
    // Makes the tree ask its parent with TVN_GETDISPINFO whether the item has children, instead of
    // storing the answer. The parameter of -1 set below makes the hook answer yes.
    insert.item.cChildren = I_CHILDRENCALLBACK;
    insert.item.lParam = -1;
    const HTREEITEM root = tree.InsertItem(&insert);
    bool veto = true;
    std::vector<UINT> actions;
    parent.onNotify = [&](NMHDR* header) -> LRESULT {
        if (header->code == TVN_GETDISPINFO) {
            auto* info = reinterpret_cast<NMTVDISPINFO*>(header);
            info->item.cChildren = info->item.lParam != 0 ? 1 : 0;
        } else if (header->code == TVN_ITEMEXPANDING) {
            auto* change = reinterpret_cast<NMTREEVIEW*>(header);
            // Recorded before the veto is considered, so the refused attempt counts too. That is
            // why two TVE_EXPAND entries are expected after a single successful opening.
            actions.push_back(change->action);
            // A non-zero answer to TVN_ITEMEXPANDING forbids the change.
            if (veto)
                return 1;
            // The child is added while the notification is still being handled, so it exists by
            // the time the tree opens the item. The check for an existing child prevents a
            // duplicate on a later opening.
            if (change->action == TVE_EXPAND && tree.GetChildItem(change->itemNew.hItem) == nullptr)
                tree.InsertItem(L"child", 0, 0, change->itemNew.hItem);
        }
        return 0;
    };
    EXPECT_TRUE(tree.ItemHasChildren(root)) << "asked back: not read yet";
    EXPECT_FALSE(tree.Expand(root, TVE_EXPAND));
    EXPECT_EQ(tree.GetItemState(root, TVIS_EXPANDED), 0u);
    veto = false;
    // A tap on the button opens the item.
    ui::testing::Tap(OnScreen(tree, 5, tree.RowHeight() / 2));
    Pump();
    EXPECT_EQ(tree.GetItemState(root, TVIS_EXPANDED), TVIS_EXPANDED);
    const HTREEITEM child = tree.GetChildItem(root);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(tree.GetItemText(child), L"child");
    EXPECT_EQ(tree.GetParentItem(child), root);
    EXPECT_EQ(actions, (std::vector<UINT>{TVE_EXPAND, TVE_EXPAND}));

    // Selecting the child, then closing the root, moves the selection up.
    tree.SelectItem(child);
    // Exactly one in the whole test so far, so the tap on the button opened the root without
    // selecting it.
    EXPECT_EQ(parent.CountOf(TVN_SELCHANGED), 1);
    tree.Expand(root, TVE_COLLAPSE);
    EXPECT_EQ(tree.GetSelectedItem(), root);
    EXPECT_EQ(actions.back(), TVE_COLLAPSE);

    // A stale handle is refused.
    EXPECT_TRUE(tree.DeleteItem(child));
    // The handle now names a deleted item: selecting it must fail and its text must read as empty.
    EXPECT_FALSE(tree.SelectItem(child));
    EXPECT_EQ(tree.GetItemText(child), L"");
    EXPECT_EQ(tree.GetCount(), 1u);

    // A parameter of 0 takes the button away.
    TVITEM item{};
    // Only the parameter is changed. The children field is still the callback, so the next query
    // asks the parent again and gets 0.
    item.mask = TVIF_PARAM;
    item.hItem = root;
    item.lParam = 0;
    tree.SetItem(&item);
    EXPECT_FALSE(tree.ItemHasChildren(root));
}

TEST_F(ControlsTest, TreeDoubleTapTogglesUnlessTheParentTookIt)
{
    CTreeCtrl tree;
    ASSERT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS, RECT{0, 0, 240, 200}, &parent, 1024));
    const HTREEITEM root = tree.InsertItem(L"root", 0, 0);
    tree.InsertItem(L"child", 0, 0, root);
    LRESULT answer = 1;
    // The answer is captured by reference, so changing the variable between the double taps
    // changes what the parent returns.
    parent.onNotify = [&](NMHDR* header) -> LRESULT { return header->code == NM_DBLCLK ? answer : 0; };
    // Column 60 is well clear of the button at the left, which would toggle the item on a single
    // tap.
    ui::testing::DoubleTap(OnScreen(tree, 60, tree.RowHeight() / 2));
    Pump();
    EXPECT_EQ(tree.GetItemState(root, TVIS_EXPANDED), 0u);
    answer = 0;
    ui::testing::DoubleTap(OnScreen(tree, 60, tree.RowHeight() / 2));
    Pump();
    EXPECT_EQ(tree.GetItemState(root, TVIS_EXPANDED), TVIS_EXPANDED);
    EXPECT_EQ(tree.GetSelectedItem(), root);
}

// ---- drop-down list, check box, progress bar

TEST_F(ControlsTest, DropDownChoiceNotifiesAndOutOfRangeClears)
{
    CComboBox combo;
    ASSERT_TRUE(combo.Create(WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, RECT{10, 10, 200, 30}, &parent, 1006));
    for (const wchar_t* text : {L"400KB", L"600KB", L"800KB"})
        combo.SetItemData(combo.AddString(text), 7);
    // With three items index 5 does not exist, so the call fails and nothing is selected.
    EXPECT_EQ(combo.SetCurSel(5), CB_ERR);
    EXPECT_EQ(combo.GetCurSel(), CB_ERR);
    // A start of -1 searches from the first item. The next check shows that the match respects
    // case.
    EXPECT_EQ(combo.FindStringExact(-1, L"600KB"), 1);
    EXPECT_EQ(combo.FindStringExact(-1, L"600kb"), CB_ERR);
    // Queued before the tap so the choice is ready when the list opens. The numbers count from 1,
    // which makes 3 index 2, and 0 stands for closing without a choice.
    ui::testing::ScriptPopupMenus({3});  // the third item
    ui::testing::Tap(OnScreen(combo, 20, 5));
    Pump();
    EXPECT_EQ(combo.GetCurSel(), 2);
    const auto commands = parent.Of(WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(HIWORD(commands[0]), CBN_SELCHANGE);
    EXPECT_EQ(LOWORD(commands[0]), 1006);
    ui::testing::ScriptPopupMenus({0});  // dismissed
    combo.ShowDropDown();
    EXPECT_EQ(combo.GetCurSel(), 2);
    // Closing the list without choosing keeps the selection and sends the parent nothing new.
    EXPECT_EQ(parent.Of(WM_COMMAND).size(), 1u);
}

TEST_F(ControlsTest, CheckBoxToggleAndProgressClamp)
{
    CButton box;
    ASSERT_TRUE(box.Create(L"FLV", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, RECT{10, 10, 200, 30}, &parent, 1035));
    EXPECT_EQ(box.GetCheck(), BST_UNCHECKED);
    ui::testing::Tap(OnScreen(box, 5, 5));
    Pump();
    EXPECT_EQ(box.SendMessageW(BM_GETCHECK), BST_CHECKED);
    ui::testing::Tap(OnScreen(box, 5, 5));
    Pump();
    EXPECT_EQ(box.GetCheck(), BST_UNCHECKED);
    // BS_AUTOCHECKBOX makes the box toggle itself; the parent is only told, once for each tap.
    EXPECT_EQ(parent.Of(WM_COMMAND).size(), 2u);

    CProgressCtrl bar;
    ASSERT_TRUE(bar.Create(WS_CHILD | WS_VISIBLE, RECT{10, 100, 110, 130}, &parent, 1041));
    bar.SetRange(0, 100);
    // SetPos returns the previous position, 0, while the 150 asked for is cut to the maximum of
    // 100.
    EXPECT_EQ(bar.SetPos(150), 0);
    EXPECT_EQ(bar.GetPos(), 100);
    bar.SetPos(50);
    Pump();
    int width = 0, height = 0;
    const auto pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
    // Half of a bar 100 wide is filled, from column 10 to 60: column 30 shows the bar's colour and
    // column 90 the background.
    EXPECT_EQ(uitest::PixelAt(pixels, width, 10 + 20, kTop + 115), RGB(0, 0, 128));
    EXPECT_EQ(uitest::PixelAt(pixels, width, 10 + 80, kTop + 115), RGB(255, 255, 255));
}

// ---- window scroll bar

TEST_F(ControlsTest, ScrollInfoClampsAndScrollingMovesChildrenButNotTheBar)
{
    RecordingWnd form;
    ASSERT_TRUE(form.Create(nullptr, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL, RECT{0, 0, 240, 200}, &parent, 5));
    CStatic label;
    ASSERT_TRUE(label.Create(L"x", WS_CHILD | WS_VISIBLE, RECT{10, 40, 100, 60}, &form));
    // The requested position 1000 is too large. With a maximum of 500 and a page of 200 the last
    // valid one is 500 - 200 + 1 = 301.
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 1, 500, 200, 1000, 0};
    EXPECT_EQ(SetScrollInfo(form.m_hWnd, SB_VERT, &info, TRUE), 301) << "position at most max - page + 1";
    const HWND bar = GetScrollBarWindow(form.m_hWnd, SB_VERT);
    ASSERT_NE(bar, nullptr);
    RECT barBefore{};
    ::GetWindowRect(bar, &barBefore);
    // Moves the children up by 30, so the label goes from 40 to 10. The scroll bar is a window as
    // well but must stay at the edge.
    ScrollWindowEx(form.m_hWnd, 0, -30, nullptr, nullptr, nullptr, nullptr, SW_SCROLLCHILDREN);
    RECT labelRect{};
    label.GetWindowRect(&labelRect);
    form.ScreenToClient(&labelRect);
    EXPECT_EQ(labelRect.top, 10);
    RECT barAfter{};
    ::GetWindowRect(bar, &barAfter);
    EXPECT_EQ(barAfter.top, barBefore.top);

    // A tap on the bar below the thumb asks for a page down.
    SetScrollPos(form.m_hWnd, SB_VERT, 1, TRUE);
    Pump();
    // Position 1 is the minimum and puts the thumb at the top. A page of 200 in a range of 500
    // covers well under half the bar, so row 190 of 200 lies below it.
    POINT below{2, 190};
    ::ClientToScreen(bar, &below);
    ui::testing::Tap(below);
    Pump();
    const auto scrolls = form.Of(WM_VSCROLL);
    ASSERT_EQ(scrolls.size(), 2u);
    EXPECT_EQ(LOWORD(scrolls[0]), SB_PAGEDOWN);
    EXPECT_EQ(LOWORD(scrolls[1]), SB_ENDSCROLL);
}

// ---- the wait that serves sent messages

TEST_F(ControlsTest, SentMessagesAreServedWhileWaitingAndPostsWait)
{
    int sentSeen = 0;
    bool postSeen = false;
    // A sent message runs on the thread that owns the window, here the test's own, so the counters
    // it changes need no lock.
    parent.hook = [&](UINT message, WPARAM, LPARAM, LRESULT& result) {
        if (message == WM_APP + 1) {
            ++sentSeen;
            result = 42;
            return true;
        }
        if (message == WM_APP + 2)
            postSeen = true;
        return false;
    };
    // Posted before the wait begins, so it is already queued and would be seen if the wait
    // dispatched posted messages.
    parent.PostMessageW(WM_APP + 2);
    // Atomic because the worker sets it while the test thread polls it.
    std::atomic<bool> done{false};
    LRESULT answer = 0;
    const HWND target = parent.m_hWnd;
    // Each SendMessageW blocks the worker until the test thread handles the message. A wait that
    // did not serve sent messages would hold up both threads.
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            answer = ::SendMessageW(target, WM_APP + 1, 0, 0);
        // Set before the wake-up, or the waiting thread could wake, still find it false and go
        // back to waiting.
        done = true;
        ui::WakeSentMessageWait();
    });
    const bool finished = ui::WaitServingSentMessages([&] { return done.load(); }, 20000);
    // Joined before answer is read: it is a plain variable written by the worker, and the join
    // makes its last value visible here.
    worker.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(sentSeen, 3);
    EXPECT_EQ(answer, 42);
    EXPECT_FALSE(postSeen) << "posted messages stay queued during the wait";
    Pump();
    EXPECT_TRUE(postSeen);
}

}  // namespace

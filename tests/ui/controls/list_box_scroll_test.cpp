// The list box's scrolling: its scroll bar while the entries do not fit, the wheel, the bar's own
// taps, and the stylus that drags the entries (choosing nothing) or taps one (choosing it).
#include <Qt>

#include "tests/ui/ui_fixture.h"

namespace {

using uitest::kTop;
using uitest::RecordingWnd;

constexpr int kItem = 40;

// Owner-drawn entries of 40 pixels that count the selection changes reflected to them.
class ScrollList : public CListBox {
public:
    int selChanges = 0;
    int widestItem = 0;
    void MeasureItem(MEASUREITEMSTRUCT* item) override { item->itemHeight = kItem; }
    void DrawItem(DRAWITEMSTRUCT* item) override
    {
        widestItem = std::max<int>(widestItem, item->rcItem.right - item->rcItem.left);
        CDC* dc = CDC::FromHandle(item->hDC);
        dc->FillSolidRect(&item->rcItem, (item->itemState & ODS_SELECTED) ? RGB(96, 122, 135) : RGB(0, 0, 0));
    }
    BOOL OnSelChange() override
    {
        ++selChanges;
        return TRUE;
    }
};

class ListBoxScroll : public uitest::UiTest {
protected:
    // A list 200 pixels high (five entries) with `count` entries, entry 0 selected.
    void Make(int count, DWORD extraStyle = WS_VSCROLL)
    {
        ASSERT_TRUE(parent.Create(nullptr, L"p", WS_POPUP | WS_VISIBLE, RECT{0, kTop, 240, 294}, nullptr, 0));
        ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | LBS_NOTIFY | LBS_OWNERDRAWVARIABLE | LBS_HASSTRINGS | extraStyle,
                                RECT{0, 0, 240, 200}, &parent, 32950));
        for (int i = 0; i < count; ++i)
            list.AddString(L"");
        list.SetCurSel(0);
        Pump();
    }
    HWND Bar() const { return GetScrollBarWindow(list.m_hWnd, SB_VERT); }
    bool BarShown() const { return Bar() && ::IsWindowVisible(Bar()); }
    SCROLLINFO Info() const
    {
        SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
        GetScrollInfo(list.m_hWnd, SB_VERT, &info);
        return info;
    }
    // A point of the list on the screen, left of the bar.
    POINT At(int y) const
    {
        POINT p{60, y};
        list.ClientToScreen(&p);
        return p;
    }
    void Drag(int fromY, int toY)
    {
        ui::testing::Drag(At(fromY), At(toY));
        Pump();
    }
    void Tap(int y)
    {
        ui::testing::Tap(At(y));
        Pump();
    }

    RecordingWnd parent;
    ScrollList list;
};

TEST_F(ListBoxScroll, TheBarShowsOnlyWhileTheEntriesDoNotFit)
{
    Make(5);
    EXPECT_FALSE(BarShown()) << "five entries fill the list exactly";
    EXPECT_EQ(list.GetMaxTopIndex(), 0);
    list.AddString(L"");
    Pump();
    ASSERT_TRUE(BarShown());
    SCROLLINFO info = Info();
    EXPECT_EQ(info.nMin, 0);
    EXPECT_EQ(info.nMax, 5);
    EXPECT_EQ(info.nPage, 5u);
    EXPECT_EQ(info.nPos, 0);
    // The entries end where the bar begins.
    RECT bar{};
    ::GetWindowRect(Bar(), &bar);
    RECT item{};
    list.GetItemRect(0, &item);
    EXPECT_EQ(item.right, 240 - (bar.right - bar.left));
    list.widestItem = 0;
    list.Invalidate(TRUE);
    Pump();
    EXPECT_EQ(list.widestItem, item.right);
    list.DeleteString(5);
    Pump();
    EXPECT_FALSE(BarShown());
    list.ResetContent();
    Pump();
    EXPECT_FALSE(BarShown());
}

TEST_F(ListBoxScroll, AListWithoutTheStyleHasNoBar)
{
    Make(10, 0);
    EXPECT_EQ(Bar(), nullptr);
    // It still scrolls under the stylus.
    Drag(180, 100);
    EXPECT_EQ(list.GetTopIndex(), 2);
}

TEST_F(ListBoxScroll, TheWheelMovesAnEntryANotchAndTheBarFollows)
{
    Make(10);
    ASSERT_EQ(list.GetMaxTopIndex(), 5);
    const struct {
        int notches;  // positive: towards the user, down the list
        int top;
    } steps[] = {{1, 1}, {2, 3}, {-1, 2}, {10, 5}, {-20, 0}};
    for (const auto& step : steps) {
        ui::testing::Wheel(At(100), -step.notches * 120);
        Pump();
        EXPECT_EQ(list.GetTopIndex(), step.top) << step.notches;
        EXPECT_EQ(GetScrollPos(list.m_hWnd, SB_VERT), step.top) << step.notches;
    }
    EXPECT_EQ(list.selChanges, 0);
    EXPECT_EQ(list.GetCurSel(), 0);
}

TEST_F(ListBoxScroll, ADragScrollsWithTheStylusAndChoosesNothing)
{
    Make(10);
    const struct {
        int fromY, toY;
        int top;
    } drags[] = {
        {180, 60, 3},   // up three entries
        {60, 100, 2},   // down one
        {190, 0, 5},    // past the end: the last entry stays at the bottom
        {10, 190, 0},   // far down: back at the top
        {10, 100, 0},   // and no further
        {121, 100, 1},  // half an entry or more moves it
        {119, 100, 1},  // less does not
    };
    for (const auto& drag : drags) {
        Drag(drag.fromY, drag.toY);
        EXPECT_EQ(list.GetTopIndex(), drag.top) << drag.fromY << " -> " << drag.toY;
        EXPECT_EQ(GetScrollPos(list.m_hWnd, SB_VERT), drag.top) << drag.fromY << " -> " << drag.toY;
    }
    EXPECT_EQ(list.selChanges, 0);
    EXPECT_EQ(list.GetCurSel(), 0);
    int notified = 0;
    for (const auto& r : parent.log)
        notified += r.message == WM_COMMAND;
    EXPECT_EQ(notified, 0);
}

TEST_F(ListBoxScroll, ATapOrAJitterWithinTheThresholdChoosesTheEntry)
{
    Make(10);
    Drag(180, 60);
    ASSERT_EQ(list.GetTopIndex(), 3);
    Tap(kItem + 10);
    EXPECT_EQ(list.GetCurSel(), 4);
    EXPECT_EQ(list.selChanges, 1);
    // A stylus that wanders less than the threshold still taps.
    const int slack = CListBox::DragThreshold();
    Drag(2 * kItem + 10, 2 * kItem + 10 + slack);
    EXPECT_EQ(list.GetCurSel(), 5);
    EXPECT_EQ(list.selChanges, 2);
    EXPECT_EQ(list.GetTopIndex(), 3);
    // One pixel more is a drag.
    Drag(3 * kItem + 10, 3 * kItem + 10 + slack + 1);
    EXPECT_EQ(list.GetCurSel(), 5);
    EXPECT_EQ(list.selChanges, 2);
}

TEST_F(ListBoxScroll, TheBarsPagesAndKeysMoveTheEntriesAndTheBar)
{
    Make(12);
    ASSERT_EQ(list.GetMaxTopIndex(), 7);
    // A tap below the thumb pages down a page less one entry.
    RECT bar{};
    ::GetWindowRect(Bar(), &bar);
    ui::testing::Tap(POINT{(bar.left + bar.right) / 2, bar.bottom - 4});
    Pump();
    EXPECT_EQ(list.GetTopIndex(), 4);
    EXPECT_EQ(GetScrollPos(list.m_hWnd, SB_VERT), 4);
    // The selection moved out of view below brings the entries along.
    list.SetFocus();
    for (int i = 0; i < 10; ++i)
        ui::testing::PressQtKey(Qt::Key_Down);
    Pump();
    EXPECT_EQ(list.GetCurSel(), 10);
    EXPECT_EQ(list.GetTopIndex(), 6);
    EXPECT_EQ(GetScrollPos(list.m_hWnd, SB_VERT), 6);
    // The thumb dragged to the top.
    list.SendMessageW(WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 0), 0);
    EXPECT_EQ(list.GetTopIndex(), 0);
    list.SendMessageW(WM_VSCROLL, MAKEWPARAM(SB_BOTTOM, 0), 0);
    EXPECT_EQ(list.GetTopIndex(), 7);
}

TEST_F(ListBoxScroll, TheBarMovesWithTheListsRightEdge)
{
    Make(10);
    list.MoveWindow(0, 0, 200, 160, TRUE);
    Pump();
    RECT bar{};
    ::GetWindowRect(Bar(), &bar);
    list.ScreenToClient(&bar);
    EXPECT_EQ(bar.right, 200);
    EXPECT_EQ(bar.bottom, 160);
    EXPECT_EQ(list.GetMaxTopIndex(), 6);
    SCROLLINFO info = Info();
    EXPECT_EQ(info.nPage, 4u);
}

}  // namespace

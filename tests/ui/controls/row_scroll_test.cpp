// The tree view and the list view scroll as the list box does: a bar while their rows do not fit,
// the wheel, a drag that chooses nothing, a tap that selects; a bar that goes when the rows come to
// fit while the control is hidden; and texts too long for a row that end with an ellipsis before
// the bar instead of at the edge.
#include <memory>
#include <string>

#include "tests/ui/ui_fixture.h"

namespace {

using uitest::kTop;
using uitest::OnScreen;
using uitest::RecordingWnd;

// One control of rows, as the tests drive it.
class Rows {
public:
    virtual ~Rows() = default;
    virtual bool Create(CWnd& parent, const RECT& rect) = 0;
    virtual CWnd& Window() = 0;
    virtual void Add(const std::wstring& text) = 0;
    virtual void RemoveAll() = 0;
    virtual int Top() const = 0;
    // The selected row, or -1.
    virtual int Selected() const = 0;
    // Where the rows begin (below a header) and their height.
    virtual int RowsTop() const = 0;
    virtual int RowHeight() const = 0;
};

class TreeRows : public Rows {
public:
    bool Create(CWnd& parent, const RECT& rect) override
    {
        return tree.Create(WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS, rect, &parent, 1024);
    }
    CWnd& Window() override { return tree; }
    void Add(const std::wstring& text) override { tree.InsertItem(text.c_str(), 0, 0); }
    void RemoveAll() override { tree.DeleteAllItems(); }
    int Top() const override { return tree.GetTopIndex(); }
    int Selected() const override
    {
        int row = 0;
        for (HTREEITEM at = tree.GetChildItem(TVI_ROOT); at; at = tree.GetNextSiblingItem(at), ++row)
            if (at == tree.GetSelectedItem())
                return row;
        return -1;
    }
    int RowsTop() const override { return 0; }
    int RowHeight() const override { return tree.RowHeight(); }

    CTreeCtrl tree;
};

class ListViewRows : public Rows {
public:
    bool Create(CWnd& parent, const RECT& rect) override
    {
        if (!list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, rect, &parent, 1002))
            return false;
        list.InsertColumn(0, L"name", LVCFMT_LEFT, rect.right - rect.left);
        return true;
    }
    CWnd& Window() override { return list; }
    void Add(const std::wstring& text) override { list.InsertItem(list.GetItemCount(), text.c_str()); }
    void RemoveAll() override { list.DeleteAllItems(); }
    int Top() const override { return list.GetTopIndex(); }
    int Selected() const override { return list.GetNextItem(-1, LVNI_SELECTED); }
    int RowsTop() const override { return list.HeaderHeight(); }
    int RowHeight() const override { return list.RowHeight(); }

    CListCtrl list;
};

enum class Kind { Tree, ListView };

class RowScroll : public uitest::UiTest, public testing::WithParamInterface<Kind> {
protected:
    static constexpr int kWidth = 240;
    static constexpr int kHeight = 200;

    void SetUp() override
    {
        UiTest::SetUp();
        ASSERT_TRUE(parent.Create(nullptr, L"p", WS_POPUP | WS_VISIBLE, RECT{0, kTop, kWidth, 294}, nullptr, 0));
        if (GetParam() == Kind::Tree)
            rows = std::make_unique<TreeRows>();
        else
            rows = std::make_unique<ListViewRows>();
        ASSERT_TRUE(rows->Create(parent, RECT{0, 0, kWidth, kHeight}));
        Pump();
    }
    void TearDown() override
    {
        rows.reset();
        parent.DestroyWindow();
        UiTest::TearDown();
    }
    void Add(int count)
    {
        for (int i = 0; i < count; ++i)
            rows->Add(L"row " + std::to_wstring(i));
        Pump();
    }
    int Fitting() const { return (kHeight - rows->RowsTop()) / rows->RowHeight(); }
    HWND Bar() { return GetScrollBarWindow(rows->Window().m_hWnd, SB_VERT); }
    bool BarShown() { return Bar() && ::IsWindowVisible(Bar()); }
    // A point in the middle of shown row `shown` (0: the top one), left of the bar.
    POINT RowPoint(int shown)
    {
        return OnScreen(rows->Window(), 60, rows->RowsTop() + shown * rows->RowHeight() + rows->RowHeight() / 2);
    }

    RecordingWnd parent;
    std::unique_ptr<Rows> rows;
};

TEST_P(RowScroll, TheBarShowsOnlyWhileTheRowsDoNotFit)
{
    Add(Fitting());
    EXPECT_FALSE(BarShown()) << "the rows fill the control exactly";
    Add(3);
    ASSERT_TRUE(BarShown());
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(rows->Window().m_hWnd, SB_VERT, &info));
    EXPECT_EQ(info.nMax, Fitting() + 2);
    EXPECT_EQ(info.nPage, static_cast<UINT>(Fitting()));
    EXPECT_EQ(info.nPos, 0);
    rows->RemoveAll();
    Pump();
    EXPECT_FALSE(BarShown());
}

TEST_P(RowScroll, TheWheelAndADragScrollAndATapSelects)
{
    Add(40);
    ASSERT_TRUE(BarShown());
    ui::testing::Wheel(RowPoint(1), -3 * 120);
    Pump();
    EXPECT_EQ(rows->Top(), 3);
    EXPECT_EQ(GetScrollPos(rows->Window().m_hWnd, SB_VERT), 3);
    // Four rows up under the stylus; nothing is chosen.
    ui::testing::Drag(RowPoint(6), RowPoint(2));
    Pump();
    EXPECT_EQ(rows->Top(), 7);
    EXPECT_EQ(GetScrollPos(rows->Window().m_hWnd, SB_VERT), 7);
    EXPECT_EQ(rows->Selected(), -1);
    // Past the end the last row stays at the bottom.
    ui::testing::Wheel(RowPoint(1), -100 * 120);
    Pump();
    EXPECT_EQ(rows->Top(), 40 - Fitting());
    // A tap selects the row under it.
    ui::testing::Tap(RowPoint(2));
    Pump();
    EXPECT_EQ(rows->Selected(), 40 - Fitting() + 2);
    // A tap on the bar above its thumb pages back.
    RECT bar{};
    ::GetWindowRect(Bar(), &bar);
    ui::testing::Tap(POINT{(bar.left + bar.right) / 2, bar.top + 2});
    Pump();
    EXPECT_EQ(rows->Top(), 40 - Fitting() - (Fitting() - 1));
}

TEST_P(RowScroll, RowsThatCameToFitWhileTheControlWasHiddenShowNoBar)
{
    Add(40);
    ASSERT_TRUE(BarShown());
    rows->Window().ShowWindow(SW_HIDE);
    rows->RemoveAll();
    Add(2);
    rows->Window().ShowWindow(SW_SHOW);
    Pump();
    EXPECT_FALSE(BarShown());
}

TEST_P(RowScroll, ALongTextEndsWithAnEllipsisBeforeTheBar)
{
    // Every row as wide as a W can make it; enough of them for the bar.
    for (int i = 0; i < 40; ++i)
        rows->Add(std::wstring(120, L'W'));
    Pump();
    ASSERT_TRUE(BarShown());
    RECT bar{};
    ::GetWindowRect(Bar(), &bar);
    rows->Window().ScreenToClient(&bar);
    int width = 0, height = 0;
    const auto pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
    // Row 1 (not selected), just left of the bar: the ellipsis' dots stand on a line or two of
    // pixels; W's cut at the edge would fill the height of a letter.
    const int rowTop = kTop + rows->RowsTop() + rows->RowHeight();
    int inkedLines = 0;
    for (int y = rowTop + 1; y < rowTop + rows->RowHeight() - 1; ++y) {
        bool ink = false;
        for (int x = bar.left - 12; x < bar.left - 1 && !ink; ++x) {
            const COLORREF c = uitest::PixelAt(pixels, width, x, y);
            ink = GetRValue(c) + GetGValue(c) + GetBValue(c) < 3 * 160;
        }
        inkedLines += ink;
    }
    EXPECT_GT(inkedLines, 0) << "no ellipsis";
    EXPECT_LE(inkedLines, 3) << "the text runs up to the bar";
}

INSTANTIATE_TEST_SUITE_P(Controls, RowScroll, testing::Values(Kind::Tree, Kind::ListView),
                         [](const testing::TestParamInfo<Kind>& info) {
                             return info.param == Kind::Tree ? std::string("Tree") : std::string("ListView");
                         });

class TreeScroll : public uitest::UiTest {};

// Closing an open item scrolled to its end brings the rows back into view, without a bar.
TEST_F(TreeScroll, ClosingAScrolledItemBringsTheRowsBack)
{
    RecordingWnd parent;
    ASSERT_TRUE(parent.Create(nullptr, L"p", WS_POPUP | WS_VISIBLE, RECT{0, kTop, 240, 294}, nullptr, 0));
    CTreeCtrl tree;
    ASSERT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS, RECT{0, 0, 240, 200}, &parent, 1024));
    const HTREEITEM top = tree.InsertItem(L"top", 0, 0);
    for (int i = 0; i < 30; ++i)
        tree.InsertItem((L"child " + std::to_wstring(i)).c_str(), 0, 0, top);
    tree.InsertItem(L"next", 0, 0);
    ASSERT_TRUE(tree.Expand(top, TVE_EXPAND));
    Pump();
    const HWND bar = GetScrollBarWindow(tree.m_hWnd, SB_VERT);
    ASSERT_TRUE(bar && ::IsWindowVisible(bar));
    tree.SendMessageW(WM_VSCROLL, MAKEWPARAM(SB_BOTTOM, 0), 0);
    EXPECT_GT(tree.GetTopIndex(), 20);
    ASSERT_TRUE(tree.Expand(top, TVE_COLLAPSE));
    Pump();
    EXPECT_EQ(tree.GetTopIndex(), 0);
    EXPECT_FALSE(::IsWindowVisible(bar));
    tree.DestroyWindow();
    parent.DestroyWindow();
}

}  // namespace

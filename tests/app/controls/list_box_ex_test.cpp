// The recommendation list: paging, measuring, taps and keys, classes, and what it draws.
#include <gtest/gtest.h>

#include <Qt>

#include <cstdlib>
#include <functional>

#include "app/controls/list_box_ex.h"
#include "port/ui/afx.h"
#include "port/ui/testing.h"
#include "tests/app/fake_recmd_source.h"

namespace apptest {
namespace {

TEST(ListBoxExRules, PagingMovesAPageLessOneAndNeverTheWrongWay)
{
    const struct {
        int selected, count, pageItems;
        bool forward;
        int expected;
    } cases[] = {
        {8, 10, 4, true, 9},   // stops at the last entry
        {1, 10, 4, false, 0},  // stops at the first
        {5, 10, 4, true, 8},
        {5, 10, 4, false, 2},
        // A page too low for one entry (or not measured yet) still moves one entry the right way.
        {3, 10, 0, true, 4},
        {3, 10, 0, false, 2},
        {3, 10, 1, true, 4},
        {3, 10, 1, false, 2},
        {0, 10, 0, false, 0},
        {9, 10, 0, true, 9},
        // Nothing selected counts from the first entry; an empty list has nowhere to go.
        {-1, 10, 4, true, 3},
        {0, 0, 4, true, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ListPageTarget(c.selected, c.count, c.pageItems, c.forward), c.expected)
            << c.selected << " of " << c.count << ", " << c.pageItems << " a page, forward " << c.forward;
}

TEST(ListBoxExRules, PrefixesShowClassesAndGrouping)
{
    RecmdRow open{L"t", L"", L"", true, true, 0};
    RecmdRow closed{L"t", L"", L"", true, false, 1};
    RecmdRow item{L"t", L"s", L"u", false, false, 0};
    EXPECT_EQ(ListEntryPrefix(open, true), L" - ");
    EXPECT_EQ(ListEntryPrefix(closed, true), L" + ");
    EXPECT_EQ(ListEntryPrefix(item, true), L"     ");
    EXPECT_EQ(ListEntryPrefix(item, false), L"");
}

// The list's parent, at the top of the work area.
class ListHost : public CWnd {};

class ListBoxExTest : public testing::TestWithParam<int> {
protected:
    static constexpr int kTop = 26;

    ListBoxExTest() : session(GetParam()), scale(GetParam() / 96) {}

    // A list `height` pixels (at 96 dpi) high, filled from `source`.
    void Make(std::unique_ptr<FakeRecmdSource> source, int height)
    {
        fake = source.get();
        host.Create(nullptr, L"", WS_VISIBLE, RECT{0, kTop, 240 * scale, kTop + 268 * scale}, nullptr, 0);
        ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE, RECT{0, 0, 240 * scale, height * scale}, &host, 32950));
        list.SetSource(std::move(source));
        list.SetItemChosen([this](const std::wstring& url, const std::wstring& title) {
            chosen.push_back({url, title});
        });
        ASSERT_TRUE(list.Fill(0));
        ui::testing::ProcessEvents();
    }
    POINT EntryPoint(int index)
    {
        RECT item{};
        list.GetItemRect(index, &item);
        return POINT{item.left + 20 * scale, kTop + (item.top + item.bottom) / 2};
    }
    void Tap(int index)
    {
        ui::testing::Tap(EntryPoint(index));
        ui::testing::ProcessEvents();
    }
    void Key(int qtKey)
    {
        list.SetFocus();
        ui::testing::PressQtKey(qtKey);
        ui::testing::ProcessEvents();
    }
    COLORREF Pixel(int x, int y)
    {
        int width = 0;
        int height = 0;
        const auto pixels = ui::testing::GrabHandsetScreenPixels(&width, &height);
        const std::uint32_t argb = pixels.at(static_cast<std::size_t>(kTop + y) * width + x);
        return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
    }

    struct Choice {
        std::wstring url;
        std::wstring title;
    };
    ui::testing::Session session;
    int scale;
    ListHost host;
    CListBoxEx list;
    FakeRecmdSource* fake = nullptr;
    std::vector<Choice> chosen;
};

TEST_P(ListBoxExTest, EntriesAreFortyPixelsAtNinetySixDpiAndEightyAtTwiceThat)
{
    Make(FakeRecmdSource::Flat(10), 200);
    EXPECT_EQ(list.GetCount(), 10);
    EXPECT_EQ(list.GetCurSel(), 0);
    EXPECT_EQ(list.ItemHeight(), 40 * scale);
    EXPECT_EQ(list.GetItemHeight(3), 40 * scale);
    EXPECT_EQ(list.PageItems(), 5);
}

TEST_P(ListBoxExTest, LeftAndRightKeysPageAndStopAtTheEnds)
{
    Make(FakeRecmdSource::Flat(10), 160);
    ASSERT_EQ(list.PageItems(), 4);
    list.SetCurSel(8);
    Key(Qt::Key_Right);
    EXPECT_EQ(list.GetCurSel(), 9);
    EXPECT_EQ(list.GetTopIndex(), 9);
    list.SetCurSel(5);
    Key(Qt::Key_Left);
    EXPECT_EQ(list.GetCurSel(), 2);
    Key(Qt::Key_Left);
    EXPECT_EQ(list.GetCurSel(), 0);
    EXPECT_TRUE(chosen.empty());
}

TEST_P(ListBoxExTest, AListLowerThanOneEntryPagesTheRightWay)
{
    Make(FakeRecmdSource::Flat(10), 30);
    ASSERT_EQ(list.PageItems(), 0);
    list.SetCurSel(3);
    Key(Qt::Key_Right);
    EXPECT_EQ(list.GetCurSel(), 4);
    Key(Qt::Key_Left);
    Key(Qt::Key_Left);
    EXPECT_EQ(list.GetCurSel(), 2);
}

TEST_P(ListBoxExTest, ATapSelectsAndASecondTapChoosesTheItem)
{
    Make(FakeRecmdSource::Flat(5), 200);
    Tap(2);
    EXPECT_EQ(list.GetCurSel(), 2);
    EXPECT_TRUE(chosen.empty());
    Tap(2);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].title, L"节目 2");
    EXPECT_EQ(chosen[0].url, L"http://127.0.0.1/seed/节目 2.kxs");
    // Enter and the action key choose the selected item too.
    Key(Qt::Key_Down);
    Key(Qt::Key_Return);
    Key(Qt::Key_Space);
    ASSERT_EQ(chosen.size(), 3u);
    EXPECT_EQ(chosen[1].title, L"节目 3");
    EXPECT_EQ(chosen[2].title, L"节目 3");
}

TEST_P(ListBoxExTest, OpeningAClassClosesTheOpenOneAndSelectsIt)
{
    Make(FakeRecmdSource::Classes(), 200);
    // 电影 open with its three items, then 音乐 and 新闻.
    ASSERT_EQ(list.GetCount(), 6);
    ASSERT_TRUE(list.IsGrouped());
    Tap(4);
    Tap(4);
    ASSERT_EQ(list.GetCount(), 5);
    EXPECT_EQ(list.GetCurSel(), 1);
    EXPECT_EQ(list.RowAt(1)->title, L"音乐");
    EXPECT_TRUE(list.RowAt(1)->expanded);
    EXPECT_FALSE(list.RowAt(0)->expanded);
    EXPECT_EQ(list.RowAt(2)->title, L"晨曲");
    EXPECT_TRUE(chosen.empty());
    // The same class again closes it.
    Key(Qt::Key_Return);
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetCurSel(), 1);
}

TEST_P(ListBoxExTest, EntriesAreCopiesThatOutliveTheirSource)
{
    Make(FakeRecmdSource::Flat(4), 200);
    // The catalogue goes (its items with it) and has nothing to show any more.
    list.SetSource(std::make_unique<FakeRecmdSource>());
    EXPECT_FALSE(list.Fill(0));
    EXPECT_EQ(list.GetCount(), 4);
    list.Invalidate(TRUE);
    list.UpdateWindow();
    Tap(1);
    Tap(1);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].title, L"节目 1");
}

TEST_P(ListBoxExTest, TheSelectedEntryHasAGradientAndTheOthersAreBlack)
{
    Make(FakeRecmdSource::Flat(4), 200);
    list.SetCurSel(1);
    list.UpdateWindow();
    ui::testing::ProcessEvents();
    const int x = 236 * scale;
    const int h = 40 * scale;
    auto near = [](COLORREF got, COLORREF want) {
        return std::abs(GetRValue(got) - GetRValue(want)) <= 6 && std::abs(GetGValue(got) - GetGValue(want)) <= 6 &&
               std::abs(GetBValue(got) - GetBValue(want)) <= 6;
    };
    EXPECT_TRUE(near(Pixel(x, h + 2), RGB(96, 122, 135))) << std::hex << Pixel(x, h + 2);
    EXPECT_TRUE(near(Pixel(x, 2 * h - 1), RGB(45, 60, 73))) << std::hex << Pixel(x, 2 * h - 1);
    EXPECT_EQ(Pixel(x, h / 2), RGB(0, 0, 0));
    EXPECT_EQ(Pixel(x, 2 * h + h / 2), RGB(0, 0, 0));
}

TEST_P(ListBoxExTest, ALongListHasABarAndScrollsUnderTheWheelAndTheStylus)
{
    Make(FakeRecmdSource::Flat(10), 200);
    const HWND bar = GetScrollBarWindow(list.m_hWnd, SB_VERT);
    ASSERT_TRUE(bar && ::IsWindowVisible(bar)) << "ten entries of which five fit";
    // The wheel: an entry a notch, towards the user down the list.
    ui::testing::Wheel(EntryPoint(1), -2 * 120);
    ui::testing::ProcessEvents();
    EXPECT_EQ(list.GetTopIndex(), 2);
    EXPECT_EQ(GetScrollPos(list.m_hWnd, SB_VERT), 2);
    // The stylus drags the entries along: two entries up.
    const POINT from = EntryPoint(4);
    ui::testing::Drag(from, POINT{from.x, from.y - 2 * 40 * scale});
    ui::testing::ProcessEvents();
    EXPECT_EQ(list.GetTopIndex(), 4);
    EXPECT_EQ(GetScrollPos(list.m_hWnd, SB_VERT), 4);
    EXPECT_EQ(list.GetCurSel(), 0);
    EXPECT_TRUE(chosen.empty());
    // Taps still select and choose.
    Tap(6);
    EXPECT_EQ(list.GetCurSel(), 6);
    EXPECT_TRUE(chosen.empty());
    Tap(6);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].title, L"节目 6");
}

TEST_P(ListBoxExTest, ADragFromTheSelectedEntryChoosesNothing)
{
    Make(FakeRecmdSource::Flat(10), 200);
    Tap(2);
    ASSERT_EQ(list.GetCurSel(), 2);
    // Pressed on the selected entry (a second tap would choose it), moved and lifted elsewhere.
    for (const int dy : {-2 * 40, 40}) {
        const POINT from = EntryPoint(2);
        ui::testing::Drag(from, POINT{from.x, from.y + dy * scale});
        ui::testing::ProcessEvents();
    }
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(list.GetCurSel(), 2);
    EXPECT_EQ(list.GetTopIndex(), 1);
}

TEST_P(ListBoxExTest, TheUserMovingTheSelectionToAnotherEntryIsTold)
{
    Make(FakeRecmdSource::Flat(10), 160);
    int moved = 0;
    list.SetSelectionMoved([&moved] { ++moved; });
    Tap(2);
    EXPECT_EQ(moved, 1);
    // The second tap chooses: the selection stays.
    Tap(2);
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(chosen.size(), 1u);
    Key(Qt::Key_Down);
    EXPECT_EQ(moved, 2);
    Key(Qt::Key_Right);
    EXPECT_EQ(list.GetCurSel(), 6);
    EXPECT_EQ(moved, 3);
    // Scrolling and the program's own refill move nothing the user chose.
    const POINT from = EntryPoint(6);
    ui::testing::Drag(from, POINT{from.x, from.y + 40 * scale});
    list.Fill(0);
    ui::testing::ProcessEvents();
    EXPECT_EQ(moved, 3);
}

// A refill (after the update key or a failed update) highlights the first entry: one tap acts on
// it, as at the start, whatever entry the user tapped or opened before.
TEST_P(ListBoxExTest, AfterARefillOneTapOpensTheHighlightedClass)
{
    Make(FakeRecmdSource::Classes(), 200);
    const struct {
        const char* before;
        std::function<void()> act;
    } cases[] = {
        {"a class opened by two taps", [&] { Tap(4); Tap(4); }},
        {"an entry selected by a tap", [&] { Tap(2); }},
        {"an entry selected by a key", [&] { Key(Qt::Key_Down); Key(Qt::Key_Down); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        c.act();
        list.ResetContent();
        ASSERT_TRUE(list.Fill(0));
        ui::testing::ProcessEvents();
        ASSERT_EQ(list.GetCurSel(), 0);
        const RecmdRow* first = list.RowAt(0);
        ASSERT_TRUE(first && first->isClass);
        const bool wasOpen = first->expanded;
        const int toggles = fake->toggles;
        Tap(0);
        EXPECT_EQ(fake->toggles, toggles + 1);
        ASSERT_NE(list.RowAt(0), nullptr);
        EXPECT_NE(list.RowAt(0)->expanded, wasOpen);
        // And once more: the class stays highlighted and closes (or opens) again.
        Tap(0);
        EXPECT_EQ(fake->toggles, toggles + 2);
    }
    EXPECT_TRUE(chosen.empty());
}

// The list is hidden while a play shows; its bar must follow what it holds all the same, so that
// it shows no bar when it comes back with entries that fit.
TEST_P(ListBoxExTest, EntriesThatCameToFitWhileTheListWasHiddenShowNoBar)
{
    const struct {
        const char* change;
        std::function<void()> apply;
    } cases[] = {
        {"a refill with fewer entries",
         [&] {
             list.SetSource(FakeRecmdSource::Flat(3));
             list.ResetContent();
             ASSERT_TRUE(list.Fill(0));
         }},
        {"a taller list", [&] { list.MoveWindow(0, 0, 240 * scale, 260 * scale, TRUE); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        if (list.m_hWnd)
            list.DestroyWindow();
        if (host.m_hWnd)
            host.DestroyWindow();
        Make(FakeRecmdSource::Flat(6), 200);
        const HWND bar = GetScrollBarWindow(list.m_hWnd, SB_VERT);
        ASSERT_TRUE(bar && ::IsWindowVisible(bar));
        list.ShowWindow(SW_HIDE);
        c.apply();
        list.ShowWindow(SW_SHOW);
        ui::testing::ProcessEvents();
        EXPECT_FALSE(::IsWindowVisible(bar));
        RECT item{};
        list.GetItemRect(0, &item);
        EXPECT_EQ(item.right, 240 * scale) << "the entries reach the right edge";
    }
}

INSTANTIATE_TEST_SUITE_P(Dpi, ListBoxExTest, testing::Values(96, 192),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "dpi"; });

}  // namespace
}  // namespace apptest

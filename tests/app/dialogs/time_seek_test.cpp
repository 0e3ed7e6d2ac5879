// The time-seek dialog: its range, steps and texts, what it returns, and the frame's seek.
#include <gtest/gtest.h>

#include <Qt>

#include "app/frame/app_messages.h"
#include "app/frame/time_seek_rules.h"
#include "app/dialogs/time_seek_slider.h"
#include "port/ui/afx.h"
#include "port/ui/testing.h"

namespace apptest {
namespace {

// Over ten seconds the expected maximum is the whole seconds less 10: 125 gives 115. At ten or
// less it is the whole seconds less 1, not below 0, so 9900 ms gives 9 - 1 = 8 where less 10 would
// give -1. The expected page is a tenth of the clip's whole seconds, rounded down, and at least 1:
// 125 gives 12, 9 gives 1.
TEST(TimeSeekRules, RangeNeverWraps)
{
    const struct {
        std::int64_t durationMs, positionMs;
        int maxSec, pageSec, posSec;
    } cases[] = {
        {125000, 62500, 115, 12, 62},
        // Seven hours.
        {25200000, 25100000, 25190, 2520, 25100},
        // Ten seconds or less: up to the last whole second before the end, never a wrapped end.
        {10000, 3000, 9, 1, 3},
        {9900, 9500, 8, 1, 8},
        {5000, 4000, 4, 1, 4},
        {1500, 900, 0, 1, 0},
        // Past ten seconds the ten-second tail stands.
        {11000, 500, 1, 1, 0},
        // No duration, a bad one: 0..0.
        {0, 0, 0, 1, 0},
        {-1, 500, 0, 1, 0},
        // A position past the end, or before the start, is kept inside.
        {60000, 59000, 50, 6, 50},
        {60000, -3000, 50, 6, 0},
    };
    for (const auto& c : cases) {
        const TimeSeekRange range = ComputeTimeSeekRange(c.durationMs, c.positionMs);
        // Names the failing row, since all the rows share the same three expectations.
        SCOPED_TRACE(testing::Message() << c.durationMs << " / " << c.positionMs);
        EXPECT_EQ(range.maxSec, c.maxSec);
        EXPECT_EQ(range.pageSec, c.pageSec);
        EXPECT_EQ(range.posSec, c.posSec);
    }
}

// The function gets the position after the slider has made its own one-second step, and returns
// where the thumb should end. Left needs pos - 4 above 9, so 14 goes to 10 but 13 stays. Right
// needs pos + 4 no higher than duration - 10, so 111 goes to 115 but 112 stays. In the last row
// pos + 4 does not fit in 32 bits, and the position must still come back unchanged.
TEST(TimeSeekRules, ArrowsAddFourSecondsAwayFromTheEnds)
{
    const struct {
        int pos;
        bool right;
        int durationSec, expected;
    } cases[] = {
        {19, false, 125, 15},   // 20 less the slider's own second, less 4
        {11, false, 125, 11},   // 12 - 1 - 4 = 7 is not above 9
        {14, false, 125, 10},
        {13, false, 125, 13},
        {100, true, 125, 104},
        {111, true, 125, 115},  // lands on duration - 10
        {112, true, 125, 112},
        {0, true, 5, 0},        // a clip under 10 s never gets the extra
        {INT32_MAX - 2, true, INT32_MAX, INT32_MAX - 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeSeekArrowExtra(c.pos, c.right, c.durationSec), c.expected) << c.pos << (c.right ? " right" : " left");
}

// The flag picks the padding of the seconds: a space when true, a zero when false. Minutes are
// padded to two columns and grow when needed, as 25190 = 419 * 60 + 50 shows.
TEST(TimeSeekRules, TextsAndResults)
{
    EXPECT_EQ(TimeSeekText(62, true), L"<---  1分 2秒--->");
    EXPECT_EQ(TimeSeekText(63, false), L"<---  1分03秒--->");
    EXPECT_EQ(TimeSeekText(25190, false), L"<--- 419分50秒--->");
    EXPECT_EQ(TimeSeekResultMs(62, 125000), 62000);
    // Inside the play, in 64 bits.
    EXPECT_EQ(TimeSeekResultMs(25190, 25200000), 25190000);
    // 9 seconds is 9000 ms, cut to the 5000 ms duration.
    EXPECT_EQ(TimeSeekResultMs(9, 5000), 5000);
    // A duration of 0 sets no upper limit here, so the product is held at the largest 32-bit value
    // instead of wrapping.
    EXPECT_EQ(TimeSeekResultMs(INT32_MAX, 0), INT32_MAX);
    EXPECT_EQ(TimeSeekResultMs(-4, 0), 0);
}

// The target is never under 3000 here, even for a negative choice with duration 0, and a choice
// past a known duration comes back as that duration. With the flag false, 500000 is pulled back to
// 390000 while 450000 stays; with it true, 500000 stands.
TEST(TimeSeekRules, FrameTargets)
{
    const struct {
        int chosen;
        bool anywhere;
        int duration, expected;
    } cases[] = {
        {62000, true, 125000, 62000},
        {1000, true, 125000, 3000},
        {500000, false, 900000, 390000},
        {450000, false, 900000, 450000},
        {500000, true, 900000, 500000},
        {200000, true, 125000, 125000},
        {-5, true, 0, 3000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeSeekTarget(c.chosen, c.anywhere, c.duration), c.expected) << c.chosen;
}

// The dialog's parent: hears which dialog opened and closed.
class SeekParent : public CWnd {
public:
    // Notes the handle and still passes the message on, so the base class handling is unchanged.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_CHILD_DLG_OPENED)
            opened = reinterpret_cast<HWND>(wParam);
        if (message == WM_CHILD_DLG_CLOSED)
            closed = reinterpret_cast<HWND>(wParam);
        return CWnd::WindowProc(message, wParam, lParam);
    }
    HWND opened = nullptr;
    HWND closed = nullptr;
};

// The parameter is the screen's dpi, so each dialog test runs once per scale.
class TimeSeekDialogTest : public testing::TestWithParam<int> {
protected:
    // The session is declared before the parent, so it exists when the parent window is created
    // and outlives it on destruction.
    TimeSeekDialogTest() : session(GetParam())
    {
        parent.Create(nullptr, L"", WS_VISIBLE, RECT{0, 26, 240 * GetParam() / 96, 294 * GetParam() / 96}, nullptr, 0);
    }
    void Open(CTimeSeekSlider& dialog)
    {
        // A failed ASSERT leaves just this function, not the test that called it.
        ASSERT_TRUE(dialog.Create(IDD_TIME_SEEK, &parent));
        ui::testing::ProcessEvents();
        // Kept apart from the dialog so that the closing notice can be compared with it later.
        handle = dialog.GetSafeHwnd();
    }
    static void Key(int qtKey)
    {
        ui::testing::PressQtKey(qtKey);
        ui::testing::ProcessEvents();
    }
    ui::testing::Session session;
    SeekParent parent;
    HWND handle = nullptr;
};

TEST_P(TimeSeekDialogTest, OpensAtThePositionAndArrowsMoveFiveSeconds)
{
    CTimeSeekSlider dialog(125000, 62500, &parent);
    Open(dialog);
    EXPECT_EQ(parent.opened, handle);
    EXPECT_EQ(dialog.Slider().GetRangeMax(), 115);
    EXPECT_EQ(dialog.Slider().GetPageSize(), 12);
    EXPECT_EQ(dialog.Slider().GetPos(), 62);
    EXPECT_EQ(dialog.TimeText(), L"<---  1分 2秒--->");
    EXPECT_EQ(dialog.GetDlgItem(IDC_TIME_SEEK_TEXT)->GetWindowTextString(), L"<---  1分 2秒--->");
    // The slider steps from 62 to 63 and the extra 4 make 67. The text changes to zero padding
    // once the position moves.
    Key(Qt::Key_Right);
    EXPECT_EQ(dialog.Slider().GetPos(), 67);
    EXPECT_EQ(dialog.SeekMs(), 67000);
    EXPECT_EQ(dialog.TimeText(), L"<---  1分07秒--->");
    // Two lefts: 62 - 1 - 4 = 57 follows from 67 - 1 - 4 = 62.
    Key(Qt::Key_Left);
    Key(Qt::Key_Left);
    EXPECT_EQ(dialog.Slider().GetPos(), 57);
    // The action key chooses.
    Key(Qt::Key_Space);
    EXPECT_EQ(dialog.SeekMs(), 57000);
    EXPECT_FALSE(dialog.IsWindowVisible());
    ui::testing::ProcessEvents();
    EXPECT_EQ(parent.closed, handle);
}

// From 12 the slider goes to 11, and 11 - 4 = 7 is not above 9, so no extra is taken. From 20 it
// goes to 19 and then 15.
TEST_P(TimeSeekDialogTest, NearTheStartTheArrowTakesOnlyTheSlidersStep)
{
    CTimeSeekSlider dialog(125000, 12000, &parent);
    Open(dialog);
    Key(Qt::Key_Left);
    EXPECT_EQ(dialog.Slider().GetPos(), 11);
    CTimeSeekSlider other(125000, 20000, &parent);
    Open(other);
    Key(Qt::Key_Left);
    EXPECT_EQ(other.Slider().GetPos(), 15);
}

TEST_P(TimeSeekDialogTest, AShortClipNeverSeeksPastItsEnd)
{
    for (int duration : {5000, 0, -1000}) {
        CTimeSeekSlider dialog(duration, 4000, &parent);
        Open(dialog);
        EXPECT_EQ(dialog.Slider().GetRangeMax(), duration == 5000 ? 4 : 0) << duration;
        Key(Qt::Key_Right);
        Key(Qt::Key_Right);
        Key(Qt::Key_Return);
        EXPECT_GE(dialog.SeekMs(), 0) << duration;
        // The duration can be negative, so the upper limit is taken as at least 0.
        EXPECT_LE(dialog.SeekMs(), std::max(duration, 0)) << duration;
        dialog.DestroyWindow();
    }
}

TEST_P(TimeSeekDialogTest, TheArrowsReachEverySecondOfAShortClip)
{
    const struct {
        int durationMs;
        int firstStep;  // where the first right arrow from 0 goes
        int highest;    // the last position the arrows reach
        int presses;    // right arrows it takes
    } cases[] = {
        {5000, 1, 4, 4},
        {9900, 1, 8, 8},
        {10000, 1, 9, 9},
        {11000, 1, 1, 1},
        {125000, 5, 115, 23},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.durationMs);
        CTimeSeekSlider dialog(c.durationMs, 0, &parent);
        Open(dialog);
        Key(Qt::Key_Right);
        EXPECT_EQ(dialog.Slider().GetPos(), c.firstStep);
        int presses = 1;
        // The loop stops after a press that moves nothing, and that press is counted too, hence
        // presses - 1 below. For 11000 ms the first press reaches 1, the second stays there, and 2
        // - 1 = 1. The limit of 100 ends the loop if the position never settles.
        for (int last = -1; dialog.Slider().GetPos() != last && presses < 100; ++presses) {
            last = dialog.Slider().GetPos();
            Key(Qt::Key_Right);
        }
        EXPECT_EQ(dialog.Slider().GetPos(), c.highest);
        EXPECT_EQ(presses - 1, c.presses);
        EXPECT_EQ(dialog.SeekMs(), c.highest * 1000);
        EXPECT_LE(dialog.SeekMs(), c.durationMs);
        // And back to the start a step at a time.
        for (int i = 0; i < 40; ++i)
            Key(Qt::Key_Left);
        // 40 presses are enough for the longest case: 21 steps of five take 115 to 10, then ten
        // single steps reach 0.
        EXPECT_EQ(dialog.Slider().GetPos(), 0);
        dialog.DestroyWindow();
    }
}

TEST_P(TimeSeekDialogTest, ChoosingUntouchedGivesTheOpeningSecondAndBackCancels)
{
    CTimeSeekSlider dialog(125000, 62500, &parent);
    Open(dialog);
    Key(Qt::Key_Return);
    // The opening position is cut to whole seconds, so 62500 comes back as 62000.
    EXPECT_EQ(dialog.SeekMs(), 62000);
    CTimeSeekSlider back(125000, 62500, &parent);
    Open(back);
    ui::MenuBarPressButton(SHFindMenuBar(back.GetSafeHwnd()), 1);
    ui::testing::ProcessEvents();
    EXPECT_FALSE(back.IsWindowVisible());
    // The parent last noted the first dialog's closing, so a match shows that cancelling sent a
    // notice of its own.
    EXPECT_EQ(parent.closed, back.GetSafeHwnd());
}

// The suffix turns the parameter into a readable test name, such as 96dpi.
INSTANTIATE_TEST_SUITE_P(Dpi, TimeSeekDialogTest, testing::Values(96, 192),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "dpi"; });

}  // namespace
}  // namespace apptest

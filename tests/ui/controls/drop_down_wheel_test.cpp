// The drop-down list opened for real (its popup starts at the current choice) and the desktop's
// mouse wheel over a window with a scroll bar.
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>

#include <functional>
#include <memory>

#include "tests/ui/ui_fixture.h"
#include "tests/support/popup_keys.h"

namespace {

using uitest::kTop;
using uitest::OnScreen;
using uitest::RecordingWnd;

using testsupport::PressOn;
using testsupport::WhenPopupOpens;

// Gives each test a fresh visible parent window for its controls. If creating it fails, the fatal
// assertion in SetUp keeps the test body from running.
class DropDownWheelTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        ASSERT_TRUE(parent.Create(nullptr, L"parent", WS_POPUP | WS_VISIBLE, RECT{0, kTop, 240, 294}, nullptr, 0));
        Pump();
    }
    RecordingWnd parent;
};

TEST_F(DropDownWheelTest, AnOpenDropDownStartsAtTheCurrentChoice)
{
    // Down moves one past the highlighted choice and Return takes it: 2 becomes 3 and 0 becomes 1.
    // With no choice (-1) nothing is highlighted, and Down lands on the first entry, 0.
    const struct {
        int selected;
        const char* highlighted;  // when it opens
        int afterDownAndReturn;
    } cases[] = {{2, "800KB", 3}, {0, "400KB", 1}, {-1, "", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected);
        CComboBox combo;
        ASSERT_TRUE(combo.Create(WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, RECT{10, 10, 200, 30}, &parent, 1020));
        for (const wchar_t* text : {L"400KB", L"600KB", L"800KB", L"1000KB", L"1200KB"})
            combo.AddString(text);
        combo.SetCurSel(c.selected);
        // Stays in place if the popup never opens, which the -1 case could otherwise not tell from
        // an open list without a highlight.
        QString highlighted = QStringLiteral("(not opened)");
        // Must be set up before ShowDropDown, because the result is checked as soon as that call
        // returns.
        WhenPopupOpens([&](QMenu& menu) {
            highlighted = menu.activeAction() ? menu.activeAction()->text() : QString();
            PressOn(menu, Qt::Key_Down);
            PressOn(menu, Qt::Key_Return);
        });
        combo.ShowDropDown();
        EXPECT_EQ(highlighted.toStdString(), c.highlighted);
        EXPECT_EQ(combo.GetCurSel(), c.afterDownAndReturn);
        combo.DestroyWindow();
    }
}

TEST_F(DropDownWheelTest, TheWheelScrollsAWindowWithABarByLines)
{
    RecordingWnd form;
    ASSERT_TRUE(form.Create(nullptr, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL, RECT{0, 0, 240, 200}, &parent, 5));
    CStatic label;
    ASSERT_TRUE(label.Create(L"x", WS_CHILD | WS_VISIBLE, RECT{10, 40, 100, 60}, &form));
    // The range 1 to 500 is larger than the page of 200, so the bar has something to scroll.
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 1, 500, 200, 1, 0};
    SetScrollInfo(form.m_hWnd, SB_VERT, &info, TRUE);
    Pump();
    // The bar is a window of its own, so its point is converted from the bar's client area, not
    // the form's.
    const HWND bar = GetScrollBarWindow(form.m_hWnd, SB_VERT);
    ASSERT_NE(bar, nullptr);
    POINT onBar{2, 100};
    ::ClientToScreen(bar, &onBar);
    // Notches of 120 (down is negative); finer wheels add up to whole lines.
    const struct {
        const char* where;
        POINT at;
        // Each delta is one wheel event. -240 is two notches, so two lines down and a single end
        // code. In the last case 60, 30 and 30 add up to 120 and give one line up, and the
        // remaining -40 is too little for another line.
        std::vector<int> deltas;
        std::vector<UINT> codes;
    } cases[] = {
        {"over a child", OnScreen(label, 5, 5), {-240}, {SB_LINEDOWN, SB_LINEDOWN, SB_ENDSCROLL}},
        {"over the window", OnScreen(form, 150, 150), {120}, {SB_LINEUP, SB_ENDSCROLL}},
        {"over the bar", onBar, {-120}, {SB_LINEDOWN, SB_ENDSCROLL}},
        {"in parts", OnScreen(form, 150, 150), {60, 30, 30, -40}, {SB_LINEUP, SB_ENDSCROLL}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        // Keeps the messages of the previous case out of this one's comparison.
        form.log.clear();
        for (int delta : c.deltas)
            ui::testing::Wheel(c.at, delta);
        std::vector<UINT> codes;
        for (UINT wParam : form.Of(WM_VSCROLL))
            codes.push_back(LOWORD(wParam));
        EXPECT_EQ(codes, c.codes);
    }
    // A disabled window (a modal box above it, say) does not scroll.
    form.log.clear();
    form.EnableWindow(FALSE);
    // Three full notches, enough to scroll three lines if the form were enabled.
    ui::testing::Wheel(OnScreen(form, 150, 150), -360);
    EXPECT_EQ(form.Count(WM_VSCROLL), 0);
}

}  // namespace

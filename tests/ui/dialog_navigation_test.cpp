// Dialog navigation: Tab and Shift+Tab on the desktop's keyboard move the focus between a dialog's
// tab stops, and WM_NEXTDLGCTL does it for the program; the focus given to a dialog goes on to its
// control; the keys of a dialog opened over another stay out of that one.
#include <Qt>

#include <functional>
#include <vector>

#include "tests/ui/ui_fixture.h"

namespace {

// A dialog with tab stops among other controls: some hidden, disabled or without WS_TABSTOP.
class FormDialog : public CDialog {
public:
    FormDialog() : CDialog(4712) {}
    CComboBox first;
    CStatic label;
    CButton disabled;
    CButton second;
    CButton hidden;
    CComboBox last;

    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        first.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, RECT{10, 10, 200, 30}, this, 1);
        label.Create(L"label", WS_CHILD | WS_VISIBLE, RECT{10, 40, 200, 60}, this, 2);
        disabled.Create(L"off", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_DISABLED | BS_AUTOCHECKBOX,
                        RECT{10, 70, 200, 90}, this, 3);
        second.Create(L"on", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, RECT{10, 100, 200, 120}, this, 4);
        hidden.Create(L"hidden", WS_CHILD | WS_TABSTOP | BS_AUTOCHECKBOX, RECT{10, 130, 200, 150}, this, 5);
        last.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, RECT{10, 160, 200, 180}, this, 6);
        first.SetFocus();
        return FALSE;
    }
};

class DialogNavigation : public uitest::UiTest {};

TEST_F(DialogNavigation, TabMovesBetweenTheVisibleEnabledTabStopsAndWraps)
{
    FormDialog dialog;
    ASSERT_TRUE(dialog.Create(4712, nullptr));
    dialog.SetForegroundWindow();
    Pump();
    ASSERT_EQ(CWnd::GetFocus(), &dialog.first);
    auto focusAfter = [&](int qtKey) {
        ui::testing::PressDesktopKey(qtKey);
        Pump();
        return CWnd::GetFocus();
    };
    EXPECT_EQ(focusAfter(Qt::Key_Tab), &dialog.second);
    EXPECT_EQ(focusAfter(Qt::Key_Tab), &dialog.last);
    EXPECT_EQ(focusAfter(Qt::Key_Tab), &dialog.first) << "wraps to the first";
    EXPECT_EQ(focusAfter(Qt::Key_Backtab), &dialog.last) << "Shift+Tab wraps to the last";
    EXPECT_EQ(focusAfter(Qt::Key_Backtab), &dialog.second);

    // The program's own requests, sent.
    dialog.NextDlgCtrl();
    EXPECT_EQ(CWnd::GetFocus(), &dialog.last);
    dialog.GotoDlgCtrl(&dialog.first);
    EXPECT_EQ(CWnd::GetFocus(), &dialog.first);
    dialog.PrevDlgCtrl();
    EXPECT_EQ(CWnd::GetFocus(), &dialog.last);
    EXPECT_EQ(dialog.GetNextDlgTabItem(&dialog.label), &dialog.first) << "not a tab stop: from the start";
    EXPECT_EQ(dialog.GetNextDlgTabItem(nullptr, TRUE), &dialog.last);

    // Tab in a window that is no dialog is left alone.
    uitest::RecordingWnd frame;
    ASSERT_TRUE(frame.Create(nullptr, L"frame", WS_POPUP | WS_VISIBLE, RECT{0, 26, 240, 294}, nullptr, 0));
    frame.SetForegroundWindow();
    Pump();
    frame.log.clear();
    ui::testing::PressDesktopKey(Qt::Key_Tab);
    Pump();
    EXPECT_EQ(frame.Count(WM_NEXTDLGCTL), 0);
    EXPECT_EQ(CWnd::GetFocus(), &frame);
    frame.DestroyWindow();
    dialog.DestroyWindow();
}

// The focus given to a dialog itself, by the program or by its activation, goes on to the control
// that had it last (a tab stop or not), else to the first tab stop; a dialog with neither keeps it.
TEST_F(DialogNavigation, FocusGivenToADialogGoesOnToItsControl)
{
    FormDialog dialog;
    ASSERT_TRUE(dialog.Create(4712, nullptr));
    dialog.SetForegroundWindow();
    Pump();
    const struct {
        const char* what;
        std::function<void()> before;  // what happens before the dialog is given the focus
        CWnd* expected;
    } cases[] = {
        {"the tab stop that had it", [&] { dialog.second.SetFocus(); }, &dialog.second},
        {"a control that is no tab stop", [&] { dialog.label.SetFocus(); }, &dialog.label},
        {"after a dialog over it came and went",
         [&] {
             dialog.second.SetFocus();
             FormDialog over;
             ASSERT_TRUE(over.Create(4712, &dialog));
             over.SetForegroundWindow();
             Pump();
             ASSERT_EQ(CWnd::GetFocus(), &over.first);
             over.DestroyWindow();
             Pump();
         },
         &dialog.second},
        {"the one that had it is hidden: the first tab stop",
         [&] {
             dialog.second.SetFocus();
             dialog.second.ShowWindow(SW_HIDE);
         },
         &dialog.first},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        dialog.SetFocus();
        Pump();
        EXPECT_EQ(CWnd::GetFocus(), c.expected);
        dialog.SetForegroundWindow();
    }
    dialog.DestroyWindow();

    // A dialog without controls that take it keeps the focus.
    CDialog plain(4713);
    ASSERT_TRUE(plain.Create(4713, nullptr));
    plain.SetForegroundWindow();
    plain.SetFocus();
    Pump();
    EXPECT_EQ(CWnd::GetFocus(), &plain);
    plain.DestroyWindow();
}

// A dialog sees the keys of its own windows only: those pressed in a dialog opened over it (which
// it owns) go to that one and its controls alone.
TEST_F(DialogNavigation, KeysOfADialogOpenedOverAnotherStayOutOfThatOne)
{
    class WatchingDialog : public FormDialog {
    public:
        std::vector<HWND> keys;  // where each key it saw went
        BOOL PreTranslateMessage(MSG* message) override
        {
            if (message->message == WM_KEYDOWN)
                keys.push_back(message->hwnd);
            return FormDialog::PreTranslateMessage(message);
        }
    };
    WatchingDialog under;
    ASSERT_TRUE(under.Create(4712, nullptr));
    under.SetForegroundWindow();
    Pump();
    {
        WatchingDialog over;
        ASSERT_TRUE(over.Create(4712, &under));
        over.SetForegroundWindow();
        Pump();
        ASSERT_EQ(CWnd::GetFocus(), &over.first);
        ui::testing::PressQtKey(Qt::Key_8);
        over.second.SetFocus();
        ui::testing::PressQtKey(Qt::Key_2);
        Pump();
        EXPECT_EQ(over.keys, (std::vector<HWND>{over.first.m_hWnd, over.second.m_hWnd}));
        EXPECT_TRUE(under.keys.empty());
        over.DestroyWindow();
    }
    Pump();
    ASSERT_EQ(CWnd::GetFocus(), &under.first);
    ui::testing::PressQtKey(Qt::Key_8);
    Pump();
    EXPECT_EQ(under.keys, std::vector<HWND>{under.first.m_hWnd});
    under.DestroyWindow();
}

}  // namespace

// The text input dialog: its layout from the font, the focus, what each way out returns, and the
// keyword's bound.
#include <gtest/gtest.h>

#include <Qt>

#include <functional>
#include <string>

#include "app/dialogs/kx_input_dlg.h"
#include "port/ui/afx.h"
#include "port/ui/testing.h"
#include "tests/app/modal_script.h"

namespace apptest {
namespace {

// Tests the text input dialog at two levels: the layout function against fixed rectangles, and the
// live modal dialog driven by a script. RunModal arms the script before it calls DoModal, because
// that call returns only once the dialog has ended, so typing, key presses and readings all happen
// inside the script. What the script reads is copied to locals and checked after the dialog is
// gone. Type sends one WM_CHAR per character, so the edit's typing limit applies to it, while
// SetWindowTextW goes past that limit.
void Type(CEdit& edit, const std::wstring& text)
{
    for (wchar_t ch : text)
        edit.SendMessageW(WM_CHAR, static_cast<WPARAM>(ch), 1);
}

TEST(InputDlgLayout, LabelAndEditFromTheFontMetrics)
{
    // At 96 dpi the first row works out as follows: the label is 50 + 2 wide from 5 to 57 and lh =
    // 34 high from 49 to 83. The edit starts 5 further right at 62, stops 5 short of the client's
    // right at 235, begins 5 above the label at 44 and is 34 - 10 = 24 high, to 68.
    const struct {
        int textWidth, fontHeight, leading, right, dpi;
        RECT label, edit;
    } cases[] = {
        // lh = 2 * (16 + 0 + 1) = 34.
        {50, 16, 0, 240, 96, {5, 49, 57, 83}, {62, 44, 235, 68}},
        // lh = 2 * (13 + 2 + 1) = 32.
        {44, 13, 2, 240, 96, {5, 47, 51, 79}, {56, 42, 235, 64}},
        // The gaps scale with the screen; lh = 2 * (32 + 0 + 1) = 66.
        {100, 32, 0, 480, 192, {10, 96, 114, 162}, {124, 86, 470, 132}},
        // A client narrower than the label: the edit keeps no negative width.
        {50, 16, 0, 40, 96, {5, 49, 57, 83}, {62, 44, 62, 68}},
        // A font too small for the edit's inset: no negative height.
        {10, 1, 0, 240, 96, {5, 19, 17, 23}, {22, 14, 235, 14}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.textWidth << "/" << c.fontHeight << "/" << c.leading << "/" << c.right);
        const InputDlgLayout layout = ComputeInputDlgLayout(c.textWidth, c.fontHeight, c.leading, c.right, c.dpi);
        EXPECT_TRUE(layout.label == c.label);
        EXPECT_TRUE(layout.edit == c.edit);
    }
}

// The parameter is the screen's dpi. The session is declared before the modal script, so it is
// built first and destroyed last.
class KxInputDlgTest : public testing::TestWithParam<int> {
protected:
    KxInputDlgTest() : session(GetParam()) {}

    // Runs `dialog` modally; `script` runs inside once it is in front.
    INT_PTR RunModal(CKxInputDlg& dialog, std::function<void(CKxInputDlg&)> script)
    {
        // Armed ahead of DoModal, and held back until the dialog is in front, so the script never
        // sees a half-made window.
        modal.Arm([] { return ForegroundAs<CKxInputDlg>() != nullptr; },
                  [&dialog, script] {
                      script(dialog);
                      // A script that did not end it must not leave the test hanging.
                      if (dialog.GetSafeHwnd() && !dialog.IsEnding())
                          dialog.EndDialog(-5);
                  });
        const INT_PTR answer = dialog.DoModal();
        // Without this, a dialog that ended before its script ran could pass on its answer alone.
        EXPECT_TRUE(modal.Ran());
        return answer;
    }

    ui::testing::Session session;
    ModalScript modal;
};

TEST_P(KxInputDlgTest, LaidOutFromTheDialogsFontWithTheFocusInTheEdit)
{
    CKxInputDlg dialog;
    RECT label{};
    RECT edit{};
    InputDlgLayout expected{};
    std::wstring labelText;
    bool editFocused = false;
    UINT limit = 0;
    RunModal(dialog, [&](CKxInputDlg& d) {
        CDC* dc = d.GetDC();
        // A fatal check leaves only this lambda; RunModal then ends the dialog with -5 and the
        // checks after it still run.
        ASSERT_NE(dc, nullptr);
        TEXTMETRICW metrics{};
        dc->GetTextMetricsW(&metrics);
        const int width = dc->GetTextExtent(std::wstring(kInputMeasureText)).cx;
        d.ReleaseDC(dc);
        RECT client{};
        d.GetClientRect(&client);
        // Computed from the live font and client area, so the test depends on no particular font;
        // the numbers of the function itself are pinned by the table test above.
        expected = ComputeInputDlgLayout(width, metrics.tmHeight, metrics.tmExternalLeading, client.right, GetParam());
        // GetWindowRect gives screen coordinates, while the layout is in client coordinates, so
        // each rectangle is converted before it is compared.
        for (auto [id, rect] : {std::pair{IDC_INPUT_LABEL, &label}, std::pair{IDC_INPUT_EDIT, &edit}}) {
            d.GetDlgItem(static_cast<int>(id))->GetWindowRect(rect);
            d.ScreenToClient(rect);
        }
        labelText = d.GetDlgItem(IDC_INPUT_LABEL)->GetWindowTextString();
        editFocused = CWnd::GetFocus() == &d.m_edit;
        limit = d.m_edit.GetLimitText();
        d.EndDialog(IDCANCEL);
    });
    EXPECT_TRUE(label == expected.label);
    EXPECT_TRUE(edit == expected.edit);
    // The layout clamps a negative size to zero, so equal rectangles alone would also accept an
    // edit with no area.
    EXPECT_GT(edit.right, edit.left);
    EXPECT_GT(edit.bottom, edit.top);
    EXPECT_EQ(labelText, L"请输入:");
    EXPECT_TRUE(editFocused);
    EXPECT_EQ(limit, static_cast<UINT>(kMaxKeywordChars));
}

TEST_P(KxInputDlgTest, EachWayOutReturnsItsAnswerAndText)
{
    enum class Way { OkKey, ReturnKey, BackKey, EscapeKey };
    const struct {
        const wchar_t* typed;
        Way way;
        INT_PTR answer;
        const wchar_t* text;
    } cases[] = {
        {L"功夫 2", Way::OkKey, IDOK, L"功夫 2"},
        {L"news", Way::ReturnKey, IDOK, L"news"},
        // A blank keyword still comes back: the caller decides what it means.
        {L"", Way::OkKey, IDOK, L""},
        {L"   ", Way::OkKey, IDOK, L"   "},
        {L"news", Way::BackKey, IDCANCEL, L""},
        {L"news", Way::EscapeKey, IDCANCEL, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.way) << " after \"" << c.typed << "\"");
        // A new dialog for each row, so text left by one way out cannot pass for the result of the
        // next.
        CKxInputDlg dialog;
        const INT_PTR answer = RunModal(dialog, [&](CKxInputDlg& d) {
            Type(d.m_edit, c.typed);
            switch (c.way) {
            // Button 0 of the menu bar must answer IDOK and button 1 IDCANCEL, the same answers as
            // Return and Escape.
            case Way::OkKey: ui::MenuBarPressButton(SHFindMenuBar(d), 0); break;
            case Way::BackKey: ui::MenuBarPressButton(SHFindMenuBar(d), 1); break;
            case Way::ReturnKey: ui::testing::PressQtKey(Qt::Key_Return); break;
            case Way::EscapeKey: ui::testing::PressQtKey(Qt::Key_Escape); break;
            }
            // Lets the press be handled before the script returns; otherwise RunModal could find
            // the dialog still open and end it with -5.
            ui::testing::ProcessEvents();
        });
        EXPECT_EQ(answer, c.answer);
        // After a cancel the text is empty although "news" had been typed: only the OK ways hand
        // the text over.
        EXPECT_EQ(dialog.m_strText, c.text);
    }
}

TEST_P(KxInputDlgTest, TheKeywordStopsAtItsBound)
{
    const std::wstring longest(kMaxKeywordChars, L'字');
    const struct {
        bool typed;  // else set as the window text, past the typing limit
        std::wstring text;
        std::wstring expected;
    } cases[] = {
        {true, longest, longest},
        {true, longest + L"多出来", longest},
        {false, std::wstring(3 * kMaxKeywordChars, L'x'), std::wstring(kMaxKeywordChars, L'x')},
    };
    // Typing three characters past the bound must leave exactly the first kMaxKeywordChars. Text
    // set from code may be three times the bound, and the cut is then expected in the result after
    // OK.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.typed ? "typed " : "set ") << c.text.size());
        CKxInputDlg dialog;
        std::wstring inEdit;
        const INT_PTR answer = RunModal(dialog, [&](CKxInputDlg& d) {
            if (c.typed)
                Type(d.m_edit, c.text);
            else
                d.m_edit.SetWindowTextW(c.text.c_str());
            // Only typed text has to be cut already in the edit, so the edit's content is not
            // checked for text set from code.
            if (c.typed)
                inEdit = d.m_edit.GetWindowTextString();
            ui::MenuBarPressButton(SHFindMenuBar(d), 0);
            ui::testing::ProcessEvents();
        });
        EXPECT_EQ(answer, IDOK);
        if (c.typed) {
            EXPECT_EQ(inEdit, c.expected);
        }
        EXPECT_EQ(dialog.m_strText, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Dpi, KxInputDlgTest, testing::Values(96, 192),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "dpi"; });

}  // namespace
}  // namespace apptest

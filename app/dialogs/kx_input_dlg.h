#pragma once
// The one-line text input dialog (the video search asks for its keyword with it): a label, an
// edit field and the soft keys OK and Back. IDOK leaves the edit's whole text in m_strText (which
// may be blank: the caller decides); IDCANCEL leaves it empty.
#include <string>

#include "port/ui/afx.h"

inline constexpr UINT IDD_INPUT_DIALOG = 159;
inline constexpr UINT IDR_INPUT_MENU = 160;
inline constexpr UINT IDC_INPUT_EDIT = 1026;
inline constexpr UINT IDC_INPUT_LABEL = 1027;
inline constexpr UINT ID_INPUT_BACK = 33822;
inline constexpr UINT ID_INPUT_OK = 33823;

// The most characters the edit takes (a search keyword).
inline constexpr int kMaxKeywordChars = 64;
// The label's width is measured on this text (with its leading space).
inline constexpr wchar_t kInputMeasureText[] = L" 请输入:";

struct InputDlgLayout {
    RECT label;
    RECT edit;
};
// From the font: `textWidth` of kInputMeasureText, its height and external leading; the client's
// right edge; the fixed gaps are pixels at 96 dpi, scaled to `dpi`. No rectangle gets a negative
// size.
InputDlgLayout ComputeInputDlgLayout(int textWidth, int fontHeight, int externalLeading, int clientRight, int dpi);

class CKxInputDlg : public CDialog {
public:
    explicit CKxInputDlg(CWnd* parent = nullptr);

    CEdit m_edit;
    std::wstring m_strText;

    const InputDlgLayout& LastLayout() const { return m_layout; }

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    BOOL PreTranslateMessage(MSG* message) override;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    void Layout();

    CStatic m_label;
    InputDlgLayout m_layout{};
};

#pragma once
// The about box: a centred title line, a separator and a read-only text that scrolls. The main
// window keeps it, sets both texts before each run and lets it lay itself out again when the
// screen turns while it is open.
#include <string>

#include "port/ui/afx.h"

inline constexpr UINT IDD_SOFT_ABOUT = 100;
inline constexpr UINT IDR_SOFT_ABOUT_MENU = 166;
inline constexpr UINT IDC_ABOUT_TITLE = 1021;
inline constexpr UINT IDC_ABOUT_TEXT = 1022;
inline constexpr UINT IDC_ABOUT_LINE = 1023;
inline constexpr UINT ID_ABOUT_BACK = 33908;

struct AboutLayout {
    RECT title;
    RECT line;
    RECT text;
    int margin;  // of the text, left and right
};
// For a client of `width` x `height`, a font `charHeight` high, at `dpi`. No part gets a negative
// size, however small the client.
AboutLayout ComputeAboutLayout(int width, int height, int charHeight, int dpi);

class CSoftAbout : public CDialog {
public:
    CSoftAbout();

    std::wstring m_strTitle;
    std::wstring m_strText;
    int m_bShown = 0;

    // Lays the controls out for the client as it is now; the texts stay.
    void Relayout();
    const AboutLayout& LastLayout() const { return m_layout; }

    BOOL OnInitDialog() override;
    void OnCancel() override;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT ctlType) override;
    void OnDestroy() override;

private:
    void Arrange(bool opening);
    void OnBack();

    CStatic m_title;
    CStatic m_line;
    CEdit m_text;
    CBrush m_lineBrush;
    CBrush m_whiteBrush;
    AboutLayout m_layout{};
};

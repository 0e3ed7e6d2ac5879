#pragma once
// A dialog that paints its own one-line title strip at the top of its client area: bold dark-blue
// text from x 8, and a black line under the strip. Derived dialogs draw more in DrawExtra.
#include <string>

#include "port/ui/afx.h"

class CTitleBar {
public:
    CTitleBar();
    // Draws `text` into the strip of `window`'s client area.
    void Paint(CWnd* window, CDC* dc, const std::wstring& text);
    // The strip's height: 22 pixels at 96 dpi.
    int Height() const { return m_nHeight; }

private:
    int m_nHeight;
    CFont m_font;
};

class CTitleDialog : public CDialog {
public:
    using CDialog::CDialog;

protected:
    void OnPaint() override;
    virtual void DrawExtra(CDC* dc);

    std::wstring m_strTitle;
    CTitleBar m_titleBar;
};

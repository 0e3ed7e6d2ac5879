#pragma once
// The control panel at the bottom of the main window: for now a plain bar.
#include "port/ui/afx.h"

inline constexpr wchar_t kControlPanelClass[] = L"STRAVO_CONTROLPANEL";

class CControlPanel : public CWnd {
public:
    // Registers the panel's window class (once).
    static void RegisterWindowClass();

protected:
    void OnPaint() override;
};

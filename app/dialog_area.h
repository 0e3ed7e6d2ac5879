#pragma once
// Handset dialogs fill the work area above their soft-key bar.
#include "port/ui/afx.h"

inline void FitDialogAboveMenuBar(CWnd& dialog)
{
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    if (SHFindMenuBar(dialog.GetSafeHwnd()))
        work.bottom -= ui::MenuBarHeight();
    dialog.MoveWindow(work, TRUE);
}

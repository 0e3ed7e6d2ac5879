#pragma once
// Handset dialogs fill the work area above their soft-key bar.
#include <string>

#include "port/ui/afx.h"

inline void FitDialogAboveMenuBar(CWnd& dialog)
{
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    if (SHFindMenuBar(dialog.GetSafeHwnd()))
        work.bottom -= ui::MenuBarHeight();
    dialog.MoveWindow(work, TRUE);
}

// A dialog the main window runs under a title of its own shows that title on the task bar.
inline void ShowOwnerTitle(CWnd& dialog, CWnd* owner)
{
    if (!owner)
        owner = AfxGetMainWnd();
    if (!owner || owner == &dialog || !owner->GetSafeHwnd())
        return;
    const std::wstring title = owner->GetWindowTextString();
    if (!title.empty())
        dialog.SetWindowTextW(title.c_str());
}

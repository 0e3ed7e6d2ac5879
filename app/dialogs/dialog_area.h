#pragma once
// Handset dialogs fill the work area above their soft-key bar.
#include <string>

#include "port/ui/afx.h"

// Gives a dialog its soft-key bar from menu-bar resource `menuId`; the window layer ends a dialog
// that would reach into the bar's strip just above it.
inline bool CreateSoftKeyBar(CWnd& dialog, UINT menuId, DWORD flags = SHCMBF_HIDESIPBUTTON)
{
    SHMENUBARINFO bar{};
    bar.cbSize = sizeof(bar);
    bar.hwndParent = dialog.GetSafeHwnd();
    bar.dwFlags = flags;
    bar.nToolBarId = menuId;
    bar.hInstRes = AfxGetInstanceHandle();
    return SHCreateMenuBar(&bar) != FALSE;
}

// Fits the dialog again after the screen changed.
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

#pragma once
// Message boxes shown modally over the handset screen (in it, above the video area). The port
// queue is served while one is open. With no owner the box is owned by the foreground window,
// which is deactivated (WM_ACTIVATE WA_INACTIVE) while the box is shown and activated again
// afterwards; it stays drawn behind the box, with its title in the task bar. The menu bar's strip
// shows the box's own soft keys: its first button on the left, its second on the right. The
// arrows move between the buttons, Return and the action key answer the one highlighted (at
// first the default button), Escape answers Cancel or No (or the one button). Tests script the
// answers (port/ui/testing.h).
#include <string>

#include "port/ui/core/ui_types.h"

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_ICONHAND = 0x00000010;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x00000040;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_DEFBUTTON1 = 0x00000000;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr UINT MB_DEFBUTTON3 = 0x00000200;
constexpr UINT MB_APPLMODAL = 0x00000000;
constexpr UINT MB_SETFOREGROUND = 0x00010000;
constexpr UINT MB_TOPMOST = 0x00040000;
constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_ICONMASK = 0x000000F0;

// The button id pressed (IDOK, IDCANCEL, IDYES, IDNO, ...). 0 when no box could be shown.
int MessageBoxW(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);
inline int MessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type)
{
    return MessageBoxW(owner, text, caption, type);
}
// A box owned by the main window, captioned with the application's name.
int AfxMessageBox(const wchar_t* text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(const std::wstring& text, UINT type = MB_OK, UINT helpId = 0);

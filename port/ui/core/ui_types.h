#pragma once
// Handle types and shared constants of the MFC-like layer. Handles of drawing objects, device
// contexts and menus are plain pointers to the layer's C++ objects (never Qt types), so a handle
// and its object convert into each other with a cast; FromHandle exists for code written the
// class library's way.
#include <cstdint>
#include <string>

#include "port/win32/types.h"
#include "port/win32/window_messages.h"

class CWnd;
class CDC;
class CGdiObject;
class CBrush;
class CPen;
class CFont;
class CBitmap;
class CMenu;
class CImageList;

using HDC = CDC*;
using HGDIOBJ = CGdiObject*;
using HBRUSH = CBrush*;
using HPEN = CPen*;
using HFONT = CFont*;
using HBITMAP = CBitmap*;
// A menu lives apart from any CMenu object (a popup inserted into a menu belongs to that menu):
// CMenu::FromHandle gives an object for a handle.
struct HMENU__;
using HMENU = HMENU__*;

struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
struct HICON__;
using HICON = HICON__*;
struct HCURSOR__;
using HCURSOR = HCURSOR__*;

using UINT_PTR = std::uintptr_t;
using LPCWSTR = const wchar_t*;
using LPWSTR = wchar_t*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
using INT_PTR = std::intptr_t;

// The creation record handed to PreCreateWindow and, with WM_CREATE, to OnCreate.
struct CREATESTRUCTW {
    void* lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    const wchar_t* lpszName;
    const wchar_t* lpszClass;
    DWORD dwExStyle;
};
using CREATESTRUCT = CREATESTRUCTW;

// A window class: its name, class style (CS_*) and background brush matter here; the window
// procedure is always the layer's own (CWnd::WindowProc).
struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    const wchar_t* lpszMenuName;
    const wchar_t* lpszClassName;
};
using WNDCLASS = WNDCLASSW;

// Dialog and message-box results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

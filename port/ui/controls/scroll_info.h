#pragma once
// Window scroll bars as the platform keeps them: a window with WS_VSCROLL gets a vertical bar at
// its right edge once SetScrollInfo gives it a range. The bar only reports what the user does
// (WM_VSCROLL to the window: SB_PAGEUP/SB_PAGEDOWN for a tap beside the thumb, SB_THUMBTRACK while
// the thumb is dragged, SB_THUMBPOSITION when lifted, then SB_ENDSCROLL); the window moves its
// content (ScrollWindowEx with SW_SCROLLCHILDREN moves its child windows, never the bar) and sets
// the new position. The desktop's mouse wheel over the window or its children posts SB_LINEUP or
// SB_LINEDOWN per notch, then SB_ENDSCROLL.
#include "port/ui/core/ui_types.h"

constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
constexpr UINT SB_LINEUP = 0;
constexpr UINT SB_LINEDOWN = 1;
constexpr UINT SB_PAGEUP = 2;
constexpr UINT SB_PAGEDOWN = 3;
// SB_THUMBPOSITION, SB_THUMBTRACK and SB_ENDSCROLL come with the window messages.
constexpr UINT SB_TOP = 6;
constexpr UINT SB_BOTTOM = 7;

constexpr UINT SIF_RANGE = 0x0001;
constexpr UINT SIF_PAGE = 0x0002;
constexpr UINT SIF_POS = 0x0004;
constexpr UINT SIF_DISABLENOSCROLL = 0x0008;
constexpr UINT SIF_TRACKPOS = 0x0010;
constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;

constexpr UINT SW_SCROLLCHILDREN = 0x0001;
constexpr UINT SW_INVALIDATE = 0x0002;
constexpr UINT SW_ERASE = 0x0004;

struct SCROLLINFO {
    UINT cbSize;
    UINT fMask;
    int nMin;
    int nMax;
    UINT nPage;
    int nPos;
    int nTrackPos;
};

// Reads the fields named by info->fMask; FALSE when the window has no such bar yet.
BOOL GetScrollInfo(HWND window, int bar, SCROLLINFO* info);
// Sets the fields named by info->fMask; the position is kept within min .. max - page + 1.
// Returns the new position.
int SetScrollInfo(HWND window, int bar, const SCROLLINFO* info, BOOL redraw);
int GetScrollPos(HWND window, int bar);
int SetScrollPos(HWND window, int bar, int position, BOOL redraw);
// Moves the window's content by (dx, dy): with SW_SCROLLCHILDREN its child windows (not the scroll
// bar) move; the window is invalidated. Returns 1 (a simple region).
int ScrollWindowEx(HWND window, int dx, int dy, const RECT* scroll, const RECT* clip, void* updateRegion,
                   RECT* update, UINT flags);
// The scroll bar window of `window` (null when it has none): for tests and layout.
HWND GetScrollBarWindow(HWND window, int bar);

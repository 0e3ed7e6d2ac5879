#pragma once
// The common controls' notification records (WM_NOTIFY), custom draw and the context-menu message,
// shared by the list view, the tree view and the tap-and-hold gesture.
#include <cstdint>

#include "port/ui/core/ui_types.h"

// wParam the window the stylus was held on; lParam the point in screen coordinates
// (MAKELPARAM(x, y)). Posted, so it passes PreTranslateMessage.
constexpr UINT WM_CONTEXTMENU = 0x007B;

struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};

constexpr UINT NM_FIRST = 0;
constexpr UINT NM_CLICK = NM_FIRST - 2;
constexpr UINT NM_DBLCLK = NM_FIRST - 3;
constexpr UINT NM_RETURN = NM_FIRST - 4;
constexpr UINT NM_CUSTOMDRAW = NM_FIRST - 12;

// Custom draw stages and answers.
constexpr DWORD CDDS_PREPAINT = 0x00000001;
constexpr DWORD CDDS_POSTPAINT = 0x00000002;
constexpr DWORD CDDS_ITEM = 0x00010000;
constexpr DWORD CDDS_ITEMPREPAINT = CDDS_ITEM | CDDS_PREPAINT;
constexpr LRESULT CDRF_DODEFAULT = 0x00000000;
constexpr LRESULT CDRF_NEWFONT = 0x00000002;
constexpr LRESULT CDRF_NOTIFYITEMDRAW = 0x00000020;

struct NMCUSTOMDRAW {
    NMHDR hdr;
    DWORD dwDrawStage;
    HDC hdc;
    RECT rc;
    std::uintptr_t dwItemSpec;  // the item's index (list) or handle (tree)
    UINT uItemState;
    LPARAM lItemlParam;
};

// Position of an iteration over selected items (1-based index; null: done).
struct POSITION__;
using POSITION = POSITION__*;

namespace ui {
// Sends WM_NOTIFY with `header` (its hwndFrom, idFrom filled from `control`) to the control's
// parent; 0 when there is none.
LRESULT NotifyParent(CWnd& control, NMHDR& header);
}  // namespace ui

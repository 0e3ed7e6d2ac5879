#pragma once
// The two-soft-key menu bar. The menus themselves (CMenu, TrackPopupMenu) are in menu.h, which
// comes with this header.
//
// A menu bar belongs to a window (its parent: the frame or a dialog) and is shown at the bottom of
// the handset screen while that window is the foreground window and the bar is not hidden. Its
// height is 26 pixels at 96 dpi (52 at 192). The bar is a window of its own (an HWND): it answers
// TB_SETBUTTONINFO, TB_GETBUTTONINFO, SHCMBM_GETSUBMENU and SHCMBM_GETMENU.
//
// There are no resource files: the program registers "menu-bar resource N" with
// ui::RegisterMenuBarResource -- the buttons with their command ids and texts, and the popup menu
// of a drop-down button -- and passes N as SHMENUBARINFO::nToolBarId.
//
// Soft keys: F1 (VK_TSOFT1) first sends WM_HOTKEY to the bar's parent (lParam high word 0x70),
// then opens the popup of button 1; F2 (VK_TSOFT2) sends WM_COMMAND with button 2's command id.
// A tap on a button does the same as its key. Choosing a menu item sends WM_COMMAND(id) to the
// bar's parent.
#include <string>
#include <vector>

#include "port/ui/core/menu.h"
#include "port/ui/core/ui_types.h"

// ---- The menu bar -----------------------------------------------------------------------------
constexpr DWORD SHCMBF_EMPTYBAR = 0x0001;
constexpr DWORD SHCMBF_HIDDEN = 0x0002;
constexpr DWORD SHCMBF_HIDESIPBUTTON = 0x0004;
constexpr DWORD SHCMBF_COLORBK = 0x0008;
constexpr DWORD SHCMBF_HMENU = 0x0010;

struct SHMENUBARINFO {
    DWORD cbSize;
    HWND hwndParent;
    DWORD dwFlags;
    UINT nToolBarId;     // the registered menu-bar resource
    HINSTANCE hInstRes;
    int nBmpId;
    int cBmpImages;
    HWND hwndMB;         // filled: the bar
    COLORREF clrBk;
};

// Makes the menu bar of `info->hwndParent` from resource `info->nToolBarId` and fills hwndMB.
// FALSE when the parent is not a window or the resource is not registered (SHCMBF_EMPTYBAR makes
// an empty bar without a resource). A parent's second bar replaces the first.
BOOL SHCreateMenuBar(SHMENUBARINFO* info);
// The bar of the window, or null.
HWND SHFindMenuBar(HWND window);

// Toolbar button info for TB_SETBUTTONINFO / TB_GETBUTTONINFO (wParam = the button's command id).
constexpr UINT TB_GETBUTTONINFOW = WM_USER + 63;
constexpr UINT TB_SETBUTTONINFOW = WM_USER + 64;
constexpr UINT TB_GETBUTTONINFO = TB_GETBUTTONINFOW;
constexpr UINT TB_SETBUTTONINFO = TB_SETBUTTONINFOW;
constexpr UINT SHCMBM_GETMENU = WM_USER + 402;     // lParam 0 -> HMENU of the bar (its popups)
constexpr UINT SHCMBM_GETSUBMENU = WM_USER + 401;  // lParam = button command id -> HMENU of its popup
constexpr DWORD TBIF_IMAGE = 0x0001;
constexpr DWORD TBIF_TEXT = 0x0002;
constexpr DWORD TBIF_STATE = 0x0004;
constexpr DWORD TBIF_STYLE = 0x0008;
constexpr DWORD TBIF_LPARAM = 0x0010;
constexpr DWORD TBIF_COMMAND = 0x0020;
constexpr DWORD TBIF_SIZE = 0x0040;
constexpr BYTE TBSTATE_ENABLED = 0x04;
constexpr BYTE TBSTATE_HIDDEN = 0x08;
struct TBBUTTONINFOW {
    UINT cbSize;
    DWORD dwMask;
    int idCommand;
    int iImage;
    BYTE fsState;
    BYTE fsStyle;
    WORD cx;
    std::uintptr_t lParam;
    wchar_t* pszText;
    int cchText;
};
using TBBUTTONINFO = TBBUTTONINFOW;

namespace ui {

struct MenuItemSpec {
    UINT flags = MF_STRING;  // MF_STRING, MF_SEPARATOR or MF_POPUP (+ MF_GRAYED, MF_CHECKED)
    UINT id = 0;             // command id (0 for a separator or a popup)
    std::wstring text;
    std::vector<MenuItemSpec> items;  // the popup's items
};

struct MenuBarButtonSpec {
    UINT commandId = 0;
    std::wstring text;
    bool dropDown = false;            // opens `popup` instead of sending the command
    std::vector<MenuItemSpec> popup;  // the drop-down menu's items
};

struct MenuBarResource {
    std::vector<MenuBarButtonSpec> buttons;  // at most two are shown (the two soft keys)
};

// Registers "menu-bar resource `id`". Registering an id again replaces it.
void RegisterMenuBarResource(UINT id, MenuBarResource resource);

// Height of a menu bar at the screen's dpi (26 at 96 dpi).
int MenuBarHeight();

// TB_SETBUTTONINFO semantics: the button whose command id is `oldCommand` gets `text` (when not
// null) and `newCommand`. FALSE when no button has the old id.
BOOL MenuBarSetButton(HWND bar, UINT oldCommand, UINT newCommand, const wchar_t* text);
// The drop-down popup of the button with the command id, or null.
CMenu* MenuBarGetSubMenu(HWND bar, UINT buttonCommand);
int MenuBarButtonCount(HWND bar);
UINT MenuBarButtonCommand(HWND bar, int index);
std::wstring MenuBarButtonText(HWND bar, int index);
// Does what pressing soft key `index` (0 or 1) does (a drop-down button opens its popup modally).
void MenuBarPressButton(HWND bar, int index);

}  // namespace ui

#pragma once
// The two-soft-key menu bar and menus.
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
#include <memory>
#include <string>
#include <vector>

#include "port/ui/ui_types.h"

// ---- Menus ----------------------------------------------------------------------------------
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_CENTERALIGN = 0x0004;
constexpr UINT TPM_RIGHTALIGN = 0x0008;
constexpr UINT TPM_TOPALIGN = 0x0000;
constexpr UINT TPM_VCENTERALIGN = 0x0010;
constexpr UINT TPM_BOTTOMALIGN = 0x0020;
constexpr UINT TPM_NONOTIFY = 0x0080;
constexpr UINT TPM_RETURNCMD = 0x0100;

// A menu object over a menu handle. Menus live on their own: a popup inserted with MF_POPUP
// (id = (UINT_PTR)HMENU) belongs to the menu it was inserted into (DeleteMenu and DestroyMenu
// destroy it, RemoveMenu does not). A CMenu that created or attached a menu destroys it in its
// destructor unless it was detached or the menu belongs to another menu.
class CMenu {
public:
    CMenu();
    ~CMenu();
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    HMENU m_hMenu = nullptr;
    HMENU GetSafeHmenu() const { return m_hMenu; }
    operator HMENU() const { return m_hMenu; }
    // An object for the handle, owned by the menu (lives as long as the menu); null for null.
    static CMenu* FromHandle(HMENU menu);
    BOOL Attach(HMENU menu);
    HMENU Detach();

    BOOL CreatePopupMenu();
    BOOL CreateMenu();
    BOOL DestroyMenu();

    // `position` is an index (MF_BYPOSITION; -1 or past the end: append) or the command id of the
    // item to insert before (MF_BYCOMMAND, searched in popups too). MF_POPUP: `idNewItem` is the
    // popup's HMENU.
    BOOL InsertMenuW(UINT position, UINT flags, UINT_PTR idNewItem = 0, const wchar_t* text = nullptr);
    BOOL InsertMenu(UINT position, UINT flags, UINT_PTR idNewItem = 0, const wchar_t* text = nullptr)
    {
        return InsertMenuW(position, flags, idNewItem, text);
    }
    BOOL AppendMenuW(UINT flags, UINT_PTR idNewItem = 0, const wchar_t* text = nullptr);
    BOOL AppendMenu(UINT flags, UINT_PTR idNewItem = 0, const wchar_t* text = nullptr)
    {
        return AppendMenuW(flags, idNewItem, text);
    }
    BOOL ModifyMenuW(UINT position, UINT flags, UINT_PTR idNewItem = 0, const wchar_t* text = nullptr);
    // Takes the item out (a popup is kept alive).
    BOOL RemoveMenu(UINT position, UINT flags);
    // Takes the item out and destroys a popup.
    BOOL DeleteMenu(UINT position, UINT flags);
    int GetMenuItemCount() const;
    // The id at the index; 0 for a separator, (UINT)-1 for a popup or a bad index.
    UINT GetMenuItemID(int position) const;
    // Flags of the item (MF_CHECKED, MF_GRAYED, MF_POPUP, MF_SEPARATOR); (UINT)-1 when none.
    UINT GetMenuState(UINT item, UINT flags) const;
    // Copies the text (at most maxCount - 1 characters and a zero); returns the copied length.
    int GetMenuStringW(UINT item, wchar_t* buffer, int maxCount, UINT flags) const;
    int GetMenuString(UINT item, std::wstring& text, UINT flags) const;
    CMenu* GetSubMenu(int position) const;
    // The previous check state (MF_CHECKED/MF_UNCHECKED), (UINT)-1 when the item does not exist.
    UINT CheckMenuItem(UINT item, UINT check);
    UINT EnableMenuItem(UINT item, UINT enable);
    // Shows the menu modally (the port queue is still served) at (x, y) in screen coordinates.
    // A chosen item: WM_COMMAND(id) sent to `owner`, or, with TPM_RETURNCMD, the id returned
    // (nothing sent). Returns 0 when nothing was chosen.
    BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, const RECT* ignored = nullptr);

private:
    bool m_owns = false;
};

HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idNewItem, const wchar_t* text);
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idNewItem, const wchar_t* text);
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
int GetMenuItemCount(HMENU menu);
HMENU GetSubMenu(HMENU menu, int position);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable);
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* ignored);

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

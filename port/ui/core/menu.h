#pragma once
// Menus: handles that live apart from CMenu objects, and popup menus shown modally over the
// handset screen (the menu bar's drop-down menus are these; menu_bar.h).
#include <string>

#include "port/ui/core/ui_types.h"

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

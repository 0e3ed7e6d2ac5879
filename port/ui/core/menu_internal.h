#pragma once
// Private to the menus (menu.cpp, popup_menu.cpp, menu_bar.cpp, soft_keys.cpp): what a menu
// handle holds, and the menu bar's own window.
#include <memory>
#include <string>
#include <vector>

#include "port/ui/core/menu_bar.h"
#include "port/ui/core/wnd.h"

struct HMENU__ {
    struct Item {
        UINT flags = MF_STRING;  // MF_SEPARATOR, MF_POPUP, MF_GRAYED, MF_DISABLED, MF_CHECKED
        UINT id = 0;
        std::wstring text;
        HMENU popup = nullptr;
    };
    std::vector<Item> items;
    HMENU owner = nullptr;               // the menu this popup was inserted into
    CMenu* attached = nullptr;           // the CMenu holding the handle, if any
    std::unique_ptr<CMenu> wrapper;      // what FromHandle hands out otherwise
};

namespace ui::detail {

// Whether the handle is a live menu.
bool IsMenu(HMENU menu);
// A new, empty menu.
HMENU NewMenu();
// Destroys the menu and its popups; CMenu objects holding them are left empty.
void DestroyMenuTree(HMENU menu);

// Private to the bar: opens button wParam as its soft key does.
constexpr UINT kOpenButton = 0x7FF0;

// The menu bar: a window of its own, shown at the bottom of the screen while its owner is in
// front, with the two soft keys' buttons.
class MenuBarWnd : public CWnd {
public:
    struct Button {
        UINT id = 0;
        std::wstring text;
        bool dropDown = false;
        HMENU popup = nullptr;
    };

    MenuBarWnd();
    ~MenuBarWnd() override;

    BOOL Make(CWnd* owner, const MenuBarResource* resource, bool hidden);
    HWND Owner() const;
    BOOL SetButton(UINT oldCommand, UINT newCommand, const wchar_t* text, bool setCommand, bool setText);
    const std::vector<Button>& Buttons() const { return m_buttons; }
    // What soft key `index` does (soft_keys.cpp): a drop-down button opens its popup menu, any
    // other sends its command to the owner.
    void Open(int index);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
    // A tap on a button is its soft key (soft_keys.cpp).
    void OnLButtonUp(UINT flags, POINT point) override;
    void PostNcDestroy() override { delete this; }

private:
    std::vector<Button> m_buttons;
    HMENU m_barMenu = nullptr;
};

// The bar of a bar window; null for any other window.
MenuBarWnd* BarOf(HWND bar);

}  // namespace ui::detail

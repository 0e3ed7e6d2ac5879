// The soft keys: what pressing one does (F1 first tells its hot-key window, then opens the first
// button's menu; F2 sends the second button's command), as a key or a tap on the bar; and
// ui::MenuBarPressButton, which opens a button without the hot key.
#include "port/ui/core/menu_bar.h"

#include "port/ui/core/internal.h"
#include "port/ui/core/menu_internal.h"

using ui::detail::BarOf;
using ui::detail::MenuBarWnd;
namespace ui::detail {

void MenuBarWnd::Open(int index)
{
    if (index < 0 || index >= static_cast<int>(m_buttons.size()))
        return;
    const Button button = m_buttons[static_cast<std::size_t>(index)];
    const HWND owner = Owner();
    if (button.dropDown && IsMenu(button.popup)) {
        RECT bar{};
        GetWindowRect(&bar);
        const UINT align = index == 0 ? TPM_LEFTALIGN : TPM_RIGHTALIGN;
        const int x = index == 0 ? bar.left : bar.right;
        CMenu* menu = CMenu::FromHandle(button.popup);
        if (menu)
            menu->TrackPopupMenu(align | TPM_BOTTOMALIGN, x, bar.top, CWnd::FromHandle(owner));
        return;
    }
    if (owner && button.id)
        ::PostMessageW(owner, WM_COMMAND, MAKEWPARAM(button.id, 0), 0);
}

void MenuBarWnd::OnLButtonUp(UINT, POINT point)
{
    RECT client{};
    GetClientRect(&client);
    if (!PtInRect(&client, point))
        return;
    // A tap on a soft key is that key's press.
    PressSoftKeyOf(m_hWnd, point.x < client.right / 2 ? 0 : 1);
}

void PressSoftKey(int index)
{
    if (Runtime* runtime = Runtime::Current())
        PressSoftKeyOf(runtime->ShownMenuBar(), index);
}

void PressSoftKeyOf(HWND bar, int index)
{
    Runtime* runtime = Runtime::Current();
    if (!runtime)
        return;
    MenuBarWnd* object = BarOf(bar);
    if (!object)
        return;
    if (index == 0) {
        // The first soft key is a hot key: its window hears of it before the menu opens.
        HWND target = object->Owner();
        WPARAM id = 0;
        auto found = runtime->hotKeys.find(VK_TSOFT1);
        if (found != runtime->hotKeys.end() && runtime->Find(found->second.first)) {
            target = found->second.first;
            id = static_cast<WPARAM>(found->second.second);
        }
        if (target)
            ::PostMessageW(target, WM_HOTKEY, id, MAKELPARAM(0, VK_TSOFT1));
    }
    ::PostMessageW(bar, kOpenButton, static_cast<WPARAM>(index), 0);
}

}  // namespace ui::detail

namespace ui {

void MenuBarPressButton(HWND bar, int index)
{
    if (MenuBarWnd* object = BarOf(bar))
        object->Open(index);
}

}  // namespace ui

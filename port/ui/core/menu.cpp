// Menus: handles that live apart from CMenu objects (a popup belongs to the menu it was inserted
// into), CMenu and the free menu functions. Popup menus are shown in popup_menu.cpp.
#include "port/ui/core/menu.h"

#include <algorithm>
#include <set>

#include "port/ui/core/menu_internal.h"

namespace ui::detail {
namespace {

// Keeps menus as heap-allocated trees of items and offers them through CMenu objects and free
// functions taking handles. A set of live handles is the shared state: creating a menu enters it,
// destroying it takes it out, and calls check a handle against the set before reading through it.
// Item operations resolve a position or command id to a menu and an index, then work on that
// entry. A popup inserted into a menu records that menu as its owner and is destroyed with it. The
// free functions that act on a menu find or make its CMenu and forward to it.
std::set<HMENU>& LiveMenus()
{
    static std::set<HMENU> menus;
    return menus;
}

}  // namespace

// Only compares the address with the set and never reads through it, so it can be asked about a
// handle whose menu is already deleted.
bool IsMenu(HMENU menu)
{
    return menu && LiveMenus().count(menu) != 0;
}

HMENU NewMenu()
{
    auto* menu = new HMENU__();
    LiveMenus().insert(menu);
    return menu;
}

// Destroys the popups below first, then the menu itself. A handle that is not live is ignored, so
// an item without a usable popup does no harm here.
void DestroyMenuTree(HMENU menu)
{
    if (!IsMenu(menu))
        return;
    for (auto& item : menu->items) {
        if (item.popup)
            DestroyMenuTree(item.popup);
    }
    LiveMenus().erase(menu);
    // An attached CMenu outlives the menu, so its handle is cleared rather than left pointing at
    // deleted memory.
    if (menu->attached)
        menu->attached->m_hMenu = nullptr;
    // The wrapper belongs to the menu and goes with the delete below. With its handle cleared, its
    // destructor returns at once and does not touch the menu being deleted.
    if (menu->wrapper)
        menu->wrapper->m_hMenu = nullptr;
    delete menu;
}

namespace {

// Finds the item: by position in `menu`, or by command id in `menu` and its popups.
bool Locate(HMENU menu, UINT item, UINT flags, HMENU& where, std::size_t& index)
{
    if (!IsMenu(menu))
        return false;
    // Positions count in this menu alone and never reach into popups. With three items, 0 to 2 are
    // found and 3 fails.
    if (flags & MF_BYPOSITION) {
        if (item >= menu->items.size())
            return false;
        where = menu;
        index = item;
        return true;
    }
    // All plain items of this level are tried before any popup is entered, so when an id occurs
    // twice the one nearer the top wins. An item that opens a popup is never matched by id.
    for (std::size_t i = 0; i < menu->items.size(); ++i) {
        const auto& entry = menu->items[i];
        if (!entry.popup && entry.id == item) {
            where = menu;
            index = i;
            return true;
        }
    }
    // The recursive call sets `where` to the popup that holds the item, which may lie several
    // levels down. Both outputs are written only on success.
    for (auto& entry : menu->items) {
        if (entry.popup && Locate(entry.popup, item, flags, where, index))
            return true;
    }
    return false;
}

// Builds an item without inserting it. With MF_POPUP, `idNewItem` carries a menu handle instead of
// a command id, and that popup is given `parent` as its owner.
HMENU__::Item MakeItem(UINT flags, UINT_PTR idNewItem, const wchar_t* text, HMENU parent)
{
    HMENU__::Item item;
    // Only the item's kind and state are stored. MF_BYPOSITION describes how the call finds its
    // place, so it is dropped.
    item.flags = flags & (MF_SEPARATOR | MF_POPUP | MF_GRAYED | MF_DISABLED | MF_CHECKED);
    if (flags & MF_POPUP) {
        item.popup = reinterpret_cast<HMENU>(idNewItem);
        // A handle that is not live becomes null, which InsertMenuW takes as the sign to refuse
        // the item.
        if (IsMenu(item.popup))
            item.popup->owner = parent;
        else
            item.popup = nullptr;
    } else {
        item.id = static_cast<UINT>(idNewItem);
    }
    if (text && !(flags & MF_SEPARATOR))
        item.text = text;
    return item;
}

}  // namespace
}  // namespace ui::detail

using ui::detail::IsMenu;
using ui::detail::Locate;

// ---- CMenu -------------------------------------------------------------------------------------------

CMenu::CMenu() = default;

// Destroys the menu only when this object owns it and no other menu does. A handle that is no
// longer live is left alone.
CMenu::~CMenu()
{
    if (!m_hMenu || !IsMenu(m_hMenu))
        return;
    if (m_hMenu->attached == this)
        m_hMenu->attached = nullptr;
    // A popup that belongs to another menu lives on with it.
    if (m_owns && !m_hMenu->owner)
        ui::detail::DestroyMenuTree(m_hMenu);
}

// Gives the attached CMenu if there is one, else a wrapper made on first use and kept in the menu.
// Repeated calls give the same wrapper, which lives no longer than the menu, so callers must not
// delete it or keep it past that.
CMenu* CMenu::FromHandle(HMENU menu)
{
    if (!IsMenu(menu))
        return nullptr;
    if (menu->attached)
        return menu->attached;
    if (!menu->wrapper) {
        menu->wrapper = std::make_unique<CMenu>();
        menu->wrapper->m_hMenu = menu;
        menu->wrapper->m_owns = false;
    }
    return menu->wrapper.get();
}

// Takes ownership, so this object's destructor will destroy the menu unless it has an owner by
// then. Refused while this object already holds a handle, which would otherwise be lost.
BOOL CMenu::Attach(HMENU menu)
{
    if (m_hMenu || !IsMenu(menu))
        return FALSE;
    m_hMenu = menu;
    m_owns = true;
    menu->attached = this;
    return TRUE;
}

// Gives the handle up without destroying the menu, which the caller must now destroy or insert
// into another menu.
HMENU CMenu::Detach()
{
    HMENU menu = m_hMenu;
    if (IsMenu(menu) && menu->attached == this)
        menu->attached = nullptr;
    m_hMenu = nullptr;
    m_owns = false;
    return menu;
}

BOOL CMenu::CreatePopupMenu()
{
    // Checked before NewMenu runs, since Attach would refuse the new menu and leave it live with
    // nobody holding it.
    if (m_hMenu)
        return FALSE;
    return Attach(ui::detail::NewMenu());
}

// Menu bars and popups are the same kind of object here.
BOOL CMenu::CreateMenu()
{
    return CreatePopupMenu();
}

BOOL CMenu::DestroyMenu()
{
    if (!IsMenu(m_hMenu))
        return FALSE;
    HMENU menu = m_hMenu;
    // The whole item goes, not just its popup handle, so the parent keeps no entry that opens a
    // deleted menu.
    if (menu->owner) {
        // Taken out of its parent first.
        auto& siblings = menu->owner->items;
        siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [&](const auto& item) { return item.popup == menu; }),
                       siblings.end());
    }
    ui::detail::DestroyMenuTree(menu);
    m_hMenu = nullptr;
    return TRUE;
}

BOOL CMenu::InsertMenuW(UINT position, UINT flags, UINT_PTR idNewItem, const wchar_t* text)
{
    if (!IsMenu(m_hMenu))
        return FALSE;
    // By position, anything past the end appends: with three items, position 7 leaves the index at
    // 3. By command id the new item goes before the one found, and `where` may then be a nested
    // popup, which also becomes the owner of an inserted popup.
    HMENU where = m_hMenu;
    std::size_t index = m_hMenu->items.size();
    if (flags & MF_BYPOSITION) {
        if (position < m_hMenu->items.size())
            index = position;
    } else if (!Locate(m_hMenu, position, flags, where, index)) {
        return FALSE;
    }
    auto item = ui::detail::MakeItem(flags, idNewItem, text, where);
    // Tested before the insertion, so a bad popup handle leaves the list unchanged.
    if ((flags & MF_POPUP) && !item.popup)
        return FALSE;
    where->items.insert(where->items.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
    return TRUE;
}

BOOL CMenu::AppendMenuW(UINT flags, UINT_PTR idNewItem, const wchar_t* text)
{
    // The position becomes the largest UINT, which is past any item, so InsertMenuW keeps its
    // default index at the end.
    return InsertMenuW(static_cast<UINT>(-1), (flags & ~MF_BYCOMMAND) | MF_BYPOSITION, idNewItem, text);
}

// Replaces the item as a whole instead of merging: a state left out of `flags`, such as
// MF_CHECKED, is cleared, and null text leaves the item blank.
BOOL CMenu::ModifyMenuW(UINT position, UINT flags, UINT_PTR idNewItem, const wchar_t* text)
{
    HMENU where = nullptr;
    std::size_t index = 0;
    if (!Locate(m_hMenu, position, flags, where, index))
        return FALSE;
    auto item = ui::detail::MakeItem(flags, idNewItem, text, where);
    if (!(flags & MF_POPUP) && where->items[index].popup)
        item.popup = nullptr;
    where->items[index] = std::move(item);
    return TRUE;
}

BOOL CMenu::RemoveMenu(UINT position, UINT flags)
{
    HMENU where = nullptr;
    std::size_t index = 0;
    if (!Locate(m_hMenu, position, flags, where, index))
        return FALSE;
    // The popup survives its item. Without an owner it is again destroyed by the CMenu that owns
    // it, or can be inserted elsewhere.
    if (HMENU popup = where->items[index].popup; IsMenu(popup))
        popup->owner = nullptr;
    where->items.erase(where->items.begin() + static_cast<std::ptrdiff_t>(index));
    return TRUE;
}

BOOL CMenu::DeleteMenu(UINT position, UINT flags)
{
    HMENU where = nullptr;
    std::size_t index = 0;
    if (!Locate(m_hMenu, position, flags, where, index))
        return FALSE;
    // Copied first because the erase destroys the item. Unlike RemoveMenu, the popup and
    // everything below it are then destroyed.
    HMENU popup = where->items[index].popup;
    where->items.erase(where->items.begin() + static_cast<std::ptrdiff_t>(index));
    if (IsMenu(popup))
        ui::detail::DestroyMenuTree(popup);
    return TRUE;
}

int CMenu::GetMenuItemCount() const
{
    return IsMenu(m_hMenu) ? static_cast<int>(m_hMenu->items.size()) : -1;
}

// A position out of range and an item that opens a popup both give -1, so the result alone does
// not tell them apart.
UINT CMenu::GetMenuItemID(int position) const
{
    if (!IsMenu(m_hMenu) || position < 0 || position >= static_cast<int>(m_hMenu->items.size()))
        return static_cast<UINT>(-1);
    const auto& item = m_hMenu->items[static_cast<std::size_t>(position)];
    if (item.popup)
        return static_cast<UINT>(-1);
    return (item.flags & MF_SEPARATOR) && item.id == 0 ? 0 : item.id;
}

UINT CMenu::GetMenuState(UINT item, UINT flags) const
{
    HMENU where = nullptr;
    std::size_t index = 0;
    if (!Locate(m_hMenu, item, flags, where, index))
        return static_cast<UINT>(-1);
    const auto& entry = where->items[index];
    UINT state = entry.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED | MF_CHECKED);
    // For a popup the item count sits above the low eight bits: three items add 0x300.
    if (entry.popup)
        state |= MF_POPUP | (static_cast<UINT>(entry.popup->items.size()) << 8);
    return state;
}

int CMenu::GetMenuStringW(UINT item, wchar_t* buffer, int maxCount, UINT flags) const
{
    HMENU where = nullptr;
    std::size_t index = 0;
    if (!Locate(m_hMenu, item, flags, where, index))
        return 0;
    const std::wstring& text = where->items[index].text;
    // Without room for text this is a length query, and the result leaves out the terminator.
    if (!buffer || maxCount <= 0)
        return static_cast<int>(text.size());
    // One place is kept for the terminator. For "Settings" and a maxCount of 5, four characters
    // are copied, the null goes to buffer[4] and 4 is returned.
    const int length = std::min<int>(static_cast<int>(text.size()), maxCount - 1);
    std::copy_n(text.c_str(), length, buffer);
    buffer[length] = L'\0';
    return length;
}

// A result of 0 means either no such item or an item without text; `text` is empty in both cases.
int CMenu::GetMenuString(UINT item, std::wstring& text, UINT flags) const
{
    HMENU where = nullptr;
    std::size_t index = 0;
    if (!Locate(m_hMenu, item, flags, where, index)) {
        text.clear();
        return 0;
    }
    text = where->items[index].text;
    return static_cast<int>(text.size());
}

CMenu* CMenu::GetSubMenu(int position) const
{
    if (!IsMenu(m_hMenu) || position < 0 || position >= static_cast<int>(m_hMenu->items.size()))
        return nullptr;
    // A plain item has a null popup, which FromHandle turns into a null result.
    return FromHandle(m_hMenu->items[static_cast<std::size_t>(position)].popup);
}

// `check` does two jobs: it says how `item` is looked up and holds the new state. Without
// MF_CHECKED the mark is removed. Returns the earlier mark, or -1 when the item is not found.
UINT CMenu::CheckMenuItem(UINT item, UINT check)
{
    HMENU where = nullptr;
    std::size_t index = 0;
    if (!Locate(m_hMenu, item, check, where, index))
        return static_cast<UINT>(-1);
    auto& entry = where->items[index];
    const UINT before = entry.flags & MF_CHECKED;
    entry.flags = (entry.flags & ~MF_CHECKED) | (check & MF_CHECKED);
    return before;
}

UINT CMenu::EnableMenuItem(UINT item, UINT enable)
{
    HMENU where = nullptr;
    std::size_t index = 0;
    if (!Locate(m_hMenu, item, enable, where, index))
        return static_cast<UINT>(-1);
    auto& entry = where->items[index];
    const UINT before = entry.flags & (MF_GRAYED | MF_DISABLED);
    // Both bits are replaced together, so an `enable` with neither of them makes the item
    // available again.
    entry.flags = (entry.flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return before;
}

// ---- free menu functions -------------------------------------------------------------------------------

HMENU CreatePopupMenu()
{
    // No CMenu owns this menu, so it lives until it is destroyed by handle or along with a menu it
    // was inserted into.
    return ui::detail::NewMenu();
}

BOOL DestroyMenu(HMENU menu)
{
    CMenu* object = CMenu::FromHandle(menu);
    return object ? object->DestroyMenu() : FALSE;
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idNewItem, const wchar_t* text)
{
    CMenu* object = CMenu::FromHandle(menu);
    return object ? object->InsertMenuW(position, flags, idNewItem, text) : FALSE;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idNewItem, const wchar_t* text)
{
    CMenu* object = CMenu::FromHandle(menu);
    return object ? object->AppendMenuW(flags, idNewItem, text) : FALSE;
}

BOOL RemoveMenu(HMENU menu, UINT position, UINT flags)
{
    CMenu* object = CMenu::FromHandle(menu);
    return object ? object->RemoveMenu(position, flags) : FALSE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags)
{
    CMenu* object = CMenu::FromHandle(menu);
    return object ? object->DeleteMenu(position, flags) : FALSE;
}

int GetMenuItemCount(HMENU menu)
{
    CMenu* object = CMenu::FromHandle(menu);
    return object ? object->GetMenuItemCount() : -1;
}

// Goes through the CMenu of the popup and hands back its handle, so a popup not met before gets a
// wrapper on the way.
HMENU GetSubMenu(HMENU menu, int position)
{
    CMenu* object = CMenu::FromHandle(menu);
    CMenu* sub = object ? object->GetSubMenu(position) : nullptr;
    return sub ? sub->m_hMenu : nullptr;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check)
{
    CMenu* object = CMenu::FromHandle(menu);
    return object ? object->CheckMenuItem(item, check) : static_cast<DWORD>(-1);
}

// A menu that is not live and an item that is not found both come back as -1, since the method's
// unsigned -1 turns into the same value.
BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable)
{
    CMenu* object = CMenu::FromHandle(menu);
    return object ? static_cast<BOOL>(object->EnableMenuItem(item, enable)) : -1;
}


// Menus (handles apart from CMenu objects), popup menus over QMenu, and the two-soft-key menu bar.
#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QScreen>

#include <algorithm>
#include <deque>
#include <set>

#include "port/ui/internal.h"
#include "port/ui/screen_view.h"
#include "port/ui/screen_widget.h"

// Keeps a registry of menu trees addressed by raw handle, shows them as Qt popups, and builds the
// soft-key bar on top of them. CMenu objects are thin views: each call checks its handle against
// the registry, and the free functions go through CMenu::FromHandle to the same code. A choice in
// a popup runs in a nested event loop and comes back as a command id, which is returned to the
// caller or posted to the owner as WM_COMMAND. The bar keeps its popups under one hidden menu, so
// destroying that menu frees them all. SHCreateMenuBar needs its resource registered beforehand,
// unless an empty bar is asked for.
struct HMENU__ {
    struct Item {
        UINT flags = MF_STRING;  // MF_SEPARATOR, MF_POPUP, MF_GRAYED, MF_DISABLED, MF_CHECKED
        // Stays 0 for an item that opens a popup; such an item is reached by position, not by id.
        UINT id = 0;
        std::wstring text;
        // Destroyed together with the menu holding this item, unless RemoveMenu takes it out
        // first.
        HMENU popup = nullptr;
    };
    std::vector<Item> items;
    // While set, a CMenu attached to this popup does not destroy it in its destructor; the parent
    // menu does.
    HMENU owner = nullptr;               // the menu this popup was inserted into
    CMenu* attached = nullptr;           // the CMenu holding the handle, if any
    std::unique_ptr<CMenu> wrapper;      // what FromHandle hands out otherwise
};

namespace ui::detail {
namespace {

// Every handle made by NewMenu and not yet destroyed. It is built on first use, so it is ready
// whenever the first menu is made.
std::set<HMENU>& LiveMenus()
{
    static std::set<HMENU> menus;
    return menus;
}

// Looks the pointer up without reading through it, so null and the handle of a destroyed menu can
// be asked about before anything is dereferenced.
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

// Destroys the popups below first, then the menu itself. The parent's item is left alone, so a
// caller destroying a popup inside another menu must take that item out beforehand.
void DestroyMenuTree(HMENU menu)
{
    if (!IsMenu(menu))
        return;
    for (auto& item : menu->items) {
        if (item.popup)
            DestroyMenuTree(item.popup);
    }
    // Out of the registry before the memory goes, so that IsMenu already answers false for
    // anything running during the delete.
    LiveMenus().erase(menu);
    if (menu->attached)
        menu->attached->m_hMenu = nullptr;
    // The wrapper dies with the menu. With its handle cleared, its destructor returns at once
    // instead of looking at the menu being deleted.
    if (menu->wrapper)
        menu->wrapper->m_hMenu = nullptr;
    delete menu;
}

// Finds the item: by position in `menu`, or by command id in `menu` and its popups.
bool Locate(HMENU menu, UINT item, UINT flags, HMENU& where, std::size_t& index)
{
    if (!IsMenu(menu))
        return false;
    // A position counts in `menu` alone; popups are not searched.
    if (flags & MF_BYPOSITION) {
        if (item >= menu->items.size())
            return false;
        where = menu;
        index = item;
        return true;
    }
    // The menu's own commands come before those in its popups, so with the same id at both levels
    // the outer one is found. `where` and `index` are written only on success.
    for (std::size_t i = 0; i < menu->items.size(); ++i) {
        const auto& entry = menu->items[i];
        if (!entry.popup && entry.id == item) {
            where = menu;
            index = i;
            return true;
        }
    }
    for (auto& entry : menu->items) {
        if (entry.popup && Locate(entry.popup, item, flags, where, index))
            return true;
    }
    return false;
}

// Builds an item for InsertMenuW and ModifyMenuW. For MF_POPUP, `idNewItem` is a menu handle
// rather than a command id, and that menu is marked as owned by `parent` here, before the item is
// stored.
HMENU__::Item MakeItem(UINT flags, UINT_PTR idNewItem, const wchar_t* text, HMENU parent)
{
    HMENU__::Item item;
    item.flags = flags & (MF_SEPARATOR | MF_POPUP | MF_GRAYED | MF_DISABLED | MF_CHECKED);
    if (flags & MF_POPUP) {
        item.popup = reinterpret_cast<HMENU>(idNewItem);
        // A handle that is not a live menu leaves `popup` null, which InsertMenuW takes as the
        // sign to refuse the item.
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

// Makes a live menu tree from a registered description, one recursion per popup level. The texts
// are copied, so the tree does not depend on the description afterwards.
HMENU BuildMenu(const std::vector<ui::MenuItemSpec>& specs)
{
    HMENU menu = NewMenu();
    for (const auto& spec : specs) {
        HMENU__::Item item;
        item.flags = spec.flags & (MF_SEPARATOR | MF_POPUP | MF_GRAYED | MF_DISABLED | MF_CHECKED);
        item.text = spec.text;
        if (spec.flags & MF_POPUP) {
            item.popup = BuildMenu(spec.items);
            // Marks the popup as part of this tree, so a CMenu attached to it later leaves its
            // destruction to the tree.
            item.popup->owner = menu;
        } else {
            item.id = spec.id;
        }
        menu->items.push_back(std::move(item));
    }
    return menu;
}

// Test script for popup menus.
std::deque<UINT> g_scriptedChoices;
int g_popupsShown = 0;

// Mirrors the menu tree into Qt's, separators and nested popups included. The QMenu is a snapshot:
// changes made to the handles while it is up do not show in it.
void FillQMenu(QMenu* target, HMENU menu)
{
    for (const auto& item : menu->items) {
        if (item.flags & MF_SEPARATOR) {
            target->addSeparator();
        } else if (item.popup && IsMenu(item.popup)) {
            QMenu* sub = target->addMenu(ToQString(item.text));
            sub->setEnabled(!(item.flags & (MF_GRAYED | MF_DISABLED)));
            FillQMenu(sub, item.popup);
        } else {
            QAction* action = target->addAction(ToQString(item.text));
            // The command id travels in the action's data; RunPopup reads it back from the action
            // that was triggered.
            action->setData(item.id);
            action->setEnabled(!(item.flags & (MF_GRAYED | MF_DISABLED)));
            if (item.flags & MF_CHECKED) {
                action->setCheckable(true);
                action->setChecked(true);
            }
        }
    }
}

// Keeps an embedded menu and its submenus inside the handset screen: Qt places them against the
// desktop's screen, but the desktop window shows only the handset's.
class KeepInsideScreen : public QObject {
public:
    explicit KeepInsideScreen(QWidget* screen) : m_screen(screen) {}

protected:
    // Acts on Show, when the menu has its position and size. It returns false so that the menu
    // still handles the event itself.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto* menu = qobject_cast<QMenu*>(watched))
                Keep(menu);
        }
        return false;
    }

private:
    void Keep(QMenu* menu)
    {
        // Works in the screen widget's own coordinates. On a screen 240 wide, a menu 100 wide at x
        // = 200 has its right edge at 299; moved back to 239, it starts at x = 140.
        const QRect area = m_screen->rect();
        QRect shown(m_screen->mapFromGlobal(menu->pos()), menu->size());
        if (shown.right() > area.right())
            shown.moveRight(area.right());
        if (shown.bottom() > area.bottom())
            shown.moveBottom(area.bottom());
        // Left and top are corrected after right and bottom, so a menu larger than the screen
        // keeps its top left corner in sight and runs over at the far edges.
        if (shown.left() < area.left())
            shown.moveLeft(area.left());
        if (shown.top() < area.top())
            shown.moveTop(area.top());
        if (shown.topLeft() != m_screen->mapFromGlobal(menu->pos()))
            menu->move(m_screen->mapToGlobal(shown.topLeft()));
    }

    QWidget* m_screen;
};

// Shows the menu at a point in handset screen coordinates and waits for it to close. Returns the
// chosen command id, or 0 when nothing was chosen or nothing could be shown.
UINT RunPopup(HMENU menu, int x, int y, UINT flags)
{
    // Counted before anything else, so scripted popups and those that turn out empty count too.
    ++g_popupsShown;
    // A scripted choice is returned as it is, without checking that the menu has such an item, and
    // needs no running screen.
    if (!g_scriptedChoices.empty()) {
        const UINT choice = g_scriptedChoices.front();
        g_scriptedChoices.pop_front();
        return choice;
    }
    Runtime* runtime = Runtime::Current();
    if (!runtime || !runtime->Screen())
        return 0;
    // Shown scaled or turned, the menu is embedded in the desktop window's view and scales and
    // turns with the screen; at the handset's own size a desktop popup is the same picture. The
    // choice is made as the menu gets its parent, which is when Qt embeds it.
    const bool embedded = runtime->View() && !runtime->View()->ShowsOneToOne();
    // Declared before the popup, so it is destroyed after the popup it filters.
    KeepInsideScreen keepInside(runtime->Screen());
    QMenu popup;
    popup.setParent(runtime->Screen(),
                    embedded ? popup.windowFlags() : popup.windowFlags() | Qt::BypassGraphicsProxyWidget);
    popup.setFont(MakeFont(nullptr));
    FillQMenu(&popup, menu);
    // An empty menu would have nothing to choose; it ends here without entering the loop.
    if (popup.actions().isEmpty())
        return 0;
    if (embedded) {
        popup.installEventFilter(&keepInside);
        // Each submenu is a window that Qt places on its own, so each needs the filter as well.
        for (QMenu* sub : popup.findChildren<QMenu*>())
            sub->installEventFilter(&keepInside);
    }
    QEventLoop loop;
    QAction* chosen = nullptr;
    QObject::connect(&popup, &QMenu::triggered, [&](QAction* action) { chosen = action; });
    // Queued, because a menu may start hiding before it reports the action triggered. The loop
    // then ends only after `chosen` has been set.
    QObject::connect(&popup, &QMenu::aboutToHide, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // The alignment flags say which part of the menu lies at the point; without them it is the top
    // left corner. With TPM_BOTTOMALIGN, y = 294 and a height of 80, the menu starts at 214 and
    // ends just above the point.
    const QSize size = popup.sizeHint();
    QPoint at(x, y);
    if (flags & TPM_BOTTOMALIGN)
        at.ry() -= size.height();
    else if (flags & TPM_VCENTERALIGN)
        at.ry() -= size.height() / 2;
    if (flags & TPM_RIGHTALIGN)
        at.rx() -= size.width();
    else if (flags & TPM_CENTERALIGN)
        at.rx() -= size.width() / 2;
    popup.popup(runtime->Screen()->mapToGlobal(at));
    // Popups can nest through the loop, so the outer one is remembered and put back. The QPointer
    // turns null if that one is deleted meanwhile.
    const QPointer<QWidget> outer = runtime->openPopup;
    if (embedded)
        runtime->openPopup = &popup;
    runtime->RunModal(loop);
    runtime->openPopup = outer;
    popup.hide();
    // Read while `popup` still exists, since it owns its actions.
    return chosen ? chosen->data().toUInt() : 0;
}

}  // namespace
}  // namespace ui::detail

using ui::detail::IsMenu;
using ui::detail::Locate;
using ui::detail::Runtime;

// ---- CMenu -------------------------------------------------------------------------------------------

CMenu::CMenu() = default;

// Destroys the menu only when this object owns it and no other menu holds it. A handle already
// destroyed elsewhere is noticed through the registry and left alone.
CMenu::~CMenu()
{
    if (!m_hMenu || !IsMenu(m_hMenu))
        return;
    // Otherwise FromHandle would go on handing out this object after its end.
    if (m_hMenu->attached == this)
        m_hMenu->attached = nullptr;
    // A popup that belongs to another menu lives on with it.
    if (m_owns && !m_hMenu->owner)
        ui::detail::DestroyMenuTree(m_hMenu);
}

// Returns the attached CMenu if there is one, else a wrapper made on first demand and kept by the
// menu. Callers must not delete the result, and a wrapper is gone once its menu is destroyed.
CMenu* CMenu::FromHandle(HMENU menu)
{
    if (!IsMenu(menu))
        return nullptr;
    if (menu->attached)
        return menu->attached;
    if (!menu->wrapper) {
        menu->wrapper = std::make_unique<CMenu>();
        menu->wrapper->m_hMenu = menu;
        // The menu owns the wrapper, not the other way round, so the wrapper's destructor must not
        // destroy the menu.
        menu->wrapper->m_owns = false;
    }
    return menu->wrapper.get();
}

// Takes over the menu: from now on this object's destructor destroys it, unless it is detached or
// belongs to a parent menu. Fails when a handle is already held or `menu` is not live.
BOOL CMenu::Attach(HMENU menu)
{
    if (m_hMenu || !IsMenu(menu))
        return FALSE;
    m_hMenu = menu;
    m_owns = true;
    menu->attached = this;
    return TRUE;
}

// Gives the handle up without destroying the menu; the caller then has to destroy it or insert it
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

// Refuses while a handle is held, before making a new menu, so that none is left without a holder.
BOOL CMenu::CreatePopupMenu()
{
    if (m_hMenu)
        return FALSE;
    return Attach(ui::detail::NewMenu());
}

BOOL CMenu::CreateMenu()
{
    // Bar menus and popup menus are the same structure here, so both calls make the same thing.
    return CreatePopupMenu();
}

BOOL CMenu::DestroyMenu()
{
    if (!IsMenu(m_hMenu))
        return FALSE;
    HMENU menu = m_hMenu;
    if (menu->owner) {
        // Taken out of its parent first.
        auto& siblings = menu->owner->items;
        // The parent's item goes with the popup; otherwise it would keep pointing at freed memory.
        siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [&](const auto& item) { return item.popup == menu; }),
                       siblings.end());
    }
    ui::detail::DestroyMenuTree(menu);
    m_hMenu = nullptr;
    return TRUE;
}

// Inserts before the given item. By position, anything past the end appends: in a menu of 3 items,
// position 1 inserts at index 1 and position 7 at index 3. By command, the item may sit in a
// nested popup, and the new one then goes into that popup.
BOOL CMenu::InsertMenuW(UINT position, UINT flags, UINT_PTR idNewItem, const wchar_t* text)
{
    if (!IsMenu(m_hMenu))
        return FALSE;
    HMENU where = m_hMenu;
    std::size_t index = m_hMenu->items.size();
    if (flags & MF_BYPOSITION) {
        if (position < m_hMenu->items.size())
            index = position;
    } else if (!Locate(m_hMenu, position, flags, where, index)) {
        return FALSE;
    }
    // The parent passed on is `where`, not m_hMenu, since the lookup may have ended in a nested
    // popup that becomes the owner.
    auto item = ui::detail::MakeItem(flags, idNewItem, text, where);
    if ((flags & MF_POPUP) && !item.popup)
        return FALSE;
    where->items.insert(where->items.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
    return TRUE;
}

BOOL CMenu::AppendMenuW(UINT flags, UINT_PTR idNewItem, const wchar_t* text)
{
    // -1 as an unsigned position is larger than any item count, so InsertMenuW keeps its default
    // index, the end of the menu.
    return InsertMenuW(static_cast<UINT>(-1), (flags & ~MF_BYCOMMAND) | MF_BYPOSITION, idNewItem, text);
}

// Replaces the whole entry rather than merging into it: a checked item modified without MF_CHECKED
// ends up unchecked, and a null text leaves it without one.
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

// Takes the item out but keeps its popup alive, unlike DeleteMenu. Popup items have no command id
// to be found by, so they can only be removed by position.
BOOL CMenu::RemoveMenu(UINT position, UINT flags)
{
    HMENU where = nullptr;
    std::size_t index = 0;
    if (!Locate(m_hMenu, position, flags, where, index))
        return FALSE;
    // Without an owner the popup stands alone again: a CMenu that owns it now destroys it in its
    // destructor.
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
    // Kept before the erase, which destroys the item holding the handle.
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

// -1 stands for a dead menu, a position out of range and an item that opens a popup, so callers
// cannot tell these apart by the result.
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
    // A popup's item count goes in above the low eight bits: a plain popup item whose menu has 3
    // entries gives 0x310, that is MF_POPUP (0x10) plus 3 << 8.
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
    // Without a buffer the answer is the full length, not counting the terminator, so a caller can
    // size its buffer first.
    if (!buffer || maxCount <= 0)
        return static_cast<int>(text.size());
    // Leaves room for the terminator: a text of 8 characters with maxCount 5 copies 4 and returns
    // 4.
    const int length = std::min<int>(static_cast<int>(text.size()), maxCount - 1);
    std::copy_n(text.c_str(), length, buffer);
    buffer[length] = L'\0';
    return length;
}

// Clears `text` when the item is not found. A result of 0 can also mean an item with an empty
// text, such as a separator.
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
    // A command item has a null popup, for which FromHandle returns null.
    return FromHandle(m_hMenu->items[static_cast<std::size_t>(position)].popup);
}

// `check` carries two things: how to find the item (MF_BYPOSITION or by command) and its new
// state. Returns the former MF_CHECKED bit, or -1 when the item is not found.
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
    // Both bits are replaced together, so passing neither MF_GRAYED nor MF_DISABLED enables the
    // item.
    entry.flags = (entry.flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return before;
}

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, const RECT*)
{
    if (!IsMenu(m_hMenu))
        return FALSE;
    // Only the handle is kept across the popup's nested loop, since the owner object may be
    // destroyed while it runs.
    const HWND ownerHandle = owner ? owner->m_hWnd : nullptr;
    const UINT chosen = ui::detail::RunPopup(m_hMenu, x, y, flags);
    // The caller wants the command id itself; the owner is told nothing.
    if (flags & TPM_RETURNCMD)
        return static_cast<BOOL>(chosen);
    // Posted rather than sent, so the owner acts on the command after this call has returned.
    if (chosen && ownerHandle && !(flags & TPM_NONOTIFY))
        ::PostMessageW(ownerHandle, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    return chosen ? TRUE : FALSE;
}

// ---- free menu functions -------------------------------------------------------------------------------

HMENU CreatePopupMenu()
{
    // The new menu has no CMenu attached; it lives until it is destroyed by handle or with a menu
    // it was inserted into.
    return ui::detail::NewMenu();
}

BOOL DestroyMenu(HMENU menu)
{
    CMenu* object = CMenu::FromHandle(menu);
    return object ? object->DestroyMenu() : FALSE;
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idNewItem, const wchar_t* text)
{
    // A dead handle gives no object, and the call fails with FALSE. The other functions taking a
    // handle check it the same way, each with its own failure value.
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

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable)
{
    CMenu* object = CMenu::FromHandle(menu);
    return object ? static_cast<BOOL>(object->EnableMenuItem(item, enable)) : -1;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT* ignored)
{
    CMenu* object = CMenu::FromHandle(menu);
    return object ? object->TrackPopupMenu(flags, x, y, CWnd::FromHandle(owner), ignored) : FALSE;
}

// ---- the menu bar ------------------------------------------------------------------------------------

namespace ui {
namespace {

// The bar descriptions by resource id. A map keeps its entries in place as others are added, so a
// pointer to one stays valid meanwhile.
std::map<UINT, MenuBarResource>& MenuBarResources()
{
    static std::map<UINT, MenuBarResource> resources;
    return resources;
}

constexpr UINT kOpenButton = 0x7FF0;  // private to the bar: wParam = button index

class MenuBarWnd : public CWnd {
public:
    struct Button {
        UINT id = 0;
        std::wstring text;
        bool dropDown = false;
        // Belongs to the bar's hidden menu, which destroys it; null for a plain command button.
        HMENU popup = nullptr;
    };

    MenuBarWnd()
    {
        // BarOf relies on this mark to cast a window to MenuBarWnd.
        m_impl->isMenuBar = true;
        m_impl->layer = ui::detail::Layer::MenuBar;
    }

    // Builds the buttons and their popups, then the window along the screen's bottom edge. On
    // FALSE the object is still the caller's to delete. A null `resource` gives a bar without
    // buttons.
    BOOL Make(CWnd* owner, const MenuBarResource* resource, bool hidden)
    {
        m_barMenu = ui::detail::NewMenu();
        if (resource) {
            for (const auto& spec : resource->buttons) {
                Button button{spec.commandId, spec.text, spec.dropDown, nullptr};
                if (spec.dropDown) {
                    button.popup = ui::detail::BuildMenu(spec.popup);
                    button.popup->owner = m_barMenu;
                    HMENU__::Item item;
                    item.flags = MF_POPUP;
                    item.text = spec.text;
                    item.popup = button.popup;
                    // Only drop-down buttons enter the bar's menu, so positions there can differ
                    // from button indexes: with a plain left button and a drop-down right one, the
                    // popup of button 1 is item 0.
                    m_barMenu->items.push_back(item);
                }
                m_buttons.push_back(std::move(button));
            }
        }
        const ScreenMetrics m = GetScreenMetrics();
        const RECT rect{0, m.height - m.menuBarHeight, m.width, m.height};
        if (!CreateEx(0, L"menu_worker", L"", WS_POPUP, rect, owner, 0))
            return FALSE;
        m_impl->visible = !hidden;
        return TRUE;
    }

    ~MenuBarWnd() override
    {
        // Frees the buttons' popups too, as they hang below this menu. The check covers a program
        // that has destroyed the menu itself, having got it through SHCMBM_GETMENU.
        if (IsMenu(m_barMenu))
            ui::detail::DestroyMenuTree(m_barMenu);
    }

    HWND Owner() const { return m_impl->parent ? m_impl->parent->m_hWnd : nullptr; }

    // Changes the first button with the id `oldCommand`; its popup stays as it was. A null `text`
    // leaves the text alone even when `setText` is true.
    BOOL SetButton(UINT oldCommand, UINT newCommand, const wchar_t* text, bool setCommand, bool setText)
    {
        for (auto& button : m_buttons) {
            if (button.id != oldCommand)
                continue;
            if (setText && text)
                button.text = text;
            if (setCommand)
                button.id = newCommand;
            Invalidate(TRUE);
            return TRUE;
        }
        return FALSE;
    }

    const std::vector<Button>& Buttons() const { return m_buttons; }

    // What pressing a button does: a drop-down opens its popup and returns once that closes; a
    // plain button posts its command to the owner. A button with id 0 and no popup does nothing.
    void Open(int index)
    {
        if (index < 0 || index >= static_cast<int>(m_buttons.size()))
            return;
        // A copy, because the popup's nested loop can run code that changes the buttons or
        // destroys the bar.
        const Button button = m_buttons[static_cast<std::size_t>(index)];
        const HWND owner = Owner();
        if (button.dropDown && IsMenu(button.popup)) {
            RECT bar{};
            GetWindowRect(&bar);
            // The popup grows upwards from the bar's top edge, flush with the screen side of its
            // button: the first from the left corner, another from the right.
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

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        switch (message) {
        case TB_SETBUTTONINFOW: {
            auto* info = reinterpret_cast<TBBUTTONINFOW*>(lParam);
            if (!info)
                return FALSE;
            // wParam is the button's present id; only the fields named in dwMask are changed.
            return SetButton(static_cast<UINT>(wParam), static_cast<UINT>(info->idCommand), info->pszText,
                             info->dwMask & TBIF_COMMAND, info->dwMask & TBIF_TEXT);
        }
        case TB_GETBUTTONINFOW: {
            auto* info = reinterpret_cast<TBBUTTONINFOW*>(lParam);
            for (std::size_t i = 0; i < m_buttons.size(); ++i) {
                if (m_buttons[i].id != static_cast<UINT>(wParam))
                    continue;
                // The structure is optional: without it the message just turns a command id into a
                // button index, or -1 when there is none.
                if (info) {
                    if (info->dwMask & TBIF_COMMAND)
                        info->idCommand = static_cast<int>(m_buttons[i].id);
                    if ((info->dwMask & TBIF_TEXT) && info->pszText && info->cchText > 0) {
                        const int length = std::min<int>(static_cast<int>(m_buttons[i].text.size()), info->cchText - 1);
                        std::copy_n(m_buttons[i].text.c_str(), length, info->pszText);
                        info->pszText[length] = L'\0';
                    }
                    if (info->dwMask & TBIF_STATE)
                        info->fsState = TBSTATE_ENABLED;
                }
                return static_cast<LRESULT>(i);
            }
            return -1;
        }
        // Here the button's command id comes in lParam, not wParam. A plain button answers 0, the
        // same as an unknown id.
        case SHCMBM_GETSUBMENU:
            for (const auto& button : m_buttons) {
                if (button.id == static_cast<UINT>(lParam))
                    return reinterpret_cast<LRESULT>(button.popup);
            }
            return 0;
        case SHCMBM_GETMENU: return reinterpret_cast<LRESULT>(m_barMenu);
        // Arrives through the queue from PressSoftKey, so the menu opens after the messages posted
        // before it.
        case kOpenButton: Open(static_cast<int>(wParam)); return 0;
        default: return CWnd::WindowProc(message, wParam, lParam);
        }
    }

    void OnPaint() override
    {
        CPaintDC dc(this);
        RECT client{};
        GetClientRect(&client);
        TRIVERTEX vertices[2] = {{client.left, client.top, 0x3000, 0x3000, 0x3800, 0},
                                 {client.right, client.bottom, 0x1000, 0x1000, 0x1400, 0}};
        GRADIENT_RECT mesh{0, 1};
        dc.GradientFill(vertices, 2, &mesh, 1, GRADIENT_FILL_RECT_V);
        CFont font;
        LOGFONTW lf{};
        lf.lfHeight = -ScaleForDpi(13);
        lf.lfWeight = FW_BOLD;
        font.CreateFontIndirectW(&lf);
        CFont* oldFont = dc.SelectObject(&font);
        dc.SetBkMode(TRANSPARENT);
        dc.SetTextColor(RGB(255, 255, 255));
        // The same split that OnLButtonUp uses to tell the two keys apart; they must stay in step.
        // Only the first two buttons are drawn.
        const int half = client.right / 2;
        if (m_buttons.size() > 0) {
            RECT left{client.left, client.top, half, client.bottom};
            dc.DrawTextW(m_buttons[0].text, &left, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        }
        if (m_buttons.size() > 1) {
            RECT right{half, client.top, client.right, client.bottom};
            dc.DrawTextW(m_buttons[1].text, &right, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        }
        CPen line(PS_SOLID, 1, RGB(110, 110, 130));
        CPen* oldPen = dc.SelectObject(&line);
        dc.MoveTo(half, client.top + 4);
        dc.LineTo(half, client.bottom - 4);
        // The old pen and font go back before `line` and `font` are destroyed at the end of the
        // function, so the DC never holds a deleted object.
        dc.SelectObject(oldPen);
        dc.SelectObject(oldFont);
    }

    // The gradient in OnPaint covers the whole client area, so erasing first would be wasted work.
    BOOL OnEraseBkgnd(CDC*) override { return TRUE; }

    void OnLButtonUp(UINT, POINT point) override
    {
        RECT client{};
        GetClientRect(&client);
        // Lifting the stylus outside the bar calls the press off.
        if (!PtInRect(&client, point))
            return;
        Open(point.x < client.right / 2 ? 0 : 1);
    }

    // The window owns its object, so a bar must be made with new and its pointer not used once the
    // window is destroyed.
    void PostNcDestroy() override { delete this; }

private:
    std::vector<Button> m_buttons;
    HMENU m_barMenu = nullptr;
};

// Null for a handle that is no menu bar, which lets the functions below accept whatever window
// handle they are given.
MenuBarWnd* BarOf(HWND bar)
{
    CWnd* object = CWnd::FromHandle(bar);
    if (!object || !object->GetImpl()->isMenuBar)
        return nullptr;
    return static_cast<MenuBarWnd*>(object);
}

}  // namespace

void RegisterMenuBarResource(UINT id, MenuBarResource resource)
{
    // Registering an id again replaces its description; bars already made keep their own copies.
    MenuBarResources()[id] = std::move(resource);
}

int MenuBarHeight()
{
    return GetScreenMetrics().menuBarHeight;
}

BOOL MenuBarSetButton(HWND bar, UINT oldCommand, UINT newCommand, const wchar_t* text)
{
    MenuBarWnd* object = BarOf(bar);
    // The command is always set, while a null text keeps the button's present one.
    return object ? object->SetButton(oldCommand, newCommand, text, true, text != nullptr) : FALSE;
}

CMenu* MenuBarGetSubMenu(HWND bar, UINT buttonCommand)
{
    if (!BarOf(bar))
        return nullptr;
    return CMenu::FromHandle(reinterpret_cast<HMENU>(::SendMessageW(bar, SHCMBM_GETSUBMENU, 0, buttonCommand)));
}

int MenuBarButtonCount(HWND bar)
{
    MenuBarWnd* object = BarOf(bar);
    return object ? static_cast<int>(object->Buttons().size()) : 0;
}

UINT MenuBarButtonCommand(HWND bar, int index)
{
    MenuBarWnd* object = BarOf(bar);
    if (!object || index < 0 || index >= static_cast<int>(object->Buttons().size()))
        return 0;
    return object->Buttons()[static_cast<std::size_t>(index)].id;
}

std::wstring MenuBarButtonText(HWND bar, int index)
{
    MenuBarWnd* object = BarOf(bar);
    if (!object || index < 0 || index >= static_cast<int>(object->Buttons().size()))
        return {};
    return object->Buttons()[static_cast<std::size_t>(index)].text;
}

// Opens at once in the caller's stack, so for a drop-down button it returns only when the popup
// has closed; PressSoftKey goes through the queue instead.
void MenuBarPressButton(HWND bar, int index)
{
    if (MenuBarWnd* object = BarOf(bar))
        object->Open(index);
}

}  // namespace ui

namespace ui::detail {

void PressSoftKey(int index)
{
    Runtime* runtime = Runtime::Current();
    if (!runtime)
        return;
    const HWND bar = runtime->ShownMenuBar();
    MenuBarWnd* object = BarOf(bar);
    if (!object)
        return;
    if (index == 0) {
        // The first soft key is a hot key: its window hears of it before the menu opens.
        HWND target = object->Owner();
        // Without a registered hot key the bar's owner gets WM_HOTKEY with id 0; a registration
        // whose window still exists supplies both target and id.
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

BOOL SHCreateMenuBar(SHMENUBARINFO* info)
{
    Runtime* runtime = Runtime::Current();
    if (!runtime || !info)
        return FALSE;
    CWnd* owner = CWnd::FromHandle(info->hwndParent);
    if (!owner)
        return FALSE;
    const ui::MenuBarResource* resource = nullptr;
    if (!(info->dwFlags & SHCMBF_EMPTYBAR)) {
        // Looked up before the old bar is destroyed, so an unknown id fails with the window's
        // present bar still in place.
        auto found = ui::MenuBarResources().find(info->nToolBarId);
        if (found == ui::MenuBarResources().end())
            return FALSE;
        resource = &found->second;
    }
    // A window has one bar.
    if (auto old = runtime->menuBars.find(owner->m_hWnd); old != runtime->menuBars.end())
        ::DestroyWindow(old->second);
    auto* bar = new ui::MenuBarWnd();
    if (!bar->Make(owner, resource, info->dwFlags & SHCMBF_HIDDEN)) {
        delete bar;
        return FALSE;
    }
    // Also replaces any entry left from the former bar, so SHFindMenuBar finds the new one.
    runtime->menuBars[owner->m_hWnd] = bar->m_hWnd;
    // A dialog reaching into the bar's strip ends above it, so its soft keys stay in sight.
    if (dynamic_cast<CDialog*>(owner) && !(info->dwFlags & SHCMBF_HIDDEN)) {
        const RECT work = ui::WorkArea();
        RECT placed{};
        owner->GetWindowRect(&placed);
        const LONG barTop = work.bottom - ui::MenuBarHeight();
        if (placed.bottom > barTop) {
            // With a work area ending at 320 and a bar 26 high, a dialog reaching to 320 is cut to
            // 294. The max keeps the height from going negative for a dialog that starts below the
            // bar's top.
            placed.bottom = std::max(placed.top, barTop);
            owner->MoveWindow(placed, TRUE);
        }
    }
    runtime->UpdateStrips();
    info->hwndMB = bar->m_hWnd;
    return TRUE;
}

// Finds only a bar made for this very window; parents are not searched.
HWND SHFindMenuBar(HWND window)
{
    Runtime* runtime = Runtime::Current();
    if (!runtime)
        return nullptr;
    auto found = runtime->menuBars.find(window);
    return found == runtime->menuBars.end() ? nullptr : found->second;
}

namespace ui::testing {

// Replaces whatever is left of an earlier script. A 0 plays a popup closed without a choice; once
// the script runs out, popups are shown again.
void ScriptPopupMenus(std::vector<UINT> commandIds)
{
    ui::detail::g_scriptedChoices.assign(commandIds.begin(), commandIds.end());
}

// The count runs on and is not reset by ScriptPopupMenus, so a test should compare it with the
// value taken before its step.
int PopupMenusShown()
{
    return ui::detail::g_popupsShown;
}

}  // namespace ui::testing

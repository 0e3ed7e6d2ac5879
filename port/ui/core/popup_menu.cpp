// Popup menus over QMenu, shown modally over the handset screen (embedded in the desktop window
// while it scales or turns the screen); TrackPopupMenu and the test script of popup menus.
#include <QAction>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>

#include <deque>
#include <set>

#include "port/ui/core/internal.h"
#include "port/ui/core/menu_internal.h"
#include "port/ui/core/testing_hooks.h"

namespace ui::detail {
namespace {

// Test script for popup menus.
std::deque<UINT> g_scriptedChoices;
int g_popupsShown = 0;

void FillQMenu(QMenu* target, HMENU menu)
{
    for (const auto& item : menu->items) {
        if (item.flags & MF_SEPARATOR) {
            target->addSeparator();
        } else if (item.popup && IsMenu(item.popup)) {
            QMenu* sub = target->addMenu(ToQString(item.text));
            // A submenu is a window of its own and does not take its parent's font by itself.
            sub->setFont(target->font());
            sub->setEnabled(!(item.flags & (MF_GRAYED | MF_DISABLED)));
            FillQMenu(sub, item.popup);
        } else {
            QAction* action = target->addAction(ToQString(item.text));
            action->setData(item.id);
            action->setEnabled(!(item.flags & (MF_GRAYED | MF_DISABLED)));
            if (item.flags & MF_CHECKED) {
                action->setCheckable(true);
                action->setChecked(true);
            }
        }
    }
}

// Keeps a menu and its submenus inside the handset screen: Qt places them against the desktop's
// screen, but the handset's screen is only the desktop window.
class KeepInsideScreen : public QObject {
public:
    explicit KeepInsideScreen(QWidget* screen) : m_screen(screen) {}

protected:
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
        const QRect area = m_screen->rect();
        QRect shown(m_screen->mapFromGlobal(menu->pos()), menu->size());
        if (shown.right() > area.right())
            shown.moveRight(area.right());
        if (shown.bottom() > area.bottom())
            shown.moveBottom(area.bottom());
        if (shown.left() < area.left())
            shown.moveLeft(area.left());
        if (shown.top() < area.top())
            shown.moveTop(area.top());
        if (shown.topLeft() != m_screen->mapFromGlobal(menu->pos()))
            menu->move(m_screen->mapToGlobal(shown.topLeft()));
    }

    QWidget* m_screen;
};

// Keeps the tap that opens a submenu from closing it again. Embedded in the scaled view, a
// submenu that opens under the finger becomes the scene's mouse grabber and may be handed the
// tap's release, with a position on the menu below; QMenu passes that on to the menu below, which
// takes it for a drag that ended away from the item and closes the submenu. The scene then
// reports the pointer over the item again, which QMenu may also take for a move away. A menu
// therefore only takes a release that ends a press made inside it since it was shown, and ignores
// moves within the item whose submenu is open.
class KeepReleasesWithTheirPress : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* menu = qobject_cast<QMenu*>(watched);
        if (!menu)
            return false;
        switch (event->type()) {
        case QEvent::Show:
            m_pressedInside.erase(menu);
            break;
        case QEvent::MouseButtonPress:
            if (menu->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
                m_pressedInside.insert(menu);
            else
                m_pressedInside.erase(menu);
            break;
        case QEvent::MouseButtonRelease:
            return m_pressedInside.erase(menu) == 0;
        case QEvent::MouseMove:
            return StaysOnTheOpenedItem(menu, static_cast<QMouseEvent*>(event)->position().toPoint());
        default:
            break;
        }
        return false;
    }

private:
    // The pointer is still on the item whose submenu is open: nothing for the menu to change.
    static bool StaysOnTheOpenedItem(QMenu* menu, QPoint at)
    {
        QAction* active = menu->activeAction();
        return active && active->menu() && active->menu()->isVisible() && menu->actionGeometry(active).contains(at);
    }

    std::set<QMenu*> m_pressedInside;
};

// The first soft key (F1) opened the menu and closes it again, from the menu or any submenu, as
// the handset's menu key does: the menu is left without a command.
class CloseOnMenuKey : public QObject {
public:
    explicit CloseOnMenuKey(QMenu& top) : m_top(top) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_F1)
            return false;
        DismissPopupMenu(m_top);
        return true;
    }

private:
    QMenu& m_top;
};

}  // namespace

void DismissPopupMenu(QWidget& menu)
{
    for (QMenu* sub : menu.findChildren<QMenu*>())
        sub->hide();
    menu.close();
}

namespace {

UINT RunPopup(HMENU menu, int x, int y, UINT flags)
{
    ++g_popupsShown;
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
    const bool embedded = runtime->Host() && !runtime->Host()->ShowsOneToOne();
    KeepInsideScreen keepInside(runtime->Screen());
    QMenu popup;
    popup.setParent(runtime->Screen(),
                    embedded ? popup.windowFlags() : popup.windowFlags() | Qt::BypassGraphicsProxyWidget);
    popup.setFont(MakeFont(nullptr));
    FillQMenu(&popup, menu);
    if (popup.actions().isEmpty())
        return 0;
    KeepReleasesWithTheirPress keepReleases;
    CloseOnMenuKey closeOnMenuKey(popup);
    popup.installEventFilter(&keepInside);
    popup.installEventFilter(&closeOnMenuKey);
    for (QMenu* sub : popup.findChildren<QMenu*>()) {
        sub->installEventFilter(&keepInside);
        sub->installEventFilter(&closeOnMenuKey);
    }
    if (embedded) {
        popup.installEventFilter(&keepReleases);
        for (QMenu* sub : popup.findChildren<QMenu*>())
            sub->installEventFilter(&keepReleases);
    }
    QEventLoop loop;
    QAction* chosen = nullptr;
    QObject::connect(&popup, &QMenu::triggered, [&](QAction* action) { chosen = action; });
    QObject::connect(&popup, &QMenu::aboutToHide, &loop, &QEventLoop::quit, Qt::QueuedConnection);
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
    const QPointer<QWidget> outer = runtime->openPopup;
    const QPointer<QWidget> outerMenu = runtime->shownMenu;
    if (embedded)
        runtime->openPopup = &popup;
    runtime->shownMenu = &popup;
    runtime->RunModal(loop);
    runtime->openPopup = outer;
    runtime->shownMenu = outerMenu;
    popup.hide();
    return chosen ? chosen->data().toUInt() : 0;
}

}  // namespace
}  // namespace ui::detail

using ui::detail::IsMenu;

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, const RECT*)
{
    if (!IsMenu(m_hMenu))
        return FALSE;
    const HWND ownerHandle = owner ? owner->m_hWnd : nullptr;
    // The owner hears when the menu's loop starts and ends, so that what it held for the menu (a
    // paused play) can go on when the menu is left without a command. The command goes first.
    if (ownerHandle)
        ::SendMessageW(ownerHandle, WM_ENTERMENULOOP, TRUE, 0);
    const UINT chosen = ui::detail::RunPopup(m_hMenu, x, y, flags);
    if (chosen && ownerHandle && !(flags & (TPM_RETURNCMD | TPM_NONOTIFY)))
        ::PostMessageW(ownerHandle, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    if (ownerHandle)
        ::SendMessageW(ownerHandle, WM_EXITMENULOOP, TRUE, 0);
    if (flags & TPM_RETURNCMD)
        return static_cast<BOOL>(chosen);
    return chosen ? TRUE : FALSE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT* ignored)
{
    CMenu* object = CMenu::FromHandle(menu);
    return object ? object->TrackPopupMenu(flags, x, y, CWnd::FromHandle(owner), ignored) : FALSE;
}

namespace ui::testing {

void ScriptPopupMenus(std::vector<UINT> commandIds)
{
    ui::detail::g_scriptedChoices.assign(commandIds.begin(), commandIds.end());
}

int PopupMenusShown()
{
    return ui::detail::g_popupsShown;
}

bool IsPopupMenuOpen()
{
    const ui::detail::Runtime* runtime = ui::detail::Runtime::Current();
    return runtime && runtime->shownMenu && runtime->shownMenu->isVisible();
}

}  // namespace ui::testing

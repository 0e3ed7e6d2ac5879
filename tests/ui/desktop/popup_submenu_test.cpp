// Submenus of popup menus shown scaled on the desktop window open by touch: a tap on an item with
// a submenu opens it, however long the finger stays down and whether or not the pointer hovered
// over the item first, and a tap in the submenu then chooses.
#include <QApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsView>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>


#include "tests/ui/ui_fixture.h"

namespace {
// Named too, so that its helpers do not meet other files' when test files are compiled together.
namespace popup_submenu {

using uitest::RecordingWnd;

constexpr UINT kBarId = 129;
constexpr UINT ID_OPTIONS = 32904;
constexpr UINT ID_OPEN_FILE = 33901;
constexpr UINT ID_ABOUT = 32771;
constexpr UINT ID_CHECK_UPDATE = 32885;
constexpr UINT ID_EXIT = 32792;

QGraphicsView* DesktopView()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* view = qobject_cast<QGraphicsView*>(widget); view && view->isVisible())
            return view;
    }
    return nullptr;
}

// The visible menu whose items include `text`.
QMenu* VisibleMenuWith(const QString& text)
{
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* menu = qobject_cast<QMenu*>(widget);
        if (!menu || !menu->isVisible())
            continue;
        for (QAction* action : menu->actions()) {
            if (action->text() == text)
                return menu;
        }
    }
    return nullptr;
}

QAction* ActionOf(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Where the middle of a menu item is shown in the desktop window's view.
QPoint ViewPointOf(QMenu* menu, QAction* action)
{
    QGraphicsView* view = DesktopView();
    const QPoint inMenu = menu->actionGeometry(action).center();
    // An embedded menu (or its own submenu) has a proxy of its own in the view's scene.
    for (QWidget* widget = menu; widget; widget = widget->parentWidget()) {
        if (QGraphicsProxyWidget* proxy = widget->graphicsProxyWidget()) {
            const QPointF inProxyWidget = menu->mapTo(widget, inMenu);
            return view->mapFromScene(proxy->mapToScene(inProxyWidget));
        }
    }
    return view->mapFromGlobal(menu->mapToGlobal(inMenu));
}

enum class Touch { Quick, Held, AfterHover, ReleaseGoesToTheSubmenu, AfterHoverReleaseGoesToTheSubmenu };

const char* NameOf(Touch touch)
{
    switch (touch) {
    case Touch::Quick: return "quick tap";
    case Touch::Held: return "tap held down";
    case Touch::AfterHover: return "tap after the pointer rested on the item";
    case Touch::ReleaseGoesToTheSubmenu: return "tap whose release the desktop gives the opened submenu";
    case Touch::AfterHoverReleaseGoesToTheSubmenu: return "tap after hovering, release given the submenu";
    }
    return "";
}

bool Hovers(Touch touch)
{
    return touch == Touch::AfterHover || touch == Touch::AfterHoverReleaseGoesToTheSubmenu;
}

// A release as the desktop may hand it to a submenu that opened under the finger: at a position
// that is not where the finger is, but on another item of the menu below (`elsewhere`); then the
// pointer reported again over the item that opened the submenu (`opener`).
void ReleaseInto(QMenu* submenu, QMenu* below, const QString& elsewhere, const QString& opener)
{
    const QRect other = below->actionGeometry(ActionOf(below, elsewhere));
    const QPointF global = below->mapToGlobal(QPointF(other.center()));
    QMouseEvent release(QEvent::MouseButtonRelease, submenu->mapFromGlobal(global), global, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(submenu, &release);
    const QPointF onOpener = QPointF(below->actionGeometry(ActionOf(below, opener)).center());
    QMouseEvent hover(QEvent::MouseMove, onOpener, below->mapToGlobal(onOpener) + QPointF(0, 40), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(below, &hover);
}

// Through the window system, as a pointer's events come: Qt then routes them itself, keeps the
// cursor's position and lets the scene's popups grab the mouse.
void TapView(QPoint at, Touch touch, const QString& submenuItem)
{
    QWidget* viewport = DesktopView()->viewport();
    QWindow* window = viewport->window()->windowHandle();
    const QPoint inWindow = viewport->mapTo(viewport->window(), at);
    if (Hovers(touch)) {
        QTest::mouseMove(window, inWindow + QPoint(0, 2));
        QTest::mouseMove(window, inWindow);
        ui::testing::ProcessEvents(600);  // long enough for a hover to open the submenu by itself
    }
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, inWindow);
    if (touch == Touch::Held)
        ui::testing::ProcessEvents(300);
    if (touch == Touch::ReleaseGoesToTheSubmenu || touch == Touch::AfterHoverReleaseGoesToTheSubmenu) {
        QMenu* below = VisibleMenuWith(QStringLiteral("打开文件"));
        QMenu* submenu = nullptr;
        for (int waited = 0; !submenu && waited < 5000; waited += 20) {
            ui::testing::ProcessEvents(20);
            submenu = VisibleMenuWith(submenuItem);
        }
        if (below && submenu) {
            ReleaseInto(submenu, below, QStringLiteral("打开文件"), QStringLiteral("帮助"));
            return;
        }
    }
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, inWindow);
}

class PopupSubmenus : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        ui::MenuBarResource resource;
        ui::MenuItemSpec help{MF_POPUP, 0, L"帮助",
                              {{MF_STRING, ID_CHECK_UPDATE, L"检查更新", {}}, {MF_STRING, ID_ABOUT, L"关于", {}}}};
        ui::MenuBarButtonSpec options{ID_OPTIONS, L"选项", true,
                                      {{MF_STRING, ID_OPEN_FILE, L"打开文件", {}}, help, {MF_STRING, ID_EXIT, L"退出", {}}}};
        resource.buttons = {options};
        ui::RegisterMenuBarResource(kBarId, resource);
        ASSERT_TRUE(frame.Create(nullptr, L"Tovalu", WS_POPUP | WS_VISIBLE, RECT{0, 26, 240, 294}, nullptr, 0));
        SHMENUBARINFO info{};
        info.cbSize = sizeof(info);
        info.hwndParent = frame.m_hWnd;
        info.nToolBarId = kBarId;
        ASSERT_TRUE(SHCreateMenuBar(&info));
        Pump();
    }
    void TearDown() override
    {
        if (frame.m_hWnd)
            frame.DestroyWindow();
        UiTest::TearDown();
    }

    RecordingWnd frame;
};

TEST_F(PopupSubmenus, ATapOnAnItemWithASubmenuOpensItAndATapInItChooses)
{
    for (const Touch touch : {Touch::Quick, Touch::Held, Touch::AfterHover, Touch::ReleaseGoesToTheSubmenu,
                              Touch::AfterHoverReleaseGoesToTheSubmenu}) {
        for (const int scale : {2, 3}) {
            ui::testing::ResizeDesktopWindow(240 * scale, 320 * scale);
            frame.log.clear();
            bool submenuOpened = false;
            int step = 0;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (step == 0) {
                    if (QMenu* options = VisibleMenuWith(QStringLiteral("打开文件"))) {
                        step = 1;
                        TapView(ViewPointOf(options, ActionOf(options, QStringLiteral("帮助"))), touch, QStringLiteral("关于"));
                    }
                } else if (step == 1) {
                    if (QMenu* help = VisibleMenuWith(QStringLiteral("关于"))) {
                        // Stays open: a menu that flashes and closes again is no use to a finger.
                        ui::testing::ProcessEvents(100);
                        if (!help->isVisible())
                            return;
                        submenuOpened = true;
                        step = 2;
                        TapView(ViewPointOf(help, ActionOf(help, QStringLiteral("关于"))), Touch::Quick, {});
                    }
                }
            });
            poll.start(20);
            // Bounded: whatever happens, no menu stays open.
            QTimer closeAll;
            closeAll.setSingleShot(true);
            QObject::connect(&closeAll, &QTimer::timeout, [] {
                for (QWidget* widget : QApplication::allWidgets()) {
                    if (auto* menu = qobject_cast<QMenu*>(widget))
                        menu->close();
                }
            });
            closeAll.start(8000);
            ui::testing::ClickDesktopWindow(uitest::WindowPointOf(POINT{40, 310}));
            RunUntil([&] { return !frame.Of(WM_COMMAND).empty(); }, 10000);
            poll.stop();
            closeAll.stop();
            EXPECT_TRUE(submenuOpened) << NameOf(touch) << " at " << scale << "x";
            EXPECT_EQ(frame.Of(WM_COMMAND), (std::vector<UINT>{ID_ABOUT})) << NameOf(touch) << " at " << scale << "x";
        }
    }
}

}  // namespace popup_submenu
}  // namespace

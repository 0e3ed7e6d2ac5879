#pragma once
// Driving Qt popup menus from tests: keys sent to a widget, and work done on a popup menu from
// inside the modal loop that shows it.
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>

#include <functional>
#include <memory>

namespace testsupport {

inline void PressOn(QWidget& widget, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &release);
}

// Runs `act` on the popup menu once it is open, inside its modal loop; gives up after about ten
// seconds without one.
inline void WhenPopupOpens(std::function<void(QMenu&)> act)
{
    auto* timer = new QTimer(QCoreApplication::instance());
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, act, tries] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if ((menu && menu->isVisible()) || ++*tries > 2000) {
            timer->stop();
            timer->deleteLater();
            if (menu)
                act(*menu);
        }
    });
    timer->start(5);
}

}  // namespace testsupport

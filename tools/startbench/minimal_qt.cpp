// The yardstick of tools/startbench: one Qt Widgets window that paints itself once, timed by the
// same first-paint probe as the player.
#include <QApplication>
#include <QPainter>
#include <QWidget>

#include "app/first_paint_probe.h"

namespace {

class Canvas : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    first_paint::InstallFromEnvironment();
    QApplication app(argc, argv);
    Canvas window;
    window.resize(240, 320);
    window.show();
    return app.exec();
}

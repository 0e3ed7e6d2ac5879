#include "app/first_paint_probe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace first_paint {
namespace {

std::filesystem::path& StampFile()
{
    static std::filesystem::path file;
    return file;
}

class PaintWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || m_seen)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !widget->window()->isVisible())
            return false;
        m_seen = true;
        QCoreApplication::instance()->removeEventFilter(this);
        // Queued: it runs once this paint pass has ended and its backing store has been flushed.
        QMetaObject::invokeMethod(
            this,
            [this] {
                const auto now = std::chrono::steady_clock::now().time_since_epoch();
                std::ofstream out(StampFile(), std::ios::app);
                out << std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() << '\n';
                deleteLater();
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    bool m_seen = false;
};

void Install()
{
    QCoreApplication* app = QCoreApplication::instance();
    // Owned by the application object.
    app->installEventFilter(new PaintWatcher(app));
}

}  // namespace

void InstallFromEnvironment()
{
    const char* file = std::getenv("TOVALU_FIRST_PAINT");
    if (!file || !*file)
        return;
    StampFile() = file;
    qAddPreRoutine(Install);
}

}  // namespace first_paint

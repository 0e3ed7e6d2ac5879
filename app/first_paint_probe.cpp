/*
 * Holds work back until a window has first been painted. AfterFirstPaint queues it and sees that a
 * PaintWatcher is installed, now or when the application object is made. The watcher spots the
 * paint event, and RunWaiting then empties the queue; later work runs at once.
 */
#include "app/first_paint_probe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/timing_stamp.h"

namespace first_paint {
namespace {

// GUI thread only.
struct PaintState {
    bool painted = false;
    bool watching = false;
    bool watchAtStart = false;
    std::vector<std::function<void()>> waiting;
};

PaintState& State()
{
    static PaintState state;
    return state;
}

void RunWaiting()
{
    PaintState& state = State();
    // Set before the work runs, so that a piece calling AfterFirstPaint runs its new work at once;
    // queued, it would find no watcher left.
    state.painted = true;
    // Taken out first: a piece of work may ask for more.
    auto waiting = std::exchange(state.waiting, {});
    for (auto& work : waiting)
        work();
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
        // Painting inside a window that is not visible does not count.
        if (!widget || !widget->window()->isVisible())
            return false;
        m_seen = true;
        QCoreApplication::instance()->removeEventFilter(this);
        // Queued: it runs once this paint pass has ended and its backing store has been flushed.
        QMetaObject::invokeMethod(
            this,
            [this] {
                RunWaiting();
                deleteLater();
            },
            Qt::QueuedConnection);
        // The filter only looks on; returning true would swallow the paint.
        return false;
    }

private:
    bool m_seen = false;
};

void Watch()
{
    PaintState& state = State();
    if (state.watching || state.painted)
        return;
    state.watching = true;
    QCoreApplication* app = QCoreApplication::instance();
    // Owned by the application object.
    app->installEventFilter(new PaintWatcher(app));
}

void WatchOnceTheApplicationExists()
{
    PaintState& state = State();
    if (QCoreApplication::instance()) {
        Watch();
    } else if (!state.watchAtStart) {
        state.watchAtStart = true;
        // Qt calls Watch when the application object is constructed. watchAtStart keeps it from
        // being registered twice.
        qAddPreRoutine(Watch);
    }
}

}  // namespace

void InstallFromEnvironment()
{
    const char* file = std::getenv("TOVALU_FIRST_PAINT");
    if (!file || !*file)
        return;
    AfterFirstPaint([path = std::filesystem::path(file)] { timing_stamp::AppendNow(path); });
}

void AfterFirstPaint(std::function<void()> work)
{
    if (State().painted) {
        work();
        return;
    }
    State().waiting.push_back(std::move(work));
    WatchOnceTheApplicationExists();
}

}  // namespace first_paint

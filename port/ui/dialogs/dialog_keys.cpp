// The desktop's Tab key for dialogs. The handset has no Tab key, so the desktop's key mapping
// leaves it out; dialogs take it for their navigation (Qt would otherwise move its own focus away
// from the screen with it).
#include "port/ui/dialogs/dialog_keys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>

#include "port/ui/core/internal.h"
#include "port/ui/dialogs/dialog.h"

namespace ui::detail {
namespace {

// True when the focus window lies in a dialog that takes input now.
bool FocusInDialog(Runtime& runtime)
{
    if (runtime.openBox || runtime.openPopup || QApplication::activePopupWidget())
        return false;
    const HWND focus = runtime.Focus();
    if (!focus || !AcceptsInput(focus))
        return false;
    CWnd::Impl* top = ImplOf(Runtime::TopLevelOf(focus));
    return top && top->isDialog;
}

class DialogKeys : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
            return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab) ||
            (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
            return false;
        Runtime* runtime = Runtime::Current();
        if (!runtime || !FocusInDialog(*runtime))
            return false;
        // The dialog manager's part of the key, as for the platform's dialogs: the dialog moves the
        // focus. Posted, so that it follows the keys still queued; repeats are dropped, as for the
        // handset's keys.
        if (type == QEvent::KeyPress && !key->isAutoRepeat()) {
            const bool backwards = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
            ::PostMessageW(Runtime::TopLevelOf(runtime->Focus()), WM_NEXTDLGCTL, backwards ? 1 : 0, 0);
        }
        return true;
    }
};

}  // namespace

void InstallDialogKeys()
{
    static QPointer<QObject> installed;
    auto* application = QCoreApplication::instance();
    if (!application || installed)
        return;
    // Owned by the application, so a later application (a new test session) gets its own.
    installed = new DialogKeys(application);
    application->installEventFilter(installed);
}

}  // namespace ui::detail

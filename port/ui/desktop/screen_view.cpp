// The desktop window: the handset screen shown scaled (and turned in full screen) through one
// graphics-view transform; the desktop's keys, focus and close button; its test hooks.
#include "port/ui/desktop/screen_view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "port/framework/framework.h"
#include "port/framework/screen.h"
#include "port/ui/core/handset_screen.h"
#include "port/ui/core/internal.h"
#include "port/ui/core/win_app.h"
#include "port/ui/desktop/desktop_display.h"
#include "port/ui/desktop/desktop_presentation.h"
#include "port/ui/desktop/desktop_screen.h"
#include "port/ui/desktop/screen_widget.h"
#include "port/ui/desktop/testing_hooks.h"

namespace ui::detail {

bool OnRealDesktop()
{
    return QGuiApplication::platformName() != QLatin1String("offscreen") &&
           QGuiApplication::platformName() != QLatin1String("minimal");
}

namespace {

// Following the desktop's focus (another program in front deactivates the program's window) can
// be turned off with TOVALU_IGNORE_DESKTOP_FOCUS=1; the offscreen platform never follows it.
bool FollowDesktopFocus()
{
    static const bool follow = [] {
        const char* ignore = std::getenv("TOVALU_IGNORE_DESKTOP_FOCUS");
        if (ignore && *ignore && std::string(ignore) != "0")
            return false;
        return OnRealDesktop();
    }();
    return follow;
}

}  // namespace

ScreenView::ScreenView(Runtime* runtime, HandsetScreenWidget* screen)
    : QGraphicsView(), m_runtime(runtime), m_screen(screen)
{
    setWindowTitle(QStringLiteral("Tovalu"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setBackgroundBrush(Qt::black);
    // drawBackground and the screen paint every pixel: no fill of the whole window beneath them
    // for each new picture.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    auto* scene = new QGraphicsScene(this);
    scene->setBackgroundBrush(Qt::black);
    setScene(scene);
    m_proxy = scene->addWidget(screen);

    const int width = screen->width();
    const int height = screen->height();
    const int unit = std::max(ScreenDpi() / 96, 1);
    setMinimumSize(width / unit, height / unit);
    // Without a real desktop there is nothing to fit: the handset's own size.
    int scale = 1;
    if (QScreen* desktop = QGuiApplication::primaryScreen(); desktop && OnRealDesktop()) {
        const QRect available = desktop->availableGeometry();
        scale = OpeningScale(available.width(), available.height(), width, height);
    }
    resize(width * scale, height * scale);
    Fit();
}

ScreenView::~ScreenView()
{
    port::framework::Screen::Instance().SetPresentation({});
    // The scene goes first: with the proxy it deletes the screen widget and all on it.
    QGraphicsScene* owned = scene();
    setScene(nullptr);
    delete owned;
}

void ScreenView::SetFullScreen(bool full)
{
    if (full == m_fullScreen) {
        Fit();
        return;
    }
    m_fullScreen = full;
    if (full) {
        m_wasMaximized = isMaximized();
        m_normalGeometry = geometry();
        showFullScreen();
        // Without a window manager the full-screen state alone does not resize the window.
        if (QScreen* desktop = screen(); desktop && OnRealDesktop())
            setGeometry(desktop->geometry());
    } else if (m_wasMaximized) {
        showMaximized();
    } else {
        showNormal();
        if (m_normalGeometry.isValid())
            setGeometry(m_normalGeometry);
    }
    Fit();
}

void ScreenView::BringToFront()
{
    if (!OnRealDesktop())
        return;
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void ScreenView::Fit()
{
    const QSize area = viewport()->size();
    setSceneRect(0, 0, area.width(), area.height());
    const int width = m_screen->width();
    const int height = m_screen->height();
    // A portrait handset is held sideways for its full screen: turned back against the picture.
    int turn = 0;
    if (m_fullScreen && height > width)
        turn = 360 - FullScreenPictureTurn();
    const bool sideways = turn != 0;
    const ScreenPlacement placement =
        FitScreen(area.width(), area.height(), sideways ? height : width, sideways ? width : height);
    QTransform transform;
    transform.translate(placement.shown.left, placement.shown.top);
    transform.scale(placement.scale, placement.scale);
    if (turn == 90) {
        transform.translate(height, 0);
        transform.rotate(90);
    } else if (turn == 270) {
        transform.translate(0, width);
        transform.rotate(270);
    }
    m_proxy->setTransform(transform);
    // Whole-number scales stay sharp; others are filtered.
    setRenderHint(QPainter::SmoothPixmapTransform, placement.scale != std::floor(placement.scale));
    // The video output makes its pictures as they are shown: at this scale (in device pixels),
    // turned as the screen is.
    port::framework::Presentation presentation;
    presentation.scale = placement.scale * devicePixelRatioF();
    presentation.direction = turn == 90 ? DIR_ROTATE_90 : turn == 270 ? DIR_ROTATE_270 : 0;
    port::framework::Screen::Instance().SetPresentation(presentation);
}

void ScreenView::drawBackground(QPainter* painter, const QRectF& rect)
{
    // The handset screen paints every pixel of itself: only the border around it needs the
    // background, not the whole exposed area under every new video picture. Pixels the screen
    // covers only in part (a filtered edge) keep the background beneath.
    const QRectF shown = m_proxy->sceneTransform().mapRect(QRectF(0, 0, m_screen->width(), m_screen->height()));
    const QRect covered(QPoint(static_cast<int>(std::ceil(shown.left())), static_cast<int>(std::ceil(shown.top()))),
                        QPoint(static_cast<int>(std::floor(shown.right())) - 1,
                               static_cast<int>(std::floor(shown.bottom())) - 1));
    const QRegion border = QRegion(rect.toAlignedRect()) - covered;
    for (const QRect& part : border)
        painter->fillRect(part, backgroundBrush());
}

QRect ScreenView::ShownScreenRect() const
{
    return m_proxy->sceneTransform().mapRect(QRectF(0, 0, m_screen->width(), m_screen->height())).toAlignedRect();
}

void ScreenView::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    Fit();
}

bool ScreenView::ShowsOneToOne() const
{
    const QTransform transform = m_proxy->transform();
    return transform.type() <= QTransform::TxTranslate;
}

bool ScreenView::PopupOpen() const
{
    return m_runtime->openPopup != nullptr;
}

void ScreenView::keyPressEvent(QKeyEvent* event)
{
    // A popup menu embedded in the view takes its own keys (arrows, Return, Escape); a desktop
    // popup gets them from the desktop.
    if (PopupOpen()) {
        QGraphicsView::keyPressEvent(event);
        return;
    }
    if (TypeIntoEdit(event->text().toStdWString(), true))
        return;
    HandleKey(event->key(), true, event->isAutoRepeat());
}

void ScreenView::keyReleaseEvent(QKeyEvent* event)
{
    if (PopupOpen()) {
        QGraphicsView::keyReleaseEvent(event);
        return;
    }
    if (TypeIntoEdit(event->text().toStdWString(), false))
        return;
    HandleKey(event->key(), false, event->isAutoRepeat());
}

bool ScreenView::event(QEvent* event)
{
    if (!FollowDesktopFocus())
        return QGraphicsView::event(event);
    // The desktop's own focus: leaving the program's window is "another program came to the front".
    if (event->type() == QEvent::WindowActivate) {
        if (m_wasActive && m_runtime->Active() == m_runtime->DesktopWindow() && m_runtime->modalDepth == 0) {
            for (auto* window : m_runtime->TopLevelWindows()) {
                if (window == AfxGetMainWnd() && window->GetImpl()->visible) {
                    m_runtime->Activate(window->m_hWnd, WA_ACTIVE);
                    break;
                }
            }
        }
        m_wasActive = true;
    } else if (event->type() == QEvent::WindowDeactivate) {
        if (m_wasActive && m_runtime->modalDepth == 0 && !QApplication::activePopupWidget() &&
            !QApplication::activeModalWidget() && m_runtime->Active() && !m_runtime->openBox)
            m_runtime->Activate(m_runtime->DesktopWindow(), WA_ACTIVE);
    }
    return QGraphicsView::event(event);
}

void ScreenView::closeEvent(QCloseEvent* event)
{
    // Closing the desktop window closes the program's main window, which ends the program in its
    // own order; the window itself stays until then.
    event->ignore();
    CWnd* main = AfxGetMainWnd();
    if (main && main->m_hWnd)
        main->PostMessageW(WM_CLOSE);
    else if (HWND active = m_runtime->Active(); active && m_runtime->Find(active))
        ::PostMessageW(active, WM_CLOSE, 0, 0);
    else
        PostQuitMessage(0);
}

}  // namespace ui::detail

namespace ui {

void BringDesktopWindowToFront()
{
    ui::detail::DesktopScreen* desktop = ui::detail::DesktopScreen::Current();
    if (ui::detail::ScreenView* view = desktop ? desktop->View() : nullptr)
        view->BringToFront();
}

}  // namespace ui

// ---- testing ------------------------------------------------------------------------------------

namespace ui::testing {

namespace {

ui::detail::ScreenView* View()
{
    ui::detail::DesktopScreen* desktop = ui::detail::DesktopScreen::Current();
    return desktop ? desktop->View() : nullptr;
}

void Settle()
{
    QCoreApplication::processEvents();
    if (ui::detail::Runtime* runtime = ui::detail::Runtime::Current())
        runtime->Drain();
}

}  // namespace

void ResizeDesktopWindow(int width, int height)
{
    if (auto* view = View()) {
        view->resize(width, height);
        Settle();
    }
}

RECT ShownScreenRect()
{
    auto* view = View();
    return view ? ui::detail::FromQRect(view->ShownScreenRect()) : RECT{0, 0, 0, 0};
}

bool IsDesktopFullScreen()
{
    auto* view = View();
    return view && view->IsFullScreen();
}

std::vector<std::uint32_t> GrabDesktopWindowPixels(int* width, int* height)
{
    auto* view = View();
    if (!view)
        return {};
    Settle();
    return ui::detail::ImagePixels(view->viewport()->grab().toImage(), width, height);
}

void ClickDesktopWindow(POINT windowPoint)
{
    auto* view = View();
    if (!view)
        return;
    Settle();
    QWidget* viewport = view->viewport();
    const QPointF at(windowPoint.x, windowPoint.y);
    const QPointF global = viewport->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &release);
}

void TypeDesktopText(const std::wstring& text)
{
    auto* view = View();
    if (!view)
        return;
    for (const wchar_t c : text) {
        const QString typed = QString::fromStdWString(std::wstring(1, c));
        const int key = c >= L'a' && c <= L'z' ? Qt::Key_A + (c - L'a') : c == L' ' ? Qt::Key_Space : Qt::Key_unknown;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, typed);
        QCoreApplication::sendEvent(view, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, typed);
        QCoreApplication::sendEvent(view, &release);
    }
}

void PressDesktopKey(int qtKey)
{
    auto* view = View();
    if (!view)
        return;
    QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &press);
    QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &release);
}

}  // namespace ui::testing

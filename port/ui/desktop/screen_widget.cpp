// The handset screen widget: task-bar strip, the windows' layers, the video area over the
// framebuffer, key mapping, and the test hooks of the screen and of taps.
#include "port/ui/desktop/screen_widget.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "port/framework/framework.h"
#include "port/framework/screen.h"
#include "port/ui/controls/edit_ctrl.h"
#include "port/ui/core/font_set_up.h"
#include "port/ui/core/handset_screen.h"
#include "port/ui/core/testing_hooks.h"
#include "port/ui/desktop/desktop_screen.h"
#include "port/ui/desktop/testing_hooks.h"
#include "port/ui/dialogs/open_box.h"

namespace ui::detail {

class TaskBarWidget : public QWidget {
public:
    explicit TaskBarWidget(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::NoFocus);
    }
    void SetTitle(const QString& title)
    {
        if (title == m_title)
            return;
        m_title = title;
        update();
    }
    QString Title() const { return m_title; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, QColor(32, 72, 140));
        gradient.setColorAt(1, QColor(12, 36, 92));
        painter.fillRect(rect(), gradient);
        // The start icon: a white ring with a play mark.
        const int s = std::max(height() / 2, 4);
        const int x0 = height() / 4;
        const int y0 = (height() - s) / 2;
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, std::max(s / 8, 1)));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(x0, y0, s, s));
        const QPointF mark[] = {{x0 + s * 0.38, y0 + s * 0.28}, {x0 + s * 0.38, y0 + s * 0.72}, {x0 + s * 0.74, y0 + s * 0.5}};
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawPolygon(mark, 3);
        painter.setRenderHint(QPainter::Antialiasing, false);
        ui::detail::AwaitFontSetUp();
        QFont font(QString::fromUtf8("WenQuanYi Zen Hei"));
        font.setPixelSize(std::max(height() / 2, 8));
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(x0 + s + height() / 4, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, m_title);
    }

private:
    QString m_title;
};

namespace {

// A presentation's turn as Qt's matrix (a DIR_* direction as PlacePicture takes it: from the
// framebuffer to the shown picture).
QTransform TurnOf(int direction)
{
    const qreal x = (direction & DIR_MIRRORLEFTRIGHT) ? -1 : 1;
    const qreal y = (direction & DIR_MIRRORUPDOWN) ? -1 : 1;
    if (direction & DIR_SWAPXY)
        return QTransform(0, x, y, 0, 0, 0);
    return QTransform(x, 0, 0, y, 0, 0);
}

// The shown picture's pixels onto an area of width x height framebuffer pixels.
QTransform PictureToArea(const port::framework::ShownPicture& shown, int width, int height)
{
    const QTransform turn = TurnOf(shown.presentation.direction);
    const QRectF turned = turn.mapRect(QRectF(0, 0, width, height));
    const QTransform areaToPicture = turn * QTransform::fromTranslate(-turned.x(), -turned.y()) *
                                     QTransform::fromScale(shown.width / turned.width(), shown.height / turned.height());
    return areaToPicture.inverted();
}

// Whether the picture lands on the device unturned and at its own size (to within a pixel).
bool IsCopy(const QTransform& toDevice, const port::framework::ShownPicture& shown)
{
    if (!toDevice.isAffine())
        return false;
    return std::abs(toDevice.m11() - 1) * shown.width < 1 && std::abs(toDevice.m22() - 1) * shown.height < 1 &&
           std::abs(toDevice.m12()) * shown.width < 0.5 && std::abs(toDevice.m21()) * shown.height < 0.5;
}

}  // namespace

// Shows the framebuffer inside the video area, or the picture the video output made as it is
// shown; never takes input.
class VideoOverlayWidget : public QWidget {
public:
    explicit VideoOverlayWidget(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        auto& screen = port::framework::Screen::Instance();
        auto lock = screen.Lock();
        if (const port::framework::ShownPicture* shown = screen.ShownPictureLocked()) {
            DrawShown(painter, *shown);
            return;
        }
        const QImage frame(reinterpret_cast<const uchar*>(screen.PixelsLocked()), screen.WidthLocked(),
                           screen.HeightLocked(), screen.WidthLocked() * 2, QImage::Format_RGB16);
        const QRect area = event->rect();
        painter.drawImage(area, frame, area.translated(geometry().topLeft()));
    }

private:
    // Made for the presentation the window shows the screen at, the picture is copied onto the
    // device as it is; anywhere else (a grab of the handset screen, a picture made before the
    // window's scale changed) it is scaled onto the area.
    void DrawShown(QPainter& painter, const port::framework::ShownPicture& shown)
    {
        const QImage picture(reinterpret_cast<const uchar*>(shown.pixels.data()), shown.width, shown.height,
                             shown.width * 4, QImage::Format_RGB32);
        const QTransform toArea = PictureToArea(shown, width(), height());
        const QTransform toDevice = toArea * painter.deviceTransform();
        if (!IsCopy(toDevice, shown)) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.setWorldTransform(toArea, true);
            painter.drawImage(QPointF(0, 0), picture);
            return;
        }
        const QRect area = painter.deviceTransform().mapRect(QRectF(rect())).toAlignedRect();
        const QRect placed(static_cast<int>(std::lround(toDevice.dx())), static_cast<int>(std::lround(toDevice.dy())),
                           shown.width, shown.height);
        // On whole device pixels: what remains of the device transform once the world's is gone
        // (a redirection's offset) is undone.
        painter.resetTransform();
        painter.setWorldTransform(painter.deviceTransform().inverted());
        // A scale that is not a whole number can leave a pixel of the area's edge uncovered.
        for (const QRect& edge : QRegion(area) - placed)
            painter.fillRect(edge, Qt::black);
        painter.drawImage(placed.topLeft(), picture);
    }
};

HandsetScreenWidget::HandsetScreenWidget(Runtime* runtime) : QWidget(nullptr), m_runtime(runtime)
{
    const ScreenMetrics m = GetScreenMetrics();
    setFixedSize(m.width, m.height);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_taskBar = new TaskBarWidget(this);
    m_taskBar->setGeometry(0, 0, m.width, m.taskBarHeight);
    m_taskBar->show();
    m_video = new VideoOverlayWidget(this);
}

void HandsetScreenWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::black);
}

void HandsetScreenWidget::UpdateStrips()
{
    const ScreenMetrics m = GetScreenMetrics();
    m_taskBar->setGeometry(0, 0, m.width, m.taskBarHeight);
    m_taskBar->setVisible(!m_runtime->TaskBarHidden());
    QString title;
    if (CWnd* shown = m_runtime->Find(m_runtime->StripsWindow()))
        title = ToQString(shown->GetImpl()->title);
    m_taskBar->SetTitle(title);
    // A menu bar is shown while its window is the one in front, also while another program is.
    HWND shown = m_runtime->ShownMenuBar();
    for (const auto& [owner, bar] : m_runtime->menuBars) {
        (void)owner;
        if (QWidget* widget = WidgetOf(bar)) {
            widget->setGeometry(0, m.height - m.menuBarHeight, m.width, m.menuBarHeight);
            widget->setVisible(bar == shown);
        }
    }
    Restack();
}

void HandsetScreenWidget::Restack()
{
    // Bottom to top: frames, the video area, the task bar, menu bars, dialogs, message boxes.
    std::vector<CWnd*> frames, dialogs, bars;
    for (HWND handle : m_runtime->AllWindows()) {
        CWnd* window = m_runtime->Find(handle);
        if (!window || window->GetImpl()->child)
            continue;
        switch (window->GetImpl()->layer) {
        case Layer::Frame: frames.push_back(window); break;
        case Layer::Dialog: dialogs.push_back(window); break;
        case Layer::MenuBar: bars.push_back(window); break;
        }
    }
    auto raise = [](CWnd* window) {
        if (QWidget* widget = window->GetImpl()->widget.data())
            widget->raise();
    };
    for (CWnd* window : frames)
        raise(window);
    m_video->raise();
    m_taskBar->raise();
    for (CWnd* window : bars)
        raise(window);
    for (CWnd* window : dialogs)
        raise(window);
    if (m_runtime->openBox)
        m_runtime->openBox->raise();
}

void HandsetScreenWidget::OnFramebufferChanged()
{
    auto& screen = port::framework::Screen::Instance();
    screen.TakeDirty();
    int x = 0, y = 0, w = 0, h = 0;
    if (!screen.VideoArea(x, y, w, h) || w <= 0 || h <= 0) {
        m_video->hide();
        return;
    }
    const QRect area(x, y, w, h);
    if (m_video->geometry() != area)
        m_video->setGeometry(area);
    if (!m_video->isVisible()) {
        m_video->show();
        Restack();
    }
    m_video->update();
}

RECT HandsetScreenWidget::VideoRect() const
{
    if (!m_video->isVisible())
        return RECT{0, 0, 0, 0};
    return FromQRect(m_video->geometry());
}

RECT ScreenRect()
{
    const ScreenMetrics m = GetScreenMetrics();
    return RECT{0, 0, m.width, m.height};
}

// ---- keys ---------------------------------------------------------------------------------------

UINT MapQtKey(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_F1: return VK_TSOFT1;
    case Qt::Key_F2: return VK_TSOFT2;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Space: return VK_TACTION;
    case Qt::Key_F8:
    case Qt::Key_Asterisk: return VK_TSTAR;
    case Qt::Key_F9:
    case Qt::Key_NumberSign: return VK_TPOUND;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Backspace: return VK_BACK;
    default: break;
    }
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return static_cast<UINT>(0x30 + (qtKey - Qt::Key_0));
    return 0;
}

bool TypeIntoEdit(const std::wstring& text, bool press)
{
    Runtime* runtime = Runtime::Current();
    if (!runtime || runtime->openBox || text.empty())
        return false;
    for (const wchar_t c : text) {
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    const HWND target = runtime->Focus();
    auto* edit = dynamic_cast<CEdit*>(CWnd::FromHandle(target));
    if (!edit || edit->IsReadOnly() || !IsWindowEnabled(Runtime::TopLevelOf(target)))
        return false;
    for (const wchar_t c : press ? text : std::wstring())
        ::PostMessageW(target, WM_CHAR, c, 1);
    return true;
}

void HandleKey(int qtKey, bool press, bool autoRepeat)
{
    Runtime* runtime = Runtime::Current();
    // Holding a key gives one press: the repeats are dropped.
    if (!runtime || autoRepeat)
        return;
    if (runtime->openBox) {
        if (press)
            AnswerFromKey(qtKey);
        return;
    }
    const UINT vk = MapQtKey(qtKey);
    if (!vk)
        return;
    // Keys go nowhere while another program is in front, the soft keys neither.
    if (runtime->Active() == runtime->DesktopWindow())
        return;
    if ((vk == VK_TSOFT1 || vk == VK_TSOFT2) && runtime->ShownMenuBar()) {
        if (press)
            PressSoftKey(vk == VK_TSOFT1 ? 0 : 1);
        return;
    }
    const HWND target = runtime->Focus();
    if (!target || !IsWindowEnabled(Runtime::TopLevelOf(target)))
        return;
    if (press) {
        ::PostMessageW(target, WM_KEYDOWN, vk, 1);
        if (vk >= 0x30 && vk <= 0x39)
            ::PostMessageW(target, WM_CHAR, vk, 1);
        else if (vk == VK_RETURN)
            ::PostMessageW(target, WM_CHAR, L'\r', 1);
    } else {
        ::PostMessageW(target, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
    }
}

}  // namespace ui::detail

using ui::detail::DesktopScreen;
using ui::detail::HandsetScreenWidget;
using ui::detail::Runtime;

namespace ui::testing {

namespace {

// The screen widget of the running runtime, or null.
HandsetScreenWidget* ShownScreen()
{
    DesktopScreen* desktop = DesktopScreen::Current();
    return desktop ? desktop->Widget() : nullptr;
}

// The screen's picture; popup menus open as desktop popups (at 1:1) are drawn in where they lie
// over the screen, as the handset would show them: a menu and then its open submenu.
QImage GrabScreenWithPopup(QWidget& screen)
{
    QImage image = screen.grab().toImage();
    QWidget* active = QApplication::activePopupWidget();
    std::vector<QWidget*> popups;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != active && widget->isVisible() && widget->windowType() == Qt::Popup &&
            !widget->graphicsProxyWidget())
            popups.push_back(widget);
    }
    if (active && active->isVisible() && !active->graphicsProxyWidget())
        popups.push_back(active);
    QPainter painter(&image);
    for (QWidget* popup : popups)
        painter.drawPixmap(popup->mapToGlobal(QPoint(0, 0)) - screen.mapToGlobal(QPoint(0, 0)), popup->grab());
    return image;
}

}  // namespace

std::vector<std::uint32_t> GrabHandsetScreenPixels(int* width, int* height)
{
    Runtime* runtime = Runtime::Current();
    if (!runtime || !runtime->Screen())
        return {};
    runtime->Drain();
    QCoreApplication::processEvents();
    return ui::detail::ImagePixels(GrabScreenWithPopup(*runtime->Screen()), width, height);
}

bool GrabHandsetScreen(const std::string& pngPath)
{
    Runtime* runtime = Runtime::Current();
    if (!runtime || !runtime->Screen())
        return false;
    runtime->Drain();
    QCoreApplication::processEvents();
    return GrabScreenWithPopup(*runtime->Screen()).save(QString::fromStdString(pngPath), "PNG");
}

RECT VisibleVideoArea()
{
    HandsetScreenWidget* screen = ShownScreen();
    if (!screen)
        return RECT{0, 0, 0, 0};
    return screen->VideoRect();
}

bool IsTaskBarVisible()
{
    HandsetScreenWidget* screen = ShownScreen();
    return screen && !screen->TaskBar()->isHidden();
}

RECT TaskBarRect()
{
    HandsetScreenWidget* screen = ShownScreen();
    if (!screen || screen->TaskBar()->isHidden())
        return RECT{0, 0, 0, 0};
    return ui::detail::FromQRect(screen->TaskBar()->geometry());
}

RECT MenuBarRect()
{
    Runtime* runtime = Runtime::Current();
    if (!runtime)
        return RECT{0, 0, 0, 0};
    QWidget* widget = ui::detail::WidgetOf(runtime->ShownMenuBar());
    if (!widget || widget->isHidden())
        return RECT{0, 0, 0, 0};
    return ui::detail::FromQRect(widget->geometry());
}

std::wstring TaskBarTitle()
{
    HandsetScreenWidget* screen = ShownScreen();
    if (!screen)
        return {};
    return ui::detail::FromQString(screen->TaskBar()->Title());
}

void PressQtKey(int qtKey, bool autoRepeat)
{
    ui::detail::HandleKey(qtKey, true, autoRepeat);
    ui::detail::HandleKey(qtKey, false, autoRepeat);
}

}  // namespace ui::testing

namespace ui::testing {
namespace {

void SendMouse(QWidget* widget, QEvent::Type type, const QPoint& local, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(local), QPointF(widget->mapToGlobal(local)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

QWidget* WidgetAt(POINT screenPoint, QPoint& local)
{
    Runtime* runtime = Runtime::Current();
    if (!runtime || !runtime->Screen())
        return nullptr;
    runtime->Drain();
    QWidget* screen = runtime->Screen();
    const QPoint at(screenPoint.x, screenPoint.y);
    QWidget* target = screen->childAt(at);
    if (!target)
        target = screen;
    local = target->mapFrom(screen, at);
    return target;
}

// Sends the mouse events to the widget under the point, one after the other, stopping when a
// handler destroyed the widget.
void SendTapEvents(POINT screenPoint, std::initializer_list<std::pair<QEvent::Type, Qt::MouseButton>> events)
{
    QPoint local;
    QWidget* target = WidgetAt(screenPoint, local);
    if (!target)
        return;
    QPointer<QWidget> guard(target);
    for (const auto& [type, button] : events) {
        if (!guard)
            return;
        SendMouse(target, type, local, button);
    }
}

}  // namespace

void Tap(POINT screenPoint)
{
    SendTapEvents(screenPoint, {{QEvent::MouseButtonPress, Qt::LeftButton},
                                {QEvent::MouseButtonRelease, Qt::NoButton}});
}

void DoubleTap(POINT screenPoint)
{
    SendTapEvents(screenPoint, {{QEvent::MouseButtonPress, Qt::LeftButton},
                                {QEvent::MouseButtonRelease, Qt::NoButton},
                                {QEvent::MouseButtonDblClick, Qt::LeftButton},
                                {QEvent::MouseButtonRelease, Qt::NoButton}});
}

void Wheel(POINT screenPoint, int angleDelta)
{
    QPoint local;
    QWidget* target = WidgetAt(screenPoint, local);
    if (!target)
        return;
    QWidget* screen = Runtime::Current()->Screen();
    const QPoint at = target->mapTo(screen, local);
    // As the desktop delivers it: to the widget under the point, then to its parents until one
    // takes it (Qt passes on only the wheel events that come from the desktop itself).
    for (QPointer<QWidget> widget = target; widget; widget = widget->parentWidget()) {
        const QPointF widgetLocal = widget->mapFrom(screen, QPointF(at));
        QWheelEvent event(widgetLocal, widget->mapToGlobal(widgetLocal), QPoint(), QPoint(0, angleDelta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(widget, &event);
        if (event.isAccepted() || widget == screen)
            break;
    }
    ProcessEvents(0);
}

void Drag(POINT from, POINT to, int steps)
{
    QPoint local;
    QWidget* target = WidgetAt(from, local);
    if (!target)
        return;
    // As on the desktop, the widget pressed keeps the stylus until it is lifted.
    QPointer<QWidget> guard(target);
    Runtime* runtime = Runtime::Current();
    QWidget* screen = runtime->Screen();
    SendMouse(target, QEvent::MouseButtonPress, local, Qt::LeftButton);
    steps = std::max(steps, 1);
    for (int i = 1; i <= steps && guard; ++i) {
        runtime->Drain();
        const QPoint at(from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps);
        if (guard)
            SendMouse(target, QEvent::MouseMove, target->mapFrom(screen, at), Qt::LeftButton);
    }
    runtime->Drain();
    if (guard)
        SendMouse(target, QEvent::MouseButtonRelease, target->mapFrom(screen, QPoint(to.x, to.y)), Qt::NoButton);
}

}  // namespace ui::testing

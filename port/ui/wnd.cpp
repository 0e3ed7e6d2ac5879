// CWnd: windows of the port/win32 table shown as widgets of the handset screen; window classes;
// the free window functions.
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QtMath>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "port/ui/input_state.h"
#include "port/ui/internal.h"
#include "port/win32/clock.h"

using ui::detail::ImplOf;
using ui::detail::Runtime;

namespace ui::detail {

// ---- text and geometry conversions -------------------------------------------------------------

QString ToQString(const std::wstring& text)
{
    return QString::fromStdWString(text);
}

QString ToQString(const wchar_t* text, int count)
{
    if (!text)
        return QString();
    // A negative count means the text ends at its null character; otherwise exactly count
    // characters are taken.
    if (count < 0)
        return QString::fromWCharArray(text);
    return QString::fromWCharArray(text, count);
}

std::wstring FromQString(const QString& text)
{
    return text.toStdWString();
}

std::wstring Widen(const char* utf8)
{
    return utf8 ? QString::fromUtf8(utf8).toStdWString() : std::wstring();
}

QColor ToQColor(COLORREF colour)
{
    return QColor(GetRValue(colour), GetGValue(colour), GetBValue(colour));
}

// COLORREF has red in its lowest byte and QRgb has blue there, so the value is rebuilt channel by
// channel: 0xFFFF8000 becomes 0x000080FF.
COLORREF FromQRgb(unsigned int rgb)
{
    return RGB(qRed(rgb), qGreen(rgb), qBlue(rgb));
}

// The right and bottom edges of a RECT lie outside it, so {10, 20, 50, 60} becomes 40 by 40 pixels
// at (10, 20).
QRect ToQRect(const RECT& r)
{
    return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// QRect::right() is x + width - 1, so the edges are worked out from the size: 40 wide at x = 10
// gives right = 50, not 49.
RECT FromQRect(const QRect& r)
{
    return RECT{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

// The conversion to 32 bits lets a scan line be read as whole pixels. Rows are fetched one at a
// time, so the result does not depend on the image's line length in memory; row 2 of an image 100
// wide starts at element 200.
std::vector<std::uint32_t> ImagePixels(const QImage& grabbed, int* width, int* height)
{
    const QImage image = grabbed.convertToFormat(QImage::Format_ARGB32);
    if (width)
        *width = image.width();
    if (height)
        *height = image.height();
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(image.width()) * image.height());
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        std::copy(row, row + image.width(), pixels.begin() + static_cast<std::ptrdiff_t>(y) * image.width());
    }
    return pixels;
}

// ---- window classes ------------------------------------------------------------------------------

namespace {

std::mutex g_classMutex;
// Built on first use, so the two built-in classes are there whoever asks first. The map does no
// locking of its own: callers hold g_classMutex.
std::map<std::wstring, WindowClass>& Classes()
{
    static std::map<std::wstring, WindowClass> classes = [] {
        std::map<std::wstring, WindowClass> initial;
        initial[kAfxWndClass] = WindowClass{kAfxWndClass, CS_DBLCLKS, false, false, 0};
        initial[kAfxFrameOrViewClass] =
            WindowClass{kAfxFrameOrViewClass, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, true, false, RGB(255, 255, 255)};
        return initial;
    }();
    return classes;
}

// The brush handed out by GetClassInfoW for a class: one object per colour, kept for the process.
HBRUSH BrushForColour(COLORREF colour)
{
    // Class brushes live as long as the process, as stock objects do.
    static std::map<COLORREF, std::unique_ptr<CBrush>> brushes;
    // A new colour gets an empty slot here, which is filled below. The same colour later gives the
    // same pointer.
    auto& brush = brushes[colour];
    if (!brush) {
        brush = std::make_unique<CBrush>(colour);
        brush->m_stock = true;
    }
    return brush.get();
}

}  // namespace

WindowClass FindWindowClass(const std::wstring& name)
{
    std::lock_guard lock(g_classMutex);
    auto& classes = Classes();
    auto found = classes.find(name);
    if (found != classes.end())
        return found->second;
    // An unknown name is no error: it gives a class with double clicks and no background brush.
    // IsWindowClassRegistered tells the two cases apart.
    return WindowClass{name, CS_DBLCLKS, false, false, 0};
}

bool IsWindowClassRegistered(const std::wstring& name)
{
    std::lock_guard lock(g_classMutex);
    return Classes().count(name) != 0;
}

// ---- the widget ------------------------------------------------------------------------------------

WindowWidget::WindowWidget(HWND window, QWidget* parent) : QWidget(parent), m_window(window)
{
    // paintEvent covers its whole area, from the surface or in black, so Qt need not clear the
    // background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // The focus is kept by Runtime in m_focus, and Qt's own keyboard focus is kept out of these
    // widgets.
    setFocusPolicy(Qt::NoFocus);
}

// Shows what the surface holds and runs no program code. WM_PAINT has been sent earlier, by
// PaintNow or Runtime::PaintPass, which then ask for this event through UpdateWidget.
void WindowWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    CWnd::Impl* impl = ImplOf(m_window);
    const QRect area = event->rect();
    if (!impl || impl->surface.isNull()) {
        painter.fillRect(area, Qt::black);
        return;
    }
    const QRect inside = area & impl->surface.rect();
    if (inside != area)
        painter.fillRect(area, Qt::black);
    if (!inside.isEmpty())
        painter.drawImage(inside, impl->surface, inside);
}

// Turns a Qt mouse event into a posted message, so the handler runs from a later drain and not
// inside the Qt event. Presses and releases of other buttons are dropped, while moves pass
// whatever button is held.
void WindowWidget::PostMouse(UINT message, QMouseEvent* event)
{
    if (message != WM_MOUSEMOVE && event->button() != Qt::LeftButton)
        return;
    Runtime* runtime = Runtime::Current();
    if (!runtime || !AcceptsInput(m_window))
        return;
    // The handset pixel under the pointer: shown scaled, the position lies inside a pixel, and
    // rounding would pick its neighbour.
    const QPoint p(qFloor(event->position().x()), qFloor(event->position().y()));
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK) {
        // A press activates the top level first, so WM_ACTIVATE has been handled before the click
        // arrives. A tap on the menu bar leaves the active window as it is. Activation runs
        // handlers that may destroy the window, hence the lookup afterwards.
        const HWND top = Runtime::TopLevelOf(m_window);
        CWnd::Impl* topImpl = ImplOf(top);
        if (topImpl && !topImpl->isMenuBar && runtime->Active() != top)
            runtime->Activate(top, WA_CLICKACTIVE);
        if (!runtime->Find(m_window))
            return;
    }
    // Qt reports the second press of a pair as a double click in place of a press. A class without
    // CS_DBLCLKS gets it as a plain press, so two quick taps arrive as two.
    if (message == WM_LBUTTONDBLCLK) {
        CWnd::Impl* impl = ImplOf(m_window);
        if (impl && !(impl->windowClass.style & CS_DBLCLKS))
            message = WM_LBUTTONDOWN;
    }
    // buttons() gives the state after the event, so a press carries MK_LBUTTON and a release
    // carries 0.
    const WPARAM keys = (event->buttons() & Qt::LeftButton) ? MK_LBUTTON : 0;
    // A window holding the capture hears the stylus wherever it goes.
    const HWND capture = ::GetCapture();
    if (capture && capture != m_window && (message == WM_MOUSEMOVE || message == WM_LBUTTONUP)) {
        // The point goes by way of the screen: (5, 5) in a window at (100, 40) is (105, 45) there,
        // which is (95, 35) for a capturing window at (10, 10).
        POINT point{p.x(), p.y()};
        ::ClientToScreen(m_window, &point);
        ::ScreenToClient(capture, &point);
        ::PostMessageW(capture, message, keys, MAKELPARAM(point.x, point.y));
        return;
    }
    ::PostMessageW(m_window, message, keys, MAKELPARAM(p.x(), p.y()));
}

void WindowWidget::mousePressEvent(QMouseEvent* event)
{
    PostMouse(WM_LBUTTONDOWN, event);
}

void WindowWidget::mouseReleaseEvent(QMouseEvent* event)
{
    PostMouse(WM_LBUTTONUP, event);
}

void WindowWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    PostMouse(WM_LBUTTONDBLCLK, event);
}

void WindowWidget::mouseMoveEvent(QMouseEvent* event)
{
    PostMouse(WM_MOUSEMOVE, event);
}

// ---- surfaces ------------------------------------------------------------------------------------

void ResizeSurface(CWnd::Impl* impl)
{
    // Keeps the old picture at the top left and makes new space black, so a resized window shows
    // its former content until it is painted again. Growing from 100 to 120 pixels leaves a black
    // strip 20 wide. A negative size counts as 0.
    const int width = std::max<int>(impl->rect.right - impl->rect.left, 0);
    const int height = std::max<int>(impl->rect.bottom - impl->rect.top, 0);
    if (impl->surface.width() == width && impl->surface.height() == height)
        return;
    // A null image stands for an empty window, and paintEvent knows it by isNull.
    if (width == 0 || height == 0) {
        impl->surface = QImage();
        return;
    }
    QImage surface(width, height, QImage::Format_RGB32);
    surface.fill(Qt::black);
    if (!impl->surface.isNull()) {
        QPainter painter(&surface);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, impl->surface);
    }
    impl->surface = std::move(surface);
}

// A null area asks for the whole widget. The widget is just marked here; Qt calls paintEvent
// later.
void UpdateWidget(CWnd* window, const QRect& area)
{
    if (!window)
        return;
    if (QWidget* widget = window->GetImpl()->widget.data()) {
        if (area.isNull())
            widget->update();
        else
            widget->update(area);
    }
}

namespace {

// The messages being handled on this thread, the innermost last. Handlers such as OnPaint do not
// receive the raw parameters, so DefaultFor takes them from here.
thread_local std::vector<CWnd::Impl::Current> t_current;

// Pushes on construction and pops on destruction, so the stack stays matched when a handler
// returns early or throws.
struct CurrentMessage {
    CurrentMessage(UINT m, WPARAM w, LPARAM l) { t_current.push_back({m, w, l}); }
    ~CurrentMessage() { t_current.pop_back(); }
};

// Paints at once, inside the caller, for UpdateWindow. The steps match Runtime::PaintPass, but
// here only the window's own visible flag is tested, not those of its parents.
void PaintNow(CWnd* window)
{
    CWnd::Impl* impl = window->GetImpl();
    if (impl->invalid.isEmpty() || impl->painting || !impl->visible)
        return;
    const HWND handle = window->m_hWnd;
    impl->paintRegion = impl->invalid;
    impl->invalid = QRegion();
    impl->painting = true;
    impl->paintRegionTaken = false;
    ::SendMessageW(handle, WM_PAINT, 0, 0);
    // The handler may have destroyed the window and, with it, impl. The handle must still lead to
    // the same object before impl is touched again.
    if (Runtime* runtime = Runtime::Current(); runtime && runtime->Find(handle) == window) {
        impl->painting = false;
        impl->paintRegion = QRegion();
        UpdateWidget(window);
    }
}

// The platform's destruction of a window, run inside WM_DESTROY's delivery.
void DestroyWnd(HWND handle, CWnd* window)
{
    // The order is: owned top-level windows, WM_DESTROY for the window itself, its children, then
    // removal from the tables. During OnDestroy the handle and the children therefore still exist,
    // and a handler can read values from its controls.
    Runtime* runtime = Runtime::Current();
    CWnd::Impl* impl = window->GetImpl();
    // A second WM_DESTROY that arrives while the first is being handled is ignored.
    if (impl->destroying)
        return;
    impl->destroying = true;
    // Owned top-level windows (menu bar, modeless dialogs) go first.
    for (HWND other : runtime->AllWindows()) {
        // AllWindows returned a copy, so the loop can go on while handles leave the runtime's
        // list. One that went along with an earlier window gives null here.
        CWnd* owned = runtime->Find(other);
        if (owned && owned != window && !owned->GetImpl()->child && owned->GetImpl()->parent == window)
            ::DestroyWindow(other);
    }
    if (QWidget* widget = impl->widget.data())
        widget->hide();
    {
        CurrentMessage current(WM_DESTROY, 0, 0);
        window->WindowProc(WM_DESTROY, 0, 0);
    }
    // Then the children, each getting its WM_DESTROY after the parent's.
    const std::vector<CWnd*> children = impl->children;
    // The list is a copy, because a child takes itself out of its parent's children while it is
    // destroyed.
    for (CWnd* child : children) {
        if (child->m_hWnd && runtime->Find(child->m_hWnd) == child)
            ::DestroyWindow(child->m_hWnd);
    }
    if (impl->parent) {
        auto& siblings = impl->parent->GetImpl()->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
    }
    // From here on Find does not know the window. OnWindowGone must come after this and after
    // m_hWnd is cleared: it may activate another window, whose handlers then see this one as
    // already destroyed.
    runtime->RemoveWindow(handle);
    delete impl->widget.data();
    impl->widget = nullptr;
    impl->surface = QImage();
    impl->invalid = QRegion();
    impl->visible = false;
    window->m_hWnd = nullptr;
    runtime->OnWindowGone(handle);
    // The end of the main window ends the program: the quit message ends the message loop, Drain
    // then quits the event loops and RunMain returns.
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == window) {
        app->m_pMainWnd = nullptr;
        PostQuitMessage(0);
    }
    impl->destroying = false;
    // An override may delete the object here, so this must stay the last step and nothing may use
    // window or impl after it.
    window->PostNcDestroy();
}

// The procedure behind the handles that CreateEx registers. WM_DESTROY takes its own way, since
// DestroyWnd calls WindowProc itself in the middle of the clean-up. A handle without an object
// answers 0.
LRESULT WindowThunk(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    Runtime* runtime = Runtime::Current();
    CWnd* window = runtime ? runtime->Find(handle) : nullptr;
    if (!window)
        return 0;
    if (message == WM_DESTROY) {
        DestroyWnd(handle, window);
        return 0;
    }
    return window->WindowProc(message, wParam, lParam);
}

}  // namespace

// The parameters of the innermost message are used if its number matches. If a handler is called
// directly, outside such a message, the default gets zeros.
LRESULT DefaultFor(CWnd* window, UINT message)
{
    if (!t_current.empty() && t_current.back().message == message)
        return window->DefWindowProc(message, t_current.back().wParam, t_current.back().lParam);
    return window->DefWindowProc(message, 0, 0);
}

}  // namespace ui::detail

using ui::detail::DefaultFor;

const wchar_t* const kAfxWndClass = L"AfxWnd";
const wchar_t* const kAfxFrameOrViewClass = L"AfxFrameOrView";

// ---- CWnd ---------------------------------------------------------------------------------------------

CWnd::CWnd() : m_impl(std::make_unique<Impl>())
{
    m_impl->self = this;
}

// At this point the derived part of the object is gone, so the messages of this DestroyWindow
// reach CWnd's own handlers. A derived class that needs its OnDestroy must have its window
// destroyed earlier.
CWnd::~CWnd()
{
    if (m_hWnd && ::IsWindow(m_hWnd))
        ::DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
}

CWnd* CWnd::FromHandle(HWND window)
{
    Runtime* runtime = Runtime::Current();
    return runtime ? runtime->Find(window) : nullptr;
}

BOOL CWnd::Create(const wchar_t* className, const wchar_t* title, DWORD style, const RECT& rect, CWnd* parent,
                  UINT id, void* createParams)
{
    return CreateEx(0, className, title, style, rect, parent, id, createParams);
}

// Fills the record, lets PreCreateWindow edit it, registers a handle, sets up Impl and the widget,
// then sends WM_CREATE, WM_SIZE and WM_MOVE and shows the window if the style asks for it. Fails
// without a runtime, for an object that already has a window, and for a parent that has none.
BOOL CWnd::CreateEx(DWORD exStyle, const wchar_t* className, const wchar_t* title, DWORD style, const RECT& rect,
                    CWnd* parent, UINT id, void* createParams)
{
    Runtime* runtime = Runtime::Current();
    if (!runtime || m_hWnd)
        return FALSE;
    if (parent && !parent->m_hWnd)
        return FALSE;
    CREATESTRUCTW cs{};
    cs.lpCreateParams = createParams;
    cs.hInstance = AfxGetInstanceHandle();
    cs.hMenu = reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id));
    cs.hwndParent = parent ? parent->m_hWnd : nullptr;
    cs.x = rect.left;
    cs.y = rect.top;
    cs.cx = rect.right - rect.left;
    cs.cy = rect.bottom - rect.top;
    cs.style = static_cast<LONG>(style);
    cs.lpszName = title;
    cs.lpszClass = className;
    cs.dwExStyle = exStyle;
    if (!PreCreateWindow(cs))
        return FALSE;
    // PreCreateWindow may have changed anything; take it from the record.
    std::wstring classText = cs.lpszClass ? cs.lpszClass : kAfxWndClass;
    std::wstring titleText = cs.lpszName ? cs.lpszName : L"";
    CWnd* parentWindow = cs.hwndParent ? FromHandle(cs.hwndParent) : nullptr;
    const DWORD finalStyle = static_cast<DWORD>(cs.style);

    const HWND handle = port::RegisterWindow(&ui::detail::WindowThunk);
    if (!handle)
        return FALSE;
    m_hWnd = handle;
    Impl& impl = *m_impl;
    impl.className = classText;
    impl.windowClass = ui::detail::FindWindowClass(classText);
    impl.title = titleText;
    // WS_VISIBLE is held back and visible starts as false. ShowWindow turns it on at the end, so
    // WM_SHOWWINDOW and activation take the normal path.
    impl.style = finalStyle & ~WS_VISIBLE;
    impl.exStyle = cs.dwExStyle;
    impl.id = id;
    impl.parent = parentWindow;
    // WS_CHILD without a parent makes a top-level window. A parent without WS_CHILD is kept as the
    // owner: position and visibility do not depend on it, but DestroyWnd destroys the owned window
    // before its owner.
    impl.child = (finalStyle & WS_CHILD) && parentWindow;
    impl.enabled = !(finalStyle & WS_DISABLED);
    impl.visible = false;
    if (!impl.child && !impl.isMenuBar)
        impl.layer = (finalStyle & WS_POPUP) ? ui::detail::Layer::Dialog : impl.layer;
    // A negative width or height becomes 0, so right is not less than left.
    impl.rect = RECT{cs.x, cs.y, cs.x + std::max(cs.cx, 0), cs.y + std::max(cs.cy, 0)};
    runtime->AddWindow(handle, this);
    if (impl.child)
        parentWindow->m_impl->children.push_back(this);

    // Top-level windows are widgets inside the handset screen, not windows of the desktop Qt runs
    // on.
    QWidget* parentWidget = impl.child ? parentWindow->m_impl->widget.data() : runtime->Desktop();
    auto* widget = new ui::detail::WindowWidget(handle, parentWidget);
    impl.widget = widget;
    widget->setGeometry(ui::detail::ToQRect(impl.rect));
    widget->hide();
    ui::detail::ResizeSurface(&impl);
    // A new window starts wholly invalid, so its first paint covers the full client area.
    impl.invalid = QRegion(0, 0, impl.rect.right - impl.rect.left, impl.rect.bottom - impl.rect.top);
    impl.erasePending = true;
    runtime->Restack();

    LRESULT created = 0;
    {
        ui::detail::CurrentMessage current(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs));
        created = WindowProc(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs));
    }
    // -1 from OnCreate refuses the window. The handler may also have destroyed it already, which
    // leaves m_hWnd null.
    if (created == -1) {
        if (m_hWnd)
            ::DestroyWindow(m_hWnd);
        return FALSE;
    }
    if (!m_hWnd)
        return FALSE;
    const int width = impl.rect.right - impl.rect.left;
    const int height = impl.rect.bottom - impl.rect.top;
    // Sent after WM_CREATE, so OnSize can place the controls that OnCreate made. These handlers
    // may destroy the window, hence the tests of m_hWnd that follow.
    SendMessageW(WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
    if (m_hWnd)
        SendMessageW(WM_MOVE, 0, MAKELPARAM(impl.rect.left, impl.rect.top));
    if (m_hWnd && (finalStyle & WS_VISIBLE))
        ShowWindow(SW_SHOW);
    runtime->Schedule();
    return m_hWnd != nullptr;
}

BOOL CWnd::DestroyWindow()
{
    if (!m_hWnd)
        return FALSE;
    return ::DestroyWindow(m_hWnd);
}

// Picks the handler for a message and unpacks its parameters. A case that returns ends the
// message; one that breaks, like a WM_COMMAND nobody took, goes on to DefWindowProc. Handlers that
// want the default behaviour call it themselves, as OnPaint and OnClose do.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    ui::detail::CurrentMessage current(message, wParam, lParam);
    LRESULT result = 0;
    // Positions are signed. With the capture held the stylus may be left of the window, and LOWORD
    // would turn x = -5 into 65531.
    auto point = [&] { return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; };
    switch (message) {
    case WM_CREATE: return OnCreate(reinterpret_cast<CREATESTRUCTW*>(lParam));
    case WM_DESTROY: OnDestroy(); return 0;
    case WM_SIZE: OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return 0;
    case WM_MOVE: OnMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)); return 0;
    case WM_PAINT: OnPaint(); return 0;
    case WM_ERASEBKGND: return OnEraseBkgnd(reinterpret_cast<CDC*>(wParam));
    case WM_TIMER: {
        // A callback given to SetTimer takes the tick in place of OnTimer.
        auto found = m_impl->timerProcs.find(wParam);
        if (found != m_impl->timerProcs.end() && found->second)
            found->second(m_hWnd, WM_TIMER, wParam, static_cast<DWORD>(port::TickNowMs()));
        else
            OnTimer(wParam);
        return 0;
    }
    case WM_LBUTTONDOWN: OnLButtonDown(static_cast<UINT>(wParam), point()); return 0;
    case WM_LBUTTONUP: OnLButtonUp(static_cast<UINT>(wParam), point()); return 0;
    case WM_LBUTTONDBLCLK: OnLButtonDblClk(static_cast<UINT>(wParam), point()); return 0;
    case WM_MOUSEMOVE: OnMouseMove(static_cast<UINT>(wParam), point()); return 0;
    case WM_KEYDOWN: OnKeyDown(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return 0;
    case WM_KEYUP: OnKeyUp(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return 0;
    case WM_CHAR: OnChar(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return 0;
    case WM_COMMAND:
        if (OnCommand(wParam, lParam))
            return 1;
        break;
    case WM_HSCROLL:
        OnHScroll(LOWORD(wParam), HIWORD(wParam), FromHandle(reinterpret_cast<HWND>(lParam)));
        return 0;
    case WM_VSCROLL:
        OnVScroll(LOWORD(wParam), HIWORD(wParam), FromHandle(reinterpret_cast<HWND>(lParam)));
        return 0;
    case WM_ACTIVATE:
        OnActivate(LOWORD(wParam), FromHandle(reinterpret_cast<HWND>(lParam)), HIWORD(wParam));
        return 0;
    case WM_COPYDATA:
        return OnCopyData(FromHandle(reinterpret_cast<HWND>(wParam)), reinterpret_cast<COPYDATASTRUCT*>(lParam));
    case WM_HOTKEY:
        OnHotKey(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_CLOSE: OnClose(); return 0;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
        // The control is asked first and may supply its own brush through result; otherwise this
        // window's OnCtlColor decides. The type passed on is the distance from WM_CTLCOLORMSGBOX:
        // 0 for a message box, 1 for an edit control, up to 6 for a static one.
        CWnd* control = FromHandle(reinterpret_cast<HWND>(lParam));
        if (control && control != this && control->OnChildNotify(message, wParam, lParam, &result))
            return result;
        return reinterpret_cast<LRESULT>(
            OnCtlColor(reinterpret_cast<CDC*>(wParam), control, message - WM_CTLCOLORMSGBOX));
    }
    case WM_SETFOCUS: OnSetFocus(FromHandle(reinterpret_cast<HWND>(wParam))); return 0;
    case WM_KILLFOCUS: OnKillFocus(FromHandle(reinterpret_cast<HWND>(wParam))); return 0;
    case WM_SHOWWINDOW: OnShowWindow(static_cast<BOOL>(wParam), static_cast<UINT>(lParam)); return 0;
    case WM_DRAWITEM: OnDrawItem(static_cast<int>(wParam), reinterpret_cast<DRAWITEMSTRUCT*>(lParam)); return TRUE;
    case WM_MEASUREITEM:
        OnMeasureItem(static_cast<int>(wParam), reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_CANCELMODE: OnCancelMode(); return 0;
    default: break;
    }
    return DefWindowProc(message, wParam, lParam);
}

// Title, font and background are served here by message. SetWindowTextW, GetWindowTextW and
// SetFont just send those messages, so a derived class can change the outcome in its WindowProc.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CLOSE:
        // A dialog closes as if cancelled; any other window is destroyed.
        if (dynamic_cast<CDialog*>(this))
            SendMessageW(WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
        else
            DestroyWindow();
        return 0;
    case WM_PAINT: {
        CPaintDC dc(this);
        return 0;
    }
    case WM_ERASEBKGND: {
        auto* dc = reinterpret_cast<CDC*>(wParam);
        const auto& cls = m_impl->windowClass;
        // 0 tells the sender that nothing was erased. A hollow brush answers 1 without drawing, so
        // the old pixels stay.
        if (!dc || !cls.hasBrush)
            return 0;
        if (!cls.hollowBrush) {
            RECT client{};
            GetClientRect(&client);
            dc->FillSolidRect(client, cls.brush);
        }
        return 1;
    }
    case WM_SETTEXT:
        // Null makes the title empty. A child is painted again to show its new text, while for a
        // top-level window the screen's strips are refreshed.
        m_impl->title = lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"";
        if (m_impl->child)
            Invalidate(TRUE);
        else if (Runtime* runtime = Runtime::Current())
            runtime->UpdateStrips();
        return TRUE;
    case WM_GETTEXT: {
        auto* buffer = reinterpret_cast<wchar_t*>(lParam);
        const int capacity = static_cast<int>(wParam);
        if (!buffer || capacity <= 0)
            return 0;
        // One place is kept for the terminator. For the title "Hello" and a buffer of 4, three
        // characters and the null are written and 3 is returned.
        const int length = std::min<int>(static_cast<int>(m_impl->title.size()), capacity - 1);
        std::copy_n(m_impl->title.c_str(), length, buffer);
        buffer[length] = L'\0';
        return length;
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(m_impl->title.size());
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
        if (auto* dc = reinterpret_cast<CDC*>(wParam)) {
            dc->SetTextColor(RGB(0, 0, 0));
            dc->SetBkColor(RGB(255, 255, 255));
        }
        return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    }
    case WM_SETFONT:
        // Only the pointer is kept, so the CFont must live as long as the window uses it.
        m_impl->font = reinterpret_cast<CFont*>(wParam);
        if (LOWORD(static_cast<std::uintptr_t>(lParam)))
            Invalidate(TRUE);
        return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(m_impl->font);
    default: return 0;
    }
}

// An override may edit the record, and CreateEx uses the edited values. FALSE stops the creation
// before a handle exists.
BOOL CWnd::PreCreateWindow(CREATESTRUCTW& cs)
{
    if (!cs.lpszClass)
        cs.lpszClass = kAfxWndClass;
    return TRUE;
}

BOOL CWnd::PreTranslateMessage(MSG*)
{
    return FALSE;
}

void CWnd::PostNcDestroy() {}

BOOL CWnd::OnCmdMsg(UINT, int, void*, void*)
{
    return FALSE;
}

// TRUE tells the parent that the control has dealt with its own message. FALSE leaves it to the
// parent, as OnCommand and the WM_CTLCOLOR cases show.
BOOL CWnd::OnChildNotify(UINT, WPARAM, LPARAM, LRESULT*)
{
    return FALSE;
}

int CWnd::OnCreate(CREATESTRUCTW*)
{
    // The default answer is 0, which lets CreateEx go on.
    return static_cast<int>(DefaultFor(this, WM_CREATE));
}
void CWnd::OnDestroy() {}
void CWnd::OnSize(UINT, int, int) {}
void CWnd::OnMove(int, int) {}
void CWnd::OnPaint()
{
    DefaultFor(this, WM_PAINT);
}
BOOL CWnd::OnEraseBkgnd(CDC* dc)
{
    return static_cast<BOOL>(DefWindowProc(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0));
}
void CWnd::OnTimer(UINT_PTR) {}
void CWnd::OnLButtonDown(UINT, POINT) {}
void CWnd::OnLButtonUp(UINT, POINT) {}
void CWnd::OnLButtonDblClk(UINT, POINT) {}
void CWnd::OnMouseMove(UINT, POINT) {}
void CWnd::OnKeyDown(UINT, UINT, UINT) {}
void CWnd::OnKeyUp(UINT, UINT, UINT) {}
void CWnd::OnChar(UINT, UINT, UINT) {}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // lParam names the control that sent the command, and it is null for a menu command. The
    // control may handle its own notification; after that the command goes to OnCmdMsg.
    const HWND control = reinterpret_cast<HWND>(lParam);
    if (control) {
        CWnd* object = FromHandle(control);
        LRESULT result = 0;
        if (object && object != this && object->OnChildNotify(WM_COMMAND, wParam, lParam, &result))
            return TRUE;
    }
    // The code passes through short to keep its sign: 0xFFFF arrives as -1, not as 65535.
    return OnCmdMsg(LOWORD(wParam), static_cast<short>(HIWORD(wParam)), nullptr, nullptr);
}

void CWnd::OnHScroll(UINT, UINT, CWnd*) {}
void CWnd::OnVScroll(UINT, UINT, CWnd*) {}
void CWnd::OnActivate(UINT, CWnd*, BOOL) {}
BOOL CWnd::OnCopyData(CWnd*, COPYDATASTRUCT*)
{
    return FALSE;
}
void CWnd::OnHotKey(UINT, UINT, UINT) {}
void CWnd::OnClose()
{
    DefWindowProc(WM_CLOSE, 0, 0);
}
HBRUSH CWnd::OnCtlColor(CDC* dc, CWnd* control, UINT ctlType)
{
    // Rebuilds the message number that WindowProc had reduced to a type, so type 1 becomes
    // WM_CTLCOLOREDIT again.
    return reinterpret_cast<HBRUSH>(DefWindowProc(WM_CTLCOLORMSGBOX + ctlType, reinterpret_cast<WPARAM>(dc),
                                                  reinterpret_cast<LPARAM>(control ? control->m_hWnd : nullptr)));
}
void CWnd::OnSetFocus(CWnd*) {}
void CWnd::OnKillFocus(CWnd*) {}
void CWnd::OnShowWindow(BOOL, UINT) {}

void CWnd::OnDrawItem(int, DRAWITEMSTRUCT* item)
{
    if (!item)
        return;
    // The request goes back to the control it is about, so a control class can draw itself
    // whatever its parent is.
    CWnd* control = FromHandle(item->hwndItem);
    LRESULT result = 0;
    if (control && control != this)
        control->OnChildNotify(WM_DRAWITEM, item->CtlID, reinterpret_cast<LPARAM>(item), &result);
}

void CWnd::OnMeasureItem(int id, MEASUREITEMSTRUCT* item)
{
    if (!item)
        return;
    // Found by its id, because a MEASUREITEMSTRUCT carries no window handle.
    CWnd* control = GetDlgItem(id);
    LRESULT result = 0;
    if (control && control != this)
        control->OnChildNotify(WM_MEASUREITEM, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(item), &result);
}

void CWnd::OnCancelMode() {}

// ---- operations ----------------------------------------------------------------------------------

BOOL CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint)
{
    if (!m_hWnd)
        return FALSE;
    Impl& impl = *m_impl;
    width = std::max(width, 0);
    height = std::max(height, 0);
    const RECT old = impl.rect;
    const RECT now{x, y, x + width, y + height};
    const bool moved = old.left != now.left || old.top != now.top;
    const bool resized = (old.right - old.left) != width || (old.bottom - old.top) != height;
    // Stored before the messages are sent, so OnMove and OnSize already see the new rectangle.
    impl.rect = now;
    if (QWidget* widget = impl.widget.data())
        widget->setGeometry(x, y, width, height);
    // A change of size calls for a new surface and a full repaint. A plain move keeps both the
    // surface and the invalid region, since they are relative to the window.
    if (resized) {
        ui::detail::ResizeSurface(&impl);
        impl.invalid = QRegion(0, 0, width, height);
        impl.erasePending = true;
    } else if (repaint && !moved) {
        // Nothing changed; the platform does not repaint either.
    }
    // OnMove may destroy the window or even give the object a new one, so WM_SIZE is sent only if
    // the handle is still the same.
    const HWND handle = m_hWnd;
    if (moved)
        SendMessageW(WM_MOVE, 0, MAKELPARAM(x, y));
    if (resized && ::IsWindow(handle) && m_hWnd == handle)
        SendMessageW(WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
    if (Runtime* runtime = Runtime::Current())
        runtime->Schedule();
    return TRUE;
}

BOOL CWnd::MoveWindow(const RECT& rect, BOOL repaint)
{
    return MoveWindow(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, repaint);
}

// Returns whether the window was visible before, not whether the call worked. SW_MINIMIZE counts
// as hiding. Commands that show but are not among the three in activate leave the active window
// alone.
BOOL CWnd::ShowWindow(int command)
{
    if (!m_hWnd)
        return FALSE;
    Runtime* runtime = Runtime::Current();
    Impl& impl = *m_impl;
    const bool show = command != SW_HIDE && command != SW_MINIMIZE;
    const bool was = impl.visible;
    const bool activate = command == SW_SHOW || command == SW_SHOWNORMAL || command == SW_RESTORE;
    const HWND handle = m_hWnd;
    if (show != was) {
        // Sent before the flag changes, so a handler still sees the old state. It may destroy the
        // window, which is why the handle is checked before going on.
        SendMessageW(WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        if (!::IsWindow(handle) || m_hWnd != handle)
            return was;
        impl.visible = show;
        if (impl.isMenuBar) {
            if (runtime)
                runtime->UpdateStrips();
        } else if (QWidget* widget = impl.widget.data()) {
            widget->setVisible(show);
        }
        if (show && runtime)
            runtime->Schedule();
        // A hidden child takes no keys: the focus in it or below it goes back to its parent.
        if (!show && runtime && impl.child && impl.parent && impl.parent->m_hWnd) {
            bool inside = false;
            for (CWnd* at = CWnd::FromHandle(runtime->Focus()); at && !inside;
                 at = at->GetImpl()->child ? at->GetImpl()->parent : nullptr)
                inside = at == this;
            if (inside)
                impl.parent->SetFocus();
        }
    }
    // Children and menu bars take no part in activation. This runs even when the visibility did
    // not change, so SW_SHOW brings a window that is already visible to the front.
    if (runtime && !impl.child && !impl.isMenuBar) {
        if (show && activate)
            runtime->Activate(handle, WA_ACTIVE);
        else if (!show && runtime->Active() == handle) {
            // Another visible top-level window takes over.
            HWND next = nullptr;
            // The owner comes first, so hiding a dialog leads back to its own window. Next comes
            // the topmost visible top-level window, found by walking backwards. If there is none,
            // the desktop becomes active and Focus() returns null.
            if (impl.parent && impl.parent->m_hWnd && impl.parent->GetImpl()->visible)
                next = ui::detail::Runtime::TopLevelOf(impl.parent->m_hWnd);
            if (!next) {
                auto windows = runtime->TopLevelWindows();
                for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
                    if (*it != this && (*it)->GetImpl()->visible && !(*it)->GetImpl()->isMenuBar) {
                        next = (*it)->m_hWnd;
                        break;
                    }
                }
            }
            runtime->Activate(next ? next : runtime->DesktopWindow(), WA_ACTIVE);
        }
        runtime->Restack();
    }
    return was ? TRUE : FALSE;
}

BOOL CWnd::IsWindowVisible() const
{
    if (!m_hWnd)
        return FALSE;
    // The window and its parents up to the top level must be visible. The owner of a top-level
    // window is not asked.
    for (const CWnd* w = this; w; w = w->m_impl->child ? w->m_impl->parent : nullptr) {
        if (!w->m_impl->visible)
            return FALSE;
    }
    return TRUE;
}

void CWnd::Invalidate(BOOL erase)
{
    InvalidateRect(nullptr, erase);
}

// Just collects the area; a later drain paints it, so several calls before that lead to one
// WM_PAINT. The rectangle is cut to the client area: {-10, -10, 20, 20} leaves 20 by 20 at the
// origin. An erase asked for once is not withdrawn by a later call without it.
void CWnd::InvalidateRect(const RECT* rect, BOOL erase)
{
    if (!m_hWnd)
        return;
    Impl& impl = *m_impl;
    const QRect client(0, 0, impl.rect.right - impl.rect.left, impl.rect.bottom - impl.rect.top);
    const QRect area = rect ? ui::detail::ToQRect(*rect) & client : client;
    if (area.isEmpty())
        return;
    impl.invalid += area;
    if (erase)
        impl.erasePending = true;
    if (Runtime* runtime = Runtime::Current())
        runtime->Schedule();
}

void CWnd::ValidateRect(const RECT* rect)
{
    if (!m_hWnd)
        return;
    if (!rect)
        m_impl->invalid = QRegion();
    else
        m_impl->invalid -= ui::detail::ToQRect(*rect);
}

// Does not wait for the next drain. If nothing is invalid, no WM_PAINT is sent.
void CWnd::UpdateWindow()
{
    if (m_hWnd)
        ui::detail::PaintNow(this);
}

// The client area has the full size of the window's rectangle, as no border or caption is taken
// off, and it starts at (0, 0).
void CWnd::GetClientRect(RECT* rect) const
{
    if (!rect)
        return;
    *rect = RECT{0, 0, m_impl->rect.right - m_impl->rect.left, m_impl->rect.bottom - m_impl->rect.top};
}

void CWnd::GetWindowRect(RECT* rect) const
{
    if (!rect)
        return;
    POINT origin{0, 0};
    ClientToScreen(&origin);
    *rect = RECT{origin.x, origin.y, origin.x + m_impl->rect.right - m_impl->rect.left,
                 origin.y + m_impl->rect.bottom - m_impl->rect.top};
}

void CWnd::ClientToScreen(POINT* point) const
{
    if (!point)
        return;
    // A child's rectangle is relative to its parent, so the offsets add up: a button at (10, 5) in
    // a panel at (20, 30) in a frame at (0, 26) starts at (30, 61). The walk ends at the top
    // level, whose rectangle is in screen coordinates.
    for (const CWnd* w = this; w; w = w->m_impl->child ? w->m_impl->parent : nullptr) {
        point->x += w->m_impl->rect.left;
        point->y += w->m_impl->rect.top;
    }
}

void CWnd::ClientToScreen(RECT* rect) const
{
    if (!rect)
        return;
    POINT origin{0, 0};
    ClientToScreen(&origin);
    OffsetRect(rect, origin.x, origin.y);
}

void CWnd::ScreenToClient(POINT* point) const
{
    if (!point)
        return;
    // Finds where the window's (0, 0) lies on the screen and subtracts it, so this stays the exact
    // reverse of ClientToScreen.
    POINT origin{0, 0};
    ClientToScreen(&origin);
    point->x -= origin.x;
    point->y -= origin.y;
}

void CWnd::ScreenToClient(RECT* rect) const
{
    if (!rect)
        return;
    POINT origin{0, 0};
    ClientToScreen(&origin);
    OffsetRect(rect, -origin.x, -origin.y);
}

void CWnd::SetWindowTextW(const wchar_t* text)
{
    if (m_hWnd)
        SendMessageW(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : L""));
}

int CWnd::GetWindowTextW(wchar_t* buffer, int maxCount) const
{
    if (!m_hWnd)
        return 0;
    return static_cast<int>(::SendMessageW(m_hWnd, WM_GETTEXT, static_cast<WPARAM>(maxCount),
                                           reinterpret_cast<LPARAM>(buffer)));
}

void CWnd::GetWindowTextW(std::wstring& text) const
{
    text = GetWindowTextString();
}

std::wstring CWnd::GetWindowTextString() const
{
    // WM_GETTEXT also writes a terminator, so a title of 5 characters needs a buffer of 6, which
    // is cut back to 5. The final size is what was really copied, so a shorter answer leaves no
    // nulls at the end. Without a window the result is empty.
    const int length = GetWindowTextLength();
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return text;
}

int CWnd::GetWindowTextLength() const
{
    if (!m_hWnd)
        return 0;
    return static_cast<int>(::SendMessageW(m_hWnd, WM_GETTEXTLENGTH, 0, 0));
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs, TIMERPROC proc)
{
    if (!m_hWnd)
        return 0;
    const UINT_PTR result = ::SetTimer(m_hWnd, id, elapseMs);
    // The callbacks change only if the timer was set. Setting an id again without a callback
    // removes the earlier one, and its ticks go to OnTimer.
    if (result) {
        if (proc)
            m_impl->timerProcs[id] = proc;
        else
            m_impl->timerProcs.erase(id);
        // The Qt timer is armed at the end of a drain, so one is asked for to take the new due
        // time into account.
        if (Runtime* runtime = Runtime::Current())
            runtime->Schedule();
    }
    return result;
}

BOOL CWnd::KillTimer(UINT_PTR id)
{
    if (!m_hWnd)
        return FALSE;
    m_impl->timerProcs.erase(id);
    return ::KillTimer(m_hWnd, id);
}

// The owner of a top-level window is returned as well. A parent whose own window is gone counts as
// none.
CWnd* CWnd::GetParent() const
{
    return m_impl->parent && m_impl->parent->m_hWnd ? m_impl->parent : nullptr;
}

// Looks at direct children, not at theirs. If two share an id, the one created first is found.
CWnd* CWnd::GetDlgItem(int id) const
{
    for (CWnd* child : m_impl->children) {
        if (static_cast<int>(child->m_impl->id) == id)
            return child;
    }
    return nullptr;
}

int CWnd::GetDlgCtrlID() const
{
    return static_cast<int>(m_impl->id);
}

DWORD CWnd::GetStyle() const
{
    return m_impl->style | (m_impl->visible ? WS_VISIBLE : 0) | (m_impl->enabled ? 0 : WS_DISABLED);
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT)
{
    const DWORD before = m_impl->style;
    m_impl->style = (m_impl->style & ~remove) | add;
    // These two bits cannot be changed here: setting them would neither show nor disable the
    // window. ShowWindow and EnableWindow do that.
    m_impl->style &= ~(WS_VISIBLE | WS_DISABLED);
    return before != m_impl->style;
}

// The caller must hand the object to ReleaseDC, which deletes it.
CDC* CWnd::GetDC()
{
    return m_hWnd ? new CClientDC(this) : nullptr;
}

CDC* CWnd::GetWindowDC()
{
    return m_hWnd ? new CWindowDC(this) : nullptr;
}

int CWnd::ReleaseDC(CDC* dc)
{
    delete dc;
    return dc ? 1 : 0;
}

BOOL CWnd::SetForegroundWindow()
{
    return ::SetForegroundWindow(m_hWnd);
}

BOOL CWnd::BringWindowToTop()
{
    if (!m_hWnd)
        return FALSE;
    // A child is just raised above its siblings and the active window stays the same. A top-level
    // window is activated instead.
    if (m_impl->child) {
        if (QWidget* widget = m_impl->widget.data())
            widget->raise();
        return TRUE;
    }
    return ::SetForegroundWindow(m_hWnd);
}

BOOL CWnd::EnableWindow(BOOL enable)
{
    return ::EnableWindow(m_hWnd, enable);
}

BOOL CWnd::IsWindowEnabled() const
{
    return m_hWnd && m_impl->enabled;
}

CWnd* CWnd::SetFocus()
{
    return FromHandle(::SetFocus(m_hWnd));
}

CWnd* CWnd::GetFocus()
{
    return FromHandle(::GetFocus());
}

CWnd* CWnd::GetForegroundWindow()
{
    return FromHandle(::GetForegroundWindow());
}

CWnd* CWnd::GetDesktopWindow()
{
    // The desktop is not one of this layer's windows; it has no object.
    return nullptr;
}

void CWnd::SetFont(CFont* font, BOOL redraw)
{
    if (m_hWnd)
        SendMessageW(WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw);
}

CFont* CWnd::GetFont() const
{
    return m_impl->font;
}

BOOL CWnd::PostMessageW(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::SendMessageW(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
}

int CWnd::MessageBoxW(const wchar_t* text, const wchar_t* caption, UINT type)
{
    const wchar_t* title = caption;
    if (!title && AfxGetApp())
        title = AfxGetApp()->m_strAppName.c_str();
    return ::MessageBoxW(m_hWnd, text, title, type);
}

std::wstring CWnd::GetClassNameString() const
{
    return m_impl->className;
}

// ---- window classes ----------------------------------------------------------------------------------

HINSTANCE AfxGetInstanceHandle()
{
    return reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x400000));
}

HINSTANCE AfxGetResourceHandle()
{
    return AfxGetInstanceHandle();
}

BOOL RegisterClassW(const WNDCLASSW* windowClass)
{
    if (!windowClass || !windowClass->lpszClassName || !*windowClass->lpszClassName)
        return FALSE;
    ui::detail::WindowClass entry;
    entry.name = windowClass->lpszClassName;
    entry.style = windowClass->style;
    // Without a usable brush the class has no background, and WM_ERASEBKGND then answers 0. The
    // colour is copied, so the class does not need the brush object afterwards.
    if (CBrush* brush = windowClass->hbrBackground; brush && !brush->IsEmpty()) {
        entry.hasBrush = true;
        entry.hollowBrush = brush->IsHollow();
        entry.brush = brush->GetColor();
    }
    std::lock_guard lock(ui::detail::g_classMutex);
    // A second registration under the same name replaces the first. Windows that exist already
    // keep the copy they took in CreateEx.
    ui::detail::Classes()[entry.name] = entry;
    return TRUE;
}

BOOL AfxRegisterClass(WNDCLASSW* windowClass)
{
    return RegisterClassW(windowClass);
}

const wchar_t* AfxRegisterWndClass(UINT classStyle, HCURSOR, HBRUSH background, HICON)
{
    static std::set<std::wstring> names;
    std::wstring name = L"Afx:" + std::to_wstring(classStyle);
    if (background && !background->IsEmpty())
        name += background->IsHollow() ? L":hollow" : L":" + std::to_wstring(background->GetColor());
    else
        name += L":0";
    // A std::set does not move its elements when it grows, so this pointer stays valid for the
    // life of the process. Callers may keep it, and the same style and background give it again.
    const wchar_t* stable = names.insert(name).first->c_str();
    WNDCLASSW wc{};
    wc.style = classStyle;
    wc.hbrBackground = background;
    wc.lpszClassName = stable;
    RegisterClassW(&wc);
    return stable;
}

BOOL GetClassInfoW(HINSTANCE, const wchar_t* className, WNDCLASSW* out)
{
    // The registration is tested first, because FindWindowClass would answer for an unknown name
    // too.
    if (!className || !out || !ui::detail::IsWindowClassRegistered(className))
        return FALSE;
    const ui::detail::WindowClass entry = ui::detail::FindWindowClass(className);
    *out = WNDCLASSW{};
    out->style = entry.style;
    out->hInstance = AfxGetInstanceHandle();
    // These brushes are shared and kept by the process, so the caller must not delete them.
    out->hbrBackground = entry.hasBrush ? (entry.hollowBrush ? static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))
                                                             : ui::detail::BrushForColour(entry.brush))
                                        : nullptr;
    // This is the caller's own pointer, so the name in the record is good for as long as that
    // string is.
    out->lpszClassName = className;
    return TRUE;
}

HCURSOR LoadCursorW(HINSTANCE, const wchar_t*)
{
    return reinterpret_cast<HCURSOR>(static_cast<std::uintptr_t>(1));
}

// ---- free functions -----------------------------------------------------------------------------------

HWND FindWindowW(const wchar_t* className, const wchar_t* windowName)
{
    Runtime* runtime = Runtime::Current();
    if (!runtime)
        return nullptr;
    // A null class or window name matches anything. Hidden windows can be found, those being
    // destroyed are passed over, and among several matches the lowest in the order is returned.
    for (CWnd* window : runtime->TopLevelWindows()) {
        const auto* impl = window->GetImpl();
        if (impl->destroying)
            continue;
        if (className && impl->className != className)
            continue;
        if (windowName && impl->title != windowName)
            continue;
        return window->m_hWnd;
    }
    return nullptr;
}

HWND GetForegroundWindow()
{
    Runtime* runtime = Runtime::Current();
    return runtime ? runtime->Active() : nullptr;
}

HWND GetActiveWindow()
{
    return GetForegroundWindow();
}

HWND GetDesktopWindow()
{
    Runtime* runtime = Runtime::Current();
    return runtime ? runtime->DesktopWindow() : nullptr;
}

BOOL ShowWindow(HWND window, int command)
{
    if (CWnd* object = CWnd::FromHandle(window))
        return object->ShowWindow(command);
    return FALSE;
}

BOOL SetForegroundWindow(HWND window)
{
    Runtime* runtime = Runtime::Current();
    if (!runtime || !window)
        return FALSE;
    // The desktop has a handle but no object, so it is let through by comparison. Activating it
    // takes the focus away from the program's windows.
    if (window != runtime->DesktopWindow() && !runtime->Find(window))
        return FALSE;
    runtime->Activate(window, WA_ACTIVE);
    return TRUE;
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase)
{
    Runtime* runtime = Runtime::Current();
    if (runtime && !runtime->OnUiThread()) {
        // Another thread: the window is looked at on the UI thread.
        if (!::IsWindow(window))
            return FALSE;
        // The caller's rectangle may be gone when the work runs, so it is copied, and whole
        // remembers that there was none. The window is looked up again at that time, since it may
        // have been destroyed. TRUE here means that the request was queued.
        const bool whole = rect == nullptr;
        const RECT area = rect ? *rect : RECT{0, 0, 0, 0};
        runtime->RunOnUiThread([window, whole, area, erase] {
            if (CWnd* object = CWnd::FromHandle(window))
                object->InvalidateRect(whole ? nullptr : &area, erase);
        });
        return TRUE;
    }
    CWnd* object = CWnd::FromHandle(window);
    if (!object)
        return FALSE;
    object->InvalidateRect(rect, erase);
    return TRUE;
}

BOOL UpdateWindow(HWND window)
{
    // Painting belongs to the UI thread. Another thread just learns whether the window exists, and
    // its invalidated area is painted by a later drain.
    if (Runtime* runtime = Runtime::Current(); runtime && !runtime->OnUiThread())
        return ::IsWindow(window);
    CWnd* object = CWnd::FromHandle(window);
    if (!object)
        return FALSE;
    object->UpdateWindow();
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint)
{
    CWnd* object = CWnd::FromHandle(window);
    return object ? object->MoveWindow(x, y, width, height, repaint) : FALSE;
}

BOOL GetClientRect(HWND window, RECT* rect)
{
    CWnd* object = CWnd::FromHandle(window);
    if (!object || !rect)
        return FALSE;
    object->GetClientRect(rect);
    return TRUE;
}

BOOL GetWindowRect(HWND window, RECT* rect)
{
    CWnd* object = CWnd::FromHandle(window);
    if (!object || !rect)
        return FALSE;
    object->GetWindowRect(rect);
    return TRUE;
}

BOOL IsWindowVisible(HWND window)
{
    CWnd* object = CWnd::FromHandle(window);
    return object ? object->IsWindowVisible() : FALSE;
}

// Returns whether the window was disabled before, not whether the call worked; an unknown handle
// gives FALSE as well. WM_ENABLE is sent only on a real change, with the new state already stored.
BOOL EnableWindow(HWND window, BOOL enable)
{
    CWnd* object = CWnd::FromHandle(window);
    if (!object)
        return FALSE;
    auto* impl = object->GetImpl();
    const BOOL wasDisabled = impl->enabled ? FALSE : TRUE;
    if (impl->enabled != static_cast<bool>(enable)) {
        impl->enabled = enable != FALSE;
        ::SendMessageW(window, WM_ENABLE, enable, 0);
    }
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND window)
{
    CWnd* object = CWnd::FromHandle(window);
    return object ? object->IsWindowEnabled() : FALSE;
}

HWND SetFocus(HWND window)
{
    Runtime* runtime = Runtime::Current();
    if (!runtime)
        return nullptr;
    // Read before the change, since the result is the window that had the focus until now. Null is
    // allowed as the new focus; Focus() then falls back to the active window.
    const HWND old = runtime->Focus();
    if (window && !runtime->Find(window))
        return nullptr;
    runtime->SetFocusWindow(window);
    return old;
}

HWND GetFocus()
{
    Runtime* runtime = Runtime::Current();
    return runtime ? runtime->Focus() : nullptr;
}

HWND GetParent(HWND window)
{
    CWnd* object = CWnd::FromHandle(window);
    CWnd* parent = object ? object->GetParent() : nullptr;
    return parent ? parent->m_hWnd : nullptr;
}

BOOL ClientToScreen(HWND window, POINT* point)
{
    CWnd* object = CWnd::FromHandle(window);
    if (!object || !point)
        return FALSE;
    object->ClientToScreen(point);
    return TRUE;
}

BOOL ScreenToClient(HWND window, POINT* point)
{
    CWnd* object = CWnd::FromHandle(window);
    if (!object || !point)
        return FALSE;
    object->ScreenToClient(point);
    return TRUE;
}

BOOL SetWindowTextW(HWND window, const wchar_t* text)
{
    CWnd* object = CWnd::FromHandle(window);
    if (!object)
        return FALSE;
    object->SetWindowTextW(text);
    return TRUE;
}

int GetWindowTextW(HWND window, wchar_t* buffer, int maxCount)
{
    CWnd* object = CWnd::FromHandle(window);
    return object ? object->GetWindowTextW(buffer, maxCount) : 0;
}

int GetClassNameW(HWND window, wchar_t* buffer, int maxCount)
{
    CWnd* object = CWnd::FromHandle(window);
    if (!object || !buffer || maxCount <= 0)
        return 0;
    const std::wstring& name = object->GetImpl()->className;
    // Cut to fit like WM_GETTEXT: "AfxWnd" in a buffer of 4 gives "Afx" and returns 3.
    const int length = std::min<int>(static_cast<int>(name.size()), maxCount - 1);
    std::copy_n(name.c_str(), length, buffer);
    buffer[length] = L'\0';
    return length;
}

BOOL RegisterHotKey(HWND window, int id, UINT, UINT vk)
{
    Runtime* runtime = Runtime::Current();
    if (!runtime || !runtime->Find(window))
        return FALSE;
    // There is one entry for a key code, so a later registration replaces an earlier one,
    // whichever window made it. The modifiers are not looked at. Runtime::OnWindowGone removes the
    // entries of a destroyed window.
    runtime->hotKeys[vk] = {window, id};
    return TRUE;
}

BOOL UnregisterHotKey(HWND window, int id)
{
    Runtime* runtime = Runtime::Current();
    if (!runtime)
        return FALSE;
    // The map is ordered by key code while the caller knows the window and id, so it has to be
    // searched. Erasing makes the iterator invalid, hence the return at once.
    for (auto it = runtime->hotKeys.begin(); it != runtime->hotKeys.end(); ++it) {
        if (it->second.first == window && it->second.second == id) {
            runtime->hotKeys.erase(it);
            return TRUE;
        }
    }
    return FALSE;
}

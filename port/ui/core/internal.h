#pragma once
// Private to port/ui: the runtime (message bridge, the handset screen it keeps) and the window
// internals of the window core. Includes Qt; never included by public headers. It names only the
// core's own headers: the controls, dialogs and desktop layers include it, never the reverse.
#include <QColor>
#include <QEventLoop>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <cstdint>
#include <vector>

#include "port/ui/core/screen_host.h"
#include "port/ui/core/ui_types.h"
#include "port/ui/core/wnd.h"
#include "port/win32/messages.h"

namespace ui::detail {

class WindowWidget;

QString ToQString(const std::wstring& text);
QString ToQString(const wchar_t* text, int count = -1);
std::wstring FromQString(const QString& text);
std::wstring Widen(const char* utf8);
QColor ToQColor(COLORREF colour);
COLORREF FromQRgb(unsigned int rgb);
QRect ToQRect(const RECT& r);
RECT FromQRect(const QRect& r);
// A grabbed image as 0xAARRGGBB pixels, row after row (for the test hooks).
std::vector<std::uint32_t> ImagePixels(const QImage& grabbed, int* width, int* height);

// Which layer of the screen a top-level window lives in.
enum class Layer { Frame, Dialog, MenuBar };

struct WindowClass {
    std::wstring name;
    UINT style = CS_DBLCLKS;
    bool hasBrush = false;
    bool hollowBrush = false;
    COLORREF brush = 0;
};
// The registered class of that name (a made-up brushless one for unknown names).
WindowClass FindWindowClass(const std::wstring& name);
bool IsWindowClassRegistered(const std::wstring& name);

}  // namespace ui::detail

struct CWnd::Impl {
    CWnd* self = nullptr;
    std::wstring className;
    std::wstring title;
    ui::detail::WindowClass windowClass;
    DWORD style = 0;
    DWORD exStyle = 0;
    UINT id = 0;
    CWnd* parent = nullptr;  // the parent of a child, the owner of a top-level window
    bool child = false;      // WS_CHILD with a parent
    ui::detail::Layer layer = ui::detail::Layer::Frame;
    RECT rect{0, 0, 0, 0};   // in the parent's client coordinates (top level: screen)
    bool visible = false;
    bool enabled = true;
    CFont* font = nullptr;
    std::vector<CWnd*> children;
    QPointer<ui::detail::WindowWidget> widget;
    QImage surface;
    QRegion invalid;
    bool erasePending = false;
    bool painting = false;
    QRegion paintRegion;  // during WM_PAINT: what BeginPaint hands out
    bool paintRegionTaken = false;
    std::map<UINT_PTR, TIMERPROC> timerProcs;
    // The message being dispatched (for Default()).
    struct Current {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<Current> current;
    HWND lastFocus = nullptr;    // top level: the focus window to give back on activation
    HWND lastControl = nullptr;  // top level: the window inside it that had the focus last
    bool isMenuBar = false;
    // A CDialog (set by CDialog itself): closes as if cancelled, ends above its menu bar.
    bool isDialog = false;
    bool destroying = false;
};

namespace ui::detail {

// The widget of a window: shows the window's surface and turns Qt mouse input into posted
// messages.
class WindowWidget : public QWidget {
public:
    WindowWidget(HWND window, QWidget* parent);
    HWND Window() const { return m_window; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void PostMouse(UINT message, QMouseEvent* event);
    HWND m_window;
};

// Everything that lives while the layer runs: one per CWinApp::Run or testing::Session (both in
// desktop/desktop_start.cpp, which make the QApplication first).
class Runtime {
public:
    // `makeScreen` makes the handset screen the windows live on (the desktop layer's).
    Runtime(int dpi, ScreenHostFactory makeScreen);
    ~Runtime();

    static Runtime* Current();

    port::MessageLoop& Loop() { return *m_loop; }
    // The handset screen's widget (null while the runtime is taken down), and the screen itself.
    QWidget* Screen() const { return m_host ? m_host->Screen() : nullptr; }
    ScreenHost* Host() const { return m_host.get(); }
    QWidget* Desktop();  // the parent widget of top-level windows

    // Message bridge.
    bool OnUiThread() const;
    // Runs the work on the UI thread later (safe from any thread; dropped if the runtime ends).
    void RunOnUiThread(std::function<void()> work);
    void Schedule();
    void Drain();
    void PaintPass();
    // Runs a nested Qt loop until `quit` is called on it or the port loop ends; the port queue is
    // served inside. Returns false when the port loop ended.
    bool RunModal(QEventLoop& loop);
    int RunMain();
    bool Ended() const;

    // Windows.
    void AddWindow(HWND window, CWnd* object);
    void RemoveWindow(HWND window);
    CWnd* Find(HWND window) const;
    std::vector<CWnd*> TopLevelWindows() const;  // in creation order
    std::vector<HWND> AllWindows() const;
    HWND DesktopWindow() const { return m_desktop; }

    // Activation and focus.
    HWND Active() const { return m_active; }
    HWND Focus() const;
    void Activate(HWND window, UINT how);
    void SetFocusWindow(HWND window);
    void OnWindowGone(HWND window);
    // The top-level window that holds `window` (itself for a top-level one).
    static HWND TopLevelOf(HWND window);
    // The visible, enabled top-level window that `owner` owns (directly or through another one)
    // and that is highest in the order: the modal dialog that disabled it. Null when none.
    HWND EnabledPopupOf(HWND owner) const;

    // Screen layers and strips.
    void Restack();
    void UpdateStrips();
    void SetTaskBarHidden(bool hidden);
    bool TaskBarHidden() const { return m_taskBarHidden; }

    // The top-level window whose title and menu bar the screen's strips show: the foreground
    // window, or while another program (the desktop) or a message box is in front, the one of
    // this program that was in front last. The emulated screen shows this program alone, and a
    // box goes over the window it was opened on, so the strips stay drawn.
    HWND StripsWindow() const;

    // Menu bars: parent window -> bar window.
    std::map<HWND, HWND> menuBars;
    // The menu bar of the strips' window, when it is visible.
    HWND ShownMenuBar() const;

    // Message boxes.
    QPointer<QWidget> openBox;  // the message box shown now
    // The popup menu shown now inside the desktop window's view (it takes the keys).
    QPointer<QWidget> openPopup;
    // The popup menu shown now, embedded or not (a close request dismisses it).
    QPointer<QWidget> shownMenu;
    int modalDepth = 0;
    // Windows whose close waits for the modal loops over them to return (CloseAfterModals).
    std::vector<HWND> closesAfterModals;

    // Hot keys: vk -> (window, id).
    std::map<UINT, std::pair<HWND, int>> hotKeys;

    int dpi() const { return m_dpi; }

private:
    void ArmTimer();
    bool Filter(HWND& window, UINT& message, WPARAM& wParam, LPARAM& lParam);

    int m_dpi;
    std::thread::id m_uiThread;
    std::unique_ptr<port::MessageLoop> m_loop;
    QObject* m_bridge = nullptr;
    QTimer* m_timer = nullptr;
    std::unique_ptr<ScreenHost> m_host;
    std::map<HWND, CWnd*> m_windows;
    std::vector<HWND> m_order;
    HWND m_desktop = nullptr;
    HWND m_active = nullptr;
    HWND m_lastInFront = nullptr;  // the program's own top-level window in front last
    HWND m_focus = nullptr;
    bool m_taskBarHidden = false;
    std::vector<QEventLoop*> m_loops;
    bool m_inPaintPass = false;
    struct Relay;
    std::shared_ptr<Relay> m_relay;
};

// The default drawing font at the screen's dpi, or the font of a CFont.
QFont MakeFont(const CFont* font);

// Window internals used across files.
CWnd::Impl* ImplOf(HWND window);
QWidget* WidgetOf(HWND window);
// Repaints the window's widget from its surface.
void UpdateWidget(CWnd* window, const QRect& area = QRect());
// Makes the window's surface match its size. A window not yet drawn into has no surface: it shows
// black, as a new surface would, until something draws into it.
void ResizeSurface(CWnd::Impl* impl);
// The window's surface for drawing, made (black, at the window's size) on the first draw; null
// while the window has no area.
QImage* EnsureSurface(CWnd::Impl* impl);
// Whether the window's visible children cover all of it: nothing it draws can be seen, so a
// window without a surface yet is not given one (a child that hides or moves away exposes its
// area, which the parent is then asked to paint).
bool CoveredByChildren(const CWnd::Impl& impl);
// Whether input may reach the window (it and its parents enabled and visible, no message box).
bool AcceptsInput(HWND window);
// A strip of two soft keys drawn as the menu bar draws its own (for the message boxes' keys).
QImage SoftKeyStripImage(int width, int height, const std::wstring& left, const std::wstring& right);
// Posts the soft key `index` (0 or 1) of the shown menu bar, or of `bar`, as the hardware would.
void PressSoftKey(int index);
void PressSoftKeyOf(HWND bar, int index);

// The message being dispatched to a window, kept while its WindowProc runs (for DefaultFor).
struct CurrentMessage {
    CurrentMessage(UINT message, WPARAM wParam, LPARAM lParam);
    ~CurrentMessage();
    CurrentMessage(const CurrentMessage&) = delete;
    CurrentMessage& operator=(const CurrentMessage&) = delete;
};
// The platform's default processing of `message` (Default()), with the parameters of that message
// when it is the one being dispatched.
LRESULT DefaultFor(CWnd* window, UINT message);

// A window asked to close while a modal loop runs on top of it: ends the open popup menu, box or
// dialog and asks for the close again once the modal loop has returned (wnd_dispatch.cpp). False
// when no modal loop runs, and the window may go now.
bool CloseAfterModals(HWND window);
// Closes a shown popup menu and its open submenus: its loop then ends without a command.
void DismissPopupMenu(QWidget& menu);

// The screen settings the runtime changes (screen_metrics.cpp): the dpi a test session asks for
// (0: the setting), and whether the task bar is hidden.
void OverrideScreenDpi(int dpi);
void SetTaskBarHiddenFlag(bool hidden);

}  // namespace ui::detail

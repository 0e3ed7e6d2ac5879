// The runtime: the one QApplication, the port/win32 message loop drained from Qt's event loop,
// the paint pass, PreTranslateMessage, activation and focus, CWinApp and the test session.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <set>

#include "port/framework/screen.h"
#include "port/ui/desktop_display.h"
#include "port/ui/internal.h"
#include "port/ui/screen_view.h"
#include "port/ui/screen_widget.h"
#include "port/win32/clock.h"
#include "port/win32/file_names.h"

namespace ui::detail {

// The constructor applies the override before it stores ScreenDpi in m_dpi, so the order of those
// two calls matters.
void OverrideScreenDpi(int dpi);
void SetTaskBarHiddenFlag(bool hidden);

namespace {

// Set by the constructor and cleared near the end of the destructor, so Current() is null between
// two test sessions. It is atomic because other threads read it too: the free InvalidateRect asks
// for the runtime before it knows which thread it is on.
std::atomic<Runtime*> g_runtime{nullptr};

}  // namespace

// What other threads (wake-ups, the screen's repaint callback) may touch: a target object guarded
// by a lock, emptied before the runtime goes away.
struct Runtime::Relay {
    std::mutex mutex;
    QObject* target = nullptr;
    // True while a drain is queued and has not begun. Ten wake-ups in a row queue one drain: the
    // first exchange returns false and posts, the other nine return true and stop.
    std::atomic<bool> scheduled{false};

    // Without a target the work is dropped silently. The queued connection makes it run later on
    // the target's thread, even if the caller is already there. The lock is held across
    // invokeMethod so that the destructor cannot empty and delete the target halfway through.
    void Post(std::function<void()> work)
    {
        std::lock_guard lock(mutex);
        if (target)
            QMetaObject::invokeMethod(target, std::move(work), Qt::QueuedConnection);
    }
};

// An existing application is returned as it is and the arguments are then ignored. CWinApp::Run
// therefore calls this with the real command line before the Runtime constructor calls it with
// none.
QApplication* EnsureApplication(int* argc, char** argv)
{
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return existing;
    // No display at all (a test program run by hand without the environment): the offscreen
    // platform. The player itself refuses to start without one (ui::HasDisplay).
    if (!HasDisplay())
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication refers to count and the argument array for its whole life, so they are static.
    // storage is filled completely before arguments takes pointers into it, since a growing vector
    // would move its strings.
    static std::vector<std::string> storage;
    static std::vector<char*> arguments;
    static int count = 0;
    storage.clear();
    if (argc && argv && *argc > 0) {
        for (int i = 0; i < *argc; ++i)
            storage.emplace_back(argv[i] ? argv[i] : "");
    } else {
        storage.emplace_back("tovalu");
    }
    arguments.clear();
    for (auto& text : storage)
        arguments.push_back(text.data());
    arguments.push_back(nullptr);
    count = static_cast<int>(storage.size());
    auto* app = new QApplication(count, arguments.data());  // kept to the end of the process
    // The program ends when the message loop has ended and Drain quits the event loops, not when
    // Qt sees its last window close.
    app->setQuitOnLastWindowClosed(false);
    QFont font(QString::fromUtf8("WenQuanYi Zen Hei"));
    font.setPixelSize(12);
    app->setFont(font);
    if (argc && argv) {
        // What Qt left of the arguments (it takes its own options out).
        *argc = count;
        // The pointers refer to the static storage and stay valid after the return. From "prog
        // -platform offscreen a.txt" the caller gets back "prog a.txt" and a count of 2.
        for (int i = 0; i < count; ++i)
            argv[i] = arguments[static_cast<std::size_t>(i)];
    }
    return app;
}

// The application must exist before the timer and the widgets, and the framebuffer gets its size
// before the screen widget is made. The constructing thread becomes the UI thread that OnUiThread
// compares with.
Runtime::Runtime(int dpi) : m_dpi(0), m_uiThread(std::this_thread::get_id()), m_relay(std::make_shared<Relay>())
{
    EnsureApplication();
    OverrideScreenDpi(dpi);
    m_dpi = ScreenDpi();
    SetTaskBarHiddenFlag(false);
    m_loop = std::make_unique<port::MessageLoop>();
    // Queued work is addressed to this object and the timer is its child, so deleting it drops
    // both: Qt discards events still waiting for a deleted object.
    m_bridge = new QObject();
    m_timer = new QTimer(m_bridge);
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_timer, &QTimer::timeout, m_bridge, [this] { Drain(); });
    {
        std::lock_guard lock(m_relay->mutex);
        m_relay->target = m_bridge;
    }
    std::weak_ptr<Relay> relay = m_relay;
    m_loop->SetWakeCallback([relay, this] {
        auto strong = relay.lock();
        if (!strong || strong->scheduled.exchange(true))
            return;
        strong->Post([this, strong] {
            // Cleared before the drain, not after it. A message posted while Drain runs must be
            // able to queue another drain, or it could lie in the queue until something else wakes
            // the loop.
            strong->scheduled = false;
            Drain();
        });
    });
    m_loop->SetPostedFilter([this](HWND& window, UINT& message, WPARAM& wParam, LPARAM& lParam) {
        return Filter(window, message, wParam, lParam);
    });
    g_runtime = this;
    // The desktop has a handle but no entry in m_windows, so Find returns null for it. Activate
    // and Focus compare with m_desktop for that reason.
    m_desktop = port::RegisterWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });

    // The framebuffer is the physical (portrait) screen.
    const int physicalWidth = ScaleForDpi(240);
    const int physicalHeight = ScaleForDpi(320);
    auto& screen = port::framework::Screen::Instance();
    if (screen.Width() != physicalWidth || screen.Height() != physicalHeight)
        screen.Resize(physicalWidth, physicalHeight);

    m_screen = new HandsetScreenWidget(this);
    m_view = new ScreenView(this, m_screen);
    screen.SetRepaintCallback([relay, this] {
        if (auto strong = relay.lock())
            strong->Post([this] {
                if (m_screen)
                    m_screen->OnFramebufferChanged();
            });
    });
    m_view->show();
    // A repaint asked of an earlier runtime may never have been answered: start clean.
    m_screen->OnFramebufferChanged();
    UpdateStrips();
}

Runtime::~Runtime()
{
    // Windows still alive go first, top-level ones (their children with them).
    for (int round = 0; round < 4; ++round) {
        // A destroy handler may create new top-level windows, so the list is taken again, up to
        // four times. The limit keeps windows that reappear from holding the destructor up
        // forever.
        auto windows = TopLevelWindows();
        if (windows.empty())
            break;
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            HWND handle = (*it)->m_hWnd;
            if (handle && Find(handle))
                ::DestroyWindow(handle);
        }
    }
    port::framework::Screen::Instance().SetRepaintCallback(nullptr);
    {
        std::lock_guard lock(m_relay->mutex);
        m_relay->target = nullptr;
    }
    m_loop->SetWakeCallback(nullptr);
    m_loop->SetPostedFilter(nullptr);
    // The window deletes the screen widget with it.
    m_screen = nullptr;
    delete m_view;
    m_view = nullptr;
    delete m_bridge;
    m_bridge = nullptr;
    m_windows.clear();
    // Cleared after the windows are destroyed: WindowThunk needs the current runtime to deliver
    // WM_DESTROY and would otherwise ignore it.
    g_runtime = nullptr;
    m_loop.reset();
    SetTaskBarHiddenFlag(false);
}

Runtime* Runtime::Current()
{
    return g_runtime;
}

QWidget* Runtime::Desktop()
{
    return m_screen;
}

bool Runtime::OnUiThread() const
{
    return std::this_thread::get_id() == m_uiThread;
}

void Runtime::RunOnUiThread(std::function<void()> work)
{
    m_relay->Post(std::move(work));
}

// Shares its flag with the wake callback. Code that changes something without posting a message,
// such as CWnd::InvalidateRect, calls this because a drain ends with the paint pass and the arming
// of the timer.
void Runtime::Schedule()
{
    if (m_relay->scheduled.exchange(true))
        return;
    auto relay = m_relay;
    relay->Post([this, relay] {
        relay->scheduled = false;
        Drain();
    });
}

bool Runtime::Ended() const
{
    return !m_loop || m_loop->HasEnded();
}

void Runtime::Drain()
{
    if (!m_loop)
        return;
    // Bounded, so a flood of messages cannot starve Qt's own events.
    int budget = 256;
    bool more = false;
    for (;;) {
        // The test comes before the pump, so 256 messages are handled and the next turn sets more,
        // even if the queue is empty by then. The price is one extra, empty drain.
        if (budget-- == 0) {
            more = true;
            break;
        }
        if (!m_loop->PumpOne())
            break;
    }
    if (m_loop->HasEnded()) {
        // Nested modal loops are quit along with the main one. Nothing is painted after the end
        // and the timer is not armed again.
        for (QEventLoop* loop : m_loops)
            loop->quit();
        return;
    }
    PaintPass();
    if (more)
        Schedule();
    ArmTimer();
}

void Runtime::ArmTimer()
{
    if (!m_timer)
        return;
    // An unset result means that no timer is waiting, unlike 0, which means that one is due now.
    const auto ms = m_loop->MsUntilNextTimer();
    if (!ms) {
        m_timer->stop();
        return;
    }
    // The limit keeps a long wait within the int QTimer takes. A wait cut short just leads to an
    // early drain, which arms the timer again.
    m_timer->start(static_cast<int>(std::min<std::uint64_t>(*ms, INT_MAX / 2)));
}

// Runs a nested loop until someone quits it. False means the program has ended, before or during
// the loop, so the caller should not take the outcome for the user's answer.
bool Runtime::RunModal(QEventLoop& loop)
{
    if (Ended())
        return false;
    m_loops.push_back(&loop);
    ++modalDepth;
    // The Drain that led here may still be on the stack, waiting for exec to return, so messages
    // already in the queue need a drain inside the new loop.
    Schedule();
    loop.exec();
    --modalDepth;
    m_loops.erase(std::remove(m_loops.begin(), m_loops.end(), &loop), m_loops.end());
    return !Ended();
}

int Runtime::RunMain()
{
    QEventLoop main;
    m_loops.push_back(&main);
    Schedule();
    if (!Ended())
        main.exec();
    m_loops.erase(std::remove(m_loops.begin(), m_loops.end(), &main), m_loops.end());
    // The loop has ended: Run hands back the exit code at once.
    return m_loop->Run();
}

// True means the message is used up. As in MFC, the target window is asked first, then its parents
// up to the main window, then the application.
bool Runtime::Filter(HWND& window, UINT& message, WPARAM& wParam, LPARAM& lParam)
{
    MSG msg{window, message, wParam, lParam, static_cast<DWORD>(port::TickNowMs()), {0, 0}};
    CWnd* main = AfxGetMainWnd();
    const HWND mainHandle = main ? main->m_hWnd : nullptr;
    bool mainSeen = false;
    HWND current = window;
    for (int depth = 0; current && depth < 64; ++depth) {
        CWnd* object = Find(current);
        if (!object)
            break;
        CWnd* parent = object->GetImpl()->parent;
        // Read before PreTranslateMessage, which may destroy the window and its links. The depth
        // limit in the loop ends the walk should the parent links form a circle.
        const HWND next = parent ? parent->m_hWnd : nullptr;
        if (object->PreTranslateMessage(&msg))
            return true;
        if (current == mainHandle) {
            mainSeen = true;
            break;
        }
        current = next;
    }
    // The main window still gets its turn if the walk did not reach it, for example for a message
    // without a window.
    if (!mainSeen && mainHandle && Find(mainHandle)) {
        if (main->PreTranslateMessage(&msg))
            return true;
    }
    if (CWinApp* app = AfxGetApp()) {
        if (app->PreTranslateMessage(&msg))
            return true;
    }
    // The filters had a pointer to msg and may have rewritten it, so its fields are handed back
    // for dispatch.
    window = msg.hwnd;
    message = msg.message;
    wParam = msg.wParam;
    lParam = msg.lParam;
    return false;
}

void Runtime::PaintPass()
{
    // Parents before their children, top-level windows in their order.
    std::vector<HWND> order;
    std::function<void(CWnd*)> visit = [&](CWnd* window) {
        order.push_back(window->m_hWnd);
        for (CWnd* child : window->GetImpl()->children)
            visit(child);
    };
    for (CWnd* top : TopLevelWindows())
        visit(top);
    for (HWND handle : order) {
        CWnd* window = Find(handle);
        if (!window)
            continue;
        CWnd::Impl* impl = window->GetImpl();
        // painting is set while a WM_PAINT is on the stack, so a drain inside a modal loop opened
        // by the paint handler does not paint the same window again.
        if (impl->invalid.isEmpty() || impl->painting || impl->destroying)
            continue;
        bool shown = true;
        // The walk ends at the first window that is not a child, so a hidden owner does not keep
        // its dialog from being painted. A hidden window keeps its invalid region until it is
        // shown.
        for (CWnd* w = window; w; w = w->GetImpl()->child ? w->GetImpl()->parent : nullptr)
            shown = shown && w->GetImpl()->visible;
        if (!shown)
            continue;
        impl->paintRegion = impl->invalid;
        // Emptied before the message is sent, so an area the handler itself invalidates is kept
        // for a later pass.
        impl->invalid = QRegion();
        impl->painting = true;
        impl->paintRegionTaken = false;
        ::SendMessageW(handle, WM_PAINT, 0, 0);
        if (Find(handle) == window) {
            impl->painting = false;
            impl->paintRegion = QRegion();
            UpdateWidget(window);
        }
    }
}

void Runtime::AddWindow(HWND window, CWnd* object)
{
    m_windows[window] = object;
    m_order.push_back(window);
}

void Runtime::RemoveWindow(HWND window)
{
    m_windows.erase(window);
    m_order.erase(std::remove(m_order.begin(), m_order.end(), window), m_order.end());
}

CWnd* Runtime::Find(HWND window) const
{
    if (!window)
        return nullptr;
    auto found = m_windows.find(window);
    return found == m_windows.end() ? nullptr : found->second;
}

// The result runs from bottom to top and includes hidden and owned windows. Code that wants the
// topmost one walks it backwards.
std::vector<CWnd*> Runtime::TopLevelWindows() const
{
    std::vector<CWnd*> result;
    for (HWND handle : m_order) {
        CWnd* window = Find(handle);
        if (window && !window->GetImpl()->child)
            result.push_back(window);
    }
    return result;
}

std::vector<HWND> Runtime::AllWindows() const
{
    return m_order;
}

// A handle without an object, such as the desktop's, comes back unchanged. The climb stops at an
// owned dialog and does not go on to its owner.
HWND Runtime::TopLevelOf(HWND window)
{
    Runtime* runtime = Current();
    if (!runtime)
        return nullptr;
    CWnd* object = runtime->Find(window);
    if (!object)
        return window;
    while (object->GetImpl()->child && object->GetImpl()->parent)
        object = object->GetImpl()->parent;
    return object->m_hWnd;
}

HWND Runtime::Focus() const
{
    // Nothing of the program has the focus while another program (the desktop) is in front.
    if (m_active == m_desktop)
        return nullptr;
    if (m_focus && Find(m_focus))
        return m_focus;
    return m_active && Find(m_active) ? m_active : nullptr;
}

// Any window of a top level may be passed; the top level becomes active. Null leaves nothing
// active and an unknown handle is ignored. The old window hears WA_INACTIVE before the new one
// hears its own WM_ACTIVATE.
void Runtime::Activate(HWND window, UINT how)
{
    HWND top = nullptr;
    if (window == m_desktop)
        top = m_desktop;
    else if (window && Find(window))
        top = TopLevelOf(window);
    else if (window)
        return;
    if (top == m_active) {
        Restack();
        return;
    }
    const HWND old = m_active;
    m_active = top;
    if (CWnd* object = Find(top)) {
        // The top level moves to the top of its layer.
        m_order.erase(std::remove(m_order.begin(), m_order.end(), top), m_order.end());
        m_order.push_back(top);
        (void)object;
    }
    UpdateStrips();
    Restack();
    if (old && Find(old))
        ::SendMessageW(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(top));
    // The handler of the old window may have activated another window or destroyed this one, so
    // both are tested again before anything is sent.
    if (top && top == m_active && Find(top)) {
        ::SendMessageW(top, WM_ACTIVATE, MAKEWPARAM(how, 0), reinterpret_cast<LPARAM>(old));
        if (top == m_active) {
            CWnd::Impl* impl = ImplOf(top);
            HWND focus = impl && impl->lastFocus && Find(impl->lastFocus) && TopLevelOf(impl->lastFocus) == top
                             ? impl->lastFocus
                             : top;
            SetFocusWindow(focus);
        }
    }
}

// The new focus is stored before the messages go out, so handlers that ask see the new state. If
// the WM_KILLFOCUS handler moves the focus on, this window gets no WM_SETFOCUS.
void Runtime::SetFocusWindow(HWND window)
{
    if (window && !Find(window))
        return;
    const HWND old = m_focus && Find(m_focus) ? m_focus : nullptr;
    if (old == window)
        return;
    m_focus = window;
    if (window) {
        if (CWnd::Impl* top = ImplOf(TopLevelOf(window)))
            top->lastFocus = window;
    }
    if (old)
        ::SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    if (window && m_focus == window)
        ::SendMessageW(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
}

// DestroyWnd calls this after RemoveWindow. m_active is cleared before the next window is
// activated, so no WM_ACTIVATE is sent to the window that is gone.
void Runtime::OnWindowGone(HWND window)
{
    for (auto it = menuBars.begin(); it != menuBars.end();) {
        if (it->first == window || it->second == window)
            it = menuBars.erase(it);
        else
            ++it;
    }
    for (auto it = hotKeys.begin(); it != hotKeys.end();) {
        if (it->second.first == window)
            it = hotKeys.erase(it);
        else
            ++it;
    }
    if (m_focus == window)
        m_focus = nullptr;
    if (m_active == window) {
        m_active = nullptr;
        // The next visible top-level window of the frame or dialog layers takes over.
        HWND next = nullptr;
        for (auto it = m_order.rbegin(); it != m_order.rend(); ++it) {
            CWnd* object = Find(*it);
            if (!object || object->GetImpl()->child || object->GetImpl()->isMenuBar || !object->GetImpl()->visible ||
                object->GetImpl()->destroying)
                continue;
            next = *it;
            break;
        }
        if (next)
            Activate(next, WA_ACTIVE);
    }
    UpdateStrips();
    Restack();
}

HWND Runtime::ShownMenuBar() const
{
    auto found = menuBars.find(m_active);
    if (found == menuBars.end())
        return nullptr;
    CWnd* bar = Find(found->second);
    return bar && bar->GetImpl()->visible ? found->second : nullptr;
}

void Runtime::SetTaskBarHidden(bool hidden)
{
    m_taskBarHidden = hidden;
    SetTaskBarHiddenFlag(hidden);
    UpdateStrips();
    // Only the program's full screen hides the task bar: the desktop window follows it.
    if (m_view)
        m_view->SetFullScreen(hidden);
}

void Runtime::UpdateStrips()
{
    if (m_screen)
        m_screen->UpdateStrips();
}

void Runtime::Restack()
{
    if (m_screen)
        m_screen->Restack();
}

// ---- helpers shared by the files ----------------------------------------------------------------

CWnd::Impl* ImplOf(HWND window)
{
    Runtime* runtime = Runtime::Current();
    CWnd* object = runtime ? runtime->Find(window) : nullptr;
    return object ? object->GetImpl() : nullptr;
}

QWidget* WidgetOf(HWND window)
{
    CWnd::Impl* impl = ImplOf(window);
    return impl ? impl->widget.data() : nullptr;
}

bool AcceptsInput(HWND window)
{
    Runtime* runtime = Runtime::Current();
    if (!runtime || runtime->openBox)
        return false;
    for (CWnd* object = runtime->Find(window); object;
         object = object->GetImpl()->child ? object->GetImpl()->parent : nullptr) {
        if (!object->GetImpl()->enabled || !object->GetImpl()->visible)
            return false;
    }
    // The loop body does not run for an unknown handle, so this lookup tells that case from a
    // window that passed the tests.
    return runtime->Find(window) != nullptr;
}

}  // namespace ui::detail

// ---- CWinApp --------------------------------------------------------------------------------------

namespace {
CWinApp* g_app = nullptr;
}

CWinApp::CWinApp(const wchar_t* appName)
{
    if (appName)
        m_strAppName = appName;
    // Points into m_strAppName and must be taken again when that string changes, as Run does.
    m_pszAppName = m_strAppName.c_str();
    m_hInstance = AfxGetInstanceHandle();
    g_app = this;
}

CWinApp::~CWinApp()
{
    if (g_app == this)
        g_app = nullptr;
}

BOOL CWinApp::InitApplication()
{
    return TRUE;
}

BOOL CWinApp::InitInstance()
{
    return TRUE;
}

int CWinApp::ExitInstance()
{
    return m_nExitCode;
}

BOOL CWinApp::PreTranslateMessage(MSG*)
{
    return FALSE;
}

void CWinApp::SetRegistryKey(const wchar_t* key)
{
    m_strRegistryKey = key ? key : L"";
}

int CWinApp::Run(int argc, char** argv)
{
    // Qt takes its own options out here, so argv[1] below is the first argument left for the
    // program.
    ui::detail::EnsureApplication(&argc, argv);
    m_lpCmdLine.clear();
    if (argc > 1 && argv && argv[1])
        m_lpCmdLine = port::FileNameToWide(argv[1]);  // a file name: its bytes kept
    if (m_strAppName.empty() && argc > 0 && argv && argv[0]) {
        std::string name = argv[0];
        const auto slash = name.find_last_of('/');
        if (slash != std::string::npos)
            name = name.substr(slash + 1);
        m_strAppName = port::FileNameToWide(name);
        m_pszAppName = m_strAppName.c_str();
    }
    auto runtime = std::make_unique<ui::detail::Runtime>(0);
    if (!InitApplication() || !InitInstance()) {
        ExitInstance();
        runtime.reset();
        m_pMainWnd = nullptr;
        return 1;
    }
    m_nExitCode = runtime->RunMain();
    // Called while the runtime is alive, so ExitInstance can still work with windows. The reset
    // then destroys those that are left.
    const int result = ExitInstance();
    runtime.reset();
    m_pMainWnd = nullptr;
    return result;
}

CWinApp* AfxGetApp()
{
    return g_app;
}

CWnd* AfxGetMainWnd()
{
    return g_app ? g_app->m_pMainWnd : nullptr;
}

// ---- testing ---------------------------------------------------------------------------------------

namespace ui::testing {

namespace {
ui::detail::Runtime* g_sessionRuntime = nullptr;
}

Session::Session(int dpi)
{
    g_sessionRuntime = new ui::detail::Runtime(dpi);
}

Session::~Session()
{
    delete g_sessionRuntime;
    g_sessionRuntime = nullptr;
}

// At least one round of events is run, even for ms = 0.
void ProcessEvents(int ms)
{
    auto* runtime = ui::detail::Runtime::Current();
    if (runtime)
        runtime->Drain();
    QElapsedTimer clock;
    clock.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (runtime)
            runtime->Drain();
    } while (clock.elapsed() < ms);
}

bool RunUntil(bool (*done)(void*), void* context, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done(context)) {
        // The condition is asked once more at the timeout, so one met during the last round still
        // counts.
        if (clock.elapsed() >= timeoutMs)
            return done(context);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (auto* runtime = ui::detail::Runtime::Current())
            runtime->Drain();
    }
    return true;
}

}  // namespace ui::testing

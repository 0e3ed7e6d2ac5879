// The runtime: the port/win32 message loop drained from Qt's event loop (also inside modal loops),
// the handset screen it keeps (made by the desktop layer through screen_host.h), the paint pass
// and PreTranslateMessage; the test hooks that run the loop.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <algorithm>
#include <atomic>
#include <climits>
#include <deque>
#include <utility>

#include "port/framework/framework.h"
#include "port/framework/screen.h"
#include "port/ui/core/handset_screen.h"
#include "port/ui/core/internal.h"
#include "port/ui/core/testing_hooks.h"
#include "port/ui/core/win_app.h"
#include "port/win32/clock.h"


namespace ui::detail {

namespace {

std::atomic<Runtime*> g_runtime{nullptr};

// The event that asks the UI thread to run the next piece of posted work.
QEvent::Type WorkPostedEvent()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

}  // namespace

// What other threads (wake-ups, the screen's repaint callback) may touch: a target object and the
// work posted to it, guarded by a lock, emptied before the runtime goes away. The work itself stays
// here, under the lock, and is run in the order it was posted, one piece per event: Qt's queue only
// carries the wake-up, an event Qt itself makes, since it orders a posted event by locks of its own
// that ThreadSanitizer cannot see.
struct Runtime::Relay {
    std::mutex mutex;
    QObject* target = nullptr;
    std::deque<std::function<void()>> posted;
    std::atomic<bool> scheduled{false};

    void Post(std::function<void()> work)
    {
        std::lock_guard lock(mutex);
        if (!target)
            return;
        posted.push_back(std::move(work));
        const QEvent wakeUp(WorkPostedEvent());
        QCoreApplication::postEvent(target, wakeUp.clone());
    }

    // On the UI thread, for each wake-up.
    void RunNext()
    {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex);
            if (posted.empty())
                return;
            work = std::move(posted.front());
            posted.pop_front();
        }
        work();
    }

    // The runtime's object on the UI thread: runs the work posted to it.
    class Bridge : public QObject {
    public:
        explicit Bridge(Relay& relay) : m_relay(relay) {}

    protected:
        bool event(QEvent* event) override
        {
            if (event->type() != WorkPostedEvent())
                return QObject::event(event);
            m_relay.RunNext();
            return true;
        }

    private:
        Relay& m_relay;
    };

    // Work not run yet, handed out so that it goes after the lock is left.
    std::deque<std::function<void()>> Close()
    {
        std::lock_guard lock(mutex);
        target = nullptr;
        return std::exchange(posted, {});
    }
};

Runtime::Runtime(int dpi, ScreenHostFactory makeScreen)
    : m_dpi(0), m_uiThread(std::this_thread::get_id()), m_relay(std::make_shared<Relay>())
{
    OverrideScreenDpi(dpi);
    m_dpi = ScreenDpi();
    SetTaskBarHiddenFlag(false);
    m_loop = std::make_unique<port::MessageLoop>();
    m_bridge = new Relay::Bridge(*m_relay);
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
            strong->scheduled = false;
            Drain();
        });
    });
    m_loop->SetPostedFilter([this](HWND& window, UINT& message, WPARAM& wParam, LPARAM& lParam) {
        return Filter(window, message, wParam, lParam);
    });
    g_runtime = this;
    m_desktop = port::RegisterWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });

    // The framebuffer lies as the screen is shown; a landscape display is the portrait panel
    // turned by the system, as the program turns its pictures for it (90 or 270 degrees).
    const ScreenMetrics metrics = GetScreenMetrics();
    const int orientation = DisplayOrientation();
    const int systemTurn = orientation == static_cast<int>(DMDO_90)    ? DIR_ROTATE_90
                           : orientation == static_cast<int>(DMDO_270) ? DIR_ROTATE_270
                                                                       : 0;
    auto& screen = port::framework::Screen::Instance();
    if (screen.Width() != metrics.width || screen.Height() != metrics.height || screen.SystemTurn() != systemTurn)
        screen.Resize(metrics.width, metrics.height, systemTurn);

    m_host = makeScreen(this);
    screen.SetRepaintCallback([relay, this] {
        if (auto strong = relay.lock())
            strong->Post([this] {
                if (m_host)
                    m_host->OnFramebufferChanged();
            });
    });
    m_host->Show();
    // A repaint asked of an earlier runtime may never have been answered: start clean.
    m_host->OnFramebufferChanged();
    UpdateStrips();
}

Runtime::~Runtime()
{
    // Windows still alive go first, top-level ones (their children with them).
    for (int round = 0; round < 4; ++round) {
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
    // What was posted and not run goes with the runtime (it may hold the relay itself).
    m_relay->Close();
    m_loop->SetWakeCallback(nullptr);
    m_loop->SetPostedFilter(nullptr);
    // The desktop window deletes the screen widget with it.
    std::unique_ptr<ScreenHost> host = std::move(m_host);
    host.reset();
    delete m_bridge;
    m_bridge = nullptr;
    m_windows.clear();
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
    return Screen();
}

bool Runtime::OnUiThread() const
{
    return std::this_thread::get_id() == m_uiThread;
}

void Runtime::RunOnUiThread(std::function<void()> work)
{
    m_relay->Post(std::move(work));
}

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
        if (budget-- == 0) {
            more = true;
            break;
        }
        if (!m_loop->PumpOne())
            break;
    }
    if (m_loop->HasEnded()) {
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
    const auto ms = m_loop->MsUntilNextTimer();
    if (!ms) {
        m_timer->stop();
        return;
    }
    m_timer->start(static_cast<int>(std::min<std::uint64_t>(*ms, INT_MAX / 2)));
}

bool Runtime::RunModal(QEventLoop& loop)
{
    if (Ended())
        return false;
    m_loops.push_back(&loop);
    ++modalDepth;
    Schedule();
    loop.exec();
    --modalDepth;
    m_loops.erase(std::remove(m_loops.begin(), m_loops.end(), &loop), m_loops.end());
    // The closes that waited for this loop are asked again; one still under a modal loop waits
    // for that one in turn.
    std::vector<HWND> closes;
    closes.swap(closesAfterModals);
    if (!Ended()) {
        for (HWND window : closes)
            ::PostMessageW(window, WM_CLOSE, 0, 0);
    }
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

bool Runtime::Filter(HWND& window, UINT& message, WPARAM& wParam, LPARAM& lParam)
{
    MSG msg{window, message, wParam, lParam, static_cast<DWORD>(port::TickNowMs()), {0, 0}};
    CWnd* main = AfxGetMainWnd();
    const HWND mainHandle = main ? main->m_hWnd : nullptr;
    bool mainSeen = false;
    // The target and the windows that hold it, up to its top-level window. The window that owns
    // a top-level one is not among them: a dialog never acts on the input of a dialog or box
    // opened over it. The main window is asked last either way (it checks that it is in front).
    HWND current = window;
    for (int depth = 0; current && depth < 64; ++depth) {
        CWnd* object = Find(current);
        if (!object)
            break;
        const CWnd::Impl* impl = object->GetImpl();
        const HWND next = impl->child && impl->parent ? impl->parent->m_hWnd : nullptr;
        if (object->PreTranslateMessage(&msg))
            return true;
        if (current == mainHandle) {
            mainSeen = true;
            break;
        }
        current = next;
    }
    if (!mainSeen && mainHandle && Find(mainHandle)) {
        if (main->PreTranslateMessage(&msg))
            return true;
    }
    if (CWinApp* app = AfxGetApp()) {
        if (app->PreTranslateMessage(&msg))
            return true;
    }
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
        if (impl->invalid.isEmpty() || impl->painting || impl->destroying)
            continue;
        bool shown = true;
        for (CWnd* w = window; w; w = w->GetImpl()->child ? w->GetImpl()->parent : nullptr)
            shown = shown && w->GetImpl()->visible;
        if (!shown)
            continue;
        impl->paintRegion = impl->invalid;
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

}  // namespace ui::detail

// ---- testing ---------------------------------------------------------------------------------------

namespace ui::testing {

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
        if (clock.elapsed() >= timeoutMs)
            return done(context);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (auto* runtime = ui::detail::Runtime::Current())
            runtime->Drain();
    }
    return true;
}

}  // namespace ui::testing

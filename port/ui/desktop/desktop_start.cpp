// Starting the layer on the desktop: the one QApplication of the process, and the runtime with
// the handset screen shown in the desktop window, for CWinApp::Run (which chooses the screen by
// the desktop's room unless TOVALU_SCREEN_DPI does) and for a test session.
#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>

#include <errno.h>  // program_invocation_short_name

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "port/ui/core/font_set_up.h"
#include "port/ui/core/handset_screen.h"
#include "port/ui/core/internal.h"
#include "port/ui/core/win_app.h"
#include "port/ui/desktop/desktop_display.h"
#include "port/ui/desktop/desktop_presentation.h"
#include "port/ui/desktop/desktop_screen.h"
#include "port/ui/desktop/screen_view.h"
#include "port/ui/desktop/testing_hooks.h"
#include "port/win32/file_names.h"

namespace ui::detail {
namespace {

QtMessageHandler g_handlerBeforeStart = nullptr;

// Qt ends a start whose display cannot be reached (gone, or never there) with an abort and a hint
// to reinstall the program. The program says what happened and ends with status 1 instead;
// Qt's own lines about the connection come first.
void StartMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        if (g_handlerBeforeStart)
            g_handlerBeforeStart(type, context, message);
        return;
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::fprintf(stderr, "%s: the display %s cannot be reached.\n", program_invocation_short_name,
                 display && *display ? display : (wayland && *wayland ? wayland : "(none)"));
    std::exit(1);
}

// Makes the one QApplication of the process (kept to the end of the process).
QApplication* EnsureApplication(int* argc = nullptr, char** argv = nullptr)
{
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return existing;
    // No display at all (a test program run by hand without the environment): the offscreen
    // platform. The player itself refuses to start without one (ui::HasDisplay).
    if (!HasDisplay())
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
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
    g_handlerBeforeStart = qInstallMessageHandler(&StartMessageHandler);
    auto* app = new QApplication(count, arguments.data());  // kept to the end of the process
    qInstallMessageHandler(g_handlerBeforeStart);
    app->setQuitOnLastWindowClosed(false);
    QFont font(QString::fromUtf8("WenQuanYi Zen Hei"));
    font.setPixelSize(12);
    app->setFont(font);
    if (argc && argv) {
        // What Qt left of the arguments (it takes its own options out).
        *argc = count;
        for (int i = 0; i < count; ++i)
            argv[i] = arguments[static_cast<std::size_t>(i)];
    }
    return app;
}

// The player's screen: TOVALU_SCREEN_DPI chooses it (0: the setting decides); without it, the
// larger screen when the desktop has room for it.
int PlayerScreenDpi()
{
    if (std::getenv("TOVALU_SCREEN_DPI"))
        return 0;
    QScreen* desktop = QGuiApplication::primaryScreen();
    if (!desktop || !OnRealDesktop())
        return 0;
    const QRect available = desktop->availableGeometry();
    return DefaultScreenDpi(available.width(), available.height(), DisplayOrientation() != static_cast<int>(DMDO_0));
}

}  // namespace
}  // namespace ui::detail

// ---- CWinApp::Run ---------------------------------------------------------------------------------

int CWinApp::Run(int argc, char** argv)
{
    // The arguments are the player's own (it refuses options before this), so they are read
    // before Qt sees them.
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
    // InitApplication comes before the display connection: a start that only hands its file to
    // the running player ends there without ever connecting.
    if (!InitApplication()) {
        ExitInstance();
        m_pMainWnd = nullptr;
        return 1;
    }
    // Fontconfig reads its configuration and font caches while Qt connects to the display; the
    // first text measured waits for it (ui::detail::AwaitFontSetUp).
    const ui::detail::FontSetUp fontSetUp;
    ui::detail::EnsureApplication(&argc, argv);
    auto runtime = std::make_unique<ui::detail::Runtime>(ui::detail::PlayerScreenDpi(), &ui::detail::MakeDesktopScreen);
    if (!InitInstance()) {
        ExitInstance();
        runtime.reset();
        m_pMainWnd = nullptr;
        return 1;
    }
    m_nExitCode = runtime->RunMain();
    const int result = ExitInstance();
    runtime.reset();
    m_pMainWnd = nullptr;
    return result;
}

// ---- testing ---------------------------------------------------------------------------------------

namespace ui::testing {

namespace {
ui::detail::Runtime* g_sessionRuntime = nullptr;
}

Session::Session(int dpi)
{
    ui::detail::EnsureApplication();
    g_sessionRuntime = new ui::detail::Runtime(dpi, &ui::detail::MakeDesktopScreen);
}

Session::~Session()
{
    delete g_sessionRuntime;
    g_sessionRuntime = nullptr;
}

}  // namespace ui::testing

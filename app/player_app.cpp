#include "app/player_app.h"

#include <chrono>

#include "app/controls/app_bitmaps.h"
#include "app/first_paint_probe.h"
#include "app/frame/app_messages.h"
#include "app/frame/command_ids.h"
#include "app/frame/main_frame.h"
#include "app/start_options.h"
#include "platform/system.h"
#include "port/deferred/deferred_library.h"
#include "port/waveout/control.h"
#include "port/instance/ending_signals.h"
#include "port/instance/exit_teardown.h"
#include "port/instance/single_instance.h"

namespace {

// How long a thread that called exit() waits for the window's thread to end the play: the
// frame's own wait for the play and a margin.
constexpr auto kExitHandOffWait = std::chrono::milliseconds(CMainFrame::kStopWaitMs) + std::chrono::seconds(5);

}  // namespace

CPlayerApp::CPlayerApp() = default;

CPlayerApp::~CPlayerApp() = default;

BOOL CPlayerApp::InitApplication()
{
    // A relative file means this start's folder; the running player that may get it runs elsewhere.
    m_lpCmdLine = ResolveCommandLineFile(m_lpCmdLine, StartingFolder());
    // A running instance in this process's reach comes to the front and gets the command line.
    if (HWND running = FindWindowW(kFrameClassName, nullptr)) {
        ::ShowWindow(running, SW_SHOW);
        ::SetForegroundWindow(running);
        if (!m_lpCmdLine.empty()) {
            COPYDATASTRUCT data{0, static_cast<DWORD>((m_lpCmdLine.size() + 1) * sizeof(wchar_t)), m_lpCmdLine.data()};
            ::SendMessageW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
        }
    }
    // Ready before a later start can find this one: from then on a signal closes the window.
    m_endingSignals = std::make_unique<port::EndingSignals>([this](int) { OnEndingSignal(); });
    // One instance per user: a later start hands its command line over and ends.
    m_instance = std::make_unique<port::SingleInstance>();
    if (m_instance->Acquire() == port::InstanceRole::Secondary) {
        m_instance->SendToPrimary(m_lpCmdLine);
        m_bHandedOver = true;
        return FALSE;
    }
    // The first instance shows its window: its bitmaps are drawn while Qt connects to the display.
    StartDrawingAppBitmaps();
    return CWinApp::InitApplication();
}

bool CPlayerApp::ConfirmPlatform(bool isPocketPC)
{
    if (isPocketPC)
        return true;
    const std::wstring text = std::wstring(L"不正确的软件版本。\r\n") + L"这个版本的Tovalu是为Pocket PC设计的，" +
                              L"继续使用会出现无法预料的错误，请安装正确的软件版本。\r\n\r\n你要继续使用吗？";
    return ::MessageBoxW(nullptr, text.c_str(), L"Tovalu(错误)", MB_YESNO | MB_ICONINFORMATION) == IDYES;
}

BOOL CPlayerApp::InitInstance()
{
    SHInitExtraControls();
    SetRegistryKey(L"ORVENTAL");
    if (!ConfirmPlatform(IsPocketPC()))
        return FALSE;
    // The window layer owns the frame: it deletes it once its window is gone, also when the
    // creation fails half-way.
    CMainFrame* mainFrame = std::make_unique<CMainFrame>().release();
    m_pMainWnd = mainFrame;
    if (!mainFrame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr)) {
        m_pMainWnd = nullptr;
        return FALSE;
    }
    const HWND frameWindow = mainFrame->GetSafeHwnd();
    // From here on an exit() that a library calls ends the play before anything is destroyed.
    // After the frame's creation: the window layer's thread storage that the end uses exists.
    port::InstallExitTeardown({[this] { return EndAtExit(); }, [this] { return EndAtExitFromOtherThread(); }});
    if (m_instance)
        m_instance->StartListening(
            [frameWindow](const std::wstring& commandLine) { CMainFrame::PostHandOver(frameWindow, commandLine); });
    {
        std::lock_guard lock(m_closeMutex);
        m_closeTarget = frameWindow;
        if (m_closeAsked)
            ::PostMessageW(frameWindow, WM_CLOSE, 0, 0);
    }
    mainFrame->ShowWindow(SW_SHOW);
    mainFrame->UpdateWindow();
    // The media and sound libraries are opened, and the sound system readied, while the user
    // looks at the first screen, so the first play does not wait for them.
    first_paint::AfterFirstPaint([this] {
        m_libraryOpening = std::make_unique<port::deferred::BackgroundOpening>(
            port::deferred::ListedLibraries(), [] { port::PrepareWaveOutput(); });
    });
    return TRUE;
}

void CPlayerApp::OnEndingSignal()
{
    std::lock_guard lock(m_closeMutex);
    if (m_closeTarget)
        ::PostMessageW(m_closeTarget, WM_CLOSE, 0, 0);
    else
        m_closeAsked = true;
}

void CPlayerApp::StopBackgroundWork()
{
    m_endingSignals.reset();
    m_instance.reset();
    m_libraryOpening.reset();
}

int CPlayerApp::ExitInstance()
{
    // The listener and the signal watcher post to the frame's window; they stop before anything
    // else goes.
    StopBackgroundWork();
    return CWinApp::ExitInstance();
}

HWND CPlayerApp::FrameWindow()
{
    std::lock_guard lock(m_closeMutex);
    return m_closeTarget;
}

bool CPlayerApp::EndAtExit()
{
    StopBackgroundWork();
    const HWND frameWindow = FrameWindow();
    // A frame whose window is gone has ended its play in its destroy handler.
    if (!frameWindow || !::IsWindow(frameWindow))
        return true;
    auto* frame = dynamic_cast<CMainFrame*>(CWnd::FromHandle(frameWindow));
    return !frame || frame->EndForExit();
}

bool CPlayerApp::EndAtExitFromOtherThread()
{
    const HWND frameWindow = FrameWindow();
    if (!frameWindow || !::PostMessageW(frameWindow, WM_END_AT_EXIT, 0, 0))
        return false;
    std::unique_lock lock(m_exitHandOff.mutex);
    if (!m_exitHandOff.done.wait_for(lock, kExitHandOffWait, [this] { return m_exitHandOff.ended; }))
        return false;
    return m_exitHandOff.playEnded;
}

BOOL CPlayerApp::PreTranslateMessage(MSG* message)
{
    if (message->message != WM_END_AT_EXIT)
        return CWinApp::PreTranslateMessage(message);
    const bool playEnded = EndAtExit();
    {
        std::lock_guard lock(m_exitHandOff.mutex);
        m_exitHandOff.ended = true;
        m_exitHandOff.playEnded = playEnded;
    }
    m_exitHandOff.done.notify_all();
    return TRUE;
}

// The main frame's destruction: the volume, the timer, the play ended and its threads gone, the
// service manager, the media framework's context and the children, in that order. The same end
// without the window's own steps when the process is ended by exit() under a living window.
#include <chrono>
#include <cstdio>

#include "app/frame/command_ids.h"
#include "app/frame/main_frame.h"
#include "app/settings/player_settings.h"
#include "app/online/service_access.h"
#include "app/settings/soft_volume.h"
#include "platform/conn_manager.h"
#include "port/framework/framework.h"
#include "service/session/play_session.h"

namespace {

bool HasEnded(const CPlaySession& session)
{
    const PlaySessionState state = session.GetState();
    return state == PlaySessionState::Idle || state == PlaySessionState::Stopped;
}

}  // namespace

void CMainFrame::Step(const char* name)
{
    m_shutdownSteps.emplace_back(name);
}

bool CMainFrame::StopSessionAndServeQueue(bool sentOnly)
{
    CPlaySession* session = Session();
    if (!session)
        return true;
    if (session->IsActive())
        session->Stop();
    // The ending media threads send to this window and wait for the answer: serve the queue
    // until the play has ended instead of waiting blind.
    port::MessageLoop* loop = port::MessageLoop::Current();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
    while (!HasEnded(*session) && loop && !loop->HasEnded() && std::chrono::steady_clock::now() < deadline) {
        if (sentOnly)
            loop->WaitAndPumpSent(std::chrono::milliseconds(20));
        else
            loop->WaitAndPump(std::chrono::milliseconds(20));
    }
    return HasEnded(*session);
}

bool CMainFrame::EndPlayAndServices(bool sentOnly)
{
    if (m_bDestroying)
        return m_bPlayEnded;
    m_bDestroying = true;
    CSoftVolume& volume = CSoftVolume::Instance();
    g_Settings.m_nSoftVolume = static_cast<std::int32_t>(volume.Level());
    g_Settings.SaveSoftVolume();
    Step("volume saved");
    volume.Restore();
    Step("volume restored");
    KillTimer(TIMER_MAIN_TICK);
    Step("timer stopped");
    // A connection attempt in flight ends now, so no ending thread waits on it.
    g_ConnManager.Shutdown();

    m_bPlayEnded = StopSessionAndServeQueue(sentOnly);
    if (m_bPlayEnded) {
        Step("play ended");
        app_services::DestroyServiceManager();
        Step("service manager released");
    } else {
        // A media thread still runs: its objects must outlive it, and the process ends next.
        std::fprintf(stderr, "orvental: the play did not end; its objects are left to the exit\n");
        app_services::AbandonServiceManager();
        Step("play still running");
    }

    Context_Wnd(nullptr);
    Context_Done();
    m_nMediaContextReady = 0;
    Step("media context closed");
    return m_bPlayEnded;
}

bool CMainFrame::EndForExit()
{
    // Only the sends of the ending threads are served: the window's own messages and timers stay
    // queued, as they would draw or open boxes on a display that may be gone.
    return EndPlayAndServices(/*sentOnly=*/true);
}

void CMainFrame::OnDestroy()
{
    EndPlayAndServices(/*sentOnly=*/false);
    if (m_wndView.GetSafeHwnd())
        m_wndView.DestroyWindow();
    if (m_wndSlider.GetSafeHwnd())
        m_wndSlider.DestroyWindow();
    if (m_wndPanel.GetSafeHwnd())
        m_wndPanel.DestroyWindow();
    Step("children destroyed");
    CFrameWnd::OnDestroy();
}

// The main frame's timer: the tick's rules run over the frame and its play session.
#include <optional>

#include "app/frame/main_frame.h"
#include "app/frame/main_tick.h"
#include "app/online/service_access.h"
#include "app/settings/player_settings.h"
#include "app/snapshot_hook.h"
#include "port/power/power_requirement.h"
#include "service/session/play_session.h"

namespace {

// Forwards each poll unchanged to the CPlaySession, so the tick rules depend on ITickSession
// alone.
class CSessionTickAdapter : public ITickSession {
public:
    explicit CSessionTickAdapter(CPlaySession& session) : m_session(session) {}
    bool GetDownloadPercent(std::int64_t bufferBytes, float* percent, int* mode) override
    {
        return m_session.GetDownloadPercent(bufferBytes, percent, mode);
    }
    bool GetBufferPercent(std::int64_t bufferBytes, float* percent) override
    {
        return m_session.GetBufferPercent(bufferBytes, percent);
    }
    PlaySessionState GetState() override { return m_session.GetState(); }
    bool IsDownloadSuspended() override { return m_session.IsDownloadSuspended(); }
    bool IsBufferFull() override { return m_session.IsBufferFull(); }
    bool WaitsForFirstBlock() override { return m_session.WaitsForFirstBlock(); }
    int UpdatePosition() override { return m_session.UpdatePosition(); }
    bool SeekTo(int ms) override { return m_session.SeekTo(ms); }

private:
    // Not owned: the session must outlive this adapter, which lives inside a CMainTickHost.
    CPlaySession& m_session;
};

}  // namespace

// Carries out on the real frame what the tick rules decide. It is built on the stack for one tick
// or one key seek and binds to the session found at that moment, so it must not be kept for later
// calls.
class CMainTickHost : public IMainTickHost {
public:
    explicit CMainTickHost(CMainFrame& frame) : m_frame(frame)
    {
        // Without a session the optional stays empty and Session() answers null, which the rules
        // test before they poll.
        if (CPlaySession* session = frame.Session())
            m_adapter.emplace(*session);
    }
    ITickSession* Session() override { return m_adapter ? &*m_adapter : nullptr; }
    // Posting queues WM_CLOSE, so the close is not handled inside the running tick.
    void PostClose() override { m_frame.PostMessageW(WM_CLOSE); }
    bool IsForeground() override { return m_frame.IsForegroundFrame(); }
    void ShowProgressText(int mode, float percent) override { m_frame.ShowProgress(mode, percent); }
    void ShowBuffering(bool keepStatusLine) override { m_frame.ShowBuffering(keepStatusLine); }
    void SetSliderSeekEnabled(bool on) override { m_frame.m_wndSlider.SetSeekEnabled(on ? 1 : 0); }
    void SetStatusText(const std::wstring& text, bool busy, bool red) override
    {
        m_frame.m_wndView.SetStatusText(text, busy, red);
    }
    void SetStateButton(int state) override { m_frame.SetStateButton(state); }
    void SetHistoryStatus(int status) override { m_frame.SetHistoryStatus(status); }
    void OnPlay() override { m_frame.OnPlay(); }
    void HoldBacklight(bool on) override { m_frame.HoldBacklight(on); }
    void ShowPosition(int ms) override { m_frame.ShowPosition(ms); }
    void ResetIdleTimer() override { SystemIdleTimerReset(); }
    void UpdateSpeedAndTraffic() override { m_frame.UpdateSpeedAndTraffic(); }
    void RemoveQueuedTimers() override
    {
        MSG message{};
        // The filter names only the message, so queued timers of every id of this window are taken
        // out, undispatched. This keeps a slow tick from being followed at once by another one.
        while (PeekMessageW(&message, m_frame.m_hWnd, WM_TIMER, WM_TIMER, PM_REMOVE)) {
        }
    }

private:
    CMainFrame& m_frame;
    std::optional<CSessionTickAdapter> m_adapter;
};

void CMainFrame::SendPendingKeySeek()
{
    // The frame is passed twice: as the MainFrameState whose seek fields are read and cleared, and
    // through the host as the target of the actions.
    CMainTickHost host(*this);
    SendKeySeek(*this, host);
}

void CMainFrame::OnTimer(UINT_PTR id)
{
    // Comes before the host is built, so a late timer reaches neither the session nor the child
    // windows.
    if (m_bDestroying)
        return;
    // Filled anew each time, so a changed setting counts from the next tick.
    TickSettings settings;
    settings.bufferBytes = g_Settings.BufferSizeBytes();
    settings.bkPlayVideo = g_Settings.m_bBkPlayVideo;
    settings.backlightOn = g_Settings.m_bBacklightOn;
    CMainTickHost host(*this);
    // Called for any timer id, since RunMainTick sorts them itself: another id still counts close
    // ticks and drops queued timers.
    RunMainTick(id, *this, settings, host);

    // Also reached while the frame is closing, because the early return in RunMainTick ends only
    // the rules.
    if (id == TIMER_MAIN_TICK)
        TickHelpers();

    // Changes made on network threads reach the store files within a few seconds.
    if (id == TIMER_MAIN_TICK && ++m_nStoreFlushTicks >= kStoreFlushTicks) {
        // The id is tested before the increment, so other timers do not advance this count.
        m_nStoreFlushTicks = 0;
        app_services::FlushStores();
    }

    if (m_pSnapshot && id == TIMER_MAIN_TICK) {
        // Asked again after the rules, which may just have started the play through OnPlay.
        CPlaySession* session = Session();
        const bool playing = session && session->GetState() == PlaySessionState::Playing;
        // A request still in the queue counts too, so the wait before a play kind is set is
        // covered.
        const bool expectingPlay = !m_lstRequests.empty() || m_nPlayKind != PLAY_KIND_NONE;
        if (m_pSnapshot->OnTick(expectingPlay, playing, m_nPosition))
            OnExit();
    }
}

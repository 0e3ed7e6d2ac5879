// The main frame's play displays: the time text and the slider, the buffered and downloaded
// percentages, the download speed and the traffic counters, and the once-per-play statistics.
#include "app/frame/main_frame.h"
#include "app/frame/main_frame_texts.h"
#include "app/settings/player_settings.h"
#include "service/app_context.h"
#include "service/session/play_session.h"
#include "service/stores/seed_file_store.h"
#include "service/net/seed_stat_request.h"
#include "service/service_hub.h"

namespace {

// The main timer stores the traffic counters every tenth tick.
constexpr int kTrafficEveryTicks = 10;
// An online play reports its statistics once it has played this far.
constexpr int kSeedStatAfterMs = 1000;

bool IsActiveState(int state)
{
    return state >= 1 && state <= 6;
}

}  // namespace

void CMainFrame::TakeCurrentPosition()
{
    // A seek's target stands until the seek is carried out, also while the keys' seek waits for
    // them to stop: further presses go on from it.
    if (m_bSeeking || m_bSeekPending)
        return;
    if (CPlaySession* session = Session(); session && session->IsActive())
        m_nPosition = session->CurrentPosition();
}

void CMainFrame::ShowPosition(int positionMs)
{
    if (m_bFullScreen == 1 || positionMs == m_nPosition) {
        m_nPosition = positionMs;
        return;
    }
    m_nPosition = positionMs;
    const bool onDemand = m_nPlayKind == PLAY_KIND_ONLINE && m_stCurMedia.mode == MEDIA_MODE_PROGRESSIVE;
    // Floating point: the product of a long play's position and 100 does not fit 32 bits.
    if ((IsLocalPlay() || onDemand) && m_nDuration > 0)
        m_wndSlider.SetPosition(static_cast<float>(static_cast<double>(positionMs) * 100.0 / m_nDuration));
    m_wndPanel.SetTimeText(PositionTimeText(*this, positionMs));

    if (!m_bRecmdRequested &&
        ((IsLocalPlay() && g_Settings.m_bAutoGetRecmd) || (m_nPlayKind == PLAY_KIND_ONLINE && positionMs > kSeedStatAfterMs))) {
        m_bRecmdRequested = 1;
        SendSeedStat();
    }
}

void CMainFrame::ShowProgress(int mode, float percent)
{
    if (mode == 1) {
        m_wndPanel.SetPercentText(FormatBufferPercent(percent));
        return;
    }
    if (percent == m_fShownDownload || m_bFullScreen == 1)
        return;
    m_fShownDownload = percent;
    m_wndView.SetStatusText(FormatDownloadProgress(m_nDownloadPhase, percent), true, false);
}

void CMainFrame::UpdateSpeedAndTraffic()
{
    if (++m_nTrafficTicks >= kTrafficEveryTicks) {
        m_nTrafficTicks = 0;
        if (m_nTrafficBytes > 0)
            AddTraffic(m_nTrafficBytes);
        m_nTrafficBytes = 0;
    }
    CPlaySession* session = Session();
    if (session && IsActiveState(SessionStateValue()) && m_bFullScreen == 0 && m_nPlayKind == PLAY_KIND_ONLINE)
        m_wndView.SetSpeedText(FormatSpeed(session->GetDownloadRate()));
}

void CMainFrame::SendSeedStat()
{
    CAppContext* context = CAppContext::GetInstance();
    if (CSeedStatRequest* request = context ? context->SeedStatRequest() : nullptr)
        request->Send();
}

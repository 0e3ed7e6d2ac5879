// The main timer's polls of the play session: the download rate, the buffer and download
// percentages (which move the state between buffering and ready), and the play position.
#include <cstdint>

#include "media/input/mem_stream.h"
#include "port/win32/clock.h"
#include "service/session/play_session.h"
#include "service/session/session_messages.h"

float CPlaySession::GetDownloadRate()
{
    const std::uint64_t now = port::TickNowMs();
    if (m_rateTick != 0 && now - m_rateTick < static_cast<std::uint64_t>(kRateMinIntervalMs))
        return static_cast<float>(m_rate);
    const std::int64_t bytes = m_data.BytesReceived();
    if (m_rateTick != 0) {
        const std::uint64_t elapsed = now - m_rateTick;
        const double instant =
            static_cast<double>(bytes - m_rateBytes) * 1000.0 / (static_cast<double>(elapsed) * 1024.0);
        m_rate += 0.2 * (instant - m_rate);
        if (m_rate < 0.0)
            m_rate = 0.0;
        const PlaySessionState state = m_state.load();
        if (state == PlaySessionState::Buffering || state == PlaySessionState::Ready)
            m_breakDurationMs += static_cast<std::int64_t>(elapsed);
        if (!m_data.IsDownloadSuspended() && !m_data.IsDownloadFinished())
            m_averageRate = (m_averageRate + m_rate) * 0.5;
    }
    m_rateTick = now == 0 ? 1 : now;
    m_rateBytes = bytes;
    return static_cast<float>(m_rate);
}

bool CPlaySession::GetBufferPercent(std::int64_t bufferBytes, float* percent)
{
    FreeRetiredPlayers();
    EndIfNoSource();
    m_data.CheckResumeDownload(3);
    float dummy = 0.0f;
    if (!percent)
        percent = &dummy;
    *percent = 0.0f;
    if (!m_streamOpened)
        return false;
    std::int64_t buffered = 0;
    if (!QueryBuffered(&buffered))
        return true;
    // A buffer setting of 0 asks for no buffering: any byte fills it.
    if (bufferBytes > 0)
        *percent = static_cast<float>(static_cast<double>(buffered) * 100.0 / static_cast<double>(bufferBytes));
    else
        *percent = buffered > 0 ? 100.0f : 0.0f;
    // A play that holds all it will queue is ready whatever share of the setting that is: a live
    // channel's few queued segments may never reach it.
    const bool full = HoldsAllItWillQueue(buffered);
    const PlaySessionState state = m_state.load();
    if (state == PlaySessionState::Opened && *percent < kReadyPercent && !full) {
        SetState(PlaySessionState::Buffering);
        Post(WM_PLAYER_BUFFERING);
    } else if (m_sourceWaiting && m_data.DownloadState() == 1) {
        if (state != PlaySessionState::Buffering) {
            SetState(PlaySessionState::Buffering);
            Post(WM_PLAYER_BUFFERING);
        }
    } else if (((state == PlaySessionState::Opened || state == PlaySessionState::Buffering) &&
                (*percent >= kReadyPercent || full)) ||
               (m_data.IsDownloadFinished() && state == PlaySessionState::Buffering)) {
        SetState(PlaySessionState::Ready);
        Post(WM_PLAYER_BUFFERED);
    }
    return true;
}

bool CPlaySession::GetDownloadPercent(std::int64_t bufferBytes, float* percent, int* active)
{
    if (!m_streamOpened || m_data.DownloadState() == 1) {
        // The resume rule runs on every poll, also while a live play's next segment waits for the
        // data that only a resumed download brings.
        m_data.CheckResumeDownload(3);
        if (active)
            *active = 0;
        if (percent)
            *percent = 0.0f;
        if (m_data.NetworkStatus() != 11 || IsLive())
            return false;
        if (m_data.DownloadState() == 1) {
            const StreamPtr head = m_streams.SlotStream(1);
            IDownloadTask* task = m_data.Task();
            const std::int64_t length = task ? task->GetBlockLength() : 0;
            if (head && length > 0 && percent)
                *percent = static_cast<float>(static_cast<double>(head->GetQueuedBytes()) * 100.0 /
                                              static_cast<double>(length));
        } else if (percent) {
            *percent = m_globals->mov_parse_progress.load();
        }
        return true;
    }
    if (active)
        *active = 1;
    return GetBufferPercent(bufferBytes, percent);
}

int CPlaySession::CurrentPosition()
{
    if (PlayerPtr player = ActivePlayer())
        if (const int position = player->GetPosition(); position != 0)
            return position;
    return m_position;
}

int CPlaySession::UpdatePosition()
{
    FreeRetiredPlayers();
    EndIfNoSource();
    m_position = CurrentPosition();
    m_data.UpdateDownloadSuspension(m_position);
    return m_position;
}

#include "app/frame/main_tick.h"

#include "app/frame/command_ids.h"

void ApplyProgress(MainFrameState& state, IMainTickHost& host, int mode, float percent)
{
    if (mode == 1) {
        if (percent == state.m_fBufferPercent || state.m_bFullScreen == 1)
            return;
        state.m_fBufferPercent = percent >= 100.0f ? 100.0f : percent;
    } else if (state.m_bFullScreen == 1) {
        return;
    }
    host.ShowProgressText(mode, percent);
}

namespace {

void PollPercentages(MainFrameState& state, const TickSettings& settings, IMainTickHost& host,
                     ITickSession& session)
{
    if (state.m_nPlayKind != PLAY_KIND_ONLINE)
        return;
    const std::int64_t bufferBytes = settings.bufferBytes;
    float percent = 0.0f;
    int mode = 0;
    // During the first block of a progressive download its progress is only shown while the play
    // waits for that block.
    if (session.GetDownloadPercent(bufferBytes, &percent, &mode) &&
        (mode == 1 || state.m_nDownloadPhase != 1 || session.WaitsForFirstBlock()))
        ApplyProgress(state, host, mode, percent);
    if (state.m_nDownloadPhase == 1) {
        float buffered = 0.0f;
        if (session.GetBufferPercent(bufferBytes, &buffered))
            ApplyProgress(state, host, 1, buffered);
    }
}

void OnReady(MainFrameState& state, const TickSettings& settings, IMainTickHost& host, ITickSession& session)
{
    const bool background = state.IsSoundOnlyItem() || (settings.bkPlayVideo && state.IsVideoItem());
    if (!host.IsForeground() && !background)
        return;
    const bool live = state.m_stCurMedia.mode == MEDIA_MODE_LIVE;
    // An on-demand play the user paused (then moved, so that it waited for data) stays paused
    // until the user plays it.
    const bool heldByUser = state.m_bUserPaused && !live;
    // Below 40 % a play also starts when it holds all it will queue: a live channel's queue of
    // segments may never reach 40 % of the buffer setting.
    const bool startable = !heldByUser && (state.m_fBufferPercent >= kStartPlayingPercent ||
                                           state.m_bPlayWhenReady || session.IsBufferFull());
    if (!live && state.m_nStateCmd == ID_CANCEL_PLAY && (state.m_fBufferPercent < kStartPlayingPercent || heldByUser)) {
        // First tick in Ready of an on-demand play: offer to play; playing starts by itself at
        // 40 %, or once all the play will queue is there, unless the user paused it.
        if (state.m_stCurMedia.mode == MEDIA_MODE_PROGRESSIVE)
            host.SetSliderSeekEnabled(true);
        host.SetStatusText(kTapToPlayText, true, false);
        host.SetStateButton(STATE_BUTTON_READY);
        host.SetHistoryStatus(6);
    } else if (startable) {
        host.OnPlay();
    } else if (live || state.m_nStateCmd == ID_STOP) {
        // The play waits for data, so it says so; a live play goes on by itself once it is there.
        // (The picture would otherwise stand with the stop button shown and nothing said.)
        host.ShowBuffering(session.WaitsForFirstBlock());
    }
}

void ApplyStateRules(MainFrameState& state, const TickSettings& settings, IMainTickHost& host,
                     PlaySessionState sessionState, ITickSession& session)
{
    switch (sessionState) {
    case PlaySessionState::Buffering:
        host.ShowBuffering(session.WaitsForFirstBlock());
        break;
    case PlaySessionState::Ready:
        OnReady(state, settings, host, session);
        break;
    case PlaySessionState::Paused:
        if (session.IsDownloadSuspended() || state.IsLocalPlay())
            host.HoldBacklight(false);
        break;
    case PlaySessionState::Playing:
        if (!state.m_bActive)
            break;
        if (!settings.backlightOn)
            host.HoldBacklight(false);
        else if (state.IsVideoItem() || state.IsLocalPlay())
            host.HoldBacklight(true);
        else if (state.IsSoundOnlyItem())
            host.HoldBacklight(false);
        break;
    default:
        break;
    }
}

void ApplyKeySeek(MainFrameState& state, IMainTickHost& host)
{
    if (!state.m_bSeekPending)
        return;
    if (state.m_nSeekTicks == 0 || state.m_nSeekTicks % 2 == 1) {
        ++state.m_nSeekTicks;
        return;
    }
    SendKeySeek(state, host);
}

}  // namespace

void SendKeySeek(MainFrameState& state, IMainTickHost& host)
{
    if (!state.m_bSeekPending)
        return;
    state.m_nSeekTicks = 0;
    state.m_bSeekPending = false;
    state.m_bPlayWhenReady = false;
    ITickSession* session = host.Session();
    if (!session)
        return;
    if (session->SeekTo(state.m_nSeekTarget)) {
        state.m_bSeeking = true;
        return;
    }
    // Refused (the play is at the target already): a play the keys paused plays on from there,
    // as after any seek; one the user paused stays paused.
    if (!state.m_bUserPaused && session->GetState() == PlaySessionState::Paused)
        host.OnPlay();
}

void RunMainTick(std::uintptr_t timerId, MainFrameState& state, const TickSettings& settings,
                 IMainTickHost& host)
{
    if (state.m_bClosing) {
        ++state.m_nCloseTicks;
        if (state.m_nCloseTicks % kCloseEveryTicks == 0)
            host.PostClose();
        return;
    }
    if (timerId == TIMER_MAIN_TICK) {
        ITickSession* session = host.Session();
        PlaySessionState sessionState = PlaySessionState::Idle;
        if (session) {
            PollPercentages(state, settings, host, *session);
            sessionState = session->GetState();
            ApplyStateRules(state, settings, host, sessionState, *session);
            if (!state.m_bSeeking && !state.m_bSeekPending)
                host.ShowPosition(session->UpdatePosition());
        }
        if (state.m_bActive || sessionState == PlaySessionState::Playing)
            host.ResetIdleTimer();
        if (state.m_bBacklightGrace && ++state.m_nGraceTicks >= kBacklightGraceTicks) {
            state.m_nGraceTicks = 0;
            state.m_bBacklightGrace = false;
            host.HoldBacklight(false);
        }
        host.UpdateSpeedAndTraffic();
        if (state.m_bFullScreen == 0 && sessionState == PlaySessionState::Playing &&
            state.m_nStateCmd != ID_STOP)
            host.SetStateButton(STATE_BUTTON_PLAYING);
        ApplyKeySeek(state, host);
    }
    host.RemoveQueuedTimers();
}

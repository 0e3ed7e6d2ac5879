// The play session's life and its control: opening a play, the user's control calls, stopping,
// and the end of a source and of the play. What reaches it is in play_session_events.cpp; the
// main timer's polls are in play_session_polls.cpp.
#include "service/session/play_session.h"

#include <chrono>
#include <cstdlib>

#include "media/playback/audio_output.h"
#include "media/playback/av_sync.h"
#include "media/input/mem_stream.h"
#include "media/playback/video_output.h"
#include "port/waveout/control.h"
#include "port/win32/messages.h"
#include "port/win32/system_info.h"
#include "service/session/session_messages.h"

CPlaySession::CPlaySession(ISessionHub* hub, HWND notifyWindow, const SessionParams& params,
                           ISessionMedia* media, DownloadTaskFactory taskFactory)
    : m_hub(hub),
      m_hNotifyWnd(notifyWindow),
      m_media(media),
      m_taskFactory(std::move(taskFactory)),
      m_uiThread(std::this_thread::get_id()),
      m_globals(std::make_unique<decoding::FFGlobals>()),
      m_streams(this, kMemStreamChunks),
      m_data(*this, notifyWindow, *m_globals, m_streams, m_log),
      m_params(params)
{
    decoding::ff_reset_globals(m_globals.get());
    decoding::ff_set_globals(m_globals.get());
    // The debug log is kept only when debug traces are asked for.
    if (port::DebugTraceEnabled())
        m_log.SetEnabled(true);
    m_video = m_media->CreateVideoOutput(m_hNotifyWnd);
    m_audio = m_media->CreateAudioOutput(m_hNotifyWnd, this);
    Reset();
    m_evtIdle.Set();
}

CPlaySession::~CPlaySession()
{
    // The owner lets the play end first; what is left here has no running thread. Streams go
    // before the task, whose destructor waits for a push still inside the session.
    m_streams.ClearMemStreams();
    m_data.DropTask();
    {
        std::lock_guard guard(m_playerLock);
        m_players[0].reset();
        m_players[1].reset();
    }
    m_retiredPlayers.clear();
    CloseOutputs();
    if (m_audio)
        m_audio->Close();
    // A callback of the closed device may still be on its way to this listener.
    port::WaitForWaveOutCallbacks();
    m_audio.reset();
    m_video.reset();
    if (decoding::ff_globals() == m_globals.get())
        decoding::ff_set_globals(nullptr);
}

// ---------------------------------------------------------------- opening

bool CPlaySession::Open(const std::wstring& path, int type, bool startFlag, int startMs)
{
    const PlaySessionState state = m_state.load();
    // The UI thread never waits for a play to end: the end itself needs this thread.
    if (state != PlaySessionState::Idle && state != PlaySessionState::Stopped)
        return false;
    if (!m_evtIdle.WaitFor(std::chrono::milliseconds(0)))
        return false;
    FreeRetiredPlayers();
    Reset();
    SetState(PlaySessionState::Opening);
    m_openParams.bVideoVisible = m_videoVisible ? 1 : 0;
    m_globals->h264_use_node = m_nodeDecoding.load();
    m_log.Printf(">> open type:%d;\r\n", type);

    bool opened = false;
    if (type == OPEN_SEED_FILE || type == OPEN_CURRENT_ITEM) {
        if (startFlag)
            m_startPosition = startMs;
        m_sourceKind = kSourceOnline;
        m_openParams.nSourceType = kSourceOnline;
        opened = OpenOnline(path, type, startFlag);
    } else if (type == OPEN_LOCAL_FILE) {
        opened = OpenLocal(path);
    }
    if (!opened) {
        FailOpen();
        return false;
    }
    return true;
}

void CPlaySession::FailOpen()
{
    {
        std::lock_guard guard(m_playerLock);
        for (PlayerPtr& player : m_players)
            if (player)
                m_retiredPlayers.push_back(std::move(player));
    }
    m_streams.ClearMemStreams();
    m_data.DropTask();
    SetState(PlaySessionState::Stopped);
    m_evtIdle.Set();
}

bool CPlaySession::OpenLocal(const std::wstring& path)
{
    m_sourceKind = kSourceLocal;
    m_openParams.nSourceType = kSourceLocal;
    {
        std::lock_guard guard(m_recordLock);
        m_stPlayStat.PLAYURL = path;
    }
    if (!CreatePlayers())
        return false;
    return StartSource(ActivePlayer(), false, path);
}

bool CPlaySession::OpenOnline(const std::wstring& path, int type, bool startFlag)
{
    if (type == OPEN_SEED_FILE && !(m_hub && m_hub->OpenSeedFile(path))) {
        Post(WM_SEED_INVALID);
        return false;
    }
    MediaItem item;
    if (!m_hub || !m_hub->GetCurrentMedia(&item))
        return false;
    if (item.ver >= 2) {
        Post(WM_PLAYER_TOO_OLD);
        return false;
    }
    if (item.mode != MEDIA_MODE_PROGRESSIVE && item.mode != MEDIA_MODE_LIVE)
        return false;
    m_mediaMode = item.mode;
    {
        std::lock_guard guard(m_recordLock);
        m_stMedia = item;
    }
    IDownloadTask* task = m_data.Task();
    if (!task && m_taskFactory) {
        std::unique_ptr<IDownloadTask> made = m_taskFactory(this, m_params);
        if (made)
            made->SetDebugLog(&m_log);
        task = made.get();
        m_data.SetTask(std::move(made));
    }
    if (!task)
        return false;
    if (item.mode == MEDIA_MODE_LIVE)
        m_playerCount = 2;
    if (!CreatePlayers())
        return false;
    // Set before the source starts reading: the demuxer reads it while it opens.
    m_globals->progressive_mode = (item.mode == MEDIA_MODE_PROGRESSIVE && !startFlag) ? 1 : 0;

    StreamPtr first = m_streams.PopMemStream();
    if (!first)
        return false;
    m_openParams.pStream = first;
    m_openParams.bProgressive = item.mode == MEDIA_MODE_PROGRESSIVE ? 1 : 0;
    m_streams.SetCurrent(first);
    PlayerPtr player = ActivePlayer();
    if (!player || !player->Open(&m_openParams) || !StartSource(player, true, {}))
        return false;
    if (!task->Start(item.url, item.mode)) {
        // Nothing will ever fill the stream: end the play rather than wait for ever.
        BeginStop(STOP_NETWORK_FAILURE);
    }
    return true;
}

void CPlaySession::Reset()
{
    m_playerCount = 1;
    m_videoVisible = true;
    m_activePlayer = 0;
    m_data.Reset();
    m_streamOpened = false;
    m_position = 0;
    m_sourceWaiting = 0;
    m_videoWidth = 0;
    m_videoHeight = 0;
    m_videoPitch = 0;
    m_breakCount = 0;
    m_breakDurationMs = 0;
    m_duration = 0;
    m_startPosition = 0;
    m_lastSeekTarget = 0;
    m_mediaMode = 0;
    m_sourceKind = 0;
    {
        std::lock_guard guard(m_recordLock);
        m_stMedia = MediaItem{};
        m_mediaInfo = MediaInfo{};
        m_stResult = PlayResult{};
        m_stPlayStat = PlayStatRecord{};
    }
    m_openParams = MediaOpenParams{};
    m_rateTick = 0;
    m_rateBytes = 0;
    m_rate = 0.0;
    m_averageRate = 0.0;
    if (m_video)
        m_video->ResetSize();
    m_streams.ClearMemStreams();
    m_streams.Reopen();
}

bool CPlaySession::CreatePlayers()
{
    const bool online = m_sourceKind == kSourceOnline;
    for (int i = 0; i < m_playerCount; ++i) {
        PlayerPtr player = m_media->CreatePlayer(m_hNotifyWnd, this);
        if (!player)
            return false;
        if (online) {
            if (!m_streams.FillSlot(i))
                return false;
        } else if (!player->Open(&m_openParams)) {
            return false;
        }
        std::lock_guard guard(m_playerLock);
        m_players[i] = std::move(player);
    }
    return true;
}

bool CPlaySession::StartSource(const PlayerPtr& player, bool memStream, const std::wstring& path)
{
    if (!player)
        return false;
    // Counted before the thread can end, so its WM_PLAYER_END always finds it counted.
    ++m_sourcesRunning;
    const int started = memStream ? player->OpenMemStream() : player->OpenFile(path);
    if (!started)
        --m_sourcesRunning;
    return started != 0;
}

CPlaySession::PlayerPtr CPlaySession::PlayerAt(int index)
{
    std::lock_guard guard(m_playerLock);
    return (index == 0 || index == 1) ? m_players[index] : nullptr;
}

CPlaySession::PlayerPtr CPlaySession::ActivePlayer()
{
    return PlayerAt(m_activePlayer.load());
}

void CPlaySession::FreeRetiredPlayers()
{
    // A player whose source has not reported its end may still be inside WM_PLAYER_END.
    if (m_sourcesRunning.load() == 0)
        m_retiredPlayers.clear();
}

void CPlaySession::Post(UINT message, WPARAM wParam, LPARAM lParam)
{
    PostMessageW(m_hNotifyWnd, message, wParam, lParam);
}

// The item's size as the data path reads and learns it, under the record lock.
std::int32_t CPlaySession::ItemSize()
{
    std::lock_guard guard(m_recordLock);
    return m_stMedia.size;
}

void CPlaySession::SetItemSize(std::int32_t size)
{
    std::lock_guard guard(m_recordLock);
    m_stMedia.size = size;
}

// ---------------------------------------------------------------- control

bool CPlaySession::IsActive() const
{
    const auto state = static_cast<int>(m_state.load());
    return state >= 1 && state <= 6;
}

bool CPlaySession::BeginStop(int stopReason)
{
    // The user, a download thread and a media thread may all stop at once: one of them does it.
    PlaySessionState state = m_state.load();
    do {
        if (state == PlaySessionState::Idle || state == PlaySessionState::Stopping ||
            state == PlaySessionState::Stopped)
            return false;
    } while (!m_state.compare_exchange_weak(state, PlaySessionState::Stopping));
    {
        std::lock_guard guard(m_recordLock);
        m_stPlayStat.STOP = stopReason;
    }
    // Sources first, so that they end as stopped rather than on a failed read.
    for (int i = 0; i < 2; ++i)
        if (PlayerPtr player = PlayerAt(i); player && player->HasSource())
            player->Stop();
    // Then the streams: a download thread blocked in a push returns before the task's Stop,
    // which may wait for that thread.
    m_streams.ClearMemStreams();
    if (IDownloadTask* task = m_data.Task())
        task->Stop();
    return true;
}

void CPlaySession::Stop()
{
    if (BeginStop(STOP_BY_USER))
        EndIfNoSource();
}

void CPlaySession::EndIfNoSource()
{
    // With no source left to report its end (a live play between segments, a source that never
    // started) nothing else would end the play.
    if (IsUiThread() && m_state.load() == PlaySessionState::Stopping && m_sourcesRunning.load() == 0)
        OnPlayerClosed(AVSRC_OK);
}

void CPlaySession::Play()
{
    const auto state = static_cast<int>(m_state.load());
    if (state < 2 || state > 6)
        return;
    SetState(PlaySessionState::Playing);
    if (PlayerPtr player = ActivePlayer())
        player->Pause(false);
    Post(WM_PLAYER_PLAYING);
}

void CPlaySession::Pause()
{
    const auto state = static_cast<int>(m_state.load());
    if (state < 2 || state > 6)
        return;
    SetState(PlaySessionState::Paused);
    if (PlayerPtr player = ActivePlayer())
        player->Pause(true);
    Post(WM_PLAYER_PAUSED);
}

bool CPlaySession::SeekTo(int ms)
{
    if (IsLive())
        return false;
    // A seek next to the last one is dropped while the play is still there; once it has played on,
    // going back to the same point is a seek like any other.
    const auto near = [](long long a, long long b) { return std::abs(a - b) <= kSeekMinStepMs; };
    if (near(ms, m_lastSeekTarget.load()) && near(ms, CurrentPosition()))
        return false;
    PlayerPtr player = ActivePlayer();
    if (!player)
        return false;
    m_lastSeekTarget = ms;
    m_data.ExpectSeekAnswer(true);
    const bool accepted = player->SeekTo(ms);
    if (!accepted)
        m_data.ExpectSeekAnswer(false);
    if (m_sourceKind == kSourceLocal)
        player->SetPosition(ms);
    // The target is the position until its sound is heard, also a target of 0, which the poll
    // would not take from the player.
    if (accepted)
        m_position = ms;
    return accepted;
}

bool CPlaySession::CanSeekAnywhere() const
{
    return (m_streamOpened && m_data.SplitRange() == 0) || m_data.DownloadState() == 2;
}

void CPlaySession::SetVideoVisible(bool visible)
{
    m_videoVisible = visible;
    if (PlayerPtr player = ActivePlayer())
        player->SetVideoVisible(visible);
}

void CPlaySession::SetSoftGain(int gain)
{
    for (int i = 0; i < 2; ++i)
        if (PlayerPtr player = PlayerAt(i))
            player->SetVolumeBoost(gain);
}

void CPlaySession::SetDrawMode(int mode)
{
    if (!m_video || !m_video->SetOutputType(mode))
        return;
    m_video->Open(m_videoWidth, m_videoHeight, m_videoPitch);
    DisplayRect rect;
    if (m_sync)
        rect = m_sync->GetDisplayRect().value_or(DisplayRect{});
    if (m_video->Configure(rect.fullScreen, rect.screenX, rect.screenY, rect.width, rect.height))
        Redraw();  // the new node has drawn nothing yet: a paused play would stay black until it goes on
}

void CPlaySession::SetVideoLayout(const DisplaySettings* settings)
{
    DisplaySettings copy;
    {
        std::lock_guard guard(m_recordLock);
        if (settings)
            m_displaySettings = *settings;
        copy = m_displaySettings;
    }
    if (!m_video)
        return;
    m_video->SetDisplaySettings(copy);
    PlayerPtr player = ActivePlayer();
    if (!player || m_videoWidth == 0)
        return;
    m_video->Close();
    m_video->Open(m_videoWidth, m_videoHeight, m_videoPitch);
    int fullScreen = 0, x = 0, y = 0, width = 0, height = 0;
    player->CalcDisplayRect(&copy, &fullScreen, &x, &y, &width, &height);
    if (m_video->Configure(fullScreen, x, y, width, height))
        player->Redraw();  // the reopened node has drawn nothing yet
}

void CPlaySession::Redraw()
{
    if (PlayerPtr player = ActivePlayer())
        player->Redraw();
}

bool CPlaySession::GetMediaInfo(MediaInfo* out)
{
    if (!out || !m_streamOpened)
        return false;
    {
        std::lock_guard guard(m_recordLock);
        *out = m_mediaInfo;
    }
    if (m_video) {
        int width = 0, height = 0;
        m_video->GetSize(&width, &height);
        out->nVideoWidth = width;
        out->nVideoHeight = height;
    }
    return true;
}

void CPlaySession::SetBufferParams(const SessionParams& params)
{
    m_params = params;
}

PlayResult CPlaySession::GetResult()
{
    std::lock_guard guard(m_recordLock);
    return m_stResult;
}

PlayStatRecord CPlaySession::GetPlayStat()
{
    std::lock_guard guard(m_recordLock);
    return m_stPlayStat;
}

void CPlaySession::OnAudioBufferDone()
{
    if (PlayerPtr player = ActivePlayer())
        player->FeedAudio(nullptr);
}

void CPlaySession::RenderNextFrame()
{
    if (PlayerPtr player = ActivePlayer())
        player->OnTimer();
}

// ---------------------------------------------------------------- end of a source and of the play

void CPlaySession::CloseOutputs()
{
    if (!m_sync)
        return;
    if (m_audio)
        m_audio->Close();
    m_sync.reset();
    if (m_video)
        m_video->Close();
}

void CPlaySession::OnPlayerClosed(int endCode)
{
    {
        std::lock_guard guard(m_recordLock);
        m_stPlayStat.PLAYDUR = m_position / 1000;
    }
    if (IsLive() && m_state.load() != PlaySessionState::Stopping) {
        m_activePlayer = (m_activePlayer + 1) % 2;
        const bool switched = SwitchToNextSegment();
        // With nothing queued the play would wait for ever: the resumed download queues the
        // streams it fills, and the play waits on the first of them.
        if (m_data.CheckResumeDownload(2) && !switched)
            SwitchToNextSegment();
        return;
    }
    EndPlay(endCode);
}

void CPlaySession::EndPlay(int endCode)
{
    CloseOutputs();
    m_streams.ClearMemStreams();
    {
        // Not deleted here: this runs inside the ending source's WM_PLAYER_END handler.
        std::lock_guard guard(m_playerLock);
        for (PlayerPtr& player : m_players)
            if (player)
                m_retiredPlayers.push_back(std::move(player));
    }
    PlayResult result;
    PlayStatRecord stat;
    const bool online = m_sourceKind == kSourceOnline;
    // After the streams: the task's destructor waits for a push still inside the session.
    if (online) {
        m_data.DropTask();
        // What arrived since the last range reported its traffic counts too: a play stopped in
        // the middle of a range, or of the one whole body of a server that ignores Range.
        if (const std::int64_t traffic = m_data.TakeTraffic(); traffic > 0)
            Post(WM_NET_RANGE_DONE, 0, static_cast<LPARAM>(traffic));
    }
    {
        std::lock_guard guard(m_recordLock);
        if (!online || m_data.NetworkStatus() != 18)
            m_stResult.nType = endCode;
        if (online) {
            m_stPlayStat.BKDUR = static_cast<std::int32_t>(m_breakDurationMs / 1000);
            m_stPlayStat.BKCNT = m_breakCount;
            m_stPlayStat.RATE = static_cast<std::int32_t>(m_averageRate);
        }
        result = m_stResult;
        stat = m_stPlayStat;
    }
    SetState(PlaySessionState::Stopped);
    if (online && m_hub)
        m_hub->AddPlayStat(stat);
    m_log.Printf(">> play end type:%d;kind:%d;code:%d;\r\n", result.nType, result.nKind, result.nCode);
    PostOwnedCopy(m_hNotifyWnd, WM_PLAYBACK_RESULT, result, false, 0);
    m_evtIdle.Set();
}

bool CPlaySession::SwitchToNextSegment()
{
    CAutoLock guard(m_switchLock);
    PlayerPtr player = ActivePlayer();
    if (!player)
        return false;
    if (player->IsOpened() && !player->HasSource()) {
        if (!player->IsMemStreamSource() && m_streams.MakeCurrent(m_openParams.pStream))
            return StartSource(player, true, {});
        return false;
    }
    StreamPtr stream = m_streams.PopMemStream();
    if (!stream) {
        m_log.Printf(">> no memstream queued for the next segment;\r\n");
        return false;
    }
    m_log.Printf(">> uninit get memstream redecode nMemStreamCnt:%d;m_iCurActiveAVPlayer:%d;nDataSize:%lld;\r\n ",
                 GetQueueCount(), m_activePlayer.load(), static_cast<long long>(stream->GetQueuedBytes()));
    m_openParams.pStream = stream;
    m_openParams.bVideoVisible = m_videoVisible ? 1 : 0;
    if (!m_streams.MakeCurrent(stream))
        return false;
    const bool started = player->Open(&m_openParams) && StartSource(player, true, {});
    // A segment that has barely begun to arrive is waited for; a whole one plays however short
    // it is (a low-bitrate channel's segments all are).
    if (!stream->IsEOF() && stream->GetQueuedBytes() <= kShortSegmentBytes)
        SetState(PlaySessionState::Buffering);
    return started;
}

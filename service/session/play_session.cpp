#include "service/session/play_session.h"

#include <chrono>
#include <cstdlib>

#include "media/playback/audio_output.h"
#include "media/playback/av_sync.h"
#include "media/decode/codec_table.h"
#include "media/input/mem_stream.h"
#include "media/playback/video_output.h"
#include "platform/range_download.h"
#include "port/waveout/control.h"
#include "port/win32/clock.h"
#include "port/win32/messages.h"
#include "port/win32/system_info.h"
#include "service/net/segment_data_info.h"
#include "service/session/session_messages.h"


CPlaySession::CPlaySession(ISessionHub* hub, HWND notifyWindow, const SessionParams& params,
                           ISessionMedia* media, DownloadTaskFactory taskFactory)
    : m_hub(hub),
      m_hNotifyWnd(notifyWindow),
      m_media(media),
      m_taskFactory(std::move(taskFactory)),
      m_uiThread(std::this_thread::get_id()),
      m_globals(std::make_unique<decoding::FFGlobals>()),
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
    ClearMemStreams();
    DropTask();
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
    m_bytesReceived = 0;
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
    ClearMemStreams();
    DropTask();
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
    IDownloadTask* task = Task();
    if (!task && m_taskFactory) {
        std::unique_ptr<IDownloadTask> made = m_taskFactory(this, m_params);
        if (made)
            made->SetDebugLog(&m_log);
        task = made.get();
        std::lock_guard guard(m_taskLock);
        m_task = std::move(made);
    }
    if (!task)
        return false;
    if (item.mode == MEDIA_MODE_LIVE)
        m_playerCount = 2;
    if (!CreatePlayers())
        return false;
    // Set before the source starts reading: the demuxer reads it while it opens.
    m_globals->progressive_mode = (item.mode == MEDIA_MODE_PROGRESSIVE && !startFlag) ? 1 : 0;

    StreamPtr first = PopMemStream();
    if (!first)
        return false;
    m_openParams.pStream = first;
    m_openParams.bProgressive = item.mode == MEDIA_MODE_PROGRESSIVE ? 1 : 0;
    {
        CAutoLock guard(m_queueLock);
        m_currentStream = first;
    }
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
    m_holdAfterNetError = false;
    m_downloadFinished = false;
    m_downloadSuspended = false;
    m_liveResumePending = false;
    m_streamOpened = false;
    m_firstLiveErrorTick = 0;
    m_networkStatus = 0;
    m_position = 0;
    m_traffic = 0;
    m_splitRange = 0;
    m_downloadState = 0;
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
    ClearMemStreams();
    CAutoLock guard(m_queueLock);
    m_streamsClosed = false;
}

bool CPlaySession::CreatePlayers()
{
    const bool online = m_sourceKind == kSourceOnline;
    for (int i = 0; i < m_playerCount; ++i) {
        PlayerPtr player = m_media->CreatePlayer(m_hNotifyWnd, this);
        if (!player)
            return false;
        if (online) {
            if (!FillSlot(i))
                return false;
        } else if (!player->Open(&m_openParams)) {
            return false;
        }
        std::lock_guard guard(m_playerLock);
        m_players[i] = std::move(player);
    }
    return true;
}

CPlaySession::StreamPtr CPlaySession::NewMemStream()
{
    // Merging: a download in small pieces never fills the chunk limit of a stream nobody reads yet.
    return std::make_shared<CMemStream>(true, kMemStreamChunks, this, true);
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
    ClearMemStreams();
    if (IDownloadTask* task = Task())
        task->Stop();
    return true;
}

IDownloadTask* CPlaySession::Task()
{
    std::lock_guard guard(m_taskLock);
    return m_task.get();
}

void CPlaySession::DropTask()
{
    std::unique_ptr<IDownloadTask> task;
    {
        std::lock_guard guard(m_taskLock);
        task.swap(m_task);
    }
    // Stopped and deleted without the lock: the destructor waits for callbacks that may ask for
    // the task. A callback that still got the pointer is one the destructor waits for.
    if (task)
        task->Stop();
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
    if (std::abs(static_cast<long long>(ms) - m_lastSeekTarget.load()) <= kSeekMinStepMs)
        return false;
    PlayerPtr player = ActivePlayer();
    if (!player)
        return false;
    m_lastSeekTarget = ms;
    const bool accepted = player->SeekTo(ms);
    if (m_sourceKind == kSourceLocal)
        player->SetPosition(ms);
    return accepted;
}

bool CPlaySession::CanSeekAnywhere() const
{
    return (m_streamOpened && m_splitRange == 0) || m_downloadState == 2;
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
    m_video->Configure(rect.fullScreen, rect.screenX, rect.screenY, rect.width, rect.height);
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
    m_video->Configure(fullScreen, x, y, width, height);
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

// ---------------------------------------------------------------- timer polls

float CPlaySession::GetDownloadRate()
{
    const std::uint64_t now = port::TickNowMs();
    if (m_rateTick != 0 && now - m_rateTick < static_cast<std::uint64_t>(kRateMinIntervalMs))
        return static_cast<float>(m_rate);
    const std::int64_t bytes = m_bytesReceived.load();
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
        if (!m_downloadSuspended && !m_downloadFinished)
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
    CheckResumeDownload(3);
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
    const PlaySessionState state = m_state.load();
    if (state == PlaySessionState::Opened && *percent < kReadyPercent) {
        SetState(PlaySessionState::Buffering);
        Post(WM_PLAYER_BUFFERING);
    } else if (m_sourceWaiting && m_downloadState == 1) {
        if (state != PlaySessionState::Buffering) {
            SetState(PlaySessionState::Buffering);
            Post(WM_PLAYER_BUFFERING);
        }
    } else if (((state == PlaySessionState::Opened || state == PlaySessionState::Buffering) &&
                *percent >= kReadyPercent) ||
               (m_downloadFinished && state == PlaySessionState::Buffering)) {
        SetState(PlaySessionState::Ready);
        Post(WM_PLAYER_BUFFERED);
    }
    return true;
}

bool CPlaySession::GetDownloadPercent(std::int64_t bufferBytes, float* percent, int* active)
{
    if (!m_streamOpened || m_downloadState == 1) {
        if (active)
            *active = 0;
        if (percent)
            *percent = 0.0f;
        if (m_networkStatus != 11 || IsLive())
            return false;
        if (m_downloadState == 1) {
            const StreamPtr head = SlotStream(1);
            IDownloadTask* task = Task();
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

int CPlaySession::UpdatePosition()
{
    FreeRetiredPlayers();
    EndIfNoSource();
    if (PlayerPtr player = ActivePlayer()) {
        const int position = player->GetPosition();
        if (position != 0)
            m_position = position;
    }
    UpdateDownloadSuspension(m_position);
    return m_position;
}

// ---------------------------------------------------------------- start and end of a source

IAVSync* CPlaySession::OnStreamOpened(const StreamInfo* info, IAVSync** syncOut)
{
    PlayerPtr player = ActivePlayer();
    if (!player || !info)
        return nullptr;
    m_duration = info->nDuration;
    {
        std::lock_guard guard(m_recordLock);
        m_mediaInfo = MediaInfo{};
        m_mediaInfo.nFrameRate = static_cast<std::int32_t>(info->fFrameRate);
        m_mediaInfo.nSampleRate = info->nSampleRate;
        m_mediaInfo.nChannels = info->nChannels;
    }
    if (m_sync) {
        m_sync->Attach(info);
    } else {
        if (m_audio)
            m_audio->Open(info->nSampleRate, info->nChannels, info->nBitsPerSample, 0.5,
                          static_cast<int>(info->fFrameRate));
        m_sync = m_media->CreateSync(m_video.get(), m_audio.get(), info);
    }
    // Pause and seek events raised from here on reach the synchroniser only through the player.
    player->SetSync(m_sync.get());
    if (syncOut)
        *syncOut = m_sync.get();

    const PlaySessionState state = m_state.load();
    if (state == PlaySessionState::Opening) {
        SetState(PlaySessionState::Opened);
        const int start = m_startPosition.exchange(0);
        if (start > 0)
            SeekTo(start);
        else
            player->Pause(true);
        const int seconds = info->nDuration / 1000;
        {
            std::lock_guard guard(m_recordLock);
            if (m_sourceKind == kSourceLocal) {
                m_stPlayStat.MODE = 2;
                m_stPlayStat.DURATION = seconds;
                m_stPlayStat.SIZE = static_cast<std::int32_t>(seconds * info->fFrameRate);
            } else if (m_stPlayStat.SIZE == 0) {
                const bool progressive = m_mediaMode == MEDIA_MODE_PROGRESSIVE;
                m_stPlayStat.CONNCFG = 1;
                m_stPlayStat.MODE = progressive ? 0 : 1;
                m_stPlayStat.DURATION = progressive ? m_stMedia.duration : -1;
                m_stPlayStat.SIZE = progressive ? m_stMedia.size : -1;
                m_stPlayStat.PLAYURL = m_stMedia.url;
                m_stPlayStat.FILENAME = m_stMedia.filename;
            }
        }
        StreamInfo copy = *info;
        copy.pFlowFlags = nullptr;  // the source's, gone when it ends
        PostOwnedCopy(m_hNotifyWnd, WM_PLAYBACK_OPENED, copy, true, info->nDuration);
    } else if (state == PlaySessionState::Buffering) {
        player->Pause(true);
    }
    m_streamOpened = true;
    return m_sync.get();
}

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

void CPlaySession::OnPlayerStopped(const PlayEndInfo* info)
{
    if (m_sourcesRunning.load() > 0)
        --m_sourcesRunning;
    const PlaySessionState state = m_state.load();
    const bool playEnded = state == PlaySessionState::Stopped || state == PlaySessionState::Idle;
    if (info) {
        m_openParams.nBasePosition = info->nPosition;
        m_openParams.nCarry = info->nCarry;
    }
    if (!playEnded && state != PlaySessionState::Stopping && !IsLive()) {
        BeginStop(STOP_SOURCE_ENDED);
        std::lock_guard guard(m_recordLock);
        m_stPlayStat.STOP = STOP_SOURCE_ENDED;
    }
    {
        CAutoLock guard(m_queueLock);
        m_currentStream.reset();
    }
    if (m_state.load() == PlaySessionState::Stopping || !IsLive() || playEnded)
        CloseOutputs();
    if (m_streamOpened.exchange(false)) {
        decoding::avcodec_release_all();
        decoding::ff_reset_globals(m_globals.get());
    }
    // A play that ended without this source (stopped while the source was already leaving) has
    // posted its result; the late end only releases what it held.
    if (playEnded)
        return;
    OnPlayerClosed(info ? info->nEndCode : AVSRC_OK);
}

void CPlaySession::OnPlayerClosed(int endCode)
{
    {
        std::lock_guard guard(m_recordLock);
        m_stPlayStat.PLAYDUR = m_position / 1000;
    }
    if (IsLive() && m_state.load() != PlaySessionState::Stopping) {
        m_activePlayer = (m_activePlayer + 1) % 2;
        SwitchToNextSegment();
        CheckResumeDownload(2);
        return;
    }
    EndPlay(endCode);
}

void CPlaySession::EndPlay(int endCode)
{
    CloseOutputs();
    ClearMemStreams();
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
    if (online)
        DropTask();
    {
        std::lock_guard guard(m_recordLock);
        if (!online || m_networkStatus != 18)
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

void CPlaySession::SwitchToNextSegment()
{
    CAutoLock guard(m_switchLock);
    PlayerPtr player = ActivePlayer();
    if (!player)
        return;
    if (player->IsOpened() && !player->HasSource()) {
        if (!player->IsMemStreamSource() && MakeCurrent(m_openParams.pStream))
            StartSource(player, true, {});
        return;
    }
    StreamPtr stream = PopMemStream();
    if (!stream)
        return;
    m_log.Printf(">> uninit get memstream redecode nMemStreamCnt:%d;m_iCurActiveAVPlayer:%d;nDataSize:%lld;\r\n ",
                 GetQueueCount(), m_activePlayer.load(), static_cast<long long>(stream->GetQueuedBytes()));
    m_openParams.pStream = stream;
    m_openParams.bVideoVisible = m_videoVisible ? 1 : 0;
    if (!MakeCurrent(stream))
        return;
    if (player->Open(&m_openParams))
        StartSource(player, true, {});
    if (stream->GetQueuedBytes() <= kShortSegmentBytes)
        SetState(PlaySessionState::Buffering);
}

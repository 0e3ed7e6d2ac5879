// What reaches the play session: the listener messages of the download, the memory streams, the
// players and the audio output, and the main window's stream-opened and source-ended handlers.
#include <cstdint>
#include <optional>

#include "media/decode/codec_table.h"
#include "media/input/mem_stream.h"
#include "media/playback/audio_output.h"
#include "media/playback/av_sync.h"
#include "media/playback/video_output.h"
#include "media/playback/window_messages.h"
#include "platform/http_listener.h"
#include "port/win32/messages.h"
#include "service/session/play_session.h"
#include "service/session/session_messages.h"

namespace {

// While this is the status, the early connection events are kept from the window.
constexpr int kNetReceiving = 11;
// Tells QueryBuffered that an emptying buffer will not refill by itself.
constexpr int kNetFailed = 18;

}  // namespace

// ---------------------------------------------------------------- listener messages

int CPlaySession::OnMessage(int message, void* data, int length, int code, void* info)
{
    // Data, seek and live-error messages go on to m_data, which owns the download state; what
    // changes the play's state or reaches the window is handled by the session itself.
    switch (message) {
    case MSG_STREAM_DATA:
        return m_data.OnStreamData(data, length, code, info);
    case MSG_SEGMENT_DATA:
        return m_data.OnSegmentData(data, length, code, info);
    case MSG_MEMSTREAM_SEEK:
        return m_data.OnMemStreamControl(static_cast<const MemStreamNotice*>(info));
    case MSG_NET_EVENT:
        OnNetEvent(code, info, length);
        return 0;
    case MSG_LIVE_ERROR:
        // A value means the error cannot be survived, and the session ends the play with it; an
        // empty answer means m_data has dealt with it.
        if (const std::optional<int> failure = m_data.OnLiveError(code, info))
            FailWithResult(*failure);
        return 0;
    case MSG_NO_MEMORY:
        if (m_hub)
            m_hub->SendNotify(WM_OUT_OF_MEMORY, 0, 0);
        return 0;
    case MSG_AUDIO_DONE:
        if (m_streamOpened)
            OnAudioBufferDone();
        return 0;
    case MSG_MEMSTREAM_STARVED:
        if (m_streamOpened)
            OnUnderrun();
        return 0;
    case MSG_AUDIO_FORMAT:
        // Nothing raises it; kept for a source that changes its sound format.
        return 0;
    case MSG_VIDEO_SIZE:
        OnVideoSize(code, static_cast<const std::int32_t*>(info));
        return 0;
    case MSG_SEEK_READ:
        m_data.OnSeekRead();
        return 0;
    // The number travels in the pointer itself. Each value is stored, but 1 alone starts
    // buffering.
    case MSG_SOURCE_WAITING: {
        const int waiting = static_cast<int>(reinterpret_cast<std::intptr_t>(info));
        m_sourceWaiting = waiting;
        if (waiting == 1)
            OnUnderrun();
        return 0;
    }
    default:
        return 0;
    }
}

// ---------------------------------------------------------------- events and failures

void CPlaySession::OnNetEvent(int code, void* info, int value)
{
    // Events that trail in during or after a stop must not alter the stored result.
    const PlaySessionState state = m_state.load();
    if (state == PlaySessionState::Stopping || state == PlaySessionState::Stopped)
        return;
    if (code < 1 || code > 20)
        return;
    // Reconnects during reception or the head fetch stay invisible: codes 1, 3, 4 and 5 then
    // neither change the status nor post.
    const bool quiet = m_data.NetworkStatus() == kNetReceiving || m_data.DownloadState() == 1;
    switch (code) {
    case 1:
        if (!quiet) {
            m_data.SetNetworkStatus(1);
            Post(WM_NET_DIALING);
        }
        return;
    case 3:
        if (!quiet) {
            m_data.SetNetworkStatus(3);
            {
                std::lock_guard guard(m_recordLock);
                m_stPlayStat.IAP = value;
            }
            Post(WM_NET_CONNECT_BEGIN, 0, value);
        }
        return;
    case 4:
        if (!quiet) {
            m_data.SetNetworkStatus(4);
            Post(WM_NET_CONNECTING);
        }
        return;
    case 5:
        if (!quiet) {
            m_data.SetNetworkStatus(5);
            Post(WM_NET_CONNECTED);
        }
        return;
    case 8:
        Post(WM_NET_REQUEST_SENT, 0, value);
        return;
    case 11:
        m_data.SetNetworkStatus(kNetReceiving);
        return;
    case 12:
        // Taking the traffic also resets it, so the messages that carry it can be added up without
        // counting a byte twice.
        Post(WM_NET_RANGE_DONE, reinterpret_cast<WPARAM>(info), static_cast<LPARAM>(m_data.TakeTraffic()));
        return;
    case 16:
        // Never a pointer to the fetcher: the message may be handled after the play ended.
        Post(WM_SEGMENT_RESTART, 0, 0);
        return;
    case 17:
        Post(WM_NET_JOB_DONE, 0, static_cast<LPARAM>(m_data.TakeTraffic()));
        return;
    default:
        break;
    }
    if (!IsHttpFailureOrCancel(code))
        return;
    // Must precede QueryBuffered, which compares this status to decide whether a low buffer needs
    // action.
    m_data.SetNetworkStatus(kNetFailed);
    PlayResult result{kResultNetworkFailure, code, value};
    {
        std::lock_guard guard(m_recordLock);
        m_stResult = result;
    }
    PostOwnedCopy(m_hNotifyWnd, WM_PLAYER_ERROR, result, true, static_cast<std::intptr_t>(m_data.TakeTraffic()));
    std::int64_t buffered = 0;
    const bool known = QueryBuffered(&buffered);
    // A progressive play with enough data and free seeking goes on; the hold flag lets
    // QueryBuffered resume the download later. The window has been told of the error by then.
    if (IsProgressive() && known && buffered > kKeepPlayingBytes && CanSeekAnywhere()) {
        m_data.SetHoldAfterNetError();
        return;
    }
    BeginStop(STOP_NETWORK_FAILURE);
    EndIfNoSource();
}

// Stores and posts a service error as the play's result, with the code in the third field, and
// stops without regard to buffered data.
void CPlaySession::FailWithResult(int code)
{
    const PlayResult result{kResultNetworkFailure, kResultKindService, code};
    {
        std::lock_guard guard(m_recordLock);
        m_stResult = result;
    }
    m_data.SetNetworkStatus(kNetFailed);
    BeginStop(STOP_NETWORK_FAILURE);
    PostOwnedCopy(m_hNotifyWnd, WM_PLAYER_ERROR, result, true, static_cast<std::intptr_t>(m_data.TakeTraffic()));
    EndIfNoSource();
}

// Empty means there is nothing to measure, as with a local source or one not yet open; 0 means a
// source that has run dry. Callers must keep the two apart.
std::optional<std::int64_t> CPlaySession::BufferedBytes()
{
    if (m_sourceKind != kSourceOnline || !m_streamOpened)
        return std::nullopt;
    if (IsLive())
        return GetQueuedBytes();
    const StreamPtr stream = m_streams.SlotStream(0);
    return stream ? stream->GetQueuedBytes() : 0;
}

// Reports the amount and also acts on it: after a network failure, a low buffer stops a live play
// or resumes a held progressive download. BufferedBytes is the variant without side effects.
bool CPlaySession::QueryBuffered(std::int64_t* bytes)
{
    const std::optional<std::int64_t> held = BufferedBytes();
    if (!held)
        return false;
    const std::int64_t buffered = *held;
    if (bytes)
        *bytes = buffered;
    if (m_data.NetworkStatus() == kNetFailed && buffered < kDrainedBytes) {
        if (IsLive()) {
            BeginStop(STOP_NETWORK_FAILURE);
            EndIfNoSource();
        } else if (m_data.TakeHoldAfterNetError()) {
            if (IDownloadTask* task = m_data.Task())
                task->Resume();
        }
    }
    return true;
}

// Measures without the side effects of QueryBuffered; an unmeasurable source counts as not full.
bool CPlaySession::IsBufferFull()
{
    const std::optional<std::int64_t> buffered = BufferedBytes();
    return buffered && HoldsAllItWillQueue(*buffered);
}

// Needs some data, a full queue and, for live play, a current segment that has arrived whole.
// Three segments waiting behind a half-received one therefore still give false.
bool CPlaySession::HoldsAllItWillQueue(std::int64_t buffered)
{
    // A live segment still arriving is never full, whatever waits behind it: its player would run
    // dry again at once.
    return buffered > 0 && m_data.QueueIsFull() && (!IsLive() || m_streams.CurrentStreamComplete());
}

// The state changes before the player is paused, and a session that was paused already does not
// pause its player again.
void CPlaySession::OnUnderrun()
{
    ++m_breakCount;
    const PlaySessionState previous = m_state.exchange(PlaySessionState::Buffering);
    if (previous != PlaySessionState::Paused)
        if (PlayerPtr player = ActivePlayer())
            player->Pause(true);
    Post(WM_PLAYER_BUFFERING);
}

void CPlaySession::OnVideoSize(int pitch, const std::int32_t* size)
{
    // The first size wins: while a width is set, later reports are ignored.
    if (!size || m_videoWidth != 0)
        return;
    m_videoWidth = size[0];
    m_videoHeight = size[1];
    m_videoPitch = pitch;
    SetVideoLayout(nullptr);
    std::int32_t pair[2] = {size[0], size[1]};
    // The window reads a local array, which works because SendMessageW returns only after the
    // message was handled; a posted message would find it gone.
    SendMessageW(m_hNotifyWnd, WM_VIDEO_SIZE, reinterpret_cast<WPARAM>(pair), 0);
}

// ---------------------------------------------------------------- start and end of a source

IAVSync* CPlaySession::OnStreamOpened(const StreamInfo* info, IAVSync** syncOut)
{
    // Runs for each source that opens. The first one brings up audio and synchroniser, and later
    // ones, such as further live segments, reuse them.
    PlayerPtr player = ActivePlayer();
    if (!player || !info)
        return nullptr;
    m_duration = info->nDuration;
    {
        std::lock_guard guard(m_recordLock);
        // Starts from an empty record so that no value of an earlier source survives.
        m_mediaInfo = MediaInfo{};
        m_mediaInfo.nFrameRate = static_cast<std::int32_t>(info->fFrameRate);
        m_mediaInfo.nSampleRate = info->nSampleRate;
        m_mediaInfo.nChannels = info->nChannels;
    }
    // An existing synchroniser is only attached to the new source. Otherwise the audio output is
    // opened first, since the synchroniser is built on both outputs.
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
    // The first source of a play is announced to the window and then waits, paused, unless a start
    // position was set.
    if (state == PlaySessionState::Opening) {
        SetState(PlaySessionState::Opened);
        // Taken and zeroed in one step, so the start position is used once.
        const int start = m_startPosition.exchange(0);
        if (start > 0)
            SeekTo(start);
        else
            player->Pause(true);
        // Whole seconds: 95500 ms gives 95. At 25 frames a second a local file then records 2375
        // frames as its size.
        const int seconds = info->nDuration / 1000;
        {
            std::lock_guard guard(m_recordLock);
            if (m_sourceKind == kSourceLocal) {
                m_stPlayStat.MODE = 2;
                m_stPlayStat.DURATION = seconds;
                m_stPlayStat.SIZE = static_cast<std::int32_t>(seconds * info->fFrameRate);
            } else if (m_stPlayStat.SIZE == 0) {
                // Filled in while the size is still 0. A live play has neither length nor size and
                // records -1 for both, which also keeps a later segment from filling it again.
                const bool progressive = m_mediaMode == MEDIA_MODE_PROGRESSIVE;
                m_stPlayStat.CONNCFG = 1;
                m_stPlayStat.MODE = progressive ? 0 : 1;
                m_stPlayStat.DURATION = progressive ? m_stMedia.duration : -1;
                m_stPlayStat.SIZE = progressive ? m_stMedia.size : -1;
                m_stPlayStat.PLAYURL = m_stMedia.url;
                m_stPlayStat.FILENAME = m_stMedia.filename;
            }
        }
        // The message is handled after this call, when the caller's info may be gone, so it
        // carries a copy.
        StreamInfo copy = *info;
        copy.pFlowFlags = nullptr;  // the source's, gone when it ends
        PostOwnedCopy(m_hNotifyWnd, WM_PLAYBACK_OPENED, copy, true, info->nDuration);
    } else if (state == PlaySessionState::Buffering) {
        // The session is refilling its buffer, so the new source must not start on its own.
        player->Pause(true);
    }
    // Set last: buffer queries, underruns and finished audio buffers are ignored until the
    // synchroniser is in place.
    m_streamOpened = true;
    return m_sync.get();
}

// Releases what the ended source held. A live play that goes on keeps its outputs for the next
// segment; any other play is brought to its stop.
void CPlaySession::OnPlayerStopped(const PlayEndInfo* info)
{
    if (m_sourcesRunning.load() > 0)
        --m_sourcesRunning;
    const PlaySessionState state = m_state.load();
    const bool playEnded = state == PlaySessionState::Stopped || state == PlaySessionState::Idle;
    if (info) {
        // Position and carry go into the open parameters, so a following source can continue where
        // this one ended.
        m_openParams.nBasePosition = info->nPosition;
        m_openParams.nCarry = info->nCarry;
        // Where the source ended, not where the last poll saw it: the play's time in the records.
        if (!playEnded && info->nPosition > 0)
            m_position = info->nPosition;
    }
    // The source ran out by itself, which ends a progressive or local play but not a live one.
    if (!playEnded && state != PlaySessionState::Stopping && !IsLive()) {
        BeginStop(STOP_SOURCE_ENDED);
        std::lock_guard guard(m_recordLock);
        m_stPlayStat.STOP = STOP_SOURCE_ENDED;
    }
    m_streams.SetCurrent(nullptr);
    // The state is read again because BeginStop above may have changed it.
    if (m_state.load() == PlaySessionState::Stopping || !IsLive() || playEnded)
        CloseOutputs();
    // The exchange ties the decoder release to a source that had really opened, and lets it run
    // once for it.
    if (m_streamOpened.exchange(false)) {
        decoding::avcodec_release_all();
        decoding::ff_reset_globals(m_globals.get());
    }
    // A play that ended without this source (stopped while the source was already leaving) has
    // posted its result; the late end only releases what it held.
    if (playEnded)
        return;
    // Without end info the source counts as ended normally.
    OnPlayerClosed(info ? info->nEndCode : AVSRC_OK);
}

// The play session's data path: listener messages from the download task, the memory streams,
// the players and the audio output, the memory-stream queue, and download suspension.
#include <cstdlib>

#include "media/playback/av_sync.h"
#include "media/input/mem_stream.h"
#include "media/playback/window_messages.h"
#include "platform/http_listener.h"
#include "platform/range_download.h"
#include "port/win32/clock.h"
#include "port/win32/messages.h"
#include "service/session/play_session.h"
#include "service/protocol/protocol_doc.h"
#include "service/net/segment_data_info.h"
#include "service/session/session_messages.h"

namespace {

// Tells the memory stream that the download was not moved; a miss that is served returns the new
// file position instead.
constexpr int kSeekNotHandled = -32;
// CheckResumeDownload's call counter runs from 0 to 9 and wraps here.
constexpr int kResumeCallPeriod = 10;
// Has the number of net event 11. While it is the status, OnNetEvent keeps the dialing and
// connecting events from the window.
constexpr int kNetReceiving = 11;
// Stored by both failure paths; QueryBuffered reads it to tell a drained buffer after a failure
// from an ordinary underrun.
constexpr int kNetFailed = 18;

// Frees a malloc'd block that the receiver refused or could not pass on.
struct FreeOnExit {
    // May be null: free ignores it, so an end message without data needs no test.
    void* block;
    ~FreeOnExit() { std::free(block); }
};

}  // namespace

// The meaning of the arguments depends on the message: code is a byte offset for the data messages
// and an event or error number for the net ones, where length carries the event's value. The data
// handlers return 1 for a message they took and 0 for one they refused, and on 0 they have not
// freed the block.
int CPlaySession::OnMessage(int message, void* data, int length, int code, void* info)
{
    switch (message) {
    case MSG_STREAM_DATA:
        return OnStreamData(data, length, code, info);
    case MSG_SEGMENT_DATA:
        return OnSegmentData(data, length, code, info);
    case MSG_MEMSTREAM_SEEK:
        return OnMemStreamControl(static_cast<const MemStreamNotice*>(info));
    case MSG_NET_EVENT:
        OnNetEvent(code, info, length);
        return 0;
    case MSG_LIVE_ERROR:
        OnLiveError(code, info);
        return 0;
    case MSG_NO_MEMORY:
        if (m_hub)
            m_hub->SendNotify(WM_OUT_OF_MEMORY, 0, 0);
        return 0;
    // Buffers can still come back before a source has opened or after it ended; those are dropped.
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
    // The pointer argument is itself the number here and must not be dereferenced. The value is
    // stored as it is, but 1 alone counts as an underrun.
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

// ---------------------------------------------------------------- progressive data

int CPlaySession::OnStreamData(void* data, int length, std::int64_t offset, void* info)
{
    // Slot 0 takes the body of the file and slot 1 the separately fetched head. Blocks come with
    // finished unset; a last message with it set closes the download of its mode.
    auto* range = static_cast<RangeDataInfo*>(info);
    if (!range)
        return 0;
    // m_bytesReceived keeps growing, while m_traffic is what has not been reported yet and goes
    // back to zero when a message carries it to the window.
    if (length > 0) {
        m_bytesReceived += length;
        m_traffic += length;
    }
    if (!range->finished) {
        const int slot = range->mode == CRangeDownload::kModeFirstBlock ? 1 : 0;
        // The copied pointer keeps the stream alive through the push even if another thread
        // empties the slot. The push can block on a full stream, so no lock may be held around it.
        StreamPtr stream = SlotStream(slot);
        if (!stream)
            return 0;
        stream->Push(offset, data, length);
        // The head's stream gets the size of the whole file, which the first body block recorded,
        // and not the total that came with its own range.
        if (slot == 1) {
            if (offset == 0) {
                std::int32_t size = 0;
                {
                    std::lock_guard guard(m_recordLock);
                    size = m_stMedia.size;
                }
                stream->SetTotalSize(size);
            }
            return 1;
        }
        if (offset == 0 && range->total > 0) {
            {
                std::lock_guard guard(m_recordLock);
                m_stMedia.size = range->total;
            }
            stream->SetTotalSize(range->total);
        } else if (offset == 0 && range->total == 0) {
            // The server did not say how long the file is: the end of the download will.
            stream->SetOpenEnded();
        }
        // The hold request goes back to the task through the info block. The flag makes it a
        // single request until UpdateDownloadSuspension or a seek miss clears it.
        if (stream->GetQueuedBytes() >= kHoldQueuedBytes && !m_downloadSuspended) {
            range->hold = true;
            m_downloadSuspended = true;
        }
        return 1;
    }
    FreeOnExit owned{data};
    // The head is complete: end the split, let the player stop waiting, and move it to the stream
    // holding the whole index.
    if (range->mode == CRangeDownload::kModeFirstBlock) {
        m_splitRange = 0;
        m_globals->progressive_mode = 0;
        PlayerPtr player = ActivePlayer();
        if (player)
            player->SetWaitForData(0);
        // FillSlot queued the head when it made the slot, so it has to leave the queue here, or it
        // would be taken for a further source to play.
        StreamPtr head = PopMemStream();
        {
            CAutoLock guard(m_queueLock);
            // The slot is released only if it still holds the stream just taken from the queue.
            if (head && m_slots[1] == head)
                m_slots[1].reset();
        }
        if (player && head)
            player->SwitchMemStream(head);
        Post(WM_DOWNLOAD_PHASE, 0, 0);
        // State 0 means the head was not requested, 1 that it is arriving, 2 that it is done. With
        // 2, the head is not requested again and a suspended body may resume.
        m_downloadState = 2;
    } else if (StreamPtr stream = SlotStream(0)) {
        // An empty push marks the end of the data, which an open-ended stream needs to learn where
        // the file stops.
        stream->Push(offset, nullptr, 0);
        m_downloadFinished = true;
    }
    return 1;
}

// Takes the play position in milliseconds and does two things in order: starts the head fetch if
// one is due, then resumes a suspended body. A head started in this call makes the second step
// wait, since the state is then 1.
void CPlaySession::UpdateDownloadSuspension(int position)
{
    IDownloadTask* task = Task();
    if (!IsProgressive() || !task)
        return;
    // The head is also fetched once the rest of the file has arrived: the source waits for it at
    // the end of its cut index, and nothing else would ever start it in a short play.
    if (m_splitRange && m_downloadState == 0 &&
        (m_downloadSuspended || m_downloadFinished || position >= kFirstBlockAfterMs)) {
        // Set before the task starts, so that net events of the new request already count as quiet
        // and a further call does not start it twice.
        m_downloadState = 1;
        task->StartFirstBlock();
        Post(WM_DOWNLOAD_PHASE, 0, 1);
    }
    if (m_downloadSuspended && !m_downloadFinished && m_downloadState != 1) {
        StreamPtr stream = SlotStream(0);
        if (stream && stream->GetQueuedBytes() <= kResumeQueuedBytes) {
            // Cleared before the task runs again, because the first block to arrive may need to
            // set it anew.
            m_downloadSuspended = false;
            task->Resume();
        }
    }
}

// Answers a seek inside the memory stream. A hit leaves the download alone; a miss restarts it at
// the wanted position and returns that position.
int CPlaySession::OnMemStreamControl(const MemStreamNotice* notice)
{
    if (!notice || !IsProgressive())
        return kSeekNotHandled;
    PlayerPtr player = ActivePlayer();
    // The target is already in memory. The window gets 1 for a hit, and with it whether the
    // download has finished.
    if (notice->nCode == MEMSTREAM_SEEK_HIT) {
        if (player)
            player->OnSeekDone(m_lastSeekTarget);
        Post(WM_SEEK_DONE, 1, m_downloadFinished ? 1 : 0);
        return kSeekNotHandled;
    }
    if (notice->nCode != MEMSTREAM_SEEK_MISS)
        return kSeekNotHandled;
    // Done at most once per split, and only while the source is still opening; later misses are
    // ordinary seeks.
    if (!m_streamOpened && m_splitRange == 0 && CurrentStreamIndexCut()) {
        // The demuxer jumped past the rest of a sample table it cut while reading the header:
        // read on from there and fetch the file head, with the whole index, into a stream of
        // its own. A jump over the media data to a movie header at the end needs no split: the
        // index read there is whole, and a head without that header could not replace it.
        m_splitRange = 1;
        // Undone when the head has arrived, just before the player is switched to it.
        if (player)
            player->SetWaitForData(1);
        FillSlot(1);
    }
    if (player)
        player->OnSeekDone(m_lastSeekTarget);
    // Both flags describe the old read position. Left set, they would have the restarted download
    // taken for suspended or complete.
    m_downloadSuspended = false;
    m_downloadFinished = false;
    if (IDownloadTask* task = Task())
        task->RestartAt(notice->nPos);
    // Jumps made while the source is opening are not reported to the window.
    if (m_streamOpened)
        Post(WM_SEEK_DONE, 0, 0);
    return static_cast<int>(notice->nPos);
}

// Looks at the stream being played, not at a slot, and gives false when there is none.
bool CPlaySession::CurrentStreamIndexCut()
{
    CAutoLock guard(m_queueLock);
    return m_currentStream && m_currentStream->SawTableCut();
}

// ---------------------------------------------------------------- live data

int CPlaySession::OnSegmentData(void* data, int length, std::int64_t offset, void* info)
{
    // Two slots let two segments arrive side by side. Each slot's stream is also in the queue,
    // whose order is the play order.
    auto* segment = static_cast<SegmentDataInfo*>(info);
    if (!segment || segment->nSlot < 0 || segment->nSlot > 1)
        return 0;
    if (length > 0) {
        m_bytesReceived += length;
        m_traffic += length;
    }
    const int slot = segment->nSlot;
    if (segment->nState == SegmentDataInfo::Data) {
        StreamPtr stream = SlotStream(slot);
        if (!stream)
            return 0;
        if (offset == 0)
            m_log.SegmentPrintf(m_segmentCounter, ">> >> naudioIdx size:%d;\r\n", segment->nSegmentSize);
        m_log.SegmentPrintf(m_segmentCounter, ">> lStartRange:%lld;next pos:%lld;\r\n",
                            static_cast<long long>(offset), static_cast<long long>(offset + length));
        stream->Push(offset, data, length);
        // Data arrived, so the run of unavailable errors timed by OnLiveError is over.
        m_firstLiveErrorTick = 0;
        if (offset == 0)
            stream->SetTotalSize(segment->nSegmentSize);
        return 1;
    }
    if (segment->nState == SegmentDataInfo::Complete) {
        FreeOnExit owned{data};
        ++m_segmentCounter;
        StreamPtr finished;
        {
            // The slot is emptied under the lock and the end mark pushed outside it, as a push can
            // block. The queue still holds the stream for the player.
            CAutoLock guard(m_queueLock);
            finished = std::move(m_slots[slot]);
        }
        if (finished)
            finished->Push(offset, nullptr, 0);
        // While suspended, a finished slot stays empty and its fetcher is told to pause;
        // CheckResumeDownload fills it again. Otherwise the next segment gets a stream at once.
        if (GetQueueCount() > kMaxQueuedLiveStreams || m_downloadSuspended) {
            m_downloadSuspended = true;
            segment->bSuspend = 1;
        } else {
            FillSlot(slot);
        }
        m_log.Printf(">> new live pro: live complete iSegmentIdx:%d;nMemStreamCnt:%d;m_bDataDLSuspend:%d;\r\n",
                     slot, GetQueueCount(), m_downloadSuspended ? 1 : 0);
        return 1;
    }
    return 0;
}

// Restarts a live download that was suspended here or is waiting on the server, and returns
// whether it did. Reason 1 comes from OnLiveError after a failed request and resumes only if a
// retry was already pending.
bool CPlaySession::CheckResumeDownload(int reason)
{
    // Acts on every tenth call only, counted across the threads that call it.
    int calls = m_resumeCalls.load();
    int next = 0;
    // From 0, nine calls store 1 to 9 and return; the tenth finds 9, stores 0 and goes on. If
    // another thread changed the counter meanwhile, the exchange reloads it and next is worked out
    // again, so no call is lost.
    do {
        next = calls + 1 >= kResumeCallPeriod ? 0 : calls + 1;
    } while (!m_resumeCalls.compare_exchange_weak(calls, next));
    if (next != 0)
        return false;
    // A stopped play resumes nothing: its streams are closed.
    IDownloadTask* task = Task();
    if (!IsLive() || !task || !IsActive())
        return false;
    bool resume = false;
    {
        // Makes testing and clearing the pending flag one step, so two threads cannot both resume
        // for the same request. The queue lock is taken inside this one; taking them the other way
        // round could deadlock.
        CAutoLock guard(m_resumeLock);
        const int queued = GetQueueCount();
        if (reason == 1) {
            resume = queued <= 2 && m_liveResumePending;
            if (resume)
                m_log.Printf(">> new live pro: resume live data download, server wait; \r\n");
        } else if (m_liveResumePending && queued <= kMaxQueuedLiveStreams) {
            resume = true;
        } else if (m_downloadSuspended && queued <= 2) {
            m_log.Printf(">> new live pro: resume live data download; no suspend; \r\n");
            m_downloadSuspended = false;
            // A slot whose segment is still arriving keeps its stream: a new one there would
            // leave the queued one without its end of data, and the play would wait on it.
            for (int slot = 0; slot < m_playerCount; ++slot)
                FillSlot(slot);
            resume = true;
        }
        if (resume)
            m_liveResumePending = false;
    }
    // Without the lock: the task may call back into the session from another thread first.
    if (resume)
        task->Resume();
    return resume;
}

// Sorts live errors into three kinds: an unavailable segment is retried up to a time limit, a
// discarded one is skipped, and any other code ends the play.
void CPlaySession::OnLiveError(int code, void* info)
{
    const auto* segment = static_cast<const SegmentDataInfo*>(info);
    if (code == KXRESULTERR_UNAVAILABLE) {
        const std::uint64_t now = port::TickNowMs();
        std::uint64_t first = m_firstLiveErrorTick.load();
        if (first == 0) {
            first = now == 0 ? 1 : now;
            m_firstLiveErrorTick = first;
        }
        if (now - first >= static_cast<std::uint64_t>(kLiveUnavailableLimitMs)) {
            FailWithResult(kServiceUnavailable);
            return;
        }
        // The check acts on few of its calls, so it mostly returns false; the flag then leaves the
        // retry to a later call.
        if (!CheckResumeDownload(1))
            m_liveResumePending = true;
        return;
    }
    if (code == KXRESULTERR_PACKAGEDISCARD) {
        m_log.Printf(">> KXRESULTERR_PACKAGEDISCARD;\r\n");
        // Without usable segment info the loss is booked on slot 0.
        const int slot = segment && segment->nSlot >= 0 && segment->nSlot <= 1 ? segment->nSlot : 0;
        bool stopActive = false;
        StreamPtr lost;
        {
            CAutoLock guard(m_queueLock);
            lost = std::move(m_slots[slot]);
            // A stream being played has left the queue already, so its player must be stopped; one
            // still waiting is taken out of the queue before it can be played.
            if (lost && lost == m_currentStream) {
                stopActive = true;
            } else if (lost) {
                std::erase(m_queue, lost);
            }
        }
        if (stopActive) {
            // The segment is lost; the next one follows.
            if (PlayerPtr player = ActivePlayer())
                player->Stop();
        } else if (lost) {
            // Also releases a push of the lost segment blocked in it.
            lost->Stop();
        }
        // The lost stream has left the slot, so the following segment gets a fresh one at the end
        // of the queue.
        FillSlot(slot);
        return;
    }
    FailWithResult(code);
}

// ---------------------------------------------------------------- events and failures

void CPlaySession::OnNetEvent(int code, void* info, int value)
{
    // A play that is stopping must not report new failures or replace its result.
    const PlaySessionState state = m_state.load();
    if (state == PlaySessionState::Stopping || state == PlaySessionState::Stopped)
        return;
    if (code < 1 || code > 20)
        return;
    // Once data flows, or while the head is being fetched, a new connection is a detail the user
    // need not see. Codes 8, 12, 16 and 17 are posted regardless.
    const bool quiet = m_networkStatus == kNetReceiving || m_downloadState == 1;
    switch (code) {
    case 1:
        if (!quiet) {
            m_networkStatus = 1;
            Post(WM_NET_DIALING);
        }
        return;
    case 3:
        if (!quiet) {
            m_networkStatus = 3;
            {
                std::lock_guard guard(m_recordLock);
                m_stPlayStat.IAP = value;
            }
            Post(WM_NET_CONNECT_BEGIN, 0, value);
        }
        return;
    case 4:
        if (!quiet) {
            m_networkStatus = 4;
            Post(WM_NET_CONNECTING);
        }
        return;
    case 5:
        if (!quiet) {
            m_networkStatus = 5;
            Post(WM_NET_CONNECTED);
        }
        return;
    case 8:
        Post(WM_NET_REQUEST_SENT, 0, value);
        return;
    case 11:
        m_networkStatus = kNetReceiving;
        return;
    case 12:
        // Reading and zeroing is one step, so no byte is reported twice: after 3000 bytes this
        // posts 3000, and 500 more are posted as 500 by the next message that takes the counter.
        Post(WM_NET_RANGE_DONE, reinterpret_cast<WPARAM>(info), static_cast<LPARAM>(m_traffic.exchange(0)));
        return;
    case 16:
        // Never a pointer to the fetcher: the message may be handled after the play ended.
        Post(WM_SEGMENT_RESTART, 0, 0);
        return;
    case 17:
        Post(WM_NET_JOB_DONE, 0, static_cast<LPARAM>(m_traffic.exchange(0)));
        return;
    default:
        break;
    }
    if (!IsHttpFailureOrCancel(code))
        return;
    // Set ahead of the QueryBuffered call below, which acts on this status when little data is
    // left.
    m_networkStatus = kNetFailed;
    PlayResult result{kResultNetworkFailure, code, value};
    {
        std::lock_guard guard(m_recordLock);
        m_stResult = result;
    }
    PostOwnedCopy(m_hNotifyWnd, WM_PLAYER_ERROR, result, true, static_cast<std::intptr_t>(m_traffic.exchange(0)));
    std::int64_t buffered = 0;
    const bool known = QueryBuffered(&buffered);
    // Enough is buffered to play on, so the stop is put off; QueryBuffered resumes the download
    // when the rest has drained.
    if (IsProgressive() && known && buffered > kKeepPlayingBytes && CanSeekAnywhere()) {
        m_holdAfterNetError = true;
        return;
    }
    BeginStop(STOP_NETWORK_FAILURE);
    EndIfNoSource();
}

// Ends the play for a service error. Unlike a network failure, it does not play out what is
// buffered.
void CPlaySession::FailWithResult(int code)
{
    const PlayResult result{kResultNetworkFailure, kResultKindService, code};
    {
        std::lock_guard guard(m_recordLock);
        m_stResult = result;
    }
    m_networkStatus = kNetFailed;
    BeginStop(STOP_NETWORK_FAILURE);
    PostOwnedCopy(m_hNotifyWnd, WM_PLAYER_ERROR, result, true, static_cast<std::intptr_t>(m_traffic.exchange(0)));
    EndIfNoSource();
}

// More than a query: after a network failure a drained buffer stops a live play, or resumes a held
// progressive download. Returns false and leaves the output alone when no online source is open.
bool CPlaySession::QueryBuffered(std::int64_t* bytes)
{
    if (m_sourceKind != kSourceOnline || !m_streamOpened)
        return false;
    std::int64_t buffered = 0;
    if (IsLive()) {
        buffered = GetQueuedBytes();
    } else if (StreamPtr stream = SlotStream(0)) {
        buffered = stream->GetQueuedBytes();
    }
    if (bytes)
        *bytes = buffered;
    if (m_networkStatus == kNetFailed && buffered < kDrainedBytes) {
        if (IsLive()) {
            BeginStop(STOP_NETWORK_FAILURE);
            // The exchange allows one resume for each held failure, however often the buffer is
            // polled.
            EndIfNoSource();
        } else if (m_holdAfterNetError.exchange(false)) {
            if (IDownloadTask* task = Task())
                task->Resume();
        }
    }
    return true;
}

// Counts the break and switches to buffering; the player is paused unless the session was paused
// already.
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
    if (!size || m_videoWidth != 0)
        return;
    m_videoWidth = size[0];
    m_videoHeight = size[1];
    m_videoPitch = pitch;
    SetVideoLayout(nullptr);
    std::int32_t pair[2] = {size[0], size[1]};
    // Sent and not posted: the call returns after the window has handled it, so the local array is
    // still valid there.
    SendMessageW(m_hNotifyWnd, WM_VIDEO_SIZE, reinterpret_cast<WPARAM>(pair), 0);
}

// ---------------------------------------------------------------- memory-stream queue

CPlaySession::StreamPtr CPlaySession::PopMemStream()
{
    CAutoLock guard(m_queueLock);
    if (m_queue.empty())
        return nullptr;
    StreamPtr front = std::move(m_queue.front());
    m_queue.erase(m_queue.begin());
    return front;
}

// The closed flag is set under the same lock that empties the queue, so FillSlot and MakeCurrent
// cannot bring in a stream afterwards. Stopping waits until the lock is released.
void CPlaySession::ClearMemStreams()
{
    std::vector<StreamPtr> dropped;
    {
        CAutoLock guard(m_queueLock);
        m_streamsClosed = true;
        dropped.swap(m_queue);
        for (StreamPtr& slot : m_slots)
            if (slot)
                dropped.push_back(std::move(slot));
        if (m_currentStream)
            dropped.push_back(std::move(m_currentStream));
    }
    // Wakes a download blocked on a full stream; a stream shared by queue and slot is stopped twice.
    for (StreamPtr& stream : dropped)
        stream->Stop();
}

// Puts one new stream in both the slot, where the download writes, and the queue, where the player
// side takes it. Returns false for a bad or occupied slot and after closing.
bool CPlaySession::FillSlot(int slot)
{
    if (slot < 0 || slot > 1)
        return false;
    CAutoLock guard(m_queueLock);
    if (m_streamsClosed || m_slots[slot])
        return false;
    m_slots[slot] = NewMemStream();
    m_queue.push_back(m_slots[slot]);
    return true;
}

// Null is allowed and clears the current stream. After closing, the stream is stopped instead, as
// ClearMemStreams could not have seen it.
bool CPlaySession::MakeCurrent(const StreamPtr& stream)
{
    {
        CAutoLock guard(m_queueLock);
        if (!m_streamsClosed) {
            m_currentStream = stream;
            return true;
        }
    }
    if (stream)
        stream->Stop();
    return false;
}

CPlaySession::StreamPtr CPlaySession::SlotStream(int slot)
{
    CAutoLock guard(m_queueLock);
    return (slot == 0 || slot == 1) ? m_slots[slot] : nullptr;
}

int CPlaySession::GetQueueCount()
{
    CAutoLock guard(m_queueLock);
    return static_cast<int>(m_queue.size());
}

// Sums the waiting streams and the current one, but gives 0 when the current one is empty and not
// at its end: with 300000 bytes queued behind it, the player is still dry. Once it has ended, the
// 300000 count.
std::int64_t CPlaySession::GetQueuedBytes()
{
    CAutoLock guard(m_queueLock);
    std::int64_t total = 0;
    for (const StreamPtr& stream : m_queue)
        total += stream->GetQueuedBytes();
    if (m_currentStream) {
        const std::int64_t current = m_currentStream->GetQueuedBytes();
        if (current == 0 && !m_currentStream->IsEOF())
            return 0;
        total += current;
    }
    return total;
}

#include "service/session/session_data_path.h"

#include <cstdlib>

#include "media/decode/ff_globals.h"
#include "media/input/mem_stream.h"
#include "platform/range_download.h"
#include "port/win32/clock.h"
#include "port/win32/messages.h"
#include "service/net/segment_data_info.h"
#include "service/protocol/protocol_doc.h"
#include "service/session/play_session_types.h"
#include "service/session/session_data_host.h"
#include "service/session/session_debug_log.h"
#include "service/session/session_messages.h"
#include "service/session/session_player.h"
#include "service/session/session_streams.h"

namespace {

constexpr int kSeekNotHandled = -32;
constexpr int kResumeCallPeriod = 10;

// Frees a malloc'd block that the receiver refused or could not pass on.
struct FreeOnExit {
    void* block;
    ~FreeOnExit() { std::free(block); }
};

using StreamPtr = CSessionStreams::StreamPtr;
using PlayerPtr = std::shared_ptr<ISessionPlayer>;

}  // namespace

CSessionDataPath::CSessionDataPath(ISessionDataHost& host, HWND notifyWindow,
                                   decoding::FFGlobals& globals, CSessionStreams& streams,
                                   CSessionDebugLog& log)
    : m_host(host), m_hNotifyWnd(notifyWindow), m_globals(globals), m_streams(streams), m_log(log)
{
}

void CSessionDataPath::Reset()
{
    m_bytesReceived = 0;
    m_holdAfterNetError = false;
    m_downloadFinished = false;
    m_downloadSuspended = false;
    m_seekUnreported = false;
    m_liveResumePending = false;
    m_firstLiveErrorTick = 0;
    m_networkStatus = 0;
    m_traffic = 0;
    m_splitRange = 0;
    m_downloadState = 0;
    std::lock_guard guard(m_restartLock);
    m_restartTag = 0;
}

void CSessionDataPath::Post(UINT message, WPARAM wParam, LPARAM lParam)
{
    PostMessageW(m_hNotifyWnd, message, wParam, lParam);
}

// ---------------------------------------------------------------- the task

IDownloadTask* CSessionDataPath::Task()
{
    std::lock_guard guard(m_taskLock);
    return m_task.get();
}

void CSessionDataPath::SetTask(std::unique_ptr<IDownloadTask> task)
{
    {
        std::lock_guard guard(m_taskLock);
        m_task = std::move(task);
    }
    std::lock_guard guard(m_restartLock);
    m_restartTag = 0;  // a new task has not been restarted
}

void CSessionDataPath::DropTask()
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

// ---------------------------------------------------------------- progressive data

int CSessionDataPath::OnStreamData(void* data, int length, std::int64_t offset, void* info)
{
    auto* range = static_cast<RangeDataInfo*>(info);
    if (!range)
        return 0;
    if (length > 0) {
        m_bytesReceived += length;
        m_traffic += length;
    }
    if (!range->finished) {
        const int slot = range->mode == CRangeDownload::kModeFirstBlock ? 1 : 0;
        StreamPtr stream = m_streams.SlotStream(slot);
        if (!stream)
            return 0;
        // The stream learns the file's length before its first bytes: a reader woken by them
        // asks for the length at once (the MP4 demuxer's jump to a movie header at the end).
        if (slot == 1) {
            if (offset == 0)
                stream->SetTotalSize(m_host.ItemSize());
            stream->Push(offset, data, length);
            return 1;
        }
        if (offset == 0 && range->total > 0) {
            m_host.SetItemSize(range->total);
            stream->SetTotalSize(range->total);
        } else if (offset == 0 && range->total == 0) {
            // The server did not say how long the file is: the end of the download will.
            stream->SetOpenEnded();
        }
        stream->Push(offset, data, length);
        if (stream->GetQueuedBytes() >= kHoldQueuedBytes && !m_downloadSuspended) {
            range->hold = true;
            m_downloadSuspended = true;
        }
        return 1;
    }
    FreeOnExit owned{data};
    if (range->mode == CRangeDownload::kModeFirstBlock) {
        m_splitRange = 0;
        m_globals.progressive_mode = 0;
        PlayerPtr player = m_host.ActivePlayer();
        if (player)
            player->SetWaitForData(0);
        StreamPtr head = m_streams.PopMemStream();
        m_streams.ReleaseSlot(1, head);
        // The head is complete: its reader must not wait for bytes beyond it.
        if (head)
            head->Push(offset, nullptr, 0);
        if (player && head)
            player->SwitchMemStream(head);
        Post(WM_DOWNLOAD_PHASE, 0, 0);
        m_downloadState = 2;
    } else {
        std::lock_guard guard(m_restartLock);
        if (range->restart != m_restartTag) {
            // The end of a download that a restart replaced while it ended: the reader now waits
            // for the restarted download, so this end must not end its data.
            m_log.Printf(">> stale end: restart %d of %d\r\n", range->restart, m_restartTag);
        } else if (StreamPtr stream = m_streams.SlotStream(0)) {
            stream->Push(offset, nullptr, 0);
            m_downloadFinished = true;
        }
    }
    return 1;
}

void CSessionDataPath::UpdateDownloadSuspension(int position)
{
    IDownloadTask* task = Task();
    if (!m_host.IsProgressive() || !task)
        return;
    // The head is also fetched once the rest of the file has arrived: the source waits for it at
    // the end of its cut index, and nothing else would ever start it in a short play.
    if (m_splitRange && m_downloadState == 0 &&
        (m_downloadSuspended || m_downloadFinished || position >= kFirstBlockAfterMs)) {
        m_downloadState = 1;
        // The head replaces the cut index, so it must hold the whole header the index lies in.
        task->StartFirstBlock(m_streams.CurrentStreamHeaderEnd());
        Post(WM_DOWNLOAD_PHASE, 0, 1);
    }
    if (m_downloadSuspended && !m_downloadFinished && m_downloadState != 1) {
        StreamPtr stream = m_streams.SlotStream(0);
        if (stream && stream->GetQueuedBytes() <= kResumeQueuedBytes) {
            m_downloadSuspended = false;
            task->Resume();
        }
    }
}

int CSessionDataPath::OnMemStreamControl(const MemStreamNotice* notice)
{
    if (!notice || !m_host.IsProgressive())
        return kSeekNotHandled;
    PlayerPtr player = m_host.ActivePlayer();
    if (notice->nCode == MEMSTREAM_SEEK_HIT) {
        m_seekUnreported = false;
        AnswerSeekFound(player);
        return kSeekNotHandled;
    }
    if (notice->nCode != MEMSTREAM_SEEK_MISS)
        return kSeekNotHandled;
    if (!m_host.IsStreamOpened() && m_splitRange == 0 && m_streams.CurrentStreamIndexCut()) {
        // The demuxer jumped past the rest of a sample table it cut while reading the header:
        // read on from there and fetch the file head, with the whole index, into a stream of
        // its own. A jump over the media data to a movie header at the end needs no split: the
        // index read there is whole, and a head without that header could not replace it.
        m_splitRange = 1;
        if (player)
            player->SetWaitForData(1);
        m_streams.FillSlot(1);
    }
    if (player)
        player->OnSeekDone(m_host.LastSeekTarget());
    m_downloadSuspended = false;
    int tag = 0;
    {
        // From here the end of the download being replaced is stale. One that came before still
        // marked the end of the data, after the stream had been told of its miss: undo it.
        std::lock_guard guard(m_restartLock);
        tag = ++m_restartTag;
        if (StreamPtr stream = m_streams.SlotStream(0))
            stream->ReopenEnd();
        m_downloadFinished = false;
    }
    if (IDownloadTask* task = Task())
        task->RestartAt(notice->nPos, tag);
    if (m_host.IsStreamOpened()) {
        m_seekUnreported = false;
        Post(WM_SEEK_DONE, 0, 0);
    }
    return static_cast<int>(notice->nPos);
}

void CSessionDataPath::OnSeekRead()
{
    if (!m_host.IsProgressive() || !m_host.IsStreamOpened() || !m_seekUnreported.exchange(false))
        return;
    AnswerSeekFound(m_host.ActivePlayer());
}

void CSessionDataPath::AnswerSeekFound(const PlayerPtr& player)
{
    if (player)
        player->OnSeekDone(m_host.LastSeekTarget());
    Post(WM_SEEK_DONE, 1, m_downloadFinished ? 1 : 0);
}

// ---------------------------------------------------------------- live data

int CSessionDataPath::OnSegmentData(void* data, int length, std::int64_t offset, void* info)
{
    auto* segment = static_cast<SegmentDataInfo*>(info);
    if (!segment || segment->nSlot < 0 || segment->nSlot > 1)
        return 0;
    if (length > 0) {
        m_bytesReceived += length;
        m_traffic += length;
    }
    const int slot = segment->nSlot;
    if (segment->nState == SegmentDataInfo::Data) {
        StreamPtr stream = m_streams.SlotStream(slot);
        if (!stream)
            return 0;
        if (offset == 0)
            m_log.SegmentPrintf(m_segmentCounter, ">> >> naudioIdx size:%d;\r\n", segment->nSegmentSize);
        m_log.SegmentPrintf(m_segmentCounter, ">> lStartRange:%lld;next pos:%lld;\r\n",
                            static_cast<long long>(offset), static_cast<long long>(offset + length));
        // The segment's length before its first bytes, as for a progressive file.
        if (offset == 0)
            stream->SetTotalSize(segment->nSegmentSize);
        stream->Push(offset, data, length);
        m_firstLiveErrorTick = 0;
        return 1;
    }
    if (segment->nState == SegmentDataInfo::Complete) {
        FreeOnExit owned{data};
        ++m_segmentCounter;
        StreamPtr finished = m_streams.TakeSlot(slot);
        if (finished)
            finished->Push(offset, nullptr, 0);
        if (m_streams.GetQueueCount() > kMaxQueuedLiveStreams || m_downloadSuspended) {
            m_downloadSuspended = true;
            segment->bSuspend = 1;
        } else {
            m_streams.FillSlot(slot);
        }
        m_log.Printf(">> new live pro: live complete iSegmentIdx:%d;nMemStreamCnt:%d;m_bDataDLSuspend:%d;\r\n",
                     slot, m_streams.GetQueueCount(), m_downloadSuspended ? 1 : 0);
        return 1;
    }
    return 0;
}

bool CSessionDataPath::CheckResumeDownload(int reason)
{
    // Every tenth call, counted across the threads that call it, asks a waiting server again.
    int calls = m_resumeCalls.load();
    int next = 0;
    do {
        next = calls + 1 >= kResumeCallPeriod ? 0 : calls + 1;
    } while (!m_resumeCalls.compare_exchange_weak(calls, next));
    const bool askServerAgain = next == 0;
    // A stopped play resumes nothing: its streams are closed.
    IDownloadTask* task = Task();
    if (!m_host.IsLive() || !task || !m_host.IsActive())
        return false;
    // Asked before the lock: the session is not called with it held.
    const int players = m_host.PlayerCount();
    bool resume = false;
    {
        CAutoLock guard(m_resumeLock);
        const int queued = m_streams.GetQueueCount();
        if (reason == 1) {
            resume = askServerAgain && queued <= 2 && m_liveResumePending;
            if (resume)
                m_log.Printf(">> new live pro: resume live data download, server wait; \r\n");
        } else if (m_liveResumePending && queued <= kMaxQueuedLiveStreams) {
            resume = askServerAgain;
        } else if (m_downloadSuspended && queued <= kResumeQueuedLiveStreams) {
            // Held by the play's own queue: it goes on as soon as the queue has room, whatever
            // the call. Waiting for the tenth call left the play as little as four seconds of
            // segments for up to five seconds of waiting and a segment's download.
            m_log.Printf(">> new live pro: resume live data download; no suspend; \r\n");
            m_downloadSuspended = false;
            // A slot whose segment is still arriving keeps its stream: a new one there would
            // leave the queued one without its end of data, and the play would wait on it.
            for (int slot = 0; slot < players; ++slot)
                m_streams.FillSlot(slot);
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

bool CSessionDataPath::QueueIsFull() const
{
    if (m_host.IsLive())
        return m_downloadSuspended || m_liveResumePending;
    if (m_host.IsProgressive())
        return m_downloadSuspended || m_downloadFinished || m_holdAfterNetError;
    return false;
}

std::optional<int> CSessionDataPath::OnLiveError(int code, void* info)
{
    const auto* segment = static_cast<const SegmentDataInfo*>(info);
    if (code == KXRESULTERR_UNAVAILABLE) {
        const std::uint64_t now = port::TickNowMs();
        std::uint64_t first = m_firstLiveErrorTick.load();
        if (first == 0) {
            first = now == 0 ? 1 : now;
            m_firstLiveErrorTick = first;
        }
        if (now - first >= static_cast<std::uint64_t>(kLiveUnavailableLimitMs))
            return kServiceUnavailable;
        if (!CheckResumeDownload(1))
            m_liveResumePending = true;
        return std::nullopt;
    }
    if (code == KXRESULTERR_PACKAGEDISCARD) {
        m_log.Printf(">> KXRESULTERR_PACKAGEDISCARD;\r\n");
        const int slot = segment && segment->nSlot >= 0 && segment->nSlot <= 1 ? segment->nSlot : 0;
        bool stopActive = false;
        StreamPtr lost = m_streams.TakeLostSlot(slot, &stopActive);
        if (stopActive) {
            // The segment is lost; the next one follows.
            if (PlayerPtr player = m_host.ActivePlayer())
                player->Stop();
        } else if (lost) {
            // Also releases a push of the lost segment blocked in it.
            lost->Stop();
        }
        m_streams.FillSlot(slot);
        return std::nullopt;
    }
    return code;
}

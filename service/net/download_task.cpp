/*
 * Wraps one of two download workers behind a single task and relays its reports to the owner.
 * Start picks the worker by mode and publishes it through an atomic pointer; the control calls
 * load that pointer and do nothing when their worker is absent. Calls that can set a worker going
 * check m_stopped before and after, so a Stop arriving in between still cancels what they began.
 */
#include "service/net/download_task.h"

#include <algorithm>
#include <climits>

#include "platform/http_listener.h"
#include "platform/range_download.h"
#include "service/session/play_session_types.h"
#include "service/net/segment_fetcher.h"

CDownloadTask::CDownloadTask(CMsgListener* owner, int rangeBytes, int maxConnections)
    : m_owner(owner), m_rangeBytes(rangeBytes), m_maxConnections(maxConnections)
{
}

CDownloadTask::~CDownloadTask()
{
    // Cancels first; the atomics are then cleared before the owners are deleted, so a late report
    // that enters StopWorker finds null instead of a worker being destroyed.
    Stop();
    // Each worker waits, as it goes, until none of its reports is still running.
    m_fetcher = nullptr;
    m_rangeDownload = nullptr;
    m_fetcherOwner.reset();
    m_rangeDownloadOwner.reset();
}

bool CDownloadTask::Start(const std::wstring& url, int mode)
{
    // The exchange lets only one caller through. An unknown mode uses up the start as well, so a
    // later Start with a valid mode returns false.
    if (m_stopped.load() || m_started.exchange(true))
        return false;
    if (mode == MEDIA_MODE_PROGRESSIVE) {
        m_rangeDownloadOwner = std::make_unique<CRangeDownload>(this, m_rangeBytes, m_maxConnections);
        // Published before SetUrl, so that a Stop from another thread can already reach the
        // worker.
        m_rangeDownload = m_rangeDownloadOwner.get();
        m_rangeDownloadOwner->SetUrl(url);
    } else if (mode == MEDIA_MODE_LIVE) {
        m_fetcherOwner = std::make_unique<CSegmentFetcher>(this, m_rangeBytes);
        m_fetcherOwner->SetDebugLog(m_debugLog);
        m_fetcher = m_fetcherOwner.get();
        m_fetcherOwner->SetPlayUrl(url);
    } else {
        return false;
    }
    // A Stop that came while the worker was being made may have found nothing to stop.
    if (m_stopped.load())
        StopWorker();
    return true;
}

void CDownloadTask::Stop()
{
    // The flag must be set before the pointers are read. Start stores the pointer first and reads
    // the flag later, so at least one side sees the other and the worker is cancelled.
    m_stopped = true;
    StopWorker();
}

void CDownloadTask::StopWorker()
{
    if (CRangeDownload* download = m_rangeDownload.load())
        download->CancelAll();
    if (CSegmentFetcher* fetcher = m_fetcher.load())
        fetcher->Stop();
}

void CDownloadTask::Resume()
{
    if (m_stopped.load())
        return;
    if (CRangeDownload* download = m_rangeDownload.load())
        download->Resume();
    if (CSegmentFetcher* fetcher = m_fetcher.load())
        fetcher->Restart();
    // Stop raced the resume: whatever it started is cancelled again.
    if (m_stopped.load())
        StopWorker();
}

void CDownloadTask::RestartAt(std::int64_t offset, int tag)
{
    CRangeDownload* download = m_rangeDownload.load();
    // An offset of 2147483647 passes and 2147483648 is refused, as the cast below could not hold
    // it. Live items have no range download and ignore the call.
    if (m_stopped.load() || !download || offset < 0 || offset > INT_MAX)
        return;
    download->RestartAt(static_cast<int>(offset), tag);
    if (m_stopped.load())
        StopWorker();
}

void CDownloadTask::StartFirstBlock(std::int64_t headerEnd)
{
    CRangeDownload* download = m_rangeDownload.load();
    if (m_stopped.load() || !download)
        return;
    // Out-of-range values are clamped here, not refused: -5 becomes 0 and 3000000000 becomes
    // 2147483647.
    download->Start(static_cast<int>(std::clamp<std::int64_t>(headerEnd, 0, INT_MAX)));
    if (m_stopped.load())
        StopWorker();
}

std::int64_t CDownloadTask::GetBlockLength()
{
    CRangeDownload* download = m_rangeDownload.load();
    return download ? download->GetBlockLength() : 0;
}

int CDownloadTask::OnMessage(int message, void* data, int length, int code, void* info)
{
    // After a failed transfer the worker has nothing left to do (a cancel, 14, is not a failure).
    if (message == MSG_NET_EVENT && IsHttpFailure(code))
        StopWorker();
    return m_owner ? m_owner->OnMessage(message, data, length, code, info) : 0;
}

DownloadTaskFactory DefaultDownloadTaskFactory()
{
    return [](CMsgListener* owner, const SessionParams& params) -> std::unique_ptr<IDownloadTask> {
        return std::make_unique<CDownloadTask>(owner, params.nRangeBytes, params.nMaxConnections);
    };
}

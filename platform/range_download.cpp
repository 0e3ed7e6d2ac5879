#include "platform/range_download.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "platform/text.h"

namespace {
// Job ids come from one counter, so two jobs started within the same tick never share an id.
std::atomic<int> g_nextJobId{1};
}  // namespace

CRangeDownload::CRangeDownload(CMsgListener* sink, int chunkSize, int maxConnections)
    : CRequestBase(0, 0), m_chunkSize(chunkSize), m_maxConnections(maxConnections), m_sink(sink)
{
    CRangeDownload::Reset();
}

CRangeDownload::~CRangeDownload()
{
    ShutdownJobs();
}

void CRangeDownload::Reset()
{
    CAutoLock report(m_reportLock);
    CAutoLock lock(m_jobsLock);
    m_jobs.clear();
    m_url.clear();
    m_rangeStart = 0;
    m_firstBlock = false;
    m_rangeEnd = 0;
    m_position = 0;
    m_holdRequested = false;
    m_rangesIgnored = false;
    m_bodyJob = 0;
}

int CRangeDownload::SetUrl(const std::wstring& url)
{
    Reset();
    {
        CAutoLock lock(m_jobsLock);
        m_url = url;
    }
    Resume();
    return 1;
}

int CRangeDownload::AddJob(int mode)
{
    int id = g_nextJobId.fetch_add(1);
    CAutoLock lock(m_jobsLock);
    for (const auto& [existingMode, existingId] : m_jobs)
        if (existingId == id) {
            id = g_nextJobId.fetch_add(1);
            break;
        }
    m_jobs.emplace_back(mode, id);
    return id;
}

bool CRangeDownload::SubmitJob(int id, int chunkSize, int start, int total)
{
    std::string url;
    {
        CAutoLock lock(m_jobsLock);
        url = WideToAnsi(m_url);
    }
    if (m_jobQueue->Submit(id, url, true, nullptr, 0, chunkSize, m_maxConnections, start, total))
        return true;
    RemoveJob(id);
    return false;
}

int CRangeDownload::Resume()
{
    if (!m_rangesIgnored.load())
        return StartContinuation(m_position.load());
    {
        CAutoLock lock(m_jobsLock);
        if (m_bodyJob != 0) {
            m_holdRequested = false;
            return 1;
        }
    }
    // The reader skips again what it has had.
    return StartContinuation(0);
}

int CRangeDownload::StartContinuation(int start)
{
    const int id = AddJob(kModeContinuation);
    m_holdRequested = false;
    m_position = start;
    return SubmitJob(id, m_chunkSize, start, -1) ? 1 : 0;
}

int CRangeDownload::Start(int headerEnd)
{
    if (headerEnd - 1 > m_rangeEnd.load())
        m_rangeEnd = headerEnd - 1;
    const int id = AddJob(kModeFirstBlock);
    m_firstBlock = true;
    if (SubmitJob(id, kFirstBlockChunk, m_rangeStart.load(), GetBlockLength()))
        return 1;
    m_firstBlock = false;
    return 0;
}

int CRangeDownload::RestartAt(int offset, int tag)
{
    const int blockEnd = static_cast<int>(std::min<std::int64_t>(std::int64_t{offset} + kRestartBlockExtra, INT_MAX));
    if (m_rangesIgnored.load()) {
        CAutoLock report(m_reportLock);
        CAutoLock lock(m_jobsLock);
        if (m_bodyJob != 0 && m_position.load() <= offset) {
            // Asking for the offset would only bring the file's first byte again: the body
            // arriving reaches the offset by itself, and the reader skips what comes before it.
            m_restartTag = tag;
            m_rangeEnd = blockEnd;
            m_holdRequested = false;
            return 1;
        }
    }
    if (m_firstBlock.load()) {
        std::vector<int> cancelled;
        {
            CAutoLock report(m_reportLock);
            CAutoLock lock(m_jobsLock);
            m_bodyJob = 0;
            for (auto it = m_jobs.begin(); it != m_jobs.end();) {
                if (it->first != kModeFirstBlock) {
                    cancelled.push_back(it->second);
                    it = m_jobs.erase(it);
                } else {
                    ++it;
                }
            }
            m_restartTag = tag;
        }
        // Cancelled without our lock: a job's callbacks take it under the job's lock.
        for (int id : cancelled)
            m_jobQueue->Cancel(id);
    } else {
        m_jobQueue->Cancel(-1);
        ClearJobs();
        // No job is listed now, so none reports until the continuation below starts.
        m_restartTag = tag;
    }
    m_rangeEnd = blockEnd;
    // A server that ignores Range gives the file from its first byte; the reader skips to the offset.
    return StartContinuation(m_rangesIgnored.load() ? 0 : offset);
}

void CRangeDownload::CancelAll()
{
    m_jobQueue->Cancel(-1);
    ClearJobs();
}

int CRangeDownload::GetJobMode(int id)
{
    CAutoLock lock(m_jobsLock);
    for (const auto& [mode, jobId] : m_jobs)
        if (jobId == id)
            return mode;
    return 0;
}

void CRangeDownload::RemoveJob(int id)
{
    CAutoLock report(m_reportLock);
    CAutoLock lock(m_jobsLock);
    for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it)
        if (it->second == id) {
            m_jobs.erase(it);
            return;
        }
}

void CRangeDownload::ClearJobs()
{
    CAutoLock report(m_reportLock);
    CAutoLock lock(m_jobsLock);
    m_jobs.clear();
    m_bodyJob = 0;
}

void CRangeDownload::NoteReply(int id, const HttpSizeInfo& sizes)
{
    if (!sizes.rangeIgnored)
        return;
    m_rangesIgnored = true;
    CAutoLock lock(m_jobsLock);
    // Only a job still listed: one cancelled meanwhile reads nothing more for us.
    for (const auto& [mode, jobId] : m_jobs)
        if (jobId == id && mode == kModeContinuation)
            m_bodyJob = id;
}

void CRangeDownload::ForgetBodyJob(int id)
{
    CAutoLock lock(m_jobsLock);
    if (m_bodyJob == id)
        m_bodyJob = 0;
}

int CRangeDownload::OnHttpOrderedData(void*, int id, void* bytes, int length, int offset, int bytesAfter, bool* hold)
{
    const int mode = GetJobMode(id);
    if (mode != kModeFirstBlock && mode != kModeContinuation) {
        std::free(bytes);  // a job we no longer track: nobody takes its bytes
        return 1;
    }
    // A total of 0 tells the sink the file's length is not known yet.
    RangeDataInfo info{mode, 0, bytesAfter < 0 ? 0 : offset + length + bytesAfter, false};
    const int taken = m_sink ? m_sink->OnMessage(MSG_STREAM_DATA, bytes, length, offset, &info) : 0;
    if (!taken)
        std::free(bytes);
    if (mode == kModeContinuation) {
        m_position = offset + length;
        if (info.hold && !m_holdRequested.load()) {
            if (hold)
                *hold = true;
            m_holdRequested = true;
        }
        // Let a running first-block job have the link for a moment.
        if (m_firstBlock.load() && m_firstBlockYieldMs.load() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_firstBlockYieldMs.load()));
    }
    return 1;
}

int CRangeDownload::OnHttpEvent(void*, int id, int rangeStart, int, int code, void* info, int extra)
{
    if (code == HTTPEVT_RECEIVING && info)
        NoteReply(id, *static_cast<const HttpSizeInfo*>(info));
    else if (IsHttpFailureOrCancel(code) || code == HTTPEVT_JOB_HELD || code == HTTPEVT_JOB_DONE)
        ForgetBodyJob(id);
    if (code == HTTPEVT_RANGE_DONE) {
        // Reported under the job's own lock, like its data: a restart or cancel stops the job under
        // that lock, so it waits for this report, and the job is no longer listed after it.
        if (GetJobMode(id) != 0 && m_sink)
            m_sink->OnMessage(MSG_NET_EVENT, nullptr, extra, code, info);
        return 0;
    }
    if (IsHttpFailure(code) || code == HTTPEVT_JOB_HELD || code == HTTPEVT_JOB_DONE) {
        BeforeJobEndReport(id, code);
        m_jobQueue->Cancel(id);
    }
    // A restart or cancel drops jobs under the report lock: a job it has dropped reports nothing
    // more, or its end would be taken for that of the job that replaced it.
    CAutoLock report(m_reportLock);
    const int mode = GetJobMode(id);
    if (mode == 0)
        return 0;
    if (code == HTTPEVT_JOB_HELD) {
        m_holdRequested = false;
    } else if (code == HTTPEVT_JOB_DONE) {
        RemoveJob(id);
        if (mode == kModeFirstBlock)
            m_firstBlock = false;
        RangeDataInfo done{mode, 1, 0, false, m_restartTag.load()};
        if (m_sink)
            m_sink->OnMessage(MSG_STREAM_DATA, nullptr, 0, rangeStart, &done);
        if (mode == kModeFirstBlock)
            return 0;
    }
    if (m_sink)
        m_sink->OnMessage(MSG_NET_EVENT, nullptr, extra, code, info);
    return 0;
}

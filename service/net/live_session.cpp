/*
 * Runs the request side of a live session: it opens a session or asks for a segment range by
 * range, retries what fails and ends what is no longer wanted. Each public call or restart ends
 * the current round by raising m_generation, and later steps carry the generation they belong to
 * and drop out once StaleLocked says it has passed. A request is described under m_mutex,
 * serialized by BuildBody under m_sendMutex, and handed to the job queue by Submit with neither
 * held. Failures go to FailRange, RestartRange or RestartSession, which send again until their
 * limit and then report through CallListener.
 */
#include "service/net/live_session.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"
#include "port/win32/clock.h"
#include "service/net/live_reply.h"
#include "service/protocol/protocol_doc.h"
#include "service/protocol/service_config.h"
#include "service/session/session_debug_log.h"

CLiveSession::CLiveSession(CHttpListener* listener, int rangeBytes)
    : CRequestBase(kRequestCapacity, kResponseCapacity, std::make_unique<CProtocolDoc>()),
      m_rangeSize(std::clamp(rangeBytes, kMinRangeBytes, kLiveMaxSegmentSize)),
      m_gate(listener)
{
}

CLiveSession::~CLiveSession()
{
    {
        std::unique_lock lock(m_mutex);
        // Set before the round ends, so StaleLocked is true for every generation and no thread can
        // begin another request.
        m_stopped = true;
        EndRoundLocked(lock);
    }
    // Comes before ShutdownJobs so that a thread pausing in WaitBackoff gives up at once instead
    // of sitting out the pause.
    m_wake.notify_all();
    ShutdownJobs();
    m_gate.Close();
}

CProtocolDoc& CLiveSession::Doc()
{
    // The cast relies on the constructor having passed a CProtocolDoc to the base.
    return *static_cast<CProtocolDoc*>(Document());
}

void CLiveSession::SetPlayUrl(const std::wstring& url)
{
    // Requests copy the URL under this lock, so a change affects those described later, not one
    // already being built.
    std::lock_guard lock(m_mutex);
    m_playUrl = url;
}

void CLiveSession::SetSessionId(const std::wstring& id)
{
    std::lock_guard lock(m_mutex);
    m_sessionId = id;
}

// Clears what belongs to one round. The URL, the session id, m_lastId and m_restarts stay:
// restarts are counted across rounds, and ids must keep rising.
void CLiveSession::ResetStateLocked()
{
    // Every thread still holding the old number is stale from here on.
    ++m_generation;
    m_phase = 0;
    m_segmentNumber = -1;
    m_startId = 0;
    m_startLength = 0;
    m_ranges.clear();
    m_segmentId = 0;
    m_header = LiveSegmentHeader{};
    m_nextRangeStart = 0;
    m_nextRangeWanted = false;
    m_blocks.Reset();
    m_delivered = 0;
    m_headerPending = false;
    m_completeSent = false;
    ClearResponseLocked();
}

// An id of 0 marks a request that is not running, so it is left out; a range pausing in
// RestartRange therefore adds nothing.
std::vector<int> CLiveSession::JobIdsLocked() const
{
    std::vector<int> ids;
    if (m_startId)
        ids.push_back(m_startId);
    for (const auto& record : m_ranges)
        if (record.requestId)
            ids.push_back(record.requestId);
    return ids;
}

int CLiveSession::NewIdLocked()
{
    // Tick-based like the service's other requests, but never repeated: a late report of an
    // earlier request can always be told apart.
    const int tick = static_cast<int>(port::TickNowMs() & 0x3FFFFFFF);
    // If the last id was 5000 and the tick is still 5000, the result is 5001.
    m_lastId = std::max(tick, m_lastId + 1);
    // INT_MAX is never kept as the last id, so the addition above cannot overflow, and 0 stays
    // free to mean no request.
    if (m_lastId <= 0 || m_lastId == INT_MAX)
        m_lastId = 1;
    return m_lastId;
}

int CLiveSession::FindRangeLocked(int id) const
{
    // Several idle records can hold 0, so it must not match any of them.
    if (id == 0)
        return -1;
    for (std::size_t i = 0; i < m_ranges.size(); ++i)
        if (m_ranges[i].requestId == id)
            return static_cast<int>(i);
    return -1;
}

std::vector<int> CLiveSession::EndRoundLocked(std::unique_lock<std::mutex>& lock)
{
    // Collected before the reset, which clears the records that hold the ids.
    std::vector<int> ids = JobIdsLocked();
    ResetStateLocked();
    // A request of the round that is being submitted right now is in the queue once this returns,
    // so cancelling the ids catches it.
    m_submitted.wait(lock, [&] { return m_submitting == 0; });
    return ids;
}

void CLiveSession::ClearResponseLocked()
{
    // Taken while m_mutex is held. Code holding m_lock must therefore not ask for m_mutex, or the
    // two could deadlock.
    CAutoLock base(m_lock);
    m_responseLength = 0;
    m_responseOverflow = false;
}

void CLiveSession::Start(int segmentNumber)
{
    std::vector<int> ids;
    std::uint64_t generation = 0;
    {
        std::unique_lock lock(m_mutex);
        if (m_stopped)
            return;
        ids = EndRoundLocked(lock);
        m_segmentNumber = segmentNumber;
        // Read under the same lock that set the segment number, so a competing Start makes this
        // round stale instead of mixing the two.
        generation = m_generation;
    }
    m_wake.notify_all();
    // Old jobs are cancelled before the new request goes out, with m_mutex released because
    // CancelJobs takes it itself.
    CancelJobs(ids);
    if (segmentNumber == -1)
        SendStart(generation);
    else
        SendFirstRange(generation);
}

void CLiveSession::Reset()
{
    std::vector<int> ids;
    {
        std::unique_lock lock(m_mutex);
        ids = EndRoundLocked(lock);
    }
    m_wake.notify_all();
    CancelJobs(ids);
}

void CLiveSession::Stop()
{
    std::vector<int> ids;
    {
        std::unique_lock lock(m_mutex);
        m_stopped = true;
        ids = EndRoundLocked(lock);
    }
    // A thread may have passed the stale check in CallListener just before m_stopped was set;
    // detaching the gate stops its call there.
    m_gate.Detach();
    m_wake.notify_all();
    CancelJobs(ids);
}

void CLiveSession::CancelJobs(const std::vector<int>& ids)
{
    std::vector<int> now;
    {
        std::lock_guard lock(m_mutex);
        const auto self = std::this_thread::get_id();
        for (const int id : ids) {
            bool deferred = false;
            for (auto& call : m_callbacks)
                if (call.jobId == id && call.thread != self) {
                    call.cancel = true;  // that thread holds the job's lock: it cancels when it leaves
                    deferred = true;
                    break;
                }
            if (!deferred)
                now.push_back(id);
        }
    }
    // Done without m_mutex, which the callbacks of a job need.
    for (const int id : now)
        m_jobQueue->Cancel(id);
}

void CLiveSession::CallListener(std::uint64_t generation, int id, int rangeStart, int rangeEnd, int code, void* info,
                                int extra)
{
    {
        // The lock covers just the check. The listener may call Start, Reset or Stop from inside
        // the event, and those lock m_mutex again.
        std::lock_guard lock(m_mutex);
        if (StaleLocked(generation))
            return;
    }
    CListenerGate::Call call(m_gate);
    if (CHttpListener* listener = call.Owner())
        listener->OnHttpEvent(this, id, rangeStart, rangeEnd, code, info, extra);
}

bool CLiveSession::WaitBackoff(std::uint64_t generation)
{
    std::unique_lock lock(m_mutex);
    // The predicate ignores spurious wakeups. The result is false when the round ended during the
    // pause, and the caller must then send nothing.
    m_wake.wait_for(lock, kRestartBackoff, [&] { return StaleLocked(generation); });
    return !StaleLocked(generation);
}

// ---- Requests ----

CLiveSession::OutgoingRequest CLiveSession::DownloadRequestLocked(const RangeRecord& record) const
{
    OutgoingRequest request;
    request.id = record.requestId;
    request.sessionId = record.sessionId;
    request.playUrl = m_playUrl;
    request.segment = m_segmentNumber;
    // Starts at position, not rangeStart, so a retry asks only for what is missing: a range
    // 0-307199 that has delivered 100000 bytes continues as 100000-307199.
    request.first = record.position;
    request.last = record.rangeEnd;
    return request;
}

std::vector<char> CLiveSession::BuildBody(const OutgoingRequest& request)
{
    // Held until the copy is made, because the document and m_request are shared by all requests
    // and another thread would overwrite them.
    std::lock_guard send(m_sendMutex);
    CProtocolDoc& doc = Doc();
    {
        CAutoLock lock(m_lock);
        doc.Clear();
        if (request.start) {
            doc.SetCommand(STRAVO_START);
            doc.SetValue(L"PLAYURL", request.playUrl);
        } else {
            char range[48];
            // The longest text, with two 11-character numbers, fits in 48 bytes. The first default
            // range gives "bytes=0-307199" and a line feed.
            std::snprintf(range, sizeof range, "bytes=%d-%d\n", request.first, request.last);
            doc.SetCommand(STRAVO_DOWNLOAD);
            doc.SetValue(L"SESSION_ID", request.sessionId);
            doc.SetValue(L"PLAYURL", request.playUrl);
            doc.SetValue(L"SEG_SEQNO", std::to_wstring(request.segment));
            doc.SetValue(L"RANGE", Utf8ToWide(range));
        }
    }
    // The empty result makes Submit return false, so a body that cannot be written is handled like
    // a job that did not start.
    if (!SerializeRequest())
        return {};
    return std::vector<char>(m_request.begin(), m_request.begin() + m_requestLength);
}

bool CLiveSession::Submit(std::uint64_t generation, const OutgoingRequest& request, const std::vector<char>& body)
{
    {
        std::lock_guard lock(m_mutex);
        if (StaleLocked(generation))
            return true;  // the round is over: nothing to send, nothing failed
        // Lengths are stored before the job exists, since its callbacks may run before the Submit
        // call below returns.
        if (request.start && request.id == m_startId)
            m_startLength = static_cast<int>(body.size());
        if (const int index = FindRangeLocked(request.id); index >= 0)
            m_ranges[static_cast<std::size_t>(index)].requestLength = static_cast<int>(body.size());
        // Counted under the same lock as the stale check: either this request sees that the round
        // is over, or EndRoundLocked sees the count and waits.
        ++m_submitting;
    }
    // No lock of the session is held here: the new job's callbacks take them.
    const bool submitted =
        !body.empty() && m_jobQueue->Submit(request.id, WideToUtf8(request.playUrl), false, body.data(),
                                            static_cast<int>(body.size()), 102400, 2, 0, -1);
    {
        std::lock_guard lock(m_mutex);
        --m_submitting;
    }
    // Reached on failure too; otherwise a thread in EndRoundLocked would wait forever.
    m_submitted.notify_all();
    return submitted;
}

void CLiveSession::SendStart(std::uint64_t generation)
{
    OutgoingRequest request;
    {
        std::lock_guard lock(m_mutex);
        if (StaleLocked(generation))
            return;
        m_phase = 1;
        m_startId = NewIdLocked();
        ClearResponseLocked();  // the reply is collected there
        request.start = true;
        request.id = m_startId;
        request.playUrl = m_playUrl;
    }
    // A START that cannot be submitted is reported at once, without the retries a range gets.
    if (!Submit(generation, request, BuildBody(request)))
        CallListener(generation, request.id, 0, 0, HTTPEVT_RECV_FAILED, nullptr, 0);
}

void CLiveSession::SendFirstRange(std::uint64_t generation)
{
    int index = 0;
    OutgoingRequest request;
    {
        std::lock_guard lock(m_mutex);
        if (StaleLocked(generation))
            return;
        m_phase = 2;
        RangeRecord record;
        record.sessionId = m_sessionId;
        record.requestId = NewIdLocked();
        record.first = true;
        // Provisional, as the segment's size is not known yet: with the smallest range size it is
        // 307199.
        record.rangeEnd = m_rangeSize - 1;  // fixed by the reply
        // Keeps the id of the first attempt even when a retry gives the record a new one, so the
        // segment's data has one id throughout.
        m_segmentId = record.requestId;
        m_ranges.push_back(std::move(record));
        // An index, not a reference, is carried out of the lock, because a later push_back can
        // move the records.
        index = static_cast<int>(m_ranges.size()) - 1;
        request = DownloadRequestLocked(m_ranges.back());
    }
    if (!Submit(generation, request, BuildBody(request)))
        FailRange(generation, index, request.id);
}

void CLiveSession::SendNextRange(std::uint64_t generation)
{
    int index = 0;
    OutgoingRequest request;
    {
        std::lock_guard lock(m_mutex);
        // m_nextRangeWanted is cleared once the last range is planned, so repeated calls send
        // nothing more.
        if (StaleLocked(generation) || m_phase != 2 || !m_nextRangeWanted || m_header.size <= 0)
            return;
        const std::int64_t start = m_nextRangeStart;
        std::int64_t length = m_rangeSize;
        if (start >= m_header.size) {
            m_nextRangeWanted = false;
            return;
        }
        // With a size of 700000, a range size of 307200 and a start of 614400, the length is cut
        // to 85600 and the range is 614400-699999.
        if (start + length >= m_header.size) {
            length = m_header.size - start;
            m_nextRangeWanted = false;
        }
        RangeRecord record;
        record.sessionId = m_sessionId;
        record.requestId = NewIdLocked();
        record.position = record.rangeStart = static_cast<int>(start);
        record.rangeEnd = static_cast<int>(start + length - 1);
        record.endFixed = true;
        m_nextRangeStart = static_cast<int>(start + length);
        m_ranges.push_back(std::move(record));
        index = static_cast<int>(m_ranges.size()) - 1;
        request = DownloadRequestLocked(m_ranges.back());
    }
    if (!Submit(generation, request, BuildBody(request)))
        FailRange(generation, index, request.id);
}

void CLiveSession::FailRange(std::uint64_t generation, int index, int failedId)
{
    // Bounded: every pass uses up one try.
    for (;;) {
        bool exhausted = false;
        int rangeStart = 0;
        int rangeEnd = 0;
        OutgoingRequest request;
        {
            std::lock_guard lock(m_mutex);
            if (StaleLocked(generation) || index < 0 || static_cast<std::size_t>(index) >= m_ranges.size())
                return;
            RangeRecord& record = m_ranges[static_cast<std::size_t>(index)];
            // A record that already has a newer request, or is done, ignores this late failure, so
            // one failed request costs one try.
            if (record.requestId != failedId || record.done)
                return;
            rangeStart = record.rangeStart;
            rangeEnd = record.rangeEnd;
            // tries starts at 1, so the first two failures send again and the third finds 3 and
            // gives up: three requests in all.
            if (record.tries >= kMaxTries) {
                record.requestId = 0;
                exhausted = true;
            } else {
                ++record.tries;
                // The new id is set before the old job is cancelled, so whatever that job still
                // reports no longer matches the record.
                record.requestId = NewIdLocked();
                record.headParsed = false;
                record.head.clear();
                record.result = 0;
                request = DownloadRequestLocked(record);
            }
        }
        CancelJobs({failedId});
        if (exhausted) {
            CallListener(generation, failedId, rangeStart, rangeEnd, HTTPEVT_RECV_FAILED, nullptr, 0);
            return;
        }
        if (Submit(generation, request, BuildBody(request)))
            return;
        // The new request did not start either; the next pass treats it as the failed one and uses
        // up another try.
        failedId = request.id;
    }
}

void CLiveSession::RestartRange(std::uint64_t generation, int index, int failedId, int result)
{
    bool giveUp = false;
    {
        std::lock_guard lock(m_mutex);
        if (StaleLocked(generation) || static_cast<std::size_t>(index) >= m_ranges.size() ||
            m_ranges[static_cast<std::size_t>(index)].requestId != failedId)
            return;
        if (m_restarts >= kMaxRestarts) {
            giveUp = true;
        } else {
            ++m_restarts;
            // Late reports of the old job find no record during the pause. tries is left alone,
            // since service results are limited by m_restarts instead.
            m_ranges[static_cast<std::size_t>(index)].requestId = 0;  // its reply is over
        }
    }
    if (giveUp) {
        Fail(generation, failedId, result);
        return;
    }
    CancelJobs({failedId});
    if (!WaitBackoff(generation))
        return;

    OutgoingRequest request;
    {
        std::lock_guard lock(m_mutex);
        if (StaleLocked(generation))
            return;
        // An unchanged generation means m_ranges was not cleared during the pause, so the index
        // still names the same range.
        RangeRecord& record = m_ranges[static_cast<std::size_t>(index)];
        record.requestId = NewIdLocked();
        record.headParsed = false;
        record.head.clear();
        record.result = 0;
        request = DownloadRequestLocked(record);
    }
    if (!Submit(generation, request, BuildBody(request)))
        FailRange(generation, index, request.id);
}

void CLiveSession::RestartSession(std::uint64_t generation, int result)
{
    bool giveUp = false;
    std::vector<int> ids;
    std::uint64_t restarted = 0;
    {
        std::unique_lock lock(m_mutex);
        if (StaleLocked(generation))
            return;
        if (m_restarts >= kMaxRestarts) {
            giveUp = true;
        } else {
            ++m_restarts;
            ids = EndRoundLocked(lock);
            // The old number is stale after EndRoundLocked, so the pause and the new START must
            // carry this one.
            restarted = m_generation;
        }
    }
    if (giveUp) {
        Fail(generation, 0, result);
        return;
    }
    m_wake.notify_all();
    CancelJobs(ids);
    if (WaitBackoff(restarted))
        SendStart(restarted);
}

void CLiveSession::Fail(std::uint64_t generation, int id, int result)
{
    std::vector<int> ids;
    std::uint64_t failed = 0;
    {
        std::unique_lock lock(m_mutex);
        if (StaleLocked(generation))
            return;
        ids = EndRoundLocked(lock);
        // The event is sent under the new generation; with the old one CallListener would drop it
        // as stale. A listener that starts again from the event finds the failed round already
        // ended.
        failed = m_generation;
    }
    CancelJobs(ids);
    // The listener gets a pointer to this local, which is valid only during the call.
    int value = result;
    CallListener(failed, id, 0, 0, LIVEEVT_LIVE_ERROR, &value, result);
}

// ---- Replies ----

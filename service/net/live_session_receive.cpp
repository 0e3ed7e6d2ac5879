/*
 * Takes in the HTTP callbacks of a live session: first the START reply, which opens it, then the
 * ranges of a segment, whose bytes reach the listener in order. Each callback registers a
 * CallbackScope, then matches its job id to the current phase under m_mutex.
 * TakeSegmentPieceLocked parses data pieces into m_blocks and Deliver hands them on, while
 * OnStartDone and OnRangeEnded decide whether to go on, retry, restart or fail. The listener is
 * called with m_mutex released, so a generation number read under the lock goes along, and work
 * from an earlier round is dropped.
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

// Registers a callback of a job while it runs on this thread. A Reset or Stop on another thread
// then leaves the job's cancelling to this thread (the job's lock is held here), and it happens
// when the callback ends.
class CLiveSession::CallbackScope {
public:
    CallbackScope(CLiveSession& session, int id) : m_session(session), m_id(id)
    {
        std::lock_guard lock(m_session.m_mutex);
        m_session.m_callbacks.push_back({std::this_thread::get_id(), id, false});
    }
    // Searches from the newest entry back, so a nested callback of the same job on this thread
    // removes its own record and not the outer one. The job is cancelled only after m_mutex is
    // released.
    ~CallbackScope()
    {
        bool cancel = false;
        {
            std::lock_guard lock(m_session.m_mutex);
            auto& calls = m_session.m_callbacks;
            const auto self = std::this_thread::get_id();
            for (auto it = calls.rbegin(); it != calls.rend(); ++it)
                if (it->thread == self && it->jobId == m_id) {
                    cancel = it->cancel;
                    // A reverse iterator's base() points one element further on, so
                    // std::next(it).base() is the forward iterator to the very element `it` names.
                    calls.erase(std::next(it).base());
                    break;
                }
        }
        if (cancel)
            m_session.m_jobQueue->Cancel(m_id);
    }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

private:
    CLiveSession& m_session;
    int m_id;
};

int CLiveSession::OnHttpData(void*, int id, int, int, DataChunk* chunk, int remaining)
{
    if (!chunk || !chunk->data || chunk->length <= 0)
        return 0;
    CallbackScope scope(*this, id);
    // `remaining` counts this piece too: with 5000 remaining and a piece of 1460, 3540 are still
    // to come.
    const int stillToCome = std::max(remaining - chunk->length, 0);
    std::uint64_t generation = 0;
    // Filled in under the lock and carried out after it, because the steps below call the listener
    // or send requests.
    PieceActions actions;
    int index = -1;
    bool startOverflow = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return 0;
        generation = m_generation;
        if (m_phase == 1 && id == m_startId) {
            if (AppendResponse(chunk->data, chunk->length) < 0) {
                startOverflow = true;
                // With the id cleared, later pieces and events of this START job no longer match
                // and are ignored.
                m_startId = 0;
            }
        } else if (m_phase == 2) {
            index = FindRangeLocked(id);
            if (index < 0 || m_ranges[static_cast<std::size_t>(index)].done)
                return 0;
            TakeSegmentPieceLocked(index, chunk->data, chunk->length, stillToCome, actions);
        } else {
            return 0;
        }
    }
    if (startOverflow) {
        // A START reply that does not fit the response buffer cannot be read.
        CancelJobs({id});
        CallListener(generation, id, 0, 0, HTTPEVT_RECV_FAILED, nullptr, 0);
        return 0;
    }
    if (actions.logSize) {
        if (CSessionDebugLog* log = m_debugLog.load())
            log->SegmentPrintf(actions.segment, ">> pStravoBlockInfo->m_iSegmentSizs:%d;iDownloadSize:%d;\r\n ",
                               actions.header.size, actions.firstDataBytes);
    }
    if (actions.headerEvent) {
        // While m_headerPending is set, Deliver offers nothing on any thread, so the listener sees
        // the header before the first data. The flag is cleared only in the same generation, as a
        // newer round may have a pending header of its own.
        CallListener(generation, id, actions.rangeStart, actions.rangeEnd, LIVEEVT_SEGMENT_HEADER, &actions.header, 0);
        std::lock_guard lock(m_mutex);
        if (generation == m_generation)
            m_headerPending = false;
    }
    if (actions.badHead)
        FailRange(generation, index, id);
    if (actions.sendNext)
        SendNextRange(generation);
    // A header event alone is reason enough to deliver: blocks from other ranges may have queued
    // up while the header held them back.
    if (actions.deliver || actions.headerEvent)
        Deliver();
    return 0;
}

// Runs under m_mutex. Until the reply's head is complete, the pieces gather in record.head; after
// that they go straight to the block queue at the range's position. Whatever must happen outside
// the lock is noted in `actions`.
void CLiveSession::TakeSegmentPieceLocked(int index, const char* data, int length, int stillToCome,
                                          PieceActions& actions)
{
    RangeRecord& record = m_ranges[static_cast<std::size_t>(index)];
    if (!record.headParsed) {
        // Bytes kept from earlier pieces, needed below to tell how much of the current piece
        // belongs to the head.
        const std::size_t before = record.head.size();
        const std::size_t take = std::min(static_cast<std::size_t>(length), kLiveHeadBufferSize - before);
        record.head.insert(record.head.end(), data, data + take);
        const std::string key = ServiceScrambleKey();
        const LiveReplyHead head = ParseLiveReplyHead(record.head.data(), record.head.size(), key);
        if (head.status == LiveReplyStatus::Incomplete && record.head.size() < kLiveHeadBufferSize)
            return;
        // The swap gives the memory back, which clear() would not. From here the head is either
        // parsed or given up.
        std::vector<unsigned char>().swap(record.head);
        // A head still incomplete with the buffer full is bad. So is one that ends within the
        // earlier bytes, since `used` would then not be positive.
        if (head.status != LiveReplyStatus::Ok || head.consumed <= before) {
            actions.badHead = true;
            return;
        }
        // The head may end inside this piece: what follows it here is segment data.
        const int used = static_cast<int>(head.consumed - before);
        data += used;
        length -= used;
        record.headParsed = true;
        record.result = head.header.result;
        if (record.result != 0)
            return;  // acted on when the reply ends
        // Only the first good reply of a segment sets the header; replies of later ranges find the
        // size known and leave it alone.
        if (m_header.size <= 0) {
            m_header = head.header;
            m_headerPending = true;
            actions.headerEvent = true;
            actions.header = head.header;
            actions.rangeStart = record.rangeStart;
        }
        if (record.first && !record.endFixed) {
            // The first reply decides how much the first range is: what it carries.
            const std::int64_t carried = static_cast<std::int64_t>(length) + stillToCome;
            const int end = static_cast<int>(std::min<std::int64_t>(carried, m_header.size));
            record.rangeEnd = end - 1;
            record.endFixed = true;
            m_nextRangeStart = end;
            m_nextRangeWanted = m_header.size > end;
            actions.logSize = true;
            actions.segment = m_segmentNumber;
            actions.header.size = m_header.size;
            actions.firstDataBytes = static_cast<int>(std::min<std::int64_t>(carried, INT_MAX));
        }
        actions.rangeEnd = record.rangeEnd;
    }

    // Bytes past the asked range are dropped: they would only duplicate or overrun.
    const int usable = std::clamp(record.rangeEnd + 1 - record.position, 0, length);
    if (usable > 0) {
        m_blocks.Add(record.position, data, usable);
        record.position += usable;
        m_restarts = 0;
        actions.deliver = true;
    }
    // The next range is asked for shortly before this one ends, to avoid a gap between them.
    // followUpSent limits each range to one such request, and OnRangeEnded checks the same flag.
    if (m_nextRangeWanted && !record.followUpSent && stillToCome < kNextRangeMargin) {
        record.followUpSent = true;
        actions.sendNext = true;
    }
}

// One thread at a time delivers, which keeps the blocks in order although m_mutex is open during
// the listener call. The others leave a mark and return.
void CLiveSession::Deliver()
{
    std::unique_lock lock(m_mutex);
    if (m_delivering) {
        m_deliverAgain = true;  // the thread delivering now takes these blocks too
        return;
    }
    m_delivering = true;
    for (;;) {
        m_deliverAgain = false;
        int offset = 0;
        int length = 0;
        int expected = 0;
        char* bytes = m_stopped || m_headerPending ? nullptr : m_blocks.Peek(offset, length, expected);
        if (!bytes) {
            if (m_deliverAgain)
                continue;
            break;
        }
        // The block is ours during the call, so a Reset meanwhile cannot free it under the listener.
        m_blocks.PopFront();
        const std::uint64_t generation = m_generation;
        // Bytes of the segment behind this block: size 1000, offset 200 and length 300 leave 500.
        const int after = std::max(m_header.size - offset - length, 0);
        const int id = m_segmentId;
        lock.unlock();
        int taken = 0;
        bool listening = false;
        {
            CListenerGate::Call call(m_gate);
            if (CHttpListener* listener = call.Owner()) {
                listening = true;
                taken = listener->OnHttpOrderedData(this, id, bytes, length, offset, after, nullptr);
            }
        }
        lock.lock();
        // A nonzero answer passes ownership of `bytes` to the listener, so it is not freed here.
        // Progress counts only if no new round began during the call.
        if (taken) {
            if (generation == m_generation)
                m_delivered = offset + length;
            continue;
        }
        // With nobody listening, or after the round changed, the block has no taker; it is already
        // out of the queue, so it is freed here.
        if (!listening || StaleLocked(generation)) {
            std::free(bytes);
            continue;
        }
        // Not taken: it goes back in front and is offered again after a pause.
        m_blocks.SetNextOffset(offset);
        // Add must hold its own copy once it returns, because the buffer is freed on the next
        // line.
        m_blocks.Add(offset, bytes, length);
        std::free(bytes);
        // The wait releases m_mutex, so new pieces can still be queued, and it ends early when the
        // round goes stale. m_delivering stays set, so no other thread can overtake the refused
        // block.
        m_wake.wait_for(lock, kRefusedRetry, [&] { return StaleLocked(generation); });
    }
    m_delivering = false;
    // Completion is measured by what the listener took, not by what arrived. m_completeSent is set
    // before the lock is released, so two threads cannot both report it.
    const bool complete = !m_stopped && m_header.size > 0 && m_delivered >= m_header.size && !m_completeSent;
    if (!complete)
        return;
    m_completeSent = true;
    const std::uint64_t generation = m_generation;
    const int id = m_segmentId;
    const int size = m_header.size;
    lock.unlock();
    CallListener(generation, id, 0, size - 1, HTTPEVT_JOB_DONE, nullptr, 0);
}

int CLiveSession::OnHttpEvent(void*, int id, int rangeStart, int rangeEnd, int code, void* info, int extra)
{
    CallbackScope scope(*this, id);
    std::uint64_t generation = 0;
    int index = -1;
    bool start = false;
    int requestLength = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return 0;
        generation = m_generation;
        // m_startId is 0 when no START is awaited, so an id of 0 must not match it.
        if (m_phase == 1 && id != 0 && id == m_startId) {
            start = true;
            requestLength = m_startLength;
        } else if (m_phase == 2 && (index = FindRangeLocked(id)) >= 0) {
            requestLength = m_ranges[static_cast<std::size_t>(index)].requestLength;
        } else {
            return 0;  // a request of an earlier round, or one given up
        }
    }

    switch (code) {
    case HTTPEVT_SENT:
        // The listener gets the length of the request in place of the event's own extra value.
        CallListener(generation, id, rangeStart, rangeEnd, code, info, requestLength);
        return 0;
    case HTTPEVT_RANGE_DONE:
        // The hold flag in `info` belongs to the job, not to the listener.
        CallListener(generation, id, rangeStart, rangeEnd, code, nullptr, extra);
        return 0;
    case HTTPEVT_JOB_DONE:
    case HTTPEVT_JOB_HELD:
        if (start)
            OnStartDone(generation, id);
        else
            OnRangeEnded(generation, index, id);
        return 0;
    case HTTPEVT_RECV_FAILED:
    case HTTPEVT_FAILED_18:
    case HTTPEVT_FAILED_20:
        // For a range these failures are judged by what arrived: OnRangeEnded ignores them if the
        // range is complete and otherwise retries or acts on the service's result. A START request
        // has no partial result to keep.
        if (!start) {
            OnRangeEnded(generation, index, id);
            return 0;
        }
        break;
    default:
        break;
    }

    if (IsHttpFailure(code)) {
        // The request is over: nothing more of it is taken, and the listener decides.
        {
            std::lock_guard lock(m_mutex);
            if (StaleLocked(generation))
                return 0;
            if (start)
                m_startId = 0;
            else if (FindRangeLocked(id) == index)
                m_ranges[static_cast<std::size_t>(index)].requestId = 0;
        }
        CancelJobs({id});
    }
    CallListener(generation, id, rangeStart, rangeEnd, code, info, extra);
    return 0;
}

void CLiveSession::OnStartDone(std::uint64_t generation, int id)
{
    std::vector<char> reply;
    {
        std::lock_guard lock(m_mutex);
        if (StaleLocked(generation) || id != m_startId)
            return;
        // Clearing the id claims the reply: a second end event for this job finds no match and
        // returns.
        m_startId = 0;
        // m_lock guards the response buffer and is taken inside m_mutex; the opposite order
        // elsewhere could deadlock. An overflowed response leaves `reply` empty, which then counts
        // as unreadable.
        CAutoLock base(m_lock);
        if (!m_responseOverflow)
            reply.assign(m_response.begin(), m_response.begin() + m_responseLength);
    }
    CancelJobs({id});

    CProtocolDoc document;
    // The size must exceed the magic, so the comparison stays in bounds and Parse gets at least
    // one byte.
    const bool readable = reply.size() > kServiceMagicSize &&
                          std::memcmp(reply.data(), kServiceMagic, kServiceMagicSize) == 0 &&
                          document.Parse(reply.data() + kServiceMagicSize,
                                         static_cast<int>(reply.size() - kServiceMagicSize));
    if (!readable) {
        CallListener(generation, id, 0, 0, HTTPEVT_RECV_FAILED, nullptr, 0);
        return;
    }
    std::wstring sessionId;
    std::wstring resultText;
    document.GetValue(L"SESSION_ID", sessionId);
    document.GetValue(L"RESULT", resultText);
    const int result = WStrToInt(resultText.c_str());
    if (result == KXRESULT_OK) {
        {
            std::lock_guard lock(m_mutex);
            if (StaleLocked(generation))
                return;
            // Stored before the listener hears of it and before the first range is sent. The event
            // carries a pointer to the local string, valid only during the call.
            m_sessionId = sessionId;
        }
        CallListener(generation, id, 0, 0, LIVEEVT_SESSION_OPENED, &sessionId, 0);
        SendFirstRange(generation);
    } else if (result == KXRESULTERR_CHANNELPAUSED) {
        RestartSession(generation, result);
    } else {
        Fail(generation, id, result);
    }
}

void CLiveSession::OnRangeEnded(std::uint64_t generation, int index, int id)
{
    enum class Next { Nothing, Retry, ServiceResult } next = Next::Nothing;
    int result = 0;
    bool sendNext = false;
    {
        std::lock_guard lock(m_mutex);
        // The cast also turns a negative index into a huge one, which fails the bounds check.
        if (StaleLocked(generation) || static_cast<std::size_t>(index) >= m_ranges.size())
            return;
        RangeRecord& record = m_ranges[static_cast<std::size_t>(index)];
        // The range may already have been given to another request; the end of the old one must
        // not touch it.
        if (record.requestId != id)
            return;
        if (record.headParsed && record.result != 0) {
            next = Next::ServiceResult;
            // `position` is the next byte wanted, so a range ending at 102399 is complete at
            // 102400.
            result = record.result;
        } else if (record.headParsed && record.endFixed && record.position > record.rangeEnd) {
            record.done = true;  // a failure after every asked byte came changes nothing
            if (m_nextRangeWanted && !record.followUpSent) {
                record.followUpSent = true;
                sendNext = true;
            }
        } else {
            next = Next::Retry;  // cut short, or shorter than asked: the rest is asked for again
        }
    }
    switch (next) {
    case Next::Retry:
        FailRange(generation, index, id);
        break;
    case Next::ServiceResult:
        // A restart code renews the whole session, a lack of resources or a paused channel only
        // this range; any other code ends in failure.
        switch (result) {
        case KXRESULTERR_RESTART:
            RestartSession(generation, result);
            break;
        case KXRESULTERR_NORESOURCE:
        case KXRESULTERR_CHANNELPAUSED:
            RestartRange(generation, index, id, result);
            break;
        default:
            Fail(generation, id, result);
            break;
        }
        break;
    case Next::Nothing:
        CancelJobs({id});
        break;
    }
    if (sendNext)
        SendNextRange(generation);
    Deliver();
}

/*
 * Fetches one URL as a series of byte ranges, or as a single exchange when there is a request
 * body, and passes progress and data to the owner. Submit lists a job and starts its first range;
 * after that the reports of its connections, made on their own threads, drive it. Each finished
 * range leads to another on the same socket, to another on a new connection, or to the job's end
 * with its last connection. The queue keeps only weak references, so a job holds itself alive
 * until that end. The range cursor and the stop and failure flags change under m_jobLock.
 */
#include "platform/http_job.h"

#include <algorithm>

std::shared_ptr<CHttpJob> CHttpJob::Create(std::shared_ptr<HttpJobQueueShared> queue, const HttpJobParams& params)
{
    std::shared_ptr<CHttpJob> job(new CHttpJob(std::move(queue), params));
    // This self-reference keeps the job alive once Submit has returned, since the queue's list is
    // weak. ReleaseSelf breaks the cycle, so every way a started job can end must reach it.
    job->m_self = job;
    return job;
}

// m_gate is read from m_queue because the parameter has already been moved from. The floor of 1 on
// the chunk size keeps a range from being empty and the cursor from standing still.
CHttpJob::CHttpJob(std::shared_ptr<HttpJobQueueShared> queue, const HttpJobParams& params)
    : m_queue(std::move(queue)),
      m_gate(m_queue->gate),
      m_blocks(params.startOffset),
      m_url(params.url),
      m_totalLength(params.totalLength),
      m_nextRangeStart(params.startOffset),
      m_id(params.id),
      m_maxConnections(std::max(params.maxConnections, 1)),
      m_chunkSize(std::max(params.chunkSize, 1)),
      m_ordered(params.ordered),
      m_oneExchange(params.body && params.bodyLength > 0),
      m_deadlineMs(params.deadlineMs)
{
    // Copied because connections are created later, when the caller's buffer may be gone.
    if (params.body && params.bodyLength > 0)
        m_body.assign(params.body, params.body + params.bodyLength);
    // Large chunks fix the limit at two connections, whatever the caller asked for, more or fewer.
    if (m_chunkSize >= kTwoConnectionChunk)
        m_maxConnections = 2;
}

CHttpJob::~CHttpJob()
{
    DestroyConnections(m_active);
    DestroyConnections(m_finished);
}

// Must be called without m_jobLock: a connection waited for here may still need that lock to
// finish its final report. The job's destructor can run on a connection's thread, which must not
// wait for itself.
void CHttpJob::DestroyConnections(std::vector<std::unique_ptr<CHttpConnection>>& connections)
{
    const auto self = std::this_thread::get_id();
    for (auto& connection : connections) {
        // The connection whose final report is running on this thread touches nothing after it.
        if (connection->RunThread() != self) {
            connection->Stop();
            connection->Handle().Wait();
        }
        connection.reset();
    }
    connections.clear();
}

bool CHttpJob::Start()
{
    // Any result but 2 counts as not started. A start offset of 500 with a total length of 500
    // leaves nothing to fetch, so Start returns false.
    CAutoLock lock(m_jobLock);
    if (StartNextRange() == 2)
        return true;
    m_self.reset();  // never ran; the caller's reference is the last
    return false;
}

void CHttpJob::SetOrderedStart(int offset)
{
    CAutoLock lock(m_jobLock);
    m_blocks.Clear();
    m_blocks.SetNextOffset(offset);
}

// Silences the owner and asks the connections to end, without waiting for them. The last one's
// final report then unlists and releases the job.
void CHttpJob::Stop()
{
    CAutoLock lock(m_jobLock);
    m_ownerActive = false;
    if (m_stopped && m_active.empty())
        return;
    m_stopped = true;
    for (auto& connection : m_active)
        connection->Stop();
}

// Returns 2 when a connection was started, 1 when the owner holds the job, 0 when no further range
// may or need be asked for, and -1 when the thread did not start. The caller holds m_jobLock.
int CHttpJob::StartNextRange()
{
    if (m_stopped || m_failed)
        return 0;
    if (m_totalLength >= 0 && m_nextRangeStart >= m_totalLength)
        return 0;
    // A second range would send the request body again.
    if (m_oneExchange && m_exchangeStarted)
        return 0;
    if (m_hold)
        return 1;
    const int start = m_nextRangeStart;
    const int length = NextRangeLength();
    auto connection = std::make_unique<CHttpConnection>(m_id, this, m_url, start, start + length - 1,
                                                        m_body.empty() ? nullptr : m_body.data(),
                                                        static_cast<int>(m_body.size()));
    connection->SetDeadline(m_deadlineMs);
    CHttpConnection* started = connection.get();
    m_active.push_back(std::move(connection));
    if (!started->Start()) {
        m_active.pop_back();
        return -1;
    }
    // The cursor moves only once the thread runs, so a failed start leaves the range unclaimed.
    m_nextRangeStart += length;
    m_exchangeStarted = true;
    return 2;
}

// An unknown total, held as a negative number, gives a full chunk. With a total of 2500, chunks of
// 1000 and the cursor at 2000, only 500 are left, so the last range is 2000 to 2499.
int CHttpJob::NextRangeLength() const
{
    int length = m_chunkSize;
    if (m_totalLength >= 0 && length > m_totalLength - m_nextRangeStart)
        length = m_totalLength - m_nextRangeStart;
    return length;
}

// Claims the range by moving the cursor. The caller checks first that something is left, or the
// length would be zero or less.
std::pair<int, int> CHttpJob::TakeNextRange()
{
    const int start = m_nextRangeStart;
    const int length = NextRangeLength();
    m_nextRangeStart += length;
    return {start, length};
}

void CHttpJob::ForwardEvent(void* sender, int rangeStart, int rangeEnd, int code, void* info, int extra)
{
    {
        // The lock covers the flag only, so an owner busy with an event does not hold up the data
        // of other connections.
        CAutoLock lock(m_jobLock);
        if (!m_ownerActive)
            return;
    }
    CListenerGate::Call call(*m_gate);
    if (CHttpListener* owner = call.Owner())
        owner->OnHttpEvent(sender, m_id, rangeStart, rangeEnd, code, info, extra);
}

// The connection is kept, not deleted, because its thread is still inside the report that led
// here. It goes at a later HTTPEVT_CHECKNET or with the job.
void CHttpJob::MoveToFinished(void* connection)
{
    const auto found = std::find_if(m_active.begin(), m_active.end(),
                                    [&](const auto& active) { return active.get() == connection; });
    if (found == m_active.end())
        return;
    m_finished.push_back(std::move(*found));
    m_active.erase(found);
}

int CHttpJob::OnHttpEvent(void* sender, int, int rangeStart, int rangeEnd, int code, void* info, int extra)
{
    switch (code) {
    case HTTPEVT_CHECKNET: {
        // Connections that made their final report go now; their threads end right after it.
        std::vector<std::unique_ptr<CHttpConnection>> done;
        {
            // Taken out under the lock but destroyed outside it: a finished connection may still
            // be in ForwardEvent, which takes this lock, and waiting for it here would deadlock.
            CAutoLock lock(m_jobLock);
            done.swap(m_finished);
        }
        DestroyConnections(done);
        ForwardEvent(sender, rangeStart, rangeEnd, code, info, extra);
        return 0;
    }
    case HTTPEVT_NETREADY:
    case HTTPEVT_CONNECTING:
    case HTTPEVT_CONNECTED:
    case HTTPEVT_SENDING:
    case HTTPEVT_SENT:
        ForwardEvent(sender, rangeStart, rangeEnd, code, info, extra);
        return 0;
    case HTTPEVT_RECEIVING: {
        if (auto* sizes = static_cast<HttpSizeInfo*>(info)) {
            CAutoLock lock(m_jobLock);
            if (sizes->wholeBodyOffered && m_totalLength < 0 && !m_oneExchange && sizes->contentLength > 0) {
                // The server ignores Range: its one body is the whole resource, read on this
                // connection; no other range could be had from it.
                m_totalLength = sizes->contentLength;
                // Moving the cursor to the end stops further ranges. If 0 to 999 was asked for and
                // a body of 5000 came, both values become 5000, and the connection reads
                // wholeBodyTaken once this call returns.
                m_nextRangeStart = m_totalLength;
                sizes->wholeBodyTaken = true;
            } else if (sizes->totalLength > 0 && (m_totalLength < 0 || sizes->totalLength < m_totalLength)) {
                // A known length can only shrink: after 5000, a report of 4200 is taken and one of
                // 6000 is ignored.
                m_totalLength = sizes->totalLength;
            }
        }
        ForwardEvent(sender, rangeStart, rangeEnd, code, info, extra);
        return 0;
    }
    case HTTPEVT_CHECKNET_FAILED:
    case HTTPEVT_CONNECT_FAILED:
    case HTTPEVT_SEND_FAILED:
    case HTTPEVT_RECV_FAILED:
    case HTTPEVT_CANCELLED: {
        bool ended = false;
        {
            CAutoLock lock(m_jobLock);
            MoveToFinished(sender);
            // Other connections still finish their current ranges; the last to end closes the job.
            m_failed = true;  // no further range after a failure
            ended = m_active.empty();
        }
        // A job whose last connection failed has ended: its owner no longer finds it listed.
        if (ended)
            Unlist();
        ForwardEvent(sender, rangeStart, rangeEnd, code, info, extra);
        if (ended)
            ReleaseSelf();
        return 0;
    }
    case HTTPEVT_RANGE_DONE: {
        // The decision is made under m_jobLock, but End runs after the lock is released, because
        // it may destroy the job and the lock with it.
        const Ending ending = OnRangeDone(sender, rangeStart, rangeEnd, static_cast<RangeHandover*>(info));
        if (ending != Ending::None)
            End(ending, rangeStart, rangeEnd);
        return 0;
    }
    default:
        return 0;
    }
}

CHttpJob::Ending CHttpJob::OnRangeDone(void* connection, int rangeStart, int rangeEnd, RangeHandover* handover)
{
    CAutoLock lock(m_jobLock);
    // The owner is asked before the next range is chosen, so a hold it sets through m_hold takes
    // effect at once.
    if (m_ownerActive) {
        CListenerGate::Call call(*m_gate);
        if (CHttpListener* owner = call.Owner())
            owner->OnHttpEvent(nullptr, m_id, rangeStart, rangeEnd, HTTPEVT_RANGE_DONE, &m_hold, 0);
    }
    // The next range goes on this connection's open socket when it can take one: no new thread
    // and no new connection between ranges.
    if (handover && handover->canContinue && !m_oneExchange && !m_stopped && !m_failed && !m_hold &&
        !(m_totalLength >= 0 && m_nextRangeStart >= m_totalLength)) {
        // The connection stays in m_active, since this report was not its final one.
        const auto [start, length] = TakeNextRange();
        handover->continued = true;
        handover->start = start;
        handover->end = start + length - 1;
        return Ending::None;
    }
    MoveToFinished(connection);
    if (!m_active.empty())
        return Ending::None;  // the job ends with its last connection
    // Nothing more to tell: the owner stopped the job, or the connection that failed reports the
    // failure itself.
    if (m_stopped || m_failed)
        return Ending::Silent;

    Ending ending = Ending::None;
    // Stopped and failed were ruled out under this same lock, so 0 can only mean that no range is
    // left.
    switch (StartNextRange()) {
    case 2:
        return Ending::None;
    case 1:
        ending = Ending::Held;
        break;
    case 0:
        ending = Ending::Done;
        break;
    default:
        ending = Ending::Failed;
        break;
    }
    if (ending == Ending::Done && m_ordered) {
        // Every range has arrived: a block still here was refused by the owner or sits behind a
        // gap, and no later data will ever move it. Offer once more, then give up on it.
        DeliverBlocks();
        if (!m_blocks.Empty()) {
            m_blocks.Clear();
            // Ending as done would tell the owner that data with a gap or a refused block is
            // complete.
            ending = Ending::Failed;
        }
    }
    return ending;
}

// The caller must not hold m_jobLock. A silent ending sends no event but still unlists and
// releases the job.
void CHttpJob::End(Ending ending, int rangeStart, int rangeEnd)
{
    // Unlisted first: an owner that hears of the end finds the queue without the job.
    Unlist();
    switch (ending) {
    case Ending::Done:
        ForwardEvent(this, rangeStart, rangeEnd, HTTPEVT_JOB_DONE, &m_hold, 0);
        break;
    case Ending::Held:
        ForwardEvent(this, rangeStart, rangeEnd, HTTPEVT_JOB_HELD, &m_hold, 0);
        break;
    case Ending::Failed:
        ForwardEvent(this, rangeStart, rangeEnd, HTTPEVT_RECV_FAILED, nullptr, 0);
        break;
    default:
        break;
    }
    ReleaseSelf();
}

// `remaining` counts from this chunk to the range's end, so offset plus remaining is one past that
// end: 600 plus 400 gives 1000 for a range ending at 999. When this equals the total length, no
// range follows and none is opened early. With an unknown length none is opened early either.
int CHttpJob::OnHttpData(void*, int, int rangeStart, int offset, DataChunk* chunk, int remaining)
{
    if (!chunk || !chunk->data || chunk->length <= 0)
        return 0;
    CAutoLock lock(m_jobLock);
    if (m_stopped)
        return 0;
    // Unordered chunks go out as they arrive, and the owner places them by offset. Ordered ones
    // are queued first, so a later range's data can wait for an earlier one's.
    if (!m_ordered) {
        if (!m_ownerActive)
            return 0;
        CListenerGate::Call call(*m_gate);
        if (CHttpListener* owner = call.Owner())
            owner->OnHttpData(this, m_id, rangeStart, offset, chunk, remaining);
        return 0;
    }
    m_blocks.Add(offset, chunk->data, chunk->length);
    DeliverBlocks();

    // Open the next range shortly before this one ends, so the link never idles between ranges.
    if (!m_oneExchange && m_totalLength >= 0 && offset + remaining != m_totalLength &&
        remaining - chunk->length <= PrefetchMargin() &&
        static_cast<int>(m_active.size()) < m_maxConnections)
        StartNextRange();
    return 0;
}

void CHttpJob::DeliverBlocks()
{
    if (!m_ownerActive)
        return;
    CListenerGate::Call call(*m_gate);
    CHttpListener* owner = call.Owner();
    int offset = 0;
    int length = 0;
    int expected = 0;
    // The flag is tested each round because the owner may cancel the job from inside the callback.
    while (owner && m_ownerActive) {
        char* bytes = m_blocks.Peek(offset, length, expected);
        if (!bytes)
            break;
        // Bytes still to come after this block: with a total of 5000, a block of 1000 at offset
        // 3000 leaves 1000. An unknown total gives -1.
        const int after = m_totalLength >= 0 ? m_totalLength - offset - length : -1;
        if (!owner->OnHttpOrderedData(this, m_id, bytes, length, offset, after, &m_hold))
            break;  // not taken: offered again with the next data
        m_deliveredInOrder += length;
        m_blocks.PopFront();
    }
}

// The job shares ownership of the list and its lock, so this works even after the queue object is
// gone. Entries whose job no longer exists are dropped along the way.
void CHttpJob::Unlist()
{
    CAutoLock lock(m_queue->lock);
    auto& jobs = m_queue->jobs;
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(),
                              [this](const std::weak_ptr<CHttpJob>& job) {
                                  const auto held = job.lock();
                                  return !held || held.get() == this;
                              }),
               jobs.end());
}

// Moving into a local empties m_self first, so the job is destroyed at the end of this scope
// unless Submit or Cancel still holds a reference.
void CHttpJob::ReleaseSelf()
{
    // May destroy this job here; nothing touches it afterwards.
    std::shared_ptr<CHttpJob> self = std::move(m_self);
}

CHttpJobQueue::CHttpJobQueue(CHttpListener* owner) : m_shared(std::make_shared<HttpJobQueueShared>())
{
    m_shared->gate = std::make_shared<CListenerGate>(owner);
}

CHttpJobQueue::~CHttpJobQueue()
{
    DestroyAll();
}

bool CHttpJobQueue::Submit(int id, const std::string& url, bool ordered, const char* body, int bodyLength,
                           int chunkSize, int maxConnections, int startOffset, int totalLength)
{
    HttpJobParams params;
    params.id = id;
    params.url = url;
    params.ordered = ordered;
    params.body = body;
    params.bodyLength = bodyLength;
    params.chunkSize = chunkSize;
    params.maxConnections = maxConnections;
    params.startOffset = startOffset;
    params.totalLength = totalLength;
    return Submit(params);
}

bool CHttpJobQueue::Submit(const HttpJobParams& params)
{
    std::shared_ptr<CHttpJob> job = CHttpJob::Create(m_shared, params);
    {
        CAutoLock lock(m_shared->lock);
        // Listed before it starts, so a job that ends at once still finds its entry to remove.
        m_shared->jobs.push_back(job);
    }
    if (job->Start())
        return true;
    // Nothing runs: take it out again; no thread refers to it.
    {
        CAutoLock lock(m_shared->lock);
        auto& jobs = m_shared->jobs;
        jobs.erase(std::remove_if(jobs.begin(), jobs.end(),
                                  [&](const std::weak_ptr<CHttpJob>& listed) { return listed.lock() == job; }),
                   jobs.end());
    }
    job->Stop();
    return false;
}

// An id of -1 stops every listed job; any other id stops the first match only. Jobs leave the list
// here, before their threads have ended.
void CHttpJobQueue::Cancel(int id)
{
    std::vector<std::shared_ptr<CHttpJob>> stopping;
    {
        CAutoLock lock(m_shared->lock);
        auto& jobs = m_shared->jobs;
        for (auto it = jobs.begin(); it != jobs.end();) {
            auto job = it->lock();
            if (!job) {
                it = jobs.erase(it);
                continue;
            }
            if (id == -1 || job->GetId() == id) {
                // The strong reference keeps the job alive until Stop returns, even if its last
                // connection ends meanwhile.
                stopping.push_back(std::move(job));
                it = jobs.erase(it);
                if (id != -1)
                    break;
            } else {
                ++it;
            }
        }
    }
    // Stopped outside the queue lock: a job's callbacks may cancel while holding its lock.
    for (auto& job : stopping)
        job->Stop();
}

// Cancel does not wait, so connection threads may still be ending when the gate closes; each job
// shares ownership of the gate and can still use it.
void CHttpJobQueue::DestroyAll()
{
    Cancel(-1);
    m_shared->gate->Close();
}

// Cancelled jobs are not counted, even while their threads are still winding down.
std::size_t CHttpJobQueue::Count() const
{
    CAutoLock lock(m_shared->lock);
    return m_shared->jobs.size();
}

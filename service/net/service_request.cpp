/*
 * Runs a request's HTTP jobs by id. NewJobLocked makes an id current under the lock, SubmitJob
 * hands the job to the queue, and clearing the id disowns whatever that job still reports. A
 * derived request builds its body first and copies it with RequestBodyLocked before submitting.
 */
#include "service/net/service_request.h"

#include "platform/http_limits.h"
#include "port/win32/clock.h"
#include "service/stores/config_doc.h"
#include "service/protocol/protocol_doc.h"
#include "service/net/request_job.h"
#include "service/service_hub.h"

CServiceRequest::CServiceRequest(CServiceHub* hub, int requestCapacity, int responseCapacity,
                                 std::unique_ptr<CRequestDocument> document)
    : CRequestBase(requestCapacity, responseCapacity, std::move(document)), m_hub(hub)
{
}

bool CServiceRequest::JobRunning() const
{
    CAutoLock lock(m_lock);
    return m_jobId != 0;
}

CProtocolDoc& CServiceRequest::Doc() const
{
    return static_cast<CProtocolDoc&>(*Document());
}

int CServiceRequest::ForgetJobLocked()
{
    const int id = m_jobId;
    m_jobId = 0;
    return id;
}

void CServiceRequest::CancelJobs()
{
    {
        CAutoLock lock(m_lock);
        // Forgotten first, so a report arriving during the cancel already finds no current job.
        ForgetJobLocked();
    }
    m_jobQueue->Cancel(-1);
}

std::string CServiceRequest::ServiceAddress() const
{
    std::string address;
    CConfigDoc* config = m_hub ? m_hub->ConfigDoc() : nullptr;
    if (!config || !config->GetServerAddr(address))
        return {};
    return address;
}

int CServiceRequest::NewJobLocked()
{
    // Counts on from m_lastId, not m_jobId, which returns to 0 whenever a job ends or is
    // forgotten.
    m_lastId = NextRequestJobId(m_lastId);
    m_jobId = m_lastId;
    return m_jobId;
}

std::vector<char> CServiceRequest::RequestBodyLocked() const
{
    return std::vector<char>(m_request.begin(), m_request.begin() + m_requestLength);
}

bool CServiceRequest::SubmitJob(int id, const std::string& url, bool ordered, const std::vector<char>& body,
                                JobLimit limit)
{
    HttpJobParams params;
    params.id = id;
    params.url = url;
    params.ordered = ordered;
    // An empty body becomes null with length 0, as for a package download.
    params.body = body.empty() ? nullptr : body.data();
    params.bodyLength = static_cast<int>(body.size());
    params.chunkSize = kRequestChunkSize;
    params.maxConnections = kRequestMaxConnections;
    // The deadline is a point in time, now plus the limit; for IdleOnly the field keeps its
    // default.
    if (limit == JobLimit::WholeRequest)
        params.deadlineMs = port::TickNowMs() + GetHttpTransportLimits().serviceRequestLimitMs;
    if (m_jobQueue->Submit(params))
        return true;
    CAutoLock lock(m_lock);
    // Compared first, so that a different job made current in the meantime is not cleared.
    if (IsCurrentLocked(id))
        m_jobId = 0;
    return false;
}

#include "service/hot_list_request.h"

#include <string>
#include <vector>

#include "service/config_doc.h"
#include "service/long_reply_reading.h"
#include "service/protocol_doc.h"
#include "service/request_job.h"
#include "service/request_messages.h"
#include "service/service_hub.h"

CHotListRequest::CHotListRequest(CServiceHub* hub)
    : CRequestBase(kRequestCapacity, kResponseCapacity, std::make_unique<CProtocolDoc>()), m_hub(hub)
{
}

CHotListRequest::~CHotListRequest()
{
    ShutdownJobs();
}

CProtocolDoc& CHotListRequest::Doc() const
{
    return static_cast<CProtocolDoc&>(*Document());
}

void CHotListRequest::Reset()
{
    CAutoLock lock(m_lock);
    CRequestBase::Reset();
    m_mode = 0;
}

int CHotListRequest::BuildRequest()
{
    CAutoLock lock(m_lock);
    Reset();
    Doc().SetCommand(STRAVO_QUERY_HOT);
    return SerializeRequest();
}

int CHotListRequest::ForgetJobLocked()
{
    const int id = m_jobId;
    m_jobId = 0;
    return id;
}

bool CHotListRequest::Busy() const
{
    CAutoLock lock(m_lock);
    return m_jobId != 0;
}

int CHotListRequest::Cancel()
{
    {
        CAutoLock lock(m_lock);
        ForgetJobLocked();
        m_mode = 0;
    }
    // Never under the request's lock: a job delivering bytes holds its own lock while it waits
    // for ours.
    m_jobQueue->Cancel(-1);
    return 1;
}

int CHotListRequest::Send()
{
    // Two replies must never share the response buffer.
    Cancel();
    CConfigDoc* config = m_hub ? m_hub->ConfigDoc() : nullptr;
    if (!config || !BuildRequest())
        return 0;
    std::string address;
    if (!config->GetServerAddr(address))
        return 0;

    int id = 0;
    std::vector<char> body;
    {
        CAutoLock lock(m_lock);
        m_mode = 1;
        m_lastId = NextRequestJobId(m_lastId);
        id = m_jobId = m_lastId;
        body.assign(m_request.begin(), m_request.begin() + m_requestLength);
    }
    // The bare "host:port": the service answers at its root.
    if (m_jobQueue->Submit(id, address, false, body.data(), static_cast<int>(body.size()), kRequestChunkSize,
                           kRequestMaxConnections, 0, -1))
        return 1;
    CAutoLock lock(m_lock);
    if (IsCurrentLocked(id)) {
        m_jobId = 0;
        m_mode = 0;
    }
    return 0;
}

int CHotListRequest::OnHttpData(void*, int id, int, int, DataChunk* chunk, int)
{
    {
        CAutoLock lock(m_lock);
        if (!IsCurrentLocked(id))
            return 0;
    }
    // A reply that does not fit comes back as HTTPEVT_RECV_FAILED: a cut list is no list.
    return AppendResponseChunk(id, chunk);
}

int CHotListRequest::OnHttpEvent(void*, int id, int, int, int code, void*, int)
{
    if (code != HTTPEVT_JOB_DONE && !IsHttpFailureOrCancel(code))
        return 0;
    {
        CAutoLock lock(m_lock);
        if (!IsCurrentLocked(id))
            return 0;
        ForgetJobLocked();
        if (code == HTTPEVT_JOB_DONE) {
            if (m_mode == 1)
                ReadReplyLocked();
        } else if (m_hub) {
            m_hub->PostNotify(WM_LIST_FAILED, 0, 0);
        }
        m_mode = 0;
    }
    m_jobQueue->Cancel(id);
    return 0;
}

void CHotListRequest::ReadReplyLocked()
{
    const LongReplyHead head = ReadLongReplyHead(Doc(), m_response.data(), m_responseLength);
    if (!m_hub)
        return;
    // An unreadable reply is a failure too: the main window shows the update as busy until told.
    if (!head.usable) {
        m_hub->PostNotify(WM_LIST_FAILED, 0, 0);
        return;
    }
    const LPARAM length = m_responseLength;
    if (head.num == 0) {
        m_hub->PostNotify(WM_LIST_FAILED, 0, length);
        return;
    }
    // The catalogue keeps its own copy; the main window reads it from there.
    if (m_hub->SetRecmdReply(m_response.data(), m_responseLength))
        m_hub->PostNotify(WM_SERVICE_REPLY, 0, length);
    else
        m_hub->PostNotify(WM_LIST_FAILED, 0, 0);
}

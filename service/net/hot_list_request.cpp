#include "service/net/hot_list_request.h"

#include <string>
#include <vector>

#include "service/protocol/long_reply_reading.h"
#include "service/protocol/protocol_doc.h"
#include "service/net/request_messages.h"
#include "service/service_hub.h"

CHotListRequest::CHotListRequest(CServiceHub* hub)
    : CServiceRequest(hub, kRequestCapacity, kResponseCapacity, std::make_unique<CProtocolDoc>())
{
}

CHotListRequest::~CHotListRequest()
{
    ShutdownJobs();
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

int CHotListRequest::Cancel()
{
    {
        CAutoLock lock(m_lock);
        m_mode = 0;
    }
    CancelJobs();
    return 1;
}

int CHotListRequest::Send()
{
    // Two replies must never share the response buffer.
    Cancel();
    if (!m_hub || !BuildRequest())
        return 0;
    const std::string address = ServiceAddress();
    if (address.empty())
        return 0;

    int id = 0;
    std::vector<char> body;
    {
        CAutoLock lock(m_lock);
        m_mode = 1;
        id = NewJobLocked();
        body = RequestBodyLocked();
    }
    // The bare "host:port": the service answers at its root.
    if (SubmitJob(id, address, false, body))
        return 1;
    CAutoLock lock(m_lock);
    if (m_jobId == 0)
        m_mode = 0;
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

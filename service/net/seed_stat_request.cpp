/*
 * Reports play history, play statistics and update records to the service and passes its reply to
 * the catalogue. Send cancels the previous job, has BuildRequest fill and serialize the document,
 * then submits the body under a new id. m_hisReport and m_updReport remember what was sent, so
 * that DropReportedLocked can remove just those records from the config store once the service has
 * them. Callbacks with an outdated id are ignored.
 */
#include "service/net/seed_stat_request.h"

#include <string>
#include <vector>

#include "service/protocol/long_reply_reading.h"
#include "service/protocol/protocol_doc.h"
#include "service/stores/recmd_catalog.h"
#include "service/net/request_messages.h"
#include "service/service_hub.h"
#include "service/session/session_messages.h"

CSeedStatRequest::CSeedStatRequest(CServiceHub* hub)
    : CServiceRequest(hub, kRequestCapacity, kResponseCapacity, std::make_unique<CProtocolDoc>())
{
}

CSeedStatRequest::~CSeedStatRequest()
{
    // Must run before this class's part of the object is gone, as callbacks use its overrides and
    // report members.
    ShutdownJobs();
}

int CSeedStatRequest::Cancel()
{
    CancelJobs();
    return 1;
}

int CSeedStatRequest::BuildRequest()
{
    CConfigDoc* config = m_hub ? m_hub->ConfigDoc() : nullptr;
    CRecmdCatalog* catalog = m_hub ? m_hub->Catalog() : nullptr;
    if (!config)
        return 0;

    // Read from the stores before the request's lock is taken.
    std::vector<HisMediaRecord> history;
    CConfigDoc::HisMediaReport hisReport;
    config->GetHisMedia(history, &hisReport);
    std::vector<PlayStatRecord> stats;
    config->GetPlayStats(stats);
    std::vector<UpdInfoRecord> updates;
    CConfigDoc::UpdInfoReport updReport;
    config->GetUpdInfo(updates, &updReport);
    ClientParam client;
    config->GetClientParam(client);

    CAutoLock lock(m_lock);
    Reset();
    // Emptied first, so a build that fails further down leaves no report of an earlier request to
    // be dropped.
    m_hisReport = {};
    m_updReport = {};
    CProtocolDoc& doc = Doc();
    doc.SetCommand(STRAVO_SEEDSTAT);
    // Without a catalogue the stamp is sent as -1.
    doc.SetUpdStamp(catalog ? catalog->GetUpdStamp() : -1);
    {
        // The document's lock is taken inside m_lock; code needing both must keep that order.
        CAutoLock docLock(doc.Lock());
        doc.HistoryRecords() = std::move(history);
        doc.ClientParams() = client;
    }
    if (!stats.empty())
        doc.AddPlayStats(stats);
    if (!updates.empty())
        doc.AddUpdInfo(updates);
    if (!SerializeRequest())
        return 0;  // nothing was sent, so nothing will be dropped
    m_hisReport = std::move(hisReport);
    m_updReport = std::move(updReport);
    return 1;
}

int CSeedStatRequest::Send()
{
    Cancel();
    if (!BuildRequest())
        return 0;
    const std::string address = ServiceAddress();
    if (address.empty())
        return 0;

    int id = 0;
    std::vector<char> body;
    {
        CAutoLock lock(m_lock);
        // The id becomes current and the body is copied under one lock, before the job is
        // submitted, so even an immediate callback finds its id.
        id = NewJobLocked();
        body = RequestBodyLocked();
    }
    return SubmitJob(id, address, false, body) ? 1 : 0;
}

int CSeedStatRequest::OnHttpData(void*, int id, int, int, DataChunk* chunk, int)
{
    {
        CAutoLock lock(m_lock);
        if (!IsCurrentLocked(id))
            return 0;
    }
    // A reply that does not fit comes back as HTTPEVT_RECV_FAILED: a cut list is no list.
    return AppendResponseChunk(id, chunk);
}

int CSeedStatRequest::OnHttpEvent(void*, int id, int, int, int code, void*, int extra)
{
    if (code == HTTPEVT_SENT) {
        CAutoLock lock(m_lock);
        if (IsCurrentLocked(id) && m_hub)
            m_hub->PostNotify(WM_NET_REQUEST_SENT, 0, m_requestLength);
        return 0;
    }
    if (code != HTTPEVT_JOB_DONE && !IsHttpFailureOrCancel(code))
        return 0;
    {
        CAutoLock lock(m_lock);
        if (!IsCurrentLocked(id))
            return 0;
        // Clearing the id first makes any later event of this job stale, so the outcome is handled
        // once.
        m_jobId = 0;
        if (code == HTTPEVT_JOB_DONE) {
            ReadReplyLocked();
        } else {
            // A status line came back: the service has the report, even when it then failed.
            if (code == HTTPEVT_RECV_FAILED && extra != 0)
                DropReportedLocked();
            if (m_hub)
                m_hub->PostNotify(WM_SEEDSTAT_FAILED, 0, 0);
        }
    }
    // Called after m_lock is released, so the job queue is not entered with the lock held.
    m_jobQueue->Cancel(id);
    return 0;
}

void CSeedStatRequest::ReadReplyLocked()
{
    const LongReplyHead head = ReadLongReplyHead(Doc(), m_response.data(), m_responseLength);
    if (!head.usable || !m_hub)
        return;
    // The catalogue keeps its own copy; the main window reads it from there.
    const bool kept = head.num == 0 || m_hub->SetRecmdReply(m_response.data(), m_responseLength);
    if (kept)
        m_hub->PostNotify(WM_SERVICE_REPLY, 0, m_responseLength);
    else
        m_hub->PostNotify(WM_SEEDSTAT_FAILED, 0, 0);
    // Dropped even if the catalogue refused the reply: the service answered, so it has the
    // records.
    DropReportedLocked();
}

void CSeedStatRequest::DropReportedLocked()
{
    if (CConfigDoc* config = m_hub ? m_hub->ConfigDoc() : nullptr) {
        config->DropReportedHisMedia(m_hisReport);
        config->DropReportedUpdInfo(m_updReport);
    }
    // Emptied after use, so a second call cannot drop the same records again.
    m_hisReport = {};
    m_updReport = {};
}

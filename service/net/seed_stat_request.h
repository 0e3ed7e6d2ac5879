#pragma once
// The seed-statistics request: STRAVO_SEEDSTAT reports the stored play history, the play
// statistics and the update records with the client description; its long reply carries
// recommendations for the catalogue like the hot list's. The records a reply acknowledges are
// dropped from the config document, exactly those that were sent.
//
// Threading: Send and Cancel run on the user-interface thread; events and reply bytes arrive on
// HTTP threads. A new Send cancels the request under way; whatever the cancelled job still
// reports is ignored.
#include "service/stores/config_doc.h"
#include "service/net/service_request.h"

class CSeedStatRequest : public CServiceRequest {
public:
    static constexpr int kRequestCapacity = 4096;
    static constexpr int kResponseCapacity = 8192;

    // `hub` is not owned; null leaves the request unable to send.
    explicit CSeedStatRequest(CServiceHub* hub);
    ~CSeedStatRequest() override;

    // Cancels a request under way, builds the report and posts it to the service's address. 1
    // when it was sent; 0 when the report does not fit the request buffer (the records stay in
    // the config document), there is no address or the job did not start. Posts
    // WM_NET_REQUEST_SENT(0, request length) once sent, then WM_SERVICE_REPLY(0, length) for a
    // usable reply (whatever its NUM) or WM_SEEDSTAT_FAILED(0, 0); nothing for an unreadable one.
    int Send() override;
    int BuildRequest() override;
    // Stops the request under way; nothing is posted or dropped for it. Returns 1.
    int Cancel() override;

    // True from Send until the job's end was handled.
    bool Busy() const { return JobRunning(); }

    int OnHttpEvent(void* sender, int id, int rangeStart, int rangeEnd, int code, void* info, int extra) override;
    int OnHttpData(void* sender, int id, int rangeStart, int offset, DataChunk* chunk, int remaining) override;

private:
    // Drops the records the service has received, then forgets which they were.
    void DropReportedLocked();
    void ReadReplyLocked();

    // The records the last request built carries.
    CConfigDoc::HisMediaReport m_hisReport;
    CConfigDoc::UpdInfoReport m_updReport;
};

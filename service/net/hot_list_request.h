#pragma once
// The hot-list request: STRAVO_QUERY_HOT posted to the service, its long reply handed to the
// catalogue and the main window told by a posted message.
//
// Threading: Send and Cancel run on the user-interface thread; events and reply bytes arrive on
// HTTP threads. One request runs at a time: a new Send cancels the one under way, and whatever
// the cancelled job still reports is ignored.
#include "service/net/service_request.h"

class CHotListRequest : public CServiceRequest {
public:
    static constexpr int kRequestCapacity = 8192;
    static constexpr int kResponseCapacity = 20480;

    // `hub` is not owned; null leaves the request unable to send.
    explicit CHotListRequest(CServiceHub* hub);
    ~CHotListRequest() override;

    // Cancels a request under way, then posts a new one to the service's address. 1 when it was
    // sent; 0 when it could not be built, there is no address or the job did not start (nothing
    // is posted then). The end is one of: WM_SERVICE_REPLY(0, length) with the reply handed to
    // the catalogue; WM_LIST_FAILED(0, length) when the service listed nothing; WM_LIST_FAILED(0,
    // 0) on failure, an unreadable reply included.
    int Send() override;
    int BuildRequest() override;
    // Stops the request under way; nothing is posted for it. Returns 1.
    int Cancel() override;
    void Reset() override;

    // True from Send until the job's end was handled.
    bool Busy() const { return JobRunning(); }

    int OnHttpEvent(void* sender, int id, int rangeStart, int rangeEnd, int code, void* info, int extra) override;
    int OnHttpData(void* sender, int id, int rangeStart, int offset, DataChunk* chunk, int remaining) override;

private:
    void ReadReplyLocked();

    int m_mode = 0;  // 1 while a list request is under way
};

#pragma once
// The seed-file request: fetches a recommended item's seed file and keeps it in the seed folder
// under a generated name, then tells the main window, which queues the play.
//
// Threading: Fetch and Cancel run on the user-interface thread; events and bytes arrive on HTTP
// threads, where the file is also written. Each Fetch cancels the one before it; whatever the
// cancelled job still reports is ignored.
#include <string>

#include "service/net/service_request.h"

class CSeedFileRequest : public CServiceRequest {
public:
    static constexpr int kResponseCapacity = 10240;

    // `hub` is not owned; the messages go to its window (none without a hub).
    explicit CSeedFileRequest(CServiceHub* hub);
    ~CSeedFileRequest() override;

    // Cancels a fetch under way, then GETs `url`. 1 when the fetch started; 0, with nothing
    // posted, for a URL that is empty or not http:// or when the job did not start. The end is
    // WM_SEED_READY (owned path, bytes) once the file is written, or WM_SEED_FAILED(0, 0) when
    // the transfer failed, the file is larger than kResponseCapacity or could not be written.
    int Fetch(const std::wstring& url);
    // Stops the fetch under way; nothing is posted for it. Returns 1.
    int Cancel() override;

    // True from Fetch until the job's end was handled (the file written and the message posted).
    bool Busy() const;

    int OnHttpEvent(void* sender, int id, int rangeStart, int rangeEnd, int code, void* info, int extra) override;
    int OnHttpData(void* sender, int id, int rangeStart, int offset, DataChunk* chunk, int remaining) override;

private:
    // Writes the file and posts the outcome; called without the lock.
    void SaveReply(const std::string& bytes);

    bool m_saving = false;
};

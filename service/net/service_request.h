#pragma once
// What the service's requests share: the hub they report to, the one job that runs at a time
// (reports of any other job are ignored), and how that job is started and stopped.
//
// Threading: jobs start and stop on the user-interface thread; events and bytes arrive on HTTP
// threads. The job id is read and written only under the request's lock.
#include <memory>
#include <string>
#include <vector>

#include "platform/request_base.h"

class CProtocolDoc;
class CServiceHub;

class CServiceRequest : public CRequestBase {
public:
    // True while a job runs.
    bool JobRunning() const;

protected:
    // `hub` is not owned; null leaves the request unable to reach the service.
    CServiceRequest(CServiceHub* hub, int requestCapacity, int responseCapacity,
                    std::unique_ptr<CRequestDocument> document = nullptr);

    // The protocol document; only for requests made with one.
    CProtocolDoc& Doc() const;
    bool IsCurrentLocked(int id) const { return id != 0 && id == m_jobId; }
    // Takes the running job's id away (0 when none) so its later reports are ignored.
    int ForgetJobLocked();
    // Forgets the running job, then cancels every job. Jobs are cancelled outside the lock: a
    // job delivering bytes holds its own lock while it waits for ours.
    void CancelJobs();
    // The service's "host:port" from the config document; empty when there is none.
    std::string ServiceAddress() const;
    // Makes the next job current: its id, never the last one again.
    int NewJobLocked();
    // The built request's bytes.
    std::vector<char> RequestBodyLocked() const;
    // How long a job may take: a service exchange has a limit on the whole of it; a download
    // (the update package) only fails when its data stops.
    enum class JobLimit { WholeRequest, IdleOnly };
    // Starts job `id`. When it does not start, the job is forgotten (if still current) and false
    // is returned.
    bool SubmitJob(int id, const std::string& url, bool ordered, const std::vector<char>& body,
                   JobLimit limit = JobLimit::WholeRequest);

    CServiceHub* const m_hub;
    int m_jobId = 0;  // the running job; 0 when none

private:
    int m_lastId = 0;
};

/*
 * Fetches one file into the response buffer, saves it on the HTTP thread and posts the outcome to
 * the main window. Fetch sets the current job id under m_lock, and the callbacks ignore any other
 * id. When the job ends, OnHttpEvent clears the id, copies the bytes out and lets SaveReply write
 * them without the lock.
 */
#include "service/net/seed_file_request.h"

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/system.h"
#include "platform/text.h"
#include "port/win32/clock.h"
#include "port/win32/file_names.h"
#include "service/net/request_job.h"
#include "service/net/request_messages.h"
#include "service/service_hub.h"
#include "service/session/session_messages.h"
#include "service/stores/seed_file_store.h"

CSeedFileRequest::CSeedFileRequest(CServiceHub* hub) : CServiceRequest(hub, 0, kResponseCapacity) {}

CSeedFileRequest::~CSeedFileRequest()
{
    // Done here, while this class's overrides still exist; in the base destructor a late callback
    // could no longer reach them.
    ShutdownJobs();
}

bool CSeedFileRequest::Busy() const
{
    CAutoLock lock(m_lock);
    // m_saving covers the time after the job id is cleared while the file is still being written.
    return m_jobId != 0 || m_saving;
}

int CSeedFileRequest::Cancel()
{
    CancelJobs();
    return 1;
}

int CSeedFileRequest::Fetch(const std::wstring& url)
{
    // Comes before the URL check, so a refused URL also ends the earlier fetch.
    Cancel();
    Reset();
    const std::string target = WideToUtf8(url);
    if (!IsFetchableHttpUrl(target))
        return 0;
    int id = 0;
    {
        CAutoLock lock(m_lock);
        id = NewJobLocked();
    }
    return SubmitJob(id, target, false, {}) ? 1 : 0;
}

int CSeedFileRequest::OnHttpData(void*, int id, int, int, DataChunk* chunk, int)
{
    {
        CAutoLock lock(m_lock);
        if (!IsCurrentLocked(id))
            return 0;
    }
    // A file that does not fit comes back as HTTPEVT_RECV_FAILED rather than saved cut.
    return AppendResponseChunk(id, chunk);
}

int CSeedFileRequest::OnHttpEvent(void*, int id, int, int, int code, void*, int)
{
    if (code != HTTPEVT_JOB_DONE && !IsHttpFailureOrCancel(code))
        return 0;
    std::string bytes;
    {
        CAutoLock lock(m_lock);
        if (!IsCurrentLocked(id))
            return 0;
        m_jobId = 0;
        if (code == HTTPEVT_JOB_DONE) {
            // Copied under the lock, since a new Fetch may reset the buffer while the file is
            // being written.
            bytes.assign(m_response.data(), static_cast<std::size_t>(m_responseLength));
            m_saving = true;
        } else if (m_hub) {
            m_hub->PostNotify(WM_SEED_FAILED, 0, 0);
        }
    }
    m_jobQueue->Cancel(id);
    if (code == HTTPEVT_JOB_DONE) {
        SaveReply(bytes);
        CAutoLock lock(m_lock);
        m_saving = false;
    }
    return 0;
}

void CSeedFileRequest::SaveReply(const std::string& bytes)
{
    // The name is generated here, never taken from the URL, the reply or the seed itself.
    const std::uint64_t number =
        std::uint64_t{GetTickCount()} + std::uint64_t{static_cast<std::uint32_t>(GetUnixTime())};
    std::string error;
    std::optional<std::filesystem::path> saved;
    // An empty reply is not written; `saved` stays unset and the failure message is posted.
    if (!bytes.empty())
        saved = SaveNewSeedFile(bytes, number, error);
    if (!m_hub)
        return;
    if (!saved) {
        DebugTrace("seed file not saved: %s", error.c_str());
        m_hub->PostNotify(WM_SEED_FAILED, 0, 0);
        return;
    }
    PostOwnedCopy<std::wstring>(m_hub->NotifyWindow(), WM_SEED_READY, port::WideFromPath(*saved), true,
                                static_cast<std::intptr_t>(bytes.size()));
}

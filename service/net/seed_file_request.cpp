#include "service/net/seed_file_request.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/system.h"
#include "platform/text.h"
#include "port/win32/atomic_file.h"
#include "port/win32/clock.h"
#include "port/win32/file_names.h"
#include "port/win32/unique_fd.h"
#include "service/net/request_job.h"
#include "service/net/request_messages.h"
#include "service/service_hub.h"
#include "service/session/session_messages.h"
#include "service/stores/store_paths.h"

CSeedFileRequest::CSeedFileRequest(CServiceHub* hub) : CServiceRequest(hub, 0, kResponseCapacity) {}

CSeedFileRequest::~CSeedFileRequest()
{
    ShutdownJobs();
}

bool CSeedFileRequest::Busy() const
{
    CAutoLock lock(m_lock);
    return m_jobId != 0 || m_saving;
}

int CSeedFileRequest::Cancel()
{
    CancelJobs();
    return 1;
}

int CSeedFileRequest::Fetch(const std::wstring& url)
{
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

namespace {

// Names tried after the first one is taken: another process saving at the same moment.
constexpr int kSeedNameTries = 1000;

// Takes the first free name from `number` on by creating it, empty and exclusively: two
// processes saving at the same moment never share a seed file.
std::optional<std::filesystem::path> ReserveSeedName(const std::filesystem::path& folder, std::uint64_t number,
                                                     std::string& error)
{
    for (int i = 0; i < kSeedNameTries; ++i) {
        std::filesystem::path file = folder / (std::to_string(number + static_cast<std::uint64_t>(i)) + ".kxs");
        if (port::UniqueFd(::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600)).Valid())
            return file;
        if (errno != EEXIST) {
            error = port::ErrnoText("cannot create", file);
            return std::nullopt;
        }
    }
    error = "no free seed file name in " + folder.string();
    return std::nullopt;
}

}  // namespace

void CSeedFileRequest::SaveReply(const std::string& bytes)
{
    // The name is generated here, never taken from the URL, the reply or the seed itself.
    const std::filesystem::path folder = store::SeedFolder();
    const std::uint64_t number =
        std::uint64_t{GetTickCount()} + std::uint64_t{static_cast<std::uint32_t>(GetUnixTime())};
    std::string error;
    bool saved = false;
    std::filesystem::path file;
    if (!folder.empty() && !bytes.empty() && port::CreatePrivateFolders(folder, error)) {
        // Seed files that a kill cut while they were written left their temporary files here.
        port::RemoveLeftoverTemporariesIn(folder);
        if (const auto reserved = ReserveSeedName(folder, number, error)) {
            file = *reserved;
            saved = port::ReplaceFileAtomically(file, bytes, error);
            if (!saved)
                ::unlink(file.c_str());
        }
    }
    if (!m_hub)
        return;
    if (!saved) {
        m_hub->PostNotify(WM_SEED_FAILED, 0, 0);
        return;
    }
    PostOwnedCopy<std::wstring>(m_hub->NotifyWindow(), WM_SEED_READY, port::WideFromPath(file), true,
                                static_cast<std::intptr_t>(bytes.size()));
}

/*
 * Asks for an update and later fetches the package, both over the same event and data handlers,
 * which m_mode tells apart. A check gathers its reply in the response buffer, and
 * ReadCheckReplyLocked keeps the URL that StartDownload needs, so a check has to succeed first. A
 * download sizes its buffer from the announced total, fills it strictly in order, and at the job's
 * end moves a complete cabinet out of the members to write it without the lock. Failures are
 * recorded under the lock and the job is cancelled after it is released.
 */
#include "service/net/update_request.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/text.h"
#include "port/win32/atomic_file.h"
#include "service/stores/config_doc.h"
#include "service/protocol/protocol_doc.h"
#include "service/net/request_job.h"
#include "service/net/request_messages.h"
#include "service/service_hub.h"
#include "service/stores/store_paths.h"

CUpdateRequest::CUpdateRequest(CServiceHub* hub)
    : CServiceRequest(hub, kRequestCapacity, kResponseCapacity, std::make_unique<CProtocolDoc>())
{
}

CUpdateRequest::~CUpdateRequest()
{
    // Runs here because the handlers use this class's members, which are gone by the time the base
    // destructor runs.
    ShutdownJobs();
}

bool CUpdateRequest::Busy() const
{
    CAutoLock lock(m_lock);
    // While the package is being written the job id is already 0, so m_saving has to count as busy
    // too.
    return m_jobId != 0 || m_saving;
}

int CUpdateRequest::JobId() const
{
    CAutoLock lock(m_lock);
    return m_jobId;
}

std::string CUpdateRequest::PackageUrl() const
{
    CAutoLock lock(m_lock);
    return m_packageUrl;
}

std::filesystem::path CUpdateRequest::PackagePath() const
{
    CAutoLock lock(m_lock);
    return PackagePathLocked();
}

std::filesystem::path CUpdateRequest::PackagePathLocked() const
{
    const std::filesystem::path folder = store::CacheFolder();
    // The empty path makes OnHttpEvent report a failure instead of writing a file relative to the
    // working directory.
    if (folder.empty())
        return {};
    return folder / (m_kind == 1 ? "ORVENTAL.cab" : "MORVA.cab");
}

void CUpdateRequest::ReleasePackageLocked()
{
    // Swapping with a temporary gives the memory back; clear() would keep the capacity, up to 64
    // MB.
    std::vector<char>().swap(m_package);
}

void CUpdateRequest::CancelDownload()
{
    {
        CAutoLock lock(m_lock);
        m_jobId = 0;
        // Bytes are copied only under this lock and only for the current job: nothing writes
        // into the buffer once it is gone.
        if (m_mode == 2 && !m_finished)
            ReleasePackageLocked();
    }
    // Never under the request's lock: a job delivering bytes holds its own lock while it waits
    // for ours.
    m_jobQueue->Cancel(-1);
}

int CUpdateRequest::Cancel()
{
    CancelDownload();
    return 1;
}

int CUpdateRequest::BuildRequest()
{
    CAutoLock lock(m_lock);
    // Clears what the previous request left. Kind 1 with update type 3, for example, then gives
    // REQID "1" and UPD_TYPE "3".
    Reset();
    CProtocolDoc& doc = Doc();
    doc.SetCommand(STRAVO_CHKUPDATE);
    doc.SetValue(L"REQID", m_kind == 1 ? L"1" : L"0");
    doc.SetValue(L"UPD_TYPE", std::to_wstring(m_updateType));
    return SerializeRequest();
}

int CUpdateRequest::Check(int kind, int updateType)
{
    CancelDownload();
    {
        CAutoLock lock(m_lock);
        // Set before BuildRequest, which reads the kind and type from the members.
        m_mode = 1;
        m_kind = kind;
        m_updateType = updateType;
    }
    if (!BuildRequest())
        return 0;
    const std::string address = ServiceAddress();
    if (address.empty())
        return 0;
    int id = 0;
    std::vector<char> body;
    {
        CAutoLock lock(m_lock);
        // Made current before the job is submitted: reports can arrive on an HTTP thread before
        // SubmitJob returns, and would be ignored without a current id.
        id = NewJobLocked();
        body = RequestBodyLocked();
    }
    return SubmitJob(id, address, true, body) ? 1 : 0;
}

int CUpdateRequest::StartDownload()
{
    CancelDownload();
    int id = 0;
    std::string url;
    {
        CAutoLock lock(m_lock);
        // Tested before any state is reset, so a refused start leaves the counters of the last
        // download as they were.
        if (!IsFetchableHttpUrl(m_packageUrl))
            return 0;
        url = m_packageUrl;
        ReleasePackageLocked();
        // 0 also means that no total was announced yet; OnHttpEvent relies on it to size the
        // buffer just once.
        m_total = 0;
        m_received = 0;
        m_finished = false;
        m_mode = 2;
        id = NewJobLocked();
    }
    return SubmitJob(id, url, true, {}, JobLimit::IdleOnly) ? 1 : 0;
}

void CUpdateRequest::PostResultLocked(WPARAM received, int result)
{
    if (m_hub)
        m_hub->PostNotify(WM_UPDATE_RESULT, received, result);
}

void CUpdateRequest::FailLocked()
{
    m_jobId = 0;
    ReleasePackageLocked();
    // m_received outlives the released buffer, so the message can still tell how far the download
    // came; a failed check reports 0.
    PostResultLocked(m_mode == 2 ? m_received : 0, UPDATE_RESULT_FAILED);
}

bool CUpdateRequest::TakeTotalLocked(const void* info)
{
    const auto* sizes = static_cast<const HttpSizeInfo*>(info);
    const long long total = sizes ? sizes->totalLength : 0;
    // Missing size information counts as 0 and is refused. The sign is tested before the cast,
    // which would turn a negative total into a huge one. 67108864 bytes are still accepted,
    // 67108865 are not.
    if (total <= 0 || static_cast<unsigned long long>(total) > kMaxPackageBytes)
        return false;
    try {
        // Running out of memory fails the download instead of letting an exception escape on the
        // HTTP thread.
        m_package.assign(static_cast<std::size_t>(total), '\0');
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Set only once the buffer exists, so a total other than 0 means m_package was sized to it.
    m_total = static_cast<std::size_t>(total);
    return true;
}

bool CUpdateRequest::CopyPackageBytesLocked(const char* bytes, int length, int offset)
{
    // Bytes before the total was announced, out of place or past the total end the download.
    if (m_package.empty() || offset < 0 || static_cast<std::size_t>(offset) != m_received)
        return false;
    const std::size_t count = static_cast<std::size_t>(length);
    // m_received never exceeds m_total, so the subtraction cannot wrap, while adding count to
    // m_received could. With a total of 10 and 8 received, a block of 3 is refused because only 2
    // are left.
    if (count > m_total - m_received)
        return false;
    std::memcpy(m_package.data() + m_received, bytes, count);
    m_received += count;
    if (m_hub)
        m_hub->PostNotify(WM_UPDATE_PROGRESS, m_total, static_cast<LPARAM>(m_received));
    return true;
}

int CUpdateRequest::OnHttpOrderedData(void*, int id, void* bytes, int length, int offset, int, bool*)
{
    bool failed = false;
    {
        CAutoLock lock(m_lock);
        // A block of a job that is no longer current is not copied, but it is still freed and
        // accepted below.
        if (IsCurrentLocked(id) && bytes && length > 0) {
            if (m_mode == 1)
                failed = AppendResponse(static_cast<const char*>(bytes), length) < 0;
            else if (m_mode == 2)
                failed = !CopyPackageBytesLocked(static_cast<const char*>(bytes), length, offset);
            if (failed)
                FailLocked();
        }
    }
    // Always taken: the job never keeps or offers again a block of this request.
    std::free(bytes);
    if (failed)
        m_jobQueue->Cancel(id);
    return 1;
}

int CUpdateRequest::OnHttpEvent(void*, int id, int, int, int code, void* info, int)
{
    if (code == HTTPEVT_RECEIVING) {
        bool failed = false;
        {
            CAutoLock lock(m_lock);
            // Only a download's first announcement is used; a later one must not resize a buffer
            // that is being filled.
            if (!IsCurrentLocked(id) || m_mode != 2 || m_total != 0)
                return 0;
            failed = !TakeTotalLocked(info);
            if (failed)
                FailLocked();
        }
        if (failed)
            m_jobQueue->Cancel(id);
        return 0;
    }
    if (code != HTTPEVT_JOB_DONE && !IsHttpFailureOrCancel(code))
        return 0;

    std::vector<char> package;
    std::filesystem::path path;
    {
        CAutoLock lock(m_lock);
        if (!IsCurrentLocked(id))
            return 0;
        // Cleared before the outcome is worked out, so a second end report for the same job finds
        // nothing to do.
        m_jobId = 0;
        if (code != HTTPEVT_JOB_DONE) {
            if (m_mode == 2 && !m_finished)
                ReleasePackageLocked();
            // A cancelled job ends silently; any other failure is posted.
            if (code != HTTPEVT_CANCELLED)
                PostResultLocked(m_mode == 2 ? m_received : 0, UPDATE_RESULT_FAILED);
        } else if (m_mode == 1) {
            ReadCheckReplyLocked();
        } else if (m_mode == 2) {
            m_finished = true;
            // The size test comes first so that memcmp has four bytes to read. A total of 5000
            // with 4999 received fails on the second test even though the job itself ended
            // normally.
            const bool whole = m_total >= sizeof kCabinetMagic && m_received == m_total &&
                               std::memcmp(m_package.data(), kCabinetMagic, sizeof kCabinetMagic) == 0;
            path = PackagePathLocked();
            if (whole && !path.empty()) {
                package.swap(m_package);
                // Set under the same lock that cleared m_jobId, so Busy shows no gap between the
                // transfer and the write.
                m_saving = true;
            } else {
                ReleasePackageLocked();
                PostResultLocked(m_received, UPDATE_RESULT_FAILED);
            }
        }
    }
    m_jobQueue->Cancel(id);
    // Only a complete package was swapped into the local buffer; checks and failed downloads are
    // finished here.
    if (package.empty())
        return 0;

    // Written outside the lock: a cancel must not wait for a large write to reach the disk.
    std::string error;
    const bool saved = port::ReplaceFileAtomically(path, std::string_view(package.data(), package.size()), error);
    CAutoLock lock(m_lock);
    // Posted before m_saving is cleared and under one lock, so whoever sees Busy turn false can
    // count on the result having been posted.
    PostResultLocked(package.size(), saved ? UPDATE_RESULT_PACKAGE_SAVED : UPDATE_RESULT_FAILED);
    m_saving = false;
    return 0;
}

void CUpdateRequest::ReadCheckReplyLocked()
{
    // The short form: the XML follows the magic directly.
    if (m_responseLength <= static_cast<int>(kServiceMagicSize) ||
        std::memcmp(m_response.data(), kServiceMagic, kServiceMagicSize) != 0)
        return;
    // The length test above leaves at least one byte after the magic to parse.
    if (!ParseResponse(m_response.data() + kServiceMagicSize, m_responseLength - static_cast<int>(kServiceMagicSize)))
        return;
    CProtocolDoc& doc = Doc();
    std::wstring tag;
    std::wstring url;
    doc.GetValue(L"UPDATE_TAG", tag);
    // Stored before the result is posted, so the receiver of the message can start the download at
    // once. A missing, empty or unconvertible URL leaves the earlier one in place.
    if (doc.GetValue(L"UPDATE_URL", url) && !url.empty()) {
        std::string converted = WideToAnsi(url);
        if (!converted.empty())
            m_packageUrl = std::move(converted);
    }
    if (tag == L"N")
        PostResultLocked(0, UPDATE_RESULT_NO_NEW_VERSION);
    else if (tag == L"R")
        PostResultLocked(0, UPDATE_RESULT_NEW_VERSION);
    else if (tag == L"F")
        PostResultLocked(0, UPDATE_RESULT_NEW_VERSION_F);
}

#pragma once
// The update request: asks the service whether a newer package exists (STRAVO_CHKUPDATE), keeps
// the package URL from the reply, and on request downloads the package into memory and keeps it
// in the cache folder. The package is only kept: nothing here opens, runs or hands it on.
//
// Threading: Check, StartDownload and CancelDownload run on the user-interface thread; events and
// bytes arrive on HTTP threads, where the package is also written. The package buffer is written
// and freed only under the request's lock. A new Check or download cancels the one under way;
// whatever the cancelled job still reports is ignored.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "service/net/service_request.h"

class CProtocolDoc;
class CServiceHub;

// The lParam of WM_UPDATE_RESULT.
enum UpdateResult : int {
    UPDATE_RESULT_NO_NEW_VERSION = 0,  // tag "N"
    UPDATE_RESULT_NEW_VERSION = 2,     // tag "R"
    UPDATE_RESULT_NEW_VERSION_F = 3,   // tag "F"; the user interface treats it as 2
    UPDATE_RESULT_FAILED = 4,          // the check or the download failed
    UPDATE_RESULT_PACKAGE_SAVED = 5,   // the whole package was received and written
};

class CUpdateRequest : public CServiceRequest {
public:
    static constexpr int kRequestCapacity = 1024;
    static constexpr int kResponseCapacity = 2048;
    // A larger announced package is refused before anything is allocated for it.
    static constexpr std::size_t kMaxPackageBytes = 64u * 1024u * 1024u;
    // Every cabinet file starts with these bytes.
    static constexpr char kCabinetMagic[4] = {'M', 'S', 'C', 'F'};

    // `hub` is not owned; the messages go to its window (none without a hub).
    explicit CUpdateRequest(CServiceHub* hub);
    ~CUpdateRequest() override;

    // Cancels what is under way, then posts the check for package `kind` (1 the player's own,
    // anything else the browser's) and `updateType`. 1 when sent; 0 when it could not be built,
    // there is no address or the job did not start. Ends with WM_UPDATE_RESULT(0, 0, 2 or 3) for
    // the tags "N", "R" and "F", (0, 4) when the transfer failed, nothing for another tag or an
    // unreadable reply.
    int Check(int kind, int updateType);
    int BuildRequest() override;
    // Cancels what is under way, then GETs the kept package URL. 1 when started; 0 when there is
    // no http:// URL or the job did not start. Posts WM_UPDATE_PROGRESS(total, received) as bytes
    // arrive, then WM_UPDATE_RESULT(received, 5) once exactly the announced total arrived, starts
    // with kCabinetMagic and was written to PackagePath(); (received, 4) for anything else (no
    // file is written then, an older one stays).
    int StartDownload();
    // Stops the check or download under way and frees a partial package; nothing is posted. A
    // package whose last byte already arrived is still written.
    void CancelDownload();
    int Cancel() override;

    // The package's place in the cache folder by the kind of the last check; empty when there is
    // no cache folder.
    std::filesystem::path PackagePath() const;
    // The URL the last reply with an UPDATE_URL gave.
    std::string PackageUrl() const;
    // True from Check or StartDownload until the job's end was handled.
    bool Busy() const;
    // The running job's id, 0 when none; reports with another id are ignored.
    int JobId() const;

    int OnHttpEvent(void* sender, int id, int rangeStart, int rangeEnd, int code, void* info, int extra) override;
    int OnHttpOrderedData(void* sender, int id, void* bytes, int length, int offset, int bytesAfter,
                          bool* hold) override;

private:
    bool TakeTotalLocked(const void* info);
    bool CopyPackageBytesLocked(const char* bytes, int length, int offset);
    // Ends the job as failed: the partial package goes and result 4 is posted.
    void FailLocked();
    void ReleasePackageLocked();
    void ReadCheckReplyLocked();
    void PostResultLocked(WPARAM received, int result);
    std::filesystem::path PackagePathLocked() const;

    int m_mode = 0;      // 0 idle, 1 check, 2 package download
    int m_kind = 0;      // 1 the player's own package
    int m_updateType = 0;
    bool m_saving = false;
    bool m_finished = false;  // the download's last byte arrived
    std::string m_packageUrl;
    std::vector<char> m_package;  // sized to the announced total
    std::size_t m_total = 0;
    std::size_t m_received = 0;
};

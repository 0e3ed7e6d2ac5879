#pragma once
// The service state that survives a restart: the server address, the online playlist, the play
// history and statistics waiting to be reported, the update records and the client description.
// One XML document in memory, kept scrambled as config3.xml in the data folder.
//
// Changes made on the user-interface thread are written at once; the drops that follow a report
// (made on HTTP threads) only mark the document changed, and the next Flush writes them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/locks.h"
#include "port/win32/save_failures.h"
#include "service/stores/local_pls_store.h"
#include "service/service_records.h"
#include "service/stores/store_file.h"

class TiXmlDocument;
class TiXmlElement;

class CConfigDoc {
public:
    // The limits of the lists; only the newest four history and update records are reported.
    static constexpr int kMaxOnlineEntries = 10;
    static constexpr int kMaxHisMedia = 20;
    static constexpr int kMaxUpdInfo = 16;
    static constexpr int kReportedRecords = 4;
    static constexpr int kMaxPlayStatsReported = 3;
    static constexpr std::size_t kMaxFileBytes = 1024 * 1024;

    // The records handed out by a report, so that the drop after the reply removes those and not
    // the ones added since.
    struct HisMediaReport {
        struct Identity {
            std::wstring fileName;
            std::int32_t ctime = 0;
        };
        std::vector<Identity> items;
    };
    struct UpdInfoReport {
        std::vector<UpdInfoRecord> items;
    };

    // Loads config3.xml from the data folder (or starts from the default document). The seed
    // folder is cleaned of old files no playlist entry names only when the file was read.
    CConfigDoc();
    // Writes what has not been written yet.
    virtual ~CConfigDoc();
    CConfigDoc(const CConfigDoc&) = delete;
    CConfigDoc& operator=(const CConfigDoc&) = delete;

    // The one-line document a first start begins with.
    static std::string DefaultDocumentText();
    static std::string DefaultServerAddr();

    store::LoadOutcome GetLoadOutcome() const { return m_loadOutcome; }
    // Why the file was moved aside or could not be read; empty when it was read or missing.
    const std::string& GetLoadProblem() const { return m_loadProblem; }
    // True when the file could not be read: it is never saved over during this run.
    bool IsSaveBlocked() const { return m_saveBlocked; }
    bool IsDirty() const { return m_dirty.load(); }
    // Writes the document when it has changed since the last write; false when that failed (the
    // document stays changed) or saving is blocked.
    bool Flush();

    // The address requests post to, "host:port"; 0 (and `address` untouched) when there is none.
    // In test runs (TOVALU_TEST set) a plain test.xml in the data folder may replace it.
    int GetServerAddr(std::string& address);
    static bool GetTestServerAddr(std::string& address);
    // Replaces the address for this run without storing it (tests); an empty text ends that.
    void SetServerAddrOverride(const std::string& address);

    void SetClientParam(const ClientParam& param);
    void GetClientParam(ClientParam& param) const;

    // Unix time source for CTIME and STARTTIME (tests).
    void SetClock(std::function<std::int32_t()> clock);

    // Update records, newest first.
    void AddUpdInfo(const UpdInfoRecord& record);
    void SetUpdStatus(int status);
    bool GetUpdInfo(std::vector<UpdInfoRecord>& records, UpdInfoReport* report = nullptr);
    void DropReportedUpdInfo(const UpdInfoReport& report);

    // Play history, newest first; FILENAME identifies an entry.
    bool AddHisMedia(const HisMediaRecord& record);
    void SetHisMediaResolution(const std::wstring& key, const std::string& resolution, bool byPlayUrl);
    // The service's video class (V_VER) of a picture size "W*H".
    static int VideoClassOf(const std::string& resolution);
    // which: 1 sets RESULT, 2 sets STATUS.
    void SetHisMediaResult(const std::wstring& playUrl, int value, int which);
    bool GetHisMedia(std::vector<HisMediaRecord>& records, HisMediaReport* report = nullptr);
    void DropReportedHisMedia(const HisMediaReport& report);
    // Drops the newest entry when it is the one for this file name.
    void DropFirstHisMedia(const std::wstring& fileName);

    // Play statistics: only the newest play is kept.
    bool AddPlayStat(const PlayStatRecord& record);
    bool GetPlayStats(std::vector<PlayStatRecord>& records);

    // Online playlist, newest first; first_url identifies an entry, `file` is its seed file.
    bool AddOnlineEntry(const std::wstring& title, const std::wstring& file, const std::wstring& firstUrl,
                        const std::wstring& playTime, int playedTime, int mediaType);
    void SetPlayedTime(const std::wstring& file, int milliseconds);
    bool RemoveOnlineEntry(const std::wstring& file);
    bool ClearOnlinePlaylist();
    bool GetOnlinePlaylist(std::vector<PlaylistEntry>& entries);
    void DropMissingOnlineFiles();
    // Deletes the seed files in the seed folder that no playlist entry names (ASCII case ignored)
    // and that were last written more than kUnlistedSeedFileGrace ago: a newer one may be another
    // process's, saved or opened and not listed yet. Nothing unless the document was read from a
    // file: a default one lists no seed files.
    static constexpr std::chrono::minutes kUnlistedSeedFileGrace{10};
    void DeleteOrphanSeedFiles();

private:
    void Load();
    bool LoadLegacyPlainFile(const std::filesystem::path& plain);
    void UseDefaultDocument();
    // Unix time from the clock; never called with m_lock held.
    std::int32_t Now() const;
    // Callers hold m_lock.
    TiXmlElement* Section(const char* name) const;
    bool DropMissingOnlineFilesLocked();
    // Removes an online entry's item, then its seed file when the file is the store's own and no
    // other entry names it.
    void RemoveOnlineItem(TiXmlElement* section, TiXmlElement* item);
    void MarkChanged() { m_dirty = true; }

    std::filesystem::path m_file;
    std::unique_ptr<TiXmlDocument> m_document;
    mutable std::mutex m_paramMutex;
    ClientParam m_clientParam;
    mutable CCritSecLock m_lock;
    std::mutex m_saveMutex;  // keeps writes in the order their texts were printed
    port::SaveFailureNotes m_saveFailures;  // under m_saveMutex
    std::atomic<bool> m_dirty{false};
    bool m_saveBlocked = false;  // set while constructing only
    bool m_readFromFile = false;  // likewise
    store::LoadOutcome m_loadOutcome = store::LoadOutcome::Missing;
    std::string m_loadProblem;
    std::string m_serverAddrOverride;
    std::function<std::int32_t()> m_clock;
};

#pragma once
// The recommendation list the user browses: items grouped into classes, filled from hot-list and
// seed-statistics replies and kept between runs in a scrambled cache file.
//
// Replies arrive on HTTP connection threads and are only stored there (SetPendingReply); they are
// read on the user-interface thread at the next GetVisibleList. Lock order: list, then pending.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/locks.h"
#include "port/win32/save_failures.h"
#include "service/stores/recmd_item.h"

class TiXmlDocument;
class TiXmlElement;

class CRecmdCatalog {
public:
    static constexpr wchar_t kDefaultClassTitle[] = L"相关视频推荐";
    static constexpr char kCacheFileName[] = "kxRecmdItems.dat";
    // The plain file an earlier version wrote while saving; removed, never written.
    static constexpr char kTempFileName[] = "kxReccommen.dat";
    static constexpr std::size_t kMaxCacheBytes = 4 * 1024 * 1024;

    // Keeps the cache in store::CacheFolder().
    CRecmdCatalog();
    // Keeps the cache in `folder`; removes a leftover plain file and reads the cache.
    explicit CRecmdCatalog(const std::filesystem::path& folder);
    // Saves the cache when it changed.
    ~CRecmdCatalog();
    CRecmdCatalog(const CRecmdCatalog&) = delete;
    CRecmdCatalog& operator=(const CRecmdCatalog&) = delete;

    // Any thread. Keeps a copy of the reply for the next GetVisibleList, replacing one not yet
    // read; 1, or 0 when it could not be kept (nothing is pending then).
    int SetPendingReply(const void* bytes, int length);

    // UI thread. Reads a pending reply, then lists each class followed, when it is expanded, by
    // its items (grouped), or with no class every item. False when there is nothing to show or
    // the pending reply could not be read. The pointers stay valid until the next call.
    bool GetVisibleList(std::vector<const CRecmdItem*>& list, bool& grouped);
    // Shows or hides a class's items; false when `node` is not a current class.
    bool SetExpanded(const CRecmdItem* node, bool expanded);

    // The items of the last reply read (or of the cache).
    int GetCount();
    // Sent as UPDSTAMP by the seed-statistics request.
    std::int32_t GetUpdStamp() const { return m_updStamp.load(); }

    // Writes the cache when it changed; false when it could not be written (it stays dirty) or
    // saving is blocked because the existing file could not be read.
    bool Flush();
    bool IsDirty() const { return m_dirty.load(); }
    bool IsSaveBlocked() const { return m_saveBlocked; }
    const std::filesystem::path& CachePath() const { return m_cachePath; }

private:
    bool ProcessPending();
    bool LoadCache();
    void BuildClasses(std::vector<std::unique_ptr<CRecmdItem>> items);
    void SaveItems();
    void SetUpdStamp(std::int32_t stamp);
    // The document's root and sections, made when missing.
    TiXmlElement* Root();
    TiXmlElement* Section(const char* name);

    std::unique_ptr<TiXmlDocument> m_document;
    std::filesystem::path m_tempPath;
    std::filesystem::path m_cachePath;
    std::vector<unsigned char> m_pendingReply;
    CCritSecLock m_listLock;
    CCritSecLock m_pendingLock;
    bool m_pending = false;  // under m_pendingLock
    std::atomic<std::int32_t> m_updStamp{0};
    std::vector<CRecmdItem*> m_items;                    // owned by the classes
    std::vector<std::unique_ptr<CRecmdItem>> m_classes;  // class nodes

    std::mutex m_saveMutex;   // one save at a time; taken before the list lock
    std::string m_savedText;  // what the file holds, under m_saveMutex
    port::SaveFailureNotes m_saveFailures;  // under m_saveMutex
    std::atomic<bool> m_dirty{false};
    bool m_saveBlocked = false;  // set once at construction
};

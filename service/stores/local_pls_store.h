#pragma once
// The local playlist: the media files the user opened or added, newest first, as the local
// playlist dialog shows them. One XML document (morva/playlist/item@file,title,playtime,mediatype)
// kept in memory and stored scrambled as localpls2.xml in the data folder. Every change is written
// through at once, so a crash or a kill loses nothing; the file is replaced atomically.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/locks.h"
#include "port/win32/save_failures.h"
#include "service/stores/store_file.h"

class TiXmlDocument;
class TiXmlElement;

// How a playlist (this store's, and the config document's online playlist) reaches the user
// interface. The display texts are cut to their field sizes; `file` is an identity and never cut.
struct PlaylistEntry {
    std::int32_t playedTime = 0;  // milliseconds; always 0 in the local playlist
    std::wstring title;
    std::wstring file;
    std::wstring playTime;
    std::wstring mediaType;  // "0" playable, "1" marked as failed
};

// Field sizes in wide characters, the terminating NUL included: a text keeps one less.
inline constexpr std::size_t kPlaylistTextChars = 512;
inline constexpr std::size_t kPlaylistMediaTypeChars = 256;

// A file to add, with the title the list shows for it.
struct LocalPlaylistFile {
    std::wstring title;
    std::wstring path;
};

inline constexpr char kLocalPlaylistFileName[] = "localpls2.xml";
// Left by earlier versions while they loaded or saved; recovered when it is the newest copy.
inline constexpr char kLocalPlaylistPlainFileName[] = "localpls.xml";
inline constexpr char kDefaultLocalPlaylistXml[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><morva><playlist></playlist></morva>";
// A larger file is kept aside unread.
inline constexpr std::size_t kMaxLocalPlaylistBytes = 32u * 1024 * 1024;

class CLocalPlsStore {
public:
    // Loads <folder>/localpls2.xml; the data folder unless a test gives another.
    CLocalPlsStore();
    explicit CLocalPlsStore(std::filesystem::path folder);
    // Writes what is not yet written.
    virtual ~CLocalPlsStore();
    CLocalPlsStore(const CLocalPlsStore&) = delete;
    CLocalPlsStore& operator=(const CLocalPlsStore&) = delete;

    // Each operation returns false when the document has no playlist section. The changing ones
    // write the file before they return (a failed write leaves the store dirty; see Flush).
    // Paths are compared exactly (case-sensitive), as whole texts.

    // Puts the file in front, replacing any entry for the same path (its failed mark goes). False
    // for a path that names no file now (empty, relative, a folder, missing) or one that cannot be
    // stored as UTF-8; an empty title becomes "unKnown".
    bool Add(const std::wstring& title, const std::wstring& path, const std::wstring& playTime);
    // Adds the files as Add would one after another (the last ends in front, a path given twice
    // is there once), with one write however many they are. How many were added (those Add would
    // refuse are left out); 0 also without a playlist section.
    std::size_t AddAll(const std::vector<LocalPlaylistFile>& files, const std::wstring& playTime);
    // Removes every entry for the path.
    bool Remove(const std::wstring& path);
    // Moves the first entry for the path one place towards the front (up) or the back; the first
    // cannot go up nor the last down. True also when nothing matched.
    bool Move(const std::wstring& path, bool up);
    // Removes every entry; the media files are not touched.
    bool Clear();
    // Marks every entry for the path as failed; nothing for an empty path.
    bool MarkBad(const std::wstring& path);
    // The entries in order, after dropping those whose file is gone. Entries whose file cannot be
    // reached now (a folder on the way is missing, as with an unmounted drive) are kept in the
    // store but left out here.
    bool GetEntries(std::vector<PlaylistEntry>& entries);
    // Removes the entries whose file is gone: the file does not exist but its folder does. An
    // entry without a usable absolute path is gone too.
    bool DropMissingFiles();

    // Writes the document when it changed since the last write. False when the write failed (the
    // store stays dirty and the next call tries again) or saving is blocked.
    bool Flush();
    bool IsDirty() const;

    // How the file was found at start; Unreadable blocks every save, so a file that could not be
    // read is never overwritten.
    store::LoadOutcome LoadOutcome() const { return m_loadOutcome; }
    // Why the file was moved aside or could not be read; empty when it was read or missing.
    const std::string& LoadProblem() const { return m_loadProblem; }
    bool IsSaveBlocked() const { return m_saveBlocked; }
    const std::filesystem::path& File() const { return m_file; }

private:
    void Load();
    bool LoadPlainLeftover();
    void UseDefaultDocument();
    TiXmlElement* Playlist();  // under m_lock
    void MarkChanged();        // under m_lock
    bool DropMissingLocked();  // under m_lock; true when something was dropped
    // Writes when the operation changed something (called without m_lock).
    void WriteThrough(bool changed);

    std::filesystem::path m_folder;
    std::filesystem::path m_file;
    std::unique_ptr<TiXmlDocument> m_document;
    mutable CCritSecLock m_lock;
    std::mutex m_flushMutex;  // one write at a time, so an older text never lands after a newer one
    port::SaveFailureNotes m_saveFailures;  // under m_flushMutex
    std::uint64_t m_changes = 0;  // under m_lock
    std::uint64_t m_written = 0;  // under m_lock
    store::LoadOutcome m_loadOutcome = store::LoadOutcome::Missing;
    std::string m_loadProblem;
    bool m_saveBlocked = false;
};

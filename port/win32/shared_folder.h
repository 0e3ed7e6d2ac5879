#pragma once
// A folder that several processes of one user add entries to while one of them may sweep it: a
// lock that orders the sweep against the additions, and the entries' write times, by which a
// sweep tells an entry another process has just made from one left over.
#include <chrono>
#include <filesystem>
#include <optional>

#include "port/win32/unique_fd.h"

namespace port {

// Holds an advisory lock on a folder while it lives: shared for taking entries, exclusive for a
// sweep that removes them. Blocks until the lock is granted. Without a lock (the folder cannot be
// opened, or its file system has no locks) Held is false and the caller goes on unordered.
class FolderLock {
public:
    enum class Kind { Shared, Exclusive };
    FolderLock(const std::filesystem::path& folder, Kind kind);
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool Held() const { return m_folder.Valid(); }

private:
    UniqueFd m_folder;
};

// When the entry itself (a link, not what it points at) was last written; nothing when it is gone.
std::optional<std::chrono::system_clock::time_point> LastWritten(const std::filesystem::path& entry);
// Makes the entry's write time now (a link itself, never its target): an entry taken into use
// again counts as fresh. False when it could not be changed.
bool MarkWrittenNow(const std::filesystem::path& entry);

}  // namespace port

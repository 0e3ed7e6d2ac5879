#pragma once
// The seed file being played: opened one at a time, its bytes kept in the program's seed folder,
// its media elements read into MediaItem records with a current index for episode to episode.
//
// Opening never deletes or changes the file it was given: a file from elsewhere is copied into
// the seed folder (a different file of the same name there is kept, the copy takes "<stem>-<n>"),
// and the items' source path names that copy. The seed folder's entry is marked written now, so
// that another process's sweep of unlisted seed files leaves it until it is listed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/locks.h"
#include "service/session/media_item.h"
#include "service/stores/seed_file_format.h"

class CSeedFileStore {
public:
    CSeedFileStore() = default;
    CSeedFileStore(const CSeedFileStore&) = delete;
    CSeedFileStore& operator=(const CSeedFileStore&) = delete;

    // Forgets the open file: no path, fields or items, current index 0.
    void Reset();
    // Reads the seed file, keeps it in the seed folder and reads its items; false when it is not a
    // readable regular seed file (size, magic, XML, root). The items of the previous file are gone
    // either way and the current index is 0.
    bool Open(const std::wstring& path);

    // False when there is no item at the current index.
    bool GetCurrent(MediaItem& item);
    // For 0 <= index < count: the item and whether it is the current one.
    bool GetItem(int index, MediaItem& item, bool& isCurrent);
    int GetCount();
    // Ignored unless 0 <= index < count.
    void SetCurrent(int index);
    // Steps to the next item; false (and no current item) when the last one was current.
    bool MoveNext(MediaItem& item);

    int GetCurrentIndex();
    // Where the open file lies: in the seed folder unless it could not be copied there.
    std::wstring GetPath();
    SeedFields GetFields();

private:
    void ResetLocked();

    CCritSecLock m_lock;
    std::wstring m_path;
    SeedFields m_fields;
    std::vector<MediaItem> m_items;
    int m_current = 0;
};

// The seed folder's entry for a file image read from `source`: `source` itself (spelled from the
// seed folder) when it lies there already; else an existing entry of that name or "<stem>-<n>"
// holding the same bytes, else a new entry written atomically under a name no entry has. The
// entry's write time becomes now. Nothing when no entry can be made. `source` is never removed.
std::optional<std::filesystem::path> PlaceInSeedFolder(const std::filesystem::path& source, std::string_view image);

// Saves a downloaded seed file in the seed folder under the first free name "<n>.kxs" from
// `firstNumber` on; a name another process holds is never taken over. The file's path, or nothing
// with `error` set.
std::optional<std::filesystem::path> SaveNewSeedFile(std::string_view image, std::uint64_t firstNumber,
                                                     std::string& error);

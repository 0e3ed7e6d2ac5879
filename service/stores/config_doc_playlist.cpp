// The online playlist of the config document and the seed files it names.
#include <chrono>
#include <system_error>

#include <tinyxml.h>

#include "platform/text.h"
#include "port/win32/file_names.h"
#include "port/win32/shared_folder.h"
#include "service/stores/config_doc.h"
#include "service/stores/config_doc_xml.h"
#include "service/stores/store_paths.h"

using configdoc::AttrInt;
using configdoc::AttrOrEmpty;
using configdoc::AttrPath;
using configdoc::AttrWide;
using configdoc::CutToField;
using configdoc::SetWide;

namespace {

// The stored bytes are the file's name as Linux knows it.
std::filesystem::path StoredPath(const TiXmlElement& item)
{
    // Normalising is purely textual and does not touch the disk: "/a/./b.kxs" and "/a/b.kxs"
    // compare equal afterwards. A missing attribute gives an empty path.
    return std::filesystem::path(AttrOrEmpty(item, "file")).lexically_normal();
}

// Changes only A to Z, whatever the locale. The bytes of multi-byte UTF-8 characters lie outside
// that range and stay intact.
std::string AsciiLower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Compares normalised paths, case included, so the file passed in must be in the form StoredPath
// returns.
bool NamedByAnyItem(const TiXmlElement& section, const std::filesystem::path& file)
{
    for (const TiXmlElement* item = section.FirstChildElement(); item; item = item->NextSiblingElement()) {
        if (StoredPath(*item) == file)
            return true;
    }
    return false;
}

// Only the store's own seed files are ever deleted, whatever a document names.
void DeleteSeedFile(const std::filesystem::path& file)
{
    if (file.empty() || !store::IsRemovableSeedFile(file))
        return;
    // With an error code the call does not throw. A failure, such as a file that cannot be
    // removed, is ignored and the list operation goes on.
    std::error_code error;
    std::filesystem::remove(file, error);
}

// A folder does not count as a file, and a path whose status cannot be read counts as missing.
bool FileExists(const std::filesystem::path& file)
{
    std::error_code error;
    return !file.empty() && std::filesystem::is_regular_file(file, error);
}

}  // namespace

// The path is read first because RemoveChild deletes the item, which the caller must not use
// afterwards. The search for other users runs after the removal, or the entry would find itself
// and the file would never go. With two entries for one file, the first removal keeps it and the
// second deletes it.
void CConfigDoc::RemoveOnlineItem(TiXmlElement* section, TiXmlElement* item)
{
    const std::filesystem::path file = StoredPath(*item);
    section->RemoveChild(item);
    // A seed file two entries share goes with the last of them.
    if (!NamedByAnyItem(*section, file))
        DeleteSeedFile(file);
}

bool CConfigDoc::AddOnlineEntry(const std::wstring& title, const std::wstring& file, const std::wstring& firstUrl,
                                const std::wstring& playTime, int playedTime, int mediaType)
{
    // A path that cannot be stored as UTF-8 could never be found again.
    if (file.empty() || Utf8ToWide(WideToUtf8(file)) != file)
        return false;
    {
        CAutoLock lock(m_lock);
        TiXmlElement* section = Section("playlist");
        if (!section)
            return false;
        // The first URL is the key of an entry. The plain RemoveChild leaves the old seed file on
        // disk; if the new entry names a different file, the old one is left to
        // DeleteOrphanSeedFiles.
        for (TiXmlElement* item = section->FirstChildElement(); item; item = item->NextSiblingElement()) {
            if (AttrWide(*item, "first_url") == firstUrl) {
                section->RemoveChild(item);  // replaced below, usually by the same seed file
                break;
            }
        }
        TiXmlElement item("item");
        SetWide(item, "file", file);
        SetWide(item, "first_url", firstUrl);
        SetWide(item, "title", title.empty() ? std::wstring(L"unKnown") : title);
        SetWide(item, "playtime", playTime);
        item.SetAttribute("playedtime", playedTime);
        item.SetAttribute("mediatype", mediaType);
        configdoc::InsertFront(*section, item);
        // Entries beyond the limit take their seed files along. The new entry is already in the
        // list, so a file it shares with a dropped one is kept.
        while (configdoc::CountItems(*section) > kMaxOnlineEntries)
            RemoveOnlineItem(section, configdoc::LastItem(*section));
        MarkChanged();
    }
    Flush();
    return true;
}

// The text is compared as it stands, without normalising, so callers should pass the path in the
// form GetOnlinePlaylist gave it. An unknown file changes nothing and causes no write.
void CConfigDoc::SetPlayedTime(const std::wstring& file, int milliseconds)
{
    if (file.empty())
        return;
    {
        CAutoLock lock(m_lock);
        TiXmlElement* section = Section("playlist");
        if (!section)
            return;
        TiXmlElement* item = section->FirstChildElement();
        while (item && AttrPath(*item, "file") != file)
            item = item->NextSiblingElement();
        if (!item)
            return;
        item->SetAttribute("playedtime", milliseconds);
        MarkChanged();
    }
    Flush();
}

bool CConfigDoc::RemoveOnlineEntry(const std::wstring& file)
{
    {
        CAutoLock lock(m_lock);
        TiXmlElement* section = Section("playlist");
        if (!section)
            return false;
        TiXmlElement* item = section->FirstChildElement();
        while (item && AttrPath(*item, "file") != file)
            item = item->NextSiblingElement();
        // A file that is not listed counts as success; false is returned only when there is no
        // playlist section.
        if (!item)
            return true;
        RemoveOnlineItem(section, item);
        MarkChanged();
    }
    Flush();
    return true;
}

bool CConfigDoc::ClearOnlinePlaylist()
{
    {
        CAutoLock lock(m_lock);
        TiXmlElement* section = Section("playlist");
        if (!section)
            return false;
        // The paths are collected before Clear destroys the elements. Since no entry is left
        // afterwards, no check for shared files is needed, and a path listed twice merely fails to
        // be removed the second time.
        std::vector<std::filesystem::path> files;
        for (const TiXmlElement* item = section->FirstChildElement(); item; item = item->NextSiblingElement())
            files.push_back(StoredPath(*item));
        section->Clear();
        for (const std::filesystem::path& file : files)
            DeleteSeedFile(file);
        MarkChanged();
    }
    Flush();
    return true;
}

// The caller must hold m_lock. This method neither marks the change nor flushes: its result tells
// the caller whether to do so. A missing section gives false, like a list with nothing to drop.
bool CConfigDoc::DropMissingOnlineFilesLocked()
{
    TiXmlElement* section = Section("playlist");
    if (!section)
        return false;
    bool dropped = false;
    TiXmlElement* item = section->FirstChildElement();
    while (item) {
        // Fetched before the removal, because RemoveChild deletes the item and its link to the
        // next one.
        TiXmlElement* next = item->NextSiblingElement();
        if (!FileExists(StoredPath(*item))) {
            section->RemoveChild(item);
            dropped = true;
        }
        item = next;
    }
    return dropped;
}

void CConfigDoc::DropMissingOnlineFiles()
{
    {
        CAutoLock lock(m_lock);
        if (!DropMissingOnlineFilesLocked())
            return;
        MarkChanged();
    }
    Flush();
}

// Missing files are dropped under the same lock that covers the reading, so the result matches the
// cleaned list. Entries are appended to the vector. The flag outlives the block so that Flush can
// run after the lock is released.
bool CConfigDoc::GetOnlinePlaylist(std::vector<PlaylistEntry>& entries)
{
    bool dropped = false;
    {
        CAutoLock lock(m_lock);
        const TiXmlElement* section = Section("playlist");
        if (!section)
            return false;
        dropped = DropMissingOnlineFilesLocked();
        if (dropped)
            MarkChanged();
        for (const TiXmlElement* item = section->FirstChildElement(); item; item = item->NextSiblingElement()) {
            PlaylistEntry entry;
            entry.playedTime = AttrInt(*item, "playedtime");
            entry.title = CutToField(AttrWide(*item, "title"), kPlaylistTextChars);
            // AttrPath keeps names that are not UTF-8 intact, and SetPlayedTime and
            // RemoveOnlineEntry compare the same form.
            entry.file = AttrPath(*item, "file");
            entry.playTime = CutToField(AttrWide(*item, "playtime"), kPlaylistTextChars);
            entry.mediaType = CutToField(AttrWide(*item, "mediatype"), kPlaylistMediaTypeChars);
            entries.push_back(std::move(entry));
        }
    }
    if (dropped)
        Flush();
    return true;
}

// Works in two stages: the listed names are copied under m_lock, then the folder is searched
// without it, so slow disk access does not hold up other users of the document.
void CConfigDoc::DeleteOrphanSeedFiles()
{
    const std::filesystem::path seeds = store::SeedFolder();
    std::vector<std::string> named;
    {
        CAutoLock lock(m_lock);
        const TiXmlElement* section = Section("playlist");
        // Without a playlist read from the file nothing tells which seed files are still wanted.
        if (!m_readFromFile || !section || seeds.empty())
            return;
        // Lower case on both sides errs towards keeping: an entry for "Abc.kxs" also protects
        // "abc.kxs".
        for (const TiXmlElement* item = section->FirstChildElement(); item; item = item->NextSiblingElement())
            named.push_back(AsciiLower(StoredPath(*item).string()));
    }

    // Another process may have saved or opened a seed file moments ago and not listed it yet: only
    // a file unchanged for a while is an orphan. Looked at and removed under the folder's exclusive
    // lock, so that a file taken into use meanwhile is seen fresh.
    const port::FolderLock lock(seeds, port::FolderLock::Kind::Exclusive);
    const auto staleBefore = std::chrono::system_clock::now() - kUnlistedSeedFileGrace;
    std::error_code error;
    std::vector<std::filesystem::path> orphans;
    // An error ends the search instead of throwing; orphans found up to then are still deleted.
    for (std::filesystem::directory_iterator it(seeds, error), end; !error && it != end; it.increment(error)) {
        // Rebuilt from the folder and the bare name and then normalised, to match the form of the
        // listed paths.
        const std::filesystem::path file = (seeds / it->path().filename()).lexically_normal();
        if (file.extension() != ".kxs")
            continue;
        const std::string lower = AsciiLower(file.string());
        bool listed = false;
        for (const std::string& name : named)
            listed = listed || name == lower;
        // A file whose time cannot be read has no value here and is kept.
        const auto written = port::LastWritten(file);
        if (!listed && written && *written < staleBefore)
            orphans.push_back(file);
    }
    // Deleting waits until the search is over, so the folder does not change under the iterator.
    // The folder lock is still held.
    for (const std::filesystem::path& file : orphans)
        DeleteSeedFile(file);
}

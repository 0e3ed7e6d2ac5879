// The local playlist's list operations; loading and writing are in local_pls_store_file.cpp.
#include "service/stores/local_pls_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <tinyxml.h>

#include "platform/text.h"
#include "port/win32/file_names.h"

namespace {

namespace fs = std::filesystem;

// The path as UTF-8, when it comes back unchanged; a name that is not UTF-8 cannot be stored in
// the document without losing it.
std::optional<std::string> StorableUtf8(const std::wstring& path)
{
    std::string utf8 = WideToUtf8(path);
    if (utf8.empty() || Utf8ToWide(utf8) != path)
        return std::nullopt;
    return utf8;
}

bool IsUnicodeScalar(wchar_t c)
{
    const auto value = static_cast<std::uint32_t>(c);
    return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

// Display texts: whatever cannot be UTF-8 shows as U+FFFD instead of emptying the whole text.
std::string DisplayUtf8(std::wstring text)
{
    for (wchar_t& c : text) {
        if (!IsUnicodeScalar(c))
            c = L'\uFFFD';
    }
    return WideToUtf8(text);
}

std::wstring DisplayWide(const char* utf8)
{
    std::wstring text = port::FileNameToWide(utf8 ? utf8 : "");
    for (wchar_t& c : text) {
        if (!IsUnicodeScalar(c))
            c = L'\uFFFD';
    }
    return text;
}

std::wstring CutToField(std::wstring text, std::size_t fieldChars)
{
    if (text.size() >= fieldChars)
        text.resize(fieldChars - 1);
    return text;
}

// The stored path as the program's wide text, lossless even for bytes that are not UTF-8.
std::wstring StoredPath(const TiXmlElement& item)
{
    const char* file = item.Attribute("file");
    return file ? port::FileNameToWide(file) : std::wstring();
}

bool IsFor(const TiXmlElement& item, const std::wstring& path)
{
    return item.Attribute("file") && StoredPath(item) == path;
}

TiXmlElement* FirstItem(TiXmlElement& playlist)
{
    return playlist.FirstChildElement("item");
}

TiXmlElement* NextItem(TiXmlElement& item)
{
    return item.NextSiblingElement("item");
}

// Removes every entry the predicate picks; true when there was one.
template <typename Pick>
bool RemoveEntriesIf(TiXmlElement& playlist, Pick pick)
{
    bool removed = false;
    for (TiXmlElement* item = FirstItem(playlist); item;) {
        TiXmlElement* next = NextItem(*item);
        if (pick(*item)) {
            playlist.RemoveChild(item);
            removed = true;
        }
        item = next;
    }
    return removed;
}

bool RemoveEntriesFor(TiXmlElement& playlist, const std::wstring& path)
{
    return RemoveEntriesIf(playlist, [&](const TiXmlElement& item) { return IsFor(item, path); });
}

// Gone for good: the file does not exist although its folder does. A file under a missing folder
// (an unmounted drive or share) may come back and is kept. Paths that cannot be a local file
// (empty, relative, the handset's backslash names) are gone as well.
bool IsGone(const TiXmlElement& item)
{
    const char* file = item.Attribute("file");
    if (!file || !*file)
        return true;
    const fs::path path(file);  // Linux names are bytes: no conversion
    if (!path.is_absolute())
        return true;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 || errno != ENOENT)
        return false;
    return ::stat(path.parent_path().c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// An absolute path of a file that is there now (a link counts by what it leads to).
bool NamesRegularFile(const char* file)
{
    struct stat info {};
    return file && fs::path(file).is_absolute() && ::stat(file, &info) == 0 && S_ISREG(info.st_mode);
}

bool IsListable(const TiXmlElement& item)
{
    return NamesRegularFile(item.Attribute("file"));
}

}  // namespace

bool CLocalPlsStore::DropMissingLocked()
{
    TiXmlElement* playlist = Playlist();
    const bool dropped = RemoveEntriesIf(*playlist, IsGone);
    if (dropped)
        MarkChanged();
    return dropped;
}

bool CLocalPlsStore::DropMissingFiles()
{
    bool dropped = false;
    {
        CAutoLock lock(m_lock);
        if (!Playlist())
            return false;
        dropped = DropMissingLocked();
    }
    WriteThrough(dropped);
    return true;
}

bool CLocalPlsStore::GetEntries(std::vector<PlaylistEntry>& entries)
{
    entries.clear();
    bool dropped = false;
    {
        CAutoLock lock(m_lock);
        TiXmlElement* playlist = Playlist();
        if (!playlist)
            return false;
        dropped = DropMissingLocked();
        // Only item elements are entries: a comment or a stray element hides nothing.
        for (TiXmlElement* item = FirstItem(*playlist); item; item = NextItem(*item)) {
            if (!IsListable(*item))
                continue;
            PlaylistEntry entry;
            entry.title = CutToField(DisplayWide(item->Attribute("title")), kPlaylistTextChars);
            entry.file = StoredPath(*item);
            entry.playTime = CutToField(DisplayWide(item->Attribute("playtime")), kPlaylistTextChars);
            entry.mediaType = CutToField(std::to_wstring(store::SaturatedInt32(item->Attribute("mediatype"))),
                                         kPlaylistMediaTypeChars);
            entries.push_back(std::move(entry));
        }
    }
    WriteThrough(dropped);
    return true;
}

bool CLocalPlsStore::Add(const std::wstring& title, const std::wstring& path, const std::wstring& playTime)
{
    return AddAll({LocalPlaylistFile{title, path}}, playTime) == 1;
}

std::size_t CLocalPlsStore::AddAll(const std::vector<LocalPlaylistFile>& files, const std::wstring& playTime)
{
    // Front to back as one Add after another leaves them: the last file first, each path once.
    // What the list could never show (a folder, a missing file, a relative path or a URL) is not
    // kept: it would stay in the store unseen.
    std::vector<std::pair<const LocalPlaylistFile*, std::string>> added;
    std::unordered_set<std::wstring> paths;
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        const std::optional<std::string> utf8 = StorableUtf8(file->path);
        if (file->path.empty() || !utf8 || !NamesRegularFile(utf8->c_str()) || !paths.insert(file->path).second)
            continue;
        added.emplace_back(&*file, std::move(*utf8));
    }
    if (added.empty())
        return 0;
    {
        CAutoLock lock(m_lock);
        TiXmlElement* playlist = Playlist();
        if (!playlist)
            return 0;
        RemoveEntriesIf(*playlist,
                        [&](const TiXmlElement& item) { return item.Attribute("file") && paths.contains(StoredPath(item)); });
        const std::string playTimeText = DisplayUtf8(playTime);
        TiXmlNode* first = playlist->FirstChild();
        for (const auto& [file, utf8] : added) {
            TiXmlElement item("item");
            item.SetAttribute("file", utf8.c_str());
            item.SetAttribute("title", DisplayUtf8(file->title.empty() ? L"unKnown" : file->title).c_str());
            item.SetAttribute("playtime", playTimeText.c_str());
            item.SetAttribute("mediatype", 0);
            if (first)
                playlist->InsertBeforeChild(first, item);
            else
                playlist->InsertEndChild(item);
        }
        MarkChanged();
    }
    WriteThrough(true);
    return added.size();
}

bool CLocalPlsStore::Remove(const std::wstring& path)
{
    bool removed = false;
    {
        CAutoLock lock(m_lock);
        TiXmlElement* playlist = Playlist();
        if (!playlist)
            return false;
        removed = RemoveEntriesFor(*playlist, path);
        if (removed)
            MarkChanged();
    }
    WriteThrough(removed);
    return true;
}

bool CLocalPlsStore::Move(const std::wstring& path, bool up)
{
    bool moved = false;
    {
        CAutoLock lock(m_lock);
        TiXmlElement* playlist = Playlist();
        if (!playlist)
            return false;
        TiXmlElement* previous = nullptr;
        for (TiXmlElement* item = FirstItem(*playlist); item; previous = item, item = NextItem(*item)) {
            if (!IsFor(*item, path))
                continue;
            // The copy keeps every attribute of the entry.
            if (up && previous) {
                moved = playlist->InsertBeforeChild(previous, *item) != nullptr;
            } else if (!up) {
                if (TiXmlElement* next = NextItem(*item))
                    moved = playlist->InsertAfterChild(next, *item) != nullptr;
            }
            if (moved) {
                playlist->RemoveChild(item);
                MarkChanged();
            }
            break;
        }
    }
    WriteThrough(moved);
    return true;
}

bool CLocalPlsStore::Clear()
{
    bool cleared = false;
    {
        CAutoLock lock(m_lock);
        TiXmlElement* playlist = Playlist();
        if (!playlist)
            return false;
        cleared = playlist->FirstChild() != nullptr;
        playlist->Clear();
        if (cleared)
            MarkChanged();
    }
    WriteThrough(cleared);
    return true;
}

bool CLocalPlsStore::MarkBad(const std::wstring& path)
{
    bool marked = false;
    {
        CAutoLock lock(m_lock);
        TiXmlElement* playlist = Playlist();
        if (!playlist)
            return false;
        if (path.empty())
            return true;
        for (TiXmlElement* item = FirstItem(*playlist); item; item = NextItem(*item)) {
            if (!IsFor(*item, path))
                continue;
            const char* type = item->Attribute("mediatype");
            if (type && std::string_view(type) == "1")
                continue;
            item->SetAttribute("mediatype", 1);
            marked = true;
        }
        if (marked)
            MarkChanged();
    }
    WriteThrough(marked);
    return true;
}

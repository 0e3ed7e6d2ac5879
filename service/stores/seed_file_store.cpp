#include "service/stores/seed_file_store.h"

#include <system_error>

#include "platform/system.h"
#include "port/win32/atomic_file.h"
#include "port/win32/file_names.h"
#include "port/win32/shared_folder.h"
#include "service/stores/store_paths.h"

namespace fs = std::filesystem;

namespace {

// Same-name files from different folders get "<stem>-1" ... in the seed folder; past this many
// the file is played from where it lies.
constexpr int kMaxNameVariants = 1000;

fs::path NameVariant(const fs::path& name, int n)
{
    if (n == 0)
        return name;
    fs::path variant = name.stem();
    variant += "-" + std::to_string(n);
    variant += name.extension();
    return variant;
}

// Names tried after the first one is taken: other processes saving at the same moment.
constexpr int kSeedNameTries = 1000;

bool HoldsBytes(const fs::path& file, std::string_view image)
{
    std::string existing;
    std::string error;
    return port::ReadRegularFile(file, image.size(), existing, error) == port::FileRead::Read && existing == image;
}

}  // namespace

std::optional<fs::path> PlaceInSeedFolder(const fs::path& source, std::string_view image)
{
    const fs::path folder = store::SeedFolder();
    const fs::path name = source.filename();
    std::string error;
    if (folder.empty() || name.empty() || !port::CreatePrivateFolders(folder, error)) {
        DebugTrace("seed file stays in place, no seed folder: %s", error.c_str());
        return std::nullopt;
    }
    // By identity: a symlinked home, "kxs/../kxs" or a relative spelling is still the seed folder.
    std::error_code failed;
    const fs::path parent = source.has_parent_path() ? source.parent_path() : fs::path(".");
    // Under the folder's shared lock: the sweep of unlisted seed files, which holds it
    // exclusively, sees an entry taken here as fresh or has removed it before it is looked at.
    const port::FolderLock lock(folder, port::FolderLock::Kind::Shared);
    if (fs::equivalent(parent, folder, failed)) {
        port::MarkWrittenNow(folder / name);
        return folder / name;
    }

    for (int n = 0; n < kMaxNameVariants; ++n) {
        const fs::path candidate = folder / NameVariant(name, n);
        if (fs::symlink_status(candidate, failed).type() == fs::file_type::not_found) {
            // The bytes already read, written whole: the copy is complete or absent, never torn,
            // and never put over a file another process made under that name meanwhile.
            switch (port::CreateFileAtomically(candidate, image, error)) {
            case port::NewFile::Created:
                return candidate;
            case port::NewFile::Failed:
                DebugTrace("seed file stays in place: %s", error.c_str());
                return std::nullopt;
            case port::NewFile::NameTaken:
                break;  // looked at as any entry found there
            }
        }
        if (fs::symlink_status(candidate, failed).type() == fs::file_type::regular && HoldsBytes(candidate, image)) {
            // Taken into use again: as fresh as a new copy to the sweep of unlisted seed files.
            port::MarkWrittenNow(candidate);
            return candidate;
        }
    }
    DebugTrace("seed file stays in place: no free name for %s", name.c_str());
    return std::nullopt;
}

std::optional<fs::path> SaveNewSeedFile(std::string_view image, std::uint64_t firstNumber, std::string& error)
{
    const fs::path folder = store::SeedFolder();
    if (folder.empty()) {
        error = "no seed folder";
        return std::nullopt;
    }
    if (!port::CreatePrivateFolders(folder, error))
        return std::nullopt;
    // Seed files that a kill cut while they were written left their temporary files here.
    port::RemoveLeftoverTemporariesIn(folder, ".kxs");
    for (int i = 0; i < kSeedNameTries; ++i) {
        const fs::path file = folder / (std::to_string(firstNumber + static_cast<std::uint64_t>(i)) + ".kxs");
        std::error_code failed;
        if (fs::symlink_status(file, failed).type() != fs::file_type::not_found)
            continue;
        // Created whole under a name no entry has: two processes saving at the same moment
        // never share a seed file, and no other file is replaced.
        switch (port::CreateFileAtomically(file, image, error)) {
        case port::NewFile::Created:
            return file;
        case port::NewFile::Failed:
            return std::nullopt;
        case port::NewFile::NameTaken:
            break;
        }
    }
    error = "no free seed file name in " + folder.string();
    return std::nullopt;
}

void CSeedFileStore::Reset()
{
    CAutoLock lock(m_lock);
    ResetLocked();
}

void CSeedFileStore::ResetLocked()
{
    m_path.clear();
    m_fields.clear();
    m_items.clear();
    m_current = 0;
}

bool CSeedFileStore::Open(const std::wstring& path)
{
    CAutoLock lock(m_lock);
    ResetLocked();
    m_path = path;

    // One bounded, non-blocking read of a regular file: a FIFO or device never holds the UI
    // thread, and a file growing meanwhile is judged by the bytes actually read.
    const fs::path source = port::PathFromWide(path);
    std::string image;
    std::string error;
    if (port::ReadRegularFile(source, kSeedFileMaxBytes, image, error) != port::FileRead::Read) {
        DebugTrace("seed file refused: %s", error.empty() ? source.c_str() : error.c_str());
        return false;
    }
    if (!IsSeedFileImage(image)) {
        DebugTrace("seed file refused: %s is not a seed file", source.c_str());
        return false;
    }
    const std::string body = SeedBodyText(image);

    // Played from where it lies when it cannot be kept; absolute, so the path stays valid.
    std::error_code failed;
    fs::path placed = PlaceInSeedFolder(source, image).value_or(fs::absolute(source, failed));
    m_path = port::WideFromPath(placed.empty() ? source : placed);

    if (!ParseSeedBody(body, m_path, m_items, m_fields)) {
        DebugTrace("seed file refused: %s does not hold a seed document", source.c_str());
        return false;
    }
    return true;
}

bool CSeedFileStore::GetCurrent(MediaItem& item)
{
    CAutoLock lock(m_lock);
    if (m_current < 0 || m_current >= static_cast<int>(m_items.size()))
        return false;
    item = m_items[static_cast<std::size_t>(m_current)];
    return true;
}

bool CSeedFileStore::GetItem(int index, MediaItem& item, bool& isCurrent)
{
    CAutoLock lock(m_lock);
    if (index < 0 || index >= static_cast<int>(m_items.size()))
        return false;
    item = m_items[static_cast<std::size_t>(index)];
    isCurrent = index == m_current;
    return true;
}

int CSeedFileStore::GetCount()
{
    CAutoLock lock(m_lock);
    return static_cast<int>(m_items.size());
}

void CSeedFileStore::SetCurrent(int index)
{
    CAutoLock lock(m_lock);
    if (index >= 0 && index < static_cast<int>(m_items.size()))
        m_current = index;
}

bool CSeedFileStore::MoveNext(MediaItem& item)
{
    CAutoLock lock(m_lock);
    const int count = static_cast<int>(m_items.size());
    // Stops one past the end, so that repeated calls cannot run the index over.
    if (m_current < count)
        ++m_current;
    if (m_current >= count)
        return false;
    item = m_items[static_cast<std::size_t>(m_current)];
    return true;
}

int CSeedFileStore::GetCurrentIndex()
{
    CAutoLock lock(m_lock);
    return m_current;
}

std::wstring CSeedFileStore::GetPath()
{
    CAutoLock lock(m_lock);
    return m_path;
}

SeedFields CSeedFileStore::GetFields()
{
    CAutoLock lock(m_lock);
    return m_fields;
}

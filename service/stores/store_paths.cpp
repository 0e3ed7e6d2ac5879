/*
 * Derives the stores' folders from the program's data and cache folders, and decides whether a
 * file may be removed as a seed file. An empty path stands for a folder that could not be had, so
 * callers must test for it.
 */
#include "service/stores/store_paths.h"

#include <system_error>

#include "port/win32/folders.h"

namespace store {

std::filesystem::path DataFolder()
{
    return port::GetProgramFolder(port::FolderKind::Data);
}

std::filesystem::path SeedFolder()
{
    const std::filesystem::path data = DataFolder();
    // Appending to an empty path would give a relative "kxs" under the working directory.
    return data.empty() ? data : data / "kxs";
}

std::filesystem::path CacheFolder()
{
    return port::GetProgramFolder(port::FolderKind::Cache);
}

bool IsRemovableSeedFile(const std::filesystem::path& file)
{
    std::error_code error;
    const std::filesystem::path seeds = SeedFolder();
    if (seeds.empty() || file.empty() || file.extension() != ".kxs" || !file.has_parent_path())
        return false;
    const std::filesystem::file_status status = std::filesystem::symlink_status(file, error);
    if (error || !(std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status)))
        return false;
    // The folder holding the entry (not what a link points at) must be the seed folder itself.
    return std::filesystem::equivalent(file.parent_path(), seeds, error) && !error;
}

}  // namespace store

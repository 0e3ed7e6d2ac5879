#pragma once
// Where the service's stores live, and which files a store may ever delete.
#include <filesystem>

namespace store {

std::filesystem::path DataFolder();   // config document, local playlist, seed files
std::filesystem::path SeedFolder();   // DataFolder()/"kxs"
std::filesystem::path CacheFolder();  // the recommendation catalogue

// True only for a "*.kxs" directly in SeedFolder(), its folder compared by identity (not by
// spelling). A symlink counts by where the link itself is: removing it never touches its target.
bool IsRemovableSeedFile(const std::filesystem::path& file);

}  // namespace store

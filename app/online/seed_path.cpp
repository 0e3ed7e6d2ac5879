#include "app/online/seed_path.h"

#include <system_error>

#include "service/stores/store_paths.h"

namespace fs = std::filesystem;

std::optional<fs::path> AcceptedSeedFile(const fs::path& file) noexcept
{
    try {
        if (!file.is_absolute())
            return std::nullopt;
        for (const fs::path& part : file)
            if (part == "..")
                return std::nullopt;
        // The store's own rule: "*.kxs" whose folder is the seed folder itself.
        if (!store::IsRemovableSeedFile(file))
            return std::nullopt;
        // ...and no link: its target may lie anywhere.
        std::error_code error;
        if (!fs::is_regular_file(fs::symlink_status(file, error)) || error)
            return std::nullopt;
        return store::SeedFolder() / file.filename();
    } catch (...) {
        return std::nullopt;
    }
}

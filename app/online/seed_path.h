#pragma once
// Seed-file paths that come from outside the seed-file store (the config document on disk, a
// message) are opened only when they name a seed file the program keeps itself.
#include <filesystem>
#include <optional>

// The file as it lies in the seed folder when `file` is a regular file (not a link) named "*.kxs"
// directly inside store::SeedFolder() -- the folder compared by identity, the path without ".."
// -- and nothing otherwise. Never throws.
std::optional<std::filesystem::path> AcceptedSeedFile(const std::filesystem::path& file) noexcept;

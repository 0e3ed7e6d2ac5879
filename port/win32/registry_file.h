#pragma once
// Reading the registry file without trusting what sits at its path, and keeping a bad one aside.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace port::registry_detail {

// Renames the file to the first free name of file + ".corrupt", ".corrupt.1", ".corrupt.2" ...,
// never over an existing one. The new name, or nothing with `error` set.
std::optional<std::filesystem::path> MoveAsideUnderFreeName(const std::filesystem::path& file,
                                                            std::string& error);

}  // namespace port::registry_detail

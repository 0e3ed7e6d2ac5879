#pragma once
// Keeping a file that could not be read aside, under a name of its own, instead of overwriting it.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace port {

// Renames the file to the first free name of file + ".corrupt", ".corrupt.1", ".corrupt.2" ...,
// never over an existing one. The new name, or nothing with `error` set.
std::optional<std::filesystem::path> MoveAsideUnderFreeName(const std::filesystem::path& file,
                                                            std::string& error);

}  // namespace port

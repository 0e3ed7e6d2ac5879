#pragma once
// Reading the registry file without trusting what sits at its path, and keeping a bad one aside.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace port::registry_detail {

enum class FileRead {
    Read,
    Missing,   // no file, or a folder on the way missing: saving creates both
    NotAFile,  // a FIFO, a device, a socket or a folder
    TooLarge,  // more than the bound
    Failed,    // could not be opened or read
};

// Reads at most maxBytes from a regular file, never blocking on what is not one. `error` tells
// what went wrong, naming the path, for every outcome but Read and Missing.
FileRead ReadRegularFile(const std::filesystem::path& file, std::size_t maxBytes,
                         std::string& content, std::string& error);

// Renames the file to the first free name of file + ".corrupt", ".corrupt.1", ".corrupt.2" ...,
// never over an existing one. The new name, or nothing with `error` set.
std::optional<std::filesystem::path> MoveAsideUnderFreeName(const std::filesystem::path& file,
                                                            std::string& error);

}  // namespace port::registry_detail

#pragma once
// Private files written so that readers see either the old or the new content, never a torn one.
// Used for the registry file and the program's stores.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "port/win32/unique_fd.h"

namespace port {


// "what path: reason", with the reason from errno.
std::string ErrnoText(const char* what, const std::filesystem::path& path);

// Creates the folder and any missing parents, each with mode 0700.
bool CreatePrivateFolders(const std::filesystem::path& folder, std::string& error);

// Writes `content` to file + ".tmp" (mode 0600), syncs it, renames it over `file` and syncs the
// folder, so the new content survives a power cut once this returns true.
bool ReplaceFileAtomically(const std::filesystem::path& file, std::string_view content, std::string& error);

enum class FileRead {
    Read,
    Missing,   // no file, or a folder on the way missing: saving creates both
    NotAFile,  // a FIFO, a device, a socket or a folder
    TooLarge,  // more than the bound
    Failed,    // could not be opened or read
};
// Reads at most maxBytes from a regular file, never blocking on what is not one. `error` tells
// what went wrong, naming the path, for every outcome but Read and Missing.
FileRead ReadRegularFile(const std::filesystem::path& file, std::size_t maxBytes, std::string& content,
                         std::string& error);

enum class ReadOutcome { Read, Missing, Failed };
// Reads a whole regular file of at most kMaxWholeFileBytes; Missing when it (or a folder on the
// way) does not exist, Failed for anything else that is not such a file.
inline constexpr std::size_t kMaxWholeFileBytes = 16 * 1024 * 1024;
ReadOutcome ReadWholeFile(const std::filesystem::path& file, std::string& content, std::string& error);

}  // namespace port

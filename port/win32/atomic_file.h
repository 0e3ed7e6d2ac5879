#pragma once
// Private files written so that readers see either the old or the new content, never a torn one.
// Used for the registry file and the program's stores.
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

enum class ReadOutcome { Read, Missing, Failed };
// Reads the whole file; Missing when it (or a folder on the way) does not exist.
ReadOutcome ReadWholeFile(const std::filesystem::path& file, std::string& content, std::string& error);

}  // namespace port

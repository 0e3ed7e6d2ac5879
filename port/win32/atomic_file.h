#pragma once
// Private files written so that readers see either the old or the new content, never a torn one.
// Used for the registry file and the program's stores.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "port/win32/unique_fd.h"

namespace port {


// "what path: reason", with the reason from errno.
std::string ErrnoText(const char* what, const std::filesystem::path& path);

// Creates the folder and any missing parents, each with mode 0700.
bool CreatePrivateFolders(const std::filesystem::path& folder, std::string& error);

// Writes `content` to a temporary file of its own beside `file` (created new and exclusively,
// mode 0600, named as TemporaryNamePrefix says), syncs it, renames it over `file` and syncs the
// folder, so the new content survives a power cut once this returns true. No existing path is
// ever opened for writing: a link planted at a temporary name changes nothing. A saved file's
// leftover temporary files (RemoveLeftoverTemporaries) go with it. A failed save (a full disk, a
// write past the file-size limit) leaves the file as it was and removes its temporary; `error`
// names `file` (or its folder), never the temporary.
bool ReplaceFileAtomically(const std::filesystem::path& file, std::string_view content, std::string& error);

enum class NewFile {
    Created,
    NameTaken,  // an entry of that name was there (or came first): it is left as it was
    Failed,
};
// Writes `content` as ReplaceFileAtomically does, but gives it the name `file` only when no entry
// has that name: an existing file, link or folder is never replaced, and of writers creating one
// name at once exactly one gets it. The file appears whole or not at all.
NewFile CreateFileAtomically(const std::filesystem::path& file, std::string_view content, std::string& error);

// Temporary files of `file` are named this prefix, the writer's process id, "-" and six random
// letters and digits.
std::string TemporaryNamePrefix(const std::filesystem::path& file);
// The entries whose names begin with `file`'s temporary prefix, whatever wrote them (and the name
// earlier versions used, file + ".tmp").
std::vector<std::filesystem::path> TemporaryFilesOf(const std::filesystem::path& file);
// Removes the temporary files of `file` that a process no longer running left behind (a save cut
// by a kill or a power cut), and the earlier versions' one. Only names a save writes go: a save
// under way elsewhere keeps its file, and a name of another shape is not ours.
void RemoveLeftoverTemporaries(const std::filesystem::path& file);
// The same for a folder whose files each are written once under a name of their own (seed files):
// the leftover temporary files of its files named "*<extension>".
void RemoveLeftoverTemporariesIn(const std::filesystem::path& folder, std::string_view extension);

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

#pragma once
// Listing one folder without throwing: what a message handler or a worker may call. Permission
// errors and vanished entries are skipped, as are names that are not valid UTF-8 (the program's
// wide text cannot show them faithfully) and hidden names (a leading dot).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace port::shell {

struct FolderEntry {
    std::filesystem::path path;  // the folder joined with the name
    std::wstring name;
    bool isFolder = false;   // a folder, or a link to one
    bool isSymlink = false;  // the entry itself is a symbolic link
};

// Appends the folder's entries in the order the file system gives them. A folder the user may not
// read lists as empty; false when the path is no folder or cannot be opened otherwise (nothing
// appended). An entry that fails midway ends the listing early.
// `stop`, when given, is asked before each entry; true ends the listing there.
bool ListFolder(const std::filesystem::path& folder, std::vector<FolderEntry>& out,
                const std::function<bool()>& stop = {});

// Whether the name is shown: valid UTF-8 and no leading dot.
bool IsListedName(const std::string& name);

// The identity of a file system object (device and inode), following links; empty when it cannot
// be read.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator<(const FileIdentity& other) const
    {
        return device != other.device ? device < other.device : inode < other.inode;
    }
    bool operator==(const FileIdentity& other) const = default;
};
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path);

}  // namespace port::shell

// Folder listing that never throws.
#include "port/shell/folder_listing.h"

#include <sys/stat.h>

#include <system_error>

#include "port/win32/file_names.h"
#include "port/win32/utf8.h"

namespace port::shell {

bool IsListedName(const std::string& name)
{
    if (name.empty() || name.front() == '.')
        return false;
    for (std::size_t at = 0; at < name.size();) {
        char32_t codePoint = 0;
        const std::size_t length = utf8::DecodeOne(name, at, codePoint);
        // A length of 0 marks bytes that do not decode. Returning here also keeps the loop from
        // standing still, since the position would not advance.
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

bool ListFolder(const std::filesystem::path& folder, std::vector<FolderEntry>& out, const std::function<bool()>& stop)
{
    std::error_code error;
    // With skip_permission_denied a folder the user may not read gives an end iterator and no
    // error, so it lists as empty and the result is true.
    std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, error);
    if (error)
        return false;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error || (stop && stop()))
            break;
        const std::filesystem::path& path = it->path();
        const std::string name = path.filename().native();
        if (!IsListedName(name))
            continue;
        std::error_code entryError;
        FolderEntry entry;
        entry.path = path;
        entry.name = FileNameToWide(name);
        // Both queries report through entryError, so one that fails gives false instead of
        // throwing.
        entry.isSymlink = it->is_symlink(entryError);
        entry.isFolder = it->is_directory(entryError);  // follows a link; a broken one is no folder
        out.push_back(std::move(entry));
    }
    return true;
}

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path)
{
    // stat follows links, so a link and its target share one identity. Inode numbers are unique
    // only within a device, hence the pair.
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace port::shell

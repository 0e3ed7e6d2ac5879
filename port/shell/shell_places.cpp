/*
 * Collects the user's two base folders and the system data folders, the latter in the order
 * XDG_DATA_DIRS lists them, which is the order desktop files are searched in.
 */
#include "port/shell/shell_places.h"

#include <cstdlib>
#include <string>

#include "port/win32/folders.h"

namespace port::shell {

ShellPlaces ShellPlaces::FromEnvironment()
{
    ShellPlaces places;
    places.dataHome = GetXdgBaseFolder(FolderKind::Data);
    places.configHome = GetXdgBaseFolder(FolderKind::Config);
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        const std::string entry = list.substr(start, end - start);
        // From "/a::b" only "/a" is kept, as empty and relative entries are dropped.
        if (!entry.empty() && entry[0] == '/')
            places.dataDirs.emplace_back(entry);
        start = end + 1;
    }
    return places;
}

}  // namespace port::shell

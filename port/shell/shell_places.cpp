#include "port/shell/shell_places.h"

#include <cstdlib>
#include <string>

namespace fs = std::filesystem;

namespace port::shell {
namespace {

fs::path AbsoluteFromEnvironment(const char* variable)
{
    const char* value = std::getenv(variable);
    if (!value || value[0] != '/')
        return {};
    return value;
}

}  // namespace

ShellPlaces ShellPlaces::FromEnvironment()
{
    ShellPlaces places;
    const fs::path home = AbsoluteFromEnvironment("HOME");
    places.dataHome = AbsoluteFromEnvironment("XDG_DATA_HOME");
    if (places.dataHome.empty() && !home.empty())
        places.dataHome = home / ".local/share";
    places.configHome = AbsoluteFromEnvironment("XDG_CONFIG_HOME");
    if (places.configHome.empty() && !home.empty())
        places.configHome = home / ".config";
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        const std::string entry = list.substr(start, end - start);
        if (!entry.empty() && entry[0] == '/')
            places.dataDirs.emplace_back(entry);
        start = end + 1;
    }
    return places;
}

}  // namespace port::shell

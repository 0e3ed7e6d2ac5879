// The user's places, from user-dirs.dirs and the mount folders.
#include "port/shell/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "port/shell/folder_listing.h"

namespace port::shell {
namespace {

// Builds the ordered list of starting folders. The environment fills a PlacesSources,
// user-dirs.dirs in its config folder is read whole and parsed into a map, and every candidate
// then passes one filter that drops paths that are not folders or are already listed. An
// unreadable file gives empty text, which parses to no entries, so the home and media folders are
// still offered. Parsing moves string views over the caller's text and copies only the values.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The text between the quotes with its escapes undone; false when it is not one quoted value.
bool Unquote(std::string_view value, std::string& out)
{
    // The size test comes first because a lone quote would otherwise count as both the opening and
    // the closing one.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return false;
    value = value.substr(1, value.size() - 2);
    out.clear();
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash takes the next character as it is, so a\"b becomes a"b. A bare quote inside,
        // as in "a" "b", means more than one value and is refused.
        if (value[i] == '\\' && i + 1 < value.size())
            out.push_back(value[++i]);
        else if (value[i] == '"')
            return false;
        else
            out.push_back(value[i]);
    }
    return true;
}

bool IsFolder(const std::filesystem::path& path)
{
    std::error_code error;
    // The error_code overload turns a missing or unreadable path into false instead of an
    // exception.
    return std::filesystem::is_directory(path, error);
}

bool Same(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code error;
    // equivalent() follows symbolic links, so two names of one folder match. It fails for a
    // missing path, and then the normalized spelling decides: /a/./b equals /a/b.
    return std::filesystem::equivalent(a, b, error) || a.lexically_normal() == b.lexically_normal();
}

std::string ReadText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::map<std::string, std::filesystem::path> ParseUserDirs(std::string_view text, const std::filesystem::path& home)
{
    std::map<std::string, std::filesystem::path> dirs;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        // A last line without a newline leaves an empty view, which ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = Trim(line.substr(0, equals));
        // XDG_ and _DIR take 8 characters, so a name needs at least one more; XDG_VIDEOS_DIR has
        // 14 and yields the 6 of VIDEOS. Testing the size first also keeps size() - 4 from
        // wrapping.
        if (key.size() <= 8 || key.substr(0, 4) != "XDG_" || key.substr(key.size() - 4) != "_DIR")
            continue;
        std::string value;
        if (!Unquote(Trim(line.substr(equals + 1)), value))
            continue;
        std::filesystem::path path;
        if (value == "$HOME" || value.rfind("$HOME/", 0) == 0) {
            if (home.empty())
                continue;
            // "$HOME/" is 6 characters long, so "$HOME/Films" appends "Films". "$HOME" has only 5,
            // and substr(6) on it would throw; both it and "$HOME/" mean the home itself.
            path = value.size() > 6 ? home / value.substr(6) : home;
        } else if (!value.empty() && value.front() == '/') {
            path = value;
        } else {
            continue;
        }
        // A later line for the same name replaces the earlier one.
        dirs[std::string(key.substr(4, key.size() - 8))] = path.lexically_normal();
    }
    return dirs;
}

PlacesSources PlacesSources::FromEnvironment()
{
    PlacesSources sources;
    // A relative value is ignored, leaving home empty.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        sources.home = home;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        sources.configHome = config;
    else if (!sources.home.empty())
        sources.configHome = sources.home / ".config";
    if (const char* user = std::getenv("USER"); user && *user)
        sources.user = user;
    else if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name)
        sources.user = entry->pw_name;
    return sources;
}

std::vector<std::filesystem::path> UserPlaces(const PlacesSources& sources)
{
    std::vector<std::filesystem::path> places;
    auto add = [&](const std::filesystem::path& path) {
        if (path.empty() || !IsFolder(path))
            return;
        // The first occurrence wins, so the order of the add calls is the order of the result.
        if (std::none_of(places.begin(), places.end(), [&](const auto& p) { return Same(p, path); }))
            places.push_back(path);
    };
    if (!sources.configHome.empty()) {
        const auto dirs = ParseUserDirs(ReadText(sources.configHome / "user-dirs.dirs"), sources.home);
        for (const char* name : {"VIDEOS", "DOWNLOAD", "DESKTOP", "DOCUMENTS"}) {
            auto found = dirs.find(name);
            // A folder set to the home itself means "not used" by the XDG rules.
            if (found != dirs.end() && !(!sources.home.empty() && Same(found->second, sources.home)))
                add(found->second);
        }
    }
    add(sources.home);
    // A slash would make the name more than one path component, and a leading one would replace
    // the base altogether.
    if (!sources.user.empty() && sources.user.find('/') == std::string::npos) {
        for (const auto& base : sources.mediaBases) {
            std::vector<FolderEntry> mounts;
            ListFolder(base / sources.user, mounts);
            // Sorting by path fixes the order whatever order the listing gave.
            std::sort(mounts.begin(), mounts.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
            for (const auto& mount : mounts)
                if (mount.isFolder)
                    add(mount.path);
        }
    }
    return places;
}

std::vector<std::filesystem::path> UserPlaces()
{
    return UserPlaces(PlacesSources::FromEnvironment());
}

}  // namespace port::shell

#pragma once
// The user's places, where the file picker starts: the XDG user folders named in
// $XDG_CONFIG_HOME/user-dirs.dirs (read as text, no program run), the home folder, and the media
// mounted for the user under /media/$USER and /run/media/$USER. Nothing here throws.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace port::shell {

// The entries XDG_<NAME>_DIR="..." of a user-dirs.dirs text, by NAME ("VIDEOS", "DOWNLOAD", ...).
// A value is "$HOME/..." (relative to `home`) or an absolute path; other values, comments and
// malformed lines are skipped. Backslash escapes a character inside the quotes.
std::map<std::string, std::filesystem::path> ParseUserDirs(std::string_view text, const std::filesystem::path& home);

struct PlacesSources {
    std::filesystem::path home;        // $HOME
    std::filesystem::path configHome;  // $XDG_CONFIG_HOME (or home/.config)
    std::string user;                  // the login name, for the media folders
    std::vector<std::filesystem::path> mediaBases{"/media", "/run/media"};

    // From the environment (HOME, XDG_CONFIG_HOME, USER or the password entry).
    static PlacesSources FromEnvironment();
};

// The picker's roots, in this order: the user folders VIDEOS, DOWNLOAD, DESKTOP, DOCUMENTS (those
// that exist as folders and are not the home folder itself), the home folder, then every folder
// under <base>/<user> of each media base, by name. A place is listed once.
std::vector<std::filesystem::path> UserPlaces(const PlacesSources& sources);
std::vector<std::filesystem::path> UserPlaces();

}  // namespace port::shell

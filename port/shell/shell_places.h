#pragma once
// Where a freedesktop desktop keeps its desktop entries, MIME types and default applications, by
// the XDG base-directory rules.
#include <filesystem>
#include <vector>

namespace port::shell {

struct ShellPlaces {
    std::filesystem::path dataHome;                 // $XDG_DATA_HOME, ~/.local/share
    std::filesystem::path configHome;               // $XDG_CONFIG_HOME, ~/.config
    std::vector<std::filesystem::path> dataDirs;    // $XDG_DATA_DIRS, /usr/local/share:/usr/share

    // From the environment now; relative values are ignored as the rules require. Empty homes
    // when no home folder is known.
    static ShellPlaces FromEnvironment();

    // The user's mimeapps.list, which holds the default applications.
    std::filesystem::path UserMimeApps() const { return configHome / "mimeapps.list"; }
    std::filesystem::path UserApplications() const { return dataHome / "applications"; }
    std::filesystem::path UserMime() const { return dataHome / "mime"; }
};

}  // namespace port::shell

#pragma once
// Desktop entries (the freedesktop Desktop Entry format) and desktop ids.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "port/shell/shell_places.h"

namespace port::shell {

// A desktop id as a default application may name one: "name.desktop" of letters, digits and
// . _ - + only. Anything else (a path, a command line) is refused.
bool IsValidDesktopId(std::string_view desktopId);

// The Exec value that starts `executable` on one file: the path quoted and escaped as the format
// requires, then %f. Empty when the path cannot be written there (a line break).
std::optional<std::string> ExecForOneFile(const std::filesystem::path& executable);

struct DesktopEntry {
    std::string name;
    std::filesystem::path executable;
    std::vector<std::string> mimeTypes;
};

// The file's text; empty when the executable path cannot be written into it.
std::optional<std::string> FormatDesktopEntry(const DesktopEntry& entry);

// Where the desktop file of the id lies, looked up in the user's and the system's applications
// folders ("a-b.desktop" may also be "a/b.desktop"); empty when it is not installed.
std::optional<std::filesystem::path> FindInstalledDesktopFile(const ShellPlaces& places,
                                                              std::string_view desktopId);

}  // namespace port::shell

#pragma once
// The program as a desktop's opener of file types: its desktop entry, a MIME type for its seed
// files, and its place in the user's default applications (mimeapps.list). The list is rewritten
// atomically and keeps every line it does not change. Only desktop ids are read from it or
// written to it, never a command line.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "port/shell/desktop_entry.h"
#include "port/shell/shell_places.h"

namespace port::shell {

// The MIME type of seed files (*.kxs).
inline constexpr std::string_view kSeedMimeType = "application/x-kxs";

// Runs update-mime-database on the user's MIME folder; the default starts the program with an
// argument vector when it is installed and does nothing otherwise.
using MimeDatabaseUpdater = std::function<void(const std::filesystem::path& mimeFolder)>;
// Replaces the updater (tests); null restores the default.
void SetMimeDatabaseUpdater(MimeDatabaseUpdater updater);

class DesktopAssociations {
public:
    DesktopAssociations(ShellPlaces places, std::string desktopId, DesktopEntry entry);

    const std::string& DesktopId() const { return m_desktopId; }

    // The preferred id of the type's entry in the user's list; empty when there is none, when it
    // is no valid desktop id, or when the list cannot be read.
    std::optional<std::string> CurrentDefault(std::string_view mimeType) const;
    bool IsOwnDefault(std::string_view mimeType) const;
    bool IsInstalled(std::string_view desktopId) const;

    // Writes the desktop entry when it is missing or differs.
    bool InstallDesktopEntry();
    // Writes the seed-file MIME package when it is missing or differs, then updates the database.
    bool InstallSeedMimeType();
    // Installs the entry and puts its id first for the type; the ids listed before stay behind it.
    bool MakeOwnDefault(std::string_view mimeType);
    // While the type's default is this program: the previous handler goes first again when it is
    // still installed, else this program's id is just taken out. False, with nothing changed, when
    // another program is the default or the list cannot be read or written.
    bool GiveBack(std::string_view mimeType, std::string_view previousId);

private:
    bool EditDefaults(std::string_view mimeType,
                      const std::function<std::vector<std::string>(std::vector<std::string>)>& edit);

    ShellPlaces m_places;
    std::string m_desktopId;
    DesktopEntry m_entry;
};

}  // namespace port::shell

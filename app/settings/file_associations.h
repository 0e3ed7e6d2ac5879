#pragma once
// The program as the desktop's opener of its file types. Index 0 is the seed file type, which is
// claimed at every start; 1..7 are the media types the user picks in the settings. Giving a type
// back restores the handler that was the default before, kept under the settings key as its
// desktop id (never a command line), and only while that handler is still installed.
#include <array>
#include <functional>

#include "port/shell/desktop_associations.h"

inline constexpr std::size_t kAssocTypeCount = 8;
extern const std::array<const wchar_t*, kAssocTypeCount> kAssocProgIds;
extern const std::array<const wchar_t*, kAssocTypeCount> kAssocExtensions;
extern const std::array<const char*, kAssocTypeCount> kAssocMimeTypes;

// The player's desktop id.
inline constexpr const char* kPlayerDesktopId = "orvental.desktop";

// restore = false: the program becomes the type's default. restore = true: while the program is
// the default, the kept previous handler gets the type back (or the program just steps aside).
void SetFileAssociation(int index, bool restore);
// Keeps the current default of types 1..7, when it is another program, under the settings key as
// the value named by the type's extension.
void SaveForeignOpenCommands();

// Makes the shell the associations work on; by default the user's XDG folders and the running
// program. Tests point it elsewhere; null restores the default.
using AssociationShellFactory = std::function<port::shell::DesktopAssociations()>;
void SetAssociationShellFactory(AssociationShellFactory factory);
// The desktop entry of the player for a program file.
port::shell::DesktopEntry PlayerDesktopEntry(const std::filesystem::path& executable);

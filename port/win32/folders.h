#pragma once
// The program's folders, chosen by the XDG base-directory rules. The single program folder of the
// handset is split by purpose: stores and seed files in Data, caches in Cache, the registry file in
// Config, debug logs in State. Each can be overridden (tests point them at temporary folders).
#include <filesystem>

namespace port {

enum class FolderKind { Data, Cache, Config, State };

// $XDG_DATA_HOME/tovalu (default ~/.local/share/tovalu), $XDG_CACHE_HOME/tovalu (~/.cache/tovalu),
// $XDG_CONFIG_HOME/tovalu (~/.config/tovalu), $XDG_STATE_HOME/tovalu (~/.local/state/tovalu),
// unless overridden. Relative XDG values are ignored, as the rules require. The folder is not
// created; EnsureProgramFolder does that. Empty when no home folder is known either.
std::filesystem::path GetProgramFolder(FolderKind kind);

// The XDG base folder itself ($XDG_DATA_HOME, ~/.local/share, ...), without the program's own
// folder and without overrides: where other programs look (desktop entries, default
// applications). Empty when no home folder is known either.
std::filesystem::path GetXdgBaseFolder(FolderKind kind);

// Creates the folder (and its parents) with mode 0700 when missing; returns it, or an empty path
// when it cannot be created.
std::filesystem::path EnsureProgramFolder(FolderKind kind);

// Overrides one folder for the rest of the run; an empty path restores the XDG rule.
void SetProgramFolder(FolderKind kind, const std::filesystem::path& folder);

}  // namespace port

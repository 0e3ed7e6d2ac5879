/*
 * Resolves where each kind of program data lives. A lookup takes the override if one is set,
 * otherwise the XDG variable, otherwise a default below the home folder, and an empty path means
 * that none of these gave an answer. Overrides are shared by all threads under one mutex, while
 * the environment is read again on each lookup. Folders are made on disk only through
 * EnsureProgramFolder.
 */
#include "port/win32/folders.h"
#include "port/win32/never_destroyed.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace port {
namespace {

constexpr const char* kProgramFolderName = "tovalu";

struct FolderRule {
    const char* variable;
    const char* defaultBelowHome;
};

FolderRule RuleFor(FolderKind kind)
{
    switch (kind) {
    case FolderKind::Data:
        return {"XDG_DATA_HOME", ".local/share"};
    case FolderKind::Cache:
        return {"XDG_CACHE_HOME", ".cache"};
    case FolderKind::Config:
        return {"XDG_CONFIG_HOME", ".config"};
    case FolderKind::State:
        return {"XDG_STATE_HOME", ".local/state"};
    }
    return {"XDG_DATA_HOME", ".local/share"};
}

// Must equal the number of FolderKind values: with fewer, the modulo in IndexOf would make two
// kinds share one override.
constexpr std::size_t kFolderKinds = 4;

struct Overrides {
    std::mutex mutex;
    std::array<fs::path, kFolderKinds> folders;
};

Overrides& TheOverrides()
{
    static NeverDestroyed<Overrides> overrides;
    return overrides.Get();
}

std::size_t IndexOf(FolderKind kind)
{
    return static_cast<std::size_t>(kind) % kFolderKinds;
}

// The rules ignore relative values: they would depend on the current folder.
fs::path AbsolutePathFromEnvironment(const char* variable)
{
    const char* value = std::getenv(variable);
    if (!value || !*value)
        return {};
    fs::path path(value);
    return path.is_absolute() ? path : fs::path();
}

fs::path HomeFolder()
{
    if (fs::path home = AbsolutePathFromEnvironment("HOME"); !home.empty())
        return home;
    // Without $HOME (daemons, some sandboxes) the password database still knows the home.
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may return -1 for "no fixed limit", hence the fallback size. The loop below doubles
    // the buffer for as long as the entry does not fit.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir || found->pw_dir[0] != '/')
        return {};
    // pw_dir points into `buffer`, so the path has to copy it before this function returns.
    return found->pw_dir;
}

bool CreatePrivateFolders(const fs::path& folder)
{
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return true;
    const fs::path parent = folder.parent_path();
    // Parents come first because mkdir makes one level only. The root is its own parent, and the
    // comparison with `folder` ends the recursion there.
    if (!parent.empty() && parent != folder && !CreatePrivateFolders(parent))
        return false;
    // EEXIST covers another process making the folder after the check above; it counts as success
    // only if the entry is a folder. Existing folders keep their mode.
    return ::mkdir(folder.c_str(), 0700) == 0 || (errno == EEXIST && fs::is_directory(folder, ec));
}

}  // namespace

fs::path GetProgramFolder(FolderKind kind)
{
    {
        Overrides& overrides = TheOverrides();
        std::lock_guard lock(overrides.mutex);
        // An override is used as given, without the program's folder name added.
        if (const fs::path& folder = overrides.folders[IndexOf(kind)]; !folder.empty())
            return folder;
    }
    const fs::path base = GetXdgBaseFolder(kind);
    return base.empty() ? base : base / kProgramFolderName;
}

fs::path GetXdgBaseFolder(FolderKind kind)
{
    const FolderRule rule = RuleFor(kind);
    if (fs::path base = AbsolutePathFromEnvironment(rule.variable); !base.empty())
        return base;
    const fs::path home = HomeFolder();
    if (home.empty())
        return {};
    return home / rule.defaultBelowHome;
}

fs::path EnsureProgramFolder(FolderKind kind)
{
    const fs::path folder = GetProgramFolder(kind);
    if (folder.empty() || !CreatePrivateFolders(folder))
        return {};
    return folder;
}

void SetProgramFolder(FolderKind kind, const fs::path& folder)
{
    Overrides& overrides = TheOverrides();
    std::lock_guard lock(overrides.mutex);
    overrides.folders[IndexOf(kind)] = folder;
}

}  // namespace port

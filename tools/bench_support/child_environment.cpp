/*
 * Copies the process's environment into a list of NAME=value strings, edits that list by name and
 * hands it out as pointers for exec. The pointers are rebuilt at each Get, since any edit can move
 * or drop the strings they refer to.
 */
#include "tools/bench_support/child_environment.h"

#include <utility>

#include "tools/bench_support/child_process.h"

extern char** environ;

namespace fs = std::filesystem;

ChildEnvironment::ChildEnvironment()
{
    for (char** entry = environ; *entry; ++entry)
        m_entries.emplace_back(*entry);
}

void ChildEnvironment::MoveUserFolders(const fs::path& folder)
{
    const std::pair<const char*, const char*> moved[] = {
        {"HOME", "home"},           {"XDG_DATA_HOME", "data"},   {"XDG_CONFIG_HOME", "config"},
        {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"}, {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto& [name, subfolder] : moved) {
        fs::create_directories(folder / subfolder);
        Set(name, (folder / subfolder).string());
    }
    fs::permissions(folder / "runtime", fs::perms::owner_all, fs::perm_options::replace);
}

void ChildEnvironment::Set(const std::string& name, const std::string& value)
{
    // Dropping the old entry first keeps a single value for the name.
    Unset(name);
    m_entries.push_back(name + "=" + value);
}

void ChildEnvironment::Unset(const std::string& name)
{
    // The "=" limits the match to the whole name: unsetting HOME drops HOME=/root but keeps
    // HOMEPAGE=x.
    UnsetPrefix(name + "=");
}

void ChildEnvironment::UnsetPrefix(const std::string& prefix)
{
    std::erase_if(m_entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
}

char** ChildEnvironment::Get()
{
    m_pointers = ExecPointers(m_entries);
    return m_pointers.data();
}

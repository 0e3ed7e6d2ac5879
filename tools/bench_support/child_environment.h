#pragma once
// The environment the benchmarks give their children: theirs, changed by name, with the user's
// folders moved into a temporary one so that no run touches the user's settings or running player.
#include <filesystem>
#include <string>
#include <vector>

class ChildEnvironment {
public:
    // This process's environment.
    ChildEnvironment();
    // HOME and the XDG data, config, cache, state and runtime folders become folders made in
    // `folder` (the runtime one private to the user).
    void MoveUserFolders(const std::filesystem::path& folder);
    // Sets or replaces NAME; Unset drops it; UnsetPrefix drops every entry starting with `prefix`.
    void Set(const std::string& name, const std::string& value);
    void Unset(const std::string& name);
    void UnsetPrefix(const std::string& prefix);
    const std::vector<std::string>& Entries() const { return m_entries; }
    // NAME=value pointers for exec, valid until the next change.
    char** Get();

private:
    std::vector<std::string> m_entries;
    std::vector<char*> m_pointers;
};

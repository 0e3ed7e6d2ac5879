#pragma once
// The bench's children: their environment (the user's folders moved aside) and runs to their end
// with the processor time they used.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/bench_support/median.h"

struct Usage {
    double cpuSeconds = 0;  // user + system
    long voluntarySwitches = 0;
    long involuntarySwitches = 0;
    double wallSeconds = 0;
};

// The environment of the children: this one, with the user's folders moved into `home`, so a
// play touches none of the user's settings.
class ChildEnvironment {
public:
    explicit ChildEnvironment(const std::filesystem::path& home);
    // Sets or replaces NAME; Unset drops it.
    void Set(const std::string& name, const std::string& value);
    void Unset(const std::string& name);
    const std::vector<std::string>& Entries() const { return m_entries; }
    // NAME=value pointers for exec, valid until the next change.
    char** Get();

private:
    std::vector<std::string> m_entries;
    std::vector<char*> m_pointers;
};

// Runs the program with its output thrown away; its usage, or empty when it could not start or
// did not end well.
std::optional<Usage> Run(const std::vector<std::string>& command, char** environment);

// The median of each field.
Usage Median(const std::vector<Usage>& samples);

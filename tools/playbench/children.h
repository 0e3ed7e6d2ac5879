#pragma once
// The bench's children: runs to their end with the processor time they used.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/bench_support/child_environment.h"
#include "tools/bench_support/median.h"

struct Usage {
    double cpuSeconds = 0;  // user + system
    long voluntarySwitches = 0;
    long involuntarySwitches = 0;
    double wallSeconds = 0;
};

// Runs the program with its output thrown away; its usage, or empty when it could not start or
// did not end well.
std::optional<Usage> Run(const std::vector<std::string>& command, char** environment);

// The median of each field.
Usage Median(const std::vector<Usage>& samples);

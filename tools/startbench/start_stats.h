#pragma once
// The figures startbench prints for one program's runs.
#include <string>
#include <vector>

#include "tools/bench_support/median.h"

struct StartFigures {
    double medianMs = 0;
    double minMs = 0;
    double maxMs = 0;
    double medianCpuMs = 0;
    int sharedObjects = 0;  // at the last run's first paint
};

StartFigures Summarise(const std::vector<double>& milliseconds, const std::vector<double>& cpuMilliseconds,
                       int sharedObjects);

// The table's head and one row per program.
std::string FormatHead();
std::string FormatRow(const std::string& name, const StartFigures& figures);

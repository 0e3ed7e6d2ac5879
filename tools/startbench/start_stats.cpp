/*
 * Reduces one program's timed starts to medians and extremes and lays them out as a text table.
 * Rows line up under the head only while FormatHead and FormatRow keep the same column widths.
 */
#include "tools/startbench/start_stats.h"

#include <algorithm>
#include <cstdio>

StartFigures Summarise(const std::vector<double>& milliseconds, const std::vector<double>& cpuMilliseconds,
                       int sharedObjects)
{
    StartFigures figures;
    figures.medianMs = Median(milliseconds);
    // On an empty range minmax_element returns end iterators, which must not be dereferenced, so
    // without runs both extremes stay 0.
    if (!milliseconds.empty()) {
        const auto [low, high] = std::minmax_element(milliseconds.begin(), milliseconds.end());
        figures.minMs = *low;
        figures.maxMs = *high;
    }
    figures.medianCpuMs = Median(cpuMilliseconds);
    figures.sharedObjects = sharedObjects;
    return figures;
}

std::string FormatHead()
{
    char head[160];
    std::snprintf(head, sizeof head, "%-12s %9s %8s %8s %10s %8s", "program", "median ms", "min ms", "max ms",
                  "cpu ms", "objects");
    return head;
}

std::string FormatRow(const std::string& name, const StartFigures& figures)
{
    char row[160];
    std::snprintf(row, sizeof row, "%-12s %9.1f %8.1f %8.1f %10.1f %8d", name.c_str(), figures.medianMs,
                  figures.minMs, figures.maxMs, figures.medianCpuMs, figures.sharedObjects);
    return row;
}

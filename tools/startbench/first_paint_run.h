#pragma once
// One timed start: the program is spawned with TOVALU_FIRST_PAINT naming a pipe, the time from
// the spawn to the stamp its first paint writes is taken, and the program is ended.
#include <optional>
#include <string>
#include <vector>

struct FirstPaint {
    double milliseconds = 0;
    // Time its threads spent on a processor until then: less hostage to a busy machine.
    double cpuMilliseconds = 0;
    // Shared objects mapped into the process when its first paint was stamped.
    int sharedObjects = 0;
    int pid = 0;
};

// environment: NAME=value entries (TOVALU_FIRST_PAINT is added); the program's output goes to
// `log`. On failure, empty and `error` says why.
std::optional<FirstPaint> TimeFirstPaint(const std::string& program, const std::vector<std::string>& environment,
                                         const std::string& log, std::string& error);

// Shared objects mapped by a running process (its /proc maps), the program itself left out.
int CountSharedObjects(int pid);

// Processor time of a running process's live threads (their schedstat), in milliseconds.
double CpuMilliseconds(int pid);

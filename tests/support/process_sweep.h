#pragma once
// Ending what a test started. Every test program ends, after each test, the processes descended
// from it that the test left running (a fake opener still waiting, a player a failed check left
// behind, a tool past its time), so none outlives its test whatever path the test took.
#include <sys/types.h>

#include <chrono>
#include <compare>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

// A process, told apart from a later one that reuses its id by its start time.
struct ProcessId {
    pid_t pid = 0;
    unsigned long long startTime = 0;  // clock ticks after boot, as /proc/PID/stat gives it
    auto operator<=>(const ProcessId&) const = default;
};

// Makes this process the adopter of its descendants' orphans (PR_SET_CHILD_SUBREAPER): a helper
// whose parent ended (a player that was killed, a shell gone before its child) stays a descendant,
// so a sweep still finds it. Adopted orphans nobody waits for stay zombies until this process ends.
void AdoptOrphans();

// The descendants of this process that have not ended. The sanitizers' symbolizer, which their
// runtime starts once and keeps for the whole run, is not counted.
std::set<ProcessId> RunningDescendants();

// Waits (at most `bound`) until no descendant of this process runs, for tests whose helpers end
// by themselves once let go; false when one still ran at the end of the bound.
bool AwaitDescendantsEnd(std::chrono::milliseconds bound);

// Kills every running descendant outside `kept` (and outside the kept ones' own descendants), all
// stopped first so that none starts another meanwhile, and waits (bounded) for each to end. The
// command lines of those it ended.
std::vector<std::string> EndDescendants(const std::set<ProcessId>& kept = {});

// Notes the running descendants when made; when it goes, ends those started since and says on
// stderr which it had to end, naming `owner` (the test).
class ScopedProcessSweep {
public:
    explicit ScopedProcessSweep(std::string owner);
    ~ScopedProcessSweep();
    ScopedProcessSweep(const ScopedProcessSweep&) = delete;
    ScopedProcessSweep& operator=(const ScopedProcessSweep&) = delete;

private:
    std::string m_owner;
    std::set<ProcessId> m_before;
};

}  // namespace testsupport

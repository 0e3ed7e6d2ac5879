#pragma once
// A forked child for tests of writes past the file-size limit (RLIMIT_FSIZE): such a write ends
// a process by SIGXFSZ unless it ignores the signal, as the player does.
#include <cstddef>
#include <functional>
#include <string>

namespace testsupport {

// How a child ended and what it said.
struct ChildEnd {
    int status = 0;      // as waitpid reports it
    std::string report;  // what the child passed to its report function
};

// Runs `work` in a forked child, which then ends with status 0. `work` may pass texts to the parent
// through `report`; they arrive joined.
using ChildReport = std::function<void(const std::string& text)>;
ChildEnd RunInChild(const std::function<void(const ChildReport& report)>& work);

// Sets the calling process's file-size limit (both soft and hard) to `bytes`.
void LimitFileSize(std::size_t bytes);

}  // namespace testsupport

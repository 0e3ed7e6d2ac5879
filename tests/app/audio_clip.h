#pragma once
// A local file with sound only (no pictures), made once per test process with the ffmpeg tool.
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

#include "port/win32/process.h"
#include "tests/support/temp_dir.h"

namespace apptest {

inline std::filesystem::path AudioClipPath()
{
    static std::mutex mutex;
    static testsupport::ScopedTempDir dir;
    static std::filesystem::path made;
    std::lock_guard lock(mutex);
    if (!made.empty())
        return made;
    const std::filesystem::path out = dir.path() / "radio song.mp4";
    const auto pid = port::StartProcess(
        "ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                   "sine=frequency=330:sample_rate=44100:duration=20", "-c:a", "aac", "-b:a", "64k", "-ac", "2",
                   "-movflags", "+faststart", out.string()});
    if (!pid)
        throw std::runtime_error("cannot start ffmpeg");
    const auto status = port::WaitForProcessExit(*pid, std::chrono::seconds(120));
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        throw std::runtime_error("ffmpeg failed");
    made = out;
    return made;
}

}  // namespace apptest

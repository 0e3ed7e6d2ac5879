#pragma once
// A local file with sound only (no pictures), made once per test process with the ffmpeg tool.
#include <filesystem>
#include <mutex>

#include "tests/app/long_clip.h"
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
    RunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:duration=20", "-c:a", "aac", "-b:a", "64k",
               "-ac", "2", "-movflags", "+faststart", out.string()});
    made = out;
    return made;
}

}  // namespace apptest

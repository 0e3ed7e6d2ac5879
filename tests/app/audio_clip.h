#pragma once
// A local file with sound only (no pictures), made once per test process with the ffmpeg tool.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/long_clip.h"

namespace apptest {

inline std::filesystem::path AudioClipPath()
{
    static ClipMadeOnce clip("radio song.mp4", [](const std::string& out) {
        return std::vector<std::string>{"-f",   "lavfi", "-i",  "sine=frequency=330:sample_rate=44100:duration=20",
                                        "-c:a", "aac",   "-b:a", "64k", "-ac", "2", "-movflags", "+faststart", out};
    });
    return clip.Path();
}

}  // namespace apptest

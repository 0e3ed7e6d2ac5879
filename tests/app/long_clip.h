#pragma once
// Local clips beyond the media fixtures, each made once per test process with the ffmpeg tool
// into a temporary folder of its own: a longer one (so seeks have room), and a portrait one.
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "port/win32/process.h"
#include "tests/support/temp_dir.h"

namespace apptest {

// Runs the ffmpeg tool quietly with `args` (inputs, codecs, output); throws when it fails.
inline void RunFfmpeg(const std::vector<std::string>& args)
{
    std::vector<std::string> command = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    command.insert(command.end(), args.begin(), args.end());
    const auto pid = port::StartProcess("ffmpeg", command);
    if (!pid)
        throw std::runtime_error("cannot start ffmpeg");
    const auto status = port::WaitForProcessExit(*pid, std::chrono::seconds(120));
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        throw std::runtime_error("ffmpeg failed");
}

// A file made once per test process with the ffmpeg tool, into a temporary folder of its own.
// `arguments` gives ffmpeg's arguments for the output file's path. A failed run throws and is
// tried again by the next call.
class ClipMadeOnce {
public:
    ClipMadeOnce(std::string name, std::function<std::vector<std::string>(const std::string& out)> arguments)
        : m_name(std::move(name)), m_arguments(std::move(arguments))
    {
    }
    std::filesystem::path Path()
    {
        std::lock_guard lock(m_mutex);
        if (m_made.empty()) {
            const std::filesystem::path out = m_dir.path() / m_name;
            RunFfmpeg(m_arguments(out.string()));
            m_made = out;
        }
        return m_made;
    }

private:
    const std::string m_name;
    const std::function<std::vector<std::string>(const std::string&)> m_arguments;
    std::mutex m_mutex;
    testsupport::ScopedTempDir m_dir;
    std::filesystem::path m_made;
};

inline constexpr int kLongClipSeconds = 30;

// ffmpeg's arguments for a 176 x 144 clip of `seconds` at 10 pictures a second (a key picture
// each second) with a 440 Hz tone, its index first.
inline std::vector<std::string> SmallClipArguments(int seconds, const std::string& out)
{
    const std::string duration = std::to_string(seconds);
    return {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=10:duration=" + duration, "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=22050:duration=" + duration, "-c:v", "libx264", "-profile:v", "baseline",
            "-pix_fmt", "yuv420p", "-g", "10", "-preset", "ultrafast", "-c:a", "aac", "-b:a", "32k", "-ac", "2",
            "-movflags", "+faststart", out};
}

inline std::filesystem::path LongClipPath()
{
    static ClipMadeOnce clip("long clip.mp4",
                             [](const std::string& out) { return SmallClipArguments(kLongClipSeconds, out); });
    return clip.Path();
}

// A portrait clip, 360 x 640 as a handset films it, of a few seconds with sound.
inline std::filesystem::path PortraitClipPath()
{
    static ClipMadeOnce clip("portrait clip.mp4", [](const std::string& out) {
        return std::vector<std::string>{
            "-f", "lavfi", "-i", "testsrc2=size=360x640:rate=10:duration=10", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=22050:duration=10", "-c:v", "libx264", "-profile:v", "baseline",
            "-pix_fmt", "yuv420p", "-g", "10", "-preset", "ultrafast", "-c:a", "aac", "-b:a", "32k",
            "-movflags", "+faststart", out};
    });
    return clip.Path();
}

}  // namespace apptest

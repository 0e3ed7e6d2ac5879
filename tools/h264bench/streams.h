#pragma once
// The streams the benchmark decodes: x264 Baseline streams made at run time from FFmpeg's
// testsrc2, the conformance streams the decoder's tests check, and any file given by the user.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace h264bench {

enum class StreamKind { generated, conformance, file };

struct StreamEntry {
    std::string name;               // what --only and --profile match
    std::string label;              // size and rate of a generated stream
    StreamKind kind = StreamKind::file;
    std::filesystem::path path;     // for a generated stream: where it is made
    int width = 0;                  // generated streams only
    int height = 0;
    int kbps = 0;
};

// The four generated streams (720p, 1080p, 360p, cif) of `frames` pictures each, to be made in `dir`.
std::vector<StreamEntry> generated_streams(const std::filesystem::path& dir, int frames);
// Every stream of `dir` that has a NAME.crop.md5 beside it, sorted by name.
std::vector<StreamEntry> conformance_streams(const std::filesystem::path& dir);
StreamEntry file_stream(const std::filesystem::path& path);

// Makes a generated stream with ffmpeg and x264; returns an error text or "".
std::string make_stream(const StreamEntry& stream, int frames);
// Returns an error text or "".
std::string read_stream(const std::filesystem::path& path, std::vector<uint8_t>& data);

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace h264bench

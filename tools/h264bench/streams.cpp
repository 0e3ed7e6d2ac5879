/*
 * Builds the lists of streams, makes the generated ones through a shell pipe of ffmpeg and x264,
 * and loads a stream into memory. The list functions only describe streams; a generated one has to
 * be written by make_stream before read_stream can load it. Failures of making and reading come
 * back as text, with "" for success, while TempDir throws when it cannot make its folder.
 */
#include "tools/h264bench/streams.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace h264bench {

namespace {

struct GeneratedKind {
    const char* name;
    int width;
    int height;
    int kbps;
};

constexpr GeneratedKind kGenerated[] = {
    {"720p", 1280, 720, 4000},
    {"1080p", 1920, 1080, 8000},
    {"360p", 480, 360, 1000},
    {"cif", 352, 288, 1000},
};

// Single quotes for /bin/sh; a quote inside becomes '\''.
std::string shell_quote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<StreamEntry> generated_streams(const fs::path& dir, int frames)
{
    std::vector<StreamEntry> streams;
    for (const GeneratedKind& kind : kGenerated) {
        StreamEntry entry;
        entry.name = kind.name;
        entry.label = std::to_string(kind.width) + "x" + std::to_string(kind.height) + " " +
                      std::to_string(kind.kbps / 1000) + "M";
        entry.kind = StreamKind::generated;
        // The frame count is part of the name, such as 720p-90f.264, so streams of different
        // lengths get different files.
        entry.path = dir / (std::string(kind.name) + "-" + std::to_string(frames) + "f.264");
        entry.width = kind.width;
        entry.height = kind.height;
        entry.kbps = kind.kbps;
        streams.push_back(entry);
    }
    return streams;
}

std::vector<StreamEntry> conformance_streams(const fs::path& dir)
{
    std::vector<StreamEntry> streams;
    std::error_code ec;
    // A folder that cannot be opened sets ec and gives an empty range, so the list comes back
    // empty instead of an exception being thrown.
    for (const auto& item : fs::directory_iterator(dir, ec)) {
        const fs::path path = item.path();
        // For a.264 this looks for a.264.crop.md5. The .crop.md5 files themselves drop out by the
        // same test, unless they have one of their own.
        if (!fs::exists(fs::path(path.string() + ".crop.md5"), ec))
            continue;
        StreamEntry entry = file_stream(path);
        entry.kind = StreamKind::conformance;
        streams.push_back(entry);
    }
    std::sort(streams.begin(), streams.end(), [](const StreamEntry& a, const StreamEntry& b) { return a.name < b.name; });
    return streams;
}

StreamEntry file_stream(const fs::path& path)
{
    StreamEntry entry;
    entry.name = path.filename().string();
    entry.kind = StreamKind::file;
    entry.path = path;
    return entry;
}

std::string make_stream(const StreamEntry& stream, int frames)
{
    std::error_code ec;
    const std::string size = std::to_string(stream.width) + "x" + std::to_string(stream.height);
    const fs::path log = fs::path(stream.path.string() + ".log");
    // Both programs append to the same log, so neither overwrites the other's messages.
    const std::string errors = " 2>>" + shell_quote(log.string());
    const std::string command =
        "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + size + ":rate=30 -frames:v " +
        std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo -" + errors +
        " | x264 --quiet --profile baseline --preset medium --threads 1 --bitrate " + std::to_string(stream.kbps) +
        " --demuxer raw --input-res " + size + " --fps 30 -o " + shell_quote(stream.path.string()) + " -" + errors;
    const int status = std::system(command.c_str());
    // The shell reports the status of x264, the last program in the pipe; the file is also checked
    // for being there and having content.
    const bool ran = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ran || !fs::exists(stream.path, ec) || fs::file_size(stream.path, ec) == 0) {
        std::string text = "making " + stream.name + " with ffmpeg and x264 failed";
        const std::string output = read_text(log);
        if (!output.empty())
            text += ":\n" + output;
        // A partial file is removed so that it cannot be mistaken for a finished stream. The log
        // goes too, now that its text is in the message.
        fs::remove(stream.path, ec);
        fs::remove(log, ec);
        return text;
    }
    fs::remove(log, ec);
    return "";
}

std::string read_stream(const fs::path& path, std::vector<uint8_t>& data)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "cannot open " + path.string();
    // Replaces whatever data held. OurDecoder narrows the size to int32_t, which relies on the
    // limit checked below.
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
        return "cannot read " + path.string();
    // Both decoders count bytes in int.
    if (data.size() > static_cast<size_t>(INT32_MAX) - 64)
        return path.string() + " is too large";
    if (data.empty())
        return path.string() + " is empty";
    return "";
}

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "h264bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and pattern holds the real
    // path afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder under " + fs::temp_directory_path().string());
    m_path = pattern;
}

TempDir::~TempDir()
{
    // With an error_code, remove_all reports a failed removal without throwing, which a destructor
    // must not do.
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

}  // namespace h264bench

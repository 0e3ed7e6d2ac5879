// The double's use of the ffmpeg command-line tools: probing folder files, cutting live channels.
#include <signal.h>
#include <sys/wait.h>

#include <cmath>
#include <set>
#include <sstream>
#include <stdexcept>

#include "port/win32/process.h"
#include "tests/support/file_text.h"
#include "tests/support/service_double.h"

namespace testsupport {
namespace {

constexpr std::chrono::seconds kToolTimeout{120};

// Runs a tool with an argument vector (never a shell); its exit code, or -1 when it could not be
// started, did not end in time or was killed.
int RunTool(const std::string& program, const std::vector<std::string>& arguments)
{
    const auto pid = port::StartProcess(program, arguments);
    if (!pid)
        return -1;
    const auto status = port::WaitForProcessExit(*pid, kToolTimeout);
    if (!status) {
        ::kill(*pid, SIGKILL);
        return -1;
    }
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// "file:" keeps a name with a colon, or one starting with a dash, from being read as anything else.
std::string FileUrl(const std::filesystem::path& path)
{
    return "file:" + path.string();
}

}  // namespace

ServiceDouble::Probe ServiceDouble::ProbeFile(const std::string& name) const
{
    int index = 0;
    {
        std::lock_guard guard(m_mutex);
        if (const auto found = m_probes.find(name); found != m_probes.end())
            return found->second;
        index = m_probeCount++;
    }
    // Not under the lock: other requests go on while ffprobe runs.
    Probe probe;
    const std::filesystem::path out = m_work / ("probe-" + std::to_string(index) + ".txt");
    const int code = RunTool("ffprobe", {"-v", "quiet", "-show_entries", "format=duration:stream=codec_type", "-of",
                                         "default=noprint_wrappers=1", "-o", out.string(), "-i", FileUrl(m_files.at(name).path)});
    if (code == 0) {
        std::istringstream lines(ReadText(out));
        bool video = false;
        bool sound = false;
        for (std::string line; std::getline(lines, line);) {
            if (line == "codec_type=video")
                video = true;
            else if (line == "codec_type=audio")
                sound = true;
            else if (line.rfind("duration=", 0) == 0)
                probe.durationSeconds = static_cast<int>(std::lround(std::strtod(line.c_str() + 9, nullptr)));
        }
        probe.soundOnly = sound && !video;
    }
    // Not media: served all the same, with no duration.
    std::lock_guard guard(m_mutex);
    return m_probes.emplace(name, probe).first->second;
}

void ServiceDouble::CutChannel(const std::string& fileName)
{
    const auto file = m_files.find(fileName);
    if (file == m_files.end())
        throw std::runtime_error("no file named " + fileName + " in " + m_options.folder.string() + " to cut into a live channel");
    const std::string name = std::filesystem::path(fileName).stem().string();
    if (name.empty() || m_channels.count(name))
        throw std::runtime_error("two live clips share the channel name " + name);
    if (m_files.count(name))
        throw std::runtime_error("the channel " + name + " would share its seed file with the folder file of that name");

    const std::filesystem::path out = m_work / ("live-" + std::to_string(m_channels.size()));
    std::filesystem::create_directory(out);
    const std::string& format = m_options.segmentFormat;
    std::vector<std::string> arguments = {"-hide_banner", "-v", "error", "-nostdin", "-y", "-i", FileUrl(file->second.path),
                                          "-c", "copy", "-map", "0:v?", "-map", "0:a?", "-f", "segment",
                                          "-segment_time", std::to_string(m_options.segmentSeconds),
                                          "-reset_timestamps", "1", "-segment_format", format,
                                          "-segment_list", (out / "list.csv").string(), "-segment_list_type", "csv"};
    if (format == "mp4")
        arguments.insert(arguments.end(), {"-segment_format_options", "movflags=+faststart"});
    arguments.push_back((out / ("%03d." + format)).string());
    const int code = RunTool("ffmpeg", arguments);
    if (code != 0)
        throw std::runtime_error("ffmpeg could not cut " + fileName + " into " + format + " segments (" +
                                 (code < 0 ? std::string("not started, killed or timed out") : "exit code " + std::to_string(code)) + ")");

    // One line a segment: its file name, start and end in seconds.
    Channel channel;
    channel.fileName = fileName;
    std::istringstream lines(ReadText(out / "list.csv"));
    std::set<std::string> seen;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string segment, start, end;
        if (!std::getline(fields, segment, ',') || !std::getline(fields, start, ',') || !std::getline(fields, end, ','))
            continue;
        // Only the names ffmpeg was told to write.
        if (segment.find('/') != std::string::npos || !seen.insert(segment).second)
            continue;
        channel.segments.push_back(ReadText(out / segment));
        channel.durationsMs.push_back(static_cast<int>(std::lround((std::strtod(end.c_str(), nullptr) - std::strtod(start.c_str(), nullptr)) * 1000)));
    }
    if (channel.segments.empty())
        throw std::runtime_error("ffmpeg made no segments of " + fileName);
    for (const std::string& segment : channel.segments)
        if (segment.empty())
            throw std::runtime_error("ffmpeg made an empty segment of " + fileName);
    m_channels.emplace(name, std::move(channel));
}

}  // namespace testsupport

// playbench [--seconds S] [--runs N] [--load N] [--dir DIR] [--playfile PATH] [--ffmpeg PATH]
// Compares the CPU time of a play with FFmpeg doing the same work. Makes three test files (S
// seconds, default 60, of 640x480 video with stereo sound: H.264 + AAC in MP4 and in FLV, MPEG-4
// + MP3 in AVI), then for each runs, one after the other:
//   playfile FILE --audio null                       (the program, in real time, silent device)
//   ffmpeg -threads 1 -i FILE -vf scale=240:180,format=rgb565le -f null -   (the same work)
//   ffmpeg -threads 1 -i FILE -f null -              (FFmpeg's decode alone)
// and reads each child's CPU seconds (user + system) and context switches from wait4. With
// --runs N every measurement is taken N times and the median is shown; --load N keeps N busy
// threads running meanwhile, to measure on a loaded machine. The files are made in a temporary
// folder (removed afterwards) unless --dir names one, where existing files are used again.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Usage {
    double cpuSeconds = 0;
    long voluntarySwitches = 0;
    long involuntarySwitches = 0;
    double wallSeconds = 0;
};

struct Options {
    int seconds = 60;
    int runs = 1;
    int load = 0;
    fs::path dir;
    fs::path playfile;
    std::string ffmpeg = "ffmpeg";
};

double Seconds(const timeval& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// The environment of the children: this one, with the user's folders moved into `home`, so a
// play touches none of the user's settings.
class ChildEnvironment {
public:
    explicit ChildEnvironment(const fs::path& home)
    {
        const std::pair<const char*, const char*> moved[] = {{"HOME", "home"},         {"XDG_DATA_HOME", "data"},
                                                             {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"},
                                                             {"XDG_STATE_HOME", "state"}};
        for (char** entry = environ; *entry; ++entry) {
            const std::string_view text = *entry;
            const bool replaced = std::any_of(std::begin(moved), std::end(moved), [&](const auto& m) {
                return text.starts_with(std::string(m.first) + "=");
            });
            if (!replaced)
                m_entries.emplace_back(text);
        }
        for (const auto& [name, folder] : moved) {
            fs::create_directories(home / folder);
            m_entries.push_back(std::string(name) + "=" + (home / folder).string());
        }
        for (std::string& entry : m_entries)
            m_pointers.push_back(entry.data());
        m_pointers.push_back(nullptr);
    }
    char** Get() { return m_pointers.data(); }

private:
    std::vector<std::string> m_entries;
    std::vector<char*> m_pointers;
};

// Runs the program with its output thrown away; its usage, or empty when it could not start or
// did not end well.
std::optional<Usage> Run(const std::vector<std::string>& command, char** environment)
{
    std::vector<char*> argv;
    for (const std::string& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const timespec start = [] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return now;
    }();
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "playbench: cannot start %s\n", argv[0]);
        return std::nullopt;
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            return std::nullopt;
    }
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "playbench: %s did not end well (status %d)\n", argv[0], status);
        return std::nullopt;
    }
    Usage result;
    result.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    result.voluntarySwitches = usage.ru_nvcsw;
    result.involuntarySwitches = usage.ru_nivcsw;
    result.wallSeconds =
        static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    return result;
}

struct TestFile {
    const char* name;
    std::vector<std::string> codecs;
};

// ffmpeg arguments that make `file`: the test pattern and a tone, `seconds` long.
std::vector<std::string> MakeCommand(const Options& options, const TestFile& file, const fs::path& path)
{
    const std::string duration = std::to_string(options.seconds);
    std::vector<std::string> command = {
        options.ffmpeg, "-nostdin", "-v", "error", "-y",
        "-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25:duration=" + duration,
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + duration,
        "-ac", "2"};
    command.insert(command.end(), file.codecs.begin(), file.codecs.end());
    command.push_back("-shortest");
    command.push_back(path.string());
    return command;
}

Usage Median(std::vector<Usage> samples)
{
    const auto middle = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    };
    std::vector<double> cpu, voluntary, involuntary, wall;
    for (const Usage& s : samples) {
        cpu.push_back(s.cpuSeconds);
        voluntary.push_back(static_cast<double>(s.voluntarySwitches));
        involuntary.push_back(static_cast<double>(s.involuntarySwitches));
        wall.push_back(s.wallSeconds);
    }
    return {middle(cpu), static_cast<long>(middle(voluntary)), static_cast<long>(middle(involuntary)), middle(wall)};
}

// Busy threads for a loaded machine.
class Load {
public:
    explicit Load(int threads)
    {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] {
                volatile unsigned sink = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    sink = sink * 1664525u + 1013904223u;
            });
    }
    ~Load()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

int UsageMessage()
{
    std::fprintf(stderr, "usage: playbench [--seconds S] [--runs N] [--load N] [--dir DIR] [--playfile PATH] "
                         "[--ffmpeg PATH]\n");
    return 2;
}

bool ParseCount(const char* text, int low, int high, int& value)
{
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (!end || *end != '\0' || parsed < low || parsed > high)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--seconds" && hasValue) {
            if (!ParseCount(argv[++i], 1, 3600, options.seconds))
                return UsageMessage();
        } else if (arg == "--runs" && hasValue) {
            if (!ParseCount(argv[++i], 1, 100, options.runs))
                return UsageMessage();
        } else if (arg == "--load" && hasValue) {
            if (!ParseCount(argv[++i], 0, 256, options.load))
                return UsageMessage();
        } else if (arg == "--dir" && hasValue) {
            options.dir = argv[++i];
        } else if (arg == "--playfile" && hasValue) {
            options.playfile = argv[++i];
        } else if (arg == "--ffmpeg" && hasValue) {
            options.ffmpeg = argv[++i];
        } else {
            return UsageMessage();
        }
    }
    std::error_code error;
    if (options.playfile.empty())
        options.playfile = fs::read_symlink("/proc/self/exe", error).parent_path() / "playfile";
    if (!fs::exists(options.playfile)) {
        std::fprintf(stderr, "playbench: no playfile at %s\n", options.playfile.c_str());
        return 1;
    }

    const bool ownDir = options.dir.empty();
    fs::path dir = options.dir;
    if (ownDir) {
        std::string pattern = (fs::temp_directory_path() / "playbench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::fprintf(stderr, "playbench: cannot make a temporary folder\n");
            return 1;
        }
        dir = pattern;
    }
    fs::create_directories(dir, error);
    ChildEnvironment environment(dir / "env");

    const TestFile files[] = {
        {"h264-aac.mp4", {"-c:v", "libx264", "-preset", "medium", "-b:v", "800k", "-c:a", "aac", "-b:a", "128k"}},
        {"h264-aac.flv", {"-c:v", "libx264", "-preset", "medium", "-b:v", "800k", "-c:a", "aac", "-b:a", "128k"}},
        {"mpeg4-mp3.avi", {"-c:v", "mpeg4", "-q:v", "5", "-c:a", "libmp3lame", "-b:a", "128k"}},
    };
    int failures = 0;
    for (const TestFile& file : files) {
        const fs::path path = dir / file.name;
        if (fs::exists(path))
            continue;
        std::printf("making %s (%d s)\n", file.name, options.seconds);
        std::fflush(stdout);
        if (!Run(MakeCommand(options, file, path), environment.Get()))
            return 1;
    }

    struct Row {
        std::vector<Usage> play, same, decode;
    };
    std::vector<Row> rows(std::size(files));
    {
        const Load load(options.load);
        for (int run = 0; run < options.runs; ++run)
            for (std::size_t f = 0; f < std::size(files); ++f) {
                const std::string path = (dir / files[f].name).string();
                std::printf("run %d/%d: %s\n", run + 1, options.runs, files[f].name);
                std::fflush(stdout);
                const auto play = Run({options.playfile.string(), path, "--audio", "null"}, environment.Get());
                const auto same = Run({options.ffmpeg, "-nostdin", "-threads", "1", "-i", path, "-vf",
                                       "scale=240:180,format=rgb565le", "-f", "null", "-"},
                                      environment.Get());
                const auto decode = Run({options.ffmpeg, "-nostdin", "-threads", "1", "-i", path, "-f", "null", "-"},
                                        environment.Get());
                if (!play || !same || !decode) {
                    ++failures;
                    continue;
                }
                rows[f].play.push_back(*play);
                rows[f].same.push_back(*same);
                rows[f].decode.push_back(*decode);
            }
    }

    std::printf("\n%d s files, %d run(s), %d busy thread(s); CPU seconds (user + system), context switches "
                "(voluntary + involuntary) per minute of wall time; medians\n",
                options.seconds, options.runs, options.load);
    std::printf("%-14s %10s %9s %12s %9s %12s %9s %11s %13s\n", "file", "playfile", "switches", "ffmpeg same",
                "switches", "ffmpeg dec", "switches", "play/same", "play/decode");
    double playSum = 0, sameSum = 0, decodeSum = 0;
    for (std::size_t f = 0; f < std::size(files); ++f) {
        if (rows[f].play.empty())
            continue;
        const Usage play = Median(rows[f].play), same = Median(rows[f].same), decode = Median(rows[f].decode);
        const auto perMinute = [](const Usage& u) {
            const double switches = static_cast<double>(u.voluntarySwitches + u.involuntarySwitches);
            return u.wallSeconds > 0 ? static_cast<long>(switches * 60.0 / u.wallSeconds) : 0L;
        };
        std::printf("%-14s %10.2f %9ld %12.2f %9ld %12.2f %9ld %11.2f %13.2f\n", files[f].name, play.cpuSeconds,
                    perMinute(play), same.cpuSeconds, perMinute(same), decode.cpuSeconds, perMinute(decode),
                    play.cpuSeconds / same.cpuSeconds, play.cpuSeconds / decode.cpuSeconds);
        playSum += play.cpuSeconds;
        sameSum += same.cpuSeconds;
        decodeSum += decode.cpuSeconds;
    }
    if (sameSum > 0 && decodeSum > 0)
        std::printf("%-14s %10.2f %9s %12.2f %9s %12.2f %9s %11.2f %13.2f\n", "all", playSum, "", sameSum, "",
                    decodeSum, "", playSum / sameSum, playSum / decodeSum);
    if (ownDir)
        fs::remove_all(dir, error);
    return failures == 0 ? 0 : 1;
}

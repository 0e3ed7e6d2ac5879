// The player's start as tools/startbench sees it: asked with TOVALU_FIRST_PAINT, it stamps its
// first paint with the steady clock; by then it has mapped none of the media libraries (they are
// bound on first use), and right after it opens them in the background, before any play.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <list>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "tests/app/player_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ScopedEnvVar;

constexpr int kPaintBoundMs = 20000;

// Closes a descriptor it owns.
struct Fd {
    explicit Fd(int value) : fd(value) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int fd;
};

// Kills and reaps the player when the test ends, however it ends.
struct RunningPlayer {
    explicit RunningPlayer(pid_t value) : pid(value) {}
    ~RunningPlayer()
    {
        ::kill(pid, SIGKILL);
        port::WaitForProcessExit(pid, 20s);
    }
    RunningPlayer(const RunningPlayer&) = delete;
    RunningPlayer& operator=(const RunningPlayer&) = delete;
    pid_t pid;
};

class PlayerFirstPaintTest : public ::testing::Test {
protected:
    PlayerFirstPaintTest() { apptest::SetPlayerEnvironment(temp.path(), env); }

    testsupport::ScopedTempDir temp;
    std::list<ScopedEnvVar> env;
};

#ifdef TOVALU_DEFERRED_MEDIA
constexpr const char* kMediaLibraries[] = {"/libavformat.so", "/libavcodec.so", "/libavutil.so", "/libswscale.so",
                                           "/libswresample.so", "/libSDL2",     "/libfaad.so",   "/libopencore-amrnb.so"};

// The media libraries the process has mapped.
std::set<std::string> MappedMediaLibraries(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> mapped;
    std::string mapping;
    while (std::getline(maps, mapping))
        for (const char* library : kMediaLibraries)
            if (mapping.find(library) != std::string::npos)
                mapped.insert(library + 1);
    return mapped;
}

// Whether the process's main thread sleeps in a write to a full pipe ("0" while it runs);
// nullopt when the kernel does not say where threads sleep.
std::optional<bool> BlockedInPipeWrite(pid_t pid)
{
    std::ifstream wchanFile("/proc/" + std::to_string(pid) + "/wchan");
    std::string wchan;
    if (!std::getline(wchanFile, wchan))
        return std::nullopt;
    return wchan.find("pipe_write") != std::string::npos;
}
#endif

TEST_F(PlayerFirstPaintTest, StampsItsFirstPaintThenOpensTheMediaLibrariesBeforeAnyPlay)
{
    const fs::path pipe = temp / "first-paint";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Open before the player, so its write finds a reader.
    const Fd reader(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(reader.fd, 0);
    // The pipe is filled first: the stamp's write then holds the player's GUI thread at its first
    // paint, before the work that waits for that paint, until the test reads the pipe.
    // The filler stays open, so the reads below wait for the player rather than meet the end.
    const Fd filler(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(filler.fd, 0);
    const std::string block(4096, '#');
    while (::write(filler.fd, block.data(), block.size()) > 0) {
    }
    const ScopedEnvVar stamp("TOVALU_FIRST_PAINT", pipe.string());

    const auto before = std::chrono::steady_clock::now();
    const auto pid = port::StartProcess(apptest::PlayerPath().native(), {});
    ASSERT_TRUE(pid.has_value());
    const RunningPlayer player(*pid);

#ifdef TOVALU_DEFERRED_MEDIA
    std::optional<bool> blocked = BlockedInPipeWrite(*pid);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPaintBoundMs);
    while (blocked == false && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(10ms);
        blocked = BlockedInPipeWrite(*pid);
    }
    if (blocked) {
        EXPECT_EQ(MappedMediaLibraries(*pid), std::set<std::string>()) << "mapped at the first paint";
    } else {
        EXPECT_TRUE(!blocked.has_value()) << "the player did not paint within the bound";
    }
#endif

    std::string text;
    pollfd wait{reader.fd, POLLIN, 0};
    while (text.find('\n') == std::string::npos && ::poll(&wait, 1, kPaintBoundMs) > 0) {
        char buffer[8192];
        const ssize_t got = ::read(reader.fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    const auto stampStart = text.find_last_of('#') == std::string::npos ? 0 : text.find_last_of('#') + 1;
    const std::string line = text.substr(stampStart);
    ASSERT_FALSE(line.empty() || line == "\n") << "no first paint stamped";
    const std::chrono::steady_clock::time_point painted{std::chrono::nanoseconds(std::stoll(line))};
    EXPECT_GE(painted, before);
    EXPECT_LE(painted, std::chrono::steady_clock::now());

#ifdef TOVALU_DEFERRED_MEDIA
    // Opened without a play, so the first play does not wait for them.
    std::set<std::string> mapped = MappedMediaLibraries(*pid);
    const auto openBound = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPaintBoundMs);
    while (mapped.size() < std::size(kMediaLibraries) && std::chrono::steady_clock::now() < openBound) {
        std::this_thread::sleep_for(10ms);
        mapped = MappedMediaLibraries(*pid);
    }
    EXPECT_EQ(mapped.size(), std::size(kMediaLibraries)) << "mapped: " << ::testing::PrintToString(mapped);
#endif
}

}  // namespace

// The player's start as tools/startbench sees it: asked with TOVALU_FIRST_PAINT, it stamps its
// first paint with the steady clock, and by then it has mapped none of the media libraries (they
// are bound on first use).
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
#include <set>
#include <string>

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
    PlayerFirstPaintTest()
    {
        const std::pair<const char*, const char*> folders[] = {
            {"HOME", "home"},          {"XDG_DATA_HOME", "data"},   {"XDG_CONFIG_HOME", "config"},
            {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"}, {"XDG_RUNTIME_DIR", "runtime"}};
        for (const auto& [name, folder] : folders) {
            fs::create_directories(temp / folder);
            env.emplace_back(name, (temp / folder).string());
        }
        fs::permissions(temp / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        env.emplace_back("QT_QPA_PLATFORM", "offscreen");
        env.emplace_back("TOVALU_AUDIO", "null");
        env.emplace_back("TOVALU_SNAPSHOT", nullptr);
    }

    testsupport::ScopedTempDir temp;
    std::list<ScopedEnvVar> env;
};

// The text the player wrote to the pipe up to its first line end, waiting for it at most the bound.
std::string ReadLine(int fd)
{
    std::string text;
    pollfd wait{fd, POLLIN, 0};
    while (text.find('\n') == std::string::npos && ::poll(&wait, 1, kPaintBoundMs) > 0) {
        char buffer[64];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

TEST_F(PlayerFirstPaintTest, StampsItsFirstPaintBeforeAnyMediaLibraryIsMapped)
{
    const fs::path pipe = temp / "first-paint";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Open before the player, so its write finds a reader and nothing blocks.
    const Fd reader(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(reader.fd, 0);
    const ScopedEnvVar stamp("TOVALU_FIRST_PAINT", pipe.string());

    const auto before = std::chrono::steady_clock::now();
    const auto pid = port::StartProcess(apptest::PlayerPath().native(), {});
    ASSERT_TRUE(pid.has_value());
    const RunningPlayer player(*pid);

    const std::string line = ReadLine(reader.fd);
    ASSERT_FALSE(line.empty()) << "no first paint stamped";
    const std::chrono::steady_clock::time_point painted{std::chrono::nanoseconds(std::stoll(line))};
    EXPECT_GE(painted, before);
    EXPECT_LE(painted, std::chrono::steady_clock::now());

#ifdef TOVALU_DEFERRED_MEDIA
    std::ifstream maps("/proc/" + std::to_string(*pid) + "/maps");
    std::set<std::string> mapped;
    std::string mapping;
    while (std::getline(maps, mapping))
        for (const char* library : {"/libavformat.so", "/libavcodec.so", "/libavutil.so", "/libswscale.so",
                                    "/libswresample.so", "/libSDL2", "/libfaad.so", "/libopencore-amrnb.so"})
            if (mapping.find(library) != std::string::npos)
                mapped.insert(library + 1);
    EXPECT_TRUE(mapped.empty()) << "mapped at the first paint: " << ::testing::PrintToString(mapped);
#endif
}

}  // namespace

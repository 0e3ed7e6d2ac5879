// The player's command line before any window: --help prints the usage and ends, an unknown
// option is refused with the usage, and without a display, or with one it cannot reach, it says
// so and ends.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "port/win32/process.h"
#include "tests/app/player_process.h"
#include "tests/media/media_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using apptest::PlayerPath;
using namespace std::chrono_literals;

struct Outcome {
    bool ended = false;
    int exitCode = -1;
    std::string out;
    std::string err;
};

class PlayerStart : public ::testing::Test {
protected:
    // Runs the player with no display and no Qt platform in its environment (unless `environment`
    // gives one, as NAME=value), its folders in the test's own, and waits (bounded) for it to end.
    Outcome Run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {})
    {
        for (const char* name : {"home", "data", "config", "cache", "state", "runtime"})
            fs::create_directories(temp / name);
        fs::permissions(temp / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        const fs::path out = temp / "stdout.txt";
        const fs::path err = temp / "stderr.txt";
        // The shell only redirects; everything else travels as arguments, never as command text.
        std::vector<std::string> command = {"-c", "out=\"$1\"; err=\"$2\"; shift 2; exec \"$@\" > \"$out\" 2> \"$err\"",
                                            "sh", out.string(), err.string(), "/usr/bin/env",
                                            "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                                            "HOME=" + (temp / "home").string(),
                                            "XDG_DATA_HOME=" + (temp / "data").string(),
                                            "XDG_CONFIG_HOME=" + (temp / "config").string(),
                                            "XDG_CACHE_HOME=" + (temp / "cache").string(),
                                            "XDG_STATE_HOME=" + (temp / "state").string(),
                                            "XDG_RUNTIME_DIR=" + (temp / "runtime").string(),
                                            "TOVALU_AUDIO=null"};
        command.insert(command.end(), environment.begin(), environment.end());
        command.push_back(PlayerPath().string());
        command.insert(command.end(), arguments.begin(), arguments.end());
        Outcome outcome;
        const auto pid = port::StartProcess("/bin/sh", command);
        if (!pid) {
            ADD_FAILURE() << "cannot start the player";
            return outcome;
        }
        const auto status = port::WaitForProcessExit(*pid, 60s);
        if (!status) {
            ::kill(*pid, SIGKILL);
            port::WaitForProcessExit(*pid, 10s);
        } else {
            outcome.ended = true;
            outcome.exitCode = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
        }
        outcome.out = mediatest::ReadFileBytes(out);
        outcome.err = mediatest::ReadFileBytes(err);
        return outcome;
    }

    testsupport::ScopedTempDir temp;
};

TEST_F(PlayerStart, HelpPrintsTheUsageAndEndsWithoutAWindow)
{
    for (const char* option : {"--help", "-h"}) {
        const Outcome outcome = Run({option});
        ASSERT_TRUE(outcome.ended) << option << ": the player kept running";
        EXPECT_EQ(outcome.exitCode, 0) << option;
        EXPECT_EQ(outcome.out.rfind("Usage: orvental [FILE]", 0), 0u) << option << ": " << outcome.out;
        for (const char* mention : {"F1", "F2", "F8", "F9", "Space", "Return", "TOVALU_SCREEN_DPI", "TOVALU_AUDIO",
                                    "TOVALU_DEBUG_TRACE", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                    "XDG_STATE_HOME", ".kxs", "TOVALU_TEST", "test.xml", "StartPageUrl",
                                    "SearchEndpoint", "DownloadPageUrl", "left, right", "up, down", "SIGTERM",
                                    "TOVALU_FIRST_PAINT", "TOVALU_FIRST_PICTURE"}) {
            EXPECT_NE(outcome.out.find(mention), std::string::npos) << option << " does not mention " << mention;
        }
        EXPECT_EQ(outcome.out.find("does not use"), std::string::npos) << "every key has its use: " << outcome.out;
        // Nothing else was started: no complaint about a display.
        EXPECT_EQ(outcome.err, "") << option;
    }
}

TEST_F(PlayerStart, UnknownOptionIsRefusedWithTheUsage)
{
    const struct {
        std::vector<std::string> arguments;
        std::string named;
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"-x", "clip.mp4"}, "-x"},
        {{"clip.mp4", "--fullscreen"}, "--fullscreen"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = Run(c.arguments);
        ASSERT_TRUE(outcome.ended) << c.named << ": the player kept running";
        EXPECT_EQ(outcome.exitCode, 2) << c.named;
        EXPECT_EQ(outcome.out, "") << c.named;
        EXPECT_NE(outcome.err.find("unknown option " + c.named), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find("Usage: orvental [FILE]"), std::string::npos) << outcome.err;
    }
}

TEST_F(PlayerStart, WithoutADisplayItSaysSoAndEnds)
{
    const fs::path clip = mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst);
    for (const auto& arguments : {std::vector<std::string>{}, std::vector<std::string>{clip.string()}}) {
        const Outcome outcome = Run(arguments);
        ASSERT_TRUE(outcome.ended) << "the player kept running without a display";
        EXPECT_NE(outcome.exitCode, 0);
        EXPECT_NE(outcome.err.find("no display found"), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << outcome.err;
    }
}

// A display named but not there (its server gone, as when a second start comes just after it
// went): the toolkit's own abort becomes a line that says so and status 1.
TEST_F(PlayerStart, WithADisplayThatCannotBeReachedItSaysSoAndEnds)
{
    const fs::path clip = mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst);
    for (const auto& arguments : {std::vector<std::string>{}, std::vector<std::string>{clip.string()}}) {
        const Outcome outcome = Run(arguments, {"DISPLAY=:7391", "QT_QPA_PLATFORM=xcb"});
        ASSERT_TRUE(outcome.ended) << "the player kept running without its display";
        EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
        EXPECT_NE(outcome.err.find("orvental: the display :7391 cannot be reached."), std::string::npos) << outcome.err;
    }
}

}  // namespace

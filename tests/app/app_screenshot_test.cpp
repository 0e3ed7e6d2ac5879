// The real player on Qt's offscreen platform: it plays a file with its picture in the video area,
// shows its logo without one, closes itself after the snapshot and exits 0; a second start hands
// its file over and ends; under a file-size limit it plays on and keeps its stores as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "port/win32/process.h"
#include "tests/app/player_process.h"
#include "tests/media/media_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using apptest::PlayerPath;
using apptest::RunPlayer;
using namespace std::chrono_literals;

constexpr int kScreenWidth = 240;
constexpr int kScreenHeight = 320;
// The view's video area at 96 dpi: below the 26-pixel task bar, 209 pixels high.
constexpr int kVideoTop = 26;
constexpr int kVideoHeight = 209;

struct Rgb {
    int r, g, b;
};

class PlayerProcessTest : public ::testing::Test {
protected:
    PlayerProcessTest()
    {
        for (const char* name : {"home", "data", "config", "cache", "state", "runtime"})
            fs::create_directories(temp / name);
        fs::permissions(temp / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        SetEnv("HOME", temp / "home");
        SetEnv("XDG_DATA_HOME", temp / "data");
        SetEnv("XDG_CONFIG_HOME", temp / "config");
        SetEnv("XDG_CACHE_HOME", temp / "cache");
        SetEnv("XDG_STATE_HOME", temp / "state");
        SetEnv("XDG_RUNTIME_DIR", temp / "runtime");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("TOVALU_AUDIO", "null", 1);
        ::unsetenv("TOVALU_SCREEN_DPI");
        ::unsetenv("TOVALU_SNAPSHOT");
    }
    ~PlayerProcessTest() override
    {
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                 "XDG_RUNTIME_DIR", "TOVALU_SNAPSHOT"})
            RestoreEnv(name);
    }

    void SetEnv(const char* name, const fs::path& value)
    {
        if (const char* old = std::getenv(name))
            saved.emplace_back(name, old);
        else
            saved.emplace_back(name, std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
    void RestoreEnv(const char* name)
    {
        for (const auto& [savedName, value] : saved)
            if (savedName == name) {
                if (value)
                    ::setenv(name, value->c_str(), 1);
                else
                    ::unsetenv(name);
                return;
            }
        ::unsetenv(name);
    }

    // The screen as 240 x 320 RGB pixels, read back through the ffmpeg tool.
    std::vector<Rgb> ReadPng(const fs::path& png)
    {
        const fs::path raw = temp / (png.stem().string() + ".rgb");
        const auto pid = port::StartProcess("ffmpeg", {"-loglevel", "error", "-y", "-i", png.string(), "-vf",
                                                       "scale=240:320", "-f", "rawvideo", "-pix_fmt", "rgb24",
                                                       raw.string()});
        if (!pid || !port::WaitForProcessExit(*pid, 30s))
            return {};
        const std::string bytes = mediatest::ReadFileBytes(raw);
        std::vector<Rgb> pixels;
        for (std::size_t i = 0; i + 2 < bytes.size(); i += 3)
            pixels.push_back({static_cast<unsigned char>(bytes[i]), static_cast<unsigned char>(bytes[i + 1]),
                              static_cast<unsigned char>(bytes[i + 2])});
        return pixels;
    }

    testsupport::ScopedTempDir temp;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

bool Colourful(const Rgb& p)
{
    const int high = std::max({p.r, p.g, p.b});
    const int low = std::min({p.r, p.g, p.b});
    return high - low > 60;
}

bool Dark(const Rgb& p)
{
    return p.r < 24 && p.g < 24 && p.b < 24;
}

TEST_F(PlayerProcessTest, PlaysAFileWithItsPictureInTheVideoAreaAndExitsCleanly)
{
    const fs::path file = mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst);
    const fs::path playing = temp / "playing.png";
    const fs::path logo = temp / "logo.png";

    ::setenv("TOVALU_SNAPSHOT", playing.c_str(), 1);
    const auto played = RunPlayer({file.string()});
    ASSERT_TRUE(played.has_value()) << "the player did not close itself";
    EXPECT_TRUE(WIFEXITED(*played) && WEXITSTATUS(*played) == 0);

    ::setenv("TOVALU_SNAPSHOT", logo.c_str(), 1);
    const auto idle = RunPlayer({});
    ASSERT_TRUE(idle.has_value());
    EXPECT_TRUE(WIFEXITED(*idle) && WEXITSTATUS(*idle) == 0);

    const auto picture = ReadPng(playing);
    const auto logoPicture = ReadPng(logo);
    ASSERT_EQ(picture.size(), static_cast<std::size_t>(kScreenWidth * kScreenHeight));
    ASSERT_EQ(logoPicture.size(), picture.size());

    // The test picture's colour bars fill the middle of the video area; the logo is dark blue,
    // white and orange, with black around it.
    int colourful = 0;
    int dark = 0;
    int differing = 0;
    int total = 0;
    for (int y = kVideoTop + 30; y < kVideoTop + kVideoHeight - 30; ++y) {
        for (int x = 20; x < kScreenWidth - 20; ++x) {
            const Rgb& p = picture[y * kScreenWidth + x];
            const Rgb& q = logoPicture[y * kScreenWidth + x];
            colourful += Colourful(p);
            dark += Dark(p);
            differing += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) > 90;
            ++total;
        }
    }
    EXPECT_GT(colourful, total / 3) << "no picture in the video area";
    EXPECT_LT(dark, total / 2) << "the video area is black";
    EXPECT_GT(differing, total / 2) << "the video area still shows the logo";
}

TEST_F(PlayerProcessTest, SecondStartHandsItsFileOverAndEnds)
{
    const auto first = port::StartProcess(PlayerPath().string(), {});
    ASSERT_TRUE(first.has_value());
    // Wait (bounded) until the first start holds the instance folder.
    const fs::path folder = temp / "runtime" / "tovalu";
    for (int i = 0; i < 300 && (!fs::exists(folder) || fs::is_empty(folder)); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(folder) && !fs::is_empty(folder));

    const fs::path file = mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst);
    const auto second = RunPlayer({file.string()}, 30s);
    ASSERT_TRUE(second.has_value()) << "the second start kept running";
    EXPECT_TRUE(WIFEXITED(*second) && WEXITSTATUS(*second) == 0);
    // The first one is still there.
    EXPECT_FALSE(port::WaitForProcessExit(*first, 0ms).has_value());
    ::kill(*first, SIGTERM);
    if (!port::WaitForProcessExit(*first, 10s))
        ::kill(*first, SIGKILL);
}

TEST_F(PlayerProcessTest, ASignalEndsThePlayerAsClosingItsWindowDoesAndItsIdentityStays)
{
    const fs::path registry = temp / "config" / "tovalu" / "registry.reg";
    const fs::path socket = temp / "runtime" / "tovalu" / "instance.sock";
    std::string firstIdentity;
    // The first start is the player's first run, with its questions open.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const auto player = port::StartProcess(PlayerPath().string(), {});
        ASSERT_TRUE(player.has_value());
        // The player listens for later starts once it is ready for signals too.
        for (int i = 0; i < 600 && !fs::exists(socket); ++i)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(fs::exists(socket));
        ::kill(*player, signal);
        const auto status = port::WaitForProcessExit(*player, 60s);
        if (!status)
            ::kill(*player, SIGKILL);
        ASSERT_TRUE(status.has_value()) << "the player did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;

        // What a close saves: the volume (the device's full volume here), and the first run is over.
        const std::string saved = mediatest::ReadFileBytes(registry);
        EXPECT_NE(saved.find("\"nSoftVolume\"=dword:0000ffff"), std::string::npos) << saved;
        EXPECT_NE(saved.find("\"bfilerelate\"=dword:00000001"), std::string::npos) << saved;
        const std::size_t at = saved.find("\"ProgramID\"=");
        ASSERT_NE(at, std::string::npos) << saved;
        const std::string identity = saved.substr(at, saved.find('\n', at) - at);
        if (firstIdentity.empty())
            firstIdentity = identity;
        EXPECT_EQ(identity, firstIdentity) << "every start must keep the client's identity";
        EXPECT_FALSE(fs::exists(socket));
    }
}

// Every regular file under the folders, with its bytes.
std::map<std::string, std::string> FilesUnder(const std::vector<fs::path>& folders)
{
    std::map<std::string, std::string> files;
    for (const fs::path& folder : folders) {
        std::error_code error;
        for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            if (it->is_regular_file())
                files[it->path().string()] = mediatest::ReadFileBytes(it->path());
    }
    return files;
}

// A write past the limit fails as on a full disk: the player is not ended by SIGXFSZ at its first
// save, its saves fail whole and it closes as always.
TEST_F(PlayerProcessTest, UnderAFileSizeLimitThePlayerPlaysOnAndKeepsItsStores)
{
    const fs::path file = mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst);
    ::setenv("TOVALU_SNAPSHOT", (temp / "first.png").c_str(), 1);
    const auto first = RunPlayer({file.string()});
    ASSERT_TRUE(first && WIFEXITED(*first) && WEXITSTATUS(*first) == 0);
    const std::vector<fs::path> stores = {temp / "data" / "tovalu", temp / "config" / "tovalu"};
    const auto before = FilesUnder(stores);
    ASSERT_EQ(before.count((temp / "data" / "tovalu" / "config3.xml").string()), 1u);

    // The picture that ends the run goes nowhere: the toolkit's PNG writer, cut short by the limit,
    // leaks a row buffer inside the toolkit, which sanitizer builds would report.
    ::setenv("TOVALU_SNAPSHOT", (temp / "no such folder" / "limited.png").c_str(), 1);
    // TMPDIR names no folder: the thread sanitizer's runtime writes a scratch file there before
    // main runs, and under the limit that write would end the process before the player ignores
    // the signal. The player itself keeps nothing in TMPDIR.
    const auto pid = port::StartProcess(
        "sh", {"-c", "ulimit -f 0 && export TMPDIR=\"$2\" && exec \"$0\" \"$1\"", PlayerPath().string(),
               file.string(), (temp / "no such folder").string()});
    ASSERT_TRUE(pid.has_value());
    const auto limited = port::WaitForProcessExit(*pid, 60s);
    if (!limited)
        ::kill(*pid, SIGKILL);
    ASSERT_TRUE(limited.has_value()) << "the player did not close itself";
    EXPECT_TRUE(WIFEXITED(*limited) && WEXITSTATUS(*limited) == 0) << "status " << *limited;
    EXPECT_EQ(FilesUnder(stores), before) << "a store changed, or a temporary file stayed";
}

}  // namespace

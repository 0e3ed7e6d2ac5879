// Files whose names are not plain ASCII (or not UTF-8 at all) through the player: handed over to
// the main frame, named on the real player's command line, and handed over from a second start
// to a running first one, which keeps running. Relative names mean the folder of the start that
// named them.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "port/waveout/control.h"
#include "service/stores/local_pls_store.h"
#include "port/win32/file_names.h"
#include "port/win32/process.h"
#include "service/session/play_session.h"
#include "tests/app/app_test_env.h"
#include "tests/app/player_process.h"
#include "tests/media/file_name_cases.h"
#include "tests/media/media_fixtures.h"
#include "tests/support/temp_dir.h"

namespace apptest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mediatest::FileNameCase;

constexpr int kPlayTimeoutMs = 20000;

std::string CaseName(const ::testing::TestParamInfo<FileNameCase>& info)
{
    return info.param.label;
}

class FrameFileNameTest : public FrameTest, public ::testing::WithParamInterface<FileNameCase> {
public:
    bool Playing(const std::wstring& file) const
    {
        const CPlaySession* session = frame ? frame->Session() : nullptr;
        return session && session->GetState() == PlaySessionState::Playing &&
               frame->State().m_strLocalFile == file;
    }

protected:
    FrameFileNameTest() : audio(port::WaveBackendKind::Null) {}

    port::ScopedWaveBackend audio;
};

TEST_P(FrameFileNameTest, HandedOverFilePlaysWithItsNameAsTheTitle)
{
    const fs::path file = mediatest::CopyFixtureAs(mediatest::Fixture::Mp4MoovFirst, temp.path(), GetParam());
    const std::wstring wide = port::WideFromPath(file);
    ASSERT_NE(CreateFrame(), nullptr);
    CMainFrame::PostHandOver(window, wide);
    struct Context {
        const FrameFileNameTest* test;
        const std::wstring* wide;
    } context{this, &wide};
    const bool playing = ui::testing::RunUntil(
        [](void* data) {
            const auto* c = static_cast<const Context*>(data);
            return c->test->Playing(*c->wide);
        },
        &context, kPlayTimeoutMs);
    ASSERT_TRUE(playing);
    EXPECT_EQ(port::WideToFileName(frame->State().m_strLocalFile), file.native());
    // The title keeps the name's wide text; the task bar draws an escaped byte as U+FFFD.
    EXPECT_EQ(port::WideToFileName(frame->GetWindowTextString()), file.stem().native());
    int width = 0;
    int height = 0;
    EXPECT_FALSE(ui::testing::GrabHandsetScreenPixels(&width, &height).empty()) << "the task bar did not draw";
}

INSTANTIATE_TEST_SUITE_P(Names, FrameFileNameTest, ::testing::ValuesIn(mediatest::FileNameCases()), CaseName);

// The built player on Qt's offscreen platform, with its folders and sound in the test's own.
class PlayerFileNameTest : public ::testing::Test {
protected:
    PlayerFileNameTest()
    {
        for (const char* name : {"home", "data", "config", "cache", "state", "runtime", "media"})
            fs::create_directories(temp / name);
        fs::permissions(temp / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        SetEnv("HOME", (temp / "home").native());
        SetEnv("XDG_DATA_HOME", (temp / "data").native());
        SetEnv("XDG_CONFIG_HOME", (temp / "config").native());
        SetEnv("XDG_CACHE_HOME", (temp / "cache").native());
        SetEnv("XDG_STATE_HOME", (temp / "state").native());
        SetEnv("XDG_RUNTIME_DIR", (temp / "runtime").native());
        SetEnv("QT_QPA_PLATFORM", "offscreen");
        SetEnv("TOVALU_AUDIO", "null");
        SetEnv("TOVALU_SNAPSHOT", std::nullopt);
        SetEnv("TOVALU_SCREEN_DPI", std::nullopt);
        // The player starts past its first run, whose questions would wait for answers.
        port::Registry::SetGlobalFile(temp / "config" / "tovalu" / "registry.reg");
        CConfigKey().WriteDword(L"bfilerelate", 2);
        port::Registry::SetGlobalFile({});
    }
    ~PlayerFileNameTest() override
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

    void SetEnv(const std::string& name, const std::optional<std::string>& value)
    {
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

    testsupport::ScopedTempDir temp;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// Whether the process has `file` open (it is playing it).
bool HasOpen(pid_t pid, const fs::path& file)
{
    std::error_code error;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
         it.increment(error)) {
        std::error_code linkError;
        if (fs::read_symlink(it->path(), linkError) == file && !linkError)
            return true;
    }
    return false;
}

// Waits (bounded) until the process's open files match `open`; false when that did not happen
// or the process ended.
bool WaitForOpen(pid_t pid, const fs::path& file, bool open)
{
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        if (port::WaitForProcessExit(pid, 0ms))
            return false;
        if (HasOpen(pid, file) == open)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Starts the player with `file` as a second start and watches, from the moment it starts, whether
// the running player opens the file. The short clip can be over before a second start that hands
// it over has finished exiting on a busy machine, so the watch does not wait for that exit.
struct HandOver {
    std::optional<int> secondStatus;  // empty: the second start kept running
    bool opened = false;
};
HandOver WatchHandOver(pid_t running, std::optional<pid_t> second, const fs::path& file)
{
    HandOver result;
    if (!second)
        return result;
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        if (!result.secondStatus)
            result.secondStatus = port::WaitForProcessExit(*second, 0ms);
        if (!result.opened && !port::WaitForProcessExit(running, 0ms))
            result.opened = HasOpen(running, file);
        if (result.opened && result.secondStatus)
            return result;
        std::this_thread::sleep_for(5ms);
    }
    if (!result.secondStatus)
        ::kill(*second, SIGKILL);
    return result;
}
HandOver HandOverAndWatch(pid_t running, const fs::path& file)
{
    return WatchHandOver(running, port::StartProcess(PlayerPath().native(), {file.native()}), file);
}

// Starts the player with `folder` as its working folder.
std::optional<pid_t> StartPlayerIn(const fs::path& folder, const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", folder.native(),
                                     PlayerPath().native()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return port::StartProcess("/bin/sh", command);
}

// The files of the local playlist the player keeps in the test's data folder.
std::vector<std::wstring> ListedFiles(const fs::path& dataHome)
{
    CLocalPlsStore store(dataHome / "tovalu");
    std::vector<PlaylistEntry> entries;
    store.GetEntries(entries);
    std::vector<std::wstring> files;
    for (const PlaylistEntry& entry : entries)
        files.push_back(entry.file);
    return files;
}

class PlayerCommandLineTest : public PlayerFileNameTest, public ::testing::WithParamInterface<FileNameCase> {};

TEST_P(PlayerCommandLineTest, PlaysTheNamedFileAndExitsCleanly)
{
    if (!fs::exists(PlayerPath()))
        GTEST_SKIP() << "the player is not built";
    const fs::path file = mediatest::CopyFixtureAs(mediatest::Fixture::Mp4MoovFirst, temp / "media", GetParam());
    const fs::path snapshot = temp / "playing.png";
    // The snapshot is taken once pictures have been shown for a while; then the player closes.
    SetEnv("TOVALU_SNAPSHOT", snapshot.native());
    const auto status = RunPlayer({file.native()}, 60s);
    ASSERT_TRUE(status.has_value()) << "the player did not close itself";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    EXPECT_TRUE(fs::exists(snapshot));
}

INSTANTIATE_TEST_SUITE_P(Names, PlayerCommandLineTest, ::testing::ValuesIn(mediatest::FileNameCases()), CaseName);

// A relative name, as `scripts/run FILE` gives it, means the folder the start ran in: the file plays
// and joins the playlist under its whole path.
TEST_F(PlayerFileNameTest, ARelativeFileAtTheFirstStartPlaysAndJoinsThePlaylist)
{
    if (!fs::exists(PlayerPath()))
        GTEST_SKIP() << "the player is not built";
    const fs::path work = temp / "work";
    mediatest::CopyFixtureAs(mediatest::Fixture::Mp4MoovFirst, work, {"Relative", "clips/landscape.mp4"});
    const fs::path clip = fs::canonical(work / "clips/landscape.mp4");
    SetEnv("TOVALU_SNAPSHOT", (temp / "playing.png").native());
    const auto player = StartPlayerIn(work, {"clips/landscape.mp4"});
    ASSERT_TRUE(player.has_value());
    const auto status = port::WaitForProcessExit(*player, 60s);
    if (!status)
        ::kill(*player, SIGKILL);
    ASSERT_TRUE(status.has_value()) << "the player did not close itself";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    EXPECT_TRUE(fs::exists(temp / "playing.png")) << "it did not play";
    EXPECT_EQ(ListedFiles(temp / "data"), std::vector<std::wstring>{port::WideFromPath(clip)});
}

// A running player works in a folder of its own: a relative name handed over by a later start is
// that start's, and the running player opens and lists that file.
TEST_F(PlayerFileNameTest, ARelativeFileHandedOverIsTheLaterStartsFile)
{
    if (!fs::exists(PlayerPath()))
        GTEST_SKIP() << "the player is not built";
    const fs::path work = temp / "work";
    mediatest::CopyFixtureAs(mediatest::Fixture::Mp4MoovFirst, work, {"Relative", "clips/landscape.mp4"});
    const fs::path clip = fs::canonical(work / "clips/landscape.mp4");
    const auto first = StartPlayerIn(temp / "home", {});
    ASSERT_TRUE(first.has_value());
    const fs::path socket = temp / "runtime" / "tovalu" / "instance.sock";
    for (int i = 0; i < 600 && !fs::exists(socket); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(socket));
    SetEnv("QT_QPA_PLATFORM", "xcb");
    SetEnv("DISPLAY", ":32123");

    const HandOver handOver = WatchHandOver(*first, StartPlayerIn(work, {"clips/landscape.mp4"}), clip);
    ASSERT_TRUE(handOver.secondStatus.has_value()) << "the second start kept running";
    EXPECT_TRUE(WIFEXITED(*handOver.secondStatus) && WEXITSTATUS(*handOver.secondStatus) == 0);
    EXPECT_TRUE(handOver.opened);
    // The file joined the list before its play was asked for.
    EXPECT_EQ(ListedFiles(temp / "data"), std::vector<std::wstring>{port::WideFromPath(clip)});
    ::kill(*first, SIGTERM);
    if (!port::WaitForProcessExit(*first, 10s))
        ::kill(*first, SIGKILL);
}

TEST_F(PlayerFileNameTest, SecondStartsHandTheirFilesToTheRunningPlayerWhichKeepsRunning)
{
    if (!fs::exists(PlayerPath()))
        GTEST_SKIP() << "the player is not built";
    const auto first = port::StartProcess(PlayerPath().native(), {});
    ASSERT_TRUE(first.has_value());
    const fs::path socket = temp / "runtime" / "tovalu" / "instance.sock";
    for (int i = 0; i < 600 && !fs::exists(socket); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(socket));
    // The later starts are given a display nothing listens on: handing a file over needs none.
    SetEnv("QT_QPA_PLATFORM", "xcb");
    SetEnv("DISPLAY", ":32123");

    fs::path last;
    for (const FileNameCase& name : mediatest::FileNameCases()) {
        last = mediatest::CopyFixtureAs(mediatest::Fixture::Mp4MoovFirst, temp / "media", name);
        const HandOver handOver = HandOverAndWatch(*first, last);
        ASSERT_TRUE(handOver.secondStatus.has_value()) << name.label << ": the second start kept running";
        EXPECT_TRUE(WIFEXITED(*handOver.secondStatus) && WEXITSTATUS(*handOver.secondStatus) == 0) << name.label;
        // The first one plays it: the same bytes reached it.
        EXPECT_TRUE(handOver.opened) << name.label;
    }
    // The last play ends on its own, long after its title was set; the player is still there.
    EXPECT_TRUE(WaitForOpen(*first, last, false));
    EXPECT_FALSE(port::WaitForProcessExit(*first, 0ms).has_value()) << "the running player ended";
    ::kill(*first, SIGTERM);
    if (!port::WaitForProcessExit(*first, 10s))
        ::kill(*first, SIGKILL);
}

}  // namespace
}  // namespace apptest

// A library ending the player by exit() under a living window, as Qt's X11 platform does when the
// display's connection breaks: the play is ended and its threads gone before anything they use is
// destroyed, the process ends with exit's status and says nothing (no crash, no sanitizer
// report), and what a close saves is saved. The player runs as a process of its own
// (tests/app/helpers/exit_under_play.cpp), which calls exit(1) once the case's moment has come.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/settings/config_key.h"
#include "port/win32/file_names.h"
#include "port/win32/process.h"
#include "port/win32/registry.h"
#include "service/stores/local_pls_store.h"
#include "tests/app/long_clip.h"
#include "tests/app/player_process.h"
#include "tests/media/media_fixtures.h"
#include "tests/support/scoped_env.h"
#include "tests/support/service_double.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ScopedEnvVar;

enum class Item { None, LocalFile, Progressive, Live };

struct ExitCase {
    const char* name;  // the helper's case
    Item item;
};

void PrintTo(const ExitCase& c, std::ostream* out)
{
    *out << c.name << " (item " << static_cast<int>(c.item) << ")";
}

std::string CaseName(const ::testing::TestParamInfo<ExitCase>& info)
{
    std::string name = info.param.name;
    for (char& c : name)
        if (c == '-')
            c = '_';
    switch (info.param.item) {
    case Item::Progressive:
        return name + "_progressive";
    case Item::Live:
        return name + "_live";
    default:
        return name;
    }
}

class ExitUnderPlayTest : public ::testing::TestWithParam<ExitCase> {
protected:
    ExitUnderPlayTest()
    {
        apptest::SetPlayerEnvironment(temp.path(), env);
        env.emplace_back("TOVALU_SCREEN_DPI", "96");
        // A sanitizer build lists the suppressions it used (fontconfig's cache) even with no report.
        env.emplace_back("LSAN_OPTIONS", "print_suppressions=0");
        fs::create_directories(temp / "config" / "tovalu");
        port::Registry::SetGlobalFile(RegistryFile());
    }

    fs::path RegistryFile() const { return temp / "config" / "tovalu" / "registry.reg"; }
    fs::path DataFolder() const { return temp / "data" / "tovalu"; }

    // The item the case plays: a local file with a name that is not plain ASCII, or a seed file
    // of the service double's.
    std::string MakeItem(Item item)
    {
        if (item == Item::None)
            return {};
        const fs::path clip = apptest::LongClipPath();
        if (item == Item::LocalFile) {
            const fs::path file = temp / "home" / "视频 é.mp4";
            fs::copy_file(clip, file);
            return file.string();
        }
        fs::create_directories(temp / "served");
        fs::copy_file(clip, temp / "served" / "clip.mp4");
        testsupport::ServiceDoubleOptions options;
        options.folder = temp / "served";
        if (item == Item::Live) {
            options.liveFrom = {"clip.mp4"};
            options.liveSegmentLimit = 1000;
        }
        service = std::make_unique<testsupport::ServiceDouble>(std::move(options));
        service->WriteTestXml(DataFolder());
        const fs::path seed = temp / "home" / (item == Item::Live ? "clip.kxs" : "clip.mp4.kxs");
        std::ofstream(seed, std::ios::binary) << service->SeedFile(item == Item::Live ? "clip" : "clip.mp4");
        return seed.string();
    }

    testsupport::ScopedTempDir temp;
    std::list<ScopedEnvVar> env;
    std::unique_ptr<testsupport::ServiceDouble> service;
};

TEST_P(ExitUnderPlayTest, EndsWithExitsStatusSayingNothingAndKeepsWhatACloseSaves)
{
    const ExitCase& c = GetParam();
    // Past the first run, whose question would stand in front of the play; the question's own
    // case runs the first start.
    if (c.item != Item::None)
        CConfigKey().WriteDword(L"bfilerelate", 2);
    const std::string item = MakeItem(c.item);

    std::vector<std::string> arguments = {c.name};
    if (!item.empty())
        arguments.push_back(item);
    const fs::path log = temp / "said.txt";
    std::ofstream(log).flush();
    const auto pid = port::StartProcess(EXIT_UNDER_PLAY_HELPER, arguments, port::ChildOutput::Into(log));
    ASSERT_TRUE(pid);
    // Generous: the play starts within seconds; a sanitizer build on a loaded machine is slower.
    const auto status = port::WaitForProcessExit(*pid, 180s);
    if (!status)
        ::kill(*pid, SIGKILL);
    ASSERT_TRUE(status) << "the player did not end; it said:\n" << mediatest::ReadFileBytes(log);
    const std::string said = mediatest::ReadFileBytes(log);
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "; it said:\n" << said;
    EXPECT_EQ(WEXITSTATUS(*status), 1) << said;
    EXPECT_EQ(said, "");

    // The end saved the volume, as closing the window does, and the played file is listed.
    port::Registry::SetGlobalFile(RegistryFile());
    EXPECT_TRUE(CConfigKey().ReadDword(L"nSoftVolume").has_value());
    if (c.item == Item::LocalFile) {
        CLocalPlsStore playlist(DataFolder());
        std::vector<PlaylistEntry> entries;
        ASSERT_TRUE(playlist.GetEntries(entries));
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.front().file, port::FileNameToWide(item));
    }
}

// What each case leaves running differs: a source thread decoding, one waiting paused, a modal
// loop inside the window's, the download or live threads of an online play, a first start's
// question with nothing playing, and an exit() that comes from another thread while the
// window's thread goes on.
INSTANTIATE_TEST_SUITE_P(Cases, ExitUnderPlayTest,
                         ::testing::Values(ExitCase{"playing", Item::LocalFile}, ExitCase{"paused", Item::LocalFile},
                                           ExitCase{"dialog", Item::LocalFile},
                                           ExitCase{"playing", Item::Progressive}, ExitCase{"playing", Item::Live},
                                           ExitCase{"question", Item::None},
                                           ExitCase{"other-thread", Item::LocalFile}),
                         CaseName);

}  // namespace

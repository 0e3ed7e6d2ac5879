#include "port/win32/folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using port::FolderKind;

constexpr std::array kAllKinds{FolderKind::Data, FolderKind::Cache, FolderKind::Config,
                               FolderKind::State};

using testsupport::ScopedEnvVar;

// Every test starts from the rules alone, with HOME in a temporary folder, and leaves no
// override behind.
class FoldersTest : public ::testing::Test {
protected:
    FoldersTest() { ClearOverrides(); }
    ~FoldersTest() override { ClearOverrides(); }

    static void ClearOverrides()
    {
        for (FolderKind kind : kAllKinds)
            port::SetProgramFolder(kind, {});
    }

    testsupport::ScopedTempDir m_home;
    ScopedEnvVar m_homeVariable{"HOME", m_home.path().string()};
};

struct XdgRule {
    const char* label;
    FolderKind kind;
    const char* variable;
    const char* defaultBelowHome;
};

class FoldersXdgTest : public FoldersTest, public ::testing::WithParamInterface<XdgRule> {};

TEST_P(FoldersXdgTest, FollowsTheVariableOnlyWhenItIsAnAbsolutePath)
{
    const XdgRule& rule = GetParam();
    const fs::path fallback = m_home.path() / rule.defaultBelowHome / "tovalu";
    struct Setting {
        std::optional<std::string> value;
        fs::path expected;
    };
    const std::vector<Setting> settings{
        {"/srv/xdg base", fs::path("/srv/xdg base") / "tovalu"},
        {std::nullopt, fallback},
        {"", fallback},
        {"relative/base", fallback},
    };
    for (const Setting& setting : settings) {
        ScopedEnvVar variable(rule.variable, setting.value);
        EXPECT_EQ(port::GetProgramFolder(rule.kind), setting.expected)
            << rule.variable << "=" << setting.value.value_or("(unset)");
    }
}

INSTANTIATE_TEST_SUITE_P(
    FoldersKinds, FoldersXdgTest,
    ::testing::Values(XdgRule{"Data", FolderKind::Data, "XDG_DATA_HOME", ".local/share"},
                      XdgRule{"Cache", FolderKind::Cache, "XDG_CACHE_HOME", ".cache"},
                      XdgRule{"Config", FolderKind::Config, "XDG_CONFIG_HOME", ".config"},
                      XdgRule{"State", FolderKind::State, "XDG_STATE_HOME", ".local/state"}),
    [](const ::testing::TestParamInfo<XdgRule>& info) { return std::string(info.param.label); });

TEST_F(FoldersTest, WithoutAUsableHomeTheUserDatabaseGivesTheHome)
{
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    ScopedEnvVar config("XDG_CONFIG_HOME", std::nullopt);
    const std::array<std::optional<std::string>, 2> unusableHomes{std::nullopt, "relative"};
    for (const std::optional<std::string>& home : unusableHomes) {
        ScopedEnvVar variable("HOME", home);
        EXPECT_EQ(port::GetProgramFolder(FolderKind::Config),
                  fs::path(user->pw_dir) / ".config" / "tovalu");
    }
}

TEST_F(FoldersTest, OverrideWinsForItsKindOnlyAndEmptyRestoresTheRule)
{
    ScopedEnvVar cache("XDG_CACHE_HOME", "/xdg/cache");
    ScopedEnvVar config("XDG_CONFIG_HOME", "/xdg/config");
    port::SetProgramFolder(FolderKind::Cache, m_home / "mine");
    EXPECT_EQ(port::GetProgramFolder(FolderKind::Cache), m_home / "mine");
    EXPECT_EQ(port::GetProgramFolder(FolderKind::Config), fs::path("/xdg/config/tovalu"));

    port::SetProgramFolder(FolderKind::Cache, {});
    EXPECT_EQ(port::GetProgramFolder(FolderKind::Cache), fs::path("/xdg/cache/tovalu"));
}

TEST_F(FoldersTest, EnsureCreatesMissingFoldersPrivately)
{
    ScopedEnvVar data("XDG_DATA_HOME", (m_home / "xdg" / "data").string());
    const fs::path expected = m_home / "xdg" / "data" / "tovalu";
    EXPECT_FALSE(fs::exists(expected));  // asking for the folder does not create it
    ASSERT_EQ(port::GetProgramFolder(FolderKind::Data), expected);

    EXPECT_EQ(port::EnsureProgramFolder(FolderKind::Data), expected);
    for (const fs::path& created : {m_home / "xdg", m_home / "xdg" / "data", expected}) {
        struct stat info {};
        ASSERT_EQ(::stat(created.c_str(), &info), 0) << created;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << created;
        EXPECT_EQ(info.st_mode & 07777, 0700u) << created;
    }
    EXPECT_EQ(port::EnsureProgramFolder(FolderKind::Data), expected);  // already there
}

TEST_F(FoldersTest, EnsureAnswersEmptyWhenTheFolderCannotBeMade)
{
    std::ofstream(m_home / "plain-file") << "x";
    port::SetProgramFolder(FolderKind::State, m_home / "plain-file" / "state");
    EXPECT_EQ(port::EnsureProgramFolder(FolderKind::State), fs::path());
}

TEST_F(FoldersTest, OverridesAreSafeToChangeWhileOtherThreadsRead)
{
    const fs::path first = m_home / "first";
    const fs::path second = m_home / "second";
    port::SetProgramFolder(FolderKind::Config, first);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i)
            port::SetProgramFolder(FolderKind::Config, i % 2 ? first : second);
        stop = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            do {
                const fs::path seen = port::GetProgramFolder(FolderKind::Config);
                EXPECT_TRUE(seen == first || seen == second) << seen;
            } while (!stop);
        });
    }
    writer.join();
    for (auto& reader : readers)
        reader.join();
}

}  // namespace

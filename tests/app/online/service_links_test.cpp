/*
 * Checks how service links are read from the registry and how a web address is handed to an
 * external opener program. The link tests write values through `CConfigKey` into a registry file
 * of their own and read them back with `ReadServiceLinks`. The launcher tests install a small
 * shell script as the opener, which records its arguments in a file that the test then waits for.
 * Both fixtures change process-wide settings in their constructors and reset them in their
 * destructors.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/online/browser_launcher.h"
#include "app/settings/config_key.h"
#include "app/online/service_links.h"
#include "port/shell/url_opener.h"
#include "port/win32/registry.h"
#include "tests/support/file_text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

// The registry file does not exist yet when a test starts, so no value is set until the test
// writes one.
class ServiceLinksTest : public ::testing::Test {
protected:
    ServiceLinksTest() { port::Registry::SetGlobalFile(dir / "registry.reg"); }
    ~ServiceLinksTest() override { port::Registry::SetGlobalFile({}); }

    testsupport::ScopedTempDir dir;
};

TEST_F(ServiceLinksTest, MissingValuesAreEmpty)
{
    const ServiceLinks links = ReadServiceLinks();
    EXPECT_TRUE(links.searchEndpoint.empty());
    EXPECT_TRUE(links.startPageUrl.empty());
    EXPECT_TRUE(links.downloadPageUrl.empty());
}

TEST_F(ServiceLinksTest, ValuesAreReadEachTime)
{
    {
        // The inner scope destroys the key before the links are read.
        CConfigKey key;
        key.WriteString(L"SearchEndpoint", L"http://127.0.0.1:8080/搜索");
        key.WriteString(L"StartPageUrl", L"http://127.0.0.1:8080/start");
        key.WriteString(L"DownloadPageUrl", L"http://127.0.0.1:8080/下载");
    }
    ServiceLinks links = ReadServiceLinks();
    // The search endpoint comes back as UTF-8 bytes: the two Chinese characters become six bytes,
    // three each. The download page stays a wide string.
    EXPECT_EQ(links.searchEndpoint, "http://127.0.0.1:8080/\xE6\x90\x9C\xE7\xB4\xA2");
    EXPECT_EQ(links.startPageUrl, "http://127.0.0.1:8080/start");
    EXPECT_EQ(links.downloadPageUrl, L"http://127.0.0.1:8080/下载");

    // Changing one value between two reads would expose a result kept from the first read.
    CConfigKey().WriteString(L"StartPageUrl", L"http://127.0.0.1:9090/");
    links = ReadServiceLinks();
    EXPECT_EQ(links.startPageUrl, "http://127.0.0.1:9090/");
}

TEST_F(ServiceLinksTest, UnfitValuesAreEmpty)
{
    {
        CConfigKey key;
        // The prefix has 17 characters, so this value is 17 over the bound and comes back empty,
        // not cut short.
        key.WriteString(L"SearchEndpoint", L"http://127.0.0.1/" + std::wstring(kServiceLinkMaxChars, L'a'));
        key.WriteDword(L"StartPageUrl", 80);
        // Exactly at the bound, so it is kept whole, though it does not look like an address.
        key.WriteString(L"DownloadPageUrl", std::wstring(kServiceLinkMaxChars, L'b'));
    }
    const ServiceLinks links = ReadServiceLinks();
    EXPECT_TRUE(links.searchEndpoint.empty()) << "longer than the bound";
    EXPECT_TRUE(links.startPageUrl.empty()) << "a number, not a text";
    EXPECT_EQ(links.downloadPageUrl, std::wstring(kServiceLinkMaxChars, L'b')) << "at the bound";
}

class BrowserLauncherTest : public ::testing::Test {
protected:
    BrowserLauncherTest()
    {
        std::ofstream script(opener);
        // Writes its arguments, then moves the file into place whole.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << log.string() << ".tmp' && mv '"
               << log.string() << ".tmp' '" << log.string() << "'\n";
        // The script must be flushed and closed before it is run: Linux can refuse to execute a
        // file that is still open for writing.
        script.close();
        // A file made through a stream has no execute permission, which the opener needs.
        std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
        port::shell::SetUrlOpener(opener);
    }
    ~BrowserLauncherTest() override { port::shell::SetUrlOpener({}); }

    // The opener runs on its own: wait (bounded) for the file it leaves behind.
    std::string Received() const
    {
        // Once `log` exists it is complete, because the script renames a finished file within the
        // same folder. Polling every 10 ms stops after 20 s, so a lost launch fails the test
        // instead of hanging it.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!std::filesystem::exists(log) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return testsupport::ReadText(log);
    }

    testsupport::ScopedTempDir dir;
    // Keeps an opener named in the surrounding environment from taking part in these tests.
    testsupport::ScopedEnvVar noEnvironmentOpener{"TOVALU_URL_OPENER", nullptr};
    std::filesystem::path opener = dir / "opener";
    std::filesystem::path log = dir / "args";
};

TEST_F(BrowserLauncherTest, LaunchHandsTheUrlToTheOpener)
{
    const CBrowserLauncher launcher;
    EXPECT_TRUE(launcher.IsInstalled());
    ASSERT_TRUE(launcher.Launch("http://127.0.0.1:8080/s?e=v&q=%E4%B8%AD"));
    // The script prints one line per argument, so a single line shows that the address arrived as
    // one argument, with `&` not taken by a shell and the percent escapes unchanged.
    EXPECT_EQ(Received(), "http://127.0.0.1:8080/s?e=v&q=%E4%B8%AD\n");
}

TEST_F(BrowserLauncherTest, NothingStartedMeansFalse)
{
    const CBrowserLauncher launcher;
    // The working script is still the opener for these two calls, so the refusal comes from the
    // text passed in.
    EXPECT_FALSE(launcher.Launch("ext:wo:ext:lp:lp_kxl")) << "not a web address";
    EXPECT_FALSE(launcher.Launch(dir.path().string() + "/ORVENTAL.cab")) << "a package is never opened";
    // `empty` is never created, so a search along PATH finds no program either.
    testsupport::ScopedEnvVar emptyPath("PATH", (dir / "empty").string());
    for (const std::filesystem::path& program : {dir / "missing", std::filesystem::path()}) {
        port::shell::SetUrlOpener(program);
        EXPECT_FALSE(launcher.IsInstalled());
        EXPECT_FALSE(launcher.Launch("http://127.0.0.1/"));
    }
    EXPECT_FALSE(std::filesystem::exists(log));
}

}  // namespace

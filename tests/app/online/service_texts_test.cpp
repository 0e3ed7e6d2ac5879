/*
 * Checks the texts and URLs behind the online features: traffic counters, the SMS and about texts,
 * search and file URLs, and where the help page is found. The counter and URL tests run tables of
 * inputs against exact strings, with an absent optional for input that must be refused. The help
 * page tests point XDG_DATA_HOME and XDG_DATA_DIRS at a temporary folder before the lookup, and
 * build their expected URLs with FileUrlOf, which has its own table.
 */
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/online/service_texts.h"
#include "platform/system.h"
#include "tests/support/file_text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

std::string Repeat(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(TrafficStatsTextTest, EachCounterInMegabytesOnItsOwnLine)
{
    struct Case {
        std::uint64_t bytes;
        const wchar_t* shown;
    };
    // A megabyte is 1,048,576 bytes and the figure is rounded to two places: 10,485 bytes are
    // 0.009999 MB and show as 0.01, while 5,242 bytes are 0.004999 MB and show as 0.00.
    const Case cases[] = {
        {0, L"0.00"},
        {1'572'864, L"1.50"},
        {10'485, L"0.01"},
        {5'242, L"0.00"},
        {4'294'967'296ull, L"4096.00"},          // 4 GiB: nothing kept in 32 bits
        {5'368'709'120ull + 524'288, L"5120.50"},
        {17'592'186'044'416ull + 1'048'576, L"16777216.00"},  // single precision drops the last MB
        {UINT64_MAX, L"17592186044416.00"},
    };
    const auto line = [](const wchar_t* label, const std::wstring& number) {
        return std::wstring(label) + number + L" M \n";
    };
    const std::wstring zero = L"0.00";
    // Each amount takes all three positions in turn with the others at zero, so a swapped argument
    // or label fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(TrafficStatsText(c.bytes, 0, 0),
                  line(L"今日流量：", c.shown) + line(L"本月流量：", zero) + line(L"累计流量：", zero));
        EXPECT_EQ(TrafficStatsText(0, c.bytes, 0),
                  line(L"今日流量：", zero) + line(L"本月流量：", c.shown) + line(L"累计流量：", zero));
        EXPECT_EQ(TrafficStatsText(0, 0, c.bytes),
                  line(L"今日流量：", zero) + line(L"本月流量：", zero) + line(L"累计流量：", c.shown));
    }
}

TEST(ServiceTextTest, SmsTextEndsWithTheDownloadPage)
{
    const std::wstring text = L"嗨，我在用Tovalu，在线看电影、视频、听mp3，推荐你也用一下。下载地址";
    EXPECT_EQ(FriendSmsText(L"http://127.0.0.1/d?a=1&b=2"), text + L"http://127.0.0.1/d?a=1&b=2");
    EXPECT_EQ(FriendSmsText(L""), text);
}

TEST(ServiceTextTest, AboutBodyStartsWithTheVersionLines)
{
    // Only this many leading characters are compared, so the notice after them may change as long
    // as it holds no percent sign.
    const std::wstring head = L"ORVENTAL  V2.2.3.24  WINMOBILE \r\npf703(CN) (Build 10072022)\r\n";
    const std::wstring body = AboutBodyText();
    ASSERT_GT(body.size(), head.size()) << "the notice follows the version lines";
    EXPECT_EQ(body.substr(0, head.size()), head);
    EXPECT_EQ(body.find(L'%'), std::wstring::npos) << "no format left unfilled";
}

TEST(SearchUrlTest, KeywordIsBoundedThenEncoded)
{
    const std::string base = "http://127.0.0.1:8080/s?e=v&q=";
    const std::string zhong = "%E4%B8%AD";
    const std::string clapper = "%F0%9F%8E%AC";
    struct Case {
        std::wstring keyword;
        std::optional<std::string> query;
    };
    // The limit is 64 characters and comes before the encoding: 70 times 中 leaves 64 of them, and
    // 65 percent signs leave 64 times %25. With 63 letters in front, the clapper is kept whole and
    // only the b is lost. Spaces around a keyword stay as %20, but white space alone, the
    // ideographic space included, gives no URL.
    const Case cases[] = {
        {L"abc", "abc"},
        {L"中文", zhong + "%E6%96%87"},
        {L"a&b=c", "a%26b%3Dc"},
        {L"100%", "100%25"},
        {L"a b+c", "a%20b%2Bc"},
        {L"#?/:;'\"", "%23%3F%2F%3A%3B%27%22"},
        {L"-._~", "-._~"},
        {L"\U0001F3AC", clapper},
        {L" x ", "%20x%20"},
        {L"", std::nullopt},
        {L"   ", std::nullopt},
        {L"\u3000 \t", std::nullopt},
        {std::wstring(70, L'中'), Repeat(zhong, 64)},
        {std::wstring(63, L'a') + L"中文", std::string(63, 'a') + zhong},
        {std::wstring(63, L'a') + L"\U0001F3AC" + L"b", std::string(63, 'a') + clapper},
        {std::wstring(64, L'%') + L"%", Repeat("%25", 64)},
        {std::wstring(1, static_cast<wchar_t>(0xD800)), std::nullopt},  // not a character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.keyword.size()) + " chars");
        const std::optional<std::string> url = SearchUrl("http://127.0.0.1:8080", c.keyword);
        if (c.query) {
            ASSERT_TRUE(url);
            EXPECT_EQ(*url, base + *c.query);
        } else {
            // The message is evaluated only when the check fails, which is when url holds a value
            // to dereference.
            EXPECT_FALSE(url) << *url;
        }
    }
}

TEST(SearchUrlTest, EndpointMustBeAWebAddress)
{
    struct Case {
        std::string endpoint;
        std::optional<std::string> url;
    };
    // The scheme matches in either case but is kept as written, and trailing slashes go before /s
    // is added, so /search// becomes /search/s. An endpoint that already has a query or fragment
    // is refused, because the appended part would end up inside it.
    const Case cases[] = {
        {"http://127.0.0.1", "http://127.0.0.1/s?e=v&q=x"},
        {"HTTPS://127.0.0.1:8443", "HTTPS://127.0.0.1:8443/s?e=v&q=x"},
        {"https://127.0.0.1/", "https://127.0.0.1/s?e=v&q=x"},
        {"http://127.0.0.1/search//", "http://127.0.0.1/search/s?e=v&q=x"},
        {"", std::nullopt},
        {"127.0.0.1", std::nullopt},
        {"ftp://127.0.0.1", std::nullopt},
        {"javascript://127.0.0.1", std::nullopt},
        {"http://", std::nullopt},
        {"http:///s", std::nullopt},
        {"http://127.0.0.1/?a=1", std::nullopt},
        {"http://127.0.0.1/#top", std::nullopt},
        {"http://127.0.0.1/a b", std::nullopt},
        {"http://127.0.0.1/\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint);
        EXPECT_EQ(SearchUrl(c.endpoint, L"x"), c.url);
    }
}

TEST(FileUrlTest, PathIsAbsoluteAndEncoded)
{
    struct Case {
        std::string path;
        std::string url;
    };
    // Slashes stay and reserved characters are encoded byte by byte, so a name that is not UTF-8
    // still gets a URL. Dot segments are resolved, and an empty path gives an empty string, not
    // the current folder's URL.
    const Case cases[] = {
        {"/tmp/clip.mp4", "file:///tmp/clip.mp4"},
        {"/tmp/my clip.mp4", "file:///tmp/my%20clip.mp4"},
        {"/v/#1.mp4", "file:///v/%231.mp4"},
        {"/v/100%.mp4", "file:///v/100%25.mp4"},
        {"/v/what?.mp4", "file:///v/what%3F.mp4"},
        {"/v/a;b&c=d+e'f\".mp4", "file:///v/a%3Bb%26c%3Dd%2Be%27f%22.mp4"},
        {"/\xE8\xA7\x86\xE9\xA2\x91/\xE7\x89\x87.mp4", "file:///%E8%A7%86%E9%A2%91/%E7%89%87.mp4"},
        {"/v/\xFF\xFE.avi", "file:///v/%FF%FE.avi"},  // a name that is not UTF-8
        {"/v/./x/../y.mp4", "file:///v/y.mp4"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileUrlOf(std::filesystem::path(c.path)), c.url);
    }
    const std::string relative = FileUrlOf("clip.mp4");
    EXPECT_EQ(relative, FileUrlOf(std::filesystem::current_path() / "clip.mp4"));
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(relative.rfind("file:///", 0), 0u) << relative;
}

class HelpPageTest : public ::testing::Test {
protected:
    static void PlantPage(const std::filesystem::path& dataDir)
    {
        std::filesystem::create_directories(dataDir / "tovalu/help");
        testsupport::WriteText(dataDir / "tovalu/help/index.html", "<html></html>");
    }

    testsupport::ScopedTempDir dir;
};

TEST_F(HelpPageTest, UserDataFolderComesFirst)
{
    // The space and the # serve the last check: left raw, the # would start a fragment and cut the
    // path short.
    const std::filesystem::path home = dir / "data home #1";
    const std::filesystem::path system = dir / "system";
    // Both folders hold a page, so the search order alone decides which one is returned.
    PlantPage(home);
    PlantPage(system);
    testsupport::ScopedEnvVar dataHome("XDG_DATA_HOME", home.string());
    testsupport::ScopedEnvVar dataDirs("XDG_DATA_DIRS", system.string());
    EXPECT_EQ(HelpPageUrl(), FileUrlOf(home / "tovalu/help/index.html"));
    EXPECT_NE(HelpPageUrl()->find("data%20home%20%231"), std::string::npos);
}

TEST_F(HelpPageTest, FoldersAreSearchedInOrder)
{
    testsupport::ScopedEnvVar dataHome("XDG_DATA_HOME", (dir / "home").string());
    // The middle entry is not absolute, so it is missing from the expected list.
    testsupport::ScopedEnvVar dataDirs("XDG_DATA_DIRS", (dir / "a").string() + ":relative:" + (dir / "b").string());
    const std::vector<std::filesystem::path> expected = {dir / "home", dir / "a", dir / "b",
                                                         (GetModuleDir() / ".." / "share").lexically_normal()};
    EXPECT_EQ(HelpDataDirs(), expected);

    EXPECT_FALSE(HelpPageUrlIn({dir / "home", dir / "a"})) << "no page anywhere";
    std::filesystem::create_directories(dir / "a/tovalu/help/index.html");  // a folder, not a page
    PlantPage(dir / "b");
    EXPECT_EQ(HelpPageUrlIn({dir / "home", dir / "a", dir / "b"}), FileUrlOf(dir / "b/tovalu/help/index.html"));
    EXPECT_FALSE(HelpPageUrlIn({}));
}

// The build copies the page next to the programs, so a build tree's player finds it.
TEST_F(HelpPageTest, BuildTreeHasThePage)
{
    // Neither folder is created, so the lookup has to fall through to the share folder beside the
    // program's own.
    testsupport::ScopedEnvVar dataHome("XDG_DATA_HOME", (dir / "home").string());
    testsupport::ScopedEnvVar dataDirs("XDG_DATA_DIRS", (dir / "system").string());
    const std::filesystem::path page = GetModuleDir() / "../share/tovalu/help/index.html";
    ASSERT_TRUE(std::filesystem::is_regular_file(page));
    EXPECT_EQ(HelpPageUrl(), FileUrlOf(page));
    EXPECT_NE(testsupport::ReadText(page).find("charset=\"utf-8\""), std::string::npos);
}

}  // namespace

/*
 * Checks the platform helpers against the running machine: device type and version codes, starting
 * an SMS composer, the program's folder, the clock, tracing and file operations. The SMS tests
 * install a shell script as the composer and compare the arguments it records, so they go through
 * a real child process. The composer path is shared state, which the fixture sets before each test
 * and clears afterwards.
 */
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system.h"
#include "port/phone/sms.h"
#include "port/win32/process.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

TEST(PlatformTypeTest, FailedQueryIsAskedAgainAndAnswerIsCached)
{
    CPlatformTypeCache cache;
    int asked = 0;
    std::optional<std::wstring> answer;
    auto query = [&] {
        ++asked;
        return answer;
    };
    EXPECT_FALSE(cache.IsPocketPC(query));
    // A query without an answer is not cached, so the second call has to ask again.
    EXPECT_FALSE(cache.IsPocketPC(query));
    EXPECT_EQ(asked, 2);
    answer = L"pocketpc";
    EXPECT_TRUE(cache.IsPocketPC(query));
    answer = L"SmartPhone";
    // The changed answer goes unseen: the result comes from the cached "pocketpc" reply, and the
    // counter stops at 3.
    EXPECT_TRUE(cache.IsPocketPC(query));
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(IsPocketPC()) << "this machine stands in for a Pocket PC";
}

TEST(PlatformTypeTest, OsVersionCodes)
{
    EXPECT_EQ(OsVersionCodeFor(std::nullopt), 2003);
    EXPECT_EQ(OsVersionCodeFor(4u), 2003);
    EXPECT_EQ(OsVersionCodeFor(5u), 2005);
    EXPECT_EQ(OsVersionCodeFor(6u), 2006);
    EXPECT_EQ(GetOsVersionCode(), 2005);
}

// The script writes to args.tmp and then renames it to args. ArgumentsReceived waits for args to
// exist, so it cannot pick up a half-written list.
class SmsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_composer = m_dir / "composer.sh";
        std::ofstream script(m_composer);
        // Writes each argument on a line of its own, so the test sees exactly what arrived.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (m_dir / "args").string()
               << ".tmp' && mv '" << (m_dir / "args").string() << ".tmp' '" << (m_dir / "args").string() << "'\n";
        // Closing flushes the text, and Linux refuses to execute a file that is still open for
        // writing.
        script.close();
        std::filesystem::permissions(m_composer, std::filesystem::perms::owner_all);
        port::phone::SetSmsComposer(m_composer);
    }
    void TearDown() override { port::phone::SetSmsComposer({}); }

    // The composer is a real child process: poll (bounded) for the file it leaves behind.
    std::vector<std::string> ArgumentsReceived()
    {
        // 500 rounds of 10 ms give up after about five seconds. The stream then fails to open and
        // the list comes back empty, so a composer that never ran fails the comparison instead of
        // hanging the test.
        for (int i = 0; i < 500 && !std::filesystem::exists(m_dir / "args"); ++i)
            std::this_thread::sleep_for(10ms);
        std::vector<std::string> lines;
        std::ifstream in(m_dir / "args");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    testsupport::ScopedTempDir m_dir;
    std::filesystem::path m_composer;
};

TEST_F(SmsTest, BodyAndRecipientArriveAsSeparateArguments)
{
    // Handed to a shell, this body would run touch or break into further arguments. It must arrive
    // as one string, with U+4E2D as the UTF-8 bytes E4 B8 AD.
    const std::wstring body = L"see \"this\" $(touch pwned); -to 10086 \u4E2D";
    ASSERT_TRUE(SendSms(L"13800000000", body));
    const std::vector<std::string> expected = {"-service", "SMS",     "-body",
                                               "see \"this\" $(touch pwned); -to 10086 \xE4\xB8\xAD", "-to",
                                               "13800000000"};
    EXPECT_EQ(ArgumentsReceived(), expected);
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(SmsTest, EmptyRecipientStillOpensComposer)
{
    ASSERT_TRUE(SendSms(L"", L"hello"));
    // The empty recipient is still passed as an argument: printf turns it into an empty line,
    // which getline returns as the last element.
    const std::vector<std::string> expected = {"-service", "SMS", "-body", "hello", "-to", ""};
    EXPECT_EQ(ArgumentsReceived(), expected);
}

TEST_F(SmsTest, NoComposerMeansNotStarted)
{
    port::phone::SetSmsComposer({});
    EXPECT_FALSE(SendSms(L"1", L"x"));
    port::phone::SetSmsComposer(m_dir / "missing-composer");
    EXPECT_FALSE(SendSms(L"1", L"x"));
}

TEST(ProgramDirTest, IsTheFolderOfTheRunningProgram)
{
    const std::filesystem::path dir = GetModuleDir();
    // Depends on the test executable being named platform_tests.
    EXPECT_TRUE(std::filesystem::exists(dir / "platform_tests"));
    std::filesystem::path uncached;
    GetProgramDir(uncached);
    EXPECT_EQ(uncached, dir);
}

TEST(UnixTimeTest, MatchesTheSystemClock)
{
    const long before = static_cast<long>(std::time(nullptr));
    const long now = GetUnixTime();
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 2);
}

TEST(DebugTraceTest, LongTextIsCutNotOverflowed)
{
    const std::string huge(5000, 'x');
    // Nothing is asserted here; the test passes when the call returns.
    DebugTrace("%s %d", huge.c_str(), 42);
}

TEST(FileOperationsTest, CreateCopyDelete)
{
    testsupport::ScopedTempDir dir;
    const auto folder = dir / "sub";
    EXPECT_EQ(CreateDirIfMissing(folder), 1);
    // A folder that already exists counts as success.
    EXPECT_EQ(CreateDirIfMissing(folder), 1);
    EXPECT_TRUE(FileExists(folder));

    const auto source = folder / "a.txt";
    const auto copy = folder / "b.txt";
    std::ofstream(source) << "new";
    // The old text is longer than the new one, so a copy that failed to truncate would leave "new
    // contents".
    std::ofstream(copy) << "old contents";
    EXPECT_EQ(CopyFileTo(source, copy), 1);
    std::ifstream in(copy);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "new");

    EXPECT_EQ(DeleteFileIfExists(copy), 1);
    EXPECT_FALSE(FileExists(copy));
    // Deleting a missing file also gives 1, so the result does not tell whether there was one.
    EXPECT_EQ(DeleteFileIfExists(copy), 1);
    EXPECT_EQ(CopyFileTo(dir / "none", copy), 1) << "a failed copy is not reported";
}

}  // namespace

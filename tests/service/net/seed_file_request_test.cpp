// The seed-file request against a scripted server: the file kept exactly as received under a
// generated name in the seed folder, every way it can fail ending in WM_SEED_FAILED with no file,
// URLs it refuses, a second fetch replacing the first, and deleting the request while its job
// hangs.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system.h"
#include "port/win32/atomic_file.h"
#include "port/win32/clock.h"
#include "port/win32/file_names.h"
#include "service/net/seed_file_request.h"
#include "service/stores/store_paths.h"
#include "tests/service/request_test_rig.h"
#include "tests/support/service_framing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using requesttest::Posted;
using testsupport::ScriptedHttpServer;
using testsupport::ScriptedReply;
using testsupport::ScriptedRequest;

// Gives exactly `size` bytes: a framed reply at the front, then a pattern. Because 37 is odd, i *
// 37 % 256 goes through all 256 byte values before it repeats (0, 37, 74, and 3 at i = 7), so a
// save that stopped at a zero byte or changed line ends would not compare equal.
std::string SeedBytes(std::size_t size)
{
    std::string bytes = testsupport::ShortReply("<morva><ver>1</ver></morva>");
    for (std::size_t i = 0; bytes.size() < size; ++i)
        bytes.push_back(static_cast<char>(i * 37 % 256));  // zero bytes included
    // Cuts the framed text when that alone is longer than `size`; the loop has then added nothing.
    bytes.resize(size);
    return bytes;
}

ScriptedReply Serve(const std::string& body)
{
    ScriptedReply reply;
    reply.body = std::make_shared<const std::string>(body);
    return reply;
}

// A file that cannot be opened reads as an empty string, so a comparison with known bytes fails
// for a missing file too.
std::string ReadBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder that does not exist gives an empty list, since the error goes into `error` instead of
// being thrown. The order is whatever the file system yields, so comparing the whole list suits
// only a folder expected to hold at most one entry.
std::vector<fs::path> FolderEntries(const fs::path& folder)
{
    std::vector<fs::path> entries;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        entries.push_back(entry.path());
    return entries;
}

class SeedFileRequestTest : public requesttest::RequestTest {
protected:
    // Widens byte by byte, which is right only for ASCII URLs.
    std::wstring Url(const std::string& path) const
    {
        const std::string url = server.Url(path);
        return std::wstring(url.begin(), url.end());
    }
};

TEST_F(SeedFileRequestTest, KeepsTheFileAsReceivedUnderTheTickPlusTheUnixTime)
{
    // Near the tick count's wrap, the sum needs more than 32 bits.
    port::FakeTickSource ticks(0xFFFFFF00u);
    // With this tick count, 4294967040, and a Unix time of 1700000000 the name's number is
    // 5994967040; cut to 32 bits it would be 1699999744.
    port::ScopedTickSource scopedTicks(ticks);
    const std::string seed = SeedBytes(7000);
    server.SetScript([&](const ScriptedRequest&) { return Serve(seed); });
    auto& request = Make<CSeedFileRequest>();
    // A seed file whose save a kill cut (no process has so high an id).
    std::string made;
    ASSERT_TRUE(port::CreatePrivateFolders(store::SeedFolder(), made)) << made;
    std::ofstream(store::SeedFolder() / "1700000123.kxs.tmp-2147483646-a1b2c3") << "partial";

    // The fake ticks stand still, so only the Unix time can move during the fetch. Taking the sum
    // before and after gives the closed range the name's number must fall in.
    const std::uint64_t before = std::uint64_t{0xFFFFFF00u} + static_cast<std::uint32_t>(GetUnixTime());
    ASSERT_EQ(request.Fetch(Url("/pick.kxs")), 1);
    ASSERT_TRUE(Settle(request));
    const std::uint64_t after = std::uint64_t{0xFFFFFF00u} + static_cast<std::uint32_t>(GetUnixTime());

    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, static_cast<UINT>(WM_SEED_READY));
    EXPECT_EQ(messages[0].lParam, static_cast<LPARAM>(seed.size()));
    const fs::path file = port::PathFromWide(messages[0].path);
    EXPECT_EQ(file.parent_path(), store::SeedFolder());
    EXPECT_EQ(file.extension(), ".kxs");
    const std::string stem = file.stem().string();
    ASSERT_FALSE(stem.empty());
    // std::stoull stops at the first character that is not a digit, so a stem like 12x would pass
    // as 12 without this check.
    EXPECT_EQ(stem.find_first_not_of("0123456789"), std::string::npos) << stem;
    const std::uint64_t number = std::stoull(stem);
    EXPECT_GE(number, before);
    EXPECT_LE(number, after);
    EXPECT_EQ(ReadBytes(file), seed);

    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(store::SeedFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The saved file must be alone in the folder, so the partial file planted above has to be gone
    // as well.
    EXPECT_EQ(FolderEntries(store::SeedFolder()), std::vector<fs::path>{file});  // no temporary left
}

TEST_F(SeedFileRequestTest, ASeedFileNeverTakesTheNameOfOneAlreadyThere)
{
    // Another process saved under the numbers this one would pick now (the tick count starts at
    // each process's start, so two processes started together pick the same numbers).
    port::FakeTickSource ticks(1000);
    port::ScopedTickSource scopedTicks(ticks);
    const std::uint64_t now = 1000 + static_cast<std::uint32_t>(GetUnixTime());
    fs::create_directories(store::SeedFolder());
    std::vector<fs::path> others;
    // The save may come a second or more after `now` was taken. Five numbers in a row keep the
    // first pick taken for up to four seconds of delay: one second later the pick is now + 1,
    // which is there too.
    for (std::uint64_t n = now; n < now + 5; ++n) {
        others.push_back(store::SeedFolder() / (std::to_string(n) + ".kxs"));
        std::ofstream(others.back()) << "another process's seed " << n;
    }
    const std::string seed = SeedBytes(3000);
    server.SetScript([&](const ScriptedRequest&) { return Serve(seed); });
    auto& request = Make<CSeedFileRequest>();
    ASSERT_EQ(request.Fetch(Url("/pick.kxs")), 1);
    ASSERT_TRUE(Settle(request));

    ASSERT_EQ(messages.size(), 1u);
    ASSERT_EQ(messages[0].message, static_cast<UINT>(WM_SEED_READY));
    const fs::path file = port::PathFromWide(messages[0].path);
    EXPECT_EQ(std::count(others.begin(), others.end(), file), 0) << file;
    EXPECT_EQ(ReadBytes(file), seed);
    // others[i] was written with the number now + i in its text, so this catches a file that was
    // overwritten as well as one swapped with its neighbour.
    for (std::size_t i = 0; i < others.size(); ++i)
        EXPECT_EQ(ReadBytes(others[i]), "another process's seed " + std::to_string(now + i));
}

TEST_F(SeedFileRequestTest, FailuresPostSeedFailedAndLeaveNoFile)
{
    struct Case {
        const char* name;
        std::function<ScriptedReply()> reply;
        bool folderBlocked = false;
    };
    const std::vector<Case> cases = {
        {"not found", [] { return ScriptedHttpServer::Status(404); }},
        {"server error", [] { return ScriptedHttpServer::Status(500); }},
        {"reset",
         [] {
             ScriptedReply reply = Serve(SeedBytes(7000));
             // Ends the connection after 100 of the 7000 bytes, so part of a good body has already
             // been received when the failure comes.
             reply.resetAfterBodyBytes = 100;
             return reply;
         }},
        {"longer than the buffer", [] { return Serve(SeedBytes(CSeedFileRequest::kResponseCapacity + 1)); }},
        {"seed folder cannot be made", [] { return Serve(SeedBytes(7000)); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        std::error_code error;
        // Takes away a folder or a plain file alike, so no case sees what an earlier one left. The
        // data folder is made next, before the blocking file is written.
        fs::remove_all(store::SeedFolder(), error);
        fs::create_directories(store::DataFolder());
        if (c.folderBlocked)
            std::ofstream(store::SeedFolder()) << "a file where the folder goes";
        server.SetScript([&](const ScriptedRequest&) { return c.reply(); });
        auto& request = Make<CSeedFileRequest>();
        ASSERT_EQ(request.Fetch(Url("/pick.kxs")), 1);
        ASSERT_TRUE(Settle(request));
        // The whole list is compared, so a second message, a nonzero parameter or a path in the
        // message fails the case as well.
        EXPECT_EQ(messages, (std::vector<Posted>{{WM_SEED_FAILED, 0, 0, {}}}));
        if (c.folderBlocked) {
            // The file in the way must survive: the request may not remove it to make room for its
            // folder.
            EXPECT_TRUE(fs::is_regular_file(store::SeedFolder()));
        } else {
            EXPECT_TRUE(FolderEntries(store::SeedFolder()).empty());
        }
    }
}

TEST_F(SeedFileRequestTest, OnlyHttpUrlsAreFetched)
{
    auto& request = Make<CSeedFileRequest>();
    for (const std::wstring url : {L"", L"http://", L"https://127.0.0.1/a.kxs", L"ftp://127.0.0.1/a.kxs",
                                   L"file:///etc/passwd", L"/tmp/a.kxs"}) {
        SCOPED_TRACE(std::string(url.begin(), url.end()));
        EXPECT_EQ(request.Fetch(url), 0);
        EXPECT_FALSE(request.Busy());
    }
    // A refusal shows only in Fetch's return value. Pumping gives a wrongly posted message the
    // chance to arrive before the check.
    loop.Pump();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(SeedFileRequestTest, ASecondFetchReplacesTheFirst)
{
    const std::string seed = SeedBytes(5000);
    server.SetScript([&](const ScriptedRequest& seen) {
        return seen.path == "/slow.kxs" ? ScriptedHttpServer::Silent() : Serve(seed);
    });
    auto& request = Make<CSeedFileRequest>();
    ASSERT_EQ(request.Fetch(Url("/slow.kxs")), 1);
    // Without this wait the second fetch could replace the first before it had reached the server,
    // and replacing a hanging job would go untested.
    ASSERT_TRUE(server.WaitForRequests(1, requesttest::kWait));
    ASSERT_EQ(request.Fetch(Url("/quick.kxs")), 1);
    ASSERT_TRUE(Settle(request));
    EXPECT_TRUE(server.WaitForClosed(1, requesttest::kWait));
    // Only the second fetch may report: the replaced one posts neither WM_SEED_READY nor
    // WM_SEED_FAILED.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, static_cast<UINT>(WM_SEED_READY));
    EXPECT_EQ(ReadBytes(port::PathFromWide(messages[0].path)), seed);
}

TEST_F(SeedFileRequestTest, DeletingTheRequestWhileItsJobHangsReturns)
{
    server.SetScript([](const ScriptedRequest&) { return ScriptedHttpServer::Silent(); });
    // Owned here rather than obtained through Make, so that the test chooses the moment of
    // deletion.
    auto request = std::make_unique<CSeedFileRequest>(hub.get());
    ASSERT_EQ(request->Fetch(Url("/pick.kxs")), 1);
    ASSERT_TRUE(server.WaitForRequests(1, requesttest::kWait));
    const auto start = std::chrono::steady_clock::now();
    request.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, requesttest::kWait);
    // Delivers whatever was posted before or during the deletion; nothing may be heard from a
    // request that is gone.
    loop.Pump();
    EXPECT_TRUE(messages.empty());
}

}  // namespace

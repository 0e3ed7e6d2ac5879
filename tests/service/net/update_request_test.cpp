// The update request against a scripted service: the check as the service reads it and what each
// tag posts, the package URL it keeps, and the package download: kept only when exactly the
// announced total arrived and it is a cabinet file, every other end a failure with no file, a
// cancel that posts nothing, and cancels racing the data.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/stores/store_paths.h"
#include "service/net/update_request.h"
#include "tests/service/request_test_rig.h"
#include "tests/support/service_double.h"
#include "tests/support/service_framing.h"
#include "tests/support/temp_dir.h"
#include "port/win32/atomic_file.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using requesttest::Posted;
using testsupport::DecodeRequest;
using testsupport::ScriptedHttpServer;
using testsupport::ScriptedReply;
using testsupport::ScriptedRequest;
using testsupport::ShortReply;
using testsupport::StravoXml;

// The download asks for its package in ranges of this many bytes. A package of 250,000 bytes takes
// three: 0-102399, 102400-204799 and the short 204800-249999. The tests compare a range's first
// byte with this value to treat the first range differently from the later ones.
constexpr long kRange = 102400;

ScriptedReply Serve(const std::string& body)
{
    // The body is copied into shared ownership, so the reply stays valid after the caller's string
    // is gone.
    ScriptedReply reply;
    reply.body = std::make_shared<const std::string>(body);
    return reply;
}

std::string CheckReply(const std::string& tag, const std::string& url = "")
{
    // With an empty `url` the reply has no UPDATE_URL element at all. A reply with the element
    // present but empty has to be built by hand, as the test of the kept URL does.
    std::vector<std::pair<std::string, std::string>> elements = {{"UPDATE_TAG", tag}, {"UPDATE_MSG", "msg"}};
    if (!url.empty())
        elements.emplace_back("UPDATE_URL", url);
    return ShortReply(StravoXml(elements));
}

// A cabinet file's bytes: the magic, then a pattern that shows misplaced bytes.
std::string Package(std::size_t size, const char* magic = "MSCF")
{
    // The magic is taken up to its terminating zero, so "MZ\x90" gives three bytes and the pattern
    // then starts at index 3.
    std::string bytes(magic, std::strlen(magic));
    // i * 131 alone repeats every 256 bytes, and a range is exactly 400 times 256 bytes, so
    // swapped ranges would look alike. Adding i / 251 tells them apart: byte 4 is 12, while byte
    // 102404, at the same place in the second range, is 163.
    for (std::size_t i = bytes.size(); i < size; ++i)
        bytes.push_back(static_cast<char>((i * 131 + i / 251) % 256));
    // This changes something only when `size` is smaller than the magic, which is then cut to fit.
    bytes.resize(size);
    return bytes;
}

std::string ReadBytes(const fs::path& file)
{
    // Binary mode keeps each byte as it is. A file that cannot be opened reads as an empty string,
    // so a missing file fails the comparison with the expected content instead of throwing.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using requesttest::Gate;

// Fixture for tests that run a check first and a download after it. Checked() and ServePackage()
// both replace the server's one script, so ServePackage() has to come second: called first, its
// script would be lost and the download would be answered with the check's XML.
class UpdateRequestTest : public requesttest::RequestTest {
protected:
    std::string PackageUrl() const { return server.Url("/package.cab"); }

    // A check whose reply gives the package's URL; what it posts is cleared.
    CUpdateRequest& Checked(int kind = 1)
    {
        // The URL is captured by value because the script stays with the server after this method
        // has returned.
        server.SetScript([url = PackageUrl()](const ScriptedRequest&) { return Serve(CheckReply("R", url)); });
        auto& request = Make<CUpdateRequest>();
        // The kind also decides the name the package is saved under: 1 gives ORVENTAL.cab and 0
        // gives MORVA.cab.
        EXPECT_EQ(request.Check(kind, 0), 1);
        EXPECT_TRUE(Settle(request));
        EXPECT_EQ(request.PackageUrl(), PackageUrl());
        // A check and a download both report through WM_UPDATE_RESULT. Without this the check's
        // "new version" would be counted among the download's results.
        messages.clear();
        return request;
    }
    // Serves the package at its URL; `adjust` may change the reply to a range request.
    void ServePackage(const std::string& package,
                      std::function<void(const ScriptedRequest&, ScriptedReply&)> adjust = {})
    {
        // The script owns the package and its own copy of `adjust`, so the caller's arguments may
        // go away, and the replies share one body instead of copying it. `adjust` runs last and
        // can therefore replace the whole reply. An empty one must be skipped, since calling an
        // empty std::function throws.
        server.SetScript([package = std::make_shared<const std::string>(package), adjust](const ScriptedRequest& seen) {
            ScriptedReply reply;
            reply.body = package;
            if (adjust)
                adjust(seen, reply);
            return reply;
        });
    }
    // Leaves out the progress messages, whose number depends on how the data happens to arrive. In
    // a progress message wParam is the announced total and lParam the bytes so far; in a
    // download's result wParam is the bytes received and lParam the outcome.
    std::vector<Posted> Results() const
    {
        std::vector<Posted> results;
        for (const Posted& posted : messages)
            if (posted.message == WM_UPDATE_RESULT)
                results.push_back(posted);
        return results;
    }
};

// ---- The check ----

TEST_F(UpdateRequestTest, CheckAsksForThePlayersOrTheBrowsersPackage)
{
    struct Case {
        int kind;
        int type;
        const char* reqid;
    };
    server.SetScript([](const ScriptedRequest&) { return Serve(CheckReply("N")); });
    // Only kind 1 is sent as REQID 1; the kinds 0, 2 and -1 all go out as 0. The type is passed on
    // unchanged, even a 7.
    for (const Case& c : {Case{1, 1, "1"}, Case{0, 0, "0"}, Case{2, 7, "0"}, Case{-1, 0, "0"}}) {
        SCOPED_TRACE(c.kind);
        auto& request = Make<CUpdateRequest>();
        // The server keeps its list of requests from case to case, so each case counts from here.
        // Exactly one more afterwards means that the check was sent once and not repeated.
        const std::size_t before = server.RequestCount();
        ASSERT_EQ(request.Check(c.kind, c.type), 1);
        ASSERT_TRUE(Settle(request));
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), before + 1);
        const ScriptedRequest& sent = requests.back();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.path, "/");
        const auto decoded = DecodeRequest(sent.body);
        // This has to be an ASSERT, since the lines below dereference the decoded request.
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->command, "STRAVO_CHKUPDATE");
        EXPECT_EQ(decoded->Value("MSGVER"), "2");
        EXPECT_EQ(decoded->Value("REQID"), c.reqid);
        EXPECT_EQ(decoded->Value("UPD_TYPE"), std::to_string(c.type));
    }
}

TEST_F(UpdateRequestTest, OnlyTheExactTagsPostAResult)
{
    struct Case {
        const char* name;
        std::function<ScriptedReply()> reply;
        std::vector<Posted> expected;
    };
    // A check's result has 0 in wParam; only a download reports a byte count there.
    const auto result = [](int value) { return std::vector<Posted>{{WM_UPDATE_RESULT, 0, value, {}}}; };
    // The cases fall into three groups. An exact N, R or F posts its own result. A reply that
    // arrives but has another tag, no tag, a wrong magic or broken XML posts nothing at all, so a
    // caller cannot count on hearing back after every check. A status 500 or a reply too long for
    // the buffer posts a failure.
    const std::vector<Case> cases = {
        {"N", [] { return Serve(CheckReply("N")); }, result(UPDATE_RESULT_NO_NEW_VERSION)},
        {"R", [] { return Serve(CheckReply("R")); }, result(UPDATE_RESULT_NEW_VERSION)},
        {"F", [] { return Serve(CheckReply("F")); }, result(UPDATE_RESULT_NEW_VERSION_F)},
        {"n", [] { return Serve(CheckReply("n")); }, {}},
        {"NR", [] { return Serve(CheckReply("NR")); }, {}},
        {"no tag", [] { return Serve(ShortReply(StravoXml({{"UPDATE_MSG", "m"}}))); }, {}},
        {"no magic", [] { return Serve("XXXXX" + CheckReply("N").substr(5)); }, {}},
        {"not xml", [] { return Serve(ShortReply("<STRAVO><UPDATE_TAG>N</UPDATE")); }, {}},
        {"status 500", [] { return ScriptedHttpServer::Status(500); }, result(UPDATE_RESULT_FAILED)},
        {"longer than the buffer",
         [] { return Serve(ShortReply(StravoXml({{"UPDATE_TAG", "N"}, {"UPDATE_MSG", std::string(3000, 'm')}}))); },
         result(UPDATE_RESULT_FAILED)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        // The script refers to the current case, so Settle() has to finish before the loop moves
        // on to the next one.
        server.SetScript([&](const ScriptedRequest&) { return c.reply(); });
        auto& request = Make<CUpdateRequest>();
        ASSERT_EQ(request.Check(1, 0), 1);
        ASSERT_TRUE(Settle(request));
        // The whole list is compared, so a second result or a stray progress message fails the
        // case as well.
        EXPECT_EQ(messages, c.expected);
    }
}

TEST_F(UpdateRequestTest, APackageUrlIsKeptUntilAReplyGivesAnother)
{
    auto& request = Make<CUpdateRequest>();
    EXPECT_EQ(request.StartDownload(), 0);  // no URL yet
    struct Step {
        std::string reply;
        std::string kept;
    };
    // The steps build on each other: a reply without a URL and one with an empty URL both leave
    // first.cab in place, and only a URL with text replaces it. The https URL is kept like the
    // others, so it is StartDownload() that turns it down, not the check. None of these addresses
    // is fetched.
    const std::vector<Step> steps = {
        {CheckReply("R", "http://127.0.0.1:1/first.cab"), "http://127.0.0.1:1/first.cab"},
        {CheckReply("N"), "http://127.0.0.1:1/first.cab"},
        {ShortReply(StravoXml({{"UPDATE_TAG", "N"}, {"UPDATE_URL", ""}})), "http://127.0.0.1:1/first.cab"},
        {CheckReply("F", "http://127.0.0.1:1/second.cab"), "http://127.0.0.1:1/second.cab"},
        {CheckReply("R", "https://127.0.0.1:1/secure.cab"), "https://127.0.0.1:1/secure.cab"},
    };
    for (const Step& step : steps) {
        server.SetScript([&](const ScriptedRequest&) { return Serve(step.reply); });
        ASSERT_EQ(request.Check(1, 0), 1);
        ASSERT_TRUE(Settle(request));
        EXPECT_EQ(request.PackageUrl(), step.kept);
    }
    // Only plain http:// is fetched.
    EXPECT_EQ(request.StartDownload(), 0);
    // A refused start returns 0 and leaves no job behind.
    EXPECT_FALSE(request.Busy());
}

// ---- The package ----

TEST_F(UpdateRequestTest, AWholeCabinetIsKeptInTheCacheFolder)
{
    // The size is deliberately no multiple of the range size: after two full ranges the last one
    // has 45,200 bytes.
    const std::string package = Package(250000);
    auto& request = Checked(1);
    ServePackage(package);
    ASSERT_EQ(request.StartDownload(), 1);
    ASSERT_TRUE(Settle(request));

    // Progress carries the total and a growing count, ending at the total.
    LPARAM last = 0;
    std::size_t progress = 0;
    for (const Posted& posted : messages) {
        if (posted.message != WM_UPDATE_PROGRESS)
            continue;
        // Counted so that the loop cannot pass merely because no progress was posted.
        ++progress;
        EXPECT_EQ(posted.wParam, package.size());
        // The comparison is strict and starts from 0, so neither an empty step nor a repeated
        // count is accepted.
        EXPECT_GT(posted.lParam, last);
        last = posted.lParam;
    }
    // Three ranges give at least three steps; a range may arrive in several pieces, so there is no
    // upper limit.
    EXPECT_GE(progress, 3u);
    EXPECT_EQ(last, static_cast<LPARAM>(package.size()));
    // The result has to be the very last message, after the progress that reached the total.
    ASSERT_EQ(messages.back(), (Posted{WM_UPDATE_RESULT, package.size(), UPDATE_RESULT_PACKAGE_SAVED, {}}));

    const fs::path file = request.PackagePath();
    EXPECT_EQ(file, store::CacheFolder() / "ORVENTAL.cab");
    EXPECT_EQ(ReadBytes(file), package);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask keeps the permission bits only: the owner may read and write the file, and nobody
    // else has access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Asked for in ranges of 102,400 bytes that cover the package once (two run at a time, so
    // they may arrive in either order).
    std::vector<std::pair<long, long>> ranges;
    for (const ScriptedRequest& seen : server.Requests()) {
        // The list also holds the check's own POST to "/", which is no part of the download.
        if (seen.path != "/package.cab")
            continue;
        EXPECT_EQ(seen.method, "GET");
        ASSERT_TRUE(seen.range);
        ranges.push_back(*seen.range);
    }
    std::sort(ranges.begin(), ranges.end());
    long expectedStart = 0;
    for (const auto& [first, last] : ranges) {
        EXPECT_EQ(first, expectedStart);
        // The last range stops at the end of the package: it starts at 204800, and min(307200,
        // 250000) - 1 gives 249999.
        EXPECT_EQ(last, std::min<long>(expectedStart + kRange, 250000) - 1);
        expectedStart += kRange;
    }
    // Exactly three ranges were asked for. This also catches an empty list, for which the loop
    // above would check nothing.
    EXPECT_EQ(expectedStart, 3 * kRange);
}

// The whole update road against the service double, whose protocol code is written apart: the
// check finds a new version and the package URL, and the download keeps the double's package.
TEST_F(UpdateRequestTest, TheServiceDoublesPackageIsCheckedDownloadedAndKept)
{
    // Declared before the double, so that the folder is removed only after the double that serves
    // from it has been destroyed.
    testsupport::ScopedTempDir media;
    std::ofstream(media / "clip.mp4") << "not played here";
    testsupport::ServiceDoubleOptions options;
    options.folder = media.path();
    options.packageSize = 300000;
    testsupport::ServiceDouble service(options);
    // From here on requests go to the double instead of the fixture's scripted server, so this has
    // to come before the check.
    hub->ConfigDoc()->SetServerAddrOverride(service.ServerAddress());

    auto& request = Make<CUpdateRequest>();
    ASSERT_EQ(request.Check(1, 1), 1);
    ASSERT_TRUE(Settle(request));
    ASSERT_EQ(messages, (std::vector<Posted>{{WM_UPDATE_RESULT, 0, UPDATE_RESULT_NEW_VERSION, {}}}));
    EXPECT_EQ(request.PackageUrl(), service.PackageUrl());

    messages.clear();
    ASSERT_EQ(request.StartDownload(), 1);
    ASSERT_TRUE(Settle(request));
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), (Posted{WM_UPDATE_RESULT, options.packageSize, UPDATE_RESULT_PACKAGE_SAVED, {}}));
    EXPECT_EQ(ReadBytes(request.PackagePath()), service.PackageBytes());
    EXPECT_TRUE(service.Violations().empty());
    // The size is asserted first because the next line takes element 0.
    ASSERT_EQ(service.Log("STRAVO_CHKUPDATE").size(), 1u);
    EXPECT_EQ(service.Log("STRAVO_CHKUPDATE")[0].Value("REQID"), "1");
}

TEST_F(UpdateRequestTest, AServerThatIgnoresRangesGivesTheWholeCabinetInOneReply)
{
    auto& request = Checked(1);
    const std::string package = Package(250000);
    // The first request asks for a range and gets all 250,000 bytes. That is accepted, unlike a
    // server that honours the first range and sends the whole file for the later ones, which is
    // among the failures tested below.
    ServePackage(package, [](const ScriptedRequest&, ScriptedReply& reply) {
        reply.rangeMode = ScriptedReply::RangeMode::Ignore;
    });
    ASSERT_EQ(request.StartDownload(), 1);
    ASSERT_TRUE(Settle(request));
    EXPECT_EQ(Results(), (std::vector<Posted>{{WM_UPDATE_RESULT, 250000, UPDATE_RESULT_PACKAGE_SAVED, {}}}));
    EXPECT_EQ(ReadBytes(request.PackagePath()), package);
}

TEST_F(UpdateRequestTest, TheBrowsersPackageHasItsOwnName)
{
    auto& request = Checked(0);
    // The path is already known after the check, before anything is downloaded.
    EXPECT_EQ(request.PackagePath(), store::CacheFolder() / "MORVA.cab");
    // 5,000 bytes are less than one range, so this also covers a package that ends within its
    // first range.
    ServePackage(Package(5000));
    ASSERT_EQ(request.StartDownload(), 1);
    ASSERT_TRUE(Settle(request));
    EXPECT_EQ(Results(), (std::vector<Posted>{{WM_UPDATE_RESULT, 5000, UPDATE_RESULT_PACKAGE_SAVED, {}}}));
    EXPECT_EQ(ReadBytes(store::CacheFolder() / "MORVA.cab"), Package(5000));
    EXPECT_FALSE(fs::exists(store::CacheFolder() / "ORVENTAL.cab"));
}

TEST_F(UpdateRequestTest, AnythingButTheWholeCabinetFailsAndLeavesTheOldFile)
{
    const std::string package = Package(250000);
    using Adjust = std::function<void(const ScriptedRequest&, ScriptedReply&)>;
    struct Case {
        const char* name;
        std::string served;
        Adjust adjust;
    };
    // The range and its length are in order and the bytes are a cabinet's; only the total is
    // wrong, one byte above the largest package accepted.
    const std::string overCap = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-102399/" +
                                std::to_string(CUpdateRequest::kMaxPackageBytes + 1) +
                                "\r\nContent-Length: 102400\r\n\r\n" + package.substr(0, 102400);
    const std::vector<Case> cases = {
        {"body cut short on every try", package,
         [](const ScriptedRequest& seen, ScriptedReply& reply) {
             // The first range arrives whole and only the later ones break off, so the failure
             // comes when good bytes have already been received. The fault applies to each such
             // request, so trying the range again does not help.
             if (seen.range && seen.range->first >= kRange)
                 reply.closeAfterBodyBytes = 5000;
         }},
        {"reset on every try", package,
         [](const ScriptedRequest& seen, ScriptedReply& reply) {
             if (seen.range && seen.range->first >= kRange)
                 reply.resetAfterBodyBytes = 5000;
         }},
        {"not a cabinet", Package(250000, "MZ\x90"), {}},
        {"total over the cap", package,
         [&](const ScriptedRequest&, ScriptedReply& reply) { reply = ScriptedHttpServer::Raw(overCap); }},
        {"range honoured first, then the whole file for every later range", package,
         [](const ScriptedRequest& seen, ScriptedReply& reply) {
             // The first reply fixes the package as ranges of 250,000 bytes. A later reply then
             // starts again at byte 0, where bytes from 102400 on were wanted.
             if (seen.range && seen.range->first >= kRange)
                 reply.rangeMode = ScriptedReply::RangeMode::Ignore;
         }},
        {"not found", package,
         [](const ScriptedRequest&, ScriptedReply& reply) { reply = ScriptedHttpServer::Status(404); }},
        {"a range that ends past the total it gives", package,
         [&](const ScriptedRequest&, ScriptedReply& reply) {
             // The reply contradicts itself: it claims bytes up to 102399 of a file of only 1,000.
             reply = ScriptedHttpServer::Raw("HTTP/1.1 206 Partial Content\r\nContent-Length: 102400\r\n"
                                             "Content-Range: bytes 0-102399/1000\r\n\r\n" +
                                             package.substr(0, 102400));
         }},
        {"two different lengths", package,
         [&](const ScriptedRequest&, ScriptedReply& reply) {
             // The second length matches the body, but two lengths that disagree fail the download
             // rather than one of them being picked.
             reply = ScriptedHttpServer::Raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nContent-Length: 250000\r\n\r\n" +
                                             package);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& request = Checked(1);
        const fs::path file = request.PackagePath();
        // No download has succeeded yet, so the cache folder may not exist, and the old file could
        // not be written without it.
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "the package before";
        ServePackage(c.served, c.adjust);
        ASSERT_EQ(request.StartDownload(), 1);
        ASSERT_TRUE(Settle(request));
        const auto results = Results();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].lParam, UPDATE_RESULT_FAILED);
        // How many bytes had arrived depends on the fault and on timing, so the count is only held
        // to the package's size.
        EXPECT_LE(results[0].wParam, package.size());
        EXPECT_EQ(ReadBytes(file), "the package before");
        // A failed download must not leave its temporary file beside the old package either.
        EXPECT_TRUE(port::TemporaryFilesOf(file).empty());
    }
}

TEST_F(UpdateRequestTest, BytesThatDoNotFitTheAnnouncedPackageEndIt)
{
    // Driven by hand on a job that hangs, so nothing else arrives meanwhile.
    struct Block {
        int offset;
        int length;
    };
    struct Case {
        const char* name;
        std::optional<int> total;  // announced by HTTPEVT_RECEIVING
        std::vector<Block> blocks;
        std::vector<Posted> expected;
    };
    // In the first case bytes 0-599 fit and are reported; the next 600 would end at 1,200, past
    // the total of 1,000, so the result is a failure with 600 bytes. In the other cases the very
    // first block is refused: it starts at 200 instead of 0, or there is no total above zero to
    // hold it against.
    const std::vector<Case> cases = {
        {"past the total", 1000, {{0, 600}, {600, 600}},
         {{WM_UPDATE_PROGRESS, 1000, 600, {}}, {WM_UPDATE_RESULT, 600, UPDATE_RESULT_FAILED, {}}}},
        {"out of place", 1000, {{200, 100}}, {{WM_UPDATE_RESULT, 0, UPDATE_RESULT_FAILED, {}}}},
        {"before any total", std::nullopt, {{0, 100}}, {{WM_UPDATE_RESULT, 0, UPDATE_RESULT_FAILED, {}}}},
        {"a total of zero", 0, {{0, 100}}, {{WM_UPDATE_RESULT, 0, UPDATE_RESULT_FAILED, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& request = Checked(1);
        // Set only after Checked(), which needs an answer to its own request.
        server.SetScript([](const ScriptedRequest&) { return ScriptedHttpServer::Silent(); });
        const std::size_t before = server.RequestCount();
        ASSERT_EQ(request.StartDownload(), 1);
        // Once the server has the request, the job is under way and waits for a reply that never
        // comes.
        ASSERT_TRUE(server.WaitForRequests(before + 1, requesttest::kWait));
        const int id = request.JobId();
        ASSERT_NE(id, 0);
        // Without a total the event is not sent at all, which is how the data comes to arrive
        // before any announcement.
        if (c.total) {
            HttpSizeInfo sizes{*c.total, *c.total};
            request.OnHttpEvent(nullptr, id, 0, kRange - 1, HTTPEVT_RECEIVING, &sizes, 0);
        }
        for (const Block& block : c.blocks) {
            void* bytes = std::malloc(static_cast<std::size_t>(block.length));
            // These bytes do not begin like a cabinet, yet the first 600 of them are reported as
            // progress: the cases here turn on where the bytes lie and not on what they hold.
            std::memset(bytes, 'M', static_cast<std::size_t>(block.length));
            bool hold = false;
            // The call returns nonzero for a block that is refused too, so the return value does
            // not tell whether the bytes were kept. The failure shows in the posted result.
            EXPECT_NE(request.OnHttpOrderedData(nullptr, id, bytes, block.length, block.offset, 0, &hold), 0);
        }
        // The job was given up: its end is ignored.
        request.OnHttpEvent(nullptr, id, 0, 0, HTTPEVT_JOB_DONE, nullptr, 0);
        EXPECT_FALSE(request.Busy());
        // Posted messages reach `messages` only when the loop is pumped, so this comes before the
        // comparison.
        loop.Pump();
        EXPECT_EQ(messages, c.expected);
        EXPECT_FALSE(fs::exists(request.PackagePath()));
    }
}

TEST_F(UpdateRequestTest, ACancelledDownloadPostsNothingAndWritesNothing)
{
    const std::string package = Package(250000);
    // Shared with the server's threads, which may outlive this body.
    auto resume = std::make_shared<Gate>();
    auto& request = Checked(1);
    ServePackage(package, [resume](const ScriptedRequest&, ScriptedReply& reply) {
        // The pause comes well inside a range, so progress is reported while no range can complete
        // before the gate opens.
        reply.pauseAfterBodyBytes = 50000;
        reply.duringPause = [resume] { resume->Wait(); };
    });
    ASSERT_EQ(request.StartDownload(), 1);
    // Waiting for progress makes sure that the cancel hits a download with data already received,
    // not one that has yet to begin.
    ASSERT_TRUE(PumpUntilPosted(WM_UPDATE_PROGRESS));
    request.CancelDownload();
    EXPECT_FALSE(request.Busy());
    // The rest is written: a download still running would now complete.
    resume->Open();
    // Once all accepted connections are closed no more data can come, so the pump below would show
    // a late result if there were one.
    EXPECT_TRUE(server.WaitForClosed(server.Accepted(), requesttest::kWait));
    loop.Pump();
    EXPECT_TRUE(Results().empty());
    EXPECT_FALSE(fs::exists(request.PackagePath()));
}

TEST_F(UpdateRequestTest, CancelsRacingTheDataLeaveNoResultAndNoFile)
{
    // Two ranges arrive paced; the third never comes, so only a cancel ends a download.
    const std::string package = Package(250000);
    auto& request = Checked(1);
    ServePackage(package, [](const ScriptedRequest& seen, ScriptedReply& reply) {
        // This holds back the range from byte 204800 on. Without it a fast download could finish
        // before the cancel and rightly post a result.
        if (seen.range && seen.range->first >= 2 * kRange) {
            reply = ScriptedHttpServer::Silent();
            return;
        }
        // A range of 102,400 bytes goes out in seven pieces about a millisecond apart, which
        // spreads the data over the moment of the cancel.
        reply.paceBytes = 16384;
        reply.paceDelay = 1ms;
    });
    // One request is used for all rounds, so each round also shows that a cancelled download can
    // be started again with the URL it kept.
    for (int round = 0; round < 200; ++round) {
        // The previous round's loop was pumped after its cancel, so after this only the new
        // round's progress is counted.
        messages.clear();
        ASSERT_EQ(request.StartDownload(), 1);
        // Cancel at once, or after a few pieces arrived.
        const std::size_t pieces = static_cast<std::size_t>(round % 4);
        if (pieces > 0) {
            ASSERT_TRUE(PumpUntil([&] { return CountOf(WM_UPDATE_PROGRESS) >= pieces; }));
        }
        request.CancelDownload();
        ASSERT_FALSE(request.Busy());
        loop.Pump();
        // An ASSERT, so that the test stops at the first round that posts a result and names it.
        ASSERT_TRUE(Results().empty()) << "round " << round;
    }
    EXPECT_FALSE(fs::exists(request.PackagePath()));
}

TEST_F(UpdateRequestTest, DeletingTheRequestWhileItsDownloadHangsReturns)
{
    // Held by the test itself instead of coming from Make(), so that it can be destroyed at a
    // chosen moment.
    auto request = std::make_unique<CUpdateRequest>(hub.get());
    server.SetScript([url = PackageUrl()](const ScriptedRequest&) { return Serve(CheckReply("R", url)); });
    ASSERT_EQ(request->Check(1, 0), 1);
    ASSERT_TRUE(Settle(*request));
    messages.clear();
    // The first range's head and some bytes arrive, then nothing until the request is gone.
    auto resume = std::make_shared<Gate>();
    ServePackage(Package(250000), [resume](const ScriptedRequest&, ScriptedReply& reply) {
        reply.pauseAfterBodyBytes = 20000;
        reply.duringPause = [resume] { resume->Wait(); };
    });
    ASSERT_EQ(request->StartDownload(), 1);
    ASSERT_TRUE(PumpUntilPosted(WM_UPDATE_PROGRESS));
    const auto start = std::chrono::steady_clock::now();
    // The gate is still closed here, so the destructor has to end the download without waiting for
    // the rest of the body. If it did wait, it would hang, because the gate opens only after it
    // returns.
    request.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, requesttest::kWait);
    // Lets the server's waiting threads go on, so that they can finish when the fixture is torn
    // down.
    resume->Open();
    // Pumping after the request is gone shows that nothing it left in the queue turns up as a
    // result.
    loop.Pump();
    EXPECT_TRUE(Results().empty());
}

}  // namespace

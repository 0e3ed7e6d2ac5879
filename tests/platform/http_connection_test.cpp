// The connection thread's report sequences against the scripted loopback server.
#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "platform/http_connection.h"
#include "port/win32/clock.h"
#include "tests/platform/http_test_util.h"
#include "tests/support/scripted_http_server.h"

namespace {

using httptest::RecordingListener;
using testsupport::ScriptedHttpServer;
using testsupport::ScriptedReply;
using testsupport::ScriptedRequest;

// Lets a test compare the other reports exactly, in order, without fixing how many receiving
// reports a body produces.
std::vector<int> WithoutReceiving(const std::vector<int>& codes)
{
    std::vector<int> out;
    for (int code : codes)
        if (code != HTTPEVT_RECEIVING)
            out.push_back(code);
    return out;
}

class HttpConnectionTest : public ::testing::Test {
protected:
    HttpConnectionTest() : m_limits(FastLimits()) {}

    static HttpTransportLimits FastLimits()
    {
        HttpTransportLimits limits;
        // Only the wait slice is shortened, to keep the tests quick; retries and the idle limit
        // stay at their defaults, and the request counts below rely on that.
        limits.waitSliceMs = 20;
        return limits;
    }

    void Start(const std::string& url, int start, int end, const std::string& body = {})
    {
        // An empty body is passed as null with length zero, which makes the request a GET; a
        // non-empty one makes it a POST.
        m_connection = std::make_unique<CHttpConnection>(7, &listener, url, start, end,
                                                         body.empty() ? nullptr : body.data(),
                                                         static_cast<int>(body.size()));
        ASSERT_TRUE(m_connection->Start());
    }
    // Waits for the final report and the thread's end.
    httptest::Event Finish()
    {
        EXPECT_TRUE(listener.WaitFor(0)) << "no final report";
        // The thread must be over before reset destroys the object it runs on. The events stay
        // readable afterwards because they belong to the listener. Clearing the pointer also
        // leaves the destructor nothing to do.
        m_connection->Handle().Wait();
        m_connection.reset();
        return listener.Last();
    }
    ~HttpConnectionTest() override
    {
        // Reached with a live connection when an ASSERT leaves a test before Finish. The thread
        // still reports to the listener and may be using the server, so it is stopped and waited
        // for before any member goes away.
        if (m_connection) {
            m_connection->Stop();
            m_connection->Handle().Wait();
        }
    }

    // Members are destroyed in reverse order, so the shortened limits are declared first and last
    // until the connection, listener and server are gone.
    ScopedHttpTransportLimits m_limits;
    ScriptedHttpServer server;
    RecordingListener listener;
    std::unique_ptr<CHttpConnection> m_connection;
};

TEST_F(HttpConnectionTest, PartialContentIsDeliveredInFullChunksThenRangeDone)
{
    // Both ends of a range are inclusive, so 0 to 99999 is 100,000 bytes.
    Start(server.Url(), 0, 99999);
    const auto last = Finish();
    EXPECT_EQ(last.code, HTTPEVT_RANGE_DONE);
    // Each step code appears once, which shows a single attempt with no retry and no redirect.
    EXPECT_EQ(WithoutReceiving(listener.Codes()),
              (std::vector<int>{1, 3, 4, 5, 7, 8, HTTPEVT_RANGE_DONE}));
    bool contiguous = false;
    EXPECT_EQ(listener.Joined(0, &contiguous), httptest::FileBytes(server.File(), 0, 100000));
    EXPECT_TRUE(contiguous);
    const auto chunks = listener.Chunks();
    // The last chunk carries whatever remains and may be short, so it is left out. Writing i + 1 <
    // size() also copes with an empty list, where size() - 1 would wrap around to a huge number.
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i)
        EXPECT_GE(chunks[i].second.size(), 4096u) << "chunk " << i;
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_NE(server.Requests()[0].head.find("\r\nRange: bytes=0-99999\r\n"), std::string::npos);
}

TEST_F(HttpConnectionTest, RedirectToAnotherPortIsFollowedWithoutARetry)
{
    ScriptedHttpServer target;
    server.SetScript([&](const ScriptedRequest&) { return ScriptedHttpServer::Redirect(302, target.Url("/moved.bin")); });
    Start(server.Url(), 1000, 5999);
    EXPECT_EQ(Finish().code, HTTPEVT_RANGE_DONE);
    // After the redirect the codes go back to 3, not to 1. A retry after a silent reply starts
    // from 1 again, so this sequence tells following apart from retrying.
    EXPECT_EQ(WithoutReceiving(listener.Codes()),
              (std::vector<int>{1, 3, 4, 5, 7, 8, 3, 4, 5, 7, 8, HTTPEVT_RANGE_DONE}));
    ASSERT_EQ(target.RequestCount(), 1u);
    EXPECT_EQ(target.Requests()[0].path, "/moved.bin");
    // The bytes come from the second server but are compared with the first one's file, which
    // works because scripted servers hold the same content. The range 1000 to 5999 has to survive
    // the redirect.
    EXPECT_EQ(listener.Joined(1000), httptest::FileBytes(server.File(), 1000, 5000));
}

TEST_F(HttpConnectionTest, RelativeLocationStaysOnTheSameServer)
{
    server.SetScript([&](const ScriptedRequest& request) {
        // Only the first request is redirected; repeating it would turn the test into a redirect
        // loop.
        return request.index == 0 ? ScriptedHttpServer::Redirect(301, "other/x.bin") : ScriptedReply{};
    });
    Start(server.Url("/dir/file.bin"), 0, 4095);
    EXPECT_EQ(Finish().code, HTTPEVT_RANGE_DONE);
    ASSERT_EQ(server.RequestCount(), 2u);
    // A relative Location replaces the last path segment: /dir/file.bin with other/x.bin gives
    // /dir/other/x.bin.
    EXPECT_EQ(server.Requests()[1].path, "/dir/other/x.bin");
}

// Replies that never give the range: which final report, after how many requests, with what status.
TEST_F(HttpConnectionTest, RepliesThatFailEndAfterBoundedAttempts)
{
    struct Case {
        std::string name;
        ScriptedHttpServer::Script script;
        int start;
        int final;
        std::size_t requests;
        // The status the final report carries. It is 0 for a missing length, a chunked body or an
        // oversized head, although a reply did arrive in those cases.
        int extra;
    };
    // Three requests are the first try and two retries. The redirect loop makes six, the first
    // request and five followed redirects, and is not retried on top of that, or the count would
    // be a multiple.
    const std::vector<Case> cases = {
        {"404 is retried twice", [](auto&) { return ScriptedHttpServer::Status(404); }, 0, 13, 3, 404},
        {"500 is retried twice", [](auto&) { return ScriptedHttpServer::Status(500); }, 0, 13, 3, 500},
        {"redirect loop stops after five", [](auto&) { return ScriptedHttpServer::Redirect(302, "/loop"); }, 0, 13, 6,
         302},
        {"redirect without Location", [](auto&) { return ScriptedHttpServer::Redirect(302, std::nullopt); }, 0, 13, 3,
         302},
        {"whole file for a range further on",
         [](auto&) {
             ScriptedReply reply;
             // Ignoring the range gives a 200 that starts at byte 0. For a range starting at 4096
             // those are the wrong bytes, so the reply is refused; from 0 the same reply is
             // usable, as a later test shows.
             reply.rangeMode = ScriptedReply::RangeMode::Ignore;
             return reply;
         },
         4096, 13, 3, 200},
        {"206 at the wrong start",
         [](auto&) {
             ScriptedReply reply;
             // Status 206 alone is not enough: the start named in the reply has to be the one that
             // was asked for.
             reply.rangeMode = ScriptedReply::RangeMode::WrongStart;
             return reply;
         },
         4096, 13, 3, 206},
        {"no Content-Length",
         [](auto&) {
             ScriptedReply reply;
             reply.omitContentLength = true;
             return reply;
         },
         0, 13, 3, 0},
        {"chunked",
         [](auto&) {
             ScriptedReply reply;
             reply.chunked = true;
             return reply;
         },
         0, 13, 3, 0},
        {"head over 20 KB",
         [](auto&) {
             ScriptedReply reply;
             // The padding alone is 21,000 bytes, over the 20,480 of 20 KB. A head with 3,000
             // bytes of padding is accepted in a later test, so the pair brackets the limit.
             reply.extraHeaders = "X-Pad: " + std::string(21000, 'p') + "\r\n";
             return reply;
         },
         0, 13, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case starts its request count and script index at zero.
        ScriptedHttpServer fresh;
        fresh.SetScript(c.script);
        RecordingListener caseListener;
        CHttpConnection connection(1, &caseListener, fresh.Url(), c.start, c.start + 9999, nullptr, 0);
        ASSERT_TRUE(connection.Start());
        ASSERT_TRUE(caseListener.WaitFor(0));
        connection.Handle().Wait();
        EXPECT_EQ(caseListener.Last().code, c.final);
        EXPECT_EQ(caseListener.Last().extra, c.extra);
        EXPECT_EQ(fresh.RequestCount(), c.requests);
        // Delivered bytes cannot be taken back from the listener, so a bad reply has to be
        // recognised before its body is passed on.
        EXPECT_TRUE(caseListener.Chunks().empty()) << "bytes were delivered";
    }
}

// Heads whose framing contradicts itself: each is refused like a failed reply, retried and ended
// with a failure that carries its status; none of its bytes is ever delivered.
TEST_F(HttpConnectionTest, RepliesWithContradictoryFramingFailWithTheirStatus)
{
    const std::string body(10000, 'm');
    // The chunk size is hexadecimal: 2710 is 10,000, the length of the body.
    const std::string chunkedBody = "2710\r\n" + body + "\r\n0\r\n\r\n";
    struct Case {
        std::string name;
        int start;
        std::string reply;  // for the request of /file.bin; other paths get the file
        int status;
    };
    // Each reply would look acceptable if one of its conflicting headers were ignored. In the
    // length mismatch, Content-Length 10006 is the 6 bytes of "2710\r\n" plus the 10,000 of the
    // body, so the bytes sent do match that header and only the range, which covers 10,000,
    // contradicts it. In the folded case the first line alone would give the right 10,000.
    const std::vector<Case> cases = {
        {"206 chunked with a length", 0,
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9999/1048576\r\nTransfer-Encoding: chunked\r\n"
         "Content-Length: 10000\r\n\r\n" + chunkedBody,
         206},
        {"200 with a length and a transfer coding", 0,
         "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\nTransfer-Encoding: gzip\r\n\r\n" + body, 200},
        {"two Content-Ranges that disagree", 0,
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9999/1048576\r\nContent-Range: bytes 0-9999/20000\r\n"
         "Content-Length: 10000\r\n\r\n" + body,
         206},
        {"206 whose length is not its range's", 0,
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9999/1048576\r\nContent-Length: 10006\r\n\r\n" +
             chunkedBody.substr(0, 10006),
         206},
        {"a length continued on a folded line", 0,
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9999/1048576\r\nContent-Length: 10000\r\n 20000\r\n\r\n" +
             body,
         206},
        {"two places to go", 0, "HTTP/1.1 302 Found\r\nLocation: /a.bin\r\nLocation: /b.bin\r\nContent-Length: 0\r\n\r\n",
         302},
        {"416 naming two totals", 307200,
         "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */307200\r\nContent-Range: bytes */400000\r\n"
         "Content-Length: 0\r\n\r\n",
         416},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer fresh;
        fresh.SetScript([&](const ScriptedRequest& request) {
            // Paths other than /file.bin get the real file, so wrongly following either Location
            // would end in success and fail the checks below.
            return request.path == "/file.bin" ? ScriptedHttpServer::Raw(c.reply) : ScriptedReply{};
        });
        RecordingListener caseListener;
        CHttpConnection connection(1, &caseListener, fresh.Url(), c.start, c.start + 9999, nullptr, 0);
        ASSERT_TRUE(connection.Start());
        ASSERT_TRUE(caseListener.WaitFor(0));
        connection.Handle().Wait();
        EXPECT_EQ(caseListener.Last().code, HTTPEVT_RECV_FAILED);
        EXPECT_EQ(caseListener.Last().extra, c.status);
        EXPECT_EQ(fresh.RequestCount(), 3u);
        EXPECT_TRUE(caseListener.Chunks().empty()) << "bytes were delivered";
    }
}

TEST_F(HttpConnectionTest, HeadOverOneKilobyteIsRead)
{
    server.SetScript([](auto&) {
        ScriptedReply reply;
        // Makes the head longer than one kilobyte while staying far below the 20 KB limit, so it
        // has to be collected past the first 1,024 bytes.
        reply.extraHeaders = "X-Pad: " + std::string(3000, 'p') + "\r\n";
        return reply;
    });
    Start(server.Url(), 0, 9999);
    EXPECT_EQ(Finish().code, HTTPEVT_RANGE_DONE);
    EXPECT_EQ(listener.Joined(0), httptest::FileBytes(server.File(), 0, 10000));
}

TEST_F(HttpConnectionTest, WholeFileForARangeFromZeroDeliversOnlyTheRange)
{
    server.SetScript([](auto&) {
        ScriptedReply reply;
        // The reply begins at byte 0, just as the range does, so it can be used. The client has to
        // stop by itself after byte 99999, since the server goes on to the end of the file.
        reply.rangeMode = ScriptedReply::RangeMode::Ignore;
        return reply;
    });
    Start(server.Url(), 0, 99999);
    EXPECT_EQ(Finish().code, HTTPEVT_RANGE_DONE);
    EXPECT_EQ(listener.Joined(0), httptest::FileBytes(server.File(), 0, 100000));
}

TEST_F(HttpConnectionTest, RefusedPortFailsToConnectAfterTwoRetries)
{
    Start("http://127.0.0.1:" + std::to_string(testsupport::UnusedLoopbackPort()) + "/f", 0, 99);
    EXPECT_EQ(Finish().code, HTTPEVT_CONNECT_FAILED);
    // The three 4s are the first connect and its two retries. Neither 1 nor 3 is repeated, so a
    // refused connect retries that step alone, unlike the silent server's retries, which start
    // over.
    EXPECT_EQ(listener.Codes(), (std::vector<int>{1, 3, 4, 4, 4, HTTPEVT_CONNECT_FAILED}));
}

TEST_F(HttpConnectionTest, AddressesOffTheMachineAreRefusedInTests)
{
    if (!LoopbackOnlyGuard())
        GTEST_SKIP() << "needs TOVALU_TEST=1, as ctest sets it; never tries the address without it";
    // This address lies in a block reserved for documentation, so no real host is meant to answer
    // there even if the guard failed.
    Start("http://192.0.2.1/f", 0, 99);
    EXPECT_EQ(Finish().code, HTTPEVT_CONNECT_FAILED);
}

// "invalid" and the names under it never resolve, so no resolver is asked about them; other names
// still are ("localhost" resolves through /etc/hosts).
TEST(HostNameTest, NamesUnderInvalidAreRefusedWithoutALookup)
{
    // The last label decides, whatever its case and with or without a closing dot.
    for (const char* name : {"invalid", "INVALID", "invalid.", "service.invalid", "Service.Invalid.", "a.b.invalid"})
        EXPECT_TRUE(IsNeverResolvedName(name)) << name;
    // Near misses: "notinvalid" ends alike but is a different label, "invalid.test" has the label
    // in the wrong place, and the empty name and a lone dot have no label at all.
    for (const char* name : {"localhost", "notinvalid", "notinvalid.test", "invalid.test", "x.invalidx", "", "."})
        EXPECT_FALSE(IsNeverResolvedName(name)) << name;

    ScriptedHttpServer server;
    const std::atomic<bool> running{true};
    // Both names use the live server's port, so the name alone makes the difference: 0 means the
    // socket connected, -3 that the name was refused.
    for (const auto& [host, result] : std::vector<std::pair<std::string, int>>{{"localhost", 0}, {"service.invalid", -3}}) {
        UrlParts target;
        target.host = host;
        target.port = static_cast<std::uint16_t>(server.Port());
        CHttpSocket socket;
        socket.SetTarget(target);
        EXPECT_EQ(socket.Open(running, 5000), result) << host;
    }
}

TEST_F(HttpConnectionTest, UnusableUrlEndsAtOnce)
{
    // A line break inside a URL would end the request line early and let the rest pass as a
    // header. The URL is rejected before the first step, so the final report is the only one.
    Start("http://host/a\r\nInjected: 1", 0, 99);
    EXPECT_EQ(Finish().code, HTTPEVT_CHECKNET_FAILED);
    EXPECT_EQ(listener.Codes(), (std::vector<int>{HTTPEVT_CHECKNET_FAILED}));
}

TEST_F(HttpConnectionTest, NoNetworkEndsWithCheckNetFailed)
{
    httptest::NoNetworkProvider noNetwork;
    httptest::ScopedRoute route(&noNetwork);
    Start(server.Url(), 0, 99);
    EXPECT_EQ(Finish().code, HTTPEVT_CHECKNET_FAILED);
    // Every attempt ends at the route lookup: three 1s for the first try and two retries, and
    // never a 3, because no connection is begun.
    EXPECT_EQ(listener.Codes(), (std::vector<int>{1, 1, 1, HTTPEVT_CHECKNET_FAILED}));
}

TEST_F(HttpConnectionTest, SilentServerTimesOutOnTheClockThreeTimes)
{
    port::FakeTickSource clock(1000);
    // Installed before Start so that the connection's idle time is measured on the fake clock from
    // the beginning. The clock is a local, and Finish ends the thread before it goes away.
    port::ScopedTickSource scopedClock(clock);
    server.SetScript([](auto&) { return ScriptedHttpServer::Silent(); });
    Start(server.Url(), 0, 99);
    // Move the clock past the idle limit until the connection gives up; no real waiting.
    while (!listener.WaitFor(0, std::chrono::milliseconds(30)))
        clock.Advance(GetHttpTransportLimits().idleLimitMs + 1);
    EXPECT_EQ(Finish().code, HTTPEVT_RECV_FAILED);
    // Nothing was answered, so the server may still be reading the last request.
    EXPECT_TRUE(server.WaitForRequests(3, httptest::kWait));
    EXPECT_EQ(server.RequestCount(), 3u);
    // Three complete rounds, each starting at 1: a timeout while waiting for the reply repeats the
    // whole attempt, not just the connect.
    EXPECT_EQ(WithoutReceiving(listener.Codes()),
              (std::vector<int>{1, 3, 4, 5, 7, 8, 1, 3, 4, 5, 7, 8, 1, 3, 4, 5, 7, 8, HTTPEVT_RECV_FAILED}));
}

TEST_F(HttpConnectionTest, BreakResumesFromTheLastDeliveredByte)
{
    server.SetScript([](const ScriptedRequest& request) {
        ScriptedReply reply;
        if (request.index == 0)
            reply.closeAfterBodyBytes = 40960 + 100;
        return reply;
    });
    Start(server.Url(), 0, 99999);
    EXPECT_EQ(Finish().code, HTTPEVT_RANGE_DONE);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_TRUE(requests[1].range);
    // The first reply breaks off after 41,060 body bytes, and the second request shows how many of
    // them counted as delivered. The start may lie less than a chunk or so back, at 36,864 at the
    // lowest, but never beyond what was sent.
    const int resumedAt = static_cast<int>(requests[1].range->first);
    EXPECT_GE(resumedAt, 40960 - 4096);
    EXPECT_LE(resumedAt, 40960 + 100);
    EXPECT_EQ(requests[1].range->second, 99999);
    bool contiguous = false;
    // Matching bytes and the contiguous flag together show that the seam between the two replies
    // neither skips nor repeats anything.
    EXPECT_EQ(listener.Joined(0, &contiguous), httptest::FileBytes(server.File(), 0, 100000));
    EXPECT_TRUE(contiguous);
    // Reports after the restart carry the new range start.
    const auto events = listener.Events();
    // The reported start moves to the resumed offset, so a listener cannot assume that it stays at
    // the 0 first asked for.
    EXPECT_EQ(events.back().rangeStart, resumedAt);
}

TEST_F(HttpConnectionTest, ServerThatAlwaysBreaksIsResumedUntilTheRetriesRunOut)
{
    struct Case {
        long breakAfter;  // body bytes each reply carries before the server closes
        int final;
        std::size_t delivered;
        std::size_t minRequests;
    };
    // 5,000 a reply: at least 4,096 delivered each time, so the retries finish the 10,000 bytes.
    // 1,000 a reply: never a full chunk, so nothing is delivered and the retries run out.
    for (const auto& c : std::vector<Case>{{5000, HTTPEVT_RANGE_DONE, 10000, 2}, {1000, HTTPEVT_RECV_FAILED, 0, 3}}) {
        ScriptedHttpServer breaking;
        breaking.SetScript([&](auto&) {
            ScriptedReply reply;
            reply.closeAfterBodyBytes = c.breakAfter;
            return reply;
        });
        RecordingListener caseListener;
        CHttpConnection connection(1, &caseListener, breaking.Url(), 0, 9999, nullptr, 0);
        ASSERT_TRUE(connection.Start());
        ASSERT_TRUE(caseListener.WaitFor(0));
        connection.Handle().Wait();
        EXPECT_EQ(caseListener.Last().code, c.final) << c.breakAfter;
        EXPECT_GE(breaking.RequestCount(), c.minRequests) << c.breakAfter;
        // With 5,000 bytes a reply, two requests are enough if everything received is delivered.
        // If only 4,096 count each time, 8,192 are done after two and a third brings the remaining
        // 1,808. For 1,000 bytes the lower and upper bounds meet at exactly three.
        EXPECT_LE(breaking.RequestCount(), 3u) << c.breakAfter;
        bool contiguous = false;
        EXPECT_EQ(caseListener.Joined(0, &contiguous), httptest::FileBytes(breaking.File(), 0, c.delivered));
        EXPECT_TRUE(contiguous);
    }
}

TEST_F(HttpConnectionTest, StopDuringConnectEndsCancelled)
{
    // Its accept queue is full, so a connect neither succeeds nor fails and Stop has something to
    // interrupt.
    testsupport::StalledListener stalled;
    if (!stalled.Stalls())
        GTEST_SKIP() << "this machine answers connects to a full accept queue";
    Start("http://127.0.0.1:" + std::to_string(stalled.Port()) + "/f", 0, 99);
    // Stopping before this report could cancel the connection at an earlier step and leave the
    // connect wait untested.
    ASSERT_TRUE(listener.WaitFor(HTTPEVT_CONNECTING));
    m_connection->Stop();
    EXPECT_EQ(Finish().code, HTTPEVT_CANCELLED);
}

TEST_F(HttpConnectionTest, PostBodyIsSentWholeAndNeverTwice)
{
    // The explicit length keeps the embedded zeros; built from the bare literal, the string would
    // end after 6 bytes.
    const std::string body("MORVA\x01\0\0xml\0end", 15);
    server.SetScript([](auto&) {
        return ScriptedHttpServer::Raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nreply");
    });
    // For a POST the range only caps the answer: five bytes with status 200 complete it, although
    // the range allows 102,400.
    Start(server.Url("/svc"), 0, 102399, body);
    EXPECT_EQ(Finish().code, HTTPEVT_RANGE_DONE);
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.Requests()[0].method, "POST");
    EXPECT_EQ(server.Requests()[0].body, body);
    EXPECT_EQ(listener.Joined(0), "reply");

    // A POST whose reply breaks is not sent again.
    ScriptedHttpServer breaking;
    breaking.SetScript([](auto&) {
        // Promises 50,000 bytes but carries 8,192. A GET would resume from there; a POST may
        // already have taken effect at the server, so it has to fail after one request.
        auto reply = ScriptedHttpServer::Raw("HTTP/1.1 200 OK\r\nContent-Length: 50000\r\n\r\n" + std::string(8192, 'r'));
        return reply;
    });
    RecordingListener second;
    CHttpConnection post(2, &second, breaking.Url("/svc"), 0, 102399, body.data(), static_cast<int>(body.size()));
    ASSERT_TRUE(post.Start());
    ASSERT_TRUE(second.WaitFor(0));
    post.Handle().Wait();
    EXPECT_EQ(second.Last().code, HTTPEVT_RECV_FAILED);
    EXPECT_EQ(breaking.RequestCount(), 1u);
}

// A POST body carries the device's identity: a redirect takes it back to its own server only,
// and a 303 fetches the answer with a bodiless GET.
TEST_F(HttpConnectionTest, RedirectsOfAPostStayOnItsServer)
{
    const std::string body("MORVA\x01\0\0imei=8600", 18);
    ScriptedHttpServer elsewhere;
    struct Case {
        const char* name;
        int status;
        std::string location;
        int final;
        std::string followedMethod;  // at this server; empty when nothing follows
        std::string followedPath;
    };
    // Host name and port both have to match. "localhost" with the right port still counts as
    // another server, even if it leads to the same machine, while a full URL with the same host
    // and port is followed.
    const std::vector<Case> cases = {
        {"307 to another port", 307, elsewhere.Url("/svc"), HTTPEVT_RECV_FAILED, "", ""},
        {"302 to another port", 302, elsewhere.Url("/svc"), HTTPEVT_RECV_FAILED, "", ""},
        {"301 to another host name", 301, "http://localhost:" + std::to_string(server.Port()) + "/svc",
         HTTPEVT_RECV_FAILED, "", ""},
        {"303 to another port", 303, elsewhere.Url("/answer"), HTTPEVT_RECV_FAILED, "", ""},
        {"307 on the same server", 307, "/svc2", HTTPEVT_RANGE_DONE, "POST", "/svc2"},
        {"302 to the same server by its full URL", 302,
         "http://127.0.0.1:" + std::to_string(server.Port()) + "/svc3", HTTPEVT_RANGE_DONE, "POST", "/svc3"},
        {"303 on the same server", 303, "/answer", HTTPEVT_RANGE_DONE, "GET", "/answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer origin;
        std::string location = c.location;
        const std::string ownPort = ":" + std::to_string(server.Port());
        // The table is filled before a case's own server exists, so URLs meant for the same server
        // hold the fixture server's port. It is exchanged here for the origin's port; URLs of the
        // other server and plain paths do not contain it and stay as they are.
        if (const auto at = location.find(ownPort); at != std::string::npos)
            location.replace(at, ownPort.size(), ":" + std::to_string(origin.Port()));
        origin.SetScript([&](const ScriptedRequest& request) {
            return request.index == 0 ? ScriptedHttpServer::Redirect(c.status, location)
                                      : ScriptedHttpServer::Raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nreply");
        });
        // This server is shared by all cases, so its count is compared with the one before the
        // case.
        const std::size_t elsewhereBefore = elsewhere.RequestCount();
        RecordingListener caseListener;
        CHttpConnection post(3, &caseListener, origin.Url("/svc"), 0, 102399, body.data(), static_cast<int>(body.size()));
        ASSERT_TRUE(post.Start());
        ASSERT_TRUE(caseListener.WaitFor(0));
        post.Handle().Wait();
        EXPECT_EQ(caseListener.Last().code, c.final);
        EXPECT_EQ(elsewhere.RequestCount(), elsewhereBefore);
        const auto requests = origin.Requests();
        if (c.followedMethod.empty()) {
            // A redirect that is not followed is not retried either: the body leaves once and the
            // request ends as failed.
            EXPECT_EQ(requests.size(), 1u);
            continue;
        }
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].method, c.followedMethod);
        EXPECT_EQ(requests[1].path, c.followedPath);
        // Statuses 302 and 307 repeat the POST with its full body, while 303 turns it into a GET
        // without one.
        EXPECT_EQ(requests[1].body, c.followedMethod == "POST" ? body : "");
        // The 0 to 102399 range given to the connection must not become a header, not even on the
        // GET that follows a 303.
        EXPECT_EQ(requests[1].head.find("Range:"), std::string::npos);
        EXPECT_EQ(caseListener.Joined(0), "reply");
    }
}

TEST_F(HttpConnectionTest, ProxyGetsAbsoluteRequestsAndGatewayPagesAreAskedAgain)
{
    httptest::ProxyRouteProvider proxy(server.Port());
    httptest::ScopedRoute route(&proxy);
    const std::string url = "http://media.test:8080/v/file.bin?a=1&b=2";
    // The first answer is a gateway page in place of the file, with a link that writes the query's
    // & as &amp;.
    server.SetScript([](const ScriptedRequest& request) {
        if (request.index == 0)
            return ScriptedHttpServer::GatewayPage("media.test:8080/v/file.bin?a=1&amp;b=2");
        return ScriptedReply{};
    });
    Start(url, 0, 9999);
    EXPECT_EQ(Finish().code, HTTPEVT_RANGE_DONE);
    // As with a redirect, the codes return to 3 without a new 1, so asking again after a gateway
    // page does not count as a retry.
    EXPECT_EQ(WithoutReceiving(listener.Codes()),
              (std::vector<int>{1, 3, 4, 5, 7, 8, 3, 4, 5, 7, 8, HTTPEVT_RANGE_DONE}));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        // The second request must name the same URL as the first, with a plain & again; taking the
        // link's text as it stands would send "&amp;b=2".
        EXPECT_EQ(request.target, "http://media.test:8080/v/file.bin?a=1&b=2");
        EXPECT_NE(request.head.find("\r\nHost: media.test:8080\r\n"), std::string::npos);
    }
    EXPECT_EQ(listener.Joined(0), httptest::FileBytes(server.File(), 0, 10000));
    // The second report carries the connection type in its extra field, which tells the listener
    // that a proxy is in use.
    EXPECT_EQ(listener.Events()[1].extra, CONNTYPE_WAP_PROXY);
}

TEST_F(HttpConnectionTest, EndlessGatewayPagesEndWithAFailure)
{
    httptest::ProxyRouteProvider proxy(server.Port());
    httptest::ScopedRoute route(&proxy);
    server.SetScript([](auto&) { return ScriptedHttpServer::GatewayPage("media.test:80/f"); });
    Start("http://media.test/f", 0, 9999);
    EXPECT_EQ(Finish().code, HTTPEVT_RECV_FAILED);
    // The first request and five more, the same bound as for a redirect loop, after which the
    // connection fails without starting further attempts.
    EXPECT_EQ(server.RequestCount(), 6u);
}

}  // namespace

// Jobs over the scripted server: ordered ranges on two connections, hold, cancel, refused blocks,
// and an owner that goes while data still flows.
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "platform/block_buffer.h"
#include "platform/http_job.h"
#include "tests/platform/http_test_util.h"
#include "tests/support/scripted_http_server.h"

namespace {

using httptest::kWait;
using testsupport::ScriptedHttpServer;
using testsupport::ScriptedReply;
using testsupport::ScriptedRequest;

// The buffer starts at offset 100. It gets its second block first, then a repeat of its first and
// one that comes too late, and must still hand out 100 and then 110.
TEST(BlockBufferTest, HandsBlocksOnOnlyInOrder)
{
    CBlockBuffer buffer(100);
    int offset = 0;
    int length = 0;
    int expected = 0;
    // With 110 stored and 100 still to come, Peek has nothing to give: it returns null and reports
    // in expected the offset it is waiting for.
    buffer.Add(110, "bbbbb", 5);
    EXPECT_EQ(buffer.Peek(offset, length, expected), nullptr) << "a gap before the first block";
    EXPECT_EQ(expected, 100);
    buffer.Add(100, "aaaaaaaaaa", 10);
    buffer.Add(100, "XXXXXXXXXX", 10);  // the first block at an offset stays
    char* front = buffer.Peek(offset, length, expected);
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(std::string(front, static_cast<std::size_t>(length)), "aaaaaaaaaa");
    std::free(front);  // taken by the consumer
    buffer.PopFront();
    // Offset 100 now lies behind the front, so this block must be dropped; the next Peek has to
    // give 110 and not these four bytes.
    buffer.Add(100, "late", 4);  // handed on already
    front = buffer.Peek(offset, length, expected);
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(offset, 110);
    EXPECT_EQ(std::string(front, 5), "bbbbb");
    buffer.Clear();
    EXPECT_TRUE(buffer.Empty());
}

// Takes every ordered block (unless told to refuse), keeping a copy.
class OrderedOwner : public httptest::RecordingListener {
public:
    std::atomic<bool> refuse{false};
    std::atomic<bool> holdOnFirst{false};

    // The result settles who owns the block: 1 takes it, so it is freed here with std::free, while
    // 0 returns before the bytes are touched and leaves them to the caller.
    int OnHttpOrderedData(void*, int, void* bytes, int length, int offset, int, bool* hold) override
    {
        if (refuse.load())
            return 0;
        {
            std::lock_guard guard(m_mutex);
            m_chunks.emplace_back(offset, std::string(static_cast<char*>(bytes), static_cast<std::size_t>(length)));
            m_changed.notify_all();
        }
        std::free(bytes);
        // Set on each accepted block while the flag is on, not just on the first; the block still
        // counts as taken.
        if (holdOnFirst.load())
            *hold = true;
        return 1;
    }

    // Matches the start as well as the code, because with two connections
    // WaitFor(HTTPEVT_RANGE_DONE) would also be content with another range. False means kWait ran
    // out.
    bool WaitForRangeDone(int rangeStart)
    {
        std::unique_lock guard(m_mutex);
        return m_changed.wait_for(guard, kWait, [&] {
            for (const auto& e : m_events)
                if (e.code == HTTPEVT_RANGE_DONE && e.rangeStart == rangeStart)
                    return true;
            return false;
        });
    }
    // Waits for the job's last report: done, held or a failure.
    bool WaitForJobEnd()
    {
        std::unique_lock guard(m_mutex);
        return m_changed.wait_for(guard, kWait, [&] {
            return std::any_of(m_events.begin(), m_events.end(), [](const httptest::Event& e) {
                return e.code == HTTPEVT_JOB_DONE || e.code == HTTPEVT_JOB_HELD || IsHttpFailure(e.code);
            });
        });
    }
    // Gives the starts in the order the ranges were reported done, not in file order. Events()
    // takes the mutex itself, so m_mutex must not be held here.
    std::vector<int> RangeDoneStarts()
    {
        std::vector<int> starts;
        for (const auto& e : Events())
            if (e.code == HTTPEVT_RANGE_DONE)
                starts.push_back(e.rangeStart);
        return starts;
    }
};

// The limits member is built before the test body and destroyed after the body's locals, so the
// servers and queues of a test live entirely within the changed limits.
class HttpJobTest : public ::testing::Test {
protected:
    HttpJobTest() : m_limits(Limits()) {}
    static HttpTransportLimits Limits()
    {
        HttpTransportLimits limits;
        limits.waitSliceMs = 20;
        return limits;
    }
    ScopedHttpTransportLimits m_limits;
};

// Holds the first range back until the second is done, then checks that the owner still got the
// file from byte 0 on. For that, blocks of the second range must be kept until the first has
// caught up.
TEST_F(HttpJobTest, RangesArriveInOrderWhenTheSecondFinishesFirst)
{
    ScriptedHttpServer server(testsupport::MakeOffsetFile(250000));
    OrderedOwner owner;
    CHttpJobQueue queue(&owner);
    server.SetScript([&](const ScriptedRequest& request) {
        ScriptedReply reply;
        if (request.range && request.range->first == 0) {
            // Most of the first range, then wait until the second range is complete.
            reply.pauseAfterBodyBytes = 90000;
            // The pause lasts until the owner has seen the end of the range at 102400, or until
            // kWait runs out, so a failing job cannot hang the test for good.
            reply.duringPause = [&] { owner.WaitForRangeDone(102400); };
        }
        return reply;
    });
    // Ranges of 102400 bytes on two connections, from byte 0, with -1 for a length not known yet.
    ASSERT_TRUE(queue.Submit(5, server.Url(), true, nullptr, 0, 102400, 2, 0, -1));
    ASSERT_TRUE(owner.WaitFor(HTTPEVT_JOB_DONE));

    std::vector<std::pair<long, long>> ranges;
    for (const auto& request : server.Requests())
        ranges.push_back(request.range.value_or(std::make_pair(-1L, -1L)));
    // The last range stops at 249999 although the job was submitted without a length, so the size
    // must have come from a reply.
    EXPECT_EQ(ranges, (std::vector<std::pair<long, long>>{{0, 102399}, {102400, 204799}, {204800, 249999}}));
    const auto doneStarts = owner.RangeDoneStarts();
    ASSERT_EQ(doneStarts.size(), 3u);
    EXPECT_EQ(doneStarts.front(), 102400) << "the second range was meant to finish first";
    bool contiguous = false;
    // Joined puts the chunks together in the order they arrived, so equality with the file proves
    // the order as well as the bytes.
    EXPECT_EQ(owner.Joined(0, &contiguous), httptest::FileBytes(server.File(), 0, 250000));
    EXPECT_TRUE(contiguous);
    EXPECT_EQ(owner.Last().code, HTTPEVT_JOB_DONE);
}

// 500000 bytes in ranges of 102400 make five requests: four full ones, 409600 bytes, and a last
// one of 90400. What varies is how many connections carry them.
TEST_F(HttpJobTest, NextRangesGoOnTheOpenConnectionsUnlessTheServerCloses)
{
    struct Case {
        std::string extraHeaders;
        bool reused;
    };
    // A close counts wherever it stands: alone, on a second Connection line after keep-alive, or
    // later in the same list.
    for (const auto& c : std::vector<Case>{{"", true},
                                                 {"Connection: close\r\n", false},
                                                 {"Connection: keep-alive\r\nConnection: close\r\n", false},
                                                 {"Connection: keep-alive, close\r\n", false}}) {
        ScriptedHttpServer server(testsupport::MakeOffsetFile(500000));
        server.SetScript([&](auto&) {
            ScriptedReply reply;
            reply.extraHeaders = c.extraHeaders;
            return reply;
        });
        OrderedOwner owner;
        CHttpJobQueue queue(&owner);
        ASSERT_TRUE(queue.Submit(5, server.Url(), true, nullptr, 0, 102400, 2, 0, -1));
        ASSERT_TRUE(owner.WaitFor(HTTPEVT_JOB_DONE)) << c.extraHeaders;
        EXPECT_EQ(owner.Joined(0), httptest::FileBytes(server.File(), 0, 500000)) << c.extraHeaders;
        EXPECT_EQ(server.RequestCount(), 5u);
        if (c.reused) {
            EXPECT_LE(server.Accepted(), 2);
        } else {
            EXPECT_EQ(server.Accepted(), 5);
        }
    }
}

TEST_F(HttpJobTest, ServerThatClosesAfterEachReplyWithoutSayingSoStillDeliversEverything)
{
    ScriptedHttpServer server(testsupport::MakeOffsetFile(500000));
    // No header tells of the close. A connection that looks open may be gone when the next range
    // is sent on it, and that range must still arrive.
    server.SetScript([](auto&) {
        ScriptedReply reply;
        reply.closeAfterBytes = 1L << 30;  // the whole reply, then the server closes its side
        return reply;
    });
    OrderedOwner owner;
    CHttpJobQueue queue(&owner);
    ASSERT_TRUE(queue.Submit(5, server.Url(), true, nullptr, 0, 102400, 2, 0, -1));
    ASSERT_TRUE(owner.WaitFor(HTTPEVT_JOB_DONE));
    bool contiguous = false;
    EXPECT_EQ(owner.Joined(0, &contiguous), httptest::FileBytes(server.File(), 0, 500000));
    EXPECT_TRUE(contiguous);
}

// A server that ignores Range answers the first range with the whole file. A job that does not know
// the length yet reads that one body to its end; a job given its length never reads past it.
TEST_F(HttpJobTest, WholeFileForTheFirstRangeIsReadToItsEndWhenTheLengthIsUnknown)
{
    constexpr int kSize = 350000;
    struct Case {
        std::string name;
        int total;
        bool wholeFile;
    };
    // With -1 the whole 350000 bytes must come through, more than three ranges' worth; with 150000
    // the job may take at most that many from the same body.
    for (const auto& c : std::vector<Case>{{"length unknown", -1, true}, {"length given", 150000, false}}) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server(testsupport::MakeOffsetFile(kSize));
        server.SetScript([](auto&) {
            ScriptedReply reply;
            reply.rangeMode = ScriptedReply::RangeMode::Ignore;
            return reply;
        });
        OrderedOwner owner;
        CHttpJobQueue queue(&owner);
        ASSERT_TRUE(queue.Submit(5, server.Url(), true, nullptr, 0, 102400, 2, 0, c.total));
        ASSERT_TRUE(owner.WaitForJobEnd());
        bool contiguous = false;
        const std::string got = owner.Joined(0, &contiguous);
        EXPECT_TRUE(contiguous);
        EXPECT_TRUE(got == httptest::FileBytes(server.File(), 0, got.size())) << "bytes differ";
        if (!c.wholeFile) {
            EXPECT_LE(got.size(), static_cast<std::size_t>(c.total));
            continue;
        }
        EXPECT_EQ(got.size(), static_cast<std::size_t>(kSize));
        EXPECT_EQ(owner.Last().code, HTTPEVT_JOB_DONE);
        for (const auto& event : owner.Events())
            EXPECT_FALSE(IsHttpFailure(event.code)) << "event " << event.code;
        // One body covered everything, so asking for 102400 onwards would fetch bytes already
        // delivered.
        EXPECT_EQ(server.RequestCount(), 1u);
    }
}

TEST_F(HttpJobTest, HoldEndsTheJobWhenTheRunningRangesAreDone)
{
    ScriptedHttpServer server;
    OrderedOwner owner;
    owner.holdOnFirst = true;
    CHttpJobQueue queue(&owner);
    ASSERT_TRUE(queue.Submit(5, server.Url(), true, nullptr, 0, 102400, 2, 0, -1));
    ASSERT_TRUE(owner.WaitFor(HTTPEVT_JOB_HELD));
    // Two ranges may be under way when the hold comes; a third request would mean the job went on
    // after it.
    EXPECT_LE(server.RequestCount(), 2u);
    // A timeout of zero checks the reports recorded so far without waiting for more.
    EXPECT_FALSE(owner.WaitFor(HTTPEVT_JOB_DONE, std::chrono::milliseconds(0)));
    bool contiguous = false;
    const std::string got = owner.Joined(0, &contiguous);
    EXPECT_TRUE(contiguous);
    // How much arrived depends on how many ranges were running, so the data is compared with a
    // prefix of the file of the same size.
    EXPECT_EQ(got, httptest::FileBytes(server.File(), 0, got.size()));
}

TEST_F(HttpJobTest, RefusedBlocksEndTheJobWithAFailureNotDone)
{
    ScriptedHttpServer server(testsupport::MakeOffsetFile(10000));
    OrderedOwner owner;
    owner.refuse = true;
    CHttpJobQueue queue(&owner);
    ASSERT_TRUE(queue.Submit(5, server.Url(), true, nullptr, 0, 102400, 2, 0, -1));
    ASSERT_TRUE(owner.WaitFor(HTTPEVT_RECV_FAILED));
    EXPECT_FALSE(owner.WaitFor(HTTPEVT_JOB_DONE, std::chrono::milliseconds(0)));
    // Read without waiting, so the job must be off the list by the time its failure can be seen.
    EXPECT_EQ(queue.Count(), 0u) << "a job that ended is still listed";
}

// Three jobs wait for replies that do not come, and the test counts on one request, one sent
// report and one closed socket for each of them.
TEST_F(HttpJobTest, CancelAllStopsEveryJobSilently)
{
    ScriptedHttpServer server;
    server.SetScript([](auto&) { return ScriptedHttpServer::Silent(); });
    OrderedOwner owner;
    CHttpJobQueue queue(&owner);
    for (int id = 1; id <= 3; ++id)
        ASSERT_TRUE(queue.Submit(id, server.Url(), true, nullptr, 0, 102400, 2, 0, -1));
    ASSERT_TRUE(server.WaitForRequests(3, kWait));
    // The server may read a request before its connection reports it sent; after that report a
    // silent server gets nothing more reported.
    ASSERT_TRUE(owner.WaitForCount(HTTPEVT_SENT, 3));
    const std::size_t before = owner.Events().size();
    // -1 stands for the whole queue, not a single job; the count must be zero as soon as the call
    // returns.
    queue.Cancel(-1);
    EXPECT_EQ(queue.Count(), 0u);
    // Each connection closes its socket when it ends; the jobs then end themselves.
    ASSERT_TRUE(server.WaitForClosed(3, kWait));
    EXPECT_EQ(owner.Events().size(), before) << "a stopped job reported to its owner";
}

// The job is not ordered, so its data comes through the inherited OnHttpData; Joined reads both
// kinds from the same list.
TEST_F(HttpJobTest, UnorderedPostOfUnknownLengthEndsAfterItsOneRange)
{
    ScriptedHttpServer server;
    const std::string reply(5000, 'r');
    server.SetScript([&](auto&) {
        return ScriptedHttpServer::Raw("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + reply);
    });
    OrderedOwner owner;
    CHttpJobQueue queue(&owner);
    const std::string body("MORVA\x01\0x", 8);
    ASSERT_TRUE(queue.Submit(9, server.Url("/svc"), false, body.data(), static_cast<int>(body.size()), 102400, 2, 0, -1));
    ASSERT_TRUE(owner.WaitFor(HTTPEVT_JOB_DONE));
    EXPECT_EQ(owner.Joined(0), reply);
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.Requests()[0].body, body);
    const auto events = owner.Events();
    // Fewer than two events would make size() - 2 wrap round to a huge index.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].code, HTTPEVT_RANGE_DONE);
    // rangeEnd names the last byte, not one past it: 5000 bytes from 0 end at 4999.
    EXPECT_EQ(events[events.size() - 2].rangeEnd, 4999);
    EXPECT_EQ(events[events.size() - 2].sender, nullptr);
}

// An owner that cancels its jobs and goes while data is still arriving.
class GoingOwner : public CHttpListener {
public:
    // m_queue is declared last, so the flag and the counter exist before the queue is handed this.
    explicit GoingOwner(std::shared_ptr<std::atomic<bool>> gone) : m_gone(std::move(gone)), m_queue(this) {}
    ~GoingOwner() override
    {
        // Has to come first: the jobs are dropped while this class's overrides are still in place,
        // and the flag is set after that, so a callback that runs in the meantime does not trip
        // the checks.
        m_queue.DestroyAll();
        *m_gone = true;
    }
    int OnHttpEvent(void*, int, int, int, int, void*, int) override
    {
        EXPECT_FALSE(m_gone->load());
        return 0;
    }
    int OnHttpOrderedData(void*, int, void* bytes, int, int, int, bool*) override
    {
        EXPECT_FALSE(m_gone->load());
        std::free(bytes);
        m_blocks.fetch_add(1);
        return 1;
    }
    CHttpJobQueue& Queue() { return m_queue; }
    std::atomic<int> m_blocks{0};

private:
    std::shared_ptr<std::atomic<bool>> m_gone;
    CHttpJobQueue m_queue;
};

TEST_F(HttpJobTest, NoCallReachesAnOwnerAfterItWent)
{
    ScriptedHttpServer server;
    server.SetScript([](auto&) {
        ScriptedReply reply;
        // 8192 bytes at a time with 1 ms between them spread a range of 102400 bytes over 13
        // pieces, so data is still flowing when the owner goes.
        reply.paceBytes = 8192;
        reply.paceDelay = std::chrono::milliseconds(1);
        return reply;
    });
    auto gone = std::make_shared<std::atomic<bool>>(false);
    auto owner = std::make_unique<GoingOwner>(gone);
    ASSERT_TRUE(owner->Queue().Submit(3, server.Url(), true, nullptr, 0, 102400, 2, 0, -1));
    ASSERT_TRUE(server.WaitForRequests(1, kWait));
    owner.reset();
    EXPECT_TRUE(gone->load());
    server.Stop();  // the connections end on their own
}

// A job with a body is one exchange: its reply, however long, is never asked for again.
TEST_F(HttpJobTest, PostWithAReplyLongerThanOneRangeIsOneExchange)
{
    // Slightly more than three ranges of 102400, which make 307200, so a job that went on by range
    // would send further requests.
    constexpr int kReplyBytes = 310000;
    for (const bool closeAfterReply : {false, true}) {
        SCOPED_TRACE(closeAfterReply ? "server closes after the reply" : "keep-alive");
        ScriptedHttpServer server(testsupport::MakeOffsetFile(kReplyBytes));
        server.SetScript([&](const ScriptedRequest&) {
            ScriptedReply reply;
            reply.rangeMode = ScriptedReply::RangeMode::Ignore;  // a service answers the whole reply
            if (closeAfterReply)
                reply.extraHeaders = "Connection: close\r\n";
            return reply;
        });
        httptest::RecordingListener owner;
        CHttpJobQueue queue(&owner);
        const std::string body("MORVA\x01request", 13);
        ASSERT_TRUE(queue.Submit(3, server.Url(), false, body.data(), static_cast<int>(body.size()), 102400, 2, 0, -1));
        ASSERT_TRUE(owner.WaitFor(HTTPEVT_JOB_DONE)) << "the job must end done, not failed";
        // Holds for both ways the server can end the exchange; a repeat would send the body a
        // second time.
        EXPECT_EQ(server.RequestCount(), 1u);
        const std::string joined = owner.Joined(0);
        EXPECT_EQ(joined.size(), static_cast<std::size_t>(kReplyBytes));
        EXPECT_TRUE(joined == httptest::FileBytes(server.File(), 0, kReplyBytes)) << "bytes differ";
        for (const auto& event : owner.Events())
            EXPECT_FALSE(IsHttpFailure(event.code)) << "event " << event.code;
    }
}

}  // namespace

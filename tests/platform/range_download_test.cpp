// The range download and the request base over the scripted server.
#include <cstdlib>
#include <functional>
#include <future>
#include <map>

#include <gtest/gtest.h>

#include "platform/range_download.h"
#include "platform/request_base.h"
#include "tests/platform/http_test_util.h"
#include "tests/support/scripted_http_server.h"

namespace {

using httptest::kWait;
using testsupport::ScriptedHttpServer;
using testsupport::ScriptedReply;
using testsupport::ScriptedRequest;

// The download task's place: keeps the bytes by mode, answers hold and take as told.
class StreamSink : public CMsgListener {
public:
    std::atomic<bool> refuse{false};
    std::atomic<bool> holdOnce{false};

    int OnMessage(int message, void* data, int length, int code, void* info) override
    {
        std::lock_guard guard(m_mutex);
        if (message == MSG_NET_EVENT) {
            m_netCodes.push_back(code);
        } else if (message == MSG_STREAM_DATA) {
            auto* range = static_cast<RangeDataInfo*>(info);
            if (!data) {
                m_finished.push_back(range->mode);
                m_finishedTags.push_back(range->restart);
            } else {
                if (refuse.load()) {
                    m_refused += length;
                    return 0;
                }
                m_data[range->mode].emplace_back(code, std::string(static_cast<char*>(data), static_cast<std::size_t>(length)));
                if (code == 0)
                    m_totalsAtStart[range->mode] = range->total;
                std::free(data);
                if (range->mode == CRangeDownload::kModeContinuation && holdOnce.exchange(false))
                    range->hold = true;
            }
        }
        m_changed.notify_all();
        return 1;
    }

    bool WaitForNet(int code)
    {
        std::unique_lock guard(m_mutex);
        return m_changed.wait_for(guard, kWait, [&] { return Count(m_netCodes, code) > 0; });
    }
    // Waits for the job's end: done, held or a failure; 0 on time-out.
    int WaitForJobEnd()
    {
        std::unique_lock guard(m_mutex);
        int end = 0;
        m_changed.wait_for(guard, kWait, [&] {
            for (int code : m_netCodes)
                if (code == HTTPEVT_JOB_DONE || code == HTTPEVT_JOB_HELD || IsHttpFailure(code))
                    end = code;
            return end != 0;
        });
        return end;
    }
    // Waits until `count` job ends (done, held or failed) were reported; false on time-out.
    bool WaitForJobEnds(int count)
    {
        std::unique_lock guard(m_mutex);
        return m_changed.wait_for(guard, kWait, [&] {
            int ends = 0;
            for (int code : m_netCodes)
                ends += code == HTTPEVT_JOB_DONE || code == HTTPEVT_JOB_HELD || IsHttpFailure(code) ? 1 : 0;
            return ends >= count;
        });
    }
    bool WaitForData(int mode)
    {
        std::unique_lock guard(m_mutex);
        return m_changed.wait_for(guard, kWait, [&] { return !m_data[mode].empty(); });
    }
    void ForgetData()
    {
        std::lock_guard guard(m_mutex);
        m_data.clear();
    }
    std::vector<int> NetCodes()
    {
        std::lock_guard guard(m_mutex);
        return m_netCodes;
    }
    bool HasFinished(int mode)
    {
        std::lock_guard guard(m_mutex);
        return Count(m_finished, mode) > 0;
    }
    // The restart tag of each end notice, in order.
    std::vector<int> FinishedTags()
    {
        std::lock_guard guard(m_mutex);
        return m_finishedTags;
    }
    bool WaitForFinished(int mode)
    {
        std::unique_lock guard(m_mutex);
        return m_changed.wait_for(guard, kWait, [&] { return Count(m_finished, mode) > 0; });
    }
    // The bytes of a mode joined; `contiguous` says whether each piece followed the last.
    std::string Joined(int mode, int& first, bool& contiguous)
    {
        std::lock_guard guard(m_mutex);
        std::string joined;
        contiguous = true;
        const auto& pieces = m_data[mode];
        first = pieces.empty() ? -1 : pieces.front().first;
        int next = first;
        for (const auto& [offset, bytes] : pieces) {
            contiguous = contiguous && offset == next;
            next = offset + static_cast<int>(bytes.size());
            joined += bytes;
        }
        return joined;
    }
    int NetCount(int code)
    {
        std::lock_guard guard(m_mutex);
        return Count(m_netCodes, code);
    }
    int Refused()
    {
        std::lock_guard guard(m_mutex);
        return m_refused;
    }
    // The file's total given with the block at offset 0; -1 when no such block came.
    int TotalAtStart(int mode)
    {
        std::lock_guard guard(m_mutex);
        const auto found = m_totalsAtStart.find(mode);
        return found == m_totalsAtStart.end() ? -1 : found->second;
    }

private:
    static int Count(const std::vector<int>& values, int value)
    {
        return static_cast<int>(std::count(values.begin(), values.end(), value));
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<int, std::vector<std::pair<int, std::string>>> m_data;
    std::map<int, int> m_totalsAtStart;
    std::vector<int> m_netCodes;
    std::vector<int> m_finished;
    std::vector<int> m_finishedTags;
    int m_refused = 0;
};

std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// The continuation's bytes are the whole file, from its first byte, each piece following the last.
void ExpectTheWholeFileInOrder(StreamSink& sink, const std::vector<char>& file)
{
    int first = -1;
    bool contiguous = false;
    EXPECT_TRUE(sink.Joined(CRangeDownload::kModeContinuation, first, contiguous) ==
                httptest::FileBytes(file, 0, file.size()))
        << "bytes differ";
    EXPECT_EQ(first, 0);
    EXPECT_TRUE(contiguous);
}

class RangeDownloadTest : public ::testing::Test {
protected:
    RangeDownloadTest() : m_limits(Limits()) {}
    static HttpTransportLimits Limits()
    {
        HttpTransportLimits limits;
        limits.waitSliceMs = 20;
        return limits;
    }
    ScopedHttpTransportLimits m_limits;
};

TEST_F(RangeDownloadTest, DownloadsTheWholeFileInOrderInSegments)
{
    ScriptedHttpServer server;
    StreamSink sink;
    CRangeDownload download(&sink, CRangeDownload::kDefaultSegmentSize, 2);
    download.SetUrl(Wide(server.Url()));
    ASSERT_TRUE(sink.WaitForFinished(CRangeDownload::kModeContinuation));
    ASSERT_TRUE(sink.WaitForNet(HTTPEVT_JOB_DONE));
    ExpectTheWholeFileInOrder(sink, server.File());
    std::vector<long> starts;
    for (const auto& request : server.Requests())
        starts.push_back(request.range ? request.range->first : -1);
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, (std::vector<long>{0, 307200, 614400, 921600}));
    EXPECT_EQ(download.GetPosition(), static_cast<int>(server.File().size()));
}

// A server that never says the file's length ("/*"): the download goes on range after range until
// the file ends, by a short last range or a refused one, and claims no length meanwhile.
TEST_F(RangeDownloadTest, FileOfUnknownLengthArrivesWholeToItsEnd)
{
    const auto unknownTotal = [](const ScriptedRequest&) {
        ScriptedReply reply;
        reply.unknownTotal = true;
        return reply;
    };
    struct Case {
        std::string name;
        int size;
        ScriptedHttpServer::Script script;
        int totalAtStart;
    };
    const std::vector<Case> cases = {
        {"length given", 250000, nullptr, 250000},
        {"short last range", 250000, unknownTotal, 0},
        {"416 after a whole last range", 307200, unknownTotal, 0},
        {"416 that names the length", 307200,
         [&](const ScriptedRequest& request) {
             if (request.range && request.range->first >= 307200)
                 return ScriptedHttpServer::Raw(
                     "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */307200\r\nContent-Length: 0\r\n\r\n");
             return unknownTotal(request);
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server(testsupport::MakeOffsetFile(static_cast<std::size_t>(c.size)));
        server.SetScript(c.script);
        StreamSink sink;
        CRangeDownload download(&sink, 102400, 2);
        download.SetUrl(Wide(server.Url()));
        ASSERT_EQ(sink.WaitForJobEnd(), HTTPEVT_JOB_DONE);
        ASSERT_TRUE(sink.WaitForFinished(CRangeDownload::kModeContinuation));
        ExpectTheWholeFileInOrder(sink, server.File());
        EXPECT_EQ(sink.TotalAtStart(CRangeDownload::kModeContinuation), c.totalAtStart);
        EXPECT_EQ(download.GetPosition(), c.size);
    }
}

// A chunked reply that also states a length: its chunk framing must never pass for the file's
// bytes. The download ends with a failure the sink hears of, and no byte of the reply reaches it.
TEST_F(RangeDownloadTest, ChunkedReplyWithALengthFailsWithoutData)
{
    ScriptedHttpServer server;
    server.SetScript([](const ScriptedRequest&) {
        ScriptedReply reply;
        reply.chunked = true;
        reply.lengthWithChunks = true;
        return reply;
    });
    StreamSink sink;
    CRangeDownload download(&sink, CRangeDownload::kDefaultSegmentSize, 2);
    download.SetUrl(Wide(server.Url()));
    EXPECT_EQ(sink.WaitForJobEnd(), HTTPEVT_RECV_FAILED);
    int first = 0;
    bool contiguous = false;
    EXPECT_EQ(sink.Joined(CRangeDownload::kModeContinuation, first, contiguous).size(), 0u) << "bytes reached the sink";
}

// Holds every reply until released, so that jobs can be restarted while they run.
class HeldReplies {
public:
    ~HeldReplies() { Release(); }
    void Release()
    {
        if (!m_released.exchange(true))
            m_gate.set_value();
    }
    ScriptedReply Held() const
    {
        ScriptedReply reply;
        reply.beforeReply = [future = m_future] { future.wait(); };
        return reply;
    }

private:
    std::promise<void> m_gate;
    std::shared_future<void> m_future = m_gate.get_future().share();
    std::atomic<bool> m_released{false};
};

TEST_F(RangeDownloadTest, RestartKeepsTheFirstBlockJobAndContinuesAtTheNewOffset)
{
    ScriptedHttpServer server;
    HeldReplies held;
    server.SetScript([&](auto&) { return held.Held(); });
    StreamSink sink;
    CRangeDownload download(&sink, CRangeDownload::kDefaultSegmentSize, 2);
    download.SetFirstBlockYield(std::chrono::milliseconds(0));

    download.SetUrl(Wide(server.Url()));
    download.RestartAt(200000);  // no first block yet: everything is cancelled
    EXPECT_EQ(download.GetBlockLength(), 251200);
    download.Start();              // the file's head up to the restart's block end
    download.RestartAt(600000);    // only the continuation goes
    held.Release();

    ASSERT_TRUE(sink.WaitForFinished(CRangeDownload::kModeFirstBlock));
    ASSERT_TRUE(sink.WaitForFinished(CRangeDownload::kModeContinuation));
    ASSERT_TRUE(sink.WaitForNet(HTTPEVT_JOB_DONE));
    int first = 0;
    bool contiguous = false;
    EXPECT_EQ(sink.Joined(CRangeDownload::kModeFirstBlock, first, contiguous), httptest::FileBytes(server.File(), 0, 251200));
    EXPECT_EQ(first, 0);
    EXPECT_TRUE(contiguous);
    const std::size_t size = server.File().size();
    EXPECT_EQ(sink.Joined(CRangeDownload::kModeContinuation, first, contiguous),
              httptest::FileBytes(server.File(), 600000, size - 600000));
    EXPECT_EQ(first, 600000);
    EXPECT_TRUE(contiguous);
    EXPECT_EQ(sink.NetCount(HTTPEVT_JOB_DONE), 1) << "the first block's end is a data notice only";
}

// A server that ignores Range answers every request with the whole file from its first byte. A
// restart ahead of the body still arriving, or a resume while it arrives, goes on with that body;
// a restart behind it fetches the file again from its start. No range at another offset is ever
// asked of such a server, and nothing fails.
TEST_F(RangeDownloadTest, AServerThatIgnoresRangeIsOnlyAskedForTheFileFromItsStart)
{
    constexpr int kRestartTag = 5;
    enum class Step { RestartAheadWhileArriving, ResumeWhileArriving, RestartBehindAfterTheEnd };
    const struct {
        const char* name;
        Step step;
        std::size_t requests;
    } cases[] = {
        {"restart ahead while the body arrives", Step::RestartAheadWhileArriving, 1},
        {"resume while the body arrives", Step::ResumeWhileArriving, 1},
        {"restart behind once the body has arrived", Step::RestartBehindAfterTheEnd, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server;  // 1 MB
        StreamSink sink;
        CRangeDownload download(&sink, 102400, 2);
        server.SetScript([&](const ScriptedRequest& request) {
            ScriptedReply reply;
            reply.rangeMode = ScriptedReply::RangeMode::Ignore;
            if (request.index == 0 && c.step != Step::RestartBehindAfterTheEnd) {
                reply.pauseAfterBodyBytes = 300000;
                reply.duringPause = [&] {
                    // The head has been read: the first bytes reached the sink.
                    sink.WaitForData(CRangeDownload::kModeContinuation);
                    if (c.step == Step::RestartAheadWhileArriving)
                        download.RestartAt(800000, kRestartTag);
                    else
                        download.Resume();
                };
            }
            return reply;
        });
        download.SetUrl(Wide(server.Url()));
        ASSERT_TRUE(sink.WaitForJobEnds(1));
        if (c.step == Step::RestartBehindAfterTheEnd) {
            ASSERT_EQ(download.GetPosition(), static_cast<int>(server.File().size()));
            sink.ForgetData();
            download.RestartAt(100000, kRestartTag);
            ASSERT_TRUE(sink.WaitForJobEnds(2));
        }
        // The body that goes on after a restart ends that restart's data.
        const std::vector<int> tags = sink.FinishedTags();
        ASSERT_FALSE(tags.empty());
        EXPECT_EQ(tags.back(), c.step == Step::ResumeWhileArriving ? 0 : kRestartTag);
        for (const int code : sink.NetCodes())
            EXPECT_FALSE(IsHttpFailure(code)) << "event " << code;
        EXPECT_TRUE(download.RangesIgnored());
        ExpectTheWholeFileInOrder(sink, server.File());
        const auto requests = server.Requests();
        EXPECT_EQ(requests.size(), c.requests);
        for (const auto& request : requests)
            EXPECT_TRUE(!request.range || request.range->first == 0) << request.head;
    }
}

// A header end beyond the restart's block end moves the first block's end out to it; one within
// the block changes nothing.
TEST_F(RangeDownloadTest, TheFirstBlockReachesTheHeaderEndItIsGiven)
{
    struct Case {
        int headerEnd;
        int blockLength;
    };
    for (const Case c : {Case{0, 251200}, Case{100000, 251200}, Case{400000, 400000}}) {
        SCOPED_TRACE(c.headerEnd);
        ScriptedHttpServer server;
        StreamSink sink;
        CRangeDownload download(&sink, CRangeDownload::kDefaultSegmentSize, 2);
        download.SetFirstBlockYield(std::chrono::milliseconds(0));
        download.SetUrl(Wide(server.Url()));
        download.RestartAt(200000);
        download.Start(c.headerEnd);
        EXPECT_EQ(download.GetBlockLength(), c.blockLength);
        ASSERT_TRUE(sink.WaitForFinished(CRangeDownload::kModeFirstBlock));
        int first = 0;
        bool contiguous = false;
        const std::string head = sink.Joined(CRangeDownload::kModeFirstBlock, first, contiguous);
        EXPECT_EQ(head.size(), static_cast<std::size_t>(c.blockLength));
        EXPECT_TRUE(head == httptest::FileBytes(server.File(), 0, c.blockLength));
        EXPECT_EQ(first, 0);
        EXPECT_TRUE(contiguous);
        download.CancelAll();
    }
}

TEST_F(RangeDownloadTest, HoldThenResumeContinuesAfterTheLastBlock)
{
    ScriptedHttpServer server;
    StreamSink sink;
    sink.holdOnce = true;
    CRangeDownload download(&sink, 102400, 2);
    download.SetUrl(Wide(server.Url()));
    ASSERT_TRUE(sink.WaitForNet(HTTPEVT_JOB_HELD));
    const int position = download.GetPosition();
    EXPECT_GT(position, 0);
    const std::size_t requestsBefore = server.RequestCount();
    download.Resume();
    ASSERT_TRUE(sink.WaitForNet(HTTPEVT_JOB_DONE));
    const auto requests = server.Requests();
    ASSERT_GT(requests.size(), requestsBefore);
    EXPECT_EQ(requests[requestsBefore].range->first, position);
    int first = 0;
    bool contiguous = false;
    EXPECT_EQ(sink.Joined(CRangeDownload::kModeContinuation, first, contiguous), httptest::FileBytes(server.File(), 0, server.File().size()));
    EXPECT_TRUE(contiguous);
}

TEST_F(RangeDownloadTest, BlocksNobodyTakesAreFreed)
{
    ScriptedHttpServer server(testsupport::MakeOffsetFile(200000));
    StreamSink sink;
    sink.refuse = true;
    CRangeDownload download(&sink, 102400, 2);
    download.SetUrl(Wide(server.Url()));
    ASSERT_TRUE(sink.WaitForNet(HTTPEVT_JOB_DONE));
    EXPECT_EQ(sink.Refused(), 200000);  // and no leak under the address sanitizer
}

// A request that posts its document and keeps the reply.
class PostRequest : public CRequestBase {
public:
    struct Doc : CRequestDocument {
        std::string body = std::string("MORVA\x01\0req", 9);
        void Clear() override {}
        bool Serialize(unsigned char* buffer, unsigned& length) override
        {
            if (body.size() >= length)
                return false;
            std::memcpy(buffer, body.data(), body.size());
            length = static_cast<unsigned>(body.size());
            return true;
        }
        bool Parse(char*, int) override { return true; }
    };

    PostRequest(int responseCapacity) : CRequestBase(256, responseCapacity, std::make_unique<Doc>()) {}
    ~PostRequest() override { ShutdownJobs(); }

    bool Post(const std::string& url)
    {
        return SerializeRequest() && m_jobQueue->Submit(1, url, false, m_request.data(), m_requestLength, 102400, 2, 0, -1);
    }
    int OnHttpData(void*, int id, int, int, DataChunk* chunk, int) override { return AppendResponseChunk(id, chunk); }
    int OnHttpEvent(void*, int id, int, int, int code, void*, int) override
    {
        if (code == HTTPEVT_JOB_DONE || IsHttpFailure(code)) {
            m_jobQueue->Cancel(id);
            std::lock_guard guard(m_mutex);
            m_final = code;
            m_done.notify_all();
        }
        return 0;
    }
    int WaitFinal()
    {
        std::unique_lock guard(m_mutex);
        m_done.wait_for(guard, kWait, [&] { return m_final != 0; });
        return m_final;
    }
    std::string Response() const { return std::string(m_response.data(), static_cast<std::size_t>(m_responseLength)); }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    int m_final = 0;
};

TEST_F(RangeDownloadTest, RequestBaseKeepsAFittingReplyAndFailsOnATooLongOne)
{
    ScriptedHttpServer server;
    struct Case {
        int replyLength;
        int expectedFinal;
    };
    for (const auto& c : std::vector<Case>{{1024, HTTPEVT_JOB_DONE}, {1025, HTTPEVT_RECV_FAILED}, {9000, HTTPEVT_RECV_FAILED}}) {
        const std::string reply(static_cast<std::size_t>(c.replyLength), 'x');
        server.SetScript([&](auto&) {
            return ScriptedHttpServer::Raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(reply.size()) + "\r\n\r\n" + reply);
        });
        PostRequest request(1024);
        ASSERT_TRUE(request.Post(server.Url("/svc")));
        EXPECT_EQ(request.WaitFinal(), c.expectedFinal) << c.replyLength;
        if (c.expectedFinal == HTTPEVT_JOB_DONE) {
            EXPECT_EQ(request.Response(), reply);
        } else {
            EXPECT_TRUE(request.ResponseOverflowed());
        }
    }
    EXPECT_EQ(server.Requests().front().body, std::string("MORVA\x01\0req", 9));
}

// A service reply framed both ways fails the request; its chunk lines never become the reply.
TEST_F(RangeDownloadTest, RequestBaseFailsOnAReplyFramedTwoWays)
{
    ScriptedHttpServer server;
    server.SetScript([](auto&) {
        return ScriptedHttpServer::Raw(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n5\r\nreply\r\n0\r\n\r\n");
    });
    PostRequest request(1024);
    ASSERT_TRUE(request.Post(server.Url("/svc")));
    EXPECT_EQ(request.WaitFinal(), HTTPEVT_RECV_FAILED);
    EXPECT_EQ(request.Response(), "");
}

TEST(RequestBaseTest, SmallCapacitiesMakeNoBuffers)
{
    CRequestBase request(255, 1023);
    EXPECT_EQ(request.AppendResponse("abc", 3), 0);
    EXPECT_EQ(request.SerializeRequest(), 0);
    EXPECT_FALSE(request.ResponseOverflowed());
}

// Replaces its first job the moment that job's end is about to be reported, as another thread's
// restart or cancel would when it comes at that instant.
class ReplacingDownload : public CRangeDownload {
public:
    ReplacingDownload(CMsgListener* sink, std::function<void(CRangeDownload&)> replace)
        : CRangeDownload(sink, kDefaultSegmentSize, 2), m_replace(std::move(replace))
    {
    }
    ~ReplacingDownload() override { ShutdownJobs(); }
    // Waits until the replaced job's end has been through the download; false on time-out.
    bool WaitForReplacedEnd() { return m_endHandled.wait_for(kWait) == std::future_status::ready; }

    int OnHttpEvent(void* sender, int id, int rangeStart, int rangeEnd, int code, void* info, int extra) override
    {
        const int result = CRangeDownload::OnHttpEvent(sender, id, rangeStart, rangeEnd, code, info, extra);
        if (id == m_replacedId.load() && !m_endSignalled.exchange(true))
            m_endPromise.set_value();
        return result;
    }

protected:
    void BeforeJobEndReport(int id, int) override
    {
        if (m_replacedId.load() != 0)
            return;
        m_replacedId = id;
        m_replace(*this);
    }

private:
    std::function<void(CRangeDownload&)> m_replace;
    std::atomic<int> m_replacedId{0};
    std::atomic<bool> m_endSignalled{false};
    std::promise<void> m_endPromise;
    std::future<void> m_endHandled = m_endPromise.get_future();
};

// A job replaced by a restart or a cancel as its end arrives reports nothing more: neither its end
// of data nor its end or failure, which the sink would take for the job that replaced it.
TEST_F(RangeDownloadTest, AJobReplacedAsItEndsReportsNothingMore)
{
    constexpr int kRestartOffset = 500000;
    constexpr int kRestartTag = 7;
    struct Case {
        const char* name;
        bool failing;  // the first job's replies break off instead of ending
        bool restart;  // replaced by a restart, else by a cancel
        int endCode;
    };
    const Case cases[] = {
        {"done, restarted", false, true, HTTPEVT_JOB_DONE},
        {"done, cancelled", false, false, HTTPEVT_JOB_DONE},
        {"failed, restarted", true, true, HTTPEVT_RECV_FAILED},
        {"failed, cancelled", true, false, HTTPEVT_RECV_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server;
        HeldReplies held;
        server.SetScript([&](const ScriptedRequest& request) {
            if (request.range && request.range->first == kRestartOffset)
                return held.Held();
            ScriptedReply reply;
            if (c.failing && request.range && request.range->first < kRestartOffset)
                reply.closeAfterBodyBytes = 1000;
            return reply;
        });
        StreamSink sink;
        ReplacingDownload download(&sink, [&](CRangeDownload& replaced) {
            if (c.restart)
                replaced.RestartAt(kRestartOffset, kRestartTag);
            else
                replaced.CancelAll();
        });
        download.SetUrl(Wide(server.Url()));
        ASSERT_TRUE(download.WaitForReplacedEnd());
        EXPECT_EQ(sink.NetCount(c.endCode), 0);
        EXPECT_FALSE(sink.HasFinished(CRangeDownload::kModeContinuation));
        if (!c.restart)
            continue;
        // The job that replaced it reports its own data and end as usual.
        held.Release();
        ASSERT_TRUE(sink.WaitForFinished(CRangeDownload::kModeContinuation));
        ASSERT_TRUE(sink.WaitForNet(HTTPEVT_JOB_DONE));
        EXPECT_EQ(sink.NetCount(HTTPEVT_JOB_DONE), 1);
        EXPECT_EQ(sink.NetCount(HTTPEVT_RECV_FAILED), 0);
        EXPECT_EQ(sink.FinishedTags(), std::vector<int>{kRestartTag}) << "the end names the restart it follows";
    }
}

}  // namespace

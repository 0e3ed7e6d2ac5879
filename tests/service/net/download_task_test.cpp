// The download task of a progressive play over the scripted server: what it adds to the range
// download — stopping on failures, the owner's Stop for good, deletion while reports run.
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http_limits.h"
#include "platform/http_listener.h"
#include "platform/range_download.h"
#include "service/net/download_task.h"
#include "service/session/play_session_types.h"
#include "tests/support/scripted_http_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ScriptedHttpServer;
using testsupport::ScriptedReply;
using testsupport::ScriptedRequest;

constexpr auto kWait = 20s;  // reached only when something is broken

// The play session's place: keeps the bytes, records events, and can act inside a report.
class Owner : public CMsgListener {
public:
    std::function<void(int message, int code)> onReport;
    std::atomic<int> delayMs{0};

    int OnMessage(int message, void* data, int length, int code, void* info) override
    {
        if (delayMs.load() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
        {
            std::lock_guard guard(m_mutex);
            if (message == MSG_NET_EVENT)
                m_netCodes.push_back(code);
            if (message == MSG_STREAM_DATA && data) {
                m_bytes += length;
                std::free(data);
            }
            if (message == MSG_STREAM_DATA && !data && static_cast<RangeDataInfo*>(info)->finished)
                ++m_finished;
        }
        m_changed.notify_all();
        if (onReport)
            onReport(message, code);
        return 1;
    }

    bool WaitForNet(int code)
    {
        std::unique_lock guard(m_mutex);
        return m_changed.wait_for(guard, kWait, [&] {
            for (int seen : m_netCodes)
                if (seen == code)
                    return true;
            return false;
        });
    }
    bool WaitForBytes(long long count)
    {
        std::unique_lock guard(m_mutex);
        return m_changed.wait_for(guard, kWait, [&] { return m_bytes >= count; });
    }
    bool WaitForFinished()
    {
        std::unique_lock guard(m_mutex);
        return m_changed.wait_for(guard, kWait, [&] { return m_finished > 0; });
    }
    long long Bytes()
    {
        std::lock_guard guard(m_mutex);
        return m_bytes;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_netCodes;
    long long m_bytes = 0;
    int m_finished = 0;
};

class DownloadTaskTest : public ::testing::Test {
protected:
    static HttpTransportLimits Limits()
    {
        HttpTransportLimits limits;
        limits.waitSliceMs = 20;
        return limits;
    }
    ScopedHttpTransportLimits m_limits{Limits()};
};

std::wstring WideUrl(const std::string& url)
{
    return std::wstring(url.begin(), url.end());
}

TEST_F(DownloadTaskTest, UnknownModesSecondStartsAndStartsAfterStopAreRefused)
{
    ScriptedHttpServer server(testsupport::MakeOffsetFile(4096));
    Owner owner;
    {
        CDownloadTask task(&owner, 300 * 1024, 2);
        EXPECT_FALSE(task.Start(WideUrl(server.Url()), MEDIA_MODE_UNSUPPORTED));
    }
    {
        CDownloadTask task(&owner, 300 * 1024, 2);
        task.Stop();
        EXPECT_FALSE(task.Start(WideUrl(server.Url()), MEDIA_MODE_PROGRESSIVE));
        EXPECT_EQ(task.GetBlockLength(), 0);
    }
    {
        CDownloadTask task(&owner, 300 * 1024, 2);
        ASSERT_TRUE(task.Start(WideUrl(server.Url()), MEDIA_MODE_PROGRESSIVE));
        EXPECT_FALSE(task.Start(WideUrl(server.Url()), MEDIA_MODE_PROGRESSIVE));
        ASSERT_TRUE(owner.WaitForFinished());
        EXPECT_EQ(owner.Bytes(), 4096);
    }
}

TEST_F(DownloadTaskTest, FirstBlockIsUndefinedUntilARestartAndFarOffsetsAreRefused)
{
    ScriptedHttpServer server(testsupport::MakeOffsetFile(400000));
    Owner owner;
    CDownloadTask task(&owner, 300 * 1024, 2);
    ASSERT_TRUE(task.Start(WideUrl(server.Url()), MEDIA_MODE_PROGRESSIVE));
    EXPECT_EQ(task.GetBlockLength(), 0) << "no first block before a restart defined one";
    task.RestartAt(std::int64_t{INT_MAX} + 1, 1);
    task.RestartAt(-1, 2);
    EXPECT_EQ(task.GetBlockLength(), 0);
    task.RestartAt(200000, 3);
    EXPECT_EQ(task.GetBlockLength(), 200000 + CRangeDownload::kRestartBlockExtra + 1);
    const auto sawRestart = [&server] {
        for (const auto& request : server.Requests())
            if (request.range && request.range->first == 200000)
                return true;
        return false;
    };
    // The start's own request may still be on its way: wait for requests until the restart's
    // comes, not for a count of them.
    for (std::size_t count = 1; !sawRestart() && server.WaitForRequests(count, kWait); ++count) {
    }
    EXPECT_TRUE(sawRestart());
}

// A failure stops the worker before the owner hears of it; the owner may still resume (its
// drain rule does), but after its own Stop nothing starts again.
TEST_F(DownloadTaskTest, FailureStopsTheWorkerAndOnlyTheOwnersStopIsForGood)
{
    ScriptedHttpServer server(testsupport::MakeOffsetFile(400000));
    std::atomic<bool> failing{true};
    server.SetScript([&](const ScriptedRequest&) {
        ScriptedReply reply;
        if (failing.load())
            reply.closeAfterBodyBytes = 1000;
        return reply;
    });
    Owner owner;
    CDownloadTask task(&owner, 300 * 1024, 1);
    ASSERT_TRUE(task.Start(WideUrl(server.Url()), MEDIA_MODE_PROGRESSIVE));
    ASSERT_TRUE(owner.WaitForNet(HTTPEVT_RECV_FAILED));

    failing = false;
    task.Resume();  // as the drain rule does after a failure
    ASSERT_TRUE(owner.WaitForFinished());
    EXPECT_GE(owner.Bytes(), 400000 - 1000) << "the rest of the file after the failure";

    task.Stop();
    const std::size_t requests = server.RequestCount();
    task.Resume();
    task.RestartAt(1000, 1);
    task.StartFirstBlock(0);
    std::this_thread::sleep_for(300ms);  // a request that was wrongly started would show by now
    EXPECT_EQ(server.RequestCount(), requests);
}

// The owner stops and deletes the task while reports run, also from inside a report.
TEST_F(DownloadTaskTest, DeletionWhileReportsRunAndStopFromInsideAReport)
{
    ScriptedHttpServer server(testsupport::MakeOffsetFile(2 << 20));
    server.SetScript([](const ScriptedRequest&) {
        ScriptedReply reply;
        reply.paceBytes = 16384;
        reply.paceDelay = 2ms;
        return reply;
    });
    for (int round = 0; round < 20; ++round) {
        Owner owner;
        owner.delayMs = round % 3;
        auto task = std::make_unique<CDownloadTask>(&owner, 300 * 1024, 2);
        if (round % 2)
            owner.onReport = [raw = task.get()](int message, int) {
                if (message == MSG_STREAM_DATA)
                    raw->Stop();
            };
        ASSERT_TRUE(task->Start(WideUrl(server.Url()), MEDIA_MODE_PROGRESSIVE));
        ASSERT_TRUE(owner.WaitForBytes(1));
        task->Stop();
        task.reset();
        const long long bytes = owner.Bytes();
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(owner.Bytes(), bytes) << "a report came after the task was deleted";
    }
}

}  // namespace

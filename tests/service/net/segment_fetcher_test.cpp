// The live download task over the service double: segment after segment on alternating sessions,
// the owner's hold and resume, errors, and Stop and deletion from any thread.
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http_listener.h"
#include "port/win32/process.h"
#include "service/net/download_task.h"
#include "service/session/play_session_types.h"
#include "service/net/segment_data_info.h"
#include "tests/support/service_double.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ServiceDouble;
using testsupport::ServiceFault;
using testsupport::ServiceFaultKind;

constexpr auto kWait = 20s;  // reached only when something is broken

// A 10 s clip cut into five 2 s segments; made once per test program.
const std::filesystem::path& ClipFolder()
{
    static testsupport::ScopedTempDir folder;
    static const bool made = [] {
        const auto maker = port::StartProcess(
            "ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                       "testsrc=size=176x144:rate=25:duration=10", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=22050:duration=10", "-c:v", "libx264", "-profile:v",
                       "baseline", "-pix_fmt", "yuv420p", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0",
                       "-c:a", "aac", "-ac", "1", (folder.path() / "channel.mp4").string()});
        const auto made = maker ? port::WaitForProcessExit(*maker, 120s) : std::nullopt;
        return made && WIFEXITED(*made) && WEXITSTATUS(*made) == 0;
    }();
    EXPECT_TRUE(made);
    return folder.path();
}

std::unique_ptr<ServiceDouble> MakeDouble()
{
    testsupport::ServiceDoubleOptions options;
    options.folder = ClipFolder();
    options.liveFrom = {"channel.mp4"};
    options.liveSegmentLimit = 1000;
    return std::make_unique<ServiceDouble>(options);
}

std::wstring WideUrl(const std::string& url)
{
    return std::wstring(url.begin(), url.end());
}

// The play session's place: collects each slot's bytes, records completions, errors and events,
// and can ask to hold after a completion or block inside a delivery.
class Owner : public CMsgListener {
public:
    struct Completion {
        int slot = 0;
        std::string bytes;
    };

    std::atomic<int> suspendOnCompletion{-1};  // the completion (0-based) answered with suspend
    std::atomic<bool> blockData{false};

    int OnMessage(int message, void* data, int length, int code, void* info) override
    {
        if (message == MSG_SEGMENT_DATA) {
            auto* segment = static_cast<SegmentDataInfo*>(info);
            if (segment->nState == SegmentDataInfo::Data) {
                while (blockData.load() && !released.load())
                    std::this_thread::sleep_for(1ms);
                std::lock_guard guard(m_mutex);
                auto& bytes = m_filling[segment->nSlot];
                EXPECT_EQ(static_cast<std::size_t>(code), bytes.size()) << "bytes out of order";
                bytes.append(static_cast<char*>(data), static_cast<std::size_t>(length));
                std::free(data);
            } else if (segment->nState == SegmentDataInfo::Complete) {
                std::lock_guard guard(m_mutex);
                if (static_cast<int>(m_completions.size()) == suspendOnCompletion.load())
                    segment->bSuspend = 1;
                m_completions.push_back({segment->nSlot, std::move(m_filling[segment->nSlot])});
                m_filling[segment->nSlot].clear();
            }
        } else if (message == MSG_LIVE_ERROR) {
            std::lock_guard guard(m_mutex);
            m_liveErrors.push_back(code);
        } else if (message == MSG_NET_EVENT) {
            std::lock_guard guard(m_mutex);
            m_netEvents.push_back(code);
        }
        m_changed.notify_all();
        return 1;
    }

    bool WaitForCompletions(std::size_t count)
    {
        std::unique_lock guard(m_mutex);
        return m_changed.wait_for(guard, kWait, [&] { return m_completions.size() >= count; });
    }
    bool WaitForLiveError()
    {
        std::unique_lock guard(m_mutex);
        return m_changed.wait_for(guard, kWait, [&] { return !m_liveErrors.empty(); });
    }
    std::vector<Completion> Completions()
    {
        std::lock_guard guard(m_mutex);
        return m_completions;
    }
    std::vector<int> LiveErrors()
    {
        std::lock_guard guard(m_mutex);
        return m_liveErrors;
    }
    std::atomic<bool> released{false};

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<int, std::string> m_filling;
    std::vector<Completion> m_completions;
    std::vector<int> m_liveErrors;
    std::vector<int> m_netEvents;
};

std::vector<int> AskedSegments(const ServiceDouble& service)
{
    std::vector<int> numbers;
    for (const auto& request : service.Log("STRAVO_DOWNLOAD")) {
        const int number = std::stoi(request.Value("SEG_SEQNO").value_or("-99"));
        if (numbers.empty() || numbers.back() != number)
            numbers.push_back(number);
    }
    return numbers;
}

TEST(SegmentFetcherTest, SegmentsAlternateSlotsInTheOrderTheServiceNames)
{
    auto service = MakeDouble();
    Owner owner;
    CDownloadTask task(&owner, 300 * 1024, 2);
    ASSERT_TRUE(task.Start(WideUrl(service->LiveUrl("channel")), MEDIA_MODE_LIVE));
    ASSERT_TRUE(owner.WaitForCompletions(4));
    task.Stop();

    const auto completions = owner.Completions();
    const auto& segments = service->LiveSegments("channel");
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(completions[i].slot, static_cast<int>(i % 2)) << "segment " << i;
        EXPECT_TRUE(completions[i].bytes == segments[i % segments.size()]) << "segment " << i << " differs";
    }
    const std::vector<int> asked = AskedSegments(*service);
    ASSERT_GE(asked.size(), 4u);
    EXPECT_EQ(asked[0], -1);
    EXPECT_EQ(asked[1], 1);
    EXPECT_EQ(asked[2], 2);
    EXPECT_EQ(asked[3], 3);
    EXPECT_EQ(service->Log("STRAVO_START").size(), 1u);
    EXPECT_TRUE(service->Violations().empty());
}

// A completion answered with suspend still lets the next segment start; the one after it starts
// only on Resume, with session 0 and the number the service gave.
TEST(SegmentFetcherTest, AHoldTakesEffectAfterTheNextSegmentAndResumeGoesOn)
{
    auto service = MakeDouble();
    Owner owner;
    owner.suspendOnCompletion = 0;
    CDownloadTask task(&owner, 300 * 1024, 2);
    ASSERT_TRUE(task.Start(WideUrl(service->LiveUrl("channel")), MEDIA_MODE_LIVE));
    ASSERT_TRUE(owner.WaitForCompletions(2));
    std::this_thread::sleep_for(300ms);  // a segment wrongly started would be asked for by now
    EXPECT_EQ(owner.Completions().size(), 2u);
    EXPECT_EQ(AskedSegments(*service).back(), 1);

    task.Resume();
    ASSERT_TRUE(owner.WaitForCompletions(3));
    task.Stop();
    const auto completions = owner.Completions();
    EXPECT_EQ(completions[2].slot, 0) << "the fetch goes on with session 0";
    EXPECT_TRUE(completions[2].bytes == service->LiveSegments("channel")[2]);
    EXPECT_EQ(AskedSegments(*service)[2], 2);
}

TEST(SegmentFetcherTest, ReportedAndUnreportedLiveErrors)
{
    struct Case {
        int result;
        bool reported;
    };
    for (const Case& c : {Case{5, true}, Case{13, true}, Case{7, false}, Case{99, false}}) {
        SCOPED_TRACE(c.result);
        auto service = MakeDouble();
        ServiceFault fault;
        fault.route = "STRAVO_DOWNLOAD";
        fault.nth = 0;
        fault.kind = ServiceFaultKind::Result;
        fault.value = c.result;
        fault.count = 1000;
        service->AddFault(fault);
        Owner owner;
        CDownloadTask task(&owner, 300 * 1024, 2);
        ASSERT_TRUE(task.Start(WideUrl(service->LiveUrl("channel")), MEDIA_MODE_LIVE));
        if (c.reported) {
            ASSERT_TRUE(owner.WaitForLiveError());
            EXPECT_EQ(owner.LiveErrors().front(), c.result);
        } else {
            ASSERT_TRUE(service->WaitForLog("STRAVO_DOWNLOAD", 1, kWait));
            std::this_thread::sleep_for(500ms);  // an error wrongly reported would be here by now
            EXPECT_TRUE(owner.LiveErrors().empty());
        }
        task.Stop();  // the user's Stop ends a play left waiting
    }
}

// After the owner's Stop nothing is asked of the service, whatever comes later.
TEST(SegmentFetcherTest, ResumeAfterStopStartsNothing)
{
    auto service = MakeDouble();
    Owner owner;
    owner.suspendOnCompletion = 0;
    CDownloadTask task(&owner, 300 * 1024, 2);
    ASSERT_TRUE(task.Start(WideUrl(service->LiveUrl("channel")), MEDIA_MODE_LIVE));
    ASSERT_TRUE(owner.WaitForCompletions(2));
    task.Stop();
    const std::size_t requests = service->Requests().size();
    task.Resume();
    std::this_thread::sleep_for(300ms);  // a request wrongly started would be here by now
    EXPECT_EQ(service->Requests().size(), requests);
}

// Stop and deletion on this thread while deliveries run, some blocked in the owner, some from
// inside the owner: no use after free (ASan), no deadlock (TSan), each deletion returns.
TEST(SegmentFetcherTest, StopAndDeletionRaceTheDeliveries)
{
    auto service = MakeDouble();
    service->SetPaceBytes(4096, 1ms);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        Owner owner;
        owner.blockData = round % 3 == 1;
        auto task = std::make_unique<CDownloadTask>(&owner, 300 * 1024, 2);
        ASSERT_TRUE(task->Start(WideUrl(service->LiveUrl("channel")), MEDIA_MODE_LIVE));
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 7 * 15));
        task->Stop();
        owner.released = true;  // as the session does: its streams are woken before the task goes
        task.reset();
    }
}

}  // namespace

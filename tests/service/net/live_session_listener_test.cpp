// The live segment session seen from its listener: refused blocks come again in order, and Stop,
// Reset and Start hold from any thread, the listener's own callbacks included.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "tests/service/net/live_session_rig.h"

namespace livesessiontest {
namespace {

// ---- The listener's side ----

TEST_F(LiveSessionTest, RefusedBlocksAreOfferedAgainInOrder)
{
    Rig rig;
    std::atomic<int> offers{0};
    rig.recorder.refuse = [&] { return ++offers % 3 != 0; };  // two of every three offers refused
    CLiveSession& session = rig.MakeSession();
    session.Start(7);
    rig.ExpectWholeSegment(session);
}

TEST_F(LiveSessionTest, StopInEachPhaseEndsRequestsAndListenerCalls)
{
    // The points at which Stop may find a session: waiting for the start reply, for the first or
    // second range, in the middle of data, or in the pause before it starts over.
    enum class Phase { StartPending, FirstRangePending, DuringData, SecondRangePending, RestartPause };
    for (const Phase phase : {Phase::StartPending, Phase::FirstRangePending, Phase::DuringData,
                              Phase::SecondRangePending, Phase::RestartPause}) {
        SCOPED_TRACE(static_cast<int>(phase));
        Rig rig;
        Latch& latch = rig.latch;
        rig.service.OnStart([&](int) -> std::optional<ScriptedReply> {
            // No value here leaves the answer to the rig's own service, so each phase alters only
            // the reply it needs.
            if (phase != Phase::StartPending)
                return std::nullopt;
            ScriptedReply reply = Http(ShortReply(StravoXml({{"SESSION_ID", "S"}, {"RESULT", "0"}})));
            reply.beforeReply = [&latch] { latch.Wait(); };
            return reply;
        });
        rig.service.OnDownload([&](const DownloadRequest& request) -> std::optional<ScriptedReply> {
            // The service asks for a restart and sends no data, which puts the session into its
            // pause.
            if (phase == Phase::RestartPause)
                return Http(LongReply(SegmentXml(KXRESULTERR_RESTART, 0)));
            ScriptedReply reply =
                Http(LongReply(SegmentXml(0, 500000), rig.service.Part(request.first, request.last)));
            if (phase == Phase::FirstRangePending || (phase == Phase::SecondRangePending && request.index == 1))
                reply.beforeReply = [&latch] { latch.Wait(); };
            // 16384 bytes every 30 ms spreads the 307200 bytes of the first range over 19 pieces,
            // more than half a second, so the 100000 bytes awaited below leave it well unfinished.
            if (phase == Phase::DuringData) {
                reply.paceBytes = 16384;
                reply.paceDelay = 30ms;
            }
            return reply;
        });
        CLiveSession& session = rig.MakeSession();
        session.Start(-1);
        // A quiet point: a request is out and nothing of its reply has come.
        std::size_t requests = 0;
        // The start request counts as the first HTTPEVT_SENT and its reply as the first
        // HTTPEVT_RANGE_DONE. The first range is therefore the second of each, and the second
        // range is the third one sent.
        switch (phase) {
        case Phase::StartPending:
            ASSERT_TRUE(rig.recorder.WaitFor(HTTPEVT_SENT, 1));
            requests = 1;
            break;
        case Phase::FirstRangePending:
            ASSERT_TRUE(rig.recorder.WaitFor(HTTPEVT_SENT, 2));
            requests = 2;
            break;
        case Phase::DuringData:
            ASSERT_TRUE(rig.recorder.WaitForBytes(100000));
            requests = 2;
            break;
        case Phase::SecondRangePending:
            ASSERT_TRUE(rig.recorder.WaitForBytes(kRange));
            ASSERT_TRUE(rig.recorder.WaitFor(HTTPEVT_RANGE_DONE, 2));
            ASSERT_TRUE(rig.recorder.WaitFor(HTTPEVT_SENT, 3));
            requests = 3;
            break;
        case Phase::RestartPause:
            ASSERT_TRUE(rig.recorder.WaitFor(HTTPEVT_RANGE_DONE, 2));
            requests = 2;
            break;
        }
        // The client may report a request as sent before the server has counted it, so the server
        // has to catch up before its count is used as the baseline.
        ASSERT_TRUE(rig.server.WaitForRequests(requests, kWait));
        session.Stop();
        // Marked once Stop has returned, so a listener call from here on counts as late.
        rig.recorder.MarkStopped();
        // Opened only after Stop, so that the held reply goes out to a session already stopped,
        // where it must cause neither a call nor a request.
        latch.Open();
        Settle();
        EXPECT_EQ(rig.server.RequestCount(), requests);
        EXPECT_EQ(rig.recorder.LateCalls(), 0);
        session.Start(3);  // stopped for good
        Settle();
        EXPECT_EQ(rig.server.RequestCount(), requests);
        EXPECT_EQ(rig.recorder.Count(HTTPEVT_JOB_DONE), 0);
    }
}

TEST_F(LiveSessionTest, ListenerDrivesSessionsFromInsideItsCallbacks)
{
    // Two sessions as the segment fetcher runs them: the completion of one starts the other from
    // inside event 17; after some segments a data callback stops both.
    constexpr int kSegments = 4;
    // 350000 bytes is more than the first range of 307200, so every segment takes two ranges and
    // the sessions are also driven between ranges.
    Rig rig(350000);
    CLiveSession& first = rig.MakeSession();
    CLiveSession& second = rig.MakeSession();
    std::atomic<int> completed{0};
    std::atomic<bool> stopped{false};
    std::mutex stopMutex;
    std::condition_variable stopChanged;
    rig.recorder.onEvent = [&](void* sender, int code) {
        if (code != HTTPEVT_JOB_DONE)
            return;
        CLiveSession& done = sender == &first ? first : second;
        CLiveSession& other = sender == &first ? second : first;
        // The finished session is reset before the other is started, all on the thread that is
        // delivering its event: a lock held around the callback would hang here.
        done.Reset();
        // fetch_add gives the value before the addition, so the segments asked for are 10, 11, 12
        // and so on.
        other.Start(10 + completed.fetch_add(1));
        done.Start(-1);  // and reset again at once
        done.Reset();
    };
    rig.recorder.onData = [&](void*) {
        if (completed.load() < kSegments || stopped.load())
            return;
        // One of these is the session whose data is being delivered, so Stop must not wait for the
        // callback it is called from.
        first.Stop();
        second.Stop();
        {
            // The flag is set under the mutex, so the change cannot fall between the waiting
            // thread's check and its sleep and be missed.
            std::lock_guard guard(stopMutex);
            stopped = true;
        }
        stopChanged.notify_all();
    };
    first.Start(-1);
    {
        std::unique_lock guard(stopMutex);
        ASSERT_TRUE(stopChanged.wait_for(guard, kWait, [&] { return stopped.load(); }));
    }
    EXPECT_EQ(rig.recorder.Faults(), std::vector<std::string>{});
    // At least, not exactly: another segment may complete before a data callback stops the
    // sessions.
    EXPECT_GE(rig.recorder.Count(HTTPEVT_JOB_DONE), kSegments);
    // The callbacks refer to local variables declared after the rig, which go away before it does,
    // so the sessions have to be gone first.
    rig.DestroySessions();
}

TEST_F(LiveSessionTest, ResetStartAndStopFromAnotherThreadWhileDataFlows)
{
    Rig rig;
    rig.service.OnDownload([&](const DownloadRequest& request) -> std::optional<ScriptedReply> {
        ScriptedReply reply = Http(LongReply(SegmentXml(0, 500000), rig.service.Part(request.first, request.last)));
        reply.paceBytes = 32768;
        reply.paceDelay = 2ms;
        return reply;
    });
    std::atomic<int> offers{0};
    rig.recorder.refuse = [&] { return ++offers % 5 == 0; };
    CLiveSession& session = rig.MakeSession();
    session.Start(-1);
    // The calls run under a time limit, so a deadlock between them and the data shows as a failure
    // and not as a test that never ends.
    FinishesInTime(
        [&] {
            for (int round = 0; round < 6; ++round) {
                // Waiting for one more segment header each round makes the calls fall while a
                // segment is arriving.
                ASSERT_TRUE(rig.recorder.WaitFor(LIVEEVT_SEGMENT_HEADER, round + 1));
                // Odd rounds reset before starting; even rounds start over a session that is still
                // running. Rounds 0 and 3 pass -1, the others their own number.
                if (round % 2)
                    session.Reset();
                session.Start(round % 3 ? round : -1);
            }
            // Seven headers: one for the Start before the loop and one for each of the six rounds.
            ASSERT_TRUE(rig.recorder.WaitFor(LIVEEVT_SEGMENT_HEADER, 7));
            session.Stop();
            rig.DestroySessions();
        },
        "Reset, Start and Stop racing the data");
}

}  // namespace
}  // namespace livesessiontest

// How the media-source thread sleeps and what wakes it: its controls, the flow flags a
// synchroniser signals, and the moments the synchroniser names.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "media/playback/flow_flags.h"
#include "media/playback/media_source.h"
#include "media/playback/source_waker.h"
#include "tests/media/media_fixtures.h"
#include "tests/media/recording_sink.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kGenerous = 20s;

struct WakeCase {
    const char* what;
    std::function<void(CSourceWaker&)> wake;
    bool endsIdleWait;
    bool endsControlWait;
};

void PrintTo(const WakeCase& c, std::ostream* out)
{
    *out << c.what;
}

class SourceWakerTest : public ::testing::TestWithParam<WakeCase> {};

TEST_P(SourceWakerTest, EndsTheWaitsItIsFor)
{
    const WakeCase& c = GetParam();
    {
        CSourceWaker waker;
        auto idle = std::async(std::launch::async, [&] { waker.WaitIdle(Clock::now() + kGenerous); });
        c.wake(waker);
        ASSERT_EQ(idle.wait_for(kGenerous * 2), std::future_status::ready);
    }
    {
        CSourceWaker waker;
        c.wake(waker);
        const auto start = Clock::now();
        // A wake that is not for the idle wait leaves it to its own (short) moment.
        waker.WaitIdle(Clock::now() + 200ms);
        if (!c.endsIdleWait) {
            EXPECT_GE(Clock::now() - start, 200ms);
        }
    }
    {
        CSourceWaker waker;
        c.wake(waker);
        EXPECT_EQ(waker.WaitControlFor(c.endsControlWait ? kGenerous : 100ms), c.endsControlWait);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Wakes, SourceWakerTest,
    ::testing::Values(WakeCase{"a control", [](CSourceWaker& w) { w.Control(); }, true, true},
                      WakeCase{"a flow flag", [](CSourceWaker& w) { w.Flow(); }, true, false},
                      WakeCase{"a moment now", [](CSourceWaker& w) { w.DueAt(Clock::now()); }, true, false}));

TEST(SourceWakerTest, AnIdleWaitLastsUntilTheEarliestMomentNamed)
{
    CSourceWaker waker;
    const auto start = Clock::now();
    waker.DueAt(start + 300ms);
    waker.DueAt(start + kGenerous);  // later: changes nothing
    waker.WaitIdle(std::nullopt);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, kGenerous);

    // A moment given to the wait itself counts the same.
    const auto again = Clock::now();
    waker.WaitIdle(again + 200ms);
    EXPECT_GE(Clock::now() - again, 200ms);
}

TEST(SourceWakerTest, AnEarlierMomentShortensAWaitThatHasBegun)
{
    CSourceWaker waker;
    waker.DueAt(Clock::now() + kGenerous);
    auto idle = std::async(std::launch::async, [&] { waker.WaitIdle(std::nullopt); });
    ASSERT_EQ(idle.wait_for(100ms), std::future_status::timeout);
    waker.DueAt(Clock::now() + 50ms);
    EXPECT_EQ(idle.wait_for(kGenerous / 2), std::future_status::ready);
}

TEST(SourceWakerTest, APassSpendsTheSignalsAndMomentsBeforeItButNotTheControls)
{
    CSourceWaker waker;
    waker.Flow();
    waker.DueAt(Clock::now());
    waker.Control();
    waker.BeginPass();
    EXPECT_TRUE(waker.WaitControlFor(kGenerous));
    const auto start = Clock::now();
    waker.WaitIdle(start + 200ms);
    EXPECT_GE(Clock::now() - start, 200ms);
}

TEST(FlowFlagsOwnerTest, WakesReachTheOwnerOfTheFlagsOnly)
{
    std::atomic<std::int32_t> mine[2] = {0, 0};
    std::atomic<std::int32_t> others[2] = {0, 0};
    CSourceWaker waker;
    {
        const CFlowFlagsOwner owner(mine, waker);
        WakeFlowFlagsOwner(others);
        EXPECT_FALSE(waker.FlowSignalled());
        WakeFlowFlagsOwner(mine);
        EXPECT_TRUE(waker.FlowSignalled());
        const auto start = Clock::now();
        WakeFlowFlagsOwnerAt(mine, start + 200ms);
        waker.WaitIdle(std::nullopt);  // the flow flag: at once
        waker.WaitIdle(std::nullopt);  // the moment
        EXPECT_GE(Clock::now() - start, 200ms);
    }
    // Gone: a late wake from a synchroniser that outlived its source reaches nothing.
    WakeFlowFlagsOwner(mine);
    WakeFlowFlagsOwnerAt(mine, Clock::now());
    const auto start = Clock::now();
    waker.WaitIdle(start + 200ms);
    EXPECT_GE(Clock::now() - start, 200ms);
}

TEST(CallsInsideTest, TheThreadWaitsForEveryCallStillInside)
{
    CCallsInside calls;
    std::promise<void> leave;
    std::promise<void> entered;
    auto caller = std::async(std::launch::async, [&] {
        const CCallsInside::Scope inside(calls);
        entered.set_value();
        leave.get_future().wait();
    });
    entered.get_future().wait();
    auto owner = std::async(std::launch::async, [&] { calls.WaitUntilNone(); });
    EXPECT_EQ(owner.wait_for(200ms), std::future_status::timeout);
    leave.set_value();
    EXPECT_EQ(owner.wait_for(kGenerous), std::future_status::ready);
    caller.get();
    // None inside: no wait at all.
    calls.WaitUntilNone();
}

// Stops that race the thread's own end: each must return before the source is gone (the
// sanitizers see a stop that touches a deleted source).
TEST(CallsInsideTest, StopsRacingTheEndOfTheThreadAreSafe)
{
    for (int round = 0; round < 20; ++round) {
        mediatest::CRecordingSink sink;
        auto* source = new CMediaSource(&sink);
        ASSERT_EQ(source->OpenFile(mediatest::FixturePath(mediatest::Fixture::AviMpeg4Mp3).string()), 1);
        source->Stop();
        ASSERT_TRUE(sink.WaitForEnd());
        EXPECT_EQ(sink.EndCode(), AVSRC_OK);
    }
}

// A sink that acts as the synchroniser does while its outputs are full: nothing is wanted until
// the test says so, and it signals the flags whenever it sets them, as the synchroniser does.
class CSignallingSink : public mediatest::CRecordingSink {
public:
    void OnStreamInfo(StreamInfo* info, IAVSync** sync) override
    {
        m_flags = info->pFlowFlags;
        m_flags[FLOW_PICTURE_WANTED] = 0;
        m_flags[FLOW_SOUND_WANTED] = 0;
        WakeFlowFlagsOwner(m_flags);
        CRecordingSink::OnStreamInfo(info, sync);
    }
    void OnIdle() override { ++idlePasses; }

    void Want()
    {
        m_flags[FLOW_PICTURE_WANTED] = 1;
        m_flags[FLOW_SOUND_WANTED] = 1;
        WakeFlowFlagsOwner(m_flags);
    }
    void WakeAt(Clock::time_point due) { WakeFlowFlagsOwnerAt(m_flags, due); }

    std::atomic<int> idlePasses{0};

private:
    std::atomic<std::int32_t>* m_flags = nullptr;
};

// Waits until the source has made no pass for a while (a polling one never gets there; then the
// generous bound ends the wait); the passes made so far.
int SettledPasses(CSignallingSink& sink)
{
    const auto deadline = Clock::now() + kGenerous;
    while (sink.idlePasses == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    int passes = sink.idlePasses;
    for (int previous = -1; passes != previous && Clock::now() < deadline;) {
        previous = passes;
        std::this_thread::sleep_for(200ms);
        passes = sink.idlePasses;
    }
    return passes;
}

TEST(SignalledSourceTest, SleepsWhileNothingIsWantedAndWakesWhenSignalled)
{
    CSignallingSink sink;
    auto* source = new CMediaSource(&sink);
    ASSERT_EQ(source->OpenFile(mediatest::FixturePath(mediatest::Fixture::AviMpeg4Mp3).string()), 1);
    const int settled = SettledPasses(sink);
    ASSERT_GT(settled, 0);
    // Its read-ahead full and nothing wanted: no pass at all (a polling source makes one every
    // few milliseconds; the slack is for a reader the machine held back while it settled).
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(sink.idlePasses - settled, 2);

    sink.Want();
    ASSERT_TRUE(sink.WaitForEnd());
    EXPECT_EQ(sink.EndCode(), AVSRC_OK);
    EXPECT_GE(sink.Pictures().size(), 25u);
}

TEST(SignalledSourceTest, AMomentNamedBringsTheSourceBackThenAndNotBefore)
{
    CSignallingSink sink;
    auto* source = new CMediaSource(&sink);
    ASSERT_EQ(source->OpenFile(mediatest::FixturePath(mediatest::Fixture::AviMpeg4Mp3).string()), 1);
    const int settled = SettledPasses(sink);

    const auto start = Clock::now();
    sink.WakeAt(start + 300ms);
    for (auto deadline = start + kGenerous; sink.idlePasses == settled && Clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    EXPECT_GT(sink.idlePasses, settled);
    EXPECT_GE(Clock::now() - start, 300ms);

    source->Stop();
    ASSERT_TRUE(sink.WaitForEnd());
    EXPECT_EQ(sink.EndCode(), AVSRC_OK);
}

}  // namespace

// A backend waiting for sound to pull sleeps while the device is paused or empty, and wakes for
// every change that gives it something to do or asks it to stop. A real-time backend sleeps until
// the oldest buffer is due to finish, and wakes early only for a change that moves that moment.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "port/waveout/wave_queue.h"

using namespace std::chrono_literals;

namespace {

// A limit for waits that should end by themselves, so its length costs time only on failure.
// kStillAsleep is really spent, since a waiter that sleeps correctly uses all of it.
constexpr auto kGenerous = 10s;
constexpr auto kStillAsleep = 100ms;

// The starting state gives the waiter its reason to sleep: with pausedAtFirst a buffer is queued
// but held, otherwise the queue is empty. wake then performs the one change under test.
struct WakeCase {
    const char* what;
    bool pausedAtFirst;
    std::function<void(port::waveout::WaveQueue&, WAVEHDR&, std::atomic<bool>&)> wake;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const WakeCase& c, std::ostream* out)
{
    *out << c.what;
}

// One prepared header of silence, ready to be written.
struct Silence {
    // The header points at samples in the same object, so a copy would still refer to the
    // original's memory. The prepared flag is set by hand because no device is involved.
    Silence()
    {
        header.lpData = samples;
        header.dwBufferLength = sizeof samples;
        header.dwFlags = WHDR_PREPARED;
    }
    char samples[64] = {};
    WAVEHDR header{};
};

class WaveQueueWaitTest : public ::testing::TestWithParam<WakeCase> {};

TEST_P(WaveQueueWaitTest, SleepsUntilThereIsSomethingToDo)
{
    port::waveout::WaveQueue queue(2);
    Silence silence;
    WAVEHDR& header = silence.header;
    if (GetParam().pausedAtFirst) {
        ASSERT_EQ(queue.Write(&header), MMSYSERR_NOERROR);
        queue.SetPaused(true);
    }
    std::atomic<bool> stop{false};
    // The explicit policy forces a real thread. A deferred task would not start, and wait_for
    // would report deferred instead of timeout.
    auto waiter = std::async(std::launch::async, [&] { return queue.WaitUntilPlayable(stop); });

    // Shows that the waiter really sleeps before the change; otherwise the wake-up below would
    // prove nothing.
    ASSERT_EQ(waiter.wait_for(kStillAsleep), std::future_status::timeout) << "woke with nothing to do";
    GetParam().wake(queue, header, stop);
    ASSERT_EQ(waiter.wait_for(kGenerous), std::future_status::ready);
    // True means that it had to wait; with sound already playable the same call returns false.
    EXPECT_TRUE(waiter.get());
    bool callbackRunning = false;
    // silence is declared after queue and so destroyed before it; closing first ends the queue's
    // use of the header. In the "closed" case this is a second Close, which must be harmless.
    queue.Close(true, callbackRunning);
}

INSTANTIATE_TEST_SUITE_P(
    Wakes, WaveQueueWaitTest,
    ::testing::Values(
        WakeCase{"sound written", false, [](auto& queue, WAVEHDR& header, auto&) { queue.Write(&header); }},
        WakeCase{"resumed", true, [](auto& queue, WAVEHDR&, auto&) { queue.SetPaused(false); }},
        WakeCase{"closed", true,
                 [](auto& queue, WAVEHDR&, auto&) {
                     bool callbackRunning = false;
                     queue.Close(true, callbackRunning);
                 }},
        WakeCase{"stopped", false,
                 [](auto& queue, WAVEHDR&, auto& stop) {
                     // The flag is set before the wake-up. In the other order the waiter could
                     // wake, still see false and go back to sleep.
                     stop = true;
                     queue.WakeWaiters();
                 }}));

// changes is the expected outcome: whether act moves the moment at which the oldest buffer ends,
// and so raises the count and ends the wait early.
struct ChangeCase {
    const char* what;
    bool pausedAtFirst;
    bool queuedAtFirst;
    std::function<void(port::waveout::WaveQueue&, WAVEHDR&, std::atomic<bool>&)> act;
    bool changes;
};

void PrintTo(const ChangeCase& c, std::ostream* out)
{
    *out << c.what;
}

class WaveQueueChangeTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(WaveQueueChangeTest, CountsWhatMovesTheEndOfTheOldestBuffer)
{
    const ChangeCase& c = GetParam();
    port::waveout::WaveQueue queue(2);
    Silence first, second;
    if (c.queuedAtFirst) {
        ASSERT_EQ(queue.Write(&first.header), MMSYSERR_NOERROR);
    }
    if (c.pausedAtFirst)
        queue.SetPaused(true);
    std::atomic<bool> stop{false};
    // Taken before the waiter starts and before the change. A change that lands before the waiter
    // falls asleep then still differs from this value and is not missed.
    const std::uint64_t before = queue.Changes();
    auto waiter = std::async(std::launch::async, [&] {
        // Where no change is expected the wait ends at its own deadline after 100 ms, so that case
        // finishes without anything to wake it.
        queue.WaitForChange(before, std::chrono::steady_clock::now() + (c.changes ? kGenerous : kStillAsleep), stop);
    });
    // Hands over the second header, as the first may already be in the queue.
    c.act(queue, second.header, stop);
    EXPECT_EQ(queue.Changes() != before, c.changes);
    ASSERT_EQ(waiter.wait_for(kGenerous), std::future_status::ready);
    bool callbackRunning = false;
    queue.Close(true, callbackRunning);
}

// Writing behind queued sound is the one case that expects no change, because the oldest buffer
// still ends when it did. Writing to an empty queue does count, since it creates an oldest buffer.
INSTANTIATE_TEST_SUITE_P(
    Changes, WaveQueueChangeTest,
    ::testing::Values(
        ChangeCase{"sound written to an empty queue", false, false,
                   [](auto& queue, WAVEHDR& header, auto&) { queue.Write(&header); }, true},
        ChangeCase{"sound written behind sound", false, true,
                   [](auto& queue, WAVEHDR& header, auto&) { queue.Write(&header); }, false},
        ChangeCase{"paused", false, true, [](auto& queue, WAVEHDR&, auto&) { queue.SetPaused(true); }, true},
        ChangeCase{"resumed", true, true, [](auto& queue, WAVEHDR&, auto&) { queue.SetPaused(false); }, true},
        ChangeCase{"reset", false, true, [](auto& queue, WAVEHDR&, auto&) { queue.Reset(); }, true},
        ChangeCase{"closed", false, true,
                   [](auto& queue, WAVEHDR&, auto&) {
                       bool callbackRunning = false;
                       queue.Close(true, callbackRunning);
                   },
                   true},
        ChangeCase{"stopped", false, true,
                   [](auto& queue, WAVEHDR&, auto& stop) {
                       stop = true;
                       queue.WakeWaiters();
                   },
                   true}));

// total grows only while unpaused sound is queued, and atLastEmpty is the value total had when the
// queue was last empty. Their difference is the playing time since then: if total stood at 0 when
// sound was written, 20 ms later it is at least 20 ms and atLastEmpty is still 0.
TEST(WaveQueueClockTest, PlayableTimeRunsOnlyWhileThereIsSoundToPull)
{
    using std::chrono::nanoseconds;
    port::waveout::WaveQueue queue(2);
    Silence first, second;
    // Empty: stands still.
    const auto empty = queue.PlayableTime();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(queue.PlayableTime().total, empty.total);

    ASSERT_EQ(queue.Write(&first.header), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(20ms);
    const auto playing = queue.PlayableTime();
    // Only a lower bound is checked: sleep_for may take longer than asked on a busy machine but
    // not less.
    EXPECT_GE(playing.total - empty.total, 20ms);
    EXPECT_EQ(playing.atLastEmpty, empty.total);

    // Paused: stands still again.
    queue.SetPaused(true);
    // Read after the pause took effect, so time that ran up to the pause is already included.
    const auto paused = queue.PlayableTime();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(queue.PlayableTime().total, paused.total);

    // A reset empties it: what was played is marked as played from buffers that are gone.
    queue.Reset();
    EXPECT_EQ(queue.PlayableTime().atLastEmpty, queue.PlayableTime().total);
    EXPECT_EQ(queue.FrontBytesLeft(), 0u);

    // Pulled part way, then to its end: the queue runs empty.
    queue.SetPaused(false);
    ASSERT_EQ(queue.Write(&second.header), MMSYSERR_NOERROR);
    // With no destination the bytes are still consumed. Of 64 bytes 10 are taken, which leaves 54
    // in the front buffer.
    EXPECT_EQ(queue.Pull(nullptr, 10), 10u);
    EXPECT_EQ(queue.FrontBytesLeft(), sizeof second.samples - 10);
    // Asks for 64 bytes when 54 are left: the request may exceed what is queued, and the buffer
    // finishes.
    queue.Pull(nullptr, sizeof second.samples);
    const auto done = queue.PlayableTime();
    EXPECT_EQ(done.atLastEmpty, done.total);
    bool callbackRunning = false;
    queue.Close(true, callbackRunning);
}

TEST(WaveQueueWaitTest, DoesNotWaitWhenSoundIsPlayable)
{
    port::waveout::WaveQueue queue(2);
    Silence silence;
    ASSERT_EQ(queue.Write(&silence.header), MMSYSERR_NOERROR);
    std::atomic<bool> stop{false};
    // Called on the test's own thread, since it must return at once; nothing here would wake it if
    // it slept.
    EXPECT_FALSE(queue.WaitUntilPlayable(stop));
    bool callbackRunning = false;
    queue.Close(true, callbackRunning);
}

}  // namespace

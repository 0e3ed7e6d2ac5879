// A backend waiting for sound to pull sleeps while the device is paused or empty, and wakes for
// every change that gives it something to do or asks it to stop.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "port/waveout/wave_queue.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kGenerous = 10s;
constexpr auto kStillAsleep = 100ms;

struct WakeCase {
    const char* what;
    bool pausedAtFirst;
    std::function<void(port::waveout::WaveQueue&, WAVEHDR&, std::atomic<bool>&)> wake;
};

void PrintTo(const WakeCase& c, std::ostream* out)
{
    *out << c.what;
}

// One prepared header of silence, ready to be written.
struct Silence {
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
    auto waiter = std::async(std::launch::async, [&] { return queue.WaitUntilPlayable(stop); });

    ASSERT_EQ(waiter.wait_for(kStillAsleep), std::future_status::timeout) << "woke with nothing to do";
    GetParam().wake(queue, header, stop);
    ASSERT_EQ(waiter.wait_for(kGenerous), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    bool callbackRunning = false;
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
                     stop = true;
                     queue.WakeWaiters();
                 }}));

TEST(WaveQueueWaitTest, DoesNotWaitWhenSoundIsPlayable)
{
    port::waveout::WaveQueue queue(2);
    Silence silence;
    ASSERT_EQ(queue.Write(&silence.header), MMSYSERR_NOERROR);
    std::atomic<bool> stop{false};
    EXPECT_FALSE(queue.WaitUntilPlayable(stop));
    bool callbackRunning = false;
    queue.Close(true, callbackRunning);
}

}  // namespace

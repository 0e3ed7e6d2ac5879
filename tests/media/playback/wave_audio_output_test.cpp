// The audio output over the manual wave-out device, with a fake tick count.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "media/playback/wave_audio_output.h"
#include "platform/msg_listener.h"
#include "port/waveout/control.h"
#include "port/win32/clock.h"

namespace {

using namespace std::chrono_literals;

constexpr int kRate = 8000;
constexpr int kBytesPer100Ms = kRate * 2 / 10;  // mono, 16-bit

PcmBuffer Block(int bytes = kBytesPer100Ms)
{
    return PcmBuffer(static_cast<std::size_t>(bytes), 0);
}

// Counts MSG_AUDIO_DONE; an optional hook runs inside the device's callback.
class DoneCounter : public CMsgListener {
public:
    int OnMessage(int message, void*, int, int, void*) override
    {
        if (message != MSG_AUDIO_DONE)
            return 0;
        if (onDone)
            onDone();
        std::lock_guard lock(m_mutex);
        ++m_done;
        m_changed.notify_all();
        return 0;
    }

    bool WaitFor(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [&] { return m_done >= count; });
    }

    std::function<void()> onDone;  // set before the device reports

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_done = 0;
};

class WaveAudioOutputTest : public ::testing::Test {
protected:
    // Opens mono 16-bit with the given buffers to collect; answers the device it opened.
    HWAVEOUT OpenOutput(int maxQueued)
    {
        EXPECT_TRUE(output.Open(kRate, 1, 16, 0.5, maxQueued));
        return port::LastOpenedWaveOut();
    }

    port::ScopedWaveBackend manual{port::WaveBackendKind::Manual};
    port::FakeTickSource clock{1000};
    port::ScopedTickSource useClock{clock};
    DoneCounter listener;
    // Declared last: closed before the listener it reports to goes.
    CWaveAudioOutput output{nullptr, &listener};
};

TEST_F(WaveAudioOutputTest, PlayingStartsOnceEnoughBuffersAreCollected)
{
    const struct {
        int maxQueued;
        int startsAfter;
    } cases[] = {{25, 12}, {10, 10}, {1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxQueued);
        const HWAVEOUT device = OpenOutput(c.maxQueued);
        for (int i = 1; i < c.startsAfter; ++i) {
            EXPECT_TRUE(output.Write(Block(), i * 100));
            EXPECT_EQ(output.GetState(), CWaveAudioOutput::Prebuffering);
            EXPECT_TRUE(port::WaveOutIsPaused(device));
        }
        EXPECT_FALSE(output.Write(Block(), c.startsAfter * 100)) << "the output is full";
        EXPECT_EQ(output.GetState(), CWaveAudioOutput::Playing);
        EXPECT_FALSE(port::WaveOutIsPaused(device));
        EXPECT_EQ(output.GetPosition(), 100) << "the clock starts at the oldest buffer";
        clock.Advance(30);
        EXPECT_EQ(output.GetPosition(), 130) << "and runs from there";
        output.Close();
    }
}

TEST_F(WaveAudioOutputTest, PositionFollowsReclaimsAndStandsStillWhilePaused)
{
    const HWAVEOUT device = OpenOutput(2);
    output.Write(Block(), 5000);
    EXPECT_EQ(output.GetPosition(), 5000);
    clock.Advance(500);
    EXPECT_EQ(output.GetPosition(), 5000) << "no clock while collecting";
    output.Write(Block(), 5100);
    output.Write(Block(), 5200);
    clock.Advance(60);
    EXPECT_EQ(output.GetPosition(), 5060);

    // The first buffer ends late; the clock restarts at the next buffer's time.
    ASSERT_TRUE(port::ManualWaveOutCompleteNext(device));
    ASSERT_TRUE(listener.WaitFor(1));
    clock.Advance(70);
    output.Reclaim();
    EXPECT_EQ(output.GetQueuedCount(), 2);
    EXPECT_EQ(output.GetPosition(), 5100);
    clock.Advance(30);
    EXPECT_EQ(output.GetPosition(), 5130);

    output.Pause();
    EXPECT_EQ(output.GetState(), CWaveAudioOutput::Paused);
    clock.Advance(400);
    EXPECT_EQ(output.GetPosition(), 5130);

    // A buffer that finished just before the pause is reclaimed while paused: the clock stays.
    output.Resume();
    ASSERT_TRUE(port::ManualWaveOutCompleteNext(device));
    ASSERT_TRUE(listener.WaitFor(2));
    output.Pause();
    output.Reclaim();
    EXPECT_EQ(output.GetPosition(), 5200);
    clock.Advance(300);
    EXPECT_EQ(output.GetPosition(), 5200);
    output.Resume();
    clock.Advance(25);
    EXPECT_EQ(output.GetPosition(), 5225);
}

// What is heard: nothing while the first buffers are collected (after the open and after a
// flush), then the clock, which stands still while paused and at the end of the sound written.
TEST_F(WaveAudioOutputTest, PlayedPositionIsTheSoundHeard)
{
    OpenOutput(2);
    EXPECT_EQ(output.GetPlayedPosition(), std::nullopt);
    output.Write(Block(), 5000);
    clock.Advance(300);
    EXPECT_EQ(output.GetPlayedPosition(), std::nullopt) << "collecting";
    output.Write(Block(), 5100);
    clock.Advance(60);
    EXPECT_EQ(output.GetPlayedPosition(), 5060);

    output.Pause();
    clock.Advance(400);
    EXPECT_EQ(output.GetPlayedPosition(), 5060);
    output.Resume();

    // Nothing reclaimed for a long time: the clock runs on, but no sound beyond 5200 was written.
    clock.Advance(500);
    EXPECT_EQ(output.GetPosition(), 5560);
    EXPECT_EQ(output.GetPlayedPosition(), 5200);

    output.Flush();
    EXPECT_EQ(output.GetPlayedPosition(), std::nullopt) << "the sound before a seek is gone";
    output.Write(Block(), 9000);
    EXPECT_EQ(output.GetPlayedPosition(), std::nullopt);
    output.Write(Block(), 9100);
    clock.Advance(20);
    EXPECT_EQ(output.GetPlayedPosition(), 9020);

    // Resumed before anything was written after a flush: heard from the first buffer on.
    output.Flush();
    output.Pause();
    output.Resume();
    EXPECT_EQ(output.GetPlayedPosition(), std::nullopt);
    output.Write(Block(), 12000);
    clock.Advance(30);
    EXPECT_EQ(output.GetPlayedPosition(), 12030);

    output.Close();
    EXPECT_EQ(output.GetPlayedPosition(), std::nullopt);
}

// After a source's end the clock waits at the end of its sound for the next segment's, instead
// of running on in silence while that segment opens; the next sound starts it from its own time.
TEST_F(WaveAudioOutputTest, AfterTheEndTheClockWaitsForTheNextSound)
{
    const HWAVEOUT device = OpenOutput(2);
    output.Write(Block(), 5000);
    output.Write(Block(), 5100);
    clock.Advance(150);
    output.HoldClockAtSoundEnd();
    EXPECT_EQ(output.GetPosition(), 5150) << "the sound queued still plays";

    ASSERT_TRUE(port::ManualWaveOutCompleteNext(device));
    ASSERT_TRUE(port::ManualWaveOutCompleteNext(device));
    ASSERT_TRUE(listener.WaitFor(2));
    output.Reclaim();
    clock.Advance(400);
    EXPECT_EQ(output.GetPosition(), 5200) << "played dry: the clock stands at the end of the sound";
    EXPECT_EQ(output.GetPlayedPosition(), 5200);
    output.Pause();
    clock.Advance(100);
    output.Resume();
    clock.Advance(100);
    EXPECT_EQ(output.GetPosition(), 5200) << "also across a pause";

    output.Write(Block(), 5200);
    EXPECT_EQ(output.GetPosition(), 5200);
    clock.Advance(40);
    EXPECT_EQ(output.GetPosition(), 5240) << "the next sound starts the clock";
    EXPECT_EQ(output.GetPlayedPosition(), 5240);

    // Once the next sound came, a device played dry runs on in silence as before (the picture
    // of a file may outlast its sound).
    clock.Advance(200);
    EXPECT_EQ(output.GetPosition(), 5440);
    EXPECT_EQ(output.GetPlayedPosition(), 5300);
}

TEST_F(WaveAudioOutputTest, SoundStillQueuedAtTheEndPlaysOnBeforeTheNextSound)
{
    OpenOutput(2);
    output.Write(Block(), 5000);
    output.Write(Block(), 5100);
    clock.Advance(50);
    output.HoldClockAtSoundEnd();
    output.Write(Block(), 5200);
    clock.Advance(20);
    EXPECT_EQ(output.GetPosition(), 5070) << "the clock goes on through what is queued";

    // A flush (a seek) ends the wait: the clock restarts at the next buffer as after any flush.
    output.HoldClockAtSoundEnd();
    output.Flush();
    output.Write(Block(), 9000);
    output.Write(Block(), 9100);
    clock.Advance(400);
    EXPECT_EQ(output.GetPosition(), 9400);
}

TEST_F(WaveAudioOutputTest, FlushDropsEverythingAndTheClockRestartsAtTheNextBuffer)
{
    const HWAVEOUT device = OpenOutput(2);
    output.Write(Block(), 0);
    output.Write(Block(), 100);
    output.Write(Block(), 200);
    clock.Advance(150);
    output.Flush();
    EXPECT_EQ(output.GetQueuedCount(), 0);
    EXPECT_EQ(port::WaveOutQueuedCount(device), 0u);
    EXPECT_EQ(output.GetPosition(), 0);
    clock.Advance(100);
    EXPECT_EQ(output.GetPosition(), 0);

    EXPECT_TRUE(output.Write(Block(), 7000));
    EXPECT_EQ(output.GetState(), CWaveAudioOutput::Prebuffering);
    clock.Advance(100);
    EXPECT_EQ(output.GetPosition(), 7000);
    output.Write(Block(), 7100);
    clock.Advance(40);
    EXPECT_EQ(output.GetPosition(), 7040);
}

TEST_F(WaveAudioOutputTest, StartPrebufferedPlaysAShortTail)
{
    const HWAVEOUT device = OpenOutput(10);
    output.Write(Block(), 0);
    output.Write(Block(100), 100);
    output.StartPrebuffered();
    EXPECT_EQ(output.GetState(), CWaveAudioOutput::Playing);
    ASSERT_TRUE(port::ManualWaveOutCompleteNext(device));
    ASSERT_TRUE(port::ManualWaveOutCompleteNext(device));
    ASSERT_TRUE(listener.WaitFor(2));
    output.Reclaim();
    EXPECT_EQ(output.GetQueuedCount(), 0);

    // Only a collecting device is started: a paused play stays paused.
    output.Write(Block(), 200);
    output.Pause();
    output.StartPrebuffered();
    EXPECT_EQ(output.GetState(), CWaveAudioOutput::Paused);
}

TEST_F(WaveAudioOutputTest, AFailingDeviceMovesThePlayToTheNullDevice)
{
    // The open fails.
    port::FailNextWaveOutCall(port::WaveOutCall::Open, MMSYSERR_NODRIVER);
    ASSERT_TRUE(output.Open(kRate, 1, 16, 0.5, 4));
    EXPECT_EQ(port::WaveBackendOf(port::LastOpenedWaveOut()), port::WaveBackendKind::Null);
    output.Close();

    // A write fails: the block is dropped and the play goes on.
    const HWAVEOUT manualDevice = OpenOutput(4);
    EXPECT_EQ(port::WaveBackendOf(manualDevice), port::WaveBackendKind::Manual);
    output.Write(Block(), 0);
    port::FailNextWaveOutCall(port::WaveOutCall::Write, MMSYSERR_ERROR);
    EXPECT_TRUE(output.Write(Block(), 100)) << "more may be written";
    EXPECT_FALSE(port::WaveOutIsOpen(manualDevice));
    EXPECT_EQ(port::WaveBackendOf(port::LastOpenedWaveOut()), port::WaveBackendKind::Null);
    EXPECT_TRUE(output.Write(Block(), 200));
    EXPECT_EQ(output.GetQueuedCount(), 1);
    EXPECT_EQ(output.GetPosition(), 200);

    // A failed prepare on the null device drops only that block.
    port::FailNextWaveOutCall(port::WaveOutCall::Prepare, MMSYSERR_NOMEM);
    EXPECT_TRUE(output.Write(Block(), 300));
    EXPECT_EQ(output.GetQueuedCount(), 1);
}

TEST_F(WaveAudioOutputTest, TheListenerMayCallBackInFromTheDevicesThread)
{
    const HWAVEOUT device = OpenOutput(2);
    int nextTime = 0;
    // Each report reclaims and writes the next block, as the play's audio pump does.
    listener.onDone = [&] {
        output.Reclaim();
        if (nextTime < 1000) {
            output.Write(Block(), nextTime);
            nextTime += 100;
        }
    };
    output.Write(Block(), nextTime);
    nextTime += 100;
    output.Write(Block(), nextTime);
    nextTime += 100;
    for (int played = 1; played <= 8; ++played) {
        ASSERT_TRUE(port::ManualWaveOutCompleteNext(device)) << played;
        ASSERT_TRUE(listener.WaitFor(played));
        // The device's own thread and this one both touch the output.
        EXPECT_GE(output.GetPosition(), 0);
    }
    listener.onDone = nullptr;
    port::WaitForWaveOutCallbacks();
    EXPECT_EQ(nextTime, 1000);
    output.Reclaim();
    EXPECT_EQ(output.GetQueuedCount(), 2);
}

TEST_F(WaveAudioOutputTest, CloseReleasesEverythingAndOpenStartsAgain)
{
    const HWAVEOUT device = OpenOutput(10);
    output.Write(Block(), 0);
    output.Write(Block(), 100);
    output.Close();
    EXPECT_FALSE(port::WaveOutIsOpen(device));
    EXPECT_EQ(output.GetQueuedCount(), 0);
    EXPECT_EQ(output.GetState(), CWaveAudioOutput::Closed);
    EXPECT_FALSE(output.Write(Block(), 200)) << "no device";
    output.Close();  // twice is harmless

    const HWAVEOUT reopened = OpenOutput(10);
    EXPECT_TRUE(port::WaveOutIsOpen(reopened));
    EXPECT_EQ(output.GetState(), CWaveAudioOutput::Opened);
}

TEST_F(WaveAudioOutputTest, ANewSampleRateReopensTheDevice)
{
    const HWAVEOUT first = OpenOutput(10);
    ASSERT_TRUE(output.Open(kRate, 1, 16, 0.5, 10));
    EXPECT_EQ(port::LastOpenedWaveOut(), first) << "same format: same device";
    ASSERT_TRUE(output.Open(kRate * 2, 1, 16, 0.5, 10));
    EXPECT_FALSE(port::WaveOutIsOpen(first));
}

// A play is paused before its first sound (buffering at the start, or after a seek's flush):
// whatever is collected meanwhile waits, however few buffers start the device, and the clock
// starts at the first buffer once the play resumes.
TEST_F(WaveAudioOutputTest, APauseBeforeTheFirstBufferKeepsTheDeviceFromStarting)
{
    for (const bool afterFlush : {false, true}) {
        for (const int maxQueued : {1, 2}) {
            SCOPED_TRACE(std::string(afterFlush ? "after a flush" : "at the start") + ", collecting " +
                         std::to_string(maxQueued));
            const HWAVEOUT device = OpenOutput(maxQueued);
            if (afterFlush) {
                output.Write(Block(), 0);
                output.Write(Block(), 100);
                output.Flush();
            }
            output.Pause();
            for (int i = 0; i < maxQueued; ++i)
                output.Write(Block(), 2000 + i * 100);
            EXPECT_EQ(output.GetState(), CWaveAudioOutput::Paused);
            EXPECT_TRUE(port::WaveOutIsPaused(device));
            clock.Advance(500);
            EXPECT_EQ(output.GetPosition(), 2000);
            output.Resume();
            EXPECT_EQ(output.GetState(), CWaveAudioOutput::Playing);
            EXPECT_FALSE(port::WaveOutIsPaused(device));
            clock.Advance(40);
            EXPECT_EQ(output.GetPosition(), 2040);
            output.Close();
        }
    }
}

// Resumed before anything was written: the first buffer plays at once and the clock runs from it.
TEST_F(WaveAudioOutputTest, TheFirstBufferAfterAnEarlyResumeStartsTheClock)
{
    OpenOutput(4);
    output.Write(Block(), 0);
    output.Flush();
    output.Pause();
    output.Resume();
    clock.Advance(200);
    output.Write(Block(), 3000);
    EXPECT_EQ(output.GetPosition(), 3000);
    clock.Advance(50);
    EXPECT_EQ(output.GetPosition(), 3050);
}

TEST_F(WaveAudioOutputTest, APauseWhileCollectingKeepsTheDeviceFromStarting)
{
    const HWAVEOUT device = OpenOutput(2);
    output.Write(Block(), 0);
    output.Pause();
    output.Write(Block(), 100);
    output.Write(Block(), 200);
    EXPECT_EQ(output.GetState(), CWaveAudioOutput::Paused);
    EXPECT_TRUE(port::WaveOutIsPaused(device));
    clock.Advance(500);
    EXPECT_EQ(output.GetPosition(), 0);
    output.Resume();
    EXPECT_EQ(output.GetState(), CWaveAudioOutput::Playing);
    clock.Advance(40);
    EXPECT_EQ(output.GetPosition(), 40);
}

}  // namespace

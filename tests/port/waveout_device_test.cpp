// The wave-out device's queue semantics, driven by hand through the manual backend.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "port/waveout/control.h"
#include "port/waveout/waveout.h"

using namespace std::chrono_literals;

namespace {

// Drives a wave-out device whose sound is used up by hand: a test writes prepared buffers, tells
// the manual backend how many bytes or buffers to finish, then checks header flags, counts and
// return codes. Completions arrive on another thread through Reports::Callback, which finds its
// recorder in the instance value given to waveOutOpen. Flags can therefore be checked straight
// after a consume, but reports only after a wait, which this bound keeps from hanging. The fixture
// owns backend, buffers, recorder and handle, and tears down so that no callback outlives them.
constexpr auto kDeviceWaitBound = 5s;

// Fills the derived fields so that they agree with the rest: two channels at 8000 Hz give a block
// align of 4 and 32000 bytes per second. waveOutOpen refuses formats where they disagree, so the
// bad-format cases start from this result and change it.
WAVEFORMATEX Pcm16(WORD channels, DWORD rate)
{
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = static_cast<WORD>(channels * 2);
    // Reads the block align set just above, so these two lines must keep their order.
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    return format;
}

// One sound buffer with its header.
struct Buffer {
    // The vector gets its final size here; resizing it later could move the bytes and leave lpData
    // dangling.
    explicit Buffer(std::size_t bytes) : data(bytes, 0)
    {
        header.lpData = data.data();
        header.dwBufferLength = static_cast<DWORD>(bytes);
    }
    Buffer(const Buffer&) = delete;  // the header points into the data
    Buffer& operator=(const Buffer&) = delete;
    DWORD Flags() const { return WaveHeaderFlags(header); }
    std::vector<char> data;
    // Zeroed, so no prepared, queued or done bit is set until the device sets one.
    WAVEHDR header{};
};

// One completion as seen inside the callback. The flags are copied at that moment because a hook
// may prepare and write the same header again right afterwards. The header pointer is borrowed
// from the fixture's buffers.
struct Report {
    WAVEHDR* header;
    DWORD flagsAtReport;
    std::thread::id thread;
};

// Records every MM_WOM_DONE; an optional hook runs inside the callback (for re-entry).
class Reports {
public:
    // Static because waveOutOpen takes a plain function; the instance value carries the recorder's
    // address. Other messages are dropped, so the counts cover finished buffers only.
    static void Callback(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
    {
        if (message == MM_WOM_DONE)
            reinterpret_cast<Reports*>(instance)->Add(device, reinterpret_cast<WAVEHDR*>(param1));
    }

    // Records the report, runs the hook, then counts the return. A report is thus visible in Count
    // and Taken while its hook still runs, but WaitForReturned sees it only afterwards.
    void Add(HWAVEOUT device, WAVEHDR* header)
    {
        std::function<void(HWAVEOUT, WAVEHDR*)> hook;
        {
            std::lock_guard lock(m_mutex);
            m_reports.push_back({header, WaveHeaderFlags(*header), std::this_thread::get_id()});
            // Copied so that it can be called after the lock is gone. Calling it under the lock
            // would deadlock a hook that uses Count or Taken, since the mutex is not recursive.
            hook = onReport;
        }
        // The hook runs without the recorder's lock, as the device runs callbacks without its own.
        if (hook)
            hook(device, header);
        // Notified under the lock: once a waiter sees the count, this object is no longer used.
        std::lock_guard lock(m_mutex);
        ++m_returned;
        m_changed.notify_all();
    }

    // Waits until at least this many callbacks have ended, hooks included. The count only grows,
    // so callers pass the total since the fixture began, not the number of new ones; zero succeeds
    // at once. False means the bound ran out.
    bool WaitForReturned(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kDeviceWaitBound, [&] { return m_returned >= count; });
    }

    // Returns a copy made under the lock, so a test can walk it while the callback thread may
    // still append.
    std::vector<Report> Taken()
    {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

    // Includes a callback that has started but is still inside its hook.
    std::size_t Count()
    {
        std::lock_guard lock(m_mutex);
        return m_reports.size();
    }

    std::function<void(HWAVEOUT, WAVEHDR*)> onReport;  // set before the device reports

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Report> m_reports;
    // Callbacks whose hook has ended; never more than the entries in m_reports, since each is
    // recorded first.
    std::size_t m_returned = 0;
};

class WaveOutDeviceTest : public ::testing::Test {
protected:
    // Stereo 16-bit sound makes four-byte frames, on which the byte counts in the tests rest. A
    // failed assertion here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        const WAVEFORMATEX format = Pcm16(2, 8000);
        ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, &Reports::Callback,
                              reinterpret_cast<DWORD_PTR>(&reports), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    }

    void TearDown() override
    {
        // Some tests close the device themselves, so the handle is checked first. The reset
        // empties the queue, because a close is refused while buffers are in it.
        if (port::WaveOutIsOpen(device)) {
            waveOutReset(device);
            EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
        }
        // A report may still be running; it uses this fixture.
        port::WaitForWaveOutCallbacks();
    }

    // Buffers live as long as the fixture: a report may name one after the test body has ended.
    Buffer& MakeBuffer(std::size_t bytes) { return buffers.emplace_back(bytes); }

    // Preparing must come first, as an unprepared header is refused. A failed assertion leaves
    // only this helper; the calling test goes on.
    void PrepareAndWrite(Buffer& buffer)
    {
        ASSERT_EQ(waveOutPrepareHeader(device, &buffer.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(device, &buffer.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }

    // Declared first, so the backend is chosen before SetUp opens the device and is given up only
    // after the other members are gone.
    port::ScopedWaveBackend manual{port::WaveBackendKind::Manual};
    // A deque because emplace_back leaves existing elements where they are. Buffer can be neither
    // copied nor moved, and the tests and queued headers keep addresses into it.
    std::deque<Buffer> buffers;
    Reports reports;
    HWAVEOUT device = nullptr;
};

// Queues 400 + 800 + 4 = 1204 bytes and uses them up in two calls that do not match the buffer
// borders. Flags are checked without a wait, since they are set by the time the consume returns.
TEST_F(WaveOutDeviceTest, BuffersFinishInOrderEachReportedOnceOnTheDevicesThread)
{
    Buffer& first = MakeBuffer(400);
    Buffer& second = MakeBuffer(800);
    Buffer& third = MakeBuffer(4);
    PrepareAndWrite(first);
    PrepareAndWrite(second);
    PrepareAndWrite(third);
    EXPECT_EQ(port::WaveOutQueuedCount(device), 3u);

    // 600 bytes: the first is used up, the second only half.
    EXPECT_EQ(port::ManualWaveOutConsume(device, 600), 600u);
    EXPECT_TRUE(first.Flags() & WHDR_DONE);
    EXPECT_FALSE(first.Flags() & WHDR_INQUEUE);
    // The first buffer took 400 of the 600 bytes and this one 200 of its 800. That leaves 600 here
    // and 4 in the third, the 604 of the next call.
    EXPECT_FALSE(second.Flags() & WHDR_DONE);
    EXPECT_TRUE(second.Flags() & WHDR_INQUEUE);

    // Asking for more than is queued takes what there is.
    EXPECT_EQ(port::ManualWaveOutConsume(device, 10'000), 604u);
    ASSERT_TRUE(reports.WaitForReturned(3));
    EXPECT_EQ(port::WaveOutQueuedCount(device), 0u);
    EXPECT_EQ(port::WaveOutPlayedBytes(device), 1204u);

    const auto taken = reports.Taken();
    // Fatal, because the loop would run past the three expected headers if more reports had come.
    ASSERT_EQ(taken.size(), 3u);
    const WAVEHDR* expected[] = {&first.header, &second.header, &third.header};
    for (std::size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(taken[i].header, expected[i]) << "report " << i;
        // Uses the flags copied inside the callback, so it proves that the done bit was set before
        // the report, not merely by now.
        EXPECT_TRUE(taken[i].flagsAtReport & WHDR_DONE) << "report " << i;
        // This rules out a callback made directly from the consume call; the next check rules out
        // a separate thread for each report.
        EXPECT_NE(taken[i].thread, std::this_thread::get_id()) << "report " << i;
        EXPECT_EQ(taken[i].thread, taken[0].thread) << "report " << i;
    }
    // Closing an empty queue succeeds and must not add another completion report.
    ASSERT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    EXPECT_EQ(reports.Count(), 3u);
}

TEST_F(WaveOutDeviceTest, ConsumesWholeSampleFramesOnly)
{
    Buffer& buffer = MakeBuffer(8);
    PrepareAndWrite(buffer);
    // Four-byte frames: 7 bytes asked gives one frame.
    EXPECT_EQ(port::ManualWaveOutConsume(device, 7), 4u);
    // The first call left 4 of the 8 bytes, so this one frame finishes the buffer.
    EXPECT_EQ(port::ManualWaveOutConsume(device, 4), 4u);
    EXPECT_TRUE(buffer.Flags() & WHDR_DONE);
}

// Pauses before writing, which shows that a paused device still accepts buffers. Both manual ways
// of finishing, by bytes and by buffer, must then do nothing.
TEST_F(WaveOutDeviceTest, PauseStopsConsumptionAndRestartResumes)
{
    Buffer& buffer = MakeBuffer(400);
    ASSERT_EQ(waveOutPause(device), MMSYSERR_NOERROR);
    PrepareAndWrite(buffer);
    EXPECT_TRUE(port::WaveOutIsPaused(device));
    EXPECT_EQ(port::ManualWaveOutConsume(device, 400), 0u);
    EXPECT_FALSE(port::ManualWaveOutCompleteNext(device));
    EXPECT_FALSE(buffer.Flags() & WHDR_DONE);

    ASSERT_EQ(waveOutRestart(device), MMSYSERR_NOERROR);
    EXPECT_FALSE(port::WaveOutIsPaused(device));
    // The call that returned false during the pause now finishes the same buffer, so the pause
    // lost nothing from the queue.
    EXPECT_TRUE(port::ManualWaveOutCompleteNext(device));
    EXPECT_TRUE(reports.WaitForReturned(1));
}

// Resets a paused device, so the queue must be emptied even while consumption is stopped. Flags
// and counts are checked before any wait because they must hold when reset returns, while the
// callbacks may come later.
TEST_F(WaveOutDeviceTest, ResetFinishesEveryQueuedBufferBeforeItReturns)
{
    Buffer& first = MakeBuffer(400);
    Buffer& second = MakeBuffer(400);
    Buffer& third = MakeBuffer(400);
    PrepareAndWrite(first);
    PrepareAndWrite(second);
    PrepareAndWrite(third);
    ASSERT_EQ(waveOutPause(device), MMSYSERR_NOERROR);

    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    for (Buffer* buffer : {&first, &second, &third}) {
        EXPECT_TRUE(buffer->Flags() & WHDR_DONE);
        EXPECT_FALSE(buffer->Flags() & WHDR_INQUEUE);
        // Out of the device: the owner may take it back at once.
        EXPECT_EQ(waveOutUnprepareHeader(device, &buffer->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(port::WaveOutQueuedCount(device), 0u);
    // None of the 1200 queued bytes was consumed, so finishing buffers by a reset adds nothing to
    // the played count.
    EXPECT_EQ(port::WaveOutPlayedBytes(device), 0u);

    // The reports still come, in order.
    ASSERT_TRUE(reports.WaitForReturned(3));
    const auto taken = reports.Taken();
    // The indexes are in range: the wait above was fatal, and each counted return has its entry.
    EXPECT_EQ(taken[0].header, &first.header);
    EXPECT_EQ(taken[2].header, &third.header);
}

// Shows that callbacks run without a device lock that the device's own calls need. The hook queues
// its buffer again in rounds 1 to 19 and resets the device in round 20.
TEST_F(WaveOutDeviceTest, CallbackMayWriteUnprepareAndResetWithoutDeadlock)
{
    constexpr int kRounds = 20;
    Buffer& looping = MakeBuffer(40);
    Buffer& resetVictim = MakeBuffer(40);
    std::atomic<int> rounds{0};
    // Each report of `looping` takes it back and writes it again; the last one resets instead.
    reports.onReport = [&](HWAVEOUT dev, WAVEHDR* header) {
        // The final reset reports resetVictim too. Without this filter that report would count as
        // round 21 and reset once more.
        if (header != &looping.header)
            return;
        // Allowed here because the header has left the queue by the time it is reported.
        EXPECT_EQ(waveOutUnprepareHeader(dev, header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        if (++rounds < kRounds) {
            EXPECT_EQ(waveOutPrepareHeader(dev, header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            EXPECT_EQ(waveOutWrite(dev, header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        } else {
            EXPECT_EQ(waveOutReset(dev), MMSYSERR_NOERROR);
        }
    };
    PrepareAndWrite(looping);
    for (int i = 0; i < kRounds; ++i) {
        // Waits for the previous hook to end, so that it has put the buffer back. Otherwise the
        // completion below could find an empty queue. Round 0 waits for nothing.
        ASSERT_TRUE(reports.WaitForReturned(static_cast<std::size_t>(i)));
        if (i + 1 == kRounds)
            PrepareAndWrite(resetVictim);  // queued behind the last round; the reset takes it
        ASSERT_TRUE(port::ManualWaveOutCompleteNext(device)) << "round " << i;
    }
    // Twenty reports of the looping buffer and one of the buffer the reset took.
    ASSERT_TRUE(reports.WaitForReturned(kRounds + 1));
    EXPECT_EQ(rounds, kRounds);
    EXPECT_TRUE(resetVictim.Flags() & WHDR_DONE);
    EXPECT_EQ(reports.Taken().back().header, &resetVictim.header);
    EXPECT_EQ(port::WaveOutQueuedCount(device), 0u);
}

// A refused close must leave the device open and the buffer queued, which the completion after it
// proves.
TEST_F(WaveOutDeviceTest, CloseFailsWhileBuffersAreQueued)
{
    Buffer& buffer = MakeBuffer(400);
    PrepareAndWrite(buffer);
    EXPECT_EQ(waveOutClose(device), WAVERR_STILLPLAYING);
    EXPECT_TRUE(port::WaveOutIsOpen(device));

    ASSERT_TRUE(port::ManualWaveOutCompleteNext(device));
    ASSERT_TRUE(reports.WaitForReturned(1));
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    EXPECT_FALSE(port::WaveOutIsOpen(device));
    // The header is prepared and no longer queued, so this refusal can only come from the closed
    // handle.
    EXPECT_EQ(waveOutWrite(device, &buffer.header, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_INVALHANDLE);
}

// Holds the first callback in its hook, lets two more completions line up behind it, closes the
// device and then lets go. The two waiting reports must be dropped, which leaves a count of 1.
TEST_F(WaveOutDeviceTest, NoReportStartsAfterCloseEvenWhileACallbackIsRunning)
{
    std::mutex gate;
    std::unique_lock held(gate);  // the first callback waits here, as on a lock the closer holds
    std::atomic<bool> entered{false};
    reports.onReport = [&](HWAVEOUT, WAVEHDR*) {
        // Set before blocking, so the test can tell that the callback is inside the hook.
        entered = true;
        std::lock_guard wait(gate);
    };
    Buffer& first = MakeBuffer(40);
    Buffer& second = MakeBuffer(40);
    Buffer& third = MakeBuffer(40);
    PrepareAndWrite(first);
    PrepareAndWrite(second);
    PrepareAndWrite(third);
    ASSERT_TRUE(port::ManualWaveOutCompleteNext(device));
    // Polls the flag because WaitForReturned cannot succeed here: the callback does not return
    // while the gate is held.
    const auto deadline = std::chrono::steady_clock::now() + kDeviceWaitBound;
    while (!entered && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Needed before the close: a first report that had not started yet could be dropped with the
    // others, giving 0 instead of 1.
    ASSERT_TRUE(entered);
    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);  // two more reports now wait

    // Closing must not wait for the blocked callback.
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    // Must precede the wait below, as the callback thread cannot end while the gate is held.
    held.unlock();
    // Once the callback thread has ended, no report can come any more.
    port::WaitForWaveOutCallbacks();
    EXPECT_EQ(reports.Count(), 1u);
}

// Closes from the callback thread itself, where a close that waited for running callbacks would
// wait for itself.
TEST_F(WaveOutDeviceTest, CallbackMayCloseTheDevice)
{
    // Starts as an error, so a hook that never ran cannot pass for a successful close.
    std::atomic<MMRESULT> closeResult{MMSYSERR_ERROR};
    reports.onReport = [&](HWAVEOUT dev, WAVEHDR*) { closeResult = waveOutClose(dev); };
    Buffer& buffer = MakeBuffer(40);
    PrepareAndWrite(buffer);
    ASSERT_TRUE(port::ManualWaveOutCompleteNext(device));
    ASSERT_TRUE(reports.WaitForReturned(1));
    EXPECT_EQ(closeResult, MMSYSERR_NOERROR);
    EXPECT_FALSE(port::WaveOutIsOpen(device));
}

// Calls that the device refuses, and the state each leaves behind.
TEST_F(WaveOutDeviceTest, RefusesHeadersInTheWrongState)
{
    Buffer& buffer = MakeBuffer(40);
    EXPECT_EQ(waveOutWrite(device, &buffer.header, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    // One byte short of the whole header structure.
    EXPECT_EQ(waveOutPrepareHeader(device, &buffer.header, sizeof(WAVEHDR) - 1), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutPrepareHeader(device, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
    // Succeeds, so the refused calls above left the header fit for use.
    PrepareAndWrite(buffer);
    EXPECT_EQ(waveOutWrite(device, &buffer.header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(device, &buffer.header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_TRUE(buffer.Flags() & WHDR_PREPARED);
    // Still one: the refused second write did not queue the header twice.
    EXPECT_EQ(port::WaveOutQueuedCount(device), 1u);

    const auto bogus = reinterpret_cast<HWAVEOUT>(std::uintptr_t{0x7777});
    EXPECT_EQ(waveOutWrite(bogus, &buffer.header, sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutPause(bogus), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutReset(bogus), MMSYSERR_INVALHANDLE);
}

TEST_F(WaveOutDeviceTest, InjectedFaultFailsOneCallOnly)
{
    Buffer& buffer = MakeBuffer(40);
    ASSERT_EQ(waveOutPrepareHeader(device, &buffer.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // Armed after the prepare, so the next write takes the fault. That write queues nothing and
    // leaves the header prepared, so the same call then succeeds.
    port::FailNextWaveOutCall(port::WaveOutCall::Write, MMSYSERR_NOMEM);
    EXPECT_EQ(waveOutWrite(device, &buffer.header, sizeof(WAVEHDR)), MMSYSERR_NOMEM);
    EXPECT_EQ(port::WaveOutQueuedCount(device), 0u);
    EXPECT_EQ(waveOutWrite(device, &buffer.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
}

// A null handle addresses the output device, the open handle its own stream. Both are set before
// either is read, so a shared value would show up as 0x00FF00FF in the first read.
TEST_F(WaveOutDeviceTest, VolumeIsKeptPerDeviceAndPerOpenDevice)
{
    DWORD volume = 0;
    const auto outputDevice = static_cast<HWAVEOUT>(nullptr);  // device id 0
    ASSERT_EQ(waveOutSetVolume(outputDevice, 0x12345678), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutSetVolume(device, 0x00FF00FF), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutGetVolume(outputDevice, &volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, 0x12345678u);
    ASSERT_EQ(waveOutGetVolume(device, &volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, 0x00FF00FFu);
    EXPECT_EQ(waveOutGetVolume(device, nullptr), MMSYSERR_INVALPARAM);
    // Back to full on both channels, so the device's value does not carry over into a later test.
    waveOutSetVolume(outputDevice, 0xFFFFFFFF);
}

TEST(WaveOutOpen, ChecksItsArguments)
{
    // There is no fixture here, so the test chooses the manual backend itself and closes what it
    // opens.
    port::ScopedWaveBackend manual(port::WaveBackendKind::Manual);
    const WAVEFORMATEX good = Pcm16(2, 44100);
    // Edits a copy, so the cases stay independent. The 24-bit case also sets a block align of 2 *
    // 3 = 6 and the matching byte rate, leaving the sample size as the only reason to refuse.
    auto with = [&](auto change) {
        WAVEFORMATEX format = good;
        change(format);
        return format;
    };
    struct Case {
        const char* name;
        WAVEFORMATEX format;
        UINT deviceId;
        DWORD flags;
        MMRESULT expected;
    };
    const Case cases[] = {
        {"good", good, WAVE_MAPPER, CALLBACK_NULL, MMSYSERR_NOERROR},
        {"device 0", good, 0, CALLBACK_NULL, MMSYSERR_NOERROR},
        {"the null device", good, port::kNullWaveDeviceId, CALLBACK_NULL, MMSYSERR_NOERROR},
        {"device 2", good, 2, CALLBACK_NULL, MMSYSERR_BADDEVICEID},
        {"not PCM", with([](auto& f) { f.wFormatTag = 2; }), WAVE_MAPPER, CALLBACK_NULL, WAVERR_BADFORMAT},
        {"24 bits", with([](auto& f) { f.wBitsPerSample = 24; f.nBlockAlign = 6; f.nAvgBytesPerSec = 44100 * 6; }),
         WAVE_MAPPER, CALLBACK_NULL, WAVERR_BADFORMAT},
        {"6 channels", with([](auto& f) { f.nChannels = 6; }), WAVE_MAPPER, CALLBACK_NULL, WAVERR_BADFORMAT},
        {"wrong block align", with([](auto& f) { f.nBlockAlign = 2; }), WAVE_MAPPER, CALLBACK_NULL, WAVERR_BADFORMAT},
        {"wrong byte rate", with([](auto& f) { f.nAvgBytesPerSec = 1; }), WAVE_MAPPER, CALLBACK_NULL, WAVERR_BADFORMAT},
        {"function without one", good, WAVE_MAPPER, CALLBACK_FUNCTION, MMSYSERR_INVALPARAM},
        {"window callback", good, WAVE_MAPPER, 0x00010000, MMSYSERR_NOTSUPPORTED},
    };
    for (const Case& c : cases) {
        HWAVEOUT device = nullptr;
        // No case passes a callback function. That suits CALLBACK_NULL, but makes
        // CALLBACK_FUNCTION an invalid parameter.
        EXPECT_EQ(waveOutOpen(&device, c.deviceId, &c.format, DWORD_PTR{0}, 0, c.flags), c.expected) << c.name;
        if (c.expected == MMSYSERR_NOERROR) {
            EXPECT_TRUE(port::WaveOutIsOpen(device)) << c.name;
            EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR) << c.name;
        }
    }
    // A format query opens nothing.
    HWAVEOUT untouched = nullptr;
    EXPECT_EQ(waveOutOpen(&untouched, WAVE_MAPPER, &good, DWORD_PTR{0}, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    EXPECT_EQ(untouched, nullptr);
    EXPECT_EQ(waveOutOpen(&untouched, WAVE_MAPPER, nullptr, DWORD_PTR{0}, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    // The open that follows has valid arguments, so its error comes from the injected fault alone,
    // and the handle stays null.
    port::FailNextWaveOutCall(port::WaveOutCall::Open, MMSYSERR_ALLOCATED);
    EXPECT_EQ(waveOutOpen(&untouched, WAVE_MAPPER, &good, DWORD_PTR{0}, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    EXPECT_EQ(untouched, nullptr);
}

}  // namespace

// The wave-out backends that run on their own: the null device at real time, SDL, the fallback
// from SDL to the null device, and the choice of backend.
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "port/waveout/control.h"
#include "port/waveout/waveout.h"
#include "port/win32/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/scoped_env.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBackendWaitBound = 30s;

WAVEFORMATEX Mono16(DWORD rate)
{
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 2;
    format.nAvgBytesPerSec = rate * 2;
    return format;
}

using testsupport::ScopedEnvVar;

// Opens a device, plays one buffer of silence and measures how long it took to finish.
class TimedPlay {
public:
    explicit TimedPlay(DWORD rate) : m_format(Mono16(rate)) {}

    MMRESULT Open()
    {
        return waveOutOpen(&device, WAVE_MAPPER, &m_format, &TimedPlay::Callback,
                           reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
    }

    // Plays `ms` of sound; empty when it did not finish within the generous bound.
    std::optional<Clock::duration> Play(int ms)
    {
        const auto start = Write(ms);
        if (!start)
            return std::nullopt;
        return WaitUntilFinished(*start);
    }

    // Writes `ms` of sound; when it was written, or empty.
    std::optional<Clock::time_point> Write(int ms)
    {
        m_data.assign(m_format.nAvgBytesPerSec * ms / 1000, 0);
        m_header = WAVEHDR{};
        m_header.lpData = m_data.data();
        m_header.dwBufferLength = static_cast<DWORD>(m_data.size());
        if (waveOutPrepareHeader(device, &m_header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
            return std::nullopt;
        const auto start = Clock::now();
        if (waveOutWrite(device, &m_header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
            return std::nullopt;
        return start;
    }

    // How long after `start` the buffer written last finished; empty when it did not.
    std::optional<Clock::duration> WaitUntilFinished(Clock::time_point start)
    {
        std::unique_lock lock(m_mutex);
        if (!m_finished.wait_for(lock, kBackendWaitBound, [this] { return m_done; }))
            return std::nullopt;
        m_done = false;
        return Clock::now() - start;
    }

    ~TimedPlay()
    {
        if (device) {
            waveOutReset(device);
            waveOutClose(device);
        }
        port::WaitForWaveOutCallbacks();  // a report of the reset may still be running
    }

    HWAVEOUT device = nullptr;

private:
    static void Callback(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR)
    {
        auto* self = reinterpret_cast<TimedPlay*>(instance);
        std::lock_guard lock(self->m_mutex);
        if (message == MM_WOM_DONE)
            self->m_done = true;
        self->m_finished.notify_all();
    }

    WAVEFORMATEX m_format;
    std::vector<char> m_data;
    WAVEHDR m_header{};
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
};

TEST(WaveOutNullBackend, ConsumesAtRealTime)
{
    port::ScopedWaveBackend null(port::WaveBackendKind::Null);
    TimedPlay play(8000);
    ASSERT_EQ(play.Open(), MMSYSERR_NOERROR);
    EXPECT_EQ(port::WaveBackendOf(play.device), port::WaveBackendKind::Null);
    // Each buffer is written right after the last one finished, while the device is between two
    // of its ticks: the silence before a write is not owed to the sound after it.
    for (int buffer = 0; buffer < 3; ++buffer) {
        const auto took = play.Play(120);
        ASSERT_TRUE(took.has_value()) << "buffer " << buffer << " never finished";
        // A device playing at real time cannot finish 120 ms of sound sooner.
        EXPECT_GE(*took, 115ms) << "buffer " << buffer;
    }
}

TEST(WaveOutNullBackend, APauseInsideABufferHoldsItsEndBackByThePause)
{
    port::ScopedWaveBackend null(port::WaveBackendKind::Null);
    TimedPlay play(8000);
    ASSERT_EQ(play.Open(), MMSYSERR_NOERROR);
    const auto start = play.Write(200);
    ASSERT_TRUE(start.has_value());
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(waveOutPause(play.device), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(waveOutRestart(play.device), MMSYSERR_NOERROR);
    const auto took = play.WaitUntilFinished(*start);
    ASSERT_TRUE(took.has_value()) << "the buffer never finished";
    // 200 ms of sound and a 300 ms pause in between cannot end sooner.
    EXPECT_GE(*took, 495ms);
}

TEST(WaveOutNullBackend, TimePlayedFromAResetBufferIsNotOwedToTheNext)
{
    port::ScopedWaveBackend null(port::WaveBackendKind::Null);
    TimedPlay play(8000);
    ASSERT_EQ(play.Open(), MMSYSERR_NOERROR);
    ASSERT_TRUE(play.Write(1000).has_value());
    std::this_thread::sleep_for(150ms);
    ASSERT_EQ(waveOutReset(play.device), MMSYSERR_NOERROR);
    ASSERT_TRUE(play.WaitUntilFinished(Clock::now()).has_value()) << "the reset buffer was not reported";
    // The next buffer plays whole, however long the last one had played.
    const auto took = play.Play(120);
    ASSERT_TRUE(took.has_value()) << "the next buffer never finished";
    EXPECT_GE(*took, 115ms);
}

TEST(WaveOutNullBackend, ItsDeviceIdOpensItWhateverTheChoice)
{
    port::ScopedWaveBackend manual(port::WaveBackendKind::Manual);
    const WAVEFORMATEX format = Mono16(8000);
    HWAVEOUT device = nullptr;
    ASSERT_EQ(waveOutOpen(&device, port::kNullWaveDeviceId, &format, DWORD_PTR{0}, 0, CALLBACK_NULL),
              MMSYSERR_NOERROR);
    EXPECT_EQ(port::WaveBackendOf(device), port::WaveBackendKind::Null);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST(WaveOutPrepare, ReadiesOnlySdlAndAFailedStartLeavesTheFallbackAsItWas)
{
    for (const auto kind : {port::WaveBackendKind::Null, port::WaveBackendKind::Manual}) {
        port::ScopedWaveBackend choice(kind);
        EXPECT_FALSE(port::PrepareWaveOutput()) << "nothing to ready for backend " << static_cast<int>(kind);
    }
    ScopedEnvVar driver("SDL_AUDIODRIVER", "no-such-driver");
    port::ScopedWaveBackend sdl(port::WaveBackendKind::Sdl);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(port::PrepareWaveOutput()) << "no such driver starts";
    TimedPlay play(8000);
    ASSERT_EQ(play.Open(), MMSYSERR_NOERROR);
    EXPECT_EQ(port::WaveBackendOf(play.device), port::WaveBackendKind::Null);
    testing::internal::GetCapturedStderr();
}

TEST(WaveOutSdlBackend, FallsBackToTheNullDeviceWhenNoAudioDeviceOpens)
{
    ScopedEnvVar driver("SDL_AUDIODRIVER", "no-such-driver");
    port::ScopedWaveBackend sdl(port::WaveBackendKind::Sdl);
    testing::internal::CaptureStderr();
    std::optional<Clock::duration> took;
    for (int attempt = 0; attempt < 2; ++attempt) {
        TimedPlay play(8000);
        ASSERT_EQ(play.Open(), MMSYSERR_NOERROR) << "attempt " << attempt;
        EXPECT_EQ(port::WaveBackendOf(play.device), port::WaveBackendKind::Null) << "attempt " << attempt;
        took = play.Play(40);
    }
    const std::string notices = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(took.has_value()) << "the fallback device does not play";
    // Said once per process: an earlier test in the same process may have said it already.
    std::size_t lines = 0;
    for (std::size_t at = notices.find("null device"); at != std::string::npos;
         at = notices.find("null device", at + 1))
        ++lines;
    EXPECT_LE(lines, 1u) << notices;
}

// Runs the helper (two plays in one run) with SDL_AUDIODRIVER set to `driver`; what it printed
// on stderr, or empty with a failure when it did not end well.
std::string StderrOfTwoPlays(const char* driver)
{
    ScopedEnvVar setting("SDL_AUDIODRIVER", driver);
    testsupport::ScopedTempDir dir;
    const std::string errors = (dir / "stderr.txt").string();
    // The shell only redirects; the paths travel as its arguments.
    const auto pid = port::StartProcess(
        "/bin/sh", {"-c", "err=\"$1\"; shift; exec \"$@\" 2> \"$err\"", "sh", errors, WAVEOUT_RUN_HELPER});
    if (!pid) {
        ADD_FAILURE() << "cannot start the helper";
        return {};
    }
    // Two short plays; the bound only catches a hang (sanitizer builds on a loaded machine are slow).
    const auto status = port::WaitForProcessExit(*pid, 300s);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "driver " << driver;
    std::ifstream in(errors);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(WaveOutSdlBackend, ARunSaysOnceThatItHasNoDeviceAndNothingElse)
{
    const std::string notice = "waveout: no SDL audio device";
    // A driver that does not exist never opens; ALSA opens only where there is a sound card, and
    // its own complaints about a missing card stay off stderr.
    const struct {
        const char* driver;
        bool alwaysFails;
    } cases[] = {{"no-such-driver", true}, {"alsa", false}};
    for (const auto& c : cases) {
        const auto lines = Lines(StderrOfTwoPlays(c.driver));
        std::size_t notices = 0;
        for (const std::string& line : lines) {
            EXPECT_EQ(line.rfind(notice, 0), 0u) << "driver " << c.driver << " printed: " << line;
            notices += line.rfind(notice, 0) == 0;
        }
        if (c.alwaysFails)
            EXPECT_EQ(notices, 1u) << "driver " << c.driver;
        else
            EXPECT_LE(notices, 1u) << "driver " << c.driver;
    }
}

TEST(WaveOutSdlBackend, PlaysThroughSdlsDummyDriver)
{
    ScopedEnvVar driver("SDL_AUDIODRIVER", "dummy");
    port::ScopedWaveBackend sdl(port::WaveBackendKind::Sdl);
    TimedPlay play(8000);
    ASSERT_EQ(play.Open(), MMSYSERR_NOERROR);
    ASSERT_EQ(port::WaveBackendOf(play.device), port::WaveBackendKind::Sdl);
    EXPECT_TRUE(play.Play(40).has_value()) << "SDL never took the buffer";
}

TEST(WaveOutBackendChoice, FollowsTheSetterThenTheEnvironment)
{
    struct Case {
        port::WaveBackendKind set;
        const char* environment;
        port::WaveBackendKind expected;
    };
    using Kind = port::WaveBackendKind;
    const Case cases[] = {
        {Kind::FromEnvironment, nullptr, Kind::Sdl},
        {Kind::FromEnvironment, "null", Kind::Null},
        {Kind::FromEnvironment, "sdl", Kind::Sdl},
        {Kind::FromEnvironment, "manual", Kind::Manual},
        {Kind::Null, "sdl", Kind::Null},
        {Kind::Manual, "null", Kind::Manual},
    };
    for (const Case& c : cases) {
        ScopedEnvVar audio("TOVALU_AUDIO", c.environment);
        port::ScopedWaveBackend choice(c.set);
        EXPECT_EQ(port::ResolvedWaveBackend(), c.expected)
            << "set " << static_cast<int>(c.set) << ", TOVALU_AUDIO " << (c.environment ? c.environment : "unset");
    }
}

}  // namespace

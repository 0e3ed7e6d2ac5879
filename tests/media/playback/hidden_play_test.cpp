// A play whose picture is hidden for a while (a dialog over the window, another program in front)
// plays its sound on and decodes no pictures meanwhile; shown again it must look like a play that
// was never hidden: the first picture drawn is the one at the sound's time, and later ones keep
// their pace. The real media source, player and synchroniser run against a sound clock that moves
// only when the test moves it, and every picture of the clip shows its own number, so what is
// drawn is held against the clock whatever the machine's speed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "media/input/mem_stream.h"
#include "media/playback/audio_output.h"
#include "media/playback/av_player.h"
#include "media/playback/av_sync.h"
#include "media/playback/video_output.h"
#include "media/playback/window_messages.h"
#include "platform/text.h"
#include "port/win32/messages.h"
#include "tests/media/media_fixtures.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

// Each picture shows its number as four 16x16 squares side by side, the lowest base-16 digit
// first, each digit as the grey level 24 + 12 x digit: flat squares survive the encoder within a
// level or two.
constexpr int kSquare = 16;
constexpr int kDigits = 4;
constexpr int kGreyBase = 24;
constexpr int kGreyStep = 12;

std::filesystem::path CountingClip(int framesPerSecond, double keySeconds, int seconds)
{
    static std::mutex mutex;
    static testsupport::ScopedTempDir folder;
    static std::map<std::tuple<int, double, int>, std::filesystem::path> made;
    std::lock_guard guard(mutex);
    const auto key = std::make_tuple(framesPerSecond, keySeconds, seconds);
    if (const auto found = made.find(key); found != made.end())
        return found->second;
    const std::string rate = std::to_string(framesPerSecond);
    const std::string duration = std::to_string(seconds);
    const std::filesystem::path out =
        folder / ("count-" + rate + "-" + std::to_string(static_cast<int>(keySeconds * 1000)) + "-" + duration + ".mp4");
    const std::string picture = "nullsrc=s=" + std::to_string(kSquare * kDigits) + "x" + std::to_string(kSquare) +
                                ":r=" + rate + ":d=" + duration + ",geq=lum='" + std::to_string(kGreyBase) + "+" +
                                std::to_string(kGreyStep) + "*mod(floor(N/pow(16,floor(X/" + std::to_string(kSquare) +
                                "))),16)':cb=128:cr=128";
    try {
        mediatest::RunFfmpegQuietly(
            {"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + duration,
             "-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-preset", "ultrafast", "-g",
             std::to_string(std::max(1, static_cast<int>(std::lround(keySeconds * framesPerSecond)))),
             "-sc_threshold", "0", "-c:a", "aac", "-b:a", "48k", "-ac", "2", "-movflags", "+faststart", out.string()});
    } catch (const std::exception&) {
        return {};
    }
    made[key] = out;
    return out;
}

int PictureNumber(const PlaneView& picture)
{
    int number = 0;
    for (int digit = kDigits - 1; digit >= 0; --digit) {
        const int grey = picture.y[(kSquare / 2) * picture.pitchY + digit * kSquare + kSquare / 2];
        const int value = std::clamp((grey - kGreyBase + kGreyStep / 2) / kGreyStep, 0, 15);
        number = number * 16 + value;
    }
    return number;
}

// The sound device, with a clock that moves only when the test moves it: buffers written are
// heard in order, each done once the clock has passed its end.
class SteppedAudio : public CAudioOutput {
public:
    explicit SteppedAudio(int startMs) : m_clock(startMs) {}

    void Close() override {}
    bool Open(int sampleRate, int channels, int bitsPerSample, double, int maxQueued) override
    {
        std::lock_guard guard(m_mutex);
        m_bytesPerSecond = sampleRate * channels * (bitsPerSample / 8);
        m_maxQueued = maxQueued;
        return m_bytesPerSecond > 0;
    }
    int GetQueuedCount() override
    {
        std::lock_guard guard(m_mutex);
        return static_cast<int>(m_queued.size());
    }
    bool Write(PcmBuffer data, int timeMs) override
    {
        std::lock_guard guard(m_mutex);
        m_queued.push_back({timeMs, static_cast<int>(static_cast<std::int64_t>(data.size()) * 1000 / m_bytesPerSecond)});
        return static_cast<int>(m_queued.size()) < m_maxQueued;
    }
    void Reclaim() override
    {
        std::lock_guard guard(m_mutex);
        while (!m_queued.empty() && m_queued.front().done)
            m_queued.pop_front();
    }
    int GetPosition() override { return m_clock; }
    std::optional<int> GetPlayedPosition() override { return m_clock.load(); }
    void Pause() override {}
    void Resume() override {}
    void Flush() override
    {
        std::lock_guard guard(m_mutex);
        m_queued.clear();
    }
    void StartPrebuffered() override {}
    void HoldClockAtSoundEnd() override {}

    // Moves the clock on; answers how many buffers it finished (each would tell the player).
    int Advance(int ms)
    {
        std::lock_guard guard(m_mutex);
        m_clock += ms;
        int finished = 0;
        for (Buffer& buffer : m_queued) {
            if (!buffer.done && buffer.timeMs + buffer.lengthMs <= m_clock) {
                buffer.done = true;
                ++finished;
            }
        }
        return finished;
    }
    int Clock() const { return m_clock; }

private:
    struct Buffer {
        int timeMs;
        int lengthMs;
        bool done = false;
    };
    std::mutex m_mutex;
    std::deque<Buffer> m_queued;
    std::atomic<int> m_clock;
    int m_bytesPerSecond = 0;
    int m_maxQueued = 1;
};

struct Drawn {
    int number;
    int clockMs;
};

// Records the number of every picture drawn and the clock at that moment.
class NumberedScreen : public CVideoOutput {
public:
    explicit NumberedScreen(const SteppedAudio& clock) : CVideoOutput(nullptr), m_clock(clock) {}

    bool DrawPlanes(const PlaneView& picture) override
    {
        std::lock_guard guard(m_mutex);
        m_drawn.push_back({PictureNumber(picture), m_clock.Clock()});
        return true;
    }
    std::vector<Drawn> DrawnSoFar()
    {
        std::lock_guard guard(m_mutex);
        return m_drawn;
    }

private:
    const SteppedAudio& m_clock;
    std::mutex m_mutex;
    std::vector<Drawn> m_drawn;
};

// Counts the pictures the source hands over: decoding while hidden is work for nothing.
class CountingSync : public CAVSync {
public:
    using CAVSync::CAVSync;
    int QueueVideoFrame(VideoFrame* frame) override
    {
        ++handedOver;
        return CAVSync::QueueVideoFrame(frame);
    }
    std::atomic<int> handedOver{0};
};

enum class Input { File, Download };

struct HiddenCase {
    const char* name;
    int framesPerSecond;
    double keySeconds;  // between key pictures
    int hiddenMs;
    Input input = Input::File;
    int basePosition = 0;  // a later segment of a live play starts here
};

void PrintTo(const HiddenCase& c, std::ostream* out)
{
    *out << c.name;
}

constexpr int kShownBeforeMs = 4000;
constexpr int kShownAfterMs = 3000;
constexpr int kVisibleStepMs = 10;
constexpr int kHiddenStepMs = 100;

class HiddenPlayTest : public ::testing::TestWithParam<HiddenCase> {
protected:
    void SetUp() override
    {
        m_window = port::RegisterWindow([this](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == WM_PLAYER_STREAMINFO) {
                const auto* info = reinterpret_cast<StreamInfo*>(wParam);
                m_flags = info->pFlowFlags;
                m_audio->Open(info->nSampleRate, info->nChannels, info->nBitsPerSample, 0.5,
                              static_cast<int>(info->fFrameRate));
                m_sync = std::make_unique<CountingSync>(m_screen.get(), m_audio.get(), info);
                m_player->SetSync(m_sync.get());
                *reinterpret_cast<IAVSync**>(lParam) = m_sync.get();
                return 1;
            }
            if (message == WM_PLAYER_END) {
                m_ended = true;
                return 1;
            }
            return 0;
        });
        ASSERT_NE(m_window, nullptr);
    }
    void TearDown() override
    {
        if (m_player) {
            m_player->Stop();
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (m_started && !m_ended && std::chrono::steady_clock::now() < deadline)
                m_loop.WaitAndPump(50ms);
            if (m_started && !m_ended) {
                // A source that never ended still uses all of these.
                ADD_FAILURE() << "the source did not end";
                (void)m_player.release();
                (void)m_sync.release();
                (void)m_screen.release();
                (void)m_audio.release();
            }
        }
        DestroyWindow(m_window);
    }

    bool Start(const HiddenCase& c, const std::filesystem::path& clip)
    {
        m_audio = std::make_unique<SteppedAudio>(c.basePosition);
        m_screen = std::make_unique<NumberedScreen>(*m_audio);
        m_player = std::make_unique<CAVPlayer>(m_window, nullptr);
        MediaOpenParams params;
        params.nBasePosition = c.basePosition;
        if (c.input == Input::Download) {
            // The whole file already downloaded: the program's own MP4 reader takes it.
            const std::string bytes = mediatest::ReadFileBytes(clip);
            auto stream = std::make_shared<CMemStream>(false, 1 << 16, nullptr);
            stream->SetTotalSize(static_cast<std::int64_t>(bytes.size()));
            constexpr std::size_t kChunk = 64 * 1024;
            for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
                const std::size_t size = std::min(kChunk, bytes.size() - at);
                void* chunk = std::malloc(size);
                std::memcpy(chunk, bytes.data() + at, size);
                stream->Push(static_cast<std::int64_t>(at), chunk, static_cast<int>(size));
            }
            params.nSourceType = 1;
            params.pStream = std::move(stream);
            m_started = m_player->Open(&params) && m_player->OpenMemStream() == 1;
        } else {
            params.nSourceType = 2;
            m_started = m_player->Open(&params) && m_player->OpenFile(Utf8ToWide(clip.string())) == 1;
        }
        if (!m_started)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!m_sync && !m_ended && std::chrono::steady_clock::now() < deadline)
            m_loop.WaitAndPump(50ms);
        return m_sync && WaitUntilSettled();
    }

    // The source has done all it can until the clock moves: it wants neither sound (the device
    // is full) nor a picture (the next one waits for its time, or is not wanted while hidden).
    bool WaitUntilSettled()
    {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (m_ended)
                return false;
            if (m_flags[FLOW_PICTURE_WANTED] == 0 && m_flags[FLOW_SOUND_WANTED] == 0)
                return true;
            std::this_thread::sleep_for(200us);
        }
        ADD_FAILURE() << "not settled: picture wanted " << m_flags[FLOW_PICTURE_WANTED] << ", sound wanted "
                      << m_flags[FLOW_SOUND_WANTED] << ", pictures handed over " << m_sync->handedOver
                      << ", queued in the device " << m_audio->GetQueuedCount() << ", clock " << m_audio->Clock();
        return false;
    }

    // Plays `ms` of the clock in steps: each finished buffer is told to the player, as the
    // device's callback does, and a picture that falls due is presented, as the source's timed
    // wake does.
    bool Play(int ms, int stepMs)
    {
        for (int played = 0; played < ms; played += stepMs) {
            for (int done = m_audio->Advance(stepMs); done > 0; --done)
                m_player->FeedAudio(nullptr);
            m_player->OnTimer();
            if (!WaitUntilSettled())
                return false;
        }
        return true;
    }

    port::MessageLoop m_loop;
    HWND m_window = nullptr;
    std::unique_ptr<SteppedAudio> m_audio;
    std::unique_ptr<NumberedScreen> m_screen;
    std::unique_ptr<CAVPlayer> m_player;
    std::unique_ptr<CountingSync> m_sync;
    std::atomic<std::int32_t>* m_flags = nullptr;
    bool m_started = false;
    bool m_ended = false;
};

TEST_P(HiddenPlayTest, ShownAgainThePictureIsAtTheSoundsTimeAndKeepsItsPace)
{
    const HiddenCase& c = GetParam();
    // Sound is decoded up to a second for each ten pictures a second ahead of the clock.
    const int seconds = (kShownBeforeMs + c.hiddenMs + kShownAfterMs) / 1000 + c.framesPerSecond / 10 + 2;
    const std::filesystem::path clip = CountingClip(c.framesPerSecond, c.keySeconds, seconds);
    ASSERT_FALSE(clip.empty()) << "ffmpeg could not make the clip";
    ASSERT_TRUE(Start(c, clip));
    const int intervalMs = 1000 / c.framesPerSecond;
    // A picture drawn is never later than its interval and the lateness tolerance, and never
    // earlier than the synchroniser's lead, give or take one step of the clock.
    const int mostBehindMs = -(intervalMs + CAVSync::kInitialToleranceMs + kVisibleStepMs);
    const int mostAheadMs = CAVSync::kAheadMs + kVisibleStepMs;
    const auto gap = [&](const Drawn& d) { return d.number * 1000 / c.framesPerSecond - (d.clockMs - c.basePosition); };

    ASSERT_TRUE(Play(kShownBeforeMs, kVisibleStepMs));
    const std::size_t drawnBeforeHiding = m_screen->DrawnSoFar().size();
    ASSERT_GE(drawnBeforeHiding, static_cast<std::size_t>(c.framesPerSecond * kShownBeforeMs / 1000 * 9 / 10));

    m_player->SetVideoVisible(false);
    const int handedBeforeHiding = m_sync->handedOver;
    ASSERT_TRUE(Play(c.hiddenMs, kHiddenStepMs));
    EXPECT_EQ(m_screen->DrawnSoFar().size(), drawnBeforeHiding) << "drawn while hidden";
    EXPECT_LE(m_sync->handedOver - handedBeforeHiding, 2) << "pictures decoded while hidden";

    const int shownAt = m_audio->Clock();
    m_player->SetVideoVisible(true);
    m_player->OnTimer();
    ASSERT_TRUE(WaitUntilSettled());
    ASSERT_TRUE(Play(kShownAfterMs, kVisibleStepMs));

    const std::vector<Drawn> drawn = m_screen->DrawnSoFar();
    ASSERT_GT(drawn.size(), drawnBeforeHiding) << "nothing drawn once shown again";
    const std::vector<Drawn> after(drawn.begin() + static_cast<std::ptrdiff_t>(drawnBeforeHiding), drawn.end());
    // The right picture at once: drawn before the clock moved on from the moment it was shown.
    EXPECT_LE(after.front().clockMs, shownAt + kVisibleStepMs);
    for (const Drawn& d : drawn) {
        const int gapMs = gap(d);
        ASSERT_TRUE(gapMs >= mostBehindMs && gapMs <= mostAheadMs)
            << "picture " << d.number << " drawn at " << d.clockMs << " ms is " << gapMs << " ms from the sound ("
            << (d.clockMs >= shownAt ? "after" : "before") << " the picture was shown again at " << shownAt << " ms)";
    }
    // Its pace: every picture of the stretch after, none held back.
    EXPECT_GE(after.size(), static_cast<std::size_t>(c.framesPerSecond * kShownAfterMs / 1000 * 9 / 10));
}

const HiddenCase kHiddenCases[] = {
    {"key_10s_hidden_15s", 25, 10.0, 15000},
    {"key_2s_hidden_5s", 25, 2.0, 5000},
    {"key_2s_hidden_1s", 25, 2.0, 1000},
    {"key_half_second_60fps_hidden_12s", 60, 0.5, 12000},
    {"key_10s_60fps_hidden_65s", 60, 10.0, 65000},
    // No key picture after the first: what piles up beyond a minute is decoded unseen.
    {"one_key_picture_hidden_70s", 25, 1000.0, 70000},
    {"downloaded_key_2s_hidden_12s", 25, 2.0, 12000, Input::Download},
    {"live_segment_key_10s_hidden_15s", 25, 10.0, 15000, Input::File, 6000},
};

std::string HiddenCaseName(const ::testing::TestParamInfo<HiddenCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Hides, HiddenPlayTest, ::testing::ValuesIn(kHiddenCases), HiddenCaseName);

}  // namespace

#include "tools/playfile/local_play.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "media/av_sync.h"
#include "media/wave_audio_output.h"
#include "media/display_settings.h"
#include "port/framework/framework.h"
#include "port/framework/screen.h"
#include "port/win32/messages.h"
#include "service/headless_main_window.h"
#include "service/media_engine.h"
#include "service/play_session.h"
#include "service/play_session_types.h"

namespace {

using namespace std::chrono_literals;

// Pictures in the first second are not counted in the A/V gap: the clock is still settling.
constexpr int kGapSettleMs = 1000;
constexpr auto kExtraPlayTime = 30s;

// What the synchroniser saw; owned here because the session deletes its synchroniser when the
// source ends.
struct PlayCounters {
    std::atomic<int> framesDecoded{0};
    std::atomic<int> framesDrawn{0};
    std::atomic<int> maxGapMs{0};
    std::atomic<std::uint64_t> decodedAudioBytes{0};
};

// The synchroniser, counting what passes through it.
class CountingSync : public CAVSync {
public:
    CountingSync(CVideoOutput* video, CAudioOutput* audio, const StreamInfo* info, PlayCounters& counters)
        : CAVSync(video, audio, info), m_counters(counters)
    {
    }

    int QueueVideoFrame(VideoFrame* frame) override
    {
        ++m_counters.framesDecoded;
        if (frame) {
            m_pictureTime = frame->nTime;
            if (m_firstPictureTime < 0)
                m_firstPictureTime = frame->nTime;
        }
        return CAVSync::QueueVideoFrame(frame);
    }

    int PresentVideo(bool visible, bool force) override
    {
        const int drawn = CAVSync::PresentVideo(visible, force);
        if (drawn == 1) {
            ++m_counters.framesDrawn;
            const int time = m_pictureTime;
            if (time >= m_firstPictureTime + kGapSettleMs) {
                const int gap = std::abs(time - GetAudioPosition());
                int seen = m_counters.maxGapMs;
                while (gap > seen && !m_counters.maxGapMs.compare_exchange_weak(seen, gap)) {
                }
            }
        }
        return drawn;
    }

    void QueueAudio(AudioBlock* block) override
    {
        if (block && block->nBytes > 0)
            m_counters.decodedAudioBytes += static_cast<std::uint64_t>(block->nBytes);
        CAVSync::QueueAudio(block);
    }

private:
    PlayCounters& m_counters;
    std::atomic<int> m_pictureTime{0};
    std::atomic<int> m_firstPictureTime{-1};
};

// The session's objects over the media layer, with a counting synchroniser and a handle on the
// audio output for the bytes it wrote.
class PlayfileMedia : public CMediaEngine {
public:
    explicit PlayfileMedia(PlayCounters& counters) : m_counters(counters) {}

    std::unique_ptr<CAVSync> CreateSync(CVideoOutput* video, CAudioOutput* audio, const StreamInfo* info) override
    {
        return std::make_unique<CountingSync>(video, audio, info, m_counters);
    }

    std::unique_ptr<CAudioOutput> CreateAudioOutput(HWND notifyWindow, CMsgListener* listener) override
    {
        auto output = CMediaEngine::CreateAudioOutput(notifyWindow, listener);
        m_audio = dynamic_cast<CWaveAudioOutput*>(output.get());
        return output;
    }

    std::uint64_t AudioBytesWritten() const { return m_audio ? m_audio->BytesWritten() : 0; }

private:
    PlayCounters& m_counters;
    CWaveAudioOutput* m_audio = nullptr;
};

// Plays through the play session, with a headless main window polling it as the main timer does.
PlayReport RunSession(const PlayOptions& options, port::MessageLoop& loop)
{
    PlayReport report;
    PlayCounters counters;
    PlayfileMedia media(counters);
    CHeadlessMainWindow window;
    {
        CPlaySession session(nullptr, window.Handle(), SessionParams{}, &media, {});
        window.Attach(&session);
        // The whole emulated screen is the video area, the picture fitted into it.
        const port::framework::Screen& screen = port::framework::Screen::Instance();
        DisplaySettings layout;
        layout.nAreaWidth = layout.nScreenWidth = screen.Width();
        layout.nAreaHeight = layout.nScreenHeight = screen.Height();
        layout.nZoomMode = 1;
        session.SetVideoLayout(&layout);
        window.StartTimer();
        if (!window.StartPlay(options.file.wstring(), OPEN_LOCAL_FILE)) {
            window.Attach(nullptr);
            report.endCode = AVSRC_ERR_OPEN;
            return report;
        }
        auto deadline = std::chrono::steady_clock::now() + kExtraPlayTime;
        bool deadlineFromDuration = false;
        bool seekSent = !options.seekMs.has_value();
        while (!window.HasResult()) {
            loop.WaitAndPump(20ms);
            if (!deadlineFromDuration && window.OpenedStream()) {
                deadline = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(window.OpenedDurationMs()) + kExtraPlayTime;
                deadlineFromDuration = true;
            }
            if (!seekSent && window.OpenedStream()) {
                session.SeekTo(*options.seekMs);
                seekSent = true;
            }
            if (std::chrono::steady_clock::now() > deadline && !report.timedOut) {
                report.timedOut = true;
                session.Stop();
            }
        }
        window.Attach(nullptr);
        // The audio output belongs to the session: read it while the session lives.
        report.audioBytes = media.AudioBytesWritten();
    }
    report.endCode = window.Result()->nType;
    report.durationMs = window.OpenedDurationMs();
    if (window.OpenedStream()) {
        report.sampleRate = window.OpenedStream()->nSampleRate;
        report.channels = window.OpenedStream()->nChannels;
    }
    report.framesDecoded = counters.framesDecoded;
    report.framesDrawn = counters.framesDrawn;
    report.maxAvGapMs = counters.maxGapMs;
    report.decodedAudioBytes = counters.decodedAudioBytes;
    return report;
}

}  // namespace

PlayReport PlayLocalFile(const PlayOptions& options)
{
    port::MessageLoop loop;
    Context_Init("playfile", "1", 0, "", 0);
    const PlayReport report = RunSession(options, loop);
    Context_Done();
    return report;
}

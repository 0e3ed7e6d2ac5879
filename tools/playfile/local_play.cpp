#include "tools/playfile/local_play.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "media/av_player.h"
#include "media/av_sync.h"
#include "media/display_settings.h"
#include "media/video_output.h"
#include "media/wave_audio_output.h"
#include "media/window_messages.h"
#include "platform/msg_listener.h"
#include "port/framework/framework.h"
#include "port/framework/screen.h"
#include "port/waveout/control.h"
#include "port/win32/messages.h"

namespace {

using namespace std::chrono_literals;

constexpr UINT WM_PLAYFILE_SEEK = WM_USER + 0x300;
// Pictures in the first second are not counted in the A/V gap: the clock is still settling.
constexpr int kGapSettleMs = 1000;
constexpr auto kDrainLimit = 10s;
constexpr auto kExtraPlayTime = 30s;

// The synchroniser, counting what passes through it.
class CountingSync : public CAVSync {
public:
    using CAVSync::CAVSync;

    int QueueVideoFrame(VideoFrame* frame) override
    {
        ++framesDecoded;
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
            ++framesDrawn;
            const int time = m_pictureTime;
            if (time >= m_firstPictureTime + kGapSettleMs) {
                const int gap = std::abs(time - GetAudioPosition());
                int seen = maxGapMs;
                while (gap > seen && !maxGapMs.compare_exchange_weak(seen, gap)) {
                }
            }
        }
        return drawn;
    }

    void QueueAudio(AudioBlock* block) override
    {
        if (block && block->nBytes > 0)
            decodedAudioBytes += static_cast<std::uint64_t>(block->nBytes);
        CAVSync::QueueAudio(block);
    }

    std::atomic<int> framesDecoded{0};
    std::atomic<int> framesDrawn{0};
    std::atomic<int> maxGapMs{0};
    std::atomic<std::uint64_t> decodedAudioBytes{0};

private:
    std::atomic<int> m_pictureTime{0};
    std::atomic<int> m_firstPictureTime{-1};
};

// The play session's part: hears the player and the audio output, talks to the main window.
class PlaySession : public CMsgListener {
public:
    explicit PlaySession(const PlayOptions& options)
        : m_options(options),
          m_window(port::RegisterWindow([this](HWND, UINT message, WPARAM w, LPARAM l) {
              return WindowProc(message, w, l);
          })),
          m_player(m_window, this),
          m_video(m_window),
          m_audio(m_window, this)
    {
        port::framework::Screen& screen = port::framework::Screen::Instance();
        m_settings.nAreaWidth = screen.Width();
        m_settings.nAreaHeight = screen.Height();
        m_settings.nScreenWidth = screen.Width();
        m_settings.nScreenHeight = screen.Height();
        m_settings.nZoomMode = 1;
        m_video.SetDisplaySettings(m_settings);
    }

    ~PlaySession() override
    {
        // Callbacks of the device reach the player: close the device first.
        m_audio.Close();
        port::WaitForWaveOutCallbacks();
        m_video.Close();
    }

    PlayReport Run(port::MessageLoop& loop)
    {
        if (!m_window || !m_player.Open(nullptr) || !m_player.OpenFile(m_options.file.wstring())) {
            m_report.endCode = AVSRC_ERR_OPEN;
            return m_report;
        }
        auto deadline = std::chrono::steady_clock::now() + kExtraPlayTime;
        bool deadlineFromDuration = false;
        while (!m_ended) {
            loop.WaitAndPump(20ms);
            if (!deadlineFromDuration && m_report.durationMs > 0) {
                deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_report.durationMs) +
                           kExtraPlayTime;
                deadlineFromDuration = true;
            }
            if (std::chrono::steady_clock::now() > deadline && !m_report.timedOut) {
                m_report.timedOut = true;
                m_player.Stop();
            }
        }
        DrainSound(loop);
        if (m_sync) {
            m_report.framesDecoded = m_sync->framesDecoded;
            m_report.framesDrawn = m_sync->framesDrawn;
            m_report.maxAvGapMs = m_sync->maxGapMs;
            m_report.decodedAudioBytes = m_sync->decodedAudioBytes;
        }
        m_report.audioBytes = m_audio.BytesWritten();
        return m_report;
    }

    int OnMessage(int message, void* info, int, int code, void* data) override
    {
        (void)info;
        switch (message) {
        case MSG_AUDIO_DONE:
            // The audio-done pump, on the device's callback thread.
            m_player.FeedAudio(nullptr);
            break;
        case MSG_VIDEO_SIZE:
            SendMessageW(m_window, WM_VIDEO_SIZE, reinterpret_cast<WPARAM>(data), code);
            break;
        default:
            break;
        }
        return 0;
    }

private:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
    {
        switch (message) {
        case WM_PLAYER_STREAMINFO:
            OnStreamInfo(reinterpret_cast<StreamInfo*>(wParam), reinterpret_cast<IAVSync**>(lParam));
            return 0;
        case WM_VIDEO_SIZE:
            OnVideoSize(reinterpret_cast<const std::int32_t*>(wParam), static_cast<int>(lParam));
            return 0;
        case WM_PLAYER_END:
            m_report.endCode = reinterpret_cast<const PlayEndInfo*>(wParam)->nEndCode;
            m_ended = true;
            return 0;
        case WM_PLAYFILE_SEEK:
            m_player.SeekTo(static_cast<int>(wParam));
            return 0;
        default:
            return 0;
        }
    }

    void OnStreamInfo(StreamInfo* info, IAVSync** syncOut)
    {
        m_report.durationMs = info->nDuration;
        m_report.sampleRate = info->nSampleRate;
        m_report.channels = info->nChannels;
        m_audio.Open(info->nSampleRate, info->nChannels, info->nBitsPerSample, 0.5,
                     static_cast<int>(info->fFrameRate));
        m_sync = std::make_unique<CountingSync>(&m_video, &m_audio, info);
        m_player.SetSync(m_sync.get());
        if (syncOut)
            *syncOut = m_sync.get();
        if (m_options.seekMs)
            PostMessageW(m_window, WM_PLAYFILE_SEEK, static_cast<WPARAM>(*m_options.seekMs), 0);
    }

    void OnVideoSize(const std::int32_t* size, int pitch)
    {
        if (!size || !m_sync)
            return;
        m_video.Close();
        m_video.Open(size[0], size[1], pitch);
        int fullScreen = 0, x = 0, y = 0, width = 0, height = 0;
        m_sync->CalcDisplayRect(size[0], size[1], &m_settings, &fullScreen, &x, &y, &width, &height);
        m_video.Configure(fullScreen, x, y, width, height);
    }

    // The device still holds the end of the sound: let it play out, pumping as the callback does.
    void DrainSound(port::MessageLoop& loop)
    {
        if (!m_sync || m_report.timedOut)
            return;
        const auto limit = std::chrono::steady_clock::now() + kDrainLimit;
        while (std::chrono::steady_clock::now() < limit) {
            m_sync->QueueAudio(nullptr);
            if (m_sync->PendingBlocks() == 0 && m_audio.GetQueuedCount() == 0)
                return;
            loop.WaitAndPump(10ms);
        }
    }

    const PlayOptions m_options;
    DisplaySettings m_settings;
    const HWND m_window;
    CAVPlayer m_player;
    CVideoOutput m_video;
    CWaveAudioOutput m_audio;
    std::unique_ptr<CountingSync> m_sync;
    PlayReport m_report;
    bool m_ended = false;
};

}  // namespace

PlayReport PlayLocalFile(const PlayOptions& options)
{
    port::MessageLoop loop;
    Context_Init("playfile", "1", 0, "", 0);
    PlayReport report;
    {
        PlaySession session(options);
        report = session.Run(loop);
    }
    Context_Done();
    return report;
}

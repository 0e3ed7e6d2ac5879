#include "tools/playfile/local_play.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/decode/decoder_usage.h"
#include "media/playback/wave_audio_output.h"
#include "media/playback/display_settings.h"
#include "port/framework/framework.h"
#include "port/framework/screen.h"
#include "port/win32/file_names.h"
#include "port/win32/messages.h"
#include "platform/msg_listener.h"
#include "platform/text.h"
#include "service/net/download_task.h"
#include "service/headless_main_window.h"
#include "service/session/media_engine.h"
#include "service/session/play_session.h"
#include "service/session/play_session_types.h"
#include "service/service_hub.h"
#include "service/service_hub_interface.h"
#include "tools/playfile/counting_sync.h"
#include "tools/playfile/file_download_task.h"
#include "tools/playfile/service_road.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kExtraPlayTime = 30s;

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
    CWaveAudioOutput* AudioOutput() const { return m_audio; }

private:
    PlayCounters& m_counters;
    CWaveAudioOutput* m_audio = nullptr;
};

// Stands between the download tasks and the session (their owner), counting the item's bytes on
// their way; the first ones wake the loop, which may stop the play on them.
class ArrivalCounter : public CMsgListener {
public:
    explicit ArrivalCounter(port::MessageLoop& loop) : m_loop(loop) {}

    DownloadTaskFactory Wrap(DownloadTaskFactory factory)
    {
        if (!factory)
            return factory;
        return [this, factory = std::move(factory)](CMsgListener* owner, const SessionParams& params) {
            m_owner = owner;
            return factory(this, params);
        };
    }

    int OnMessage(int message, void* data, int length, int code, void* info) override
    {
        if ((message == MSG_STREAM_DATA || message == MSG_SEGMENT_DATA) && length > 0 &&
            m_bytes.fetch_add(length) == 0)
            m_loop.Wake();
        CMsgListener* owner = m_owner.load();
        return owner ? owner->OnMessage(message, data, length, code, info) : 0;
    }

    std::int64_t Bytes() const { return m_bytes.load(); }

private:
    port::MessageLoop& m_loop;
    std::atomic<CMsgListener*> m_owner{nullptr};
    std::atomic<std::int64_t> m_bytes{0};
};

// The service hub of a progressive play: its one current item is the file, to be "downloaded" by
// a CFileDownloadTask.
class PlayfileHub : public ISessionHub {
public:
    PlayfileHub(HWND window, MediaItem item) : m_window(window), m_item(std::move(item)) {}

    bool OpenSeedFile(const std::wstring&) override { return false; }
    bool GetCurrentMedia(MediaItem* item) override
    {
        *item = m_item;
        return true;
    }
    LRESULT SendNotify(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        return SendMessageW(m_window, message, wParam, lParam);
    }
    void AddPlayStat(const PlayStatRecord&) override {}

private:
    HWND m_window;
    MediaItem m_item;
};

std::shared_ptr<const std::string> ReadBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return nullptr;
    return std::make_shared<const std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Samples the position the session reports (as the main timer reads it) against what is on screen
// at that moment.
class PositionSampler {
public:
    static constexpr auto kEvery = 100ms;

    explicit PositionSampler(const PlayCounters& counters) : m_counters(counters) {}

    // `clock` is the audio output, whose played position paces the pictures.
    void Sample(CPlaySession& session, CAudioOutput* clock, int frameIntervalMs, bool paused)
    {
        // A picture drawn while the position is read may be either side of it: the nearer counts.
        const Expectation before = Expected();
        const int position = session.UpdatePosition();
        const Expectation after = Expected();
        Reading reading;
        reading.gapMs = std::min(std::abs(position - before.ms), std::abs(position - after.ms));
        reading.latePictures = m_counters.latePicturesSoFar;
        // The picture on screen is overdue by the synchroniser's own rule (its interval and the
        // lateness tolerance have passed on the sound's clock): the machine fell behind drawing.
        if (clock && after.onScreen)
            reading.screenBehind =
                after.ms + frameIntervalMs + CAVSync::kInitialToleranceMs < clock->GetPosition();
        // The sound ran dry: the clock went on past the end of the sound written, the machine
        // did not decode it in time (what is heard is silence, and the pictures keep to the clock).
        if (clock)
            if (const std::optional<int> heard = clock->GetPlayedPosition())
                reading.soundStarved = clock->GetPosition() > *heard + frameIntervalMs;
        m_samples.push_back(reading);
        if (paused) {
            m_pausedMin = std::min(m_pausedMin, position);
            m_pausedMax = std::max(m_pausedMax, position);
        }
    }

    void Report(PlayReport& report) const
    {
        // A sample is left out where the machine fell behind: the screen lagged the sound, the
        // sound ran dry at it or at a sample either side, or pictures came late between the
        // samples either side of it.
        const int finalLate = m_counters.latePicturesSoFar;
        const auto starved = [this](std::size_t i) { return i < m_samples.size() && m_samples[i].soundStarved; };
        for (std::size_t i = 0; i < m_samples.size(); ++i) {
            const int lateBefore = i > 0 ? m_samples[i - 1].latePictures : 0;
            const int lateAfter = i + 1 < m_samples.size() ? m_samples[i + 1].latePictures : finalLate;
            const bool dry = starved(i) || (i > 0 && starved(i - 1)) || starved(i + 1);
            if (m_samples[i].screenBehind || dry || lateAfter > lateBefore) {
                ++report.positionSamplesSkipped;
                continue;
            }
            ++report.positionSamples;
            report.maxPositionGapMs = std::max(report.maxPositionGapMs, m_samples[i].gapMs);
        }
        if (m_pausedMax >= m_pausedMin)
            report.pausedPositionSpreadMs = m_pausedMax - m_pausedMin;
    }

private:
    struct Reading {
        int gapMs = 0;
        int latePictures = 0;
        bool screenBehind = false;
        bool soundStarved = false;
    };
    struct Expectation {
        int ms = 0;
        bool onScreen = false;  // the time of the picture on screen
    };

    // What the position should read now: the seek target until a picture from there is drawn,
    // the picture on screen, or the start before the first one.
    Expectation Expected() const
    {
        const int target = m_counters.seekTargetMs;
        if (target >= 0 && m_counters.framesDrawnAfterSeek == 0)
            return {target, false};
        const int shown = m_counters.shownPictureMs;
        return shown >= 0 ? Expectation{shown, true} : Expectation{0, false};
    }

    const PlayCounters& m_counters;
    std::vector<Reading> m_samples;
    int m_pausedMin = INT_MAX;
    int m_pausedMax = INT_MIN;
};

// Plays through the play session, with a headless main window polling it as the main timer does.
PlayReport RunSession(const PlayOptions& options, port::MessageLoop& loop)
{
    PlayReport report;
    PlayCounters counters;
    PlayfileMedia media(counters);
    CHeadlessMainWindow window;
    // Outlives the session and so every task it makes.
    ArrivalCounter arrivals(loop);

    std::unique_ptr<ISessionHub> hub;
    DownloadTaskFactory taskFactory;
    int openType = OPEN_LOCAL_FILE;
    bool live = options.live;
    std::wstring target = options.onlineUrl ? Utf8ToWide(*options.onlineUrl) : port::WideFromPath(options.file);
    if (options.serviceAddress) {
        ServiceRoad road = WalkServiceRoad(*options.serviceAddress, window, loop);
        report.serviceListItems = road.listItems;
        if (!road.hub) {
            report.serviceStep = road.failedStep;
            report.endCode = AVSRC_ERR_OPEN;
            return report;
        }
        MediaItem item;
        road.hub->GetCurrentMedia(&item);
        live = item.mode == MEDIA_MODE_LIVE;
        target = item.url;
        hub = std::move(road.hub);
        taskFactory = DefaultDownloadTaskFactory();
        openType = OPEN_CURRENT_ITEM;
    } else if (options.progressiveKbps) {
        auto bytes = ReadBytes(options.file);
        if (!bytes || bytes->empty() || bytes->size() > static_cast<std::size_t>(INT32_MAX)) {
            report.endCode = AVSRC_ERR_OPEN;
            return report;
        }
        MediaItem item;
        item.mode = MEDIA_MODE_PROGRESSIVE;
        item.size = static_cast<std::int32_t>(bytes->size());
        item.url = port::WideFromPath(options.file);
        hub = std::make_unique<PlayfileHub>(window.Handle(), item);
        taskFactory = [bytes, kbps = *options.progressiveKbps, fed = counters.bytesFed](
                          CMsgListener* owner, const SessionParams& params) -> std::unique_ptr<IDownloadTask> {
            return std::make_unique<CFileDownloadTask>(owner, bytes, kbps, params.nRangeBytes, fed);
        };
        openType = OPEN_CURRENT_ITEM;
    } else if (options.onlineUrl) {
        MediaItem item;
        item.mode = options.live ? MEDIA_MODE_LIVE : MEDIA_MODE_PROGRESSIVE;
        item.url = Utf8ToWide(*options.onlineUrl);
        hub = std::make_unique<PlayfileHub>(window.Handle(), item);
        taskFactory = DefaultDownloadTaskFactory();
        openType = OPEN_CURRENT_ITEM;
    }
    {
        CPlaySession session(hub.get(), window.Handle(), SessionParams{}, &media, arrivals.Wrap(taskFactory));
        window.Attach(&session);
        // The whole emulated screen is the video area, the picture fitted into it.
        const port::framework::Screen& screen = port::framework::Screen::Instance();
        DisplaySettings layout;
        layout.nAreaWidth = layout.nScreenWidth = screen.Width();
        layout.nAreaHeight = layout.nScreenHeight = screen.Height();
        layout.nZoomMode = 1;
        session.SetVideoLayout(&layout);
        window.StartTimer();
        counters.start = std::chrono::steady_clock::now();
        if (!window.StartPlay(target, openType)) {
            window.Attach(nullptr);
            report.endCode = AVSRC_ERR_OPEN;
            return report;
        }
        auto deadline = std::chrono::steady_clock::now() + kExtraPlayTime;
        bool deadlineFromDuration = false;
        bool seekSent = !options.seekMs.has_value();
        bool stopSent = false;
        std::chrono::steady_clock::time_point stoppedAt;
        const auto afterOpen = [&](int ms) { return counters.start + std::chrono::milliseconds(ms); };
        const auto seekAt = afterOpen(options.seekAfterMs.value_or(0));
        enum class Pause { Before, Paused, Over } pause = options.pauseAfterMs ? Pause::Before : Pause::Over;
        const auto pauseAt = afterOpen(options.pauseAfterMs.value_or(0));
        // The pause lasts its length from when it came: a slow open may delay it past its time.
        auto resumeAt = pauseAt + std::chrono::milliseconds(options.pauseForMs);
        PositionSampler sampler(counters);
        auto nextSample = std::chrono::steady_clock::now();
        while (!window.HasResult()) {
            // Until a message comes (the play's events, the main timer) or the next moment this
            // loop acts on by itself: the user's Stop, Seek, Pause and Play, a position sample,
            // the deadline (once passed, only the end).
            auto wake = report.timedOut ? std::chrono::steady_clock::now() + kExtraPlayTime : deadline;
            if (options.stopAfterMs && !stopSent)
                wake = std::min(wake, afterOpen(*options.stopAfterMs));
            // Seek and Pause wait for the stream, whose opening is a message.
            if (!seekSent && window.OpenedStream())
                wake = std::min(wake, seekAt);
            if (pause != Pause::Over && window.OpenedStream())
                wake = std::min(wake, pause == Pause::Before ? pauseAt : resumeAt);
            wake = std::min(wake, nextSample);
            const auto untilWake =
                std::chrono::ceil<std::chrono::milliseconds>(wake - std::chrono::steady_clock::now());
            loop.WaitAndPump(std::clamp(untilWake, 0ms, std::chrono::milliseconds(kExtraPlayTime)));
            const auto now = std::chrono::steady_clock::now();
            if (!deadlineFromDuration && window.OpenedStream()) {
                deadline = now + std::chrono::milliseconds(window.OpenedDurationMs()) + kExtraPlayTime;
                deadlineFromDuration = true;
            }
            if (!seekSent && window.OpenedStream() && now >= seekAt) {
                if (session.SeekTo(*options.seekMs))
                    counters.seekTargetMs = *options.seekMs;
                seekSent = true;
            }
            if (pause == Pause::Before && window.OpenedStream() && now >= pauseAt) {
                session.Pause();
                pause = Pause::Paused;
                resumeAt = now + std::chrono::milliseconds(options.pauseForMs);
            } else if (pause == Pause::Paused && now >= resumeAt) {
                session.Play();
                pause = Pause::Over;
            }
            if (now >= nextSample) {
                if (!window.HasResult() && window.OpenedStream() && window.OpenedStream()->bHasVideo)
                    sampler.Sample(session, media.AudioOutput(),
                                   static_cast<int>(1000.0f / window.OpenedStream()->fFrameRate),
                                   pause == Pause::Paused);
                nextSample = now + PositionSampler::kEvery;
            }
            const bool liveDone = live && window.PlayerEndCount() >= options.liveSegments;
            const bool stopDue = options.stopAfterMs && std::chrono::steady_clock::now() >=
                                                            counters.start + std::chrono::milliseconds(*options.stopAfterMs);
            const StopEvents& events = options.stopOn;
            const bool eventsDone = events.Any() && (!events.bytes || arrivals.Bytes() > 0) &&
                                    (!events.played || (counters.framesDrawn > 0 && media.AudioBytesWritten() > 0)) &&
                                    (!events.head || window.HeadHandOvers() > 0);
            if (!stopSent && (liveDone || stopDue || eventsDone)) {
                session.Stop();  // as the user does: a live play never ends by itself
                stopSent = true;
                stoppedAt = std::chrono::steady_clock::now();
            }
            if (std::chrono::steady_clock::now() > deadline && !report.timedOut) {
                report.timedOut = true;
                session.Stop();
            }
        }
        sampler.Report(report);
        if (stopSent)
            report.stopToEndMs = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stoppedAt).count());
        window.Attach(nullptr);
        // The audio output belongs to the session: read it while the session lives.
        report.audioBytes = media.AudioBytesWritten();
    }
    report.endCode = window.Result()->nType;
    report.videoDecoder = decoding::LastVideoDecoderOpened();
    report.durationMs = window.OpenedDurationMs();
    if (window.OpenedStream()) {
        report.sampleRate = window.OpenedStream()->nSampleRate;
        report.channels = window.OpenedStream()->nChannels;
    }
    report.framesDecoded = counters.framesDecoded;
    report.framesDrawn = counters.framesDrawn;
    report.maxAvGapMs = counters.maxGapMs;
    report.decodedAudioBytes = counters.decodedAudioBytes;
    report.firstPictureMs = counters.firstPictureMs;
    if (options.progressiveKbps)
        report.bytesFedAtFirstPicture = counters.bytesFedAtFirstPicture;
    report.latePictures = counters.latePictures;
    report.playersEnded = window.PlayerEndCount();
    report.trafficBytes = window.Traffic();
    report.errorsReported = static_cast<int>(window.Errors().size());
    report.headHandOvers = window.HeadHandOvers();
    report.framesDrawnAfterSeek = counters.framesDrawnAfterSeek;
    report.firstPictureAfterSeekMs = counters.firstPictureAfterSeekMs;
    report.firstSoundAfterSeekMs = counters.firstSoundAfterSeekMs;
    report.endPositionMs = window.LastEndPosition();
    report.lastPictureMs = counters.shownPictureMs;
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

// The synchroniser against a fake audio output, a recording video output and a fake clock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "media/playback/av_sync.h"
#include "media/playback/display_settings.h"
#include "media/playback/flow_flags.h"
#include "media/playback/source_waker.h"
#include "media/playback/video_output.h"
#include "port/win32/clock.h"
#include "tests/media/sync_stream_info.h"

namespace {

// Takes every block; the test sets the clock, the queue length and whether it wants more.
class FakeAudioOutput : public CAudioOutput {
public:
    struct Written {
        PcmBuffer data;
        int timeMs;
    };

    void Close() override {}
    bool Open(int, int, int, double, int) override { return true; }
    int GetQueuedCount() override { return queued; }
    bool Write(PcmBuffer data, int timeMs) override
    {
        written.push_back({std::move(data), timeMs});
        return acceptsMore;
    }
    void Reclaim() override { ++reclaims; }
    int GetPosition() override { return position; }
    std::optional<int> GetPlayedPosition() override { return played; }
    void Pause() override { ++pauses; }
    void Resume() override { ++resumes; }
    void Flush() override { ++flushes; }
    void StartPrebuffered() override { ++starts; }
    void HoldClockAtSoundEnd() override { ++holds; }

    PcmBuffer AllBytes() const
    {
        PcmBuffer all;
        for (const Written& w : written)
            all.insert(all.end(), w.data.begin(), w.data.end());
        return all;
    }

    std::atomic<int> position{0};
    std::optional<int> played;
    std::atomic<int> queued{0};
    bool acceptsMore = true;
    std::vector<Written> written;
    int reclaims = 0, pauses = 0, resumes = 0, flushes = 0, starts = 0, holds = 0;
};

// Records what each draw was given; a draw may take time on the fake clock.
class RecordingVideoOutput : public CVideoOutput {
public:
    explicit RecordingVideoOutput(port::FakeTickSource& clock) : CVideoOutput(nullptr), m_clock(clock) {}

    struct Draw {
        int width, height, pitchY, pitchU;
        std::uint8_t firstY, firstU, lastRowU;
    };

    bool DrawPlanes(const PlaneView& p) override
    {
        const int lastChromaRow = (p.height + 1) / 2 - 1;
        draws.push_back({p.width, p.height, p.pitchY, p.pitchU, p.y[0], p.u[0],
                         p.u[static_cast<std::ptrdiff_t>(lastChromaRow) * p.pitchU]});
        m_clock.Advance(drawMs);
        return true;
    }

    int drawMs = 0;
    std::vector<Draw> draws;

private:
    port::FakeTickSource& m_clock;
};

// A picture in buffers of exactly the size a decoder gives: chroma has (height + 1) / 2 rows.
struct SourcePicture {
    SourcePicture(int width, int height, std::uint8_t fill)
        : pitch(width + 16), chromaPitch(pitch / 2),
          y(static_cast<std::size_t>(pitch) * height, fill),
          u(static_cast<std::size_t>(chromaPitch) * ((height + 1) / 2), static_cast<std::uint8_t>(fill + 1)),
          v(u.size(), static_cast<std::uint8_t>(fill + 2))
    {
        frame.pY = y.data();
        frame.pU = u.data();
        frame.pV = v.data();
        frame.nPitchY = pitch;
        frame.nPitchU = chromaPitch;
        frame.nPitchV = chromaPitch;
        frame.nWidth = width;
        frame.nHeight = height;
    }
    VideoFrame At(int timeMs)
    {
        VideoFrame copy = frame;
        copy.nTime = timeMs;
        return copy;
    }
    int pitch, chromaPitch;
    std::vector<std::uint8_t> y, u, v;
    VideoFrame frame;
};

class AVSyncTest : public ::testing::Test {
protected:
    AVSyncTest() : info(mediatest::SyncTestStreamInfo(flags)) {}

    CAVSync& Sync()
    {
        if (!sync)
            sync = std::make_unique<CAVSync>(&video, &audio, &info);
        return *sync;
    }

    // Queues a picture at `time` with the clock at `clock`; answers the decision.
    int Queue(int time, int clock, int queued)
    {
        audio.position = clock;
        audio.queued = queued;
        flags[FLOW_PICTURE_WANTED] = 1;
        VideoFrame frame = picture.At(time);
        return Sync().QueueVideoFrame(&frame);
    }

    port::FakeTickSource clock{1000};
    port::ScopedTickSource useClock{clock};
    std::atomic<std::int32_t> flags[2] = {1, 1};
    StreamInfo info;
    FakeAudioOutput audio;
    RecordingVideoOutput video{clock};
    SourcePicture picture{176, 144, 50};
    std::unique_ptr<CAVSync> sync;
};

TEST(AVSyncBlockSizeTest, OneFrameIntervalOfSoundInWholeSampleFrames)
{
    const struct {
        int rate, channels;
        float frameRate;
        int bytes;
    } cases[] = {
        {44100, 2, 25.0f, 17640},  // capped at 10 blocks a second
        {8000, 1, 7.5f, 2286},     // 7 a second: 2285.7 rounded up to a whole sample
        {32000, 2, 9.0f, 14224},   // 14222.2 is not a whole stereo sample: 14224
        {48000, 2, 30.0f, 19200},
        {11025, 2, 7.0f, 6300},
        {22050, 1, 0.5f, 44100},   // below one a second: one block a second
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz x" << c.channels << " at " << c.frameRate);
        const int bytes = CAVSync::BlockSizeFor(c.rate, c.channels, 16, c.frameRate);
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(bytes % (c.channels * 2), 0);
    }
}

TEST_F(AVSyncTest, SetAudioFormatAlsoRoundsToWholeSamples)
{
    Sync();
    StreamInfo next = info;
    next.nSampleRate = 32000;
    next.nChannels = 2;
    next.fFrameRate = 9.0f;
    Sync().SetAudioFormat(&next);
    EXPECT_EQ(Sync().BlockSize(), 14224);
}

TEST_F(AVSyncTest, SoundIsReblockedAcrossInputsWithTimesFromTheByteRate)
{
    // 8000 Hz mono at 25 pictures a second: blocks of 1600 bytes, 100 ms each.
    ASSERT_EQ(Sync().BlockSize(), 1600);
    std::vector<std::int16_t> samples(2000);
    std::iota(samples.begin(), samples.end(), 0);
    AudioBlock first{samples.data(), 1200, 0};        // 75 ms
    AudioBlock second{samples.data() + 600, 2800, 75};  // the next 175 ms
    Sync().QueueAudio(&first);
    EXPECT_TRUE(audio.written.empty()) << "no full block yet";
    EXPECT_EQ(flags[FLOW_SOUND_WANTED], 1);

    Sync().QueueAudio(&second);
    ASSERT_EQ(audio.written.size(), 1u) << "one block per call";
    EXPECT_EQ(Sync().PendingBlocks(), 2);
    Sync().QueueAudio(nullptr);  // the audio-done pump
    ASSERT_EQ(audio.written.size(), 2u);
    EXPECT_EQ(audio.reclaims, 3);

    // The end of input writes the partial block and starts the device.
    Sync().OnEvent(kAvEventInputEnd, 0);
    ASSERT_EQ(audio.written.size(), 3u);
    EXPECT_EQ(audio.starts, 1);
    const int expectedTimes[] = {0, 100, 200};
    const std::size_t expectedBytes[] = {1600, 1600, 800};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(audio.written[i].timeMs, expectedTimes[i]) << "block " << i;
        EXPECT_EQ(audio.written[i].data.size(), expectedBytes[i]) << "block " << i;
    }
    const PcmBuffer all = audio.AllBytes();
    ASSERT_EQ(all.size(), 4000u);
    EXPECT_EQ(std::memcmp(all.data(), samples.data(), all.size()), 0) << "the sound passes unchanged";
}

TEST_F(AVSyncTest, FlowFlagFollowsTheOutputAndPause)
{
    std::vector<std::int16_t> samples(1600);
    AudioBlock block{samples.data(), 3200, 0};
    audio.acceptsMore = false;
    Sync().QueueAudio(&block);
    EXPECT_EQ(flags[FLOW_SOUND_WANTED], 0) << "the output is full";
    audio.acceptsMore = true;
    Sync().QueueAudio(nullptr);
    EXPECT_EQ(flags[FLOW_SOUND_WANTED], 1);

    Sync().OnEvent(AVEVT_PAUSE, 1);
    EXPECT_EQ(audio.pauses, 1);
    audio.queued = 2;
    Sync().QueueAudio(nullptr);
    EXPECT_EQ(flags[FLOW_SOUND_WANTED], 0) << "paused with enough queued";
    audio.queued = 0;
    Sync().OnEvent(AVEVT_PAUSE, 0);
    EXPECT_EQ(audio.resumes, 1);
    EXPECT_EQ(flags[FLOW_SOUND_WANTED], 1);
}

TEST_F(AVSyncTest, ShowLateOrLaterDecisionTable)
{
    // Tolerance 30 ms, frame interval 40 ms.
    const struct {
        const char* name;
        int time, clock, queued;
        int answer;
        std::int32_t pictureWanted;
        int late;
    } cases[] = {
        {"first pictures", 60, 0, 0, 1, 0, 0},
        {"on time", 1000, 1000, 2, 1, 0, 0},
        {"15 ms ahead", 1015, 1000, 2, 1, 0, 0},
        {"20 ms ahead waits", 1020, 1000, 2, 0, 0, 0},
        {"30 ms behind", 970, 1000, 2, 1, 0, 0},
        {"40 ms behind, sound queued: next picture", 960, 1000, 2, 0, 1, 1},
        {"40 ms behind, nothing queued", 960, 1000, 0, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sync.reset();
        EXPECT_EQ(Queue(c.time, c.clock, c.queued), c.answer);
        EXPECT_EQ(flags[FLOW_PICTURE_WANTED], c.pictureWanted);
        EXPECT_EQ(Sync().LatePictures(), c.late);
    }
}

// A play at each frame rate from 1 to 100 pictures a second, the clock running on in small steps
// as the sound plays: the first picture is drawn at once, every later one once the clock comes
// within the 15 ms a picture may lead it, never earlier, and none is late.
TEST_F(AVSyncTest, EveryPictureIsDrawnAtItsTimeAtAnyFrameRate)
{
    constexpr int kClockStepMs = 5;
    constexpr int kPictures = 6;
    for (const float rate : {1.0f, 2.0f, 3.0f, 7.5f, 10.0f, 15.0f, 25.0f, 29.97f, 50.0f, 60.0f, 100.0f}) {
        SCOPED_TRACE(rate);
        info.fFrameRate = rate;
        sync.reset();
        video.draws.clear();
        audio.queued = 1;
        int clockMs = 0;
        for (int k = 0; k < kPictures; ++k) {
            const int time = static_cast<int>(static_cast<float>(k) * 1000.0f / rate);
            SCOPED_TRACE(time);
            int drawnAt = -1;
            if (Queue(time, clockMs, 1) == 1 && Sync().PresentVideo(true, true) == 1)
                drawnAt = clockMs;
            while (drawnAt < 0 && clockMs < time + 1000) {
                clockMs += kClockStepMs;
                audio.position = clockMs;
                if (Sync().PresentVideo(true, false) == 1)
                    drawnAt = clockMs;
            }
            ASSERT_GE(drawnAt, 0) << "never drawn";
            if (k > 0) {
                EXPECT_GE(drawnAt, time - CAVSync::kAheadMs) << "drawn early";
                EXPECT_LE(drawnAt, time) << "drawn late";
            }
        }
        EXPECT_EQ(video.draws.size(), static_cast<std::size_t>(kPictures));
        EXPECT_EQ(Sync().LatePictures(), 0);
    }
}

// The first picture comes while the play is paused to buffer at its start: the forced present
// draws nothing, and the picture is drawn once the play resumes, although the clock has moved on
// from it a little (the sound began before it); it is not dropped as late.
TEST_F(AVSyncTest, AFirstPictureHeldByAPauseIsDrawnWhenThePlayResumes)
{
    Sync().OnEvent(AVEVT_PAUSE, 1);
    ASSERT_EQ(Queue(0, 20, 1), 1);
    EXPECT_EQ(Sync().PresentVideo(true, true), 0);
    Sync().OnEvent(AVEVT_PAUSE, 0);
    audio.position = 61;
    EXPECT_EQ(Sync().PresentVideo(true, false), 1);
    EXPECT_EQ(video.draws.size(), 1u);
    EXPECT_EQ(Sync().LatePictures(), 0);
}

// A play moved while paused shows the picture it lands on, whatever the clock still says; the
// pictures after it wait for the play to resume.
TEST_F(AVSyncTest, ASeekWhilePausedDrawsThePictureItLandsOn)
{
    Sync().OnEvent(AVEVT_PAUSE, 1);
    ASSERT_EQ(Queue(4000, 4000, 2), 1);
    ASSERT_EQ(Sync().PresentVideo(true, true), 0);
    Sync().OnEvent(AVEVT_SEEK, 1);
    Sync().OnEvent(AVEVT_SEEK, 0);
    ASSERT_EQ(Queue(19000, 4000, 0), 1);
    EXPECT_EQ(Sync().PresentVideo(true, true), 1);
    ASSERT_EQ(video.draws.size(), 1u);
    EXPECT_EQ(Queue(19000, 19000, 0), 1);
    EXPECT_EQ(Sync().PresentVideo(true, true), 0);
    EXPECT_EQ(video.draws.size(), 1u);
    Sync().OnEvent(AVEVT_PAUSE, 0);
    EXPECT_EQ(Sync().PresentVideo(true, false), 1);
    EXPECT_EQ(video.draws.size(), 2u);
}

TEST_F(AVSyncTest, APictureAheadIsDrawnByALaterPresent)
{
    ASSERT_EQ(Queue(1020, 1000, 2), 0);
    EXPECT_EQ(Sync().PresentVideo(true, false), 0);
    EXPECT_TRUE(video.draws.empty());
    audio.position = 1006;
    EXPECT_EQ(Sync().PresentVideo(true, false), 1);
    EXPECT_EQ(video.draws.size(), 1u);
    EXPECT_EQ(flags[FLOW_PICTURE_WANTED], 1);

    // Shown: the next present only asks for the next picture while sound is queued.
    flags[FLOW_PICTURE_WANTED] = 0;
    audio.queued = 0;
    EXPECT_EQ(Sync().PresentVideo(true, false), 0);
    EXPECT_EQ(flags[FLOW_PICTURE_WANTED], 0);
    audio.queued = 1;
    EXPECT_EQ(Sync().PresentVideo(true, false), 0);
    EXPECT_EQ(flags[FLOW_PICTURE_WANTED], 1);
    EXPECT_EQ(video.draws.size(), 1u);
}

TEST_F(AVSyncTest, PresentDrawsNothingWhenItMustNot)
{
    EXPECT_EQ(Sync().PresentVideo(true, true), 0) << "forced, with no picture";
    ASSERT_EQ(Queue(1000, 1000, 2), 1);
    EXPECT_EQ(Sync().PresentVideo(false, true), 0) << "not visible";
    Sync().OnEvent(AVEVT_PAUSE, 1);
    EXPECT_EQ(Sync().PresentVideo(true, true), 0) << "paused";
    Sync().OnEvent(AVEVT_PAUSE, 0);
    // Waiting too long makes the picture late: dropped, next one asked for.
    audio.position = 1100;
    flags[FLOW_PICTURE_WANTED] = 0;
    EXPECT_EQ(Sync().PresentVideo(true, false), 0);
    EXPECT_EQ(Sync().LatePictures(), 1);
    EXPECT_EQ(flags[FLOW_PICTURE_WANTED], 1);
    EXPECT_TRUE(video.draws.empty());
    // A forced present still draws it.
    EXPECT_EQ(Sync().PresentVideo(true, true), 1);
}

TEST_F(AVSyncTest, ThePictureIsACopyThatOutlivesTheDecodersPlanes)
{
    // An odd height: chroma has (145 + 1) / 2 = 73 rows, the last one must be copied too.
    auto decoded = std::make_unique<SourcePicture>(176, 145, 50);
    decoded->u.back() = 99;
    const std::size_t lastRowStart = static_cast<std::size_t>(decoded->chromaPitch) * 72;
    decoded->u[lastRowStart] = 77;
    VideoFrame frame = decoded->At(1000);
    audio.position = 1000;
    ASSERT_EQ(Sync().QueueVideoFrame(&frame), 1);
    decoded.reset();  // the decoder moved on
    ASSERT_EQ(Sync().PresentVideo(true, true), 1);
    ASSERT_EQ(video.draws.size(), 1u);
    EXPECT_EQ(video.draws[0].firstY, 50);
    EXPECT_EQ(video.draws[0].firstU, 51);
    EXPECT_EQ(video.draws[0].lastRowU, 77);
    EXPECT_EQ(video.draws[0].width, 176);
    EXPECT_EQ(video.draws[0].height, 145);
}

TEST_F(AVSyncTest, RedrawAfterTheEndShowsTheLastPicture)
{
    ASSERT_EQ(Queue(1000, 1000, 2), 1);
    Sync().OnEvent(AVEVT_END, 1);
    EXPECT_FALSE(Sync().HasPicture());
    Sync().Redraw();
    EXPECT_TRUE(video.draws.empty());

    auto last = std::make_unique<SourcePicture>(176, 144, 120);
    VideoFrame frame = last->At(1960);
    Sync().OnEvent(AVEVT_LASTFRAME, reinterpret_cast<std::intptr_t>(&frame));
    last.reset();
    Sync().Redraw();
    ASSERT_EQ(video.draws.size(), 1u);
    EXPECT_EQ(video.draws[0].firstY, 120);
}

TEST_F(AVSyncTest, TheEndWritesOrDropsTheRemainingSound)
{
    std::vector<std::int16_t> samples(1000);
    AudioBlock block{samples.data(), 2000, 0};  // one full block and 400 bytes
    Sync().QueueAudio(&block);
    ASSERT_EQ(audio.written.size(), 1u);
    Sync().OnEvent(AVEVT_END, 1);
    ASSERT_EQ(audio.written.size(), 2u) << "a play that ran out writes its tail";
    EXPECT_EQ(audio.written[1].data.size(), 400u);
    EXPECT_EQ(audio.starts, 1);
    EXPECT_EQ(audio.holds, 1) << "the clock waits at the end of the sound for a next segment";

    sync.reset();
    audio.written.clear();
    Sync().QueueAudio(&block);
    Sync().OnEvent(AVEVT_END, 0);
    EXPECT_EQ(Sync().PendingBlocks(), 0) << "a stopped play drops it";
    EXPECT_EQ(audio.written.size(), 1u);
    EXPECT_EQ(audio.holds, 1) << "and has no next segment to wait for";
}

TEST_F(AVSyncTest, SeekDropsTheOldSound)
{
    std::vector<std::int16_t> old(1200, 7);
    AudioBlock oldBlock{old.data(), 2400, 0};
    Sync().QueueAudio(&oldBlock);
    ASSERT_EQ(audio.written.size(), 1u);
    ASSERT_EQ(Sync().PendingBlocks(), 1);

    Sync().OnEvent(AVEVT_SEEK, 1);
    Sync().QueueAudio(&oldBlock);  // decoded before the seek was carried out
    Sync().QueueAudio(nullptr);
    EXPECT_EQ(audio.written.size(), 1u);

    flags[0] = 0;
    flags[1] = 0;
    Sync().OnEvent(AVEVT_SEEK, 0);
    EXPECT_EQ(audio.flushes, 1);
    EXPECT_EQ(Sync().PendingBlocks(), 0);
    EXPECT_EQ(flags[FLOW_PICTURE_WANTED], 1);
    EXPECT_EQ(flags[FLOW_SOUND_WANTED], 1);

    std::vector<std::int16_t> fresh(800, 3);
    AudioBlock freshBlock{fresh.data(), 1600, 5000};
    Sync().QueueAudio(&freshBlock);
    ASSERT_EQ(audio.written.size(), 2u);
    EXPECT_EQ(audio.written[1].timeMs, 5000);
    EXPECT_EQ(audio.written[1].data[0], 3) << "no old sound after the seek";
}

// From the seek's request until it is carried out the output still plays the old sound, which is
// about to be dropped: no position is heard then.
TEST_F(AVSyncTest, NoPlayedPositionWhileASeekIsUnderWay)
{
    audio.played = 4200;
    EXPECT_EQ(Sync().GetPlayedPosition(), 4200);
    Sync().OnEvent(AVEVT_SEEK, 1);
    EXPECT_EQ(Sync().GetPlayedPosition(), std::nullopt);
    audio.played.reset();  // the output's flush
    Sync().OnEvent(AVEVT_SEEK, 0);
    EXPECT_EQ(Sync().GetPlayedPosition(), std::nullopt);
    audio.played = 9000;  // the sound from the target plays
    EXPECT_EQ(Sync().GetPlayedPosition(), 9000);
}

TEST_F(AVSyncTest, ToleranceIsMeasuredOverTheFirstDraws)
{
    EXPECT_EQ(Sync().ToleranceMs(), CAVSync::kInitialToleranceMs);
    video.drawMs = 10;
    for (int i = 0; i < CAVSync::kMeasuredDraws; ++i) {
        Queue(1000, 1000, 2);
        ASSERT_EQ(Sync().PresentVideo(true, true), 1);
    }
    EXPECT_EQ(Sync().ToleranceMs(), 2 * 10 + 5);
    // Later draws are not measured.
    video.drawMs = 100;
    Queue(1000, 1000, 2);
    Sync().PresentVideo(true, true);
    EXPECT_EQ(Sync().ToleranceMs(), 25);
    // 27 ms behind is now late; it was not under the first tolerance.
    EXPECT_EQ(Queue(973, 1000, 2), 0);
    EXPECT_EQ(Sync().LatePictures(), 1);
}

TEST_F(AVSyncTest, TimesAtTheEndsOfTheirRangeDoNotWrap)
{
    // A damaged file can put the clock at the bottom of the 32-bit range: a picture at 0 is then
    // far ahead (it waits), not late.
    ASSERT_EQ(Queue(1000, INT32_MIN, 2), 0);
    EXPECT_EQ(Sync().PresentVideo(true, false), 0);
    EXPECT_EQ(Sync().LatePictures(), 0);
    // And one at 1 s is late against a clock at the top, not ahead of it.
    EXPECT_EQ(Queue(1000, INT32_MAX, 2), 0);
    EXPECT_EQ(Sync().LatePictures(), 1);
}

TEST_F(AVSyncTest, DrawsTheCroppedPartOfThePicture)
{
    // Fill mode: a 320 x 240 picture in a 240 x 240 area loses 40 columns each side.
    SourcePicture wide(320, 240, 0);
    for (int row = 0; row < 240; ++row)
        for (int column = 0; column < 320; ++column)
            wide.y[static_cast<std::size_t>(row) * wide.pitch + column] = static_cast<std::uint8_t>(column);
    DisplaySettings settings;
    settings.nAreaWidth = 240;
    settings.nAreaHeight = 240;
    settings.nZoomMode = 2;
    int fullScreen = -1, x = -1, y = -1, width = -1, height = -1;
    Sync().CalcDisplayRect(320, 240, &settings, &fullScreen, &x, &y, &width, &height);
    EXPECT_EQ(width, 240);
    EXPECT_EQ(height, 240);
    VideoFrame frame = wide.At(0);
    ASSERT_EQ(Sync().QueueVideoFrame(&frame), 1);
    ASSERT_EQ(Sync().PresentVideo(true, true), 1);
    EXPECT_EQ(video.draws[0].width, 240);
    EXPECT_EQ(video.draws[0].height, 240);
    EXPECT_EQ(video.draws[0].firstY, 40);

    // An empty area leaves the last rectangle and the outputs alone.
    settings.nAreaWidth = 0;
    width = -1;
    Sync().CalcDisplayRect(320, 240, &settings, &fullScreen, &x, &y, &width, &height);
    EXPECT_EQ(width, -1);
    ASSERT_TRUE(Sync().GetDisplayRect().has_value());
    EXPECT_EQ(Sync().GetDisplayRect()->width, 240);
}

TEST_F(AVSyncTest, SoundThatStopsArrivingPlaysWhatIsCollected)
{
    // A clip (or what is left after a seek) shorter than the prebuffer: the input runs dry.
    std::vector<std::int16_t> samples(400);
    AudioBlock block{samples.data(), 800, 1000};
    Sync().QueueAudio(&block);
    ASSERT_EQ(flags[FLOW_SOUND_WANTED], 1);
    clock.Advance(CAVSync::kSoundStallMs - 1);
    Sync().PresentVideo(true, false);
    EXPECT_EQ(audio.starts, 0) << "not yet";

    // Sound not wanted (the output is full): no stall.
    flags[FLOW_SOUND_WANTED] = 0;
    clock.Advance(1);
    Sync().GetAudioQueuedCount();
    EXPECT_EQ(audio.starts, 0);

    flags[FLOW_SOUND_WANTED] = 1;
    Sync().GetAudioQueuedCount();
    EXPECT_EQ(audio.starts, 1);
    ASSERT_EQ(audio.written.size(), 1u);
    EXPECT_EQ(audio.written[0].data.size(), 800u);
    EXPECT_EQ(audio.written[0].timeMs, 1000);

    // A full output's wait is no stall: it counts from when sound is wanted again.
    Sync().QueueAudio(&block);
    audio.acceptsMore = false;
    Sync().QueueAudio(&block);
    ASSERT_EQ(flags[FLOW_SOUND_WANTED], 0);
    clock.Advance(1000);
    audio.acceptsMore = true;
    Sync().QueueAudio(nullptr);
    ASSERT_EQ(flags[FLOW_SOUND_WANTED], 1);
    Sync().PresentVideo(true, false);
    EXPECT_EQ(audio.starts, 1);
    clock.Advance(CAVSync::kSoundStallMs);
    Sync().PresentVideo(true, false);
    EXPECT_EQ(audio.starts, 2);

    // Once per stall: nothing more until new sound arrives.
    clock.Advance(1000);
    Sync().PresentVideo(true, false);
    EXPECT_EQ(audio.starts, 2);
}

// The synchroniser signals the source that owns the flags: when it wants something, and when a
// picture or a stalled sound falls due by the clock alone.
class AVSyncSignalTest : public AVSyncTest {
protected:
    CSourceWaker waker;
    CFlowFlagsOwner owner{flags, waker};

    // How long an idle wait lasted, with a generous moment of its own so it always ends.
    std::chrono::steady_clock::duration IdleWait()
    {
        const auto start = std::chrono::steady_clock::now();
        waker.WaitIdle(start + std::chrono::seconds(20));
        return std::chrono::steady_clock::now() - start;
    }
};

TEST_F(AVSyncSignalTest, WantingSoundSignalsTheSourceAndAFullOutputDoesNot)
{
    std::vector<std::int16_t> samples(1600);
    AudioBlock block{samples.data(), 3200, 0};
    audio.acceptsMore = false;
    Sync().QueueAudio(&block);
    ASSERT_EQ(flags[FLOW_SOUND_WANTED], 0);
    EXPECT_FALSE(waker.FlowSignalled());
    audio.acceptsMore = true;
    Sync().QueueAudio(nullptr);  // the audio-done pump made room
    EXPECT_TRUE(waker.FlowSignalled());
}

TEST_F(AVSyncSignalTest, APictureAheadOfTheClockNamesTheMomentItFallsDue)
{
    // 100 ms ahead: due when the clock is 15 ms short of it.
    ASSERT_EQ(Queue(1100, 1000, 2), 0);
    EXPECT_FALSE(waker.FlowSignalled());
    const auto waited = IdleWait();
    EXPECT_GE(waited, std::chrono::milliseconds(85));
    EXPECT_LT(waited, std::chrono::seconds(20));

    // Not due yet at a later present: named again.
    audio.position = 1050;
    EXPECT_EQ(Sync().PresentVideo(true, false), 0);
    EXPECT_GE(IdleWait(), std::chrono::milliseconds(35));
}

TEST_F(AVSyncSignalTest, StalledSoundNamesTheMomentItWouldPlay)
{
    std::vector<std::int16_t> samples(400);
    AudioBlock block{samples.data(), 800, 1000};
    Sync().QueueAudio(&block);
    ASSERT_EQ(flags[FLOW_SOUND_WANTED], 1);
    waker.WaitIdle(std::chrono::steady_clock::now());  // takes the signal of the wanted sound
    Sync().GetAudioQueuedCount();
    EXPECT_EQ(audio.starts, 0);
    const auto waited = IdleWait();
    EXPECT_GE(waited, std::chrono::milliseconds(CAVSync::kSoundStallMs));
    EXPECT_LT(waited, std::chrono::seconds(20));
}

TEST_F(AVSyncTest, TheEndedSourcesFlagsAreLeftAloneUntilTheNextAttach)
{
    Sync().OnEvent(AVEVT_END, 1);
    EXPECT_TRUE(Sync().HasEnded());
    // The source deletes itself (and its flags) after its end; later pumps must not write them.
    flags[FLOW_PICTURE_WANTED] = 7;
    flags[FLOW_SOUND_WANTED] = 7;
    Sync().QueueAudio(nullptr);
    Sync().OnEvent(AVEVT_PAUSE, 0);
    EXPECT_EQ(flags[FLOW_SOUND_WANTED], 7);

    std::atomic<std::int32_t> next[2] = {0, 0};
    StreamInfo nextInfo = info;
    nextInfo.pFlowFlags = next;
    Sync().Attach(&nextInfo);
    EXPECT_FALSE(Sync().HasEnded());
    Sync().QueueAudio(nullptr);
    EXPECT_EQ(next[FLOW_SOUND_WANTED], 1);
    EXPECT_EQ(flags[FLOW_SOUND_WANTED], 7);
}

}  // namespace

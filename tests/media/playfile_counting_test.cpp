// playfile's counting synchroniser: each picture counts once, drawn or late, however often the
// player draws it again. The online and seek tests hold decoded pictures to those drawn and late.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/playback/flow_flags.h"
#include "media/playback/video_output.h"
#include "port/win32/clock.h"
#include "tests/media/sync_stream_info.h"
#include "tools/playfile/counting_sync.h"

namespace {

// A sound device whose clock the test sets.
class ClockedAudioOutput : public CAudioOutput {
public:
    void Close() override {}
    bool Open(int, int, int, double, int) override { return true; }
    int GetQueuedCount() override { return 2; }
    bool Write(PcmBuffer, int) override { return true; }
    void Reclaim() override {}
    int GetPosition() override { return position; }
    std::optional<int> GetPlayedPosition() override { return position.load(); }
    void Pause() override {}
    void Resume() override {}
    void Flush() override {}
    void StartPrebuffered() override {}
    void HoldClockAtSoundEnd() override {}

    std::atomic<int> position{0};
};

class CountedDraws : public CVideoOutput {
public:
    CountedDraws() : CVideoOutput(nullptr) {}
    bool DrawPlanes(const PlaneView&) override
    {
        ++draws;
        if (onDraw)
            onDraw();
        return true;
    }
    int draws = 0;
    std::function<void()> onDraw;  // runs inside the draw
};

struct RedrawCase {
    const char* name;
    int pictureMs;  // the picture's time
    int clockMs;    // the sound clock when it is queued
    int drawn;      // pictures counted drawn
    int late;       // pictures counted late
};

void PrintTo(const RedrawCase& c, std::ostream* out)
{
    *out << c.name;
}

class CountingSyncTest : public ::testing::Test {
protected:
    CountingSyncTest() : info(mediatest::SyncTestStreamInfo(flags))
    {
        planes.assign(176 * 144, 80);
        frame.pY = frame.pU = frame.pV = planes.data();
        frame.nPitchY = 176;
        frame.nPitchU = frame.nPitchV = 88;
        frame.nWidth = 176;
        frame.nHeight = 144;
    }

    port::FakeTickSource clock{1000};
    port::ScopedTickSource useClock{clock};
    std::atomic<std::int32_t> flags[2] = {1, 1};
    StreamInfo info;
    ClockedAudioOutput audio;
    CountedDraws video;
    std::vector<std::uint8_t> planes;
    VideoFrame frame;
    PlayCounters counters;
};

class CountingSyncRedrawTest : public CountingSyncTest, public ::testing::WithParamInterface<RedrawCase> {};

// The player draws the current picture again while it catches up (a forced present), whether it
// was drawn on time or dropped as late.
TEST_P(CountingSyncRedrawTest, APictureDrawnAgainCountsOnce)
{
    const RedrawCase& c = GetParam();
    {
        CountingSync sync(&video, &audio, &info, counters);
        audio.position = c.clockMs;
        frame.nTime = c.pictureMs;
        if (sync.QueueVideoFrame(&frame) == 1)
            sync.PresentVideo(true, true);
        for (int i = 0; i < 3; ++i)
            sync.PresentVideo(true, true);
        ASSERT_GE(video.draws, 3) << "the forced presents draw the picture again";
    }
    EXPECT_EQ(counters.framesDecoded, 1);
    EXPECT_EQ(counters.framesDrawn, c.drawn);
    EXPECT_EQ(counters.latePictures, c.late);
}

INSTANTIATE_TEST_SUITE_P(Table, CountingSyncRedrawTest,
                         ::testing::Values(RedrawCase{"DrawnOnTime", 0, 0, 1, 0},
                                           RedrawCase{"DroppedAsLate", 1000, 5000, 0, 1}),
                         [](const ::testing::TestParamInfo<RedrawCase>& info) { return std::string(info.param.name); });

// The seek is carried out on the source's thread while the main timer's present draws the picture
// from before it: that picture is not the first one after the seek, which the position samples
// hold the seek target against until it comes.
TEST_F(CountingSyncTest, APictureFromBeforeASeekDrawnAsTheSeekFinishesIsNotCountedAfterIt)
{
    CountingSync sync(&video, &audio, &info, counters);
    audio.position = 2060;
    frame.nTime = 2090;
    ASSERT_EQ(sync.QueueVideoFrame(&frame), 0) << "ahead of the clock: drawn by a later present";
    audio.position = 2090;
    sync.OnEvent(AVEVT_SEEK, 1);
    video.onDraw = [&] {
        video.onDraw = nullptr;
        sync.OnEvent(AVEVT_SEEK, 0);
    };
    ASSERT_EQ(sync.PresentVideo(true, false), 1);
    EXPECT_TRUE(counters.seekDone);
    EXPECT_EQ(counters.shownPictureMs, 2090);
    EXPECT_EQ(counters.framesDrawnAfterSeek, 0);

    audio.position = 1000;
    frame.nTime = 1000;
    ASSERT_EQ(sync.QueueVideoFrame(&frame), 1);
    ASSERT_EQ(sync.PresentVideo(true, true), 1);
    EXPECT_EQ(counters.shownPictureMs, 1000);
    EXPECT_EQ(counters.framesDrawnAfterSeek, 1);
}

}  // namespace

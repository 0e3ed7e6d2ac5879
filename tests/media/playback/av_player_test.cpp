#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "media/playback/av_player.h"
#include "media/playback/av_sync_interface.h"
#include "media/playback/display_settings.h"
#include "media/input/mem_stream.h"
#include "media/playback/window_messages.h"
#include "platform/text.h"
#include "port/win32/messages.h"
#include "tests/media/media_fixtures.h"
#include "tests/media/recording_listener.h"

using namespace std::chrono_literals;
using mediatest::CRecordingListener;
using mediatest::Fixture;
using mediatest::FixturePath;

namespace {

// A synchroniser that shows every picture at once and records what it is given.
class CRecordingSync : public IAVSync {
public:
    void OnEvent(int event, std::intptr_t value) override
    {
        std::lock_guard guard(m_mutex);
        events.push_back({event, event == AVEVT_LASTFRAME ? 1 : value});
    }
    void QueueAudio(AudioBlock* block) override
    {
        std::lock_guard guard(m_mutex);
        if (block) {
            audioBytes += block->nBytes;
            audioTimes.push_back(block->nTime);
        }
    }
    int QueueVideoFrame(VideoFrame* frame) override
    {
        std::lock_guard guard(m_mutex);
        pictureTimes.push_back(frame->nTime);
        return 1;
    }
    int PresentVideo(bool, bool) override
    {
        ++presented;
        return 1;
    }
    void Redraw() override { ++redraws; }
    void CalcDisplayRect(int videoWidth, int videoHeight, DisplaySettings*, int* fullScreen,
                         int* x, int* y, int* width, int* height) override
    {
        *fullScreen = 0;
        *x = *y = 0;
        *width = videoWidth;
        *height = videoHeight;
    }
    int GetAudioPosition() override { return 0; }
    int GetAudioQueuedCount() override { return 0; }
    // Sound plays as it comes, the last block given being the one heard, unless a test says
    // what is heard.
    std::optional<int> GetPlayedPosition() override
    {
        std::lock_guard guard(m_mutex);
        if (heard)
            return heard(audioTimes);
        if (audioTimes.empty())
            return std::nullopt;
        return audioTimes.back();
    }
    std::function<std::optional<int>(const std::vector<int>& audioTimes)> heard;

    std::mutex m_mutex;
    std::vector<std::pair<int, std::intptr_t>> events;
    std::vector<int> pictureTimes;
    std::vector<int> audioTimes;
    long long audioBytes = 0;
    std::atomic<int> presented{0};
    std::atomic<int> redraws{0};
};

// The main window's side of the player, headless: hands out the synchroniser on the stream
// information and records the end.
class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = port::RegisterWindow([this](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == WM_PLAYER_STREAMINFO) {
                info = *reinterpret_cast<StreamInfo*>(wParam);
                *reinterpret_cast<IAVSync**>(lParam) = &sync;
                // As the play session does: the player gets its synchroniser at once.
                if (activePlayer)
                    activePlayer->SetSync(&sync);
                if (onStreamInfo)
                    onStreamInfo();
                return 1;
            }
            if (message == WM_PLAYER_END) {
                end = *reinterpret_cast<PlayEndInfo*>(wParam);
                ended = true;
                return 1;
            }
            return 0;
        });
        ASSERT_NE(window, nullptr);
    }

    bool PumpUntilEnded()
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!ended && std::chrono::steady_clock::now() < deadline)
            loop.WaitAndPump(50ms);
        return ended;
    }

    bool Play(CAVPlayer& player, Fixture fixture, int basePosition = 0)
    {
        activePlayer = &player;
        MediaOpenParams params;
        params.nSourceType = 2;
        params.nBasePosition = basePosition;
        if (!player.Open(&params))
            return false;
        return player.OpenFile(Utf8ToWide(FixturePath(fixture).string())) == 1;
    }

    port::MessageLoop loop;
    HWND window = nullptr;
    CRecordingSync sync;
    CRecordingListener listener;
    StreamInfo info;
    PlayEndInfo end;
    bool ended = false;
    std::function<void()> onStreamInfo;
    CAVPlayer* activePlayer = nullptr;
};

TEST_F(PlayerTest, PlaysAFileToItsEnd)
{
    CAVPlayer player(window, &listener);
    ASSERT_TRUE(Play(player, Fixture::AviMpeg4Mp3));
    ASSERT_TRUE(PumpUntilEnded());
    EXPECT_EQ(end.nEndCode, AVSRC_OK);
    EXPECT_GT(end.nPosition, 1500);
    // Heard from the last block's start: the carry is that block's length.
    EXPECT_GE(end.nCarry, 0);
    EXPECT_LT(end.nCarry, 200);
    EXPECT_EQ(info.bHasVideo, 1);
    EXPECT_EQ(info.nBitsPerSample, 16);
    EXPECT_GT(sync.audioBytes, 0);
    EXPECT_GE(static_cast<int>(sync.pictureTimes.size()), 25);
    EXPECT_GE(sync.presented, 25);
    EXPECT_FALSE(player.IsOpened());
    EXPECT_FALSE(player.HasSource());

    // The picture size goes to the session once, with the luma pitch as the code.
    ASSERT_EQ(listener.Count(MSG_VIDEO_SIZE), 1);
    const auto size = listener.Messages().front();
    EXPECT_EQ(size.message, MSG_VIDEO_SIZE);
    EXPECT_GE(size.code, 176);
    const auto* record = static_cast<const std::int32_t*>(size.info);
    EXPECT_EQ(record[0], 176);
    EXPECT_EQ(record[1], 144);
}

// The next segment of a live play starts its times at 0; the player goes on from where the
// previous one ended, for pictures and sound alike, so the shared clock never runs backwards.
TEST_F(PlayerTest, PicturesAndSoundGoOnFromTheBasePosition)
{
    constexpr int kBase = 6000;
    CAVPlayer player(window, &listener);
    ASSERT_TRUE(Play(player, Fixture::AviMpeg4Mp3, kBase));
    ASSERT_TRUE(PumpUntilEnded());
    ASSERT_FALSE(sync.pictureTimes.empty());
    ASSERT_FALSE(sync.audioTimes.empty());
    EXPECT_GE(*std::min_element(sync.pictureTimes.begin(), sync.pictureTimes.end()), kBase);
    EXPECT_LT(sync.pictureTimes.front(), kBase + 200);
    EXPECT_GE(*std::min_element(sync.audioTimes.begin(), sync.audioTimes.end()), kBase);
    EXPECT_LT(sync.audioTimes.front(), kBase + 200);
    EXPECT_GT(end.nPosition, kBase + 1500);
}

// The position is what the synchroniser has heard, not the sound decoded and still queued; a
// seek's target until sound is heard again. The sound decoded beyond the end position is the end's
// carry, after which the next segment of a live play goes on.
TEST_F(PlayerTest, ThePositionIsTheSoundHeardAndTheNextSegmentGoesOnAfterTheCarry)
{
    CAVPlayer player(window, &listener);
    // Only the first block is ever heard.
    sync.heard = [](const std::vector<int>& times) -> std::optional<int> {
        if (times.empty())
            return std::nullopt;
        return times.front();
    };
    ASSERT_TRUE(Play(player, Fixture::AviMpeg4Mp3));
    ASSERT_TRUE(PumpUntilEnded());
    ASSERT_FALSE(sync.audioTimes.empty());
    EXPECT_EQ(end.nPosition, sync.audioTimes.front());
    const int decodedEnd = end.nPosition + end.nCarry;
    EXPECT_GT(decodedEnd, sync.audioTimes.back()) << "the carry reaches past the last block's start";
    EXPECT_LT(decodedEnd, sync.audioTimes.back() + 200);
    EXPECT_EQ(player.GetPosition(), end.nPosition) << "an ended player stays where it ended";

    // The next segment: shown from where the previous one was heard, its sound after the carry.
    const std::size_t firstSegmentBlocks = sync.audioTimes.size();
    ended = false;
    {
        std::lock_guard guard(sync.m_mutex);
        sync.heard = [](const std::vector<int>&) { return std::nullopt; };
    }
    MediaOpenParams params;
    params.nBasePosition = end.nPosition;
    params.nCarry = end.nCarry;
    ASSERT_TRUE(player.Open(&params));
    EXPECT_EQ(player.GetPosition(), end.nPosition);
    ASSERT_EQ(player.OpenFile(Utf8ToWide(FixturePath(Fixture::AviMpeg4Mp3).string())), 1);
    ASSERT_TRUE(PumpUntilEnded());
    ASSERT_GT(sync.audioTimes.size(), firstSegmentBlocks);
    EXPECT_GE(sync.audioTimes[firstSegmentBlocks], decodedEnd);
    EXPECT_LT(sync.audioTimes[firstSegmentBlocks], decodedEnd + 100);
}

TEST_F(PlayerTest, ASeekShowsItsTargetUntilItsSoundIsHeard)
{
    CAVPlayer player(window, &listener);
    sync.heard = [](const std::vector<int>&) { return std::nullopt; };
    std::vector<int> positions;
    onStreamInfo = [&] {
        positions.push_back(player.GetPosition());
        ASSERT_TRUE(player.SeekTo(2000));
        positions.push_back(player.GetPosition());
    };
    ASSERT_TRUE(Play(player, Fixture::FlvKeyframes));
    ASSERT_TRUE(PumpUntilEnded());
    EXPECT_EQ(positions, (std::vector<int>{0, 2000}));
    EXPECT_EQ(end.nPosition, 2000) << "nothing was heard after the seek";
}

TEST_F(PlayerTest, PlaysAFileWhoseNameIsNotAscii)
{
    const auto original = FixturePath(Fixture::Mp3AudioOnly);
    const auto renamed = original.parent_path() / "\xE6\xB5\x8B\xE8\xAF\x95 clip.mp3";
    std::filesystem::copy_file(original, renamed, std::filesystem::copy_options::overwrite_existing);
    CAVPlayer player(window, &listener);
    activePlayer = &player;
    MediaOpenParams params;
    ASSERT_TRUE(player.Open(&params));
    ASSERT_EQ(player.OpenFile(Utf8ToWide(renamed.string())), 1);
    ASSERT_TRUE(PumpUntilEnded());
    EXPECT_EQ(end.nEndCode, AVSRC_OK);
    EXPECT_EQ(info.bHasVideo, 0);
    EXPECT_GT(sync.audioBytes, 0);
    EXPECT_TRUE(sync.pictureTimes.empty());
}

TEST_F(PlayerTest, StopDuringTheStreamInformationEndsWithZero)
{
    CAVPlayer player(window, &listener);
    bool reopened = true;
    onStreamInfo = [&] {
        MediaOpenParams params;
        reopened = player.Open(&params);  // the running source has not ended
        player.Stop();
    };
    ASSERT_TRUE(Play(player, Fixture::FlvKeyframes));
    ASSERT_TRUE(PumpUntilEnded());
    EXPECT_EQ(end.nEndCode, AVSRC_OK);
    ASSERT_FALSE(sync.events.empty());
    EXPECT_EQ(sync.events.front(), (std::pair<int, std::intptr_t>{AVEVT_END, 0}));
    EXPECT_FALSE(reopened);
    MediaOpenParams params;
    EXPECT_TRUE(player.Open(&params));  // after the end the player opens again
}

TEST_F(PlayerTest, PauseAndSeekReachTheSynchroniser)
{
    CAVPlayer player(window, &listener);
    std::vector<bool> seeks;
    onStreamInfo = [&] {
        player.Pause(true);
        player.Pause(false);
        seeks.push_back(player.SeekTo(-5));
        seeks.push_back(player.SeekTo(info.nDuration));
        seeks.push_back(player.SeekTo(2000));
    };
    ASSERT_TRUE(Play(player, Fixture::FlvKeyframes));
    ASSERT_TRUE(PumpUntilEnded());
    EXPECT_EQ(end.nEndCode, AVSRC_OK);
    EXPECT_EQ(seeks, (std::vector<bool>{false, false, true}));
    using Event = std::pair<int, std::intptr_t>;
    ASSERT_GE(sync.events.size(), 4u);
    const std::vector<Event> firstEvents(sync.events.begin(), sync.events.begin() + 4);
    EXPECT_EQ(firstEvents, (std::vector<Event>{{AVEVT_PAUSE, 1}, {AVEVT_PAUSE, 0}, {AVEVT_SEEK, 1},
                                               {AVEVT_SEEK, 0}}));
    EXPECT_EQ(sync.events.back().first, AVEVT_LASTFRAME);
    // The pictures after the seek lie at the target (the keyframe table is up to 0.7 s coarse).
    ASSERT_FALSE(sync.pictureTimes.empty());
    EXPECT_NEAR(sync.pictureTimes.front(), 2000, 1000);
}

TEST_F(PlayerTest, OperationsWithoutASourceDoNothing)
{
    CAVPlayer player(window, &listener);
    EXPECT_FALSE(player.SeekTo(0));
    EXPECT_FALSE(player.HasSource());
    EXPECT_EQ(player.OpenFile(L"/nonexistent.mp4"), 0);  // Open was not called
    player.Stop();
    player.Pause(true);
    player.SetWaitForData(1);
    player.FeedAudio(nullptr);
    player.OnTimer();
    player.Redraw();
    player.OnSeekDone(3000);
    EXPECT_EQ(player.GetPosition(), 3000);
}

TEST_F(PlayerTest, ASourceThatNeverStartedGoesWithItsPlayer)
{
    // Run under the address sanitizer, a source left behind here is reported as a leak.
    CAVPlayer player(window, &listener);
    MediaOpenParams params;
    ASSERT_TRUE(player.Open(&params));
    EXPECT_TRUE(player.HasSource());
    ASSERT_TRUE(player.Open(&params));  // the first unstarted source is replaced
    EXPECT_EQ(player.OpenMemStream(), 0);  // no stream given: nothing starts
}

TEST_F(PlayerTest, AMissingFileEndsWithTheOpenError)
{
    CAVPlayer player(window, &listener);
    MediaOpenParams params;
    ASSERT_TRUE(player.Open(&params));
    ASSERT_EQ(player.OpenFile(L"/nonexistent/film.mp4"), 1);
    ASSERT_TRUE(PumpUntilEnded());
    EXPECT_EQ(end.nEndCode, AVSRC_ERR_OPEN);
    EXPECT_TRUE(sync.events.empty());
}

TEST_F(PlayerTest, TheDownloadSideKeepsTheMemoryStreamAfterTheSourceEnds)
{
    auto stream = std::make_shared<CMemStream>(true, 1024, nullptr);
    stream->SetTotalSize(200);
    stream->Push(0, std::calloc(200, 1), 200);  // zeros: no demuxer takes them
    CAVPlayer player(window, &listener);
    MediaOpenParams params;
    params.nSourceType = 1;
    params.pStream = stream;
    ASSERT_TRUE(player.Open(&params));
    ASSERT_EQ(player.OpenMemStream(), 1);
    ASSERT_TRUE(PumpUntilEnded());
    EXPECT_EQ(end.nEndCode, AVSRC_ERR_OPEN);
    EXPECT_FALSE(player.IsMemStreamSource());
    // A download that still pushes reaches a live (stopped) stream, which frees the block.
    stream->Push(200, std::calloc(10, 1), 10);
    EXPECT_FALSE(stream->IsRunning());
}

TEST(PlayerVolumeTest, BoostTable)
{
    struct Case {
        int boost;
        std::int16_t in;
        std::int16_t out;
    };
    const Case cases[] = {
        {0, 1000, 1000},      {1, -32768, -32767}, {20, 30000, 32767}, {25, 1000, 3500},
        {8, 1000, 2000},      {20, -30000, -32767}, {1, 800, 900},
    };
    for (const Case& c : cases) {
        std::int16_t sample = c.in;
        CAVPlayer::ApplyVolumeBoost(&sample, 1, c.boost);
        EXPECT_EQ(sample, c.out) << c.boost << " " << c.in;
    }
}

TEST(PlayerCatchUpTest, FiresEveryThirdPumpWhenOnlyEightPicturesCameInTwenty)
{
    CRecordingSync sync;
    CAVPlayer player(nullptr, nullptr);
    StreamInfo info;
    info.fFrameRate = 15.0f;
    info.bHasVideo = 1;
    player.OnStreamInfo(&info, nullptr);
    player.SetSync(&sync);
    for (int i = 0; i < 8; ++i)
        player.OnTimer();  // eight pictures drawn
    for (int i = 0; i < 19; ++i)
        EXPECT_FALSE(player.CheckCatchUp());
    EXPECT_TRUE(player.CheckCatchUp());  // the window closes at 20: 8 / 2 = 4, counter 0
    std::vector<bool> fired;
    for (int i = 0; i < 6; ++i)
        fired.push_back(player.CheckCatchUp());
    EXPECT_EQ(fired, (std::vector<bool>{false, false, true, false, false, true}));
}

TEST(PlayerCatchUpTest, NeverFiresBelowTenFramesPerSecond)
{
    CAVPlayer player(nullptr, nullptr);
    StreamInfo slow;
    slow.fFrameRate = 9.5f;
    player.OnStreamInfo(&slow, nullptr);  // no window: the message goes nowhere
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(player.CheckCatchUp());
}

}  // namespace

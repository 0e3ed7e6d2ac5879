/*
 * Plays small media fixtures through CMediaSource and checks what reaches the sink: stream
 * details, pictures, sound, events and the end code. A typical test sets up a sink on its stack,
 * opens a file or memory stream, waits for the end to be reported and then reads the sink's
 * records. Steps that must happen during play run from the sink's onFirstAudio hook, which is
 * therefore set before the open. Tests that change the process-wide decoder settings put them back
 * before they finish. The later packet and seek tests leave the source out and work on CMediaInput
 * or on FFmpeg calls directly.
 */
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "media/decode/codec_table.h"
#include "media/decode/ff_globals.h"
#include "media/input/mem_stream_table.h"
#include "media/playback/media_source.h"
#include "media/input/mem_stream.h"
#include "port/win32/process.h"
#include "tests/media/media_fixtures.h"
#include "tests/media/recording_listener.h"
#include "tests/media/recording_sink.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;
using mediatest::CRecordingListener;
using mediatest::CRecordingSink;
using mediatest::Fixture;
using mediatest::FixturePath;

namespace {

// Two seconds × 44,100 samples a second × 2 channels × 2 bytes a sample = 352,800 bytes.
constexpr int kTwoSecondsOfStereo44k = 2 * 44100 * 2 * 2;

// One fixture with its expected outcome. For a row whose end code is an error, the test returns
// before it reads the fields after endCode, so their values there don't matter.
struct PlayCase {
    Fixture fixture;
    int endCode;
    bool hasVideo;
    int sampleRate;
    int channels;
    // This and the two fields below are lower bounds, not exact counts, because containers and
    // encoders differ a little in how much they hold at the ends.
    int minPictures;
    int minDurationMs;
    int minAudioBytes;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the fixture name in
// failure messages in place of the raw bytes of the struct.
void PrintTo(const PlayCase& c, std::ostream* os)
{
    *os << mediatest::FixtureName(c.fixture);
}

class MediaSourcePlayTest : public ::testing::TestWithParam<PlayCase> {};

TEST_P(MediaSourcePlayTest, DecodesToTheEndWithTheRightStreamInfo)
{
    const PlayCase& c = GetParam();
    CRecordingSink sink;
    auto* source = new CMediaSource(&sink);
    // A return of 1 says nothing about whether the file can be played: fixtures that fail to open
    // return 1 here too. The outcome comes through the sink's end code.
    ASSERT_EQ(source->OpenFile(FixturePath(c.fixture).string()), 1);
    ASSERT_TRUE(sink.WaitForEnd());
    EXPECT_EQ(sink.EndCode(), c.endCode);
    // A refused file must fail before it announces stream details or hands over a picture, so a
    // sink is not set up for a play that doesn't come.
    if (c.endCode != AVSRC_OK) {
        EXPECT_FALSE(sink.HaveInfo());
        EXPECT_TRUE(sink.Pictures().empty());
        return;
    }
    ASSERT_TRUE(sink.HaveInfo());
    const StreamInfo info = sink.Info();
    EXPECT_EQ(info.bHasVideo, c.hasVideo ? 1 : 0);
    EXPECT_EQ(info.nSampleRate, c.sampleRate);
    EXPECT_EQ(info.nChannels, c.channels);
    EXPECT_EQ(info.nBitsPerSample, 16);
    EXPECT_GE(info.nDuration, c.minDurationMs);
    // With no video the source still gives a frame rate, 10. That value has an exact float form,
    // so it can be compared for equality, while the measured 15 needs a tolerance.
    if (c.hasVideo)
        EXPECT_NEAR(info.fFrameRate, 15.0f, 0.01f);
    else
        EXPECT_EQ(info.fFrameRate, 10.0f);

    const auto pictures = sink.Pictures();
    EXPECT_GE(static_cast<int>(pictures.size()), c.minPictures);
    // Starting at 1 gives each picture a predecessor and skips the loop for an empty or
    // one-picture list. Equal times are accepted; a step backwards is not.
    for (std::size_t i = 1; i < pictures.size(); ++i) {
        EXPECT_GE(pictures[i].time, pictures[i - 1].time) << i;
        EXPECT_EQ(pictures[i].width, 176);
        EXPECT_EQ(pictures[i].height, 144);
    }
    EXPECT_GE(sink.AudioBytes(), c.minAudioBytes);
    const auto events = sink.Events();
    // Must stop the test when it fails, since back() below is undefined on an empty list.
    ASSERT_FALSE(events.empty());
    // The end of a play that was not stopped: AVEVT_END with 1, then the last picture.
    const int endEvents = static_cast<int>(std::count_if(events.begin(), events.end(), [](auto e) {
        // The value is part of the match, so an AVEVT_END with another value doesn't count as this
        // natural end.
        return e.event == AVEVT_END && e.value == 1;
    }));
    EXPECT_EQ(endEvents, 1);
    // With video, the last-picture event must follow AVEVT_END and close the list; without video,
    // nothing may follow AVEVT_END.
    EXPECT_EQ(events.back().event, c.hasVideo ? AVEVT_LASTFRAME : AVEVT_END);
}

// The sound bounds ask for nine tenths of the nominal length: 352,800 * 9 / 10 = 317,520 bytes,
// and 18 / 10 gives 635,040 for the four-second FLV. The multiplication has to come first, as 9 /
// 10 alone is 0 in integers. The truncated MP4 keeps its full duration, which its header states,
// but needs just 5 pictures and some sound.
INSTANTIATE_TEST_SUITE_P(
    MediaFixtures, MediaSourcePlayTest,
    ::testing::Values(
        PlayCase{Fixture::Mp4MoovFirst, AVSRC_OK, true, 44100, 2, 25, 1900, kTwoSecondsOfStereo44k * 9 / 10},
        PlayCase{Fixture::Mp4MoovLast, AVSRC_OK, true, 44100, 2, 25, 1900, kTwoSecondsOfStereo44k * 9 / 10},
        PlayCase{Fixture::AviMpeg4Mp3, AVSRC_OK, true, 44100, 2, 25, 1900, kTwoSecondsOfStereo44k * 9 / 10},
        PlayCase{Fixture::FlvKeyframes, AVSRC_OK, true, 44100, 2, 55, 3900, kTwoSecondsOfStereo44k * 18 / 10},
        PlayCase{Fixture::M4aAudioOnly, AVSRC_OK, false, 44100, 2, 0, 1900, kTwoSecondsOfStereo44k * 9 / 10},
        PlayCase{Fixture::Mp3AudioOnly, AVSRC_OK, false, 44100, 2, 0, 1900, kTwoSecondsOfStereo44k * 9 / 10},
        PlayCase{Fixture::AsfWmv, AVSRC_OK, true, 44100, 2, 25, 1900, kTwoSecondsOfStereo44k * 9 / 10},
        PlayCase{Fixture::MkvMpeg4Mp3, AVSRC_OK, true, 44100, 2, 25, 1900, kTwoSecondsOfStereo44k * 9 / 10},
        PlayCase{Fixture::Mp4Truncated, AVSRC_OK, true, 44100, 2, 5, 1900, 1},
        PlayCase{Fixture::Mp4VideoOnly, AVSRC_ERR_NOAUDIO, true, 0, 0, 0, 0, 0},
        PlayCase{Fixture::Mp4TruncatedNoMoov, AVSRC_ERR_OPEN, true, 0, 0, 0, 0, 0},
        PlayCase{Fixture::MkvAc3, AVSRC_ERR_NODECODER, true, 0, 0, 0, 0, 0},
        PlayCase{Fixture::Mp4TooFast, AVSRC_ERR_FRAMERATE, true, 0, 0, 0, 0, 0}),
    [](const auto& info) {
        // GoogleTest takes only letters, digits and underscores in parameter names, so other
        // characters, such as a dot or a dash, become underscores. The names must stay distinct
        // after this change.
        std::string name = mediatest::FixtureName(info.param.fixture);
        // The cast inside matters because isalnum is undefined for a negative char.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(MediaSourceTest, MissingAndUnreadableFilesEndWithTheOpenError)
{
    mediatest::FixturePath(Fixture::Mp3AudioOnly);  // makes sure the fixture folder exists
    const std::string garbage = (FixturePath(Fixture::Mp3AudioOnly).parent_path() / "garbage.mp4").string();
    {
        // The inner block closes the file before the source opens it, so the text is out of the
        // stdio buffer by then.
        std::FILE* file = std::fopen(garbage.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const char text[] = "this is not a media file at all, just text";
        std::fwrite(text, 1, sizeof text, file);
        std::fclose(file);
    }
    // One path doesn't exist and the other exists but holds no known container; both must give the
    // same end code.
    for (const std::string& path : {std::string("/nonexistent/x.mp4"), garbage}) {
        CRecordingSink sink;
        auto* source = new CMediaSource(&sink);
        ASSERT_EQ(source->OpenFile(path), 1);
        ASSERT_TRUE(sink.WaitForEnd());
        EXPECT_EQ(sink.EndCode(), AVSRC_ERR_OPEN) << path;
    }
}

// Node mode asks the framework for its H.264 decoder node; none is registered here, so the open fails.
TEST(MediaSourceTest, H264InNodeModeWithoutADecoderNodeFailsToOpenItsDecoder)
{
    // The flag lives in process-wide state, so each change is followed by a reset of the globals,
    // and both steps are repeated at the end to give later tests the usual decoder choice.
    decoding::ff_globals()->h264_use_node = 1;
    decoding::ff_reset_globals(decoding::ff_globals());
    CRecordingSink sink;
    auto* source = new CMediaSource(&sink);
    ASSERT_EQ(source->OpenFile(FixturePath(Fixture::Mp4MoovFirst).string()), 1);
    ASSERT_TRUE(sink.WaitForEnd());
    EXPECT_EQ(sink.EndCode(), AVSRC_ERR_VIDEOCODEC);
    decoding::ff_globals()->h264_use_node = 0;
    decoding::ff_reset_globals(decoding::ff_globals());
}

// Feeds half a file, marks the end of the bytes there, and expects the source to report that it
// waits instead of ending.
TEST(MediaSourceTest, WaitForDataWaitsAtTheEndOfTheBytesUntilStopped)
{
    const std::string bytes = mediatest::ReadFileBytes(FixturePath(Fixture::FlvKeyframes));
    auto stream = std::make_shared<CMemStream>(true, 1024, nullptr);
    const std::size_t half = bytes.size() / 2;
    // The block comes from malloc and is not freed here: the test hands it over with Push and
    // doesn't touch it again.
    void* block = std::malloc(half);
    std::memcpy(block, bytes.data(), half);
    stream->Push(0, block, static_cast<int>(half));
    // A null block of length 0 marks the end of the bytes, placed at the offset where the real
    // data stopped.
    stream->Push(static_cast<std::int64_t>(half), nullptr, 0);
    CRecordingSink sink;
    auto* source = new CMediaSource(&sink);
    // The last argument, 1, asks for waiting at the end of the bytes. The suffix says .mp4
    // although the bytes are FLV; pictures are still expected, so the suffix must not decide the
    // container.
    ASSERT_EQ(source->OpenMemStream(stream, ".mp4", 1), 1);
    // Looks through the whole event record, so a wait reported between two polls is still found.
    auto waiting = [&] {
        for (const auto& e : sink.Events())
            if (e.event == AVEVT_WAITDATA && e.value == 1)
                return true;
        return false;
    };
    // The source works on its own thread, so the test polls. The deadline turns a missing event
    // into a failed assertion below instead of an endless loop.
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         !waiting() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(waiting());
    EXPECT_FALSE(sink.WaitForEnd(50ms));  // the end of the bytes is not the end of the play
    // Nothing more will be pushed, so a stop is what ends this play, and it counts as a normal end
    // with AVSRC_OK.
    source->Stop();
    ASSERT_TRUE(sink.WaitForEnd());
    EXPECT_EQ(sink.EndCode(), AVSRC_OK);
    EXPECT_GT(sink.Pictures().size(), 10u);
}

TEST(MediaSourceTest, APictureTimeJumpIsStampedAtMostOneStepLater)
{
    CRecordingSink sink;
    auto* source = new CMediaSource(&sink);
    ASSERT_EQ(source->OpenFile(FixturePath(Fixture::FlvTimeJump).string()), 1);
    ASSERT_TRUE(sink.WaitForEnd());
    ASSERT_EQ(sink.EndCode(), AVSRC_OK);
    // The limit is one and a third frame times, cut to whole milliseconds. At 15 frames a second,
    // for example, 66.67 × 1.3333334 = 88.9, so two neighbouring pictures may lie at most 88 ms
    // apart.
    const int stepLimit = static_cast<int>(1000.0f / sink.Info().fFrameRate * 1.3333334f);
    const auto pictures = sink.Pictures();
    // Guards against a loop that passes because there is hardly anything to compare.
    ASSERT_GT(pictures.size(), 20u);
    for (std::size_t i = 1; i < pictures.size(); ++i)
        EXPECT_LE(pictures[i].time - pictures[i - 1].time, stepLimit) << i;
}

TEST(MediaSourceTest, ASoundTimeJumpOfDaysKeepsTheSoundsOwnRunningTime)
{
    // Damaged times put the sound days ahead of the pictures: the play's clock would leave them
    // all behind (and the times would not fit the 32-bit fields).
    CRecordingSink sink;
    auto* source = new CMediaSource(&sink);
    ASSERT_EQ(source->OpenFile(FixturePath(Fixture::FlvSoundJump).string()), 1);
    ASSERT_TRUE(sink.WaitForEnd());
    ASSERT_EQ(sink.EndCode(), AVSRC_OK);
    const auto blocks = sink.AudioBlocks();
    ASSERT_GT(blocks.size(), 20u);
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        EXPECT_GE(blocks[i].first, blocks[i - 1].first) << i;
        // A day is 86,400,000 ms, so a single block that kept its damaged time would be far over
        // this limit.
        EXPECT_LE(blocks[i].first, 2500) << i;
    }
}

TEST(MediaSourceTest, AtTheEndOfInputTheSoundIsPlayedOutFirst)
{
    CRecordingSink sink;
    // The count has to be set before the open, because the source may ask the sink as soon as it
    // runs.
    sink.queuedReports = 10;
    auto* source = new CMediaSource(&sink);
    ASSERT_EQ(source->OpenFile(FixturePath(Fixture::AviMpeg4Mp3).string()), 1);
    ASSERT_TRUE(sink.WaitForEnd());
    EXPECT_EQ(sink.EndCode(), AVSRC_OK);
    // The ten reports of queued sound must be used up before the end is announced, so the source
    // has to ask at least eleven times: one more than the number of reports.
    EXPECT_EQ(sink.queuedReports, 0);
    EXPECT_GE(sink.clockCalls, 11);
}

TEST(MediaSourceTest, TheNextStreamsHeadIsReadAndReleasedWhilePlayingOn)
{
    const std::string head = mediatest::ReadFileBytes(FixturePath(Fixture::Mp4MoovFirst));
    auto next = std::make_shared<CMemStream>(true, 1024, nullptr);
    // The total equals the bytes pushed below, so the reader has all it needs and this test
    // doesn't depend on more data arriving.
    next->SetTotalSize(static_cast<std::int64_t>(head.size()));
    void* block = std::malloc(head.size());
    std::memcpy(block, head.data(), head.size());
    next->Push(0, block, static_cast<int>(head.size()));

    CRecordingSink sink;
    auto* source = new CMediaSource(&sink);
    int switched = 0;
    // Runs while the first file is playing. The result is kept in a local and checked after the
    // end, when the hook can no longer write to it.
    sink.onFirstAudio = [&] { switched = source->SetNextMemStream(next, ".mp4"); };
    ASSERT_EQ(source->OpenFile(FixturePath(Fixture::AviMpeg4Mp3).string()), 1);
    ASSERT_TRUE(sink.WaitForEnd());
    EXPECT_EQ(switched, 1);
    EXPECT_EQ(sink.EndCode(), AVSRC_OK);
    EXPECT_GE(sink.Pictures().size(), 25u);
    // The head was opened (and so stopped) and the source let go of it.
    EXPECT_FALSE(next->IsRunning());
    // The source may drop its reference on its own thread slightly after the end was reported, so
    // the count is given up to five seconds to fall.
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         next.use_count() > 1 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    // The one reference left is the test's own pointer.
    EXPECT_EQ(next.use_count(), 1);
}

// Tells when a reader of its stream waits for data.
class CStarvedListener : public CMsgListener {
public:
    int OnMessage(int message, void*, int, int, void*) override
    {
        if (message == MSG_MEMSTREAM_STARVED) {
            std::lock_guard guard(m_mutex);
            // The flag stays set under the lock, so a message that comes before WaitForStarved is
            // called isn't lost: the wait then returns at once.
            m_starved = true;
            m_signal.notify_all();
        }
        return 0;
    }
    bool WaitForStarved()
    {
        std::unique_lock guard(m_mutex);
        // The predicate filters out spurious wake-ups. After 30 s without a message the result is
        // false, which the caller turns into a failed assertion.
        return m_signal.wait_for(guard, 30s, [this] { return m_starved; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_signal;
    bool m_starved = false;
};

TEST(MediaSourceTest, AStopEndsTheSourceWhileTheNextStreamsHeadIsStillArriving)
{
    // The next stream holds the file up to the middle of its movie header and no more yet.
    const std::string file = mediatest::ReadFileBytes(FixturePath(Fixture::Mp4MoovFirst));
    const std::size_t moov = file.find("moov");
    ASSERT_NE(moov, std::string::npos);
    // An MP4 box starts with a four-byte big-endian size, followed by its type, so the size sits
    // just before "moov". Bytes 0, 0, 4, 210 give 4 × 256 + 210 = 1234. The casts to uint8_t stop
    // a char above 127 from being sign-extended and spoiling the sum.
    const auto moovSize = static_cast<std::size_t>(static_cast<std::uint8_t>(file[moov - 4]) << 24 |
                                                   static_cast<std::uint8_t>(file[moov - 3]) << 16 |
                                                   static_cast<std::uint8_t>(file[moov - 2]) << 8 |
                                                   static_cast<std::uint8_t>(file[moov - 1]));
    // The box size counts from its size field, at moov - 4. For a box of 1234 bytes the stream
    // gets everything before it and its first 617 bytes, so the header can't be read to its end.
    const std::size_t held = moov - 4 + moovSize / 2;
    CStarvedListener listener;
    auto next = std::make_shared<CMemStream>(true, 1024, &listener);
    // The stated total is the whole file, more than is pushed, so the reader can tell that the
    // rest of the header is still to come.
    next->SetTotalSize(static_cast<std::int64_t>(file.size()));
    void* block = std::malloc(held);
    std::memcpy(block, file.data(), held);
    next->Push(0, block, static_cast<int>(held));

    CRecordingSink sink;
    auto* source = new CMediaSource(&sink);
    sink.onFirstAudio = [&] { source->SetNextMemStream(next, ".mp4"); };
    ASSERT_EQ(source->OpenFile(FixturePath(Fixture::AviMpeg4Mp3).string()), 1);
    // Stopping before this point could pass without testing anything: the message proves that a
    // reader is already waiting for the missing bytes.
    ASSERT_TRUE(listener.WaitForStarved());
    source->Stop();
    const bool ended = sink.WaitForEnd();
    EXPECT_TRUE(ended) << "the source still waits for the head";
    if (!ended) {
        // The sink and the listener are on this stack and the source's thread uses them, so even a
        // failed test must get that thread to its end before it returns.
        next->Stop();  // lets the thread end all the same
        ASSERT_TRUE(sink.WaitForEnd());
    }
    EXPECT_EQ(sink.EndCode(), AVSRC_OK);
}

// A stand-in for the program's H.264 decoder that only counts what it is given.
class CCountingVideoDecoder : public decoding::CVideoDecoder {
public:
    explicit CCountingVideoDecoder(std::atomic<int>& packets) : m_packets(packets) {}
    const char* Name() const override { return "counting"; }
    int Open(const AVCodecParameters&) override { return 0; }
    int Decode(const AVPacket* packet, bool& got) override
    {
        got = false;
        // A null packet is the request to hand out what is left at the end of input, not data, so
        // it isn't counted.
        if (packet)
            ++m_packets;
        return 0;
    }
    const decoding::DecodedPicture& Picture() const override { return m_picture; }
    void Flush() override {}

private:
    std::atomic<int>& m_packets;
    decoding::DecodedPicture m_picture;
};

TEST(MediaSourceTest, BaselineH264GoesToTheProgramsDecoderOnceItIsWiredIn)
{
    std::atomic<int> packets{0};
    // The factory captures the local counter by reference. It is taken out again after the play
    // has ended and before that local goes away.
    decoding::SetProgramH264Factory([&] { return std::make_unique<CCountingVideoDecoder>(packets); });
    decoding::ff_reset_globals(decoding::ff_globals());
    CRecordingSink sink;
    auto* source = new CMediaSource(&sink);
    ASSERT_EQ(source->OpenFile(FixturePath(Fixture::Mp4MoovFirst).string()), 1);
    ASSERT_TRUE(sink.WaitForEnd());
    decoding::SetProgramH264Factory(nullptr);
    decoding::ff_reset_globals(decoding::ff_globals());
    EXPECT_EQ(sink.EndCode(), AVSRC_OK);
    EXPECT_GT(packets, 20);
    // The play ends with AVSRC_OK although no picture came out, because the sound was played.
    EXPECT_TRUE(sink.Pictures().empty());

    // In an AVC configuration record the second byte holds the profile: 66 is baseline and 77 is
    // main.
    const std::uint8_t baseline[] = {1, 66, 0xC0, 13};
    const std::uint8_t mainProfile[] = {1, 77, 0x40, 30};
    EXPECT_TRUE(IsBaselineAvcConfig(baseline, 4));
    EXPECT_FALSE(IsBaselineAvcConfig(mainProfile, 4));
    // With a length of 1 the profile byte lies outside the record, so the answer must be no, even
    // though the array itself holds 66.
    EXPECT_FALSE(IsBaselineAvcConfig(baseline, 1));
    EXPECT_FALSE(IsBaselineAvcConfig(nullptr, 0));
}

struct FrameRateCase {
    AVRational average;
    AVRational real;
    float expected;
};

TEST(MediaSourceTest, FrameRateTableRejectsZeroOverZero)
{
    // The pairs trace the choice: the average is tried first, then the base rate with the wider
    // limit, and 0 stands for a refusal. For 60/1 the average is over 40, but the base rate is
    // within 100, so the result is 60.
    const FrameRateCase cases[] = {
        {{25, 1}, {50, 1}, 25.0f},        // the average rate in 1..40
        {{0, 0}, {15, 1}, 15.0f},         // 0/0: not a rate, the real base rate is used
        {{0, 0}, {0, 0}, 0.0f},           // neither is a rate: refused, not NaN
        {{0, 1}, {0, 1}, 0.0f},           // zero
        {{60, 1}, {60, 1}, 60.0f},        // above 40: the real base rate, up to 100
        {{120, 1}, {120, 1}, 0.0f},       // above 100
        {{1, 2}, {1, 2}, 0.0f},           // below 1
        {{30000, 1001}, {30000, 1001}, 29.97003f},
    };
    for (const FrameRateCase& c : cases) {
        const float rate = ChooseFrameRate(c.average, c.real);
        // Zero over zero gives NaN in floating point, and a NaN fails each comparison it takes
        // part in, so it can slip through range checks written as "too low or too high".
        EXPECT_FALSE(std::isnan(rate));
        EXPECT_NEAR(rate, c.expected, 0.001f) << c.average.num << "/" << c.average.den;
    }
}

TEST(MediaSourceTest, SeekIsCarriedOutAndRefusedOutsideTheDuration)
{
    CRecordingSink sink;
    auto* source = new CMediaSource(&sink);
    std::vector<bool> answers;
    // By the first sound the file is open and its duration is known, so a position can be judged.
    // Before the start and 60 s into a file of about four seconds are refused; 2000 ms is
    // accepted.
    sink.onFirstAudio = [&] {
        answers.push_back(source->RequestSeek(-1));
        answers.push_back(source->RequestSeek(60'000));
        answers.push_back(source->RequestSeek(2000));
    };
    ASSERT_EQ(source->OpenFile(FixturePath(Fixture::FlvKeyframes).string()), 1);
    ASSERT_TRUE(sink.WaitForEnd());
    EXPECT_EQ(sink.EndCode(), AVSRC_OK);
    EXPECT_EQ(answers, (std::vector<bool>{false, false, true}));

    const auto events = sink.Events();
    // A seek leaves two events: value 1 when it is asked for and value 0 when it has been carried
    // out. The search takes the first of each, and their order is checked below.
    const auto seekRequested = std::find_if(events.begin(), events.end(), [](auto e) {
        return e.event == AVEVT_SEEK && e.value == 1;
    });
    const auto seekDone = std::find_if(events.begin(), events.end(), [](auto e) {
        return e.event == AVEVT_SEEK && e.value == 0;
    });
    ASSERT_NE(seekRequested, events.end());
    ASSERT_NE(seekDone, events.end());
    EXPECT_LT(seekRequested - events.begin(), seekDone - events.begin());

    // After the seek, sound and pictures start near the target: the muxer's keyframe table places
    // its entries up to about 0.7 s away from the pictures they name.
    const auto blocks = sink.AudioBlocks();
    // The number of blocks received before the seek was done is also the index of the first block
    // after it. It is at least 1, since the request was made on the first sound.
    const int firstBlockAfter = sink.AudioBlocksBeforeSeekDone();
    ASSERT_GE(firstBlockAfter, 1);
    ASSERT_LT(firstBlockAfter, static_cast<int>(blocks.size()));
    EXPECT_NEAR(blocks[static_cast<std::size_t>(firstBlockAfter)].first, 2000, 1000);
    const auto pictures = sink.Pictures();
    // No lower bound here, unlike the sound: the seek may be done before a picture has arrived.
    const int firstPictureAfter = sink.PicturesBeforeSeekDone();
    ASSERT_LT(firstPictureAfter, static_cast<int>(pictures.size()));
    EXPECT_NEAR(pictures[static_cast<std::size_t>(firstPictureAfter)].time, 2000, 1000);
}

// Bytes of 16-bit PCM that FFmpeg's own command-line tool decodes from the file's sound.
long long FfmpegDecodedBytes(const std::filesystem::path& file, int channels, const std::filesystem::path& out)
{
    // The output is raw 16-bit samples without a header, so its file size is the number of PCM
    // bytes. -nostdin keeps the tool off the test's input, -y lets it overwrite, and -vn leaves
    // the video undecoded.
    const auto pid = port::StartProcess("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                                                   file.string(), "-vn", "-f", "s16le", "-ac",
                                                   std::to_string(channels), out.string()});
    if (!pid)
        return -1;
    // The result is a wait status, so WIFEXITED must be checked before WEXITSTATUS means anything.
    // A failed start, a timeout, a death by signal and a non-zero exit code all give -1.
    const auto status = port::WaitForProcessExit(*pid, std::chrono::seconds(60));
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return -1;
    return static_cast<long long>(std::filesystem::file_size(out));
}

class MediaSourceSoundTest : public ::testing::TestWithParam<Fixture> {};

TEST_P(MediaSourceSoundTest, PlaysAllTheSoundTheDecoderHolds)
{
    // A decoder with a delay (WMA) gives its last frame only when told the input has ended.
    CRecordingSink sink;
    auto* source = new CMediaSource(&sink);
    ASSERT_EQ(source->OpenFile(FixturePath(GetParam()).string()), 1);
    ASSERT_TRUE(sink.WaitForEnd());
    ASSERT_EQ(sink.EndCode(), AVSRC_OK);
    testsupport::ScopedTempDir dir;
    const long long expected = FfmpegDecodedBytes(FixturePath(GetParam()), sink.Info().nChannels, dir / "sound.raw");
    // Catches the -1 of a failed tool run as well as an empty result, so neither is mistaken for a
    // difference in the sound.
    ASSERT_GT(expected, 0);
    // Exact equality, unlike the lower bounds of the play cases: one lost or repeated frame is
    // enough to fail.
    EXPECT_EQ(sink.AudioBytes(), expected);
}

INSTANTIATE_TEST_SUITE_P(MediaFixtures, MediaSourceSoundTest,
                         ::testing::Values(Fixture::AsfWmv, Fixture::AviMpeg4Mp3, Fixture::FlvKeyframes),
                         [](const auto& info) {
                             std::string name = mediatest::FixtureName(info.param);
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// A sink that acts as the synchroniser does on a pause (nothing more is wanted) and on a resume
// (everything is). It counts the source's passes through its idle calls.
class CPausingSink : public CRecordingSink {
public:
    void OnStreamInfo(StreamInfo* info, IAVSync** sync) override
    {
        // Keeps the address of the flags that the source hands over, so later events can change
        // them directly. A pause event needs this pointer, so it must come after the stream
        // details; the test pauses on the first sound for that reason.
        m_flags = info->pFlowFlags;
        CRecordingSink::OnStreamInfo(info, sync);
    }
    void OnSourceEvent(int event, std::intptr_t value) override
    {
        if (event == AVEVT_PAUSE) {
            // On a pause both flags go to 0 before the event is recorded; on a resume both go back
            // to 1.
            m_flags[FLOW_PICTURE_WANTED] = value ? 0 : 1;
            m_flags[FLOW_SOUND_WANTED] = value ? 0 : 1;
        }
        CRecordingSink::OnSourceEvent(event, value);
    }
    void OnIdle() override { ++idlePasses; }

    std::atomic<int> idlePasses{0};

private:
    std::atomic<std::int32_t>* m_flags = nullptr;
};

TEST(MediaSourceTest, APausedSourceSleepsUntilItIsResumed)
{
    CPausingSink sink;
    auto* source = new CMediaSource(&sink);
    sink.onFirstAudio = [&] { source->Pause(true); };
    ASSERT_EQ(source->OpenFile(FixturePath(Fixture::AviMpeg4Mp3).string()), 1);
    // First waits for one idle pass, so that the two counts below are taken from a source that has
    // really reached its idle state.
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         sink.idlePasses == 0 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    ASSERT_GT(sink.idlePasses, 0);

    // Once its read-ahead is full, a paused source makes no more passes (a polling one makes one
    // every few milliseconds).
    std::this_thread::sleep_for(200ms);
    const int settled = sink.idlePasses;
    std::this_thread::sleep_for(300ms);
    // Two passes are allowed for a late wake-up. A source that polled every 5 ms, for example,
    // would make about 60 in these 300 ms.
    EXPECT_LE(sink.idlePasses - settled, 2);

    // A resume wakes it, and it decodes on to the end.
    source->Pause(false);
    ASSERT_TRUE(sink.WaitForEnd());
    EXPECT_EQ(sink.EndCode(), AVSRC_OK);
    // Within 5 percent of 352,800, so between 335,160 and 370,440 bytes: the pause must neither
    // drop a noticeable part of the sound nor repeat it.
    EXPECT_NEAR(static_cast<double>(sink.AudioBytes()), kTwoSecondsOfStereo44k, kTwoSecondsOfStereo44k * 0.05);
}

TEST(MediaSourceTest, StopDuringThePrebufferEndsWithZeroWithoutOpening)
{
    CRecordingListener listener;
    auto stream = std::make_shared<CMemStream>(true, 1024, &listener);
    // A hundred zero bytes are far below the amount that the source waits for, so the play stays
    // in the prebuffer until it is stopped.
    stream->Push(0, std::calloc(100, 1), 100);
    CRecordingSink sink;
    auto* source = new CMediaSource(&sink);
    ASSERT_EQ(source->OpenMemStream(stream, ".mp4", 0), 1);
    // The source polls for 30,720 bytes; each miss reports a starved stream.
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         listener.Count(MSG_MEMSTREAM_STARVED) == 0 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    ASSERT_GE(listener.Count(MSG_MEMSTREAM_STARVED), 1);
    source->Stop();
    ASSERT_TRUE(sink.WaitForEnd());
    EXPECT_EQ(sink.EndCode(), AVSRC_OK);
    // No stream details and no seek message together show that the container was not opened before
    // the stop took effect.
    EXPECT_FALSE(sink.HaveInfo());
    EXPECT_EQ(listener.Count(MSG_MEMSTREAM_SEEK), 0);
}

// Feeds a file into a memory stream in random chunk sizes, from a thread of its own, and restarts
// at the position of every seek the stream could not serve, as the play session's download does.
class CRestartingFeeder : public CMsgListener {
public:
    // Keeps a reference to the bytes, so the caller's string must outlive the feeder. The fixed
    // seed gives the same sequence of random sizes on each run.
    CRestartingFeeder(const std::string& bytes, unsigned seed) : m_bytes(bytes), m_random(seed) {}

    int OnMessage(int message, void*, int, int, void* info) override
    {
        if (message != MSG_MEMSTREAM_SEEK)
            return 0;
        const auto* notice = static_cast<const MemStreamNotice*>(info);
        if (notice->nCode != MEMSTREAM_SEEK_MISS)
            return -32;
        // Set by whichever thread makes the seek and picked up by the feeding thread in Run. If a
        // second miss comes before that, the later position replaces the earlier one.
        m_restartAt = notice->nPos;
        return static_cast<int>(notice->nPos);
    }

    void Run(CMemStream& stream)
    {
        std::uniform_int_distribution<int> chunkSize(1, 9000);
        std::int64_t offset = 0;
        bool endPushed = false;
        while (!m_done && stream.IsRunning()) {
            // The exchange reads and clears the request in one step, so a miss reported just
            // afterwards isn't wiped out. The empty mark is -1 because 0 is a real position.
            const std::int64_t restart = m_restartAt.exchange(-1);
            if (restart >= 0) {
                offset = restart;
                // After a jump back the data runs to its end again, so the end mark has to be
                // pushed again as well.
                endPushed = false;
            }
            const auto total = static_cast<std::int64_t>(m_bytes.size());
            if (offset < total) {
                // The last chunk is cut to what is left: with 300 bytes to go and a drawn size of
                // 9000, it is 300 bytes long.
                const auto size = static_cast<std::size_t>(
                    std::min<std::int64_t>(total - offset, chunkSize(m_random)));
                void* block = std::malloc(size);
                std::memcpy(block, m_bytes.data() + offset, size);
                stream.Push(offset, block, static_cast<int>(size));
                offset += static_cast<std::int64_t>(size);
            } else if (!endPushed) {
                stream.Push(offset, nullptr, 0);
                endPushed = true;
            } else {
                // The feeder stays alive after the end mark, because the reader may still seek to
                // a place that the stream no longer holds.
                std::this_thread::sleep_for(1ms);
            }
        }
    }
    void Finish() { m_done = true; }

private:
    const std::string& m_bytes;
    std::mt19937 m_random;
    std::atomic<std::int64_t> m_restartAt{-1};
    std::atomic<bool> m_done{false};
};

struct PacketRecord {
    int stream;
    std::int64_t pts;
    std::int64_t dts;
    int size;
    int flags;
    std::uint32_t sum;
    // Compares each field, the checksum included, so two packets with equal times and sizes but
    // different contents are unequal.
    bool operator==(const PacketRecord&) const = default;
};

std::vector<PacketRecord> ReadAllPackets(decoding::CMediaInput& input)
{
    std::vector<PacketRecord> packets;
    decoding::PacketPtr packet(av_packet_alloc());
    // The loop ends on any negative result, so the end of the file and a read error look the same
    // here. A short read shows up as a difference between the two lists.
    while (::av_read_frame(input.Format(), packet.get()) >= 0) {
        // The order of the bytes counts: 1, 2 gives 1 × 31 + 2 = 33, but 2, 1 gives 63. Unsigned
        // overflow wraps, which is well defined and the same for both inputs.
        std::uint32_t sum = 0;
        for (int i = 0; i < packet->size; ++i)
            sum = sum * 31 + packet->data[i];
        packets.push_back({packet->stream_index, packet->pts, packet->dts, packet->size,
                           packet->flags, sum});
        // Releases the payload before the packet is used again, which is why the record keeps a
        // checksum and not a pointer to the data.
        av_packet_unref(packet.get());
    }
    return packets;
}

TEST(MemFileInputTest, RandomChunksGiveTheSamePacketsAsTheFile)
{
    for (Fixture fixture : {Fixture::Mp4MoovFirst, Fixture::FlvKeyframes, Fixture::AviMpeg4Mp3}) {
        const auto path = FixturePath(fixture);
        decoding::CMediaInput direct;
        ASSERT_EQ(direct.Open("file:" + path.string()), 0);
        ASSERT_GE(direct.FindStreamInfo(), 0);
        const auto expected = ReadAllPackets(direct);
        ASSERT_GT(expected.size(), 20u);

        const std::string bytes = mediatest::ReadFileBytes(path);
        CRestartingFeeder feeding(bytes, 1234u);
        auto stream = std::make_shared<CMemStream>(true, 64, &feeding);
        stream->SetTotalSize(static_cast<std::int64_t>(bytes.size()));
        // The URL carries just the stream's id, so the stream must be in the table before the open
        // looks it up.
        memstream_table::Register(stream);
        // Feeding starts before the open, which already needs bytes to recognise the container.
        std::thread feeder([&] { feeding.Run(*stream); });
        {
            decoding::CMediaInput viaMemory;
            ASSERT_EQ(viaMemory.Open(MakeMemFileUrl(stream->Id(), ".mp4")), 0);
            EXPECT_EQ(viaMemory.DemuxerName(), direct.DemuxerName());
            ASSERT_GE(viaMemory.FindStreamInfo(), 0);
            EXPECT_EQ(ReadAllPackets(viaMemory), expected) << mediatest::FixtureName(fixture);
        }  // closing stops the stream, which releases a feeder still blocked on a full queue
        feeding.Finish();
        // The thread uses the feeder object and the stream by reference, so it must be joined
        // before they leave scope.
        feeder.join();
        memstream_table::Unregister(stream->Id());
    }
}

TEST(FlvInputTest, SeeksByTheOnMetaDataKeyframeTable)
{
    decoding::CMediaInput input;
    ASSERT_EQ(input.Open("file:" + FixturePath(Fixture::FlvKeyframes).string()), 0);
    ASSERT_GE(input.FindStreamInfo(), 0);
    AVFormatContext* format = input.Format();
    int video = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            video = static_cast<int>(i);
    ASSERT_GE(video, 0);
    AVStream* stream = format->streams[video];
    EXPECT_EQ(stream->codecpar->width, 176);
    EXPECT_EQ(stream->codecpar->height, 144);
    // The onMetaData table covers the whole file before its end has been read.
    const int entries = avformat_index_get_entries_count(stream);
    ASSERT_GE(entries, 7);
    const AVIndexEntry* last = avformat_index_get_entry(stream, entries - 1);
    ASSERT_NE(last, nullptr);
    // FLV times are in milliseconds, so an entry at 3000 or later lies near the end of the file,
    // well past what has been read so far.
    EXPECT_GE(last->timestamp, 3000);

    // A seek to 2.0 s starts reading where the table's entry for 2.0 s (or the last before it) says.
    std::int64_t expectedPos = -1;
    // The entries are in rising time order, so the last assignment wins. With entries at 0, 1000,
    // 2000 and 3000, the position for 2000 is kept.
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (entry->timestamp <= 2000)
            expectedPos = entry->pos;
    }
    ASSERT_GE(expectedPos, 0);
    ASSERT_EQ(decoding::av_seek_frame(format, video, 2000, AVSEEK_FLAG_BACKWARD), 0);
    decoding::PacketPtr packet(av_packet_alloc());
    ASSERT_GE(::av_read_frame(format, packet.get()), 0);
    // The packet's position is its byte offset in the file, which shows that the table was
    // followed and not a search that happened to land nearby.
    EXPECT_EQ(packet->pos, expectedPos);
    EXPECT_TRUE(packet->flags & AV_PKT_FLAG_KEY);
}

}  // namespace

namespace {

TEST(SeekRetryTest, AFailedKeyFrameSeekIsRetriedOnAnyFrame)
{
    decoding::CMediaInput input;
    ASSERT_EQ(input.Open("file:" + FixturePath(Fixture::Mp4MoovFirst).string()), 0);
    ASSERT_GE(input.FindStreamInfo(), 0);
    AVFormatContext* format = input.Format();
    int video = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            video = static_cast<int>(i);
    ASSERT_GE(video, 0);
    // Key frames lie at 0 and 1 s: none at or after 1.5 s, but pictures do.
    const std::int64_t target =
        av_rescale_q(1500, AVRational{1, 1000}, format->streams[video]->time_base);
    // Without the backward flag FFmpeg needs a key frame at or after the target, so its own call
    // fails. The wrapper with the same arguments must succeed through its second try. The target
    // is in stream units: 1500 ms is 23,040 in a time base of 1/15360, for example.
    EXPECT_LT(::av_seek_frame(format, video, target, 0), 0);
    EXPECT_EQ(decoding::av_seek_frame(format, video, target, 0), 0);
}

}  // namespace

namespace {

// Damaged files: every container, with bytes overwritten at random places, ends with some end
// code and neither crashes nor hangs.
TEST(DamagedInputTest, EveryContainerEndsWithAnEndCode)
{
    const Fixture fixtures[] = {Fixture::Mp4MoovFirst, Fixture::AviMpeg4Mp3, Fixture::FlvKeyframes,
                                Fixture::AsfWmv, Fixture::MkvMpeg4Mp3, Fixture::Mp3AudioOnly};
    // The fixed seed makes the damage repeatable. One generator serves all rounds, so adding or
    // reordering fixtures changes the damage to the ones that follow.
    std::mt19937 random(20261214);
    for (Fixture fixture : fixtures) {
        const std::string original = mediatest::ReadFileBytes(FixturePath(fixture));
        for (int round = 0; round < 3; ++round) {
            std::string bytes = original;
            // Both bounds are included, hence the - 1, which also means that the fixture must not
            // be empty.
            std::uniform_int_distribution<std::size_t> where(0, bytes.size() - 1);
            const int damage = 4 << (round * 3);  // 4, 32, 256 bytes
            // The same place can be drawn twice and a byte can be replaced by its own value, so
            // the count is an upper limit.
            for (int i = 0; i < damage; ++i)
                bytes[where(random)] = static_cast<char>(random());
            const auto path = FixturePath(fixture).parent_path() /
                              ("damaged_" + std::to_string(round) + "_" + mediatest::FixtureName(fixture));
            {
                std::FILE* file = std::fopen(path.c_str(), "wb");
                ASSERT_NE(file, nullptr);
                std::fwrite(bytes.data(), 1, bytes.size(), file);
                std::fclose(file);
            }
            CRecordingSink sink;
            auto* source = new CMediaSource(&sink);
            ASSERT_EQ(source->OpenFile(path.string()), 1);
            // The wait is limited, so a source that hangs on damaged input fails here and names
            // the file.
            ASSERT_TRUE(sink.WaitForEnd()) << path;
            EXPECT_GE(sink.EndCode(), AVSRC_OK) << path;
            // Success only when something played.
            if (sink.EndCode() == AVSRC_OK) {
                EXPECT_TRUE(!sink.Pictures().empty() || sink.AudioBytes() > 0) << path;
            }
        }
    }
}

// The file up to its first packet: the headers, and nothing to play.
std::filesystem::path HeadersOnlyCut(Fixture fixture)
{
    const std::filesystem::path whole = FixturePath(fixture);
    AVFormatContext* format = nullptr;
    std::int64_t firstPacket = -1;
    // On failure avformat_open_input frees the context itself, so there is nothing to close on
    // that path.
    if (avformat_open_input(&format, whole.c_str(), nullptr, nullptr) == 0) {
        AVPacket* packet = av_packet_alloc();
        // The position of the first packet is where the headers stop: a value of 4096 means that
        // bytes 0 to 4095 are kept.
        if (packet && av_read_frame(format, packet) == 0)
            firstPacket = packet->pos;
        av_packet_free(&packet);
        avformat_close_input(&format);
    }
    // FFmpeg gives -1 when a position is unknown, and 0 would leave an empty file. Both return an
    // empty path, which the caller checks.
    if (firstPacket <= 0)
        return {};
    const std::string bytes = mediatest::ReadFileBytes(whole);
    const auto cut = whole.parent_path() / ("headers_only_" + mediatest::FixtureName(fixture));
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // when its path is returned.
    std::ofstream(cut, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(firstPacket));
    return cut;
}

class HeadersOnlyTest : public ::testing::TestWithParam<Fixture> {};

TEST_P(HeadersOnlyTest, AFileThatPlaysNothingEndsWithAnError)
{
    const std::filesystem::path cut = HeadersOnlyCut(GetParam());
    ASSERT_FALSE(cut.empty());
    CRecordingSink sink;
    auto* source = new CMediaSource(&sink);
    ASSERT_EQ(source->OpenFile(cut.string()), 1);
    ASSERT_TRUE(sink.WaitForEnd());
    // Any error code will do, since containers can fail at different stages once their packets are
    // gone. What must not happen is a normal end with nothing played.
    EXPECT_NE(sink.EndCode(), AVSRC_OK);
    EXPECT_TRUE(sink.Pictures().empty());
    EXPECT_EQ(sink.AudioBytes(), 0);
}

// The MP4 here has its header in front of the media data. With the header at the end, a cut at the
// first packet would remove the header too.
INSTANTIATE_TEST_SUITE_P(MediaFixtures, HeadersOnlyTest,
                         ::testing::Values(Fixture::Mp4MoovFirst, Fixture::MkvMpeg4Mp3, Fixture::FlvKeyframes,
                                           Fixture::AviMpeg4Mp3, Fixture::AsfWmv),
                         [](const auto& info) {
                             std::string name = mediatest::FixtureName(info.param);
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

}  // namespace

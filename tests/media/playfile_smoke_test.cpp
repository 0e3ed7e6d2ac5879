// Real-time plays of short clips through the playfile tool (null audio): the whole chain from
// the media source to both outputs.
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "port/win32/process.h"
#include "port/win32/system_info.h"
#include "tests/media/media_fixtures.h"
#include "tests/media/playfile_runner.h"
#include "tests/support/temp_dir.h"

namespace {

using mediatest::Fixture;
using mediatest::ExpectOnlyLatePicturesDropped;
using mediatest::ExpectPicturesInStepWithTheSound;
using mediatest::JsonNumber;
using mediatest::PlayfilePath;
using mediatest::RunPlayfile;

// A fixture's name as a test name: letters and digits only.
std::string FixtureTestName(const ::testing::TestParamInfo<Fixture>& info)
{
    std::string name = mediatest::FixtureName(info.param);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

class PlayfileSmokeTest : public ::testing::TestWithParam<Fixture> {};

TEST_P(PlayfileSmokeTest, PlaysToTheEndWithSoundAndPicturesInStep)
{
    if (!std::filesystem::exists(PlayfilePath()))
        GTEST_SKIP() << "playfile is not built";
    testsupport::ScopedTempDir dir;
    const std::string json = RunPlayfile(mediatest::FixturePath(GetParam()), dir);
    ASSERT_FALSE(json.empty());

    EXPECT_EQ(JsonNumber(json, "end_code"), 0) << json;
    const long long decoded = JsonNumber(json, "frames_decoded");
    EXPECT_GE(decoded, 27) << "2 s at 15 pictures a second: " << json;
    ExpectOnlyLatePicturesDropped(json);

    // Every decoded byte reaches the device, and that is the clip's two seconds of sound.
    const long long audioBytes = JsonNumber(json, "audio_bytes");
    EXPECT_EQ(audioBytes, JsonNumber(json, "decoded_audio_bytes")) << json;
    const long long twoSeconds = 2 * JsonNumber(json, "sample_rate") * JsonNumber(json, "channels") * 2;
    EXPECT_NEAR(static_cast<double>(audioBytes), static_cast<double>(twoSeconds), twoSeconds * 0.05) << json;
    ExpectPicturesInStepWithTheSound(json, 150);
}

INSTANTIATE_TEST_SUITE_P(Clips, PlayfileSmokeTest,
                         ::testing::Values(Fixture::AviMpeg4Mp3, Fixture::MkvMpeg4Mp3, Fixture::Mp4MoovFirst,
                                           Fixture::FlvSoundJump),
                         FixtureTestName);

TEST(PlayfileAvcTest, ABaselineMp4PlaysOnTheProgramsDecoderInStepWithTheSound)
{
    if (!std::filesystem::exists(PlayfilePath()))
        GTEST_SKIP() << "playfile is not built";
    testsupport::ScopedTempDir dir;
    const std::string json = RunPlayfile(mediatest::FixturePath(Fixture::Mp4MoovFirst), dir);
    ASSERT_FALSE(json.empty());
    EXPECT_NE(json.find("\"video_decoder\":\"h264b\""), std::string::npos) << json;
    EXPECT_EQ(JsonNumber(json, "end_code"), 0) << json;
    EXPECT_GE(JsonNumber(json, "frames_decoded"), 27) << "2 s at 15 pictures a second: " << json;
    ExpectOnlyLatePicturesDropped(json);
    EXPECT_GT(JsonNumber(json, "audio_bytes"), 0) << json;
    ExpectPicturesInStepWithTheSound(json, 150);
}

// Makes an MPEG-4 + MP3 clip of the given length with a key frame every two seconds.
void MakeClip(const std::filesystem::path& clip, const std::string& seconds)
{
    const auto maker = port::StartProcess(
        "ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                   "testsrc=size=176x144:rate=15:duration=" + seconds, "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=44100:duration=" + seconds, "-c:v", "mpeg4", "-g",
                   "30", "-c:a", "libmp3lame", clip.string()});
    ASSERT_TRUE(maker.has_value());
    const auto made = port::WaitForProcessExit(*maker, std::chrono::seconds(60));
    ASSERT_TRUE(made && WIFEXITED(*made) && WEXITSTATUS(*made) == 0);
}

TEST(PlayfileShortClipTest, AClipShorterThanThePrebufferStillEnds)
{
    if (!std::filesystem::exists(PlayfilePath()))
        GTEST_SKIP() << "playfile is not built";
    testsupport::ScopedTempDir dir;
    const std::filesystem::path clip = dir / "short.avi";
    ASSERT_NO_FATAL_FAILURE(MakeClip(clip, "0.6"));

    const std::string json = RunPlayfile(clip, dir);
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(JsonNumber(json, "end_code"), 0) << json;
    EXPECT_NE(json.find("\"timed_out\":false"), std::string::npos) << json;
    EXPECT_EQ(JsonNumber(json, "audio_bytes"), JsonNumber(json, "decoded_audio_bytes")) << json;
    // A loaded machine may make a picture late, and a late picture is dropped: each one counts.
    EXPECT_GE(JsonNumber(json, "frames_drawn") + JsonNumber(json, "late_pictures"), 8) << json;
}

TEST(PlayfileSeekTest, PicturesAfterASeekToAFarKeyFrameAreDrawn)
{
    if (!std::filesystem::exists(PlayfilePath()))
        GTEST_SKIP() << "playfile is not built";
    testsupport::ScopedTempDir dir;
    const std::filesystem::path clip = dir / "seek.mkv";
    ASSERT_NO_FATAL_FAILURE(MakeClip(clip, "4"));

    // The seek to 1 s lands on the key frame at 2 s; the pictures from there on must not be
    // held back behind the sound.
    const std::string json = RunPlayfile(clip, dir, {"--seek", "1000"});
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(JsonNumber(json, "end_code"), 0) << json;
    const long long decoded = JsonNumber(json, "frames_decoded");
    EXPECT_GE(decoded, 27) << json;
    ExpectOnlyLatePicturesDropped(json);
}

// Every picture of a clip is decoded and shown in step with the sound at any frame rate from 1
// to 100 a second, from a file and from a memory stream filling up. A picture the machine made
// late counts as shown late. The play ends with its sound, so a machine that fell behind may
// leave pictures undecoded at the end: never more than it made late.
TEST(PlayfileFrameRateTest, EveryPictureIsShownAtFrameRatesFrom1To100)
{
    if (!std::filesystem::exists(PlayfilePath()))
        GTEST_SKIP() << "playfile is not built";
    const struct {
        const char* rate;
        const char* seconds;
        long long pictures;
    } cases[] = {{"1", "4", 4}, {"100", "1", 100}};
    for (const auto& c : cases) {
        testsupport::ScopedTempDir dir;
        const std::filesystem::path clip = dir / "rate.mp4";
        const auto maker = port::StartProcess(
            "ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                       std::string("testsrc2=size=176x144:rate=") + c.rate + ":duration=" + c.seconds, "-f",
                       "lavfi", "-i", std::string("sine=frequency=440:sample_rate=44100:duration=") + c.seconds,
                       "-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-c:a", "aac",
                       clip.string()});
        ASSERT_TRUE(maker.has_value());
        const auto made = port::WaitForProcessExit(*maker, std::chrono::seconds(60));
        ASSERT_TRUE(made && WIFEXITED(*made) && WEXITSTATUS(*made) == 0);
        // From the file, and fed at about eight times the clip's own rate.
        const auto kbps = std::filesystem::file_size(clip) * 8 * 8 / 1000 / std::stoi(c.seconds) + 1;
        for (const bool progressive : {false, true}) {
            SCOPED_TRACE(std::string(c.rate) + " a second" + (progressive ? ", progressive" : ""));
            std::vector<std::string> arguments;
            if (progressive)
                arguments = {"--progressive", std::to_string(kbps)};
            const std::string json = RunPlayfile(clip, dir, arguments);
            ASSERT_FALSE(json.empty());
            EXPECT_EQ(JsonNumber(json, "end_code"), 0) << json;
            EXPECT_NE(json.find("\"timed_out\":false"), std::string::npos) << json;
            const long long undecoded = c.pictures - JsonNumber(json, "frames_decoded");
            EXPECT_GE(undecoded, 0) << json;
            EXPECT_LE(undecoded, JsonNumber(json, "late_pictures")) << json;
            ExpectOnlyLatePicturesDropped(json);
            ExpectPicturesInStepWithTheSound(json, 150);
        }
    }
}

TEST(PlayfileMonoTest, AMonoSoundTrackIsReportedAndPlayedAsMono)
{
    if (!std::filesystem::exists(PlayfilePath()))
        GTEST_SKIP() << "playfile is not built";
    testsupport::ScopedTempDir dir;
    const std::string json = RunPlayfile(mediatest::FixturePath(Fixture::M4aMono), dir);
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(JsonNumber(json, "end_code"), 0) << json;
    EXPECT_EQ(JsonNumber(json, "channels"), 1) << json;
    const long long twoSecondsMono = 2 * 44100 * 2;
    EXPECT_NEAR(static_cast<double>(JsonNumber(json, "audio_bytes")), twoSecondsMono, twoSecondsMono * 0.05) << json;
}

class PlayfileNothingToPlayTest : public ::testing::TestWithParam<bool> {};

TEST_P(PlayfileNothingToPlayTest, AHeadersOnlyFileEndsWithTheDecodeError)
{
    if (!std::filesystem::exists(PlayfilePath()))
        GTEST_SKIP() << "playfile is not built";
    testsupport::ScopedTempDir dir;
    const auto cut = mediatest::FixturePath(Fixture::Mp4HeadersOnly);
    std::vector<std::string> arguments;
    if (GetParam())
        arguments = {"--progressive", "100"};
    const std::string json = RunPlayfile(cut, dir, arguments, /*expectSuccess=*/false);
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(JsonNumber(json, "end_code"), 12) << json;
    EXPECT_NE(json.find("\"timed_out\":false"), std::string::npos) << json;
    EXPECT_EQ(JsonNumber(json, "frames_drawn"), 0) << json;
}

INSTANTIATE_TEST_SUITE_P(LocalAndProgressive, PlayfileNothingToPlayTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Progressive" : "Local"); });

class PlayfileProgressiveTest : public ::testing::TestWithParam<Fixture> {};

TEST_P(PlayfileProgressiveTest, PlaysToTheEndWhileTheMemoryStreamFills)
{
    if (!std::filesystem::exists(PlayfilePath()))
        GTEST_SKIP() << "playfile is not built";
    testsupport::ScopedTempDir dir;
    const std::filesystem::path clip = mediatest::FixturePath(GetParam());
    // A rate that takes about a second for the whole file.
    const auto kbps = std::filesystem::file_size(clip) * 8 / 1000 + 1;
    const std::string json = RunPlayfile(clip, dir, {"--progressive", std::to_string(kbps)});
    ASSERT_FALSE(json.empty());

    EXPECT_EQ(JsonNumber(json, "end_code"), 0) << json;
    EXPECT_NE(json.find("\"timed_out\":false"), std::string::npos) << json;
    const long long decoded = JsonNumber(json, "frames_decoded");
    EXPECT_GE(decoded, 27) << json;
    ExpectOnlyLatePicturesDropped(json);
    EXPECT_EQ(JsonNumber(json, "audio_bytes"), JsonNumber(json, "decoded_audio_bytes")) << json;
    EXPECT_GT(JsonNumber(json, "first_picture_ms"), 0) << json;
    EXPECT_GT(JsonNumber(json, "bytes_fed_at_first_picture"), 0) << json;
}

INSTANTIATE_TEST_SUITE_P(Clips, PlayfileProgressiveTest,
                         ::testing::Values(Fixture::Mp4MoovFirst, Fixture::Mp4MoovLast),
                         FixtureTestName);

}  // namespace

// Seeks in real-time plays through the playfile tool, over every container: the play lands on the
// key frame at or before the target, shows pictures from the target on and plays the sound from
// there, in step, whether or not a key frame follows the target.
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "port/win32/process.h"
#include "tests/media/playfile_runner.h"
#include "tests/support/temp_dir.h"

namespace {

using mediatest::JsonNumber;
using mediatest::PlayfilePath;
using mediatest::RunPlayfile;
using Args = std::vector<std::string>;

constexpr int kClipMs = 4000;
constexpr int kFramesPerSecond = 15;
constexpr int kFrameMs = 1000 / kFramesPerSecond;

struct SeekClip {
    const char* name;  // file name; its extension picks the container
    Args codecs;       // ffmpeg's codec options
};

// Four seconds at 15 pictures a second; "key" clips have a key frame every second, "one_key"
// clips only the first.
const Args kH264Baseline = {"-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-preset", "ultrafast"};
const Args kH264High = {"-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p", "-bf", "2"};
const Args kEverySecond = {"-g", "15", "-keyint_min", "15", "-sc_threshold", "0"};
const Args kOnlyFirst = {"-g", "1000", "-keyint_min", "1000", "-sc_threshold", "0"};
const Args kAac = {"-c:a", "aac", "-b:a", "48k"};
const Args kMp3 = {"-c:a", "libmp3lame", "-b:a", "48k"};

Args Concat(std::initializer_list<Args> parts)
{
    Args all;
    for (const Args& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const SeekClip kClips[] = {
    {"baseline_key.mp4", Concat({kH264Baseline, kEverySecond, kAac})},
    {"baseline_one_key.mp4", Concat({kH264Baseline, kOnlyFirst, kAac})},
    {"high_bframes_key.mp4", Concat({kH264High, kEverySecond, kAac})},
    {"high_one_key.mp4", Concat({kH264High, kOnlyFirst, kAac})},
    {"h263_key.3gp", Concat({{"-c:v", "h263"}, kEverySecond, kAac})},
    {"h264_key.mkv", Concat({kH264High, kEverySecond, kAac})},
    {"mpeg4_one_key.mkv", Concat({{"-c:v", "mpeg4"}, kOnlyFirst, kMp3})},
    {"flv1_key.flv", Concat({{"-c:v", "flv"}, kEverySecond, kMp3, {"-ar", "44100"}})},
    {"flv1_one_key.flv", Concat({{"-c:v", "flv"}, kOnlyFirst, kMp3, {"-ar", "44100"}})},
    {"wmv2_key.wmv", Concat({{"-c:v", "wmv2"}, kEverySecond, {"-c:a", "wmav2", "-b:a", "64k"}})},
    {"mpeg4_key.avi", Concat({{"-c:v", "mpeg4"}, kEverySecond, kMp3})},
};

struct SeekCase {
    const SeekClip* clip;
    int targetMs;
    const char* where;
};

void PrintTo(const SeekCase& seek, std::ostream* out)
{
    *out << seek.clip->name << " to " << seek.targetMs << " ms (" << seek.where << ")";
}

std::vector<SeekCase> AllCases()
{
    // Key frames lie at 0, 1000, 2000 and 3000 ms in the "key" clips.
    const std::pair<int, const char*> targets[] = {
        {1000 + kFrameMs, "just after a key frame"},
        {2000 - kFrameMs, "just before the next key frame"},
        {3300, "past the last key frame"},
        {kClipMs - 200, "near the end"},
    };
    std::vector<SeekCase> cases;
    for (const SeekClip& clip : kClips)
        for (const auto& [target, where] : targets)
            cases.push_back({&clip, target, where});
    return cases;
}

std::string SeekCaseName(const ::testing::TestParamInfo<SeekCase>& info)
{
    std::string name = std::string(info.param.clip->name) + "_" + std::to_string(info.param.targetMs);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

void MakeClip(const SeekClip& clip, const std::filesystem::path& out)
{
    const std::string seconds = std::to_string(kClipMs / 1000);
    Args args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                 "testsrc=size=176x144:rate=" + std::to_string(kFramesPerSecond) + ":duration=" + seconds,
                 "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + seconds};
    args.insert(args.end(), clip.codecs.begin(), clip.codecs.end());
    args.push_back(out.string());
    const auto maker = port::StartProcess("ffmpeg", args);
    ASSERT_TRUE(maker.has_value());
    const auto made = port::WaitForProcessExit(*maker, std::chrono::seconds(60));
    ASSERT_TRUE(made && WIFEXITED(*made) && WEXITSTATUS(*made) == 0) << clip.name;
}

// What every seek must give: pictures go on from the target, the first one within a frame of
// it, and the sound starts at the target and stays in step with them.
void ExpectPlayFromTarget(const std::string& json, int target)
{
    EXPECT_EQ(JsonNumber(json, "end_code"), 0) << json;
    EXPECT_NE(json.find("\"timed_out\":false"), std::string::npos) << json;

    const long long firstPicture = JsonNumber(json, "first_picture_after_seek_ms");
    EXPECT_GE(firstPicture, target - kFrameMs) << json;
    EXPECT_LE(firstPicture, target + kFrameMs) << json;
    const long long firstSound = JsonNumber(json, "first_sound_after_seek_ms");
    EXPECT_GE(firstSound, target - kFrameMs) << json;
    EXPECT_LE(firstSound, target + kFrameMs) << json;

    // Most pictures from the target on reach the synchroniser, and one not drawn was only ever
    // dropped for coming too late. How many are late depends on how busy the machine is, so the
    // number drawn is not held to a share.
    const long long remaining = (kClipMs - target) / kFrameMs;
    const long long decoded = JsonNumber(json, "frames_decoded");
    EXPECT_GE(decoded, std::max(2LL, remaining * 7 / 10)) << json;
    EXPECT_GE(JsonNumber(json, "frames_drawn_after_seek"), 1) << json;
    mediatest::ExpectOnlyLatePicturesDropped(json);
    mediatest::ExpectPicturesInStepWithTheSound(json, 150);
    // The position shown: the target until the play is there, then the picture on screen.
    mediatest::ExpectPositionOfWhatIsSeen(json, 300);

    // The sound from the target to the end (the encoders pad a little).
    const long long bytesPerSecond = JsonNumber(json, "sample_rate") * JsonNumber(json, "channels") * 2;
    const long long soundBytes = JsonNumber(json, "audio_bytes");
    EXPECT_GE(soundBytes, bytesPerSecond * (kClipMs - target - 100) / 1000) << json;
    EXPECT_LE(soundBytes, bytesPerSecond * (kClipMs - target + 300) / 1000) << json;
}

class PlayfileSeekTableTest : public ::testing::TestWithParam<SeekCase> {};

TEST_P(PlayfileSeekTableTest, PlaysFromTheTarget)
{
    if (!std::filesystem::exists(PlayfilePath()))
        GTEST_SKIP() << "playfile is not built";
    testsupport::ScopedTempDir dir;
    const std::filesystem::path clip = dir / GetParam().clip->name;
    ASSERT_NO_FATAL_FAILURE(MakeClip(*GetParam().clip, clip));

    const int target = GetParam().targetMs;
    const std::string json = RunPlayfile(clip, dir, {"--seek", std::to_string(target)});
    ASSERT_FALSE(json.empty());
    ExpectPlayFromTarget(json, target);
}

INSTANTIATE_TEST_SUITE_P(Containers, PlayfileSeekTableTest, ::testing::ValuesIn(AllCases()), SeekCaseName);

// A progressive play seeks in the program's own MP4 demuxer while the file arrives.
struct ProgressiveSeekCase {
    SeekClip clip;
    int targetMs;
};

void PrintTo(const ProgressiveSeekCase& seek, std::ostream* out)
{
    *out << seek.clip.name << " to " << seek.targetMs << " ms";
}

class PlayfileProgressiveSeekTest : public ::testing::TestWithParam<ProgressiveSeekCase> {};

TEST_P(PlayfileProgressiveSeekTest, PlaysFromTheTarget)
{
    if (!std::filesystem::exists(PlayfilePath()))
        GTEST_SKIP() << "playfile is not built";
    testsupport::ScopedTempDir dir;
    const std::filesystem::path clip = dir / GetParam().clip.name;
    ASSERT_NO_FATAL_FAILURE(MakeClip(GetParam().clip, clip));

    // A rate that takes about a second for the whole file.
    const auto kbps = std::filesystem::file_size(clip) * 8 / 1000 + 1;
    const int target = GetParam().targetMs;
    const std::string json =
        RunPlayfile(clip, dir, {"--progressive", std::to_string(kbps), "--seek", std::to_string(target)});
    ASSERT_FALSE(json.empty());
    ExpectPlayFromTarget(json, target);
}

const ProgressiveSeekCase kProgressiveCases[] = {
    {{"moov_first.mp4", Concat({kH264Baseline, kEverySecond, kAac, {"-movflags", "+faststart"}})}, 1000 + kFrameMs},
    {{"moov_first.mp4", Concat({kH264Baseline, kEverySecond, kAac, {"-movflags", "+faststart"}})}, 3300},
    {{"moov_last.mp4", Concat({kH264Baseline, kEverySecond, kAac})}, 2000 - kFrameMs},
    {{"one_key.mp4", Concat({kH264Baseline, kOnlyFirst, kAac, {"-movflags", "+faststart"}})}, 3300},
};

std::string ProgressiveCaseName(const ::testing::TestParamInfo<ProgressiveSeekCase>& info)
{
    std::string name = std::string(info.param.clip.name) + "_" + std::to_string(info.param.targetMs);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Mp4, PlayfileProgressiveSeekTest, ::testing::ValuesIn(kProgressiveCases),
                         ProgressiveCaseName);

}  // namespace

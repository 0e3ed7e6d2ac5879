// The position a play reports, through the playfile tool: the main timer's reading is held
// against the picture on screen at the same moment, at 25, 60 and 100 pictures a second, across a
// seek either way, a pause and a stop. Sound queued for the output must not run it ahead: at 100
// pictures a second five seconds of sound are queued.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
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

constexpr int kPositionClipSeconds = 6;
// What is heard and seen, and the position shown, may differ by this much.
constexpr long long kMaxPositionGapMs = 300;

struct PositionCase {
    const char* name;
    int framesPerSecond;
    Args actions;  // playfile's options: seek, pause, stop
};

void PrintTo(const PositionCase& c, std::ostream* out)
{
    *out << c.name;
}

const PositionCase kPositionCases[] = {
    {"25_per_second", 25, {}},
    {"60_per_second", 60, {}},
    {"100_per_second", 100, {}},
    {"seek_back_at_100", 100, {"--seek", "1000", "--seek-after", "3500"}},
    {"seek_ahead_at_60", 60, {"--seek", "4500", "--seek-after", "1500"}},
    {"pause_at_25", 25, {"--pause-after", "2000", "--pause-for", "1500"}},
    {"pause_at_100", 100, {"--pause-after", "2500", "--pause-for", "1500"}},
    // Stopped once something was heard and seen, however long that took the machine.
    {"stop_at_100", 100, {"--stop-on", "played", "--stop-after", "120000"}},
};

void MakeFrameRateClip(int framesPerSecond, const std::filesystem::path& out)
{
    const std::string seconds = std::to_string(kPositionClipSeconds);
    const Args args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                       "testsrc=size=176x144:rate=" + std::to_string(framesPerSecond) + ":duration=" + seconds,
                       "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + seconds,
                       "-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-preset", "ultrafast",
                       "-c:a", "aac", "-b:a", "48k", out.string()};
    const auto maker = port::StartProcess("ffmpeg", args);
    ASSERT_TRUE(maker.has_value());
    const auto made = port::WaitForProcessExit(*maker, std::chrono::seconds(60));
    ASSERT_TRUE(made && WIFEXITED(*made) && WEXITSTATUS(*made) == 0) << out;
}

class PlayfilePositionTest : public ::testing::TestWithParam<PositionCase> {};

TEST_P(PlayfilePositionTest, IsTheTimeOfWhatIsHeardAndSeen)
{
    if (!std::filesystem::exists(PlayfilePath()))
        GTEST_SKIP() << "playfile is not built";
    const PositionCase& c = GetParam();
    testsupport::ScopedTempDir dir;
    const std::filesystem::path clip = dir / "clip.mp4";
    ASSERT_NO_FATAL_FAILURE(MakeFrameRateClip(c.framesPerSecond, clip));

    const std::string json = RunPlayfile(clip, dir, c.actions);
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(JsonNumber(json, "end_code"), 0) << json;
    EXPECT_NE(json.find("\"timed_out\":false"), std::string::npos) << json;

    // Where the play ended is the picture left on screen, not the sound decoded by then.
    const long long lastPicture = JsonNumber(json, "last_picture_ms");
    EXPECT_GT(lastPicture, 0) << json;
    EXPECT_GT(JsonNumber(json, "end_position_ms"), 0) << json;
    EXPECT_NEAR(JsonNumber(json, "end_position_ms"), lastPicture, kMaxPositionGapMs) << json;

    // A paused play stands still: a reclaim of a buffer that finished as the pause came may set
    // it on by what that buffer had left, but never by the pause's length.
    if (std::find(c.actions.begin(), c.actions.end(), "--pause-after") != c.actions.end()) {
        EXPECT_GE(JsonNumber(json, "paused_position_spread_ms"), 0) << json << " (no sample while paused)";
        EXPECT_LE(JsonNumber(json, "paused_position_spread_ms"), 100) << json;
    }

    // Samples where the picture on screen was overdue, or around pictures that came late, are
    // left out: there the machine, not the play, fell behind. A run where it fell behind
    // throughout has nothing to compare.
    if (!mediatest::ExpectPositionOfWhatIsSeen(json, kMaxPositionGapMs))
        GTEST_SKIP() << "pictures came late throughout: " << json;
}

std::string PositionCaseName(const ::testing::TestParamInfo<PositionCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(FrameRates, PlayfilePositionTest, ::testing::ValuesIn(kPositionCases), PositionCaseName);

}  // namespace

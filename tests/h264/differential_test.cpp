// Streams made at test time with x264 decode exactly as FFmpeg's decoder decodes them.

#include <gtest/gtest.h>

#include "tests/h264/h264_harness.h"
#include "tests/support/temp_dir.h"

namespace {

// One encoder run and the test made from it. The name becomes both the stream's file name and the
// test's suffix, so it must be unique and use only characters GoogleTest accepts in a test name.
struct StreamCase {
    const char* name;
    int width, height, frames;
    // Pasted unquoted into a shell command, so several options may stand in one string and an
    // empty one adds nothing.
    const char* x264_args;
};

// Sizes that are not whole macroblocks also exercise cropping: 24x40 is coded as 32x48, and 854
// columns as 864.
const StreamCase kCases[] = {
    {"slices4", 176, 144, 6, "--slices 4"},
    {"slice_max_mbs7", 176, 144, 6, "--slice-max-mbs 7"},
    {"ref1", 176, 144, 8, "--ref 1"},
    {"ref4", 176, 144, 10, "--ref 4"},
    {"ref16", 176, 144, 24, "--ref 16 --keyint 250"},
    {"keyint1", 176, 144, 5, "--keyint 1"},
    {"keyint10", 176, 144, 24, "--keyint 10 --min-keyint 10"},
    {"intra_refresh", 176, 144, 20, "--intra-refresh --keyint 8"},
    {"constrained_intra", 176, 144, 8, "--constrained-intra --slices 2"},
    {"deblock_offsets", 176, 144, 6, "--deblock -3:2"},
    {"deblock_strong", 176, 144, 6, "--deblock 6:6 --qp 40"},
    {"no_deblock", 176, 144, 6, "--no-deblock"},
    {"qp1", 176, 144, 3, "--qp 1"},
    {"qp51", 176, 144, 6, "--qp 51"},
    {"size16x16", 16, 16, 6, ""},
    {"size24x40", 24, 40, 6, ""},
    {"size854x480", 854, 480, 4, "--slices 3"},
    {"partitions_all", 176, 144, 8, "--partitions all --subme 9 --me umh"},
};

class h264Differential : public ::testing::TestWithParam<StreamCase> {
protected:
    static void SetUpTestSuite()
    {
        // Both are needed for each case: ffmpeg draws the source pictures and computes the
        // expected hashes, x264 encodes.
        tools_present = h264test::have_program("x264") && h264test::have_program("ffmpeg");
    }
    static bool tools_present;
};

bool h264Differential::tools_present = false;

// Every vector path this processor runs is forced in turn.
TEST_P(h264Differential, MatchesTheReferenceDecoderOnEveryPath)
{
    if (!tools_present)
        GTEST_SKIP() << "x264 or ffmpeg is not installed";
    const StreamCase& c = GetParam();
    testsupport::ScopedTempDir dir;
    const auto stream = h264test::make_stream(dir.path(), c.name, c.width, c.height, c.frames, c.x264_args);
    ASSERT_FALSE(stream.empty()) << "encoding failed";
    const auto expected = h264test::ffmpeg_framemd5(stream, dir.path());
    // Checked before decoding, so a reference run that lost pictures cannot pass by matching an
    // equally short result.
    ASSERT_EQ(int(expected.size()), c.frames);
    const auto bytes = h264test::read_file(stream);
    for (const int32_t level : h264test::simd_levels_here()) {
        SCOPED_TRACE(h264test::simd_level_name(level));
        h264test::DecodeOptions options;
        options.simd_limit = level;
        const auto result = h264test::decode_annexb(bytes, options);
        EXPECT_EQ(result.errors, 0);
        // Comparing whole lists covers the number of pictures and their output order as well as
        // their samples.
        EXPECT_EQ(result.md5, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(X264, h264Differential, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace

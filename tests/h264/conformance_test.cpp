// Every conformance stream decodes to exactly the frames of its reference checksums.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/h264/h264_harness.h"

namespace fs = std::filesystem;

namespace {

// The path comes from a macro that the build must define as a string.
const fs::path kConformanceDir = TOVALU_H264_CONFORMANCE_DIR;

std::vector<fs::path> conformance_streams()
{
    std::vector<fs::path> streams;
    // With the error code, a directory that cannot be opened yields an empty list instead of an
    // exception, and the test then skips.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(kConformanceDir, ec)) {
        const fs::path p = entry.path();
        // The .crop.md5 companion marks a file as a stream, which also keeps the checksum files
        // out of the list. The .full.md5 file is not looked for here, yet the test reads it for
        // each stream.
        if (fs::exists(p.string() + ".crop.md5"))
            streams.push_back(p);
    }
    // Directory order is unspecified; sorting keeps the order of runs and failures stable.
    std::sort(streams.begin(), streams.end());
    return streams;
}

// Every vector path this processor runs is forced in turn.
TEST(h264Conformance, EveryStreamIsBitExactCroppedAndFullOnEveryPath)
{
    const auto streams = conformance_streams();
    if (streams.empty())
        GTEST_SKIP() << "no conformance streams in " << kConformanceDir;
    for (const int32_t level : h264test::simd_levels_here()) {
        SCOPED_TRACE(h264test::simd_level_name(level));
        for (const fs::path& stream : streams) {
            const auto data = h264test::read_file(stream);
            for (bool full : {false, true}) {
                h264test::DecodeOptions options;
                options.full = full;
                options.simd_limit = level;
                const auto result = h264test::decode_annexb(data, options);
                const auto expected = h264test::read_framemd5(stream.string() + (full ? ".full.md5" : ".crop.md5"));
                EXPECT_EQ(result.errors, 0) << stream.filename();
                // This must stop the test on a mismatch, because the loop below indexes both lists
                // by the expected count.
                ASSERT_EQ(result.md5.size(), expected.size()) << stream.filename() << (full ? " full" : " cropped");
                for (size_t i = 0; i < expected.size(); ++i)
                    ASSERT_EQ(result.md5[i], expected[i])
                        << stream.filename() << (full ? " full" : " cropped") << " frame " << i;
            }
        }
    }
}

}  // namespace

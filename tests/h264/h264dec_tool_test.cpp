// The h264dec tool's exit status says whether the stream decoded cleanly, as the other tools'
// statuses do.
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "port/win32/process.h"
#include "port/win32/system_info.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The result is empty when the program does not start, is still running after 60 seconds, or ends
// by a signal. An empty optional equals no number, so a crash or a hang fails the comparisons
// below, whether they expect 0 or 1.
std::optional<int> ExitStatus(const std::string& program, const std::vector<std::string>& arguments)
{
    const auto pid = port::StartProcess(program, arguments);
    if (!pid)
        return std::nullopt;
    const auto status = port::WaitForProcessExit(*pid, std::chrono::seconds(60));
    if (!status || !WIFEXITED(*status))
        return std::nullopt;
    return WEXITSTATUS(*status);
}

// Overwrites every 20th byte of the stream's second half, sparing the bytes of start codes, so
// the slices there no longer parse.
void Garble(const fs::path& from, const fs::path& to)
{
    std::ifstream in(from, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Bytes of 0 and 1 stay because a start code is made of them, and 0xA5 is neither, so no start
    // code is lost or created.
    for (std::size_t i = bytes.size() / 2; i < bytes.size(); i += 20)
        if (bytes[i] != 0 && bytes[i] != 1)
            bytes[i] = static_cast<char>(0xA5);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // tool opens it.
    std::ofstream(to, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(H264decToolTest, ExitsNonZeroWhenNalUnitsFailToDecode)
{
    const fs::path tool = port::ExecutablePath().parent_path() / "h264dec";
    if (!fs::exists(tool))
        GTEST_SKIP() << "h264dec is not built";
    testsupport::ScopedTempDir dir;
    const fs::path good = dir / "good.264";
    ASSERT_EQ(ExitStatus("ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                             "testsrc=size=176x144:rate=15:duration=1", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                             "-profile:v", "baseline", "-f", "h264", good.string()}),
              0);
    const fs::path bad = dir / "bad.264";
    Garble(good, bad);

    EXPECT_EQ(ExitStatus(tool.string(), {good.string(), "--md5"}), 0);
    // The exact value matters: the tool has to reach its own exit with status 1, which a crash on
    // the damaged slices would not give.
    EXPECT_EQ(ExitStatus(tool.string(), {bad.string(), "--md5"}), 1);
}

}  // namespace

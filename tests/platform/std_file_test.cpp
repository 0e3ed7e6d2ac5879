/*
 * Runs CStdFile against real files in temporary directories, covering the read position, names
 * outside ASCII, and how the open and failed states change. Where a test writes and then reads,
 * the writer sits in an inner scope, so it is destroyed before the reader opens the same path.
 */
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/std_file.h"
#include "platform/text.h"
#include "port/win32/file_names.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(StdFileTest, WriteReadSizeAndPosition)
{
    testsupport::ScopedTempDir dir;
    const std::wstring path = Utf8ToWide((dir / "\xE4\xB8\xAD.bin").string());
    {
        CStdFile out(path, "wb");
        ASSERT_FALSE(out.IsFailed());
        EXPECT_EQ(out.Write("0123456789", 10), 10u);
    }
    CStdFile in(path, "rb");
    ASSERT_FALSE(in.IsFailed());
    char buffer[4] = {};
    EXPECT_EQ(in.Read(buffer, 3), 3u);
    EXPECT_EQ(in.GetSize(), 10);
    EXPECT_EQ(in.Read(buffer, 1), 1u);
    EXPECT_EQ(buffer[0], '3') << "GetSize must leave the position where it was";
    // Only bytes 8 and 9 lie beyond offset 8 of the 10-byte file, so a request for 4 bytes yields
    // 2.
    EXPECT_EQ(in.Seek(8), 0);
    EXPECT_EQ(in.Read(buffer, 4), 2u);
    EXPECT_EQ(in.Close(), 1);
    EXPECT_EQ(in.Close(), 0);
}

TEST(StdFileTest, WideNamesOpenTheFileWithThoseBytes)
{
    testsupport::ScopedTempDir dir;
    const std::string names[] = {
        "caf\xC3\xA9.bin",
        "\xE5\x81\x87\xE6\x9C\x9F \xF0\x9F\x8E\xAC.bin",
        "caf\xE9.bin",  // Latin-1: not UTF-8
        "\xFF\xC0\xAF.bin",
    };
    for (const std::string& name : names) {
        const std::filesystem::path bytes = dir / name;
        {
            CStdFile out(bytes, "wb");
            ASSERT_TRUE(out.IsOpen()) << name;
            out.Write(name.data(), name.size());
        }
        // The file is created from raw bytes and reopened through a wide name, so the conversion
        // must be reversible even for bytes that are not UTF-8. The names are 9, 15, 8 and 7 bytes
        // long, so the size tells the files apart.
        CStdFile in(port::FileNameToWide(bytes.native()), "rb");
        ASSERT_TRUE(in.IsOpen()) << name;
        EXPECT_EQ(in.GetSize(), static_cast<std::int64_t>(name.size())) << name;
    }
}

TEST(StdFileTest, FailedFlagFollowsTheLastOpen)
{
    testsupport::ScopedTempDir dir;
    CStdFile file;
    EXPECT_FALSE(file.IsFailed());
    EXPECT_FALSE(file.Open(dir / "missing", "rb"));
    EXPECT_TRUE(file.IsFailed());
    char byte;
    EXPECT_EQ(file.Read(&byte, 1), 0u);
    EXPECT_EQ(file.Write("x", 1), 0u);
    EXPECT_EQ(file.GetSize(), 0);
    // Seek gives 0 without an open file as well as after a successful move, so its result alone
    // does not prove that a file is open.
    EXPECT_EQ(file.Seek(5), 0);
    EXPECT_TRUE(file.Open(dir / "made", "wb"));
    EXPECT_FALSE(file.IsFailed());
}

TEST(StdFileTest, EmptyPathOrModeOpensNothing)
{
    CStdFile noMode(std::wstring(L"/tmp/x"), "");
    EXPECT_FALSE(noMode.IsOpen());
    // An empty mode is not counted as a failed open, so a caller has to ask IsOpen, not just
    // IsFailed.
    EXPECT_FALSE(noMode.IsFailed());
    CStdFile noPath(std::wstring(), "rb");
    EXPECT_FALSE(noPath.IsOpen());
}

}  // namespace

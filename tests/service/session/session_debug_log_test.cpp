/*
 * Exercises the session debug log against real files in a temporary folder, comparing what reaches
 * the disk byte for byte. Each test gets its own folder and log from the fixture, and logging
 * starts only after SetEnabled succeeds.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "port/win32/folders.h"
#include "service/session/session_debug_log.h"
#include "tests/support/temp_dir.h"

namespace {

std::string ReadAll(const std::filesystem::path& path)
{
    // Binary mode keeps "\r\n" as stored, so the size of the text matches the file's.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class DebugLogTest : public ::testing::Test {
protected:
    testsupport::ScopedTempDir dir;
    // Built from dir, so it must stay declared after it.
    std::filesystem::path file = dir / CSessionDebugLog::kFileName;
    CSessionDebugLog log;
};

TEST_F(DebugLogTest, OffByDefaultWritesNothing)
{
    port::SetProgramFolder(port::FolderKind::State, dir.path());
    log.Printf(">> open type:%d;\r\n", 2);
    EXPECT_FALSE(log.IsEnabled());
    EXPECT_FALSE(std::filesystem::exists(file));
    // Reached even when a check above fails, because EXPECT, unlike ASSERT, does not return early.
    port::SetProgramFolder(port::FolderKind::State, {});
}

TEST_F(DebugLogTest, OneFileForSessionAndSegmentLines)
{
    ASSERT_TRUE(log.SetEnabled(true, dir.path()));
    log.Printf(">> open type:%d;\r\n", 1);
    log.SegmentPrintf(3, ">> lStartRange:%d;next pos:%d;\r\n", 0, 100);
    log.SegmentPrintf(4, ">> lStartRange:%d;next pos:%d;\r\n", 0, 100);
    EXPECT_EQ(ReadAll(file), ">> open type:1;\r\n[segment 3] >> lStartRange:0;next pos:100;\r\n"
                             "[segment 4] >> lStartRange:0;next pos:100;\r\n");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(DebugLogTest, ALinkInPlaceOfTheFileIsNotFollowed)
{
    const auto target = dir / "elsewhere.txt";
    // The temporary stream closes at the end of this statement, so "keep" is on disk before the
    // link exists.
    std::ofstream(target) << "keep";
    std::filesystem::create_symlink(target, file);
    EXPECT_FALSE(log.SetEnabled(true, dir.path()));
    log.Printf(">> line\r\n");
    EXPECT_EQ(ReadAll(target), "keep");
}

TEST_F(DebugLogTest, StaysWithinItsCapAndKeepsTheNewestLines)
{
    ASSERT_TRUE(log.SetEnabled(true, dir.path()));
    // 1100 of these come to 1,100,000 bytes, so a result under 100,000 shows that older lines were
    // dropped.
    const std::string line(1000, 'x');
    for (int i = 0; i < 1100; ++i)
        log.Write(line);
    log.Write("last\n");
    EXPECT_LE(std::filesystem::file_size(file), static_cast<std::uintmax_t>(CSessionDebugLog::kMaxBytes));
    const std::string text = ReadAll(file);
    EXPECT_EQ(text.substr(text.size() - 5), "last\n");
    EXPECT_LT(text.size(), 100u * 1000u) << "the file started afresh once";
}

}  // namespace

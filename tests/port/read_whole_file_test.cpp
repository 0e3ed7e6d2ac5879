// Whole-file reads (the desktop's association files, the stores) take regular files only, bounded,
// and never wait on what sits at the path.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "port/win32/atomic_file.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs ReadWholeFile over a regular file, an absent path, a FIFO, a link to an endless device and
// a directory, and checks the outcome of each. Every read gets its own thread, so the wait for it
// can have a limit.
TEST(ReadWholeFileTest, TakesRegularFilesOnlyAndNeverBlocks)
{
    testsupport::ScopedTempDir dir;
    const fs::path regular = dir / "mimeapps.list";
    std::ofstream(regular) << "[Default Applications]\n";
    const fs::path fifo = dir / "fifo";
    // Nothing opens the writing end, so a plain blocking open for reading would wait here for
    // ever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path zero = dir / "zero";
    // This never reaches an end of file, so a reader that only stops there would go on without
    // end.
    fs::create_symlink("/dev/zero", zero);

    const struct {
        fs::path path;
        port::ReadOutcome outcome;
    } cases[] = {
        {regular, port::ReadOutcome::Read},
        {dir / "absent", port::ReadOutcome::Missing},
        {fifo, port::ReadOutcome::Failed},
        {zero, port::ReadOutcome::Failed},
        {dir.path(), port::ReadOutcome::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto read = std::async(std::launch::async, [&] {
            std::string content;
            std::string error;
            return port::ReadWholeFile(c.path, content, error);
        });
        ASSERT_EQ(read.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the read never ended";
        EXPECT_EQ(read.get(), c.outcome);
    }
}

}  // namespace

// A save killed at any byte, or at any moment, leaves the previous or the new version of a store
// file, never a torn one and never none: every store saves through SaveScrambledText.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "service/store_file.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Two tests save over an existing store file in a forked child, let a signal end the child part
// way, and read the file back in the parent. The first cuts the write at a chosen byte with a file
// size limit; the second sends SIGKILL after a random delay. A document is one letter repeated
// between tags, so a mix of two versions equals neither. The parent reaps the child before it
// reads, since a live child could still be writing.
std::string Document(char fill, std::size_t size)
{
    return "<morva>" + std::string(size, fill) + "</morva>";
}

// The file descrambled, or "missing".
std::string Stored(const fs::path& file)
{
    const store::LoadResult loaded = store::LoadScrambledXml(file, 1 << 22);
    if (loaded.outcome == store::LoadOutcome::Missing)
        return "missing";
    // A failed load also comes back as text, so the comparison in the test fails and prints the
    // reason.
    return loaded.outcome == store::LoadOutcome::Loaded ? loaded.text : "unusable: " + loaded.problem;
}

// Runs `save` in a child; returns its wait status.
template <typename Save>
int InChild(Save save)
{
    const pid_t child = ::fork();
    if (child == 0) {
        save();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

TEST(StoreCrashTest, ASaveCutAtAnyByteLeavesTheOldOrTheNewVersion)
{
    const std::string oldText = Document('o', 3000);
    const std::string newText = Document('n', 5000);
    const std::size_t size = newText.size();
    // Document adds 15 bytes of tags, so size is 5015 and the limits are 0, 1, 512, 2507, 5014 and
    // 5015. The last one lets the save finish, which also shows that scrambling does not lengthen
    // the file.
    for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{512}, size / 2, size - 1, size}) {
        SCOPED_TRACE(limit);
        testsupport::ScopedTempDir dir;
        const fs::path file = dir / "config3.xml";
        std::string error;
        ASSERT_TRUE(store::SaveScrambledText(file, oldText, error)) << error;
        const int status = InChild([&] {
            rlimit limitBytes{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &limitBytes);  // writing past it kills with SIGXFSZ
            std::string childError;
            store::SaveScrambledText(file, newText, childError);
        });
        const std::string stored = Stored(file);
        if (limit < size) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
            EXPECT_EQ(stored, oldText);
        } else {
            EXPECT_EQ(stored, newText);
        }
    }
}

TEST(StoreCrashTest, ASaveKilledAtARandomMomentLeavesTheOldOrTheNewVersion)
{
    testsupport::ScopedTempDir dir;
    const fs::path file = dir / "localpls2.xml";
    const std::string versions[] = {Document('a', 200000), Document('b', 300000)};
    std::string error;
    ASSERT_TRUE(store::SaveScrambledText(file, versions[0], error)) << error;
    std::mt19937 random(20261215);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const pid_t child = ::fork();
        if (child == 0) {
            // The loop has no exit of its own: the child saves the two versions in turn,
            // versions[1] first, until the parent kills it.
            for (int i = 1;; ++i) {
                std::string childError;
                store::SaveScrambledText(file, versions[i % 2], childError);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string stored = Stored(file);
        EXPECT_TRUE(stored == versions[0] || stored == versions[1]) << stored.substr(0, 80);
    }
}

}  // namespace

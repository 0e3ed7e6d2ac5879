// What a test leaves running is ended when it is over: the processes it started, theirs, and those
// whose parent ended before them; what ran before the test began is left alone.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "port/win32/process.h"
#include "tests/support/process_sweep.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

bool Runs(pid_t pid)
{
    for (const testsupport::ProcessId& id : testsupport::RunningDescendants()) {
        if (id.pid == pid)
            return true;
    }
    return false;
}

// Starts a shell that puts a sleeper in the background, writes its id to `pidFile`, and then
// waits for it (`wait`) or ends at once (""); the sleeper's id once it is written.
std::optional<pid_t> StartSleeper(const std::filesystem::path& pidFile, const std::string& then)
{
    const std::string line = "sleep 1000 & echo $! > '" + pidFile.string() + ".tmp' && mv '" + pidFile.string() +
                             ".tmp' '" + pidFile.string() + "'; " + then;
    const auto shell = port::StartProcess("sh", {"-c", line}, port::ChildOutput::Into({}));
    if (!shell)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(pidFile) && std::chrono::steady_clock::now() < deadline)
        port::WaitForProcessExit(*shell, 10ms);
    pid_t sleeper = 0;
    if (!(std::ifstream(pidFile) >> sleeper))
        return std::nullopt;
    return sleeper;
}

TEST(ProcessSweepTest, EndsWhatWasStartedSinceItWasMadeAndKeepsWhatRanBefore)
{
    testsupport::ScopedTempDir dir;
    const auto before = port::StartProcess("sleep", {"1000"});
    ASSERT_TRUE(before);
    std::optional<pid_t> waitedFor;
    std::optional<pid_t> orphan;
    {
        testsupport::ScopedProcessSweep sweep("the sweep under test");
        // A shell and the sleeper it waits for; a sleeper whose shell has ended, adopted by the test
        // program.
        waitedFor = StartSleeper(dir / "waited-for", "wait");
        orphan = StartSleeper(dir / "orphan", "");
        ASSERT_TRUE(waitedFor && orphan);
        EXPECT_TRUE(Runs(*waitedFor));
        EXPECT_TRUE(Runs(*orphan)) << "the orphan was not adopted";
    }
    EXPECT_FALSE(Runs(*waitedFor));
    EXPECT_FALSE(Runs(*orphan));
    EXPECT_TRUE(Runs(*before)) << "what ran before the sweep was made was ended";

    EXPECT_EQ(testsupport::EndDescendants().size(), 1u);
    EXPECT_TRUE(port::WaitForProcessExit(*before, 20s));
    EXPECT_TRUE(testsupport::RunningDescendants().empty());
}

TEST(ProcessSweepTest, AwaitingTheEndSaysWhetherEverythingEnded)
{
    const auto quick = port::StartProcess("sh", {"-c", "exit 0"});
    ASSERT_TRUE(quick);
    EXPECT_TRUE(testsupport::AwaitDescendantsEnd(20s));

    const auto lasting = port::StartProcess("sleep", {"1000"});
    ASSERT_TRUE(lasting);
    EXPECT_FALSE(testsupport::AwaitDescendantsEnd(100ms));
    testsupport::EndDescendants();
    EXPECT_TRUE(port::WaitForProcessExit(*lasting, 20s));
}

}  // namespace

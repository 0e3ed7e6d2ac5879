#include <sys/wait.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "port/instance/file_size_limit.h"
#include "port/win32/process.h"
#include "port/win32/system_info.h"
#include "tests/port/captured_output.h"
#include "tests/support/file_text.h"
#include "tests/support/limited_child.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

TEST(ProcessTest, ArgumentsArriveUnchangedAndExitStatusIsKept)
{
    // The shell here is the started program itself, not a layer in between: $1 must arrive whole.
    auto pid = port::StartProcess("sh", {"-c", "[ \"$1\" = 'a b;\"c\"' ] && exit 3", "sh", "a b;\"c\""});
    ASSERT_TRUE(pid);
    auto status = port::WaitForProcessExit(*pid, 10s);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 3);
}

// The end is told once, with the status the wait saw, on a thread that holds none of the layer's
// locks: the handler can ask for the status itself without waiting on them.
TEST(ProcessTest, TheEndIsToldWithItsStatus)
{
    const struct {
        const char* what;
        const char* script;
        bool exited;
        int code;  // exit code, or the signal
    } cases[] = {
        {"ended well", "exit 0", true, 0},
        {"failed", "exit 3", true, 3},
        {"killed", "kill -9 $$", false, SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::mutex mutex;
        std::condition_variable told;
        int calls = 0;
        pid_t toldPid = 0;
        int toldStatus = 0;
        std::optional<int> seenInside;
        const auto onEnd = [&](pid_t child, int status) {
            const std::optional<int> inside = port::WaitForProcessExit(child, 0ms);
            std::lock_guard guard(mutex);
            ++calls;
            toldPid = child;
            toldStatus = status;
            seenInside = inside;
            told.notify_all();
        };
        const auto pid = port::StartProcess("sh", {"-c", c.script}, port::ChildOutput::Inherited(), onEnd);
        ASSERT_TRUE(pid);
        std::unique_lock guard(mutex);
        ASSERT_TRUE(told.wait_for(guard, 30s, [&] { return calls > 0; }));
        EXPECT_EQ(toldPid, *pid);
        EXPECT_EQ(seenInside, std::optional<int>(toldStatus));
        if (c.exited) {
            ASSERT_TRUE(WIFEXITED(toldStatus));
            EXPECT_EQ(WEXITSTATUS(toldStatus), c.code);
        } else {
            ASSERT_TRUE(WIFSIGNALED(toldStatus));
            EXPECT_EQ(WTERMSIG(toldStatus), c.code);
        }
        guard.unlock();
        EXPECT_EQ(port::WaitForProcessExit(*pid, 10s), std::optional<int>(toldStatus));
        EXPECT_EQ(calls, 1);
    }
}

TEST(ProcessTest, MissingProgramIsNotStarted)
{
    EXPECT_FALSE(port::StartProcess("/nonexistent/program", {}));
    EXPECT_FALSE(port::StartProcess("no-such-program-on-path-xyz", {}));
    EXPECT_FALSE(port::StartProcess("", {}));
    EXPECT_FALSE(port::WaitForProcessExit(999999, 0ms)) << "not a child of ours";
}

TEST(ProcessTest, TheChildsOutputGoesWhereItIsSent)
{
    testsupport::ScopedTempDir dir;
    const std::filesystem::path log = dir / "helper.log";
    const std::filesystem::path link = dir / "link.log";
    const std::filesystem::path linked = dir / "linked.log";
    std::filesystem::create_symlink(linked, link);
    const struct {
        const char* what;
        port::ChildOutput output;
        bool ours;                      // reaches this process's own stdout and stderr
        std::filesystem::path written;  // the file it lands in, if any
    } cases[] = {
        {"inherited", port::ChildOutput::Inherited(), true, {}},
        {"into a log", port::ChildOutput::Into(log), false, log},
        {"nowhere", port::ChildOutput::Into({}), false, {}},
        {"never through a link", port::ChildOutput::Into(link), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::WriteText(log, "earlier\n");
        std::string caught;
        std::optional<int> status;
        {
            porttest::CapturedOutput captured(dir / "ours.txt");
            const auto pid = port::StartProcess("sh", {"-c", "echo said; echo complained >&2"}, c.output);
            status = pid ? port::WaitForProcessExit(*pid, std::chrono::seconds(20)) : std::nullopt;
            caught = captured.Text();
        }
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        EXPECT_EQ(caught, c.ours ? "said\ncomplained\n" : "");
        EXPECT_EQ(testsupport::ReadText(log), c.written == log ? "earlier\nsaid\ncomplained\n" : "earlier\n");
        EXPECT_FALSE(std::filesystem::exists(linked)) << "written through a link";
    }
}

TEST(ProcessTest, HelpersSayNothingIntoThePlayersOutputWithoutTraces)
{
    if (port::DebugTraceEnabled())
        GTEST_SKIP() << "debug traces are on";
    const port::ChildOutput output = port::HelperOutput();
    EXPECT_FALSE(output.inherit);
    EXPECT_TRUE(output.log.empty());
}

// The player ignores SIGXFSZ for its own writes; a program it starts gets the default action
// back, as if started from a shell: under a file-size limit of 0 a shell writing a byte is ended
// by the signal instead of going on with a failed write.
TEST(ProcessTest, AStartedProgramGetsTheFileSizeSignalsDefaultAction)
{
    testsupport::ScopedTempDir dir;
    const std::string script = "ulimit -f 0; echo x > '" + (dir / "out.txt").string() + "'; exit 7";
    const testsupport::ChildEnd end = testsupport::RunInChild([&](const testsupport::ChildReport& report) {
        port::FailWritesPastFileSizeLimit();
        const auto pid = port::StartProcess("sh", {"-c", script}, port::ChildOutput::Into({}));
        const std::optional<int> status = pid ? port::WaitForProcessExit(*pid, 20s) : std::nullopt;
        if (!status)
            report("not started or not ended");
        else if (WIFSIGNALED(*status))
            report("signal " + std::to_string(WTERMSIG(*status)));
        else
            report("exit " + std::to_string(WEXITSTATUS(*status)));
    });
    ASSERT_TRUE(WIFEXITED(end.status)) << "status " << end.status;
    EXPECT_EQ(end.report, "signal " + std::to_string(SIGXFSZ));
}

}  // namespace

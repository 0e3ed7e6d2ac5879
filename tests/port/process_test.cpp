#include <sys/wait.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "port/win32/process.h"
#include "port/win32/system_info.h"
#include "tests/port/captured_output.h"
#include "tests/support/file_text.h"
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

}  // namespace

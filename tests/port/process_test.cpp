#include <sys/wait.h>

#include <gtest/gtest.h>

#include "port/win32/process.h"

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

}  // namespace

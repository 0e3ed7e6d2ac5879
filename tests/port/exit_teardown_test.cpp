// The program's own end at exit(): before any static object is destroyed (one built after the
// install included) on the installing thread, handed over when another thread exits, and the
// process ended at once when the end could not finish. Each case runs in a child process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "port/instance/exit_teardown.h"

namespace {

struct AnnouncedAtDestruction {
    const char* text;
    ~AnnouncedAtDestruction() { std::fputs(text, stderr); }
};

// Static objects built before and after the install, as a program's are.
void InstallBetweenStatics(bool teardownEnds)
{
    static AnnouncedAtDestruction early{"early destroyed\n"};
    port::InstallExitTeardown({[teardownEnds] {
                                   std::fputs("teardown\n", stderr);
                                   return teardownEnds;
                               },
                               [] {
                                   std::fputs("handed over\n", stderr);
                                   return true;
                               }});
    static AnnouncedAtDestruction late{"late destroyed\n"};
}

[[noreturn]] void ExitOnThisThread(bool teardownEnds, int status)
{
    InstallBetweenStatics(teardownEnds);
    std::exit(status);
}

[[noreturn]] void ExitOnAnotherThread(int status)
{
    InstallBetweenStatics(true);
    std::thread([status] { std::exit(status); }).join();
    std::abort();  // not reached: the other thread's exit ends the process
}

TEST(ExitTeardownDeathTest, RunsFirstOrEndsTheProcessAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The teardown before every static destructor, and exit's own status.
    EXPECT_EXIT(ExitOnThisThread(true, 3), ::testing::ExitedWithCode(3),
                "^teardown\nlate destroyed\nearly destroyed\n$");
    // Something still runs: no destructor after it, status 1.
    EXPECT_EXIT(ExitOnThisThread(false, 0), ::testing::ExitedWithCode(1), "^teardown\n$");
    // Another thread's exit hands the end over and ends with its status. Only what was built
    // after the install is destroyed before the hand-over, which is why what threads reach is
    // never destroyed at exit.
    EXPECT_EXIT(ExitOnAnotherThread(4), ::testing::ExitedWithCode(4), "^late destroyed\nhanded over\n$");
}

}  // namespace

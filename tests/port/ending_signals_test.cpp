// SIGTERM, SIGINT and SIGHUP reach a callback on a thread of their own; a second one ends the
// process.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "port/instance/ending_signals.h"

namespace {

using namespace std::chrono_literals;

struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    int signal = 0;
    std::thread::id thread;

    void Take(int number)
    {
        std::lock_guard lock(mutex);
        signal = number;
        thread = std::this_thread::get_id();
        changed.notify_all();
    }
    bool WaitFor(int number)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return signal == number; });
    }
};

TEST(EndingSignals, EachSignalReachesTheCallbackOffTheSignalledThread)
{
    for (int number : port::EndingSignals::kSignals) {
        SCOPED_TRACE(number);
        Heard heard;
        port::EndingSignals signals([&](int signal) { heard.Take(signal); });
        ASSERT_TRUE(signals.Installed());
        ASSERT_EQ(::kill(::getpid(), number), 0);
        ASSERT_TRUE(heard.WaitFor(number));
        EXPECT_NE(heard.thread, std::this_thread::get_id());
    }
}

TEST(EndingSignals, TheEarlierHandlerComesBackWhenTheyGo)
{
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &before), 0);
    {
        port::EndingSignals signals([](int) {});
        struct sigaction during {};
        ::sigaction(SIGHUP, nullptr, &during);
        EXPECT_NE(during.sa_handler, before.sa_handler);
    }
    struct sigaction after {};
    ::sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(EndingSignalsDeathTest, ASecondSignalWhileTheCloseRunsEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Heard heard;
            // The close never finishes: only the second signal can end the process.
            port::EndingSignals signals([&](int signal) { heard.Take(signal); });
            ::kill(::getpid(), SIGTERM);
            heard.WaitFor(SIGTERM);
            ::kill(::getpid(), SIGTERM);
            std::this_thread::sleep_for(60s);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace

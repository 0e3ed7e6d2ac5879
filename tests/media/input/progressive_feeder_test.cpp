// The progressive feeder, which stands in for a download in tests: it sleeps once everything is
// pushed, until a seek miss restarts it or it is stopped.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "media/input/mem_stream.h"
#include "media/input/progressive_feeder.h"
#include "platform/msg_listener.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kFeedWaitBound = 20s;

bool WaitForFed(const CProgressiveFeeder& feeder, std::int64_t bytes)
{
    for (auto deadline = std::chrono::steady_clock::now() + kFeedWaitBound;
         feeder.BytesFed() < bytes && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    return feeder.BytesFed() >= bytes;
}

TEST(ProgressiveFeederTest, ASeekMissAfterTheEndFeedsAgainFromThere)
{
    const std::string bytes(100'000, 'x');
    auto feeder = std::make_unique<CProgressiveFeeder>(bytes, 0);
    auto stream = std::make_shared<CMemStream>(false, 1024, feeder.get());
    feeder->Start(stream);
    ASSERT_TRUE(WaitForFed(*feeder, 100'000));

    MemStreamNotice miss{MEMSTREAM_SEEK_MISS, 60'000};
    feeder->OnMessage(MSG_MEMSTREAM_SEEK, nullptr, 0, 0, &miss);
    EXPECT_TRUE(WaitForFed(*feeder, 140'000));
    // Stopping a feeder that sleeps after its end returns.
    feeder->Stop();
    feeder.reset();
}

TEST(ProgressiveFeederTest, KeepsToItsRate)
{
    // 80 kbps: 10,000 bytes a second.
    const std::string bytes(20'000, 'x');
    CProgressiveFeeder feeder(bytes, 80);
    auto stream = std::make_shared<CMemStream>(false, 1024, &feeder);
    const auto start = std::chrono::steady_clock::now();
    feeder.Start(stream);
    ASSERT_TRUE(WaitForFed(feeder, 20'000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
    feeder.Stop();
}

}  // namespace

// Keeping the display lit: one requirement at a time.
#include <gtest/gtest.h>

#include <memory>

#include "app/frame/command_ids.h"
#include "app/frame/main_frame.h"
#include "app/settings/power_keeper.h"
#include "port/win32/clock.h"
#include "tests/app/app_test_env.h"

namespace {

// The test and the fake keeper share this record, because the keeper itself is handed over to port
// and the test keeps no pointer to it.
struct KeeperCalls {
    int inhibits = 0;
    int releases = 0;
    int activities = 0;
    bool refuse = false;
};

class CountingScreenKeeper : public port::ScreenKeeper {
public:
    explicit CountingScreenKeeper(std::shared_ptr<KeeperCalls> calls) : m_calls(std::move(calls)) {}
    std::optional<std::uint32_t> Inhibit(const std::string&, const std::string&) override
    {
        // A refusal returns before the count, so inhibits holds only the requirements that were
        // granted.
        if (m_calls->refuse)
            return std::nullopt;
        // The new count doubles as the cookie, so grants are numbered 1, 2, 3 and no two are
        // alike.
        return static_cast<std::uint32_t>(++m_calls->inhibits);
    }
    void UnInhibit(std::uint32_t) override { ++m_calls->releases; }
    void SimulateUserActivity() override { ++m_calls->activities; }

private:
    std::shared_ptr<KeeperCalls> m_calls;
};

class PowerKeeperTest : public ::testing::Test {
protected:
    // calls is declared further down, but its member initializer runs before this body, so the
    // keeper never gets an empty pointer.
    PowerKeeperTest() { port::SetScreenKeeper(std::make_unique<CountingScreenKeeper>(calls)); }
    ~PowerKeeperTest() override { port::SetScreenKeeper(nullptr); }

    std::shared_ptr<KeeperCalls> calls = std::make_shared<KeeperCalls>();
};

TEST_F(PowerKeeperTest, HoldingTwiceTakesOneRequirementAndReleasingTwiceFreesIt)
{
    CPowerKeeper keeper;
    keeper.HoldBacklight(false);  // nothing held: nothing happens
    EXPECT_EQ(calls->releases, 0);
    keeper.HoldBacklight(true);
    keeper.HoldBacklight(true);
    EXPECT_EQ(calls->inhibits, 1);
    // Holding is a state and not a count: after two holds a single release is enough, and the
    // second release below adds nothing.
    EXPECT_TRUE(keeper.IsHolding());
    keeper.HoldBacklight(false);
    keeper.HoldBacklight(false);
    EXPECT_EQ(calls->releases, 1);
    EXPECT_FALSE(keeper.IsHolding());
    // Asks port's own count as well, so the release is seen there and not just in the fake.
    EXPECT_EQ(port::HeldPowerRequirementCount(), 0u);
}

TEST_F(PowerKeeperTest, ARefusedRequirementIsTriedAgainNextTime)
{
    CPowerKeeper keeper;
    calls->refuse = true;
    keeper.HoldBacklight(true);
    EXPECT_FALSE(keeper.IsHolding());
    calls->refuse = false;
    // The refused attempt left the keeper not holding, so a plain second call asks again, with no
    // HoldBacklight(false) in between.
    keeper.HoldBacklight(true);
    EXPECT_TRUE(keeper.IsHolding());
}

TEST_F(PowerKeeperTest, DestructionReleasesAHeldRequirement)
{
    {
        // The inner block ends the keeper's life before the checks, so the one release can only
        // come from its destructor.
        CPowerKeeper keeper;
        keeper.HoldBacklight(true);
    }
    EXPECT_EQ(calls->releases, 1);
    EXPECT_EQ(port::HeldPowerRequirementCount(), 0u);
}

TEST_F(PowerKeeperTest, IdleResetsReachTheDesktopAtMostOnceInTheirPeriod)
{
    // With the clock at 1000 the first reset passes. One millisecond short of the period the next
    // is swallowed, and exactly at the period it passes again, so the limit is inclusive.
    port::FakeTickSource clock(1000);
    port::ScopedTickSource tick(clock);
    SystemIdleTimerReset();
    EXPECT_EQ(calls->activities, 1);
    clock.Advance(kIdleResetEveryMs - 1);
    SystemIdleTimerReset();
    EXPECT_EQ(calls->activities, 1);
    clock.Advance(1);
    SystemIdleTimerReset();
    EXPECT_EQ(calls->activities, 2);
}

class FrameIdleTest : public apptest::FrameTest {
protected:
    FrameIdleTest() { port::SetScreenKeeper(std::make_unique<CountingScreenKeeper>(calls)); }
    ~FrameIdleTest() override
    {
        // The frame goes first, while the counting keeper is still installed, so anything its
        // teardown asks of the keeper lands in the fake.
        DestroyFrame();
        port::SetScreenKeeper(nullptr);
    }

    std::shared_ptr<KeeperCalls> calls = std::make_shared<KeeperCalls>();
};

TEST_F(FrameIdleTest, TheMainTickKeepsTheDesktopAwakeOnlyWhileThePlayerIsInFront)
{
    port::FakeTickSource clock(1000);
    port::ScopedTickSource tick(clock);
    ASSERT_NE(CreateFrame(), nullptr);
    ASSERT_EQ(::GetForegroundWindow(), window);
    struct Case {
        bool inFront;
        int resets;
    };
    for (const Case& c : {Case{true, 1}, Case{false, 0}}) {
        SCOPED_TRACE(c.inFront ? "in front" : "behind another program");
        ::SetForegroundWindow(c.inFront ? window : ::GetDesktopWindow());
        // A whole period passes in each round, so a count of zero comes from the window being
        // behind and not from the rate limit.
        clock.Advance(kIdleResetEveryMs);
        // Cleared after the window switch, so only the tick sent next is counted.
        calls->activities = 0;
        // The timer message is sent directly, which makes the test independent of real time.
        frame->SendMessageW(WM_TIMER, TIMER_MAIN_TICK);
        EXPECT_EQ(calls->activities, c.resets);
    }
}

}  // namespace

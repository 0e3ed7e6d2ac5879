// The watch over a program started for the user: its end comes to the window as a posted message,
// and means Opened only for a clean exit; a program still running when it has run long enough is
// taken as having done its work, and nothing it does later counts.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <utility>
#include <vector>

#include "app/online/opener_watch.h"
#include "port/ui/afx.h"
#include "port/ui/testing.h"
#include "port/win32/clock.h"

namespace {

constexpr UINT kEnded = 0x8000 + 0x1F0;

// Keeps the ends posted to it.
class EndSink : public CWnd {
public:
    std::vector<std::pair<WPARAM, LPARAM>> ends;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == kEnded)
            ends.emplace_back(wParam, lParam);
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

class OpenerWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sink.Create(nullptr, L"sink", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    }
    void TearDown() override
    {
        if (sink.m_hWnd)
            sink.DestroyWindow();
    }

    // Starts a stand-in program whose end the test tells through `end`.
    bool Start(COpenerWatch& watch, bool starts = true)
    {
        return watch.Start(sink.m_hWnd, kEnded, [this, starts](port::ProcessEndHandler onEnd) {
            end = std::move(onEnd);
            return starts;
        });
    }
    // Tells the end and hands over what reached the window.
    std::pair<WPARAM, LPARAM> End(int status)
    {
        sink.ends.clear();
        end(1234, status);
        ui::testing::ProcessEvents(0);
        EXPECT_EQ(sink.ends.size(), 1u);
        return sink.ends.empty() ? std::pair<WPARAM, LPARAM>{} : sink.ends.front();
    }

    port::FakeTickSource clock{1000};
    port::ScopedTickSource useClock{clock};
    ui::testing::Session session{96};
    EndSink sink;
    port::ProcessEndHandler end;
};

int Exited(int code)
{
    return code << 8;
}

TEST_F(OpenerWatchTest, AnEndIsOpenedOnlyForACleanExit)
{
    const struct {
        const char* what;
        int status;
        COpenerWatch::Outcome outcome;
    } cases[] = {
        {"exit 0", Exited(0), COpenerWatch::Outcome::Opened},
        {"exit 1", Exited(1), COpenerWatch::Outcome::Failed},
        {"exit 3", Exited(3), COpenerWatch::Outcome::Failed},
        {"killed", SIGKILL, COpenerWatch::Outcome::Failed},
        {"not waited for", -1, COpenerWatch::Outcome::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        COpenerWatch watch;
        ASSERT_TRUE(Start(watch));
        EXPECT_TRUE(watch.Watching());
        const auto [start, status] = End(c.status);
        EXPECT_EQ(watch.OnEnded(start, status), c.outcome);
        EXPECT_FALSE(watch.Watching());
        // Taken once.
        EXPECT_EQ(watch.OnEnded(start, status), COpenerWatch::Outcome::None);
    }
}

TEST_F(OpenerWatchTest, OnlyTheEndOfTheProgramWatchedNowCounts)
{
    COpenerWatch watch;
    COpenerWatch other;
    ASSERT_TRUE(Start(watch));
    const port::ProcessEndHandler first = end;
    ASSERT_TRUE(Start(other));
    const auto [otherStart, otherStatus] = End(Exited(1));
    EXPECT_EQ(watch.OnEnded(otherStart, otherStatus), COpenerWatch::Outcome::None) << "another watch's program";
    EXPECT_TRUE(watch.Watching());
    // A second start takes the place of the first: the first one's end says nothing.
    ASSERT_TRUE(Start(watch));
    end = first;
    const auto [firstStart, firstStatus] = End(Exited(1));
    EXPECT_EQ(watch.OnEnded(firstStart, firstStatus), COpenerWatch::Outcome::None);
    EXPECT_TRUE(watch.Watching());
}

TEST_F(OpenerWatchTest, AProgramThatDidNotStartIsNotWatched)
{
    COpenerWatch watch;
    EXPECT_FALSE(Start(watch, false));
    EXPECT_FALSE(watch.Watching());
    EXPECT_EQ(watch.OnTick(), COpenerWatch::Outcome::None);
}

TEST_F(OpenerWatchTest, AProgramRunningLongEnoughHasDoneItsWork)
{
    const struct {
        const char* what;
        std::uint64_t trustAfterMs;
        bool endsLate;
    } cases[] = {
        {"the tick finds it running", COpenerWatch::kTrustAfterMs, false},
        {"its failure arrives late", COpenerWatch::kTrustAfterMs, true},
        {"a shorter time of its own", 20000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool endsLate = c.endsLate;
        COpenerWatch watch(c.trustAfterMs);
        ASSERT_TRUE(Start(watch));
        clock.Advance(c.trustAfterMs - 1);
        EXPECT_EQ(watch.OnTick(), COpenerWatch::Outcome::None);
        clock.Advance(1);
        if (endsLate) {
            const auto [start, status] = End(Exited(1));
            EXPECT_EQ(watch.OnEnded(start, status), COpenerWatch::Outcome::Opened);
        } else {
            EXPECT_EQ(watch.OnTick(), COpenerWatch::Outcome::Opened);
            const auto [start, status] = End(Exited(1));
            EXPECT_EQ(watch.OnEnded(start, status), COpenerWatch::Outcome::None);
        }
        EXPECT_FALSE(watch.Watching());
        EXPECT_EQ(watch.OnTick(), COpenerWatch::Outcome::None);
    }
}

}  // namespace

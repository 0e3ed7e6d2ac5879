// The connection manager under several threads, with every Establish held at the fake's gate:
// one attempt at a time, callers that never wait on it, and stops that end the waits.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/conn_manager.h"
#include "platform/http_connection.h"
#include "tests/platform/http_test_util.h"
#include "tests/support/fake_conn_platform.h"

namespace {

using testsupport::FakeConnPlatform;
using testsupport::FakeConnState;

const std::wstring kThreadsWapId = L"{00000000-0000-0000-0000-0000000000B1}";
const std::wstring kThreadsNetId = L"{00000000-0000-0000-0000-0000000000B2}";
// An upper bound for failing runs. The waits end as soon as the awaited event happens, so a
// passing test does not spend this time.
constexpr auto kThreadsWait = FakeConnPlatform::kWait;

// Each test puts an attempt on its own thread, waits until the fake reports it held inside
// Establish, acts on the manager from outside, and then opens the gate or ends the attempt by a
// stop. Progress is read from the fake's counters instead of being guessed with sleeps, so the
// order of events is fixed.
class ConnManagerThreadsTest : public ::testing::Test {
protected:
    ConnManagerThreadsTest()
    {
        platform.AddNetwork({kThreadsWapId, L"wap", L"CMWAP", L"", true, true});
        platform.AddNetwork({kThreadsNetId, L"net", L"CMNET", L"", true, true});
        platform.Edit([](FakeConnState& state) {
            state.pocketPc = false;
            state.externalPath = kThreadsWapId;
        });
        // Closed before any attempt can start, so even the first Establish call is held.
        platform.CloseGate();
    }
    ~ConnManagerThreadsTest() override
    {
        // A failed ASSERT leaves a test early with threads still held in Establish. The gate must
        // open before the joins, or they would wait forever; and the joins must happen here, while
        // the manager the threads use still exists.
        platform.OpenGate();
        for (auto& thread : m_threads)
            thread.join();
    }

    // Starts an attempt on a thread of its own; the future gets its route.
    std::future<RouteSnapshot> StartAttempt(std::stop_token stop = {})
    {
        // Shared with the thread because the promise has to outlive this function. A future
        // obtained this way does not block in its destructor, unlike one from std::async, so a
        // test may drop it while its attempt is still held.
        auto done = std::make_shared<std::promise<RouteSnapshot>>();
        auto result = done->get_future();
        m_threads.emplace_back([this, done, stop] {
            RouteRequest request;
            request.stop = stop;
            done->set_value(manager.EnsureConnected(request));
        });
        return result;
    }

    // Runs `call` on a thread and waits for it with a generous bound; a call that does not come
    // back is freed by opening the gate, so the test fails instead of hanging.
    bool ReturnsWhileHeld(const std::function<void()>& call)
    {
        std::promise<void> done;
        auto finished = done.get_future();
        std::thread thread([&] {
            call();
            done.set_value();
        });
        const bool returned = finished.wait_for(kThreadsWait) == std::future_status::ready;
        // The join below needs the call to come back, so a call stuck behind the held attempt is
        // let go first. The late return still counts as a failure, as `returned` was fixed before
        // the gate opened.
        if (!returned)
            platform.OpenGate();
        thread.join();
        return returned;
    }

    static bool Ready(std::future<RouteSnapshot>& future)
    {
        return future.wait_for(kThreadsWait) == std::future_status::ready;
    }

    FakeConnPlatform platform;
    // Declared after the platform it works on, and so destroyed before it.
    CConnManager manager{platform};
    std::vector<std::thread> m_threads;
};

TEST_F(ConnManagerThreadsTest, OneEstablishAtATimeAndTheWaitersShareIt)
{
    std::vector<std::future<RouteSnapshot>> attempts;
    for (int i = 0; i < 4; ++i)
        attempts.push_back(StartAttempt());
    ASSERT_TRUE(platform.WaitForHeld(1));
    // The first attempt asks for the adapters twice (opening the monitor, then polling), every
    // other one once before it waits.
    ASSERT_TRUE(platform.WaitForAdapterQueries(5));
    // Opened only after all four callers are accounted for, 2 + 3 = 5 queries. Had it opened
    // earlier, a late caller could find a finished connection and the sharing would go untested.
    platform.OpenGate();

    int made = 0;
    for (auto& attempt : attempts) {
        ASSERT_TRUE(Ready(attempt));
        const RouteSnapshot route = attempt.get();
        EXPECT_TRUE(route.Connected());
        EXPECT_EQ(route.type, CONNTYPE_WAP_PROXY);
        made += route.result == 2 ? 1 : 0;
    }
    // Exactly one caller reports 2, the one that made the connection; the three that waited for it
    // share the route without claiming it.
    EXPECT_EQ(made, 1);
    EXPECT_EQ(platform.MaxInFlight(), 1);
    EXPECT_EQ(platform.EstablishCalls(), std::vector<std::wstring>{kThreadsWapId});
}

TEST_F(ConnManagerThreadsTest, WaitersShareAFailureInsteadOfTryingAgain)
{
    platform.Edit([](FakeConnState& state) { state.failing = {kThreadsWapId, kThreadsNetId}; });
    auto first = StartAttempt();
    ASSERT_TRUE(platform.WaitForHeld(1));
    auto second = StartAttempt();
    // Two queries by the first attempt and one by the second: at three, the second is about to
    // wait on the first.
    ASSERT_TRUE(platform.WaitForAdapterQueries(3));
    platform.OpenGate();

    ASSERT_TRUE(Ready(first));
    ASSERT_TRUE(Ready(second));
    EXPECT_EQ(first.get().result, 0);
    EXPECT_EQ(second.get().result, 0);
    // The default, then the probe's one candidate (the CMNET destination is skipped).
    EXPECT_EQ(platform.EstablishCalls(), (std::vector<std::wstring>{kThreadsWapId, kThreadsWapId}));
}

// A cancelled attempt says nothing about the network, so its 0 must not be handed to the waiter as
// a shared failure. The waiter takes over and establishes for itself.
TEST_F(ConnManagerThreadsTest, WaiterTriesItselfWhenTheAttemptWasGivenUp)
{
    std::stop_source stop;
    auto first = StartAttempt(stop.get_token());
    ASSERT_TRUE(platform.WaitForHeld(1));
    auto second = StartAttempt();
    ASSERT_TRUE(platform.WaitForAdapterQueries(3));
    stop.request_stop();
    ASSERT_TRUE(Ready(first));
    EXPECT_EQ(first.get().result, 0);

    // The gate is still closed here, so the second call proves that the waiter started its own
    // attempt on the first one's stop alone.
    ASSERT_TRUE(platform.WaitForEstablishCalls(2));
    platform.OpenGate();
    ASSERT_TRUE(Ready(second));
    EXPECT_EQ(second.get().result, 2);
    EXPECT_EQ(platform.MaxInFlight(), 1);
}

TEST_F(ConnManagerThreadsTest, UserInterfaceCallsReturnWhileAnAttemptIsHeld)
{
    auto attempt = StartAttempt();
    ASSERT_TRUE(platform.WaitForHeld(1));

    EXPECT_TRUE(ReturnsWhileHeld([&] { manager.SetAccessPoint(L"CMNET-net"); }));
    // Three labels: the empty one for the system's choice, CMWAP-wap and CMNET-net.
    EXPECT_TRUE(ReturnsWhileHeld([&] { EXPECT_EQ(manager.EnumConnections().size(), 3u); }));
    EXPECT_TRUE(ReturnsWhileHeld([&] { manager.ReleaseIfIdle(); }));
    EXPECT_TRUE(ReturnsWhileHeld([&] { manager.OnLinkChanged(false); }));
    EXPECT_TRUE(ReturnsWhileHeld([&] { manager.GetConnectionType(); }));

    platform.OpenGate();
    ASSERT_TRUE(Ready(attempt));
    // None of the calls made in between, not even the new access point, may spoil the attempt that
    // was under way.
    EXPECT_TRUE(attempt.get().Connected());
}

TEST_F(ConnManagerThreadsTest, AccessPointChosenDuringAnAttemptTakesTheNextRequest)
{
    auto attempt = StartAttempt();
    ASSERT_TRUE(platform.WaitForHeld(1));
    manager.SetAccessPoint(L"CMNET-net");
    platform.OpenGate();
    ASSERT_TRUE(Ready(attempt));
    // The running attempt finishes with the destination it started with; the new choice is only
    // looked at by the next request.
    EXPECT_EQ(attempt.get().type, CONNTYPE_WAP_PROXY);

    const RouteSnapshot next = manager.EnsureConnected(RouteRequest{});
    EXPECT_TRUE(next.Connected());
    EXPECT_EQ(next.type, CONNTYPE_CELLULAR);
    EXPECT_EQ(platform.EstablishCalls(), (std::vector<std::wstring>{kThreadsWapId, kThreadsNetId}));
    // One handle and not two: the switch has to release the first connection, although it was
    // completed after the choice had changed.
    EXPECT_EQ(platform.HeldHandles().size(), 1u);
}

TEST_F(ConnManagerThreadsTest, ShutdownReturnsAndEndsTheHeldAttempt)
{
    auto attempt = StartAttempt();
    ASSERT_TRUE(platform.WaitForHeld(1));

    EXPECT_TRUE(ReturnsWhileHeld([&] { manager.Shutdown(); }));
    // The gate has not been opened, so only Shutdown can have ended this attempt.
    ASSERT_TRUE(Ready(attempt)) << "the attempt in flight was not ended";
    EXPECT_EQ(attempt.get().result, 0);

    EXPECT_EQ(manager.EnsureConnected(true), 0);
    EXPECT_EQ(platform.EstablishCalls().size(), 1u);
    // The attempt that was cut short must not leave a connection behind, as nobody would release
    // it after the shutdown.
    EXPECT_TRUE(platform.HeldHandles().empty());
}

TEST_F(ConnManagerThreadsTest, WaiterGivesUpOnItsOwnStop)
{
    auto first = StartAttempt();
    ASSERT_TRUE(platform.WaitForHeld(1));
    std::stop_source stop;
    auto waiter = StartAttempt(stop.get_token());
    ASSERT_TRUE(platform.WaitForAdapterQueries(3));

    stop.request_stop();
    // The waiter comes back while the first attempt is still held. Its stop ends its own wait
    // only, and the first goes on to succeed with 2 below.
    ASSERT_TRUE(Ready(waiter));
    EXPECT_EQ(waiter.get().result, 0);

    platform.OpenGate();
    ASSERT_TRUE(Ready(first));
    EXPECT_EQ(first.get().result, 2);
}

TEST_F(ConnManagerThreadsTest, LinkComingUpMidAttemptIsAnsweredWithoutWaiting)
{
    auto cellular = StartAttempt();
    ASSERT_TRUE(platform.WaitForHeld(1));
    platform.SetLinkUp(true);

    auto lan = StartAttempt();
    // Answered with the gate still closed: a request that finds the link up needs no Establish
    // call and so must not queue behind one.
    ASSERT_TRUE(Ready(lan)) << "the attempt waited for the held one, or the link change deadlocked";
    const RouteSnapshot route = lan.get();
    EXPECT_EQ(route.result, 1);
    EXPECT_EQ(route.type, CONNTYPE_LAN);

    platform.OpenGate();
    ASSERT_TRUE(Ready(cellular));
    EXPECT_TRUE(cellular.get().Connected());
    // The carrier connection completed after the link came up, yet it must not take the route away
    // from the LAN.
    EXPECT_EQ(manager.EnsureConnected(RouteRequest{}).type, CONNTYPE_LAN);
}

TEST_F(ConnManagerThreadsTest, HttpConnectionStopEndsItsWaitForAConnection)
{
    // Makes the HTTP code ask this manager for its route. Declared before the connection, so it is
    // still in place when the connection is destroyed.
    httptest::ScopedRoute route(&manager);
    httptest::RecordingListener listener;
    // Nothing has to listen at this address, because the request is stopped while it waits for a
    // route and never gets as far as connecting.
    CHttpConnection connection(1, &listener, "http://127.0.0.1:9/file.bin", 0, 99, nullptr, 0);
    ASSERT_TRUE(connection.Start());
    ASSERT_TRUE(platform.WaitForHeld(1));

    connection.Stop();
    ASSERT_TRUE(listener.WaitFor(0)) << "the connection stayed in its wait";
    connection.Handle().Wait();
    // A stop during the wait has to be reported as a cancellation, not as a failure to connect.
    EXPECT_EQ(listener.Last().code, HTTPEVT_CANCELLED);
    EXPECT_EQ(platform.EstablishCalls().size(), 1u);
}

}  // namespace

// The link monitor over scripted adapter lists.
#include <gtest/gtest.h>

#include "platform/net_link_monitor.h"
#include "tests/support/fake_conn_platform.h"

namespace {

using port::phone::NetAdapter;
using testsupport::FakeConnPlatform;
using testsupport::FakeConnState;
using testsupport::LanAdapter;

// Works on its own copy of the adapter, so a table row can state the one property that differs
// from a plain LAN adapter.
NetAdapter With(NetAdapter adapter, void (*change)(NetAdapter&))
{
    change(adapter);
    return adapter;
}

class NetLinkMonitorTest : public ::testing::Test {
protected:
    void SetAdapters(std::vector<NetAdapter> adapters)
    {
        platform.Edit([&](FakeConnState& state) { state.adapters = std::move(adapters); });
    }

    FakeConnPlatform platform;
    // Declared after the platform it refers to, so it is built later and destroyed first.
    CNetLinkMonitor monitor{platform};
};

TEST_F(NetLinkMonitorTest, AnyAdapterWithALinkCounts)
{
    struct Case {
        const char* what;
        std::vector<NetAdapter> adapters;
        bool up;
    };
    // Shared by two rows: alone it gives no link, and placed ahead of wlan0 it shows that the
    // search goes on past an adapter that is down.
    const NetAdapter down = With(LanAdapter("eth0"), [](NetAdapter& a) { a.running = false; });
    const std::vector<Case> cases = {
        {"nothing", {}, false},
        {"loopback only", {With(LanAdapter("lo"), [](NetAdapter& a) { a.loopback = true; })}, false},
        {"ethernet with carrier and address", {LanAdapter("eth0")}, true},
        {"ethernet up without carrier", {down}, false},
        {"ethernet without an address", {With(LanAdapter("eth0"), [](NetAdapter& a) { a.hasAddress = false; })}, false},
        {"cellular modem", {With(LanAdapter("wwan0"), [](NetAdapter& a) { a.wwan = true; })}, false},
        {"dial-up and tunnels", {With(LanAdapter("ppp0"), [](NetAdapter& a) { a.pointToPoint = true; })}, false},
        {"a later adapter has the link", {down, LanAdapter("wlan0")}, true},
    };
    // Opened once, with no link present; the rows then swap the list under the same monitor, so
    // each query must reflect the current adapters.
    ASSERT_EQ(monitor.Open(), LinkChange::None);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetAdapters(c.adapters);
        EXPECT_EQ(monitor.QueryLink(), c.up);
    }
}

TEST_F(NetLinkMonitorTest, AnAdapterThatReplacesTheFirstOneIsSeen)
{
    SetAdapters({LanAdapter("eth0")});
    EXPECT_EQ(monitor.Open(), LinkChange::WentUp);
    // eth0 is gone from the list here, so a monitor tied to the adapter it first found would
    // report the link as lost.
    SetAdapters({LanAdapter("usb0")});
    EXPECT_TRUE(monitor.IsLinkUp());
    SetAdapters({LanAdapter("usb0"), LanAdapter("wlan1")});
    EXPECT_TRUE(monitor.IsLinkUp());
}

TEST_F(NetLinkMonitorTest, EachChangeIsReportedOnce)
{
    ASSERT_EQ(monitor.Open(), LinkChange::None);
    std::vector<LinkChange> seen;
    // The return value gives the present state, the out parameter just the step from the previous
    // call: the second true and the last false repeat a state and therefore yield None.
    for (const bool up : {false, true, true, false, false}) {
        platform.SetLinkUp(up);
        LinkChange change = LinkChange::None;
        EXPECT_EQ(monitor.IsLinkUp(&change), up);
        seen.push_back(change);
    }
    EXPECT_EQ(seen, (std::vector<LinkChange>{LinkChange::None, LinkChange::WentUp, LinkChange::None,
                                             LinkChange::WentDown, LinkChange::None}));
}

TEST_F(NetLinkMonitorTest, NoLinkIsSeenUnlessOpen)
{
    platform.SetLinkUp(true);
    EXPECT_FALSE(monitor.IsLinkUp());
    EXPECT_EQ(monitor.Open(), LinkChange::WentUp);
    // Stopping also drops the remembered state: the platform's link stays up throughout, yet the
    // next Open reports WentUp again instead of None.
    monitor.Stop();
    EXPECT_FALSE(monitor.IsLinkUp());
    EXPECT_EQ(monitor.Open(), LinkChange::WentUp);
}

}  // namespace

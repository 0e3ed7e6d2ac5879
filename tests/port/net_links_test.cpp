// The adapters of this machine as the link monitor sees them.
#include <algorithm>

#include <gtest/gtest.h>

#include "port/phone/net_links.h"

namespace {

using port::phone::NetAdapter;

// An adapter counts only if it is up, running and has an address, and is neither loopback, point
// to point nor a cellular modem.
TEST(NetLinksTest, OnlyAdaptersWithALinkOfTheirOwnCount)
{
    struct Case {
        const char* what;
        NetAdapter adapter;
        bool lan;
    };
    // Six bare flags in a row: up, running, loopback, pointToPoint, wwan, address. Keep that order
    // when adding a case.
    auto make = [](bool up, bool running, bool loopback, bool pointToPoint, bool wwan, bool address) {
        NetAdapter adapter;
        adapter.name = "x";
        adapter.up = up;
        adapter.running = running;
        adapter.loopback = loopback;
        adapter.pointToPoint = pointToPoint;
        adapter.wwan = wwan;
        adapter.hasAddress = address;
        return adapter;
    };
    // The first row has everything a link needs. Every other row changes exactly one flag of it,
    // so a failing row points to the one condition that broke.
    const std::vector<Case> cases = {
        {"ethernet with carrier and address", make(true, true, false, false, false, true), true},
        {"no carrier", make(true, false, false, false, false, true), false},
        {"down", make(false, true, false, false, false, true), false},
        {"no address", make(true, true, false, false, false, false), false},
        {"loopback", make(true, true, true, false, false, true), false},
        {"point to point", make(true, true, false, true, false, true), false},
        {"cellular modem", make(true, true, false, false, true, true), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(port::phone::IsLanAdapter(c.adapter), c.lan);
    }
}

// Reads the real adapters of the machine running the test, so it asserts only what holds whatever
// is plugged in.
TEST(NetLinksTest, LoopbackOfThisMachineIsListedAndIsNoLink)
{
    const auto adapters = port::phone::ListNetAdapters();
    const auto loopback =
        std::find_if(adapters.begin(), adapters.end(), [](const NetAdapter& adapter) { return adapter.loopback; });
    if (loopback == adapters.end())
        GTEST_SKIP() << "this machine lists no loopback adapter";
    EXPECT_FALSE(port::phone::IsLanAdapter(*loopback));
    // Each name must appear once: an adapter with several addresses is still one entry, not one
    // per address.
    for (const auto& adapter : adapters)
        EXPECT_EQ(std::count_if(adapters.begin(), adapters.end(),
                                [&](const NetAdapter& other) { return other.name == adapter.name; }),
                  1);
}

}  // namespace

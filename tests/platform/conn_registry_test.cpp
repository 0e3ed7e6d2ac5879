// Lookups of the connection registry over a scripted configuration.
#include <gtest/gtest.h>

#include "platform/conn_registry.h"
#include "tests/support/fake_conn_platform.h"

namespace {

using testsupport::FakeConnPlatform;
using testsupport::FakeConnState;

const std::wstring kDest = L"{00000000-0000-0000-0000-0000000000C1}";

// The tests script a configuration, let Refresh read it and then query the registry. Configuration
// entries are seen only after a Refresh, while the platform's current state, such as the active
// connections, the cradle or the external path, is asked for at each lookup. That is why some
// edits below are followed by a Refresh and others are not.
class ConnRegistryTest : public ::testing::Test {
protected:
    ConnInfoRecord Lookup(const std::wstring& nameOrId)
    {
        registry.Refresh();
        ConnInfoRecord record;
        // An EXPECT because a function that returns a value cannot use ASSERT. After a failed
        // lookup the caller's comparisons go on with whatever the record then holds.
        EXPECT_TRUE(registry.FindByDestination(nameOrId, record));
        return record;
    }

    FakeConnPlatform platform;
    CConnRegistry registry{platform};
};

// Type 2 wins wherever it stands in the list, otherwise the last enabled match is taken. A
// disabled entry is out before types are compared: b with type 2 but disabled loses to a with type
// 1.
TEST_F(ConnRegistryTest, ConnectionEntryOfTypeTwoWinsElseTheLastEnabledMatch)
{
    struct Case {
        const char* what;
        std::vector<port::phone::ConnectionEntryConfig> entries;
        std::wstring chosen;
    };
    const std::vector<Case> cases = {
        {"type 2 first", {{L"a", kDest, true, 2}, {L"b", kDest, true, 1}}, L"a"},
        {"type 2 last", {{L"a", kDest, true, 1}, {L"b", kDest, true, 2}}, L"b"},
        {"no type 2: the last", {{L"a", kDest, true, 1}, {L"b", kDest, true, 1}}, L"b"},
        {"disabled entries never", {{L"a", kDest, true, 1}, {L"b", kDest, false, 2}}, L"a"},
        {"by destination id in another case",
         {{L"a", L"{00000000-0000-0000-0000-0000000000c1}", true, 1}},
         L"a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both lists are replaced as a whole, so no entry of an earlier row can match in a later
        // one.
        platform.Edit([&](FakeConnState& state) {
            state.config.destinations = {{L"dest", kDest}};
            state.config.connections = c.entries;
        });
        EXPECT_EQ(Lookup(kDest).connection.name, c.chosen);
    }
}

// An entry belongs to the destination when either of its two ids matches. Among those, type 1 goes
// before type 2 regardless of order: "one" is listed second and still wins. Other types are passed
// over, which leaves the record's proxy name and text empty.
TEST_F(ConnRegistryTest, ProxyEntryBySourceOrDestinationTypeOneFirst)
{
    struct Case {
        const char* what;
        std::vector<port::phone::ProxyEntryConfig> entries;
        std::wstring chosen;
        std::wstring proxy;
    };
    const std::vector<Case> cases = {
        {"type 1 before type 2",
         {{L"two", kDest, L"{X}", true, 2, L"10.0.0.2:80"}, {L"one", L"{X}", kDest, true, 1, L"10.0.0.1:80"}},
         L"one",
         L"10.0.0.1:80"},
        {"type 2 by source id", {{L"two", kDest, L"{X}", true, 2, L"10.0.0.2:80"}}, L"two", L"10.0.0.2:80"},
        {"type 3 carries no proxy text and is not taken", {{L"three", kDest, L"{X}", true, 3, L"10.0.0.3:80"}}, L"", L""},
        {"other destinations are not taken", {{L"other", L"{Y}", L"{X}", true, 1, L"10.0.0.4:80"}}, L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform.Edit([&](FakeConnState& state) {
            state.config.destinations = {{L"dest", kDest}};
            state.config.proxies = c.entries;
        });
        // Looked up by name this time; the name has to lead to the id before the proxy entries can
        // be matched.
        const ConnInfoRecord record = Lookup(L"dest");
        EXPECT_EQ(record.proxy.name, c.chosen);
        EXPECT_EQ(record.proxy.proxy, c.proxy);
    }
}

TEST_F(ConnRegistryTest, DestinationNamesComeFromThePlatformAndDescriptionsAreMapped)
{
    platform.Edit([](FakeConnState& state) {
        state.config.destinations = {{L"key-name", kDest}};
        state.destinations = {{kDest, L"Office"}};
    });
    // The platform's name Office replaces the key's own name when the platform lists the
    // destination at the time of the Refresh.
    EXPECT_EQ(Lookup(L"Office").destination.name, L"Office");

    // Read while the platform did not list it: the key's name, and the description is mapped
    // to the id once the platform lists it.
    platform.Edit([](FakeConnState& state) { state.destinations.clear(); });
    registry.Refresh();
    // No Refresh follows, so the stored record keeps the name key-name. Finding it as Office
    // therefore depends on asking the platform for the id behind that description.
    platform.Edit([](FakeConnState& state) { state.destinations = {{kDest, L"Office"}}; });
    ConnInfoRecord record;
    ASSERT_TRUE(registry.FindByDestination(L"Office", record));
    EXPECT_EQ(record.destination.destinationId, kDest);
    EXPECT_EQ(record.destination.name, L"key-name");
    EXPECT_FALSE(registry.FindByDestination(L"nowhere", record));
}

// All three connections are active and configured for the same destination, so only their names
// can rule out the first two. They stand before GPRS in both lists, and taking the first match
// would return handle 11 instead of 13.
TEST_F(ConnRegistryTest, ActiveConnectionIsNeverAUsbOrDmaLink)
{
    platform.Edit([](FakeConnState& state) {
        state.config.destinations = {{L"dest", kDest}};
        state.config.connections = {
            {L"USB Modem", kDest, true, 1}, {L"DMA Default", kDest, true, 1}, {L"GPRS", kDest, true, 1}};
        state.rasConnections = {{L"USB Modem", 11}, {L"DMA Default", 12}, {L"GPRS", 13}};
    });
    registry.Refresh();
    ConnInfoRecord record;
    port::phone::ConnHandle handle = 0;
    ASSERT_TRUE(registry.FindActive(record, &handle));
    EXPECT_EQ(record.connection.name, L"GPRS");
    EXPECT_EQ(handle, 13u);

    platform.Edit([](FakeConnState& state) { state.rasConnections = {{L"USB Modem", 11}, {L"DMA Default", 12}}; });
    // With only USB and DMA links left, the answer is that there is no active connection, not the
    // least bad of the two. The handle argument may be omitted.
    EXPECT_FALSE(registry.FindActive(record));
}

TEST_F(ConnRegistryTest, ActiveCellularConnectionFromTheDetailedStatus)
{
    platform.Edit([](FakeConnState& state) {
        state.config.destinations = {{L"dest", kDest}};
        state.config.connections = {{L"GPRS", kDest, true, 1}};
        // The configured connection has no carrier of its own. It is derived from this dial
        // entry's access point name and put in upper case, so cmwap is expected back as CMWAP.
        state.rasEntries[L"GPRS"] = {L"cmwap", L""};
        // Each of the first two entries fails one condition: the first is connected but of type 2,
        // the second is of type 1 but not connected. Only the third meets both.
        state.detailedStatus = std::vector<port::phone::ConnStatusEntry>{
            {2, port::phone::kConnStatusConnected, L"LAN", L"{LAN}"},
            {1, 0, L"GPRS", kDest},
            {1, port::phone::kConnStatusConnected, L"GPRS", kDest}};
    });
    registry.Refresh();
    ConnInfoRecord record;
    ASSERT_TRUE(registry.FindActive(record));
    EXPECT_EQ(record.connection.carrier, L"CMWAP");
    EXPECT_EQ(record.destination.name, L"dest");
}

TEST_F(ConnRegistryTest, CarrierFromTheAccessPointNameElseTheDialUser)
{
    struct Case {
        port::phone::RasEntryInfo entry;
        std::optional<std::wstring> carrier;
    };
    // Has to come before the lookups, since the two @cdma rows are recognised by these names. They
    // are compared without regard to case, as WAP@CDMA shows.
    registry.SetCdmaUserNames(L"net@cdma", L"wap@cdma");
    // The access point name decides if there is one; the dial user is consulted when it is empty.
    // A user that matches nothing gives no carrier at all, not a default one.
    const std::vector<Case> cases = {
        {{L"cmwap", L""}, L"CMWAP"},
        {{L"", L"wap"}, L"CTWAP"},
        {{L"", L"Card"}, L"CTNET"},
        {{L"", L"WAP@CDMA"}, L"CTWAP"},
        {{L"", L"net@cdma"}, L"CTNET"},
        {{L"", L"someone"}, std::nullopt},
    };
    for (const auto& c : cases) {
        platform.Edit([&](FakeConnState& state) { state.rasEntries[L"entry"] = c.entry; });
        EXPECT_EQ(registry.GetCarrierName(L"entry"), c.carrier);
    }
    // A connection without a dial entry gives the same empty answer as one with an unknown user.
    EXPECT_EQ(registry.GetCarrierName(L"missing"), std::nullopt);
}

TEST_F(ConnRegistryTest, DefaultConnection)
{
    platform.Edit([](FakeConnState& state) {
        // Three proxy entries compete by type and order, with two that must not count: HTTP-c is
        // disabled, and WAP-a is enabled and last but lacks the HTTP- prefix. That leaves HTTP-b,
        // whose destination {B} is "second".
        state.config.destinations = {{L"first", L"{A}"}, {L"second", L"{B}"}, {L"third", L"{C}"}};
        state.config.proxies = {{L"HTTP-a", L"{A}", L"{NET}", true, 1, L""},
                                {L"HTTP-b", L"{B}", L"{NET}", true, 1, L""},
                                {L"HTTP-c", L"{C}", L"{NET}", false, 1, L""},
                                {L"WAP-a", L"{A}", L"{NET}", true, 1, L""}};
        state.externalPath = L"{c}";
    });
    ConnInfoRecord record;
    platform.Edit([](FakeConnState& state) { state.pocketPc = true; });
    registry.Refresh();
    ASSERT_TRUE(registry.FindDefault(record));
    EXPECT_EQ(record.destination.name, L"second") << "the last enabled HTTP- entry";

    // Changes HTTP-a, the first entry. Its type 0 now outweighs the later position of HTTP-b, and
    // the Refresh is needed because the configuration itself has changed.
    platform.Edit([](FakeConnState& state) { state.config.proxies[0].type = 0; });
    registry.Refresh();
    ASSERT_TRUE(registry.FindDefault(record));
    EXPECT_EQ(record.destination.name, L"first") << "an entry of type 0 wins";

    // No Refresh here, as the kind of device is asked for at the lookup. The external path {c} has
    // to match {C} in spite of its case.
    platform.Edit([](FakeConnState& state) { state.pocketPc = false; });
    ASSERT_TRUE(registry.FindDefault(record));
    EXPECT_EQ(record.destination.name, L"third") << "the system's external path";
}

TEST_F(ConnRegistryTest, DesktopPassThroughOnlyWhileCradled)
{
    platform.Edit([](FakeConnState& state) { state.desktopPassThrough = L"{DTPT}"; });
    // A pass-through destination exists from the start, but it is withheld until the device is
    // cradled; afterwards it is returned without a Refresh.
    EXPECT_FALSE(registry.IsCradled());
    EXPECT_EQ(registry.GetDtptDestination(), std::nullopt);
    platform.Edit([](FakeConnState& state) { state.cradled = true; });
    EXPECT_EQ(registry.GetDtptDestination(), std::wstring(L"{DTPT}"));
}

}  // namespace

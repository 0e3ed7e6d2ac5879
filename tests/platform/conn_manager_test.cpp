// The connection manager's choices and attempts on a scripted platform and a hand-moved clock.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/conn_manager.h"
#include "port/win32/clock.h"
#include "tests/support/fake_conn_platform.h"

namespace {

using testsupport::FakeConnPlatform;
using testsupport::FakeConnState;
using testsupport::FakeNetwork;

const std::wstring kWapId = L"{00000000-0000-0000-0000-0000000000A1}";
const std::wstring kNetId = L"{00000000-0000-0000-0000-0000000000A2}";
const std::wstring kVpnId = L"{00000000-0000-0000-0000-0000000000A3}";
const std::wstring kCustomId = L"{00000000-0000-0000-0000-0000000000A4}";
// The manager's listing and its probe leave this destination out by its id: the tests register it
// as "builtin" in one place and "The Internet" in another, and it is skipped under both names.
const std::wstring kBuiltinId = L"{A1182988-0D73-439E-87AD-2A5B369F808B}";

// ------------------------------------------------------------------ proxy choice

struct ProxyCase {
    // Shown through SCOPED_TRACE when an expectation fails, so a broken row can be told from its
    // neighbours; it has no influence on the choice.
    const char* what;
    std::wstring carrier;
    std::wstring proxyText;
    bool proxyEnabled;
    bool accessPointChosen;
    bool cradled;
    bool lanUp;
    bool usesProxy;
    // Host and port are compared only in rows with usesProxy set, so the "" and 0 of the direct
    // rows are fillers and make no statement about what the choice holds there.
    std::string host;
    int port;
    int type;
};

TEST(ChooseProxyTest, CarrierTableAndEntryProxies)
{
    // Entry text is split at the colon and both halves are checked. 70000 is above 65535, so the
    // port becomes 80 and the host is kept; 999 cannot be part of an IPv4 address, so that entry
    // is dropped as a whole and the route is direct. The LAN row still expects CONNTYPE_CELLULAR:
    // this function only removes the gateway, and CONNTYPE_LAN is seen in the routes of
    // EnsureConnected.
    const std::vector<ProxyCase> cases = {
        {"CMNET is direct", L"CMNET", L"", false, false, false, false, false, "", 0, CONNTYPE_CELLULAR},
        {"UNINET is direct", L"UNINET", L"10.1.1.1:80", true, false, false, false, false, "", 0, CONNTYPE_CELLULAR},
        {"CTNET is direct", L"CTNET", L"", false, false, false, false, false, "", 0, CONNTYPE_CELLULAR},
        {"CMWAP gateway", L"CMWAP", L"", false, false, false, false, true, "10.0.0.172", 80, CONNTYPE_WAP_PROXY},
        {"UNIWAP gateway", L"UNIWAP", L"", false, false, false, false, true, "10.0.0.172", 80, CONNTYPE_WAP_PROXY},
        {"CTWAP gateway", L"CTWAP", L"", false, false, false, false, true, "10.0.0.200", 80, CONNTYPE_WAP_PROXY},
        {"entry port is used", L"", L"10.1.2.3:8080", true, false, false, false, true, "10.1.2.3", 8080,
         CONNTYPE_WAP_PROXY},
        {"entry without a port gets 80 on its own host", L"", L"10.1.2.3", true, false, false, false, true,
         "10.1.2.3", 80, CONNTYPE_WAP_PROXY},
        {"entry port out of range is 80", L"", L"10.1.2.3:70000", true, false, false, false, true, "10.1.2.3", 80,
         CONNTYPE_WAP_PROXY},
        {"entry host name is refused", L"", L"proxy.x:80", true, false, false, false, false, "", 0,
         CONNTYPE_CELLULAR},
        {"digits and dots that are no address", L"", L"999.1.1.1:80", true, false, false, false, false, "", 0,
         CONNTYPE_CELLULAR},
        {"colon first has no host", L"", L":8080", true, false, false, false, false, "", 0, CONNTYPE_CELLULAR},
        {"disabled entry", L"", L"10.1.2.3:8080", false, false, false, false, false, "", 0, CONNTYPE_CELLULAR},
        {"unknown carrier uses the entry", L"MYAPN", L"10.9.9.9:3128", true, false, false, false, true, "10.9.9.9",
         3128, CONNTYPE_WAP_PROXY},
        {"cradled without a choice goes through the desktop", L"CMWAP", L"", false, false, true, false, false, "",
         0, CONNTYPE_DESKTOP},
        {"cradled with a choice keeps the gateway", L"CMWAP", L"", false, true, true, false, true, "10.0.0.172", 80,
         CONNTYPE_WAP_PROXY},
        {"a LAN link bypasses the gateway", L"CMWAP", L"", false, false, false, true, false, "", 0,
         CONNTYPE_CELLULAR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each row, so a carrier or proxy text cannot carry over from the row
        // before.
        ConnInfoRecord info;
        info.connection.carrier = c.carrier;
        info.proxy.proxy = c.proxyText;
        info.proxy.enabled = c.proxyEnabled;
        ProxySetting current;
        // The LAN state travels in the current proxy setting, not in the connection record, so a
        // new caller has to fill it in there.
        current.lanUp = c.lanUp;
        const ProxyChoice choice = ChooseProxyFor(info, current, c.accessPointChosen, c.cradled);
        EXPECT_EQ(choice.proxy.UsesProxy(), c.usesProxy);
        EXPECT_EQ(choice.type, c.type);
        if (c.usesProxy) {
            EXPECT_EQ(choice.proxy.host, c.host);
            EXPECT_EQ(choice.proxy.port, c.port);
        }
    }
}

TEST(ProxySettingTest, SetHostKeepsOnlyWhatFits)
{
    struct Case {
        const char* text;
        std::string host;
        int port;
    };
    const std::vector<Case> cases = {
        {nullptr, "10.0.0.172", 80},
        {"", "1.2.3.4", 8080},
        {"123.123.123.123", "123.123.123.123", 8080},
        {"1234567890123456", "1.2.3.4", 8080},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "null");
        ProxySetting setting;
        setting.SetHost("1.2.3.4");
        setting.SetPort(8080);
        setting.SetHost(c.text);
        EXPECT_EQ(setting.host, c.host);
        EXPECT_EQ(setting.port, c.port);
    }
}

// ------------------------------------------------------------------ the manager on the fake

class ConnManagerTest : public ::testing::Test {
protected:
    ConnManagerTest() : m_tick(m_clock)
    {
        // Time stands still unless a test calls Advance, so the idle limit can be checked without
        // sleeping. The unit is milliseconds: the idle test moves by 29'000 and 2'000 around a
        // limit of thirty seconds.
        m_clock.Set(1'000'000);
        // With pocketPc false the default destination is the system's external path; with true it
        // is taken from the HTTP- proxy entries of the configuration. Tests that need the second
        // way switch the flag before their first request.
        platform.Edit([](FakeConnState& state) { state.pocketPc = false; });
        manager = std::make_unique<CConnManager>(platform);
    }

    // A CMWAP network as the system's default, a CMNET one and a VPN without a carrier.
    void AddNetworks()
    {
        platform.AddNetwork({kWapId, L"wap", L"CMWAP", L"", true, true});
        platform.AddNetwork({kNetId, L"net", L"cmnet", L"", true, true});
        platform.AddNetwork({kVpnId, L"Work-VPN", L"", L"", true, true});
        // The external path is the id of the CMWAP network with a lower-case a1. The tests expect
        // Establish to receive kWapId, so the default has to be found without regard to case and
        // passed on in its registered spelling.
        platform.Edit([](FakeConnState& state) { state.externalPath = L"{00000000-0000-0000-0000-0000000000a1}"; });
    }

    // The order of these members matters. Each is built over an earlier one, and destruction runs
    // in reverse, so the manager goes first while the platform and the clock it works with still
    // exist.
    port::FakeTickSource m_clock;
    port::ScopedTickSource m_tick;
    FakeConnPlatform platform;
    std::unique_ptr<CConnManager> manager;
};

TEST_F(ConnManagerTest, LanLinkIsUsedDirectlyWhateverTheCarrier)
{
    AddNetworks();
    platform.SetLinkUp(true);
    const RouteSnapshot route = manager->EnsureConnected(RouteRequest{});
    // A result of 1 means the request was served without a newly reported connection, 2 that this
    // call made one, and 0 that there is none. A LAN link counts as already connected, so no
    // Establish call may appear.
    EXPECT_EQ(route.result, 1);
    EXPECT_EQ(route.type, CONNTYPE_LAN);
    EXPECT_FALSE(route.proxy.UsesProxyFor("media.example"));
    EXPECT_TRUE(platform.EstablishCalls().empty());
    EXPECT_TRUE(manager->GetLanLinkState());
}

TEST_F(ConnManagerTest, DefaultCarrierConnectionGoesThroughItsGateway)
{
    AddNetworks();
    const RouteSnapshot made = manager->EnsureConnected(RouteRequest{});
    // The first request has to establish, hence 2. The second below finds the connection held and
    // answers 1, and the Establish count stays at one.
    EXPECT_EQ(made.result, 2);
    EXPECT_EQ(made.type, CONNTYPE_WAP_PROXY);
    EXPECT_TRUE(made.proxy.UsesProxyFor("media.example"));
    EXPECT_EQ(made.proxy.host, "10.0.0.172");
    EXPECT_EQ(made.proxy.port, 80);
    EXPECT_EQ(platform.EstablishCalls(), std::vector<std::wstring>{kWapId});
    EXPECT_EQ(manager->GetCurrentConnectionName(), L"wap");

    // The held connection serves the next request.
    const RouteSnapshot again = manager->EnsureConnected(RouteRequest{});
    EXPECT_EQ(again.result, 1);
    EXPECT_EQ(again.type, CONNTYPE_WAP_PROXY);
    EXPECT_EQ(platform.EstablishCalls().size(), 1u);
}

TEST_F(ConnManagerTest, EntryProxyPortReachesTheRoute)
{
    platform.AddNetwork({kCustomId, L"custom", L"", L"10.1.2.3:8080", true, true});
    platform.Edit([](FakeConnState& state) { state.externalPath = kCustomId; });
    const RouteSnapshot route = manager->EnsureConnected(RouteRequest{});
    EXPECT_EQ(route.result, 2);
    EXPECT_EQ(route.proxy.host, "10.1.2.3");
    EXPECT_EQ(route.proxy.port, 8080);
}

// Follows the whole fallback. The default is tried and fails, then the destinations mapped for a
// URL are tried in order, then the listed ones, until one connects. A destination that failed
// earlier is not remembered, so the default comes up a second time in the listed pass.
TEST_F(ConnManagerTest, FailedDefaultProbesMappedThenListedDestinations)
{
    const std::wstring defaultId = L"{DEF}", mappedId = L"{MAPPED}", goodId = L"{GOOD}", cmnetId = L"{CMNET}";
    platform.AddNetwork({defaultId, L"default", L"CMWAP", L"", true, true});
    platform.AddNetwork({kBuiltinId, L"builtin", L"", L"", true, true});
    platform.AddNetwork({cmnetId, L"cmnet", L"CMNET", L"", true, true});
    platform.AddNetwork({mappedId, L"mapped", L"CMWAP", L"", true, false});
    platform.AddNetwork({goodId, L"good", L"CMWAP", L"", true, true});
    platform.Edit([&](FakeConnState& state) {
        state.pocketPc = true;
        // Makes {DEF} the default: on a Pocket PC an enabled HTTP- entry is needed for that, and
        // one of type 0 is preferred over the others.
        state.config.proxies.push_back({L"HTTP-default", defaultId, L"{INTERNET}", true, 0, L""});
        // The two destinations that must be skipped stand before the one that may be tried. If
        // either filter broke, its id would show up in the Establish list ahead of {MAPPED}.
        state.mappedIds = {kBuiltinId, cmnetId, mappedId};
        // Only {GOOD} can succeed among the candidates that are tried, so the probe has to go
        // through both passes to reach it.
        state.failing = {defaultId, mappedId};
    });

    const RouteSnapshot route = manager->EnsureConnected(RouteRequest{});
    EXPECT_EQ(route.result, 2);
    EXPECT_EQ(route.type, CONNTYPE_WAP_PROXY);
    // Built-in destinations are never tried, nor CMNET while no connection type is known.
    EXPECT_EQ(platform.EstablishCalls(), (std::vector<std::wstring>{defaultId, mappedId, defaultId, goodId}));
    EXPECT_EQ(manager->GetCurrentConnectionName(), L"good");
}

// Two conditions each suppress the probe: the caller passes false, or the user has chosen an
// access point. In both cases the one destination asked for is tried once and the request answers
// 0.
TEST_F(ConnManagerTest, NoProbeWithoutPermissionOrWhenAnAccessPointIsChosen)
{
    AddNetworks();
    platform.Edit([](FakeConnState& state) {
        state.failing = {kWapId, kVpnId};
        state.mappedIds = {kNetId};
    });
    EXPECT_EQ(manager->EnsureConnected(false), 0);
    // The probe begins by mapping a URL, so this count shows that it never started. The Establish
    // list could not show it alone, because the mapped kNetId is a CMNET destination and would be
    // skipped while no connection type is known.
    EXPECT_EQ(platform.MapUrlCalls(), 0);

    manager->SetAccessPoint(L"Work-VPN");
    // A chosen access point that fails is not replaced by another, even with probing allowed:
    // Work-VPN adds one Establish call and the default is not tried again.
    EXPECT_EQ(manager->EnsureConnected(true), 0);
    EXPECT_EQ(platform.MapUrlCalls(), 0);
    EXPECT_EQ(platform.EstablishCalls(), (std::vector<std::wstring>{kWapId, kVpnId}));
}

TEST_F(ConnManagerTest, ChoosingAnotherAccessPointMovesTheNextRequest)
{
    AddNetworks();
    ASSERT_EQ(manager->EnsureConnected(true), 2);
    // Taken now because the switch releases this handle, after which HeldHandles no longer
    // contains it.
    const auto wapHandle = *platform.HeldHandles().begin();

    manager->SetAccessPoint(L"CMNET-net");
    EXPECT_TRUE(platform.Releases().empty()) << "the choice is only recorded";
    const RouteSnapshot route = manager->EnsureConnected(RouteRequest{});
    EXPECT_TRUE(route.Connected());
    EXPECT_EQ(route.type, CONNTYPE_CELLULAR);
    EXPECT_FALSE(route.proxy.UsesProxy());
    EXPECT_EQ(platform.EstablishCalls(), (std::vector<std::wstring>{kWapId, kNetId}));
    // The second value is the time the system may keep the connection cached. A switch passes 0 to
    // give it up at once, while an idle release passes kIdleCacheSeconds.
    EXPECT_EQ(platform.Releases(), (std::vector<std::pair<port::phone::ConnHandle, int>>{{wapHandle, 0}}));
    EXPECT_EQ(manager->GetCurrentConnectionName(), L"net");
}

TEST_F(ConnManagerTest, SystemChoiceKeepsTheHeldConnection)
{
    AddNetworks();
    ASSERT_EQ(manager->EnsureConnected(true), 2);
    // The empty label and this one both stand for the system's own choice. Neither names another
    // destination, so setting them must not cost the connection already held.
    for (const std::wstring label : {L"", L"系统连接"}) {
        manager->SetAccessPoint(label);
        EXPECT_EQ(manager->EnsureConnected(true), 1);
    }
    EXPECT_EQ(platform.EstablishCalls().size(), 1u);
    EXPECT_TRUE(platform.Releases().empty());
}

TEST_F(ConnManagerTest, ChoosingTheConnectedAccessPointKeepsIt)
{
    AddNetworks();
    ASSERT_EQ(manager->EnsureConnected(true), 2);
    // The label differs from the one in force but leads to the destination already connected. The
    // decision must rest on the destination, since comparing labels would drop a good connection
    // and dial the same one again.
    manager->SetAccessPoint(L"CMWAP-wap");
    EXPECT_EQ(manager->EnsureConnected(true), 1);
    EXPECT_EQ(platform.EstablishCalls().size(), 1u);
    EXPECT_TRUE(platform.Releases().empty());
}

TEST_F(ConnManagerTest, IdleConnectionIsReleasedAfterThirtySeconds)
{
    AddNetworks();
    ASSERT_EQ(manager->EnsureConnected(true), 2);
    const auto handle = *platform.HeldHandles().begin();

    m_clock.Advance(29'000);
    // ReleaseIfIdle answers 1 here and also below, where it does release, so its return value does
    // not tell whether the connection was let go. The list of releases does.
    EXPECT_EQ(manager->ReleaseIfIdle(), 1);
    EXPECT_TRUE(platform.Releases().empty());

    // Brings the idle time to 29 + 2 = 31 seconds, just past the limit.
    m_clock.Advance(2'000);
    EXPECT_EQ(manager->ReleaseIfIdle(), 1);
    EXPECT_EQ(platform.Releases(),
              (std::vector<std::pair<port::phone::ConnHandle, int>>{{handle, CConnManager::kIdleCacheSeconds}}));

    // The next request connects again; it answers 1 as the released connection used a proxy.
    EXPECT_EQ(manager->EnsureConnected(true), 1);
    EXPECT_EQ(platform.EstablishCalls().size(), 2u);
}

// The manager is not told of the drop by the test; it has to notice at the next request. The dead
// handle is still released, exactly once, as a connection that ended by itself leaves its handle
// with the manager.
TEST_F(ConnManagerTest, DroppedConnectionIsReleasedAndMadeAgain)
{
    AddNetworks();
    ASSERT_EQ(manager->EnsureConnected(true), 2);
    platform.DropConnections();
    EXPECT_TRUE(manager->EnsureConnected(RouteRequest{}).Connected());
    EXPECT_EQ(platform.EstablishCalls().size(), 2u);
    EXPECT_EQ(platform.Releases().size(), 1u);
}

TEST_F(ConnManagerTest, LinkComingUpReleasesTheCarrierConnectionAndGoingDownConnectsAgain)
{
    AddNetworks();
    ASSERT_EQ(manager->EnsureConnected(true), 2);
    platform.SetLinkUp(true);
    const RouteSnapshot lan = manager->EnsureConnected(RouteRequest{});
    EXPECT_EQ(lan.result, 1);
    EXPECT_EQ(lan.type, CONNTYPE_LAN);
    // The carrier connection is given up once the LAN serves requests; otherwise it would stay
    // open unused.
    EXPECT_EQ(platform.Releases().size(), 1u);

    platform.SetLinkUp(false);
    // Nothing is held any more at this point, so losing the link has to lead to a second Establish
    // call, again through the gateway.
    const RouteSnapshot cellular = manager->EnsureConnected(RouteRequest{});
    EXPECT_TRUE(cellular.Connected());
    EXPECT_EQ(cellular.type, CONNTYPE_WAP_PROXY);
    EXPECT_EQ(platform.EstablishCalls().size(), 2u);
}

TEST_F(ConnManagerTest, CradledHandsetWithoutAChoiceGoesThroughTheDesktop)
{
    AddNetworks();
    const std::wstring desktopId = L"{DTPT}";
    // The desktop destination carries CMWAP, which would normally bring in the gateway 10.0.0.172.
    // Being cradled without a choice overrides that, so the route has no proxy, and the system
    // default is not tried at all.
    platform.AddNetwork({desktopId, L"desktop", L"CMWAP", L"", true, true});
    platform.Edit([&](FakeConnState& state) {
        state.cradled = true;
        state.desktopPassThrough = desktopId;
    });
    const RouteSnapshot route = manager->EnsureConnected(RouteRequest{});
    EXPECT_EQ(route.result, 2);
    EXPECT_EQ(route.type, CONNTYPE_DESKTOP);
    EXPECT_FALSE(route.proxy.UsesProxy());
    EXPECT_EQ(platform.EstablishCalls(), std::vector<std::wstring>{desktopId});
}

TEST_F(ConnManagerTest, SystemProxyServesDirectRoutesButNotTheCarrierGateway)
{
    AddNetworks();
    // The third value is the bypass text, and the checks on the LAN route below depend on it.
    platform.Edit([](FakeConnState& state) { state.systemProxy = port::phone::EnvProxy{"127.0.0.1", 3128, "intra"}; });
    const RouteSnapshot wap = manager->EnsureConnected(RouteRequest{});
    EXPECT_EQ(wap.proxy.host, "10.0.0.172");
    // The carrier's gateway takes precedence: the system proxy may fill in only where the route
    // would otherwise be direct.
    EXPECT_FALSE(wap.proxy.systemProxy);

    platform.SetLinkUp(true);
    const RouteSnapshot lan = manager->EnsureConnected(RouteRequest{});
    EXPECT_EQ(lan.type, CONNTYPE_LAN);
    EXPECT_TRUE(lan.proxy.systemProxy);
    EXPECT_EQ(lan.proxy.host, "127.0.0.1");
    EXPECT_EQ(lan.proxy.port, 3128);
    EXPECT_TRUE(lan.proxy.UsesProxyFor("media.example"));
    EXPECT_FALSE(lan.proxy.UsesProxyFor("www.intra"));
    EXPECT_FALSE(lan.proxy.UsesProxyFor("127.0.0.1"));
}

TEST_F(ConnManagerTest, NothingConnectsAfterShutdownUntilInit)
{
    AddNetworks();
    ASSERT_EQ(manager->EnsureConnected(true), 2);
    manager->Shutdown();
    EXPECT_EQ(platform.Releases().size(), 1u);
    // After Shutdown a request answers 0 before it gets to the platform, which the unchanged
    // Establish count confirms. Only Init lifts this.
    EXPECT_EQ(manager->EnsureConnected(true), 0);
    EXPECT_EQ(platform.EstablishCalls().size(), 1u);

    manager->Init();
    EXPECT_TRUE(manager->EnsureConnected(RouteRequest{}).Connected());
    EXPECT_EQ(platform.EstablishCalls().size(), 2u);
}

// ------------------------------------------------------------------ access point labels

class AccessPointLabelTest : public ConnManagerTest {
protected:
    // Runs after the base constructor and so overrides its pocketPc setting. The names cover the
    // difficult labels: a dash inside a name, a dash in a name without a carrier, a leading dash,
    // and a built-in that must not be listed.
    void SetUp() override
    {
        platform.Edit([](FakeConnState& state) { state.pocketPc = true; });
        platform.AddNetwork({kWapId, L"wap", L"CMWAP", L"", true, true});
        platform.AddNetwork({kNetId, L"My-Net", L"CMWAP", L"", true, true});
        platform.AddNetwork({kVpnId, L"Work-VPN", L"", L"", true, true});
        platform.AddNetwork({kCustomId, L"-x", L"", L"", true, true});
        platform.AddNetwork({kBuiltinId, L"The Internet", L"", L"", true, true});
    }
};

// The list opens with the empty label for the system's choice, then keeps the order of
// registration. A destination without a carrier is shown by its bare name, with no dash put in
// front.
TEST_F(AccessPointLabelTest, ListShowsCarrierPrefixesAndLeavesOutBuiltins)
{
    EXPECT_EQ(manager->EnumConnections(),
              (std::vector<std::wstring>{L"", L"CMWAP-wap", L"CMWAP-My-Net", L"Work-VPN", L"-x"}));
}

// A label is compared as a whole with the listed ones before it is split. Splitting first would
// turn Work-VPN into VPN and -x into x. Where splitting applies, only the first dash separates the
// carrier, so CMWAP-My-Net gives My-Net.
TEST_F(AccessPointLabelTest, EveryLabelNamesItsDestination)
{
    struct Case {
        std::wstring label;
        std::wstring name;
    };
    const std::vector<Case> cases = {
        {L"", L""},
        {L"系统连接", L""},
        {L"CMWAP-wap", L"wap"},
        {L"CMWAP-My-Net", L"My-Net"},
        {L"Work-VPN", L"Work-VPN"},
        {L"-x", L"-x"},
        {L"CMNET-gone", L"gone"},  // not listed: the name after the carrier
    };
    for (const auto& c : cases) {
        // Narrowed character by character for the failure message only. The Chinese label does not
        // survive this, but the lookup uses the wide original.
        SCOPED_TRACE(std::string(c.label.begin(), c.label.end()));
        EXPECT_EQ(manager->ResolveAccessPoint(c.label), c.name);
    }
}

TEST_F(AccessPointLabelTest, LabelWithoutCarrierConnectsToItsDestination)
{
    // Set before anything was listed, as the settings do at start-up.
    manager->SetAccessPoint(L"Work-VPN");
    EXPECT_EQ(manager->EnsureConnected(true), 2);
    // A lookup for the part after the dash would search for a destination named VPN, and there is
    // none here.
    EXPECT_EQ(platform.EstablishCalls(), std::vector<std::wstring>{kVpnId});
    EXPECT_EQ(manager->GetCurrentConnectionName(), L"Work-VPN");
}

}  // namespace

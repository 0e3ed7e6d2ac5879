// HTTP connections routed by the connection manager: the environment's proxy on the Linux
// platform, loopback kept direct, and a chosen access point that cannot connect.
#include <string>

#include <gtest/gtest.h>

#include "platform/conn_manager.h"
#include "platform/http_connection.h"
#include "tests/platform/http_test_util.h"
#include "tests/support/fake_conn_platform.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_http_server.h"

namespace {

using testsupport::ScopedEnvVar;
using testsupport::ScriptedHttpServer;

// CI machines often set a proxy: every test here starts from none.
struct ClearedProxyEnvironment {
    // Both spellings are cleared because the tests below set one or the other, and a value left in
    // http_proxy could win over the HTTP_PROXY a test sets.
    ScopedEnvVar lowerProxy{"http_proxy", nullptr};
    ScopedEnvVar upperProxy{"HTTP_PROXY", nullptr};
    ScopedEnvVar lowerNoProxy{"no_proxy", nullptr};
    ScopedEnvVar upperNoProxy{"NO_PROXY", nullptr};
};

TEST(ProxyRouteTest, WhichTargetsGoThroughTheProxy)
{
    struct Case {
        const char* what;
        ProxyRoute route;
        const char* target;
        bool proxied;
    };
    // The two carrier routes differ only in their second field, the LAN flag, so the pair shows
    // that this flag alone turns the proxy off for media.example.
    const ProxyRoute carrier{true, false, "10.0.0.172", 80, false, {}};
    const ProxyRoute carrierOverLan{true, true, "10.0.0.172", 80, false, {}};
    const ProxyRoute system{true, false, "127.0.0.1", 3128, true, "intra.example, .corp"};
    const std::vector<Case> cases = {
        {"a carrier gateway takes every host", carrier, "media.example", true},
        {"a carrier gateway takes loopback too", carrier, "127.0.0.1", true},
        {"a LAN link bypasses the carrier gateway", carrierOverLan, "media.example", false},
        {"the system proxy takes other hosts", system, "media.example", true},
        {"loopback address is direct", system, "127.0.0.5", false},
        {"localhost is direct", system, "localhost", false},
        {"no_proxy host is direct", system, "intra.example", false},
        {"no_proxy subdomain is direct", system, "www.intra.example", false},
        {"no_proxy dotted domain is direct", system, "a.corp", false},
        {"a host that only ends alike is proxied", system, "notintra.example", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.route.UsesProxyFor(c.target), c.proxied);
    }
}

class ConnRouteHttpTest : public ::testing::Test {
protected:
    // Waits for the final report and the thread's end.
    httptest::Event Run(CHttpConnection& connection)
    {
        // EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in
        // a function that returns an Event.
        EXPECT_TRUE(connection.Start());
        EXPECT_TRUE(listener.WaitFor(0)) << "no final report";
        // The connection is a local of each test, so its thread has to end before the test returns
        // and destroys it.
        connection.Handle().Wait();
        return listener.Last();
    }

    // Built before the test body runs and destroyed after it, so a test's own proxy setting is
    // undone first and the machine's values come back last.
    ClearedProxyEnvironment environment;
    httptest::RecordingListener listener;
};

TEST_F(ConnRouteHttpTest, EnvironmentProxyCarriesRequestsForOtherHosts)
{
    // The scripted server plays the proxy on loopback, so media.example is never contacted itself.
    ScriptedHttpServer proxy;
    ASSERT_TRUE(proxy.Listening());
    ScopedEnvVar setting("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.Port()));
    CConnManager manager;
    // Declared after the manager it points to, so it is destroyed first and the route never
    // outlives its manager.
    httptest::ScopedRoute route(&manager);

    CHttpConnection connection(1, &listener, "http://media.example/v/file.bin", 0, 9999, nullptr, 0);
    EXPECT_EQ(Run(connection).code, HTTPEVT_RANGE_DONE);
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // A proxy needs the absolute URL to know where to go. The port appears as :80 although the
    // connection's URL left it out, and the Host header has to agree.
    EXPECT_EQ(requests[0].target, "http://media.example:80/v/file.bin");
    EXPECT_NE(requests[0].head.find("\r\nHost: media.example:80\r\n"), std::string::npos);
    EXPECT_EQ(listener.Joined(0), httptest::FileBytes(proxy.File(), 0, 10000));
}

TEST_F(ConnRouteHttpTest, UpperCaseProxyIsReadWhenTheLowerCaseOneIsUnset)
{
    ScriptedHttpServer proxy;
    ASSERT_TRUE(proxy.Listening());
    ScopedEnvVar setting("HTTP_PROXY", "127.0.0.1:" + std::to_string(proxy.Port()));
    CConnManager manager;
    httptest::ScopedRoute route(&manager);

    CHttpConnection connection(1, &listener, "http://media.example/v/file.bin", 0, 99, nullptr, 0);
    EXPECT_EQ(Run(connection).code, HTTPEVT_RANGE_DONE);
    EXPECT_EQ(proxy.RequestCount(), 1u);
}

TEST_F(ConnRouteHttpTest, LoopbackTargetsSkipTheEnvironmentProxy)
{
    ScriptedHttpServer proxy;
    ScriptedHttpServer server;
    ASSERT_TRUE(proxy.Listening() && server.Listening());
    ScopedEnvVar setting("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.Port()));
    CConnManager manager;
    httptest::ScopedRoute route(&manager);

    CHttpConnection connection(1, &listener, server.Url("/file.bin"), 0, 9999, nullptr, 0);
    EXPECT_EQ(Run(connection).code, HTTPEVT_RANGE_DONE);
    ASSERT_EQ(server.RequestCount(), 1u);
    // A direct request carries just the path, where a proxied one would carry the whole URL.
    EXPECT_EQ(server.Requests()[0].target, "/file.bin");
    EXPECT_EQ(proxy.Accepted(), 0);
}

TEST_F(ConnRouteHttpTest, ChosenAccessPointThatCannotConnectFailsWithoutProbing)
{
    testsupport::FakeConnPlatform platform;
    platform.AddNetwork({L"{VPN}", L"Work-VPN", L"", L"", true, true});
    // This network is not in the failing list and is the mapped one, so a fallback to it would
    // show up in the recorded calls instead of passing unnoticed.
    platform.AddNetwork({L"{OTHER}", L"other", L"CMWAP", L"", true, true});
    platform.Edit([](testsupport::FakeConnState& state) {
        state.pocketPc = false;
        state.failing = {L"{VPN}"};
        state.mappedIds = {L"{OTHER}"};
    });
    CConnManager manager(platform);
    // The choice is made by display name, while the platform's calls are recorded by id, here
    // {VPN}.
    manager.SetAccessPoint(L"Work-VPN");
    httptest::ScopedRoute route(&manager);
    ScriptedHttpServer server;

    CHttpConnection connection(1, &listener, server.Url("/file.bin"), 0, 99, nullptr, 0);
    EXPECT_EQ(Run(connection).code, HTTPEVT_CHECKNET_FAILED);
    // One attempt and the connection's retries, each on the chosen destination only.
    const auto calls = platform.EstablishCalls();
    // The count is taken from the limits in force, so it follows a change of maxRetries: two
    // retries would make three calls.
    EXPECT_EQ(calls.size(), static_cast<std::size_t>(GetHttpTransportLimits().maxRetries + 1));
    for (const auto& id : calls)
        EXPECT_EQ(id, L"{VPN}");
    // Mapping the URL to a network would be the first sign of probing, so the count must stay at
    // zero.
    EXPECT_EQ(platform.MapUrlCalls(), 0);
    EXPECT_EQ(server.Accepted(), 0);
}

}  // namespace

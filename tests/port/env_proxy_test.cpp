// The environment's proxy as curl reads it, and the hosts that skip it.
#include <gtest/gtest.h>

#include "port/phone/env_proxy.h"
#include "tests/support/scoped_env.h"

namespace {

using port::phone::EnvProxy;
using testsupport::ScopedEnvVar;

TEST(EnvProxyTest, ProxyTextsAsCurlReadsThem)
{
    struct Case {
        const char* text;
        std::optional<EnvProxy> proxy;
    };
    const std::vector<Case> cases = {
        {"http://10.1.2.3:8080", EnvProxy{"10.1.2.3", 8080, ""}},
        {"10.1.2.3:8080", EnvProxy{"10.1.2.3", 8080, ""}},
        {"HTTP://Proxy.Example:3128/", EnvProxy{"proxy.example", 3128, ""}},
        {"http://proxy.example", EnvProxy{"proxy.example", 1080, ""}},
        {"proxy.example:", EnvProxy{"proxy.example", 1080, ""}},
        {"http://user:secret@proxy.example:8080", EnvProxy{"proxy.example", 8080, ""}},
        {"http://[::1]:8080", EnvProxy{"::1", 8080, ""}},
        {" http://10.1.2.3:8080 \n", EnvProxy{"10.1.2.3", 8080, ""}},
        {"https://proxy.example:443", std::nullopt},
        {"socks5://proxy.example:1080", std::nullopt},
        {"http://:8080", std::nullopt},
        {"http://proxy.example:0", std::nullopt},
        {"http://proxy.example:65536", std::nullopt},
        {"http://proxy.example:80x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(port::phone::ParseProxyUrl(c.text), c.proxy);
    }
}

TEST(EnvProxyTest, NoProxyEntries)
{
    struct Case {
        const char* noProxy;
        const char* host;
        bool direct;
    };
    const std::vector<Case> cases = {
        {"*", "media.example", true},
        {"", "media.example", false},
        {"example.com", "example.com", true},
        {"example.com", "www.EXAMPLE.com.", true},
        {".example.com", "example.com", true},
        {".example.com", "a.b.example.com", true},
        {"example.com", "badexample.com", false},
        {"other.org, example.com", "example.com", true},
        {"other.org example.com", "example.com", true},
        {"10.1.2.3", "10.1.2.3", true},
        {"10.1.2.3", "10.1.2.33", false},
        {"10.0.0.0/8", "10.200.1.1", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"10.0.0.0/33", "10.0.0.1", false},
        {"::1", "[::1]", true},
        {"1.2.3.4", "host.1.2.3.4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.noProxy) + " / " + c.host);
        EXPECT_EQ(port::phone::MatchesNoProxy(c.noProxy, c.host), c.direct);
    }
}

TEST(EnvProxyTest, LoopbackHosts)
{
    for (const char* host : {"localhost", "LOCALHOST.", "api.localhost", "127.0.0.1", "127.9.9.9", "::1", "[::1]"})
        EXPECT_TRUE(port::phone::IsLoopbackHost(host)) << host;
    for (const char* host : {"media.example", "10.0.0.172", "128.0.0.1", "localhost.example", "::2", ""})
        EXPECT_FALSE(port::phone::IsLoopbackHost(host)) << host;
}

TEST(EnvProxyTest, LowerCaseVariablesComeFirst)
{
    struct Case {
        const char* lowerProxy;
        const char* upperProxy;
        const char* lowerNoProxy;
        const char* upperNoProxy;
        std::optional<EnvProxy> proxy;
    };
    const std::vector<Case> cases = {
        {nullptr, nullptr, "a", "b", std::nullopt},
        {"10.0.0.1:1", "10.0.0.2:2", nullptr, nullptr, EnvProxy{"10.0.0.1", 1, ""}},
        {"", "10.0.0.2:2", nullptr, "b", EnvProxy{"10.0.0.2", 2, "b"}},
        {"10.0.0.1:1", nullptr, "a", "b", EnvProxy{"10.0.0.1", 1, "a"}},
        {"ftp://10.0.0.1:1", "10.0.0.2:2", nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedEnvVar lowerProxy("http_proxy", c.lowerProxy);
        ScopedEnvVar upperProxy("HTTP_PROXY", c.upperProxy);
        ScopedEnvVar lowerNoProxy("no_proxy", c.lowerNoProxy);
        ScopedEnvVar upperNoProxy("NO_PROXY", c.upperNoProxy);
        EXPECT_EQ(port::phone::ReadEnvProxy(), c.proxy);
    }
}

}  // namespace

#pragma once
// Where an HTTP connection gets its route from: whether a data connection is up, its type, and
// whether requests go through a proxy, taken as one snapshot per connection attempt. The
// connection manager is the real provider; until it is installed the default is a LAN link with
// no proxy.
#include <stop_token>
#include <string>
#include <string_view>

// How the data connection runs.
enum ConnType : int {
    CONNTYPE_NONE = 0,
    CONNTYPE_LAN = 1,
    CONNTYPE_CELLULAR = 2,
    CONNTYPE_WAP_PROXY = 3,
    CONNTYPE_DESKTOP = 4,
};

struct ProxyRoute {
    bool useProxy = false;
    bool lanUp = false;  // a LAN link bypasses the carrier's proxy
    std::string host;
    int port = 80;
    // The proxy is the one the system names for every connection: it is skipped for loopback
    // hosts and for the hosts of `noProxy`.
    bool systemProxy = false;
    std::string noProxy;

    bool UsesProxy() const { return useProxy && !lanUp; }
    // Whether a request to `targetHost` goes through the proxy.
    bool UsesProxyFor(std::string_view targetHost) const;
};

struct RouteRequest {
    bool allowProbe = true;
    // Once requested, a wait for a connection ends and gives no connection.
    std::stop_token stop;
};

struct RouteSnapshot {
    int result = 0;  // 0 no connection, 1 already up, 2 made now
    int type = CONNTYPE_NONE;
    ProxyRoute proxy;

    bool Connected() const { return result == 1 || result == 2; }
};

class CNetRouteProvider {
public:
    virtual ~CNetRouteProvider() = default;
    // Brings a data connection up when none is, and gives the route to use with it. May block
    // while a connection is brought up, until the request's stop is requested.
    virtual RouteSnapshot EnsureConnected(const RouteRequest& request) = 0;
};

// The Linux default: a LAN link that is always up, no proxy.
class CLanRouteProvider : public CNetRouteProvider {
public:
    RouteSnapshot EnsureConnected(const RouteRequest&) override
    {
        return RouteSnapshot{1, CONNTYPE_LAN, ProxyRoute{false, true, {}, 80, false, {}}};
    }
};

// The provider connections ask; the LAN default until one is installed. The installer keeps the
// provider alive while connections may use it; null restores the default.
CNetRouteProvider& CurrentNetRoute();
void SetNetRouteProvider(CNetRouteProvider* provider);

#pragma once
// Where an HTTP connection gets its route from: whether a data connection is up, its type, and
// whether requests go through a proxy. The connection manager is the real provider; until it is
// installed the default is a LAN link with no proxy.
#include <string>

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
    bool lanUp = false;  // a LAN link bypasses the proxy
    std::string host;
    int port = 80;

    bool UsesProxy() const { return useProxy && !lanUp; }
};

class CNetRouteProvider {
public:
    virtual ~CNetRouteProvider() = default;
    // 0 no connection, 1 already up, 2 made now. May block while a connection is brought up.
    virtual int EnsureConnected(bool allowProbe) = 0;
    virtual int GetConnectionType() = 0;
    virtual ProxyRoute GetProxyRoute() = 0;
};

// The Linux default: a LAN link that is always up, no proxy.
class CLanRouteProvider : public CNetRouteProvider {
public:
    int EnsureConnected(bool) override { return 1; }
    int GetConnectionType() override { return CONNTYPE_LAN; }
    ProxyRoute GetProxyRoute() override { return ProxyRoute{false, true, {}, 80}; }
};

// The provider connections ask; the LAN default until one is installed. The installer keeps the
// provider alive while connections may use it; null restores the default.
CNetRouteProvider& CurrentNetRoute();
void SetNetRouteProvider(CNetRouteProvider* provider);

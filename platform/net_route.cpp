#include "platform/net_route.h"

#include <atomic>
#include <new>

#include "port/phone/env_proxy.h"
#include "port/win32/never_destroyed.h"

namespace {

std::atomic<CNetRouteProvider*> g_routeProvider{nullptr};

// Never destroyed: a connection thread that is still ending while the process exits may ask it.
CNetRouteProvider& LanDefault()
{
    static port::NeverDestroyed<CLanRouteProvider> provider;
    return provider.Get();
}

}  // namespace

bool ProxyRoute::UsesProxyFor(std::string_view targetHost) const
{
    if (!UsesProxy())
        return false;
    if (!systemProxy)
        return true;
    return !port::phone::IsLoopbackHost(targetHost) && !port::phone::MatchesNoProxy(noProxy, targetHost);
}

CNetRouteProvider& CurrentNetRoute()
{
    CNetRouteProvider* provider = g_routeProvider.load();
    return provider ? *provider : LanDefault();
}

void SetNetRouteProvider(CNetRouteProvider* provider)
{
    g_routeProvider.store(provider);
}

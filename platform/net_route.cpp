#include "platform/net_route.h"

#include <atomic>

namespace {
std::atomic<CNetRouteProvider*> g_routeProvider{nullptr};
}

CNetRouteProvider& CurrentNetRoute()
{
    static CLanRouteProvider lanDefault;
    CNetRouteProvider* provider = g_routeProvider.load();
    return provider ? *provider : lanDefault;
}

void SetNetRouteProvider(CNetRouteProvider* provider)
{
    g_routeProvider.store(provider);
}

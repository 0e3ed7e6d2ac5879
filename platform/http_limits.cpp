/*
 * A mutex guards one shared limits record, which is copied whole in and out.
 */
#include "platform/http_limits.h"

#include <mutex>

namespace {
std::mutex g_limitsMutex;
HttpTransportLimits g_limits;
}  // namespace

HttpTransportLimits GetHttpTransportLimits()
{
    std::lock_guard guard(g_limitsMutex);
    // The copy is made before the guard unlocks.
    return g_limits;
}

void SetHttpTransportLimits(const HttpTransportLimits& limits)
{
    std::lock_guard guard(g_limitsMutex);
    g_limits = limits;
}

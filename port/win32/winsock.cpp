/*
 * Keeps the start and cleanup bookkeeping of the Winsock interface without opening any socket. One
 * mutex guards the number of starts still open and the running totals, which SocketLayerCalls
 * copies out.
 */
#include "port/win32/winsock.h"
#include "port/win32/never_destroyed.h"

#include <mutex>

namespace {

struct SocketLayer {
    std::mutex mutex;
    std::int64_t active = 0;
    port::SocketLayerCounts counts;
};

SocketLayer& TheSocketLayer()
{
    static port::NeverDestroyed<SocketLayer> layer;
    return layer.Get();
}

}  // namespace

int WSAStartup(WORD version, WSADATA* data)
{
    // The major version is the low byte: 0x0101 is 1.1 and passes, 0x0001 is 1.0 and is refused
    // before anything is counted.
    const BYTE major = static_cast<BYTE>(version & 0xFF);
    const BYTE minor = static_cast<BYTE>(version >> 8);
    if (major < 1 || (major == 1 && minor < 1))
        return WSAVERNOTSUPPORTED;
    if (data) {
        data->wVersion = MAKEWORD(1, 1);
        data->wHighVersion = MAKEWORD(2, 2);
    }
    SocketLayer& layer = TheSocketLayer();
    std::lock_guard lock(layer.mutex);
    ++layer.active;
    ++layer.counts.starts;
    return 0;
}

int WSACleanup()
{
    SocketLayer& layer = TheSocketLayer();
    std::lock_guard lock(layer.mutex);
    // A cleanup with no start open is refused and not counted, so stops never exceed starts.
    if (layer.active == 0)
        return WSANOTINITIALISED;
    --layer.active;
    ++layer.counts.stops;
    return 0;
}

namespace port {

SocketLayerCounts SocketLayerCalls()
{
    SocketLayer& layer = TheSocketLayer();
    std::lock_guard lock(layer.mutex);
    return layer.counts;
}

}  // namespace port

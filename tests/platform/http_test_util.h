/*
 * Records what the HTTP transport reports to a listener and supplies made-up network routes, so
 * that tests can wait for an outcome and then check it. The callbacks append events and copies of
 * the bytes to lists under one mutex and wake the waiters; the Wait methods block on the event
 * list, and the getters work on copies taken under the lock. The route providers answer with a
 * proxy or with no route, and ScopedRoute installs a provider for the length of a scope.
 */
#pragma once
// Listeners and route doubles shared by the HTTP transport tests.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http_listener.h"
#include "platform/net_route.h"

namespace httptest {

constexpr auto kWait = std::chrono::seconds(20);  // only reached when something is broken

struct Event {
    int code = 0;
    int rangeStart = 0;
    int rangeEnd = 0;
    int extra = 0;
    void* sender = nullptr;
    int id = 0;
};

// The end of a single range counts as final too, so WaitFor(0) can return while a job still has
// other ranges to fetch.
inline bool IsFinalCode(int code)
{
    return code == HTTPEVT_CHECKNET_FAILED || code == HTTPEVT_CONNECT_FAILED || code == HTTPEVT_SEND_FAILED ||
           code == HTTPEVT_RANGE_DONE || code == HTTPEVT_RECV_FAILED || code == HTTPEVT_CANCELLED ||
           code == HTTPEVT_JOB_HELD || code == HTTPEVT_JOB_DONE;
}

// Records every report and the delivered bytes; Wait* block until something arrives.
class RecordingListener : public CHttpListener {
public:
    int OnHttpEvent(void* sender, int id, int rangeStart, int rangeEnd, int code, void* info, int extra) override
    {
        std::lock_guard guard(m_mutex);
        // The braces follow the field order of Event, with the code first, and not the order of
        // the parameters.
        m_events.push_back({code, rangeStart, rangeEnd, extra, sender, id});
        // info is taken for an HttpSizeInfo just with this code, and copied at once so that no
        // pointer to the caller's data is kept.
        if (code == HTTPEVT_RECEIVING && info)
            m_lastSizes = *static_cast<HttpSizeInfo*>(info);
        m_changed.notify_all();
        return 0;
    }
    int OnHttpData(void*, int, int, int offset, DataChunk* chunk, int) override
    {
        std::lock_guard guard(m_mutex);
        m_chunks.emplace_back(offset, std::string(chunk->data, static_cast<std::size_t>(chunk->length)));
        m_changed.notify_all();
        return 0;
    }

    // Waits for a report with the code, or any final report when code is 0.
    bool WaitFor(int code, std::chrono::milliseconds timeout = kWait)
    {
        std::unique_lock guard(m_mutex);
        // The condition is tested before the first wait, so a report that came earlier counts, and
        // a timeout of 0 is a plain look.
        return m_changed.wait_for(guard, timeout, [&] {
            return std::any_of(m_events.begin(), m_events.end(),
                               [&](const Event& e) { return code ? e.code == code : IsFinalCode(e.code); });
        });
    }
    // Waits until `count` reports with the code have arrived.
    bool WaitForCount(int code, std::size_t count, std::chrono::milliseconds timeout = kWait)
    {
        std::unique_lock guard(m_mutex);
        return m_changed.wait_for(guard, timeout, [&] {
            return static_cast<std::size_t>(std::count_if(m_events.begin(), m_events.end(),
                                                          [&](const Event& e) { return e.code == code; })) >= count;
        });
    }
    std::vector<Event> Events()
    {
        std::lock_guard guard(m_mutex);
        return m_events;
    }
    std::vector<int> Codes()
    {
        std::vector<int> codes;
        for (const auto& e : Events())
            codes.push_back(e.code);
        return codes;
    }
    Event Last()
    {
        std::lock_guard guard(m_mutex);
        // Without events this gives a default Event, whose code is 0.
        return m_events.empty() ? Event{} : m_events.back();
    }
    std::vector<std::pair<int, std::string>> Chunks()
    {
        std::lock_guard guard(m_mutex);
        return m_chunks;
    }
    // The delivered bytes joined, checked to follow on from each other.
    std::string Joined(int firstOffset, bool* contiguous = nullptr)
    {
        std::string joined;
        bool ok = true;
        int next = firstOffset;
        for (const auto& [offset, bytes] : Chunks()) {
            // After a gap ok stays false, but next goes on from the chunk just read and its bytes
            // are still joined: 5 bytes at 0 followed by a chunk at 8 fail, since 5 was due.
            ok = ok && offset == next;
            next = offset + static_cast<int>(bytes.size());
            joined += bytes;
        }
        if (contiguous)
            *contiguous = ok;
        return joined;
    }

protected:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    std::vector<std::pair<int, std::string>> m_chunks;
    HttpSizeInfo m_lastSizes;
};

// A route through a proxy on a loopback port.
class ProxyRouteProvider : public CNetRouteProvider {
public:
    explicit ProxyRouteProvider(int port) : m_port(port) {}
    RouteSnapshot EnsureConnected(const RouteRequest&) override
    {
        RouteSnapshot route;
        route.result = 2;
        route.type = CONNTYPE_WAP_PROXY;
        route.proxy = ProxyRoute{true, false, "127.0.0.1", m_port, false, {}};
        return route;
    }

private:
    int m_port;
};

// No data connection can be made.
class NoNetworkProvider : public CNetRouteProvider {
public:
    RouteSnapshot EnsureConnected(const RouteRequest&) override { return {}; }
};

class ScopedRoute {
public:
    explicit ScopedRoute(CNetRouteProvider* provider) { SetNetRouteProvider(provider); }
    // Puts back null, not the provider set before, so a nested one would leave the outer scope
    // without its provider.
    ~ScopedRoute() { SetNetRouteProvider(nullptr); }
    ScopedRoute(const ScopedRoute&) = delete;
    ScopedRoute& operator=(const ScopedRoute&) = delete;
};

// There is no bounds check: offset plus length must lie within the file.
inline std::string FileBytes(const std::vector<char>& file, std::size_t offset, std::size_t length)
{
    return std::string(file.data() + offset, length);
}

}  // namespace httptest

#pragma once
// One HTTP/1.1 exchange for one byte range of one URL, on a thread of its own. Reports every step
// to its listener (its job) and ends with exactly one final report: 2, 6, 9, 12, 13 or 14. A 12
// may instead hand the connection its job's next range on the same socket (RangeHandover).
//
// Lifetime: the owner starts the thread with Start() after the constructor. The object is deleted
// either on its own thread from inside the listener's handling of the final report (Run touches
// nothing after that report), or by another thread after Stop() and a wait on Handle().
#include <atomic>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/http_limits.h"
#include "platform/http_listener.h"
#include "platform/http_socket.h"
#include "platform/net_route.h"
#include "platform/thread_base.h"
#include "platform/url.h"

// Passed as the info of a connection's HTTPEVT_RANGE_DONE report. When the socket can carry
// another request, the job may hand the connection its next range instead of opening a new one:
// it sets `continued` with the range, and the report was then not a final one.
struct RangeHandover {
    bool canContinue = false;
    bool continued = false;
    int start = 0;
    int end = 0;
};

class CHttpConnection : public CThreadBase {
public:
    // A URL that cannot be used makes the connection end with HTTPEVT_CHECKNET_FAILED at once.
    CHttpConnection(int id, CHttpListener* listener, const std::string& url, int rangeStart, int rangeEnd,
                    const char* body, int bodyLength);
    ~CHttpConnection() override;

    void Run() override;
    // Asks the thread to end; it does not wait. The final report is then 14.
    void Stop() override;

    // Sets host, port and path from an absolute URL; false when it cannot be used.
    bool ParseUrl(const std::string& url);
    // Ends the exchange with a failure once the tick count reaches `tickMs`, however the bytes
    // trickle in; 0 (the default) leaves only the idle limit. Set before Start.
    void SetDeadline(std::uint64_t tickMs) { m_deadlineMs = tickMs; }

    // The thread running Run, once it runs.
    std::thread::id RunThread() const { return m_runThread.load(); }
    int Id() const { return m_id; }

private:
    void Report(int code, void* info = nullptr, int extra = 0);
    bool OfferNextRange();
    bool PrepareRoute();
    // Sends the socket to the route's proxy or straight to the target's host.
    void ApplyRoute();
    void UseUrl(const UrlParts& parts);
    void WaitResponse();
    void FollowRedirect();
    bool DeadlinePassed() const;
    // What is left of the deadline, capped at `limitMs`.
    std::uint32_t WithinDeadline(std::uint32_t limitMs) const;
    void Deliver();
    // A resource whose length was never given ends at `end`: reports the length and ends the range.
    void EndResourceAt(int end, int contentLength);
    // A 416 to a range of a resource whose length was never given: true when it ended the resource.
    bool EndAtRefusedRange();
    void Fail(int failedState);

    std::atomic<bool> m_running{true};
    std::atomic<bool> m_cancelled{false};
    std::stop_source m_stop;  // ends a wait for the data connection
    std::atomic<std::thread::id> m_runThread{};
    int m_status = 0;
    int m_state = HTTPEVT_CHECKNET;
    int m_retries = 0;
    int m_redirects = 0;
    int m_gatewayRepeats = 0;
    // The exchange began as a POST: one exchange whose reply is taken whole, never sent twice.
    // It stays so after a 303 turns the request into a GET.
    const bool m_post;
    std::uint64_t m_deadlineMs = 0;
    int m_connType = 0;
    bool m_reusable = false;
    int m_delivered = 0;
    int m_total = 0;
    const int m_id;
    int m_rangeStart;
    int m_rangeEnd;
    int m_nextPosition;
    CHttpListener* m_listener;
    CHttpSocket m_socket;
    UrlParts m_url;
    ProxyRoute m_route;
    HttpTransportLimits m_limits;
};

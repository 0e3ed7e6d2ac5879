#include "platform/http_connection.h"

#include <algorithm>

#include "port/win32/clock.h"

namespace {

constexpr int kMinChunk = 4096;  // chunks hold at least this much except the last of a body

int FinalStateFor(int failedState)
{
    switch (failedState) {
    case HTTPEVT_CHECKNET:
        return HTTPEVT_CHECKNET_FAILED;
    case HTTPEVT_CONNECTING:
        return HTTPEVT_CONNECT_FAILED;
    case HTTPEVT_SENDING:
        return HTTPEVT_SEND_FAILED;
    default:
        return HTTPEVT_RECV_FAILED;
    }
}

bool IsFinal(int state)
{
    return state == HTTPEVT_CHECKNET_FAILED || state == HTTPEVT_CONNECT_FAILED || state == HTTPEVT_SEND_FAILED ||
           state == HTTPEVT_RANGE_DONE || state == HTTPEVT_RECV_FAILED || state == HTTPEVT_CANCELLED;
}

}  // namespace

CHttpConnection::CHttpConnection(int id, CHttpListener* listener, const std::string& url, int rangeStart,
                                 int rangeEnd, const char* body, int bodyLength)
    : m_post(body && bodyLength > 0),
      m_id(id),
      m_rangeStart(rangeStart),
      m_rangeEnd(rangeEnd),
      m_nextPosition(rangeStart),
      m_listener(listener),
      m_limits(GetHttpTransportLimits())
{
    m_socket.SetBody(body, bodyLength);
    if (!ParseUrl(url))
        m_state = HTTPEVT_CHECKNET_FAILED;
}

CHttpConnection::~CHttpConnection()
{
    if (m_running.load())
        m_cancelled = true;
    m_running = false;
    m_stop.request_stop();
    m_listener = nullptr;
}

void CHttpConnection::Stop()
{
    if (m_running.load()) {
        m_cancelled = true;
        m_running = false;
        m_stop.request_stop();
    }
}

bool CHttpConnection::ParseUrl(const std::string& url)
{
    UrlParts parts;
    if (!SplitUrl(url, parts))
        return false;
    UseUrl(parts);
    return true;
}

void CHttpConnection::UseUrl(const UrlParts& parts)
{
    m_url = parts;
    m_socket.SetTarget(parts);
    ApplyRoute();  // a redirect may lead to a host the proxy does not serve
}

bool CHttpConnection::DeadlinePassed() const
{
    return m_deadlineMs != 0 && port::TickNowMs() >= m_deadlineMs;
}

std::uint32_t CHttpConnection::WithinDeadline(std::uint32_t limitMs) const
{
    if (m_deadlineMs == 0)
        return limitMs;
    const std::uint64_t now = port::TickNowMs();
    const std::uint64_t left = now < m_deadlineMs ? m_deadlineMs - now : 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(left, limitMs));
}

void CHttpConnection::Report(int code, void* info, int extra)
{
    if (m_listener)
        m_listener->OnHttpEvent(this, m_id, m_rangeStart, m_rangeEnd, code, info, extra);
}

void CHttpConnection::Run()
{
    m_runThread = std::this_thread::get_id();
    while (m_running.load()) {
        if (!IsFinal(m_state) && DeadlinePassed()) {
            m_state = FinalStateFor(m_state);  // no retry: the time for the whole request is up
            continue;
        }
        if (m_state == HTTPEVT_WAITRESPONSE &&
            port::TickNowMs() - m_socket.LastDataTime() > m_limits.idleLimitMs)
            Fail(HTTPEVT_WAITRESPONSE);

        switch (m_state) {
        case HTTPEVT_CHECKNET:
            Report(HTTPEVT_CHECKNET);
            if (PrepareRoute())
                m_state = HTTPEVT_NETREADY;
            else
                Fail(HTTPEVT_CHECKNET);
            break;
        case HTTPEVT_NETREADY:
            Report(HTTPEVT_NETREADY, nullptr, m_connType);
            m_state = HTTPEVT_CONNECTING;
            break;
        case HTTPEVT_CONNECTING:
            Report(HTTPEVT_CONNECTING);
            m_status = 0;
            m_reusable = false;
            m_socket.Reset();
            if (m_socket.Open(m_running, WithinDeadline(m_limits.connectTimeoutMs)) == 0)
                m_state = HTTPEVT_CONNECTED;
            else if (m_running.load())
                Fail(HTTPEVT_CONNECTING);
            break;
        case HTTPEVT_CONNECTED:
            Report(HTTPEVT_CONNECTED);
            m_state = HTTPEVT_SENDING;
            break;
        case HTTPEVT_SENDING:
            Report(HTTPEVT_SENDING);
            // The reply to a request that began as a POST is taken whole, even when a 303 made it a GET.
            if (m_socket.SendRequest(m_rangeStart, m_post ? 0 : m_rangeEnd, m_running,
                                     WithinDeadline(m_limits.connectTimeoutMs)) == 0)
                m_state = HTTPEVT_SENT;
            else if (m_running.load())
                Fail(HTTPEVT_SENDING);
            break;
        case HTTPEVT_SENT:
            Report(HTTPEVT_SENT);
            m_socket.SetLastDataTime(port::TickNowMs());
            m_state = HTTPEVT_WAITRESPONSE;
            break;
        case HTTPEVT_WAITRESPONSE:
            WaitResponse();
            break;
        case HTTPEVT_RANGE_DONE:
            // Reported here rather than after the loop: the job may hand this connection its
            // next range on the same socket. When it does not, the report was the final one and
            // the object may be gone already.
            if (!OfferNextRange())
                return;
            break;
        default:
            if (IsFinal(m_state))
                m_running = false;
            break;
        }
    }

    m_socket.Reset();
    if (m_cancelled.load())
        m_state = HTTPEVT_CANCELLED;
    // The listener may delete this object inside the final report: nothing may follow it.
    Report(m_state, nullptr, m_status);
}

bool CHttpConnection::OfferNextRange()
{
    RangeHandover handover;
    handover.canContinue = m_reusable && m_socket.CanReuse();
    if (!handover.canContinue)
        m_socket.Reset();  // this report is the final one
    CHttpListener* listener = m_listener;
    if (listener)
        listener->OnHttpEvent(this, m_id, m_rangeStart, m_rangeEnd, HTTPEVT_RANGE_DONE, &handover, m_status);
    if (!handover.continued)
        return false;  // that was the final report: nothing may touch this object any more
    m_rangeStart = handover.start;
    m_rangeEnd = handover.end;
    m_nextPosition = handover.start;
    m_retries = 0;
    m_redirects = 0;
    m_gatewayRepeats = 0;
    m_reusable = false;
    m_state = HTTPEVT_SENDING;
    return true;
}

bool CHttpConnection::PrepareRoute()
{
    RouteRequest request;
    request.allowProbe = true;
    request.stop = m_stop.get_token();
    const RouteSnapshot route = CurrentNetRoute().EnsureConnected(request);
    if (!route.Connected())
        return false;
    m_connType = route.type;
    m_route = route.proxy;
    ApplyRoute();
    return true;
}

void CHttpConnection::ApplyRoute()
{
    if (m_route.UsesProxyFor(m_url.host))
        m_socket.SetProxy(m_route.host, m_route.port);
    else
        m_socket.SetDirect();
}

void CHttpConnection::WaitResponse()
{
    // Read first and wait only when nothing is there: a streaming body then costs one call a read.
    int total = 0;
    int result = m_socket.Receive(m_status, total);
    if (result == CHttpSocket::kNothingYet) {
        const int ready = m_socket.WaitReadable(m_limits.waitSliceMs);
        if (ready < 0) {
            m_state = HTTPEVT_RECV_FAILED;
            return;
        }
        if (ready == 0)
            return;  // the next pass checks the idle limit
        result = m_socket.Receive(m_status, total);
        if (result == CHttpSocket::kNothingYet)
            return;
    }
    if (result == CHttpSocket::kRedirect) {
        FollowRedirect();
        return;
    }
    if (result == CHttpSocket::kGatewayPage) {
        // The gateway answered with its own page: ask again, a bounded number of times.
        m_state = ++m_gatewayRepeats > m_limits.maxGatewayRepeats ? HTTPEVT_RECV_FAILED : HTTPEVT_NETREADY;
        return;
    }
    if (result == CHttpSocket::kUnusable && m_status == 416 && m_socket.HeadUsable() && EndAtRefusedRange())
        return;
    if (result <= 0) {
        Fail(HTTPEVT_WAITRESPONSE);
        return;
    }

    if (m_total == 0 && total > 0) {
        m_total = total;
        if (m_rangeEnd >= total || m_post)
            m_rangeEnd = total - 1;
    }
    if (m_socket.HeadParsed() && m_socket.LengthKnown()) {
        const int contentLength = m_socket.GetContentLength();
        HttpSizeInfo sizes{contentLength, m_total};
        sizes.wholeBodyOffered = !m_post && m_socket.GetStatus() == 200 && m_rangeStart == 0 && m_nextPosition == 0 &&
                                 m_rangeEnd > 0 && m_rangeEnd < contentLength - 1;
        sizes.rangeIgnored = !m_post && m_socket.GetStatus() == 200 && m_socket.RangeRequested();
        Report(HTTPEVT_RECEIVING, &sizes, 0);
        if (sizes.wholeBodyOffered && sizes.wholeBodyTaken)
            m_rangeEnd = contentLength - 1;
        Deliver();
    }
}

void CHttpConnection::FollowRedirect()
{
    UrlParts target;
    if (const std::string location = m_socket.GetLocation(); location.empty() || !SplitUrl(location, target)) {
        Fail(HTTPEVT_WAITRESPONSE);
        return;
    }
    if (++m_redirects > m_limits.maxRedirects) {
        m_state = HTTPEVT_RECV_FAILED;
        return;
    }
    if (m_socket.IsPost()) {
        // A request body carries the device's identity: it goes back only to the server it was
        // written for, never on to a host that a reply names.
        if (!IsSameServer(target, m_url)) {
            m_state = HTTPEVT_RECV_FAILED;
            return;
        }
        if (m_socket.GetStatus() == 303)
            m_socket.SetBody(nullptr, 0);  // "see other": the answer is fetched with a GET
    }
    UseUrl(target);
    m_state = HTTPEVT_NETREADY;
}

void CHttpConnection::EndResourceAt(int end, int contentLength)
{
    m_total = end;
    m_rangeEnd = end - 1;
    HttpSizeInfo sizes{contentLength, m_total};
    Report(HTTPEVT_RECEIVING, &sizes, 0);
    m_state = HTTPEVT_RANGE_DONE;
}

bool CHttpConnection::EndAtRefusedRange()
{
    // Only a resource whose length was never given ends at a refused range: with a length known
    // the 416 is a fault, and one at offset 0 would be an empty resource.
    if (m_post || m_total > 0 || m_nextPosition <= 0)
        return false;
    int end = m_nextPosition;
    if (const int total = m_socket.GetRangeTotal(); total > 0) {
        if (total > m_nextPosition)
            return false;  // the reply contradicts itself
        end = total;
    }
    EndResourceAt(end, 0);
    return true;
}

void CHttpConnection::Deliver()
{
    if (m_socket.GetContentLength() <= 0) {
        m_state = HTTPEVT_RECV_FAILED;
        return;
    }
    int available = m_socket.Available();
    if (available == 0)
        return;
    const bool bodyComplete = m_socket.GetBodyReceived() >= m_socket.GetContentLength();
    if (available < kMinChunk && !bodyComplete && available < m_rangeEnd - m_nextPosition + 1)
        return;  // wait for a fuller chunk

    // The buffer is handed on whole as one chunk, never past the end of the range whatever the
    // server sends.
    const int remaining = m_rangeEnd - m_nextPosition + 1;
    const int length = std::min(available, std::max(remaining, 0));
    if (length >= remaining)
        m_state = HTTPEVT_RANGE_DONE;
    DataChunk chunk{m_socket.Data(), length};
    m_socket.ClearBuffer();
    if (length > 0) {
        const int offset = m_nextPosition;
        m_delivered += length;
        m_nextPosition += length;
        if (m_listener)
            m_listener->OnHttpData(this, m_id, m_rangeStart, offset, &chunk, remaining);
    }
    available -= length;

    // The socket can carry another request only when this response ended exactly with the range.
    m_reusable = m_state == HTTPEVT_RANGE_DONE && available == 0 &&
                 m_socket.GetBodyReceived() == m_socket.GetContentLength();

    if (bodyComplete && m_state != HTTPEVT_RANGE_DONE) {
        // A 206 without a total that ends short of the range ends the resource; any other body
        // that ended short is asked again for the rest.
        if (!m_post && m_total == 0 && m_socket.GetStatus() == 206) {
            m_reusable = available == 0 && m_socket.GetBodyReceived() == m_socket.GetContentLength();
            EndResourceAt(m_nextPosition, m_socket.GetContentLength());
        } else {
            Fail(HTTPEVT_WAITRESPONSE);
        }
    }
}

void CHttpConnection::Fail(int failedState)
{
    if (m_retries >= m_limits.maxRetries) {
        m_state = FinalStateFor(failedState);
        return;
    }
    ++m_retries;
    switch (failedState) {
    case HTTPEVT_WAITRESPONSE:
        // A POST that reached the server is never sent twice.
        if (m_post) {
            m_state = HTTPEVT_RECV_FAILED;
            return;
        }
        m_rangeStart = m_nextPosition;  // resume after the last delivered byte
        m_state = HTTPEVT_CHECKNET;
        return;
    case HTTPEVT_SENDING:
        if (m_post && m_socket.BytesSent() > 0) {
            m_state = HTTPEVT_SEND_FAILED;
            return;
        }
        m_state = HTTPEVT_CONNECTING;
        return;
    case HTTPEVT_CONNECTING:
        m_state = HTTPEVT_CONNECTING;
        return;
    default:
        m_state = HTTPEVT_CHECKNET;
        return;
    }
}

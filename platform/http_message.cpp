// The text side of CHttpSocket: writing the request head and reading the response head.
#include <algorithm>
#include <cstring>

#include "platform/http_socket.h"
#include "port/win32/clock.h"

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

std::string EscapeAmpersands(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

}  // namespace

bool CHttpSocket::CanReuse() const
{
    if (!m_connected || !m_headParsed || !m_lengthKnown || m_fill != 0 || m_head.rfind("HTTP/1.1 ", 0) != 0)
        return false;
    return !m_reply.closes;
}

int CHttpSocket::GetRangeTotal() const
{
    const auto& range = m_reply.contentRange;
    return m_reply.usable && range && range->total ? *range->total : 0;
}

std::string CHttpSocket::BuildRequest(int rangeStart, int rangeEnd)
{
    const std::string hostPort = m_target.HostPort();
    std::string head = m_isPost ? "POST " : "GET ";
    if (m_direct) {
        head += m_target.path.empty() ? "/" : m_target.path;
    } else {
        head += "http://" + hostPort + m_target.path;
        m_absoluteUrl = hostPort + m_target.path;
    }
    head += " HTTP/1.1\r\nAccept: */*\r\nConnection: Keep-Alive\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 4.01; Windows CE)\r\nHost: ";
    head += hostPort;
    head += "\r\nCache-Control:no-store\r\nCache-Control:no-cache";
    if (m_isPost)
        head += "\r\nContent-Length: " + std::to_string(m_body.size());
    else if (rangeEnd > 0)
        head += "\r\nRange: bytes=" + std::to_string(rangeStart) + "-" + std::to_string(rangeEnd);
    head += "\r\n\r\n";
    head.append(m_body.data(), m_body.size());

    m_requestedStart = rangeStart;
    m_requestedEnd = rangeEnd;
    m_rangeRequested = !m_isPost && rangeEnd > 0;
    m_lastDataMs = 0;
    m_contentLength = 0;
    m_lengthKnown = false;
    m_bodyReceived = 0;
    m_fill = 0;
    m_head.clear();
    m_reply = {};
    m_location.clear();
    m_status = 0;
    m_headExpected = true;
    m_headParsed = false;
    return head;
}

int CHttpSocket::Feed(std::string_view bytes, int& status, int& total)
{
    status = 0;
    const int room = kReceiveCapacity - m_fill;
    if (room <= 0)
        return m_headExpected ? kUnusable : kPeerClosed;
    const int count = static_cast<int>(std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(room)));
    if (count == 0)
        return kPeerClosed;
    std::memcpy(m_buffer.get() + m_fill, bytes.data(), static_cast<std::size_t>(count));
    return ProcessReceived(count, status, total);
}

int CHttpSocket::ProcessReceived(int count, int& status, int& total)
{
    m_fill += count;
    m_buffer[static_cast<std::size_t>(m_fill)] = '\0';
    m_bodyReceived += count;
    m_lastDataMs = port::TickNowMs();
    if (!m_headExpected)
        return count;

    const std::string_view received(m_buffer.get(), static_cast<std::size_t>(std::min(m_fill, kHeadCapacity)));
    const std::size_t end = received.find(kHeadEnd);
    if (end == std::string_view::npos)
        return m_fill >= kHeadCapacity ? kUnusable : count;  // a head that is too long
    return ParseHead(end + kHeadEnd.size(), count, status, total);
}

int CHttpSocket::ParseHead(std::size_t headLength, int count, int& status, int& total)
{
    m_head.assign(m_buffer.get(), headLength);
    m_reply = ReadReplyHead(m_head);
    if (m_reply.status == 0)
        return kUnusable;
    status = m_reply.status;
    m_status = status;
    // Framing that contradicts itself is refused whatever the status: where the body ends, or
    // where the reply leads, would be a guess.
    if (!m_reply.usable)
        return kUnusable;

    if (IsRedirectStatus(status)) {
        m_location = m_reply.location ? ResolveLocation(m_target, *m_reply.location) : std::string();
        return kRedirect;
    }
    if (status != 200 && status != 206)
        return kUnusable;
    // Bytes of another offset must never pass for the range asked: a 206 must start where asked,
    // and a whole-file 200 only stands for a range that starts at 0.
    const auto& range = m_reply.contentRange;
    if (m_rangeRequested) {
        if (status == 206 && (!range || range->first != m_requestedStart))
            return kUnusable;
        if (status == 200 && m_requestedStart != 0)
            return kUnusable;
    }

    // Without a Content-Length (chunked replies too) the body is never delivered. A 206's total is
    // its range's: when it gives none ("/*" or none), the total stays unknown. A 200 is the whole
    // resource, so its length is the total.
    m_contentLength = m_reply.contentLength.value_or(0);
    m_lengthKnown = m_reply.contentLength.has_value();
    if (m_lengthKnown)
        total = status == 206 ? GetRangeTotal() : m_contentLength;

    if (!m_direct && m_reply.gatewayType) {
        const std::size_t whole = headLength + static_cast<std::size_t>(m_contentLength);
        if (m_lengthKnown && whole <= static_cast<std::size_t>(kHeadCapacity) &&
            static_cast<std::size_t>(m_fill) < whole)
            return count;  // wait for the whole page
        if (IsGatewayPage(headLength))
            return kGatewayPage;
    }

    std::memmove(m_buffer.get(), m_buffer.get() + headLength, static_cast<std::size_t>(m_fill) - headLength);
    m_fill -= static_cast<int>(headLength);
    m_buffer[static_cast<std::size_t>(m_fill)] = '\0';
    m_bodyReceived -= static_cast<int>(headLength);
    m_headExpected = false;
    m_headParsed = true;
    return count;
}

bool CHttpSocket::IsGatewayPage(std::size_t bodyStart) const
{
    if (m_absoluteUrl.empty())
        return false;
    const std::string_view body(m_buffer.get() + bodyStart, static_cast<std::size_t>(m_fill) - bodyStart);
    std::string needle = m_absoluteUrl;
    std::size_t at = body.find(needle);
    if (at == std::string_view::npos) {
        needle = EscapeAmpersands(m_absoluteUrl);
        at = body.find(needle);
    }
    // The page repeats the URL inside a tag (a link to the resource); text outside tags does not count.
    while (at != std::string_view::npos) {
        const std::size_t mark = body.find_first_of("<>", at + needle.size());
        if (mark == std::string_view::npos || body[mark] == '>')
            return true;
        at = body.find(needle, at + 1);
    }
    return false;
}

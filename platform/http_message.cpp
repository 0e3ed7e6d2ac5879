// The text side of CHttpSocket: writing the request head and reading the response head.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/http_socket.h"
#include "port/win32/clock.h"

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kGatewayType = "text/vnd.wap.wml;charset=utf-8";

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view TrimSpaces(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A non-negative decimal that fits an int; empty otherwise.
std::optional<int> ParseDecimal(std::string_view text)
{
    text = TrimSpaces(text);
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > INT_MAX)
        return std::nullopt;
    return static_cast<int>(value);
}

bool IsRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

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

struct ContentRange {
    std::optional<int> first;
    std::optional<int> last;
    std::optional<int> total;  // empty for "*" or none
};

// The parts of "bytes first-last/total"; empty when the head has no Content-Range.
std::optional<ContentRange> ParseContentRange(std::string_view head)
{
    const auto value = FindHeaderValue(head, "Content-Range");
    if (!value)
        return std::nullopt;
    std::string_view text = *value;
    if (Lower(text.substr(0, 5)) == "bytes")
        text.remove_prefix(5);
    text = TrimSpaces(text);
    ContentRange range;
    const std::size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        range.total = ParseDecimal(text.substr(slash + 1));
        text = text.substr(0, slash);
    }
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos)
        return range;
    range.first = ParseDecimal(text.substr(0, dash));
    range.last = ParseDecimal(text.substr(dash + 1));
    return range;
}

// A range that cannot be: ending before it starts, or past the total it gives itself.
bool RangeContradicts(const ContentRange& range)
{
    if (range.first && range.last && *range.last < *range.first)
        return true;
    return range.last && range.total && *range.last >= *range.total;
}

// The raw values of every line of the header `name`, in order.
std::vector<std::string_view> HeaderLineValues(std::string_view head, std::string_view name)
{
    std::vector<std::string_view> values;
    const std::string wanted = Lower(name);
    std::size_t lineStart = head.find("\r\n");  // the status line carries no header
    while (lineStart != std::string_view::npos) {
        lineStart += 2;
        const std::size_t lineEnd = head.find("\r\n", lineStart);
        if (lineEnd == std::string_view::npos)
            break;
        const std::string_view line = head.substr(lineStart, lineEnd - lineStart);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && Lower(TrimSpaces(line.substr(0, colon))) == wanted)
            values.push_back(TrimSpaces(line.substr(colon + 1)));
        lineStart = lineEnd;
    }
    return values;
}

// Every value of a header, in the order of the lines, a comma list split into its items.
std::vector<std::string_view> HeaderValues(std::string_view head, std::string_view name)
{
    std::vector<std::string_view> values;
    for (std::string_view items : HeaderLineValues(head, name)) {
        for (std::size_t comma; (comma = items.find(',')) != std::string_view::npos; items.remove_prefix(comma + 1))
            values.push_back(TrimSpaces(items.substr(0, comma)));
        values.push_back(TrimSpaces(items));
    }
    return values;
}

// The body's length. Repeats of one value count once; two different values, or one that is not
// a length, leave the body's end unknown, and such a reply is refused.
enum class LengthHeader { Absent, Valid, Contradictory };
LengthHeader ContentLengthOf(std::string_view head, int& length)
{
    const auto values = HeaderValues(head, "Content-Length");
    if (values.empty())
        return LengthHeader::Absent;
    std::optional<int> first;
    for (const std::string_view value : values) {
        const auto parsed = ParseDecimal(value);
        if (!parsed || (first && *parsed != *first))
            return LengthHeader::Contradictory;
        first = parsed;
    }
    length = *first;
    return LengthHeader::Valid;
}

}  // namespace

std::optional<std::string> FindHeaderValue(std::string_view head, std::string_view name)
{
    const auto values = HeaderLineValues(head, name);
    if (values.empty())
        return std::nullopt;
    return std::string(values.front());
}

bool CHttpSocket::CanReuse() const
{
    if (!m_connected || !m_headParsed || !m_lengthKnown || m_fill != 0 || m_head.rfind("HTTP/1.1 ", 0) != 0)
        return false;
    const auto connection = GetHeaderValue("Connection");
    return !connection || Lower(*connection).find("close") == std::string::npos;
}

int CHttpSocket::GetRangeTotal() const
{
    const auto range = ParseContentRange(m_head);
    return range && range->total ? *range->total : 0;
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
    const std::string_view statusLine = std::string_view(m_head).substr(0, m_head.find("\r\n"));
    const std::size_t firstSpace = statusLine.find(' ');
    if (firstSpace == std::string_view::npos)
        return kUnusable;
    const std::size_t secondSpace = statusLine.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos)
        return kUnusable;
    const auto code = ParseDecimal(statusLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
    if (!code)
        return kUnusable;
    status = *code;
    m_status = status;

    if (IsRedirectStatus(status)) {
        m_location.clear();
        if (const auto location = GetHeaderValue("Location"))
            m_location = ResolveLocation(m_target, *location);
        return kRedirect;
    }
    if (status != 200 && status != 206)
        return kUnusable;
    // Bytes of another offset must never pass for the range asked: a 206 must start where asked,
    // and a whole-file 200 only stands for a range that starts at 0.
    const auto range = status == 206 ? ParseContentRange(m_head) : std::nullopt;
    if (range && RangeContradicts(*range))
        return kUnusable;
    if (m_rangeRequested) {
        if (status == 206 && (!range || range->first != m_requestedStart))
            return kUnusable;
        if (status == 200 && m_requestedStart != 0)
            return kUnusable;
    }

    m_contentLength = 0;
    m_lengthKnown = false;
    int length = 0;
    switch (ContentLengthOf(m_head, length)) {
    case LengthHeader::Contradictory:
        return kUnusable;
    case LengthHeader::Valid:
        total = GetRangeTotal();
        m_contentLength = length;
        m_lengthKnown = true;
        break;
    case LengthHeader::Absent:
        break;
    }
    // Without a Content-Length (chunked replies too) the body is never delivered. A 206's length is
    // its range's: when it gives no total ("/*" or none), the total stays unknown.
    if (total <= 0 && status == 200)
        total = m_contentLength;

    if (!m_direct) {
        std::string type = Lower(GetHeaderValue("Content-Type").value_or(""));
        type.erase(std::remove(type.begin(), type.end(), ' '), type.end());
        if (type.find(kGatewayType) != std::string::npos) {
            const std::size_t whole = headLength + static_cast<std::size_t>(m_contentLength);
            if (m_lengthKnown && whole <= static_cast<std::size_t>(kHeadCapacity) &&
                static_cast<std::size_t>(m_fill) < whole)
                return count;  // wait for the whole page
            if (IsGatewayPage(headLength))
                return kGatewayPage;
        }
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

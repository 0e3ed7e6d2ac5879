// The socket side of CHttpSocket: connecting, sending and receiving over POSIX sockets.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/http_socket.h"

namespace {

// A stop request is noticed after about one slice, and a time-out can run over by about as much.
constexpr int kWaitSliceMs = 50;  // how often long waits look at the running flag

bool IsLoopback(const sockaddr_in& address)
{
    return (ntohl(address.sin_addr.s_addr) >> 24) == 127;
}

// Waits for `events` on the socket in slices until it comes, `running` turns false or the time
// is up. 1 ready, 0 gave up, -1 error. Real time: these waits are real waits on the socket.
int WaitFor(int fd, short events, const std::atomic<bool>& running, std::uint32_t timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (running.load()) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, kWaitSliceMs);
        // poll also counts an error or hang-up as ready, so 1 means only that the next socket call
        // will not block; Open asks for SO_ERROR for this reason.
        if (ready > 0)
            return 1;
        if (ready < 0 && errno != EINTR)
            return -1;
        // Checked after the poll, so even a time-out of 0 looks at the socket once. An interrupted
        // poll also gets here and does not extend the deadline.
        if (std::chrono::steady_clock::now() >= deadline)
            return 0;
    }
    return 0;
}

}  // namespace

bool LoopbackOnlyGuard()
{
    const char* value = std::getenv("TOVALU_TEST");
    // Unset, empty and "0" leave the guard off; any other text, even "false", turns it on.
    return value && *value && std::strcmp(value, "0") != 0;
}

bool IsNeverResolvedName(std::string_view host)
{
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    constexpr std::string_view kInvalid = "invalid";
    if (host.size() < kInvalid.size())
        return false;
    const std::string_view last = host.substr(host.size() - kInvalid.size());
    for (std::size_t i = 0; i < kInvalid.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(last[i])) != kInvalid[i])
            return false;
    // The match must be a whole label: in "a.invalid" the character before the last seven is a
    // dot, in "notinvalid" it is a "t", so that one may be resolved.
    return host.size() == kInvalid.size() || host[host.size() - kInvalid.size() - 1] == '.';
}

CHttpSocket::CHttpSocket() : m_buffer(std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(kReceiveCapacity) + 1))
{
    m_buffer[0] = '\0';
}

void CHttpSocket::SetBody(const char* data, int length)
{
    // Null data or a length of 0 or less drops an earlier body, and IsPost turns false.
    m_isPost = data && length > 0;
    if (m_isPost)
        m_body.assign(data, data + length);
    else
        m_body.clear();
}

void CHttpSocket::SetTarget(const UrlParts& url)
{
    m_target = url;
}

void CHttpSocket::SetProxy(const std::string& host, int port)
{
    m_direct = false;
    m_proxyHost = host;
    m_proxyPort = port;
}

void CHttpSocket::Reset()
{
    // The target, proxy and body stay set, so Open can connect again without being given them
    // anew.
    m_fd.Reset();
    m_connected = false;
    m_fill = 0;
    m_headExpected = false;
    m_headParsed = false;
    m_head.clear();
    m_reply = {};
    m_status = 0;
    m_contentLength = 0;
    m_lengthKnown = false;
    m_bodyReceived = 0;
    m_bytesSent = 0;
    m_lastDataMs = 0;
}

int CHttpSocket::Open(const std::atomic<bool>& running, std::uint32_t timeoutMs)
{
    // On a socket that is still connected both blocks are skipped, and Open only prepares for the
    // next response head.
    if (!m_fd.Valid()) {
        m_fd.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!m_fd.Valid())
            return -2;
        const linger noLinger{0, 0};
        ::setsockopt(m_fd.Get(), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
    }
    if (!m_connected) {
        const std::string& host = m_direct ? m_target.host : m_proxyHost;
        const int port = m_direct ? m_target.port : m_proxyPort;
        if (host.empty() || port <= 0 || port > 65535 || IsNeverResolvedName(host))
            return -3;
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        // Test runs never ask a name server either: only numbers and "localhost" resolve.
        if (LoopbackOnlyGuard() && host != "localhost")
            hints.ai_flags = AI_NUMERICHOST;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
            return -3;
        sockaddr_in address{};
        // Only the first address found is tried. The AF_INET hint is what makes copying it into a
        // sockaddr_in valid.
        std::memcpy(&address, found->ai_addr, sizeof address);
        ::freeaddrinfo(found);
        if (LoopbackOnlyGuard() && !IsLoopback(address))
            return -3;  // test builds never leave the machine

        if (::connect(m_fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            // The socket is non-blocking, so EINPROGRESS is the normal answer and POLLOUT marks
            // the end of the attempt, failed or not.
            if (errno != EINPROGRESS || WaitFor(m_fd.Get(), POLLOUT, running, timeoutMs) != 1) {
                m_fd.Reset();
                return -3;
            }
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(m_fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
                // The descriptor is dropped after a failed attempt, so the next Open starts with a
                // new socket.
                m_fd.Reset();
                return -3;
            }
        }
        m_connected = true;
    }
    m_headExpected = true;
    return 0;
}

int CHttpSocket::SendRequest(int rangeStart, int rangeEnd, const std::atomic<bool>& running, std::uint32_t timeoutMs)
{
    if (!m_fd.Valid() || !m_connected)
        return -4;
    const std::string request = BuildRequest(rangeStart, rangeEnd);
    if (request.empty())
        return -1;
    m_bytesSent = 0;
    while (m_bytesSent < request.size()) {
        // send may take only part of the request; m_bytesSent is both the resume point and what
        // BytesSent reports after a failure. MSG_NOSIGNAL turns a closed peer into an error
        // instead of a SIGPIPE that could end the process.
        const ssize_t sent =
            ::send(m_fd.Get(), request.data() + m_bytesSent, request.size() - m_bytesSent, MSG_NOSIGNAL);
        if (sent > 0) {
            m_bytesSent += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // Each wait gets the full time-out again, so it limits one stall and not the whole
            // send.
            if (WaitFor(m_fd.Get(), POLLOUT, running, timeoutMs) == 1)
                continue;
        }
        return -4;
    }
    m_lastDataMs = 0;
    return 0;
}

int CHttpSocket::WaitReadable(int timeoutMs) const
{
    if (!m_fd.Valid())
        return -1;
    pollfd entry{m_fd.Get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, timeoutMs);
    // An interrupted poll counts as a time-out, so the caller simply waits again.
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    return ready > 0 ? 1 : 0;
}

int CHttpSocket::Receive(int& status, int& total)
{
    status = 0;
    // New bytes go behind those m_fill counts: with 60000 held, one read takes at most 5536.
    // ClearBuffer makes the whole room available again.
    const int room = kReceiveCapacity - m_fill;
    if (room <= 0)
        return m_headExpected ? kUnusable : kPeerClosed;
    const ssize_t count = ::recv(m_fd.Get(), m_buffer.get() + m_fill, static_cast<std::size_t>(room), 0);
    if (count == 0)
        return kPeerClosed;
    if (count < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return kNothingYet;
        status = errno;
        return kSocketError;
    }
    return ProcessReceived(static_cast<int>(count), status, total);
}

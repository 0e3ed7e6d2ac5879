#include "tests/support/scripted_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace testsupport {
namespace {

constexpr std::size_t kMaxRequestHead = 64 * 1024;
constexpr int kPollSliceMs = 20;

port::UniqueFd ListenOnLoopback(int backlog, int& port)
{
    port::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid())
        return fd;
    const int yes = 1;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.Get(), backlog) != 0)
        return port::UniqueFd();
    socklen_t length = sizeof address;
    ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::optional<std::string> RequestHeader(const std::string& head, const std::string& name)
{
    const std::string lowered = Lower(head);
    const std::size_t at = lowered.find("\r\n" + Lower(name) + ":");
    if (at == std::string::npos)
        return std::nullopt;
    std::size_t start = at + 3 + name.size();
    const std::size_t end = head.find("\r\n", start);
    while (start < end && head[start] == ' ')
        ++start;
    return head.substr(start, end - start);
}

std::string ReasonFor(int code)
{
    switch (code) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

}  // namespace

std::vector<char> MakeOffsetFile(std::size_t size)
{
    std::vector<char> file(size);
    for (std::size_t offset = 0; offset < size; offset += 4) {
        const std::uint32_t word = static_cast<std::uint32_t>(offset);
        std::memcpy(file.data() + offset, &word, std::min<std::size_t>(4, size - offset));
    }
    return file;
}

bool MatchesOffsetFile(const char* data, std::size_t length, std::size_t offset)
{
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t at = offset + i;
        const std::uint32_t word = static_cast<std::uint32_t>(at & ~std::size_t{3});
        if (static_cast<unsigned char>(data[i]) != ((word >> (8 * (at & 3))) & 0xFF))
            return false;
    }
    return true;
}

ScriptedHttpServer::ScriptedHttpServer(std::vector<char> file) : m_file(std::move(file))
{
    m_listener = ListenOnLoopback(64, m_port);
    if (m_listener.Valid())
        m_acceptThread = std::thread([this] { AcceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    Stop();
}

void ScriptedHttpServer::SetScript(Script script)
{
    std::lock_guard guard(m_mutex);
    m_script = std::move(script);
}

std::string ScriptedHttpServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<ScriptedRequest> ScriptedHttpServer::Requests() const
{
    std::lock_guard guard(m_mutex);
    return m_requests;
}

std::size_t ScriptedHttpServer::RequestCount() const
{
    std::lock_guard guard(m_mutex);
    return m_requests.size();
}

bool ScriptedHttpServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(m_mutex);
    return m_logged.wait_for(guard, timeout, [&] { return m_requests.size() >= count; });
}

bool ScriptedHttpServer::WaitForClosed(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(m_mutex);
    return m_logged.wait_for(guard, timeout, [&] { return m_closed >= count; });
}

void ScriptedHttpServer::Stop()
{
    if (m_stopping.exchange(true))
        return;
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::vector<Connection> connections;
    {
        std::lock_guard guard(m_mutex);
        connections.swap(m_connections);
    }
    for (auto& connection : connections)
        connection.thread.join();
    m_listener.Reset();
}

void ScriptedHttpServer::AcceptLoop()
{
    while (!m_stopping.load()) {
        pollfd entry{m_listener.Get(), POLLIN, 0};
        if (::poll(&entry, 1, kPollSliceMs) <= 0)
            continue;
        port::UniqueFd connection(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.Valid())
            continue;
        ++m_accepted;
        // Head and body go out as separate writes: without this the body's last piece can wait
        // for a delayed acknowledgement of the head.
        const int noDelay = 1;
        ::setsockopt(connection.Get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        std::lock_guard guard(m_mutex);
        // Join the connections that have ended, so a long run does not pile up threads.
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto fd = std::make_shared<port::UniqueFd>(std::move(connection));
        m_connections.push_back({std::thread([this, fd, done] {
                                     Serve(std::move(*fd));
                                     *done = true;
                                 }),
                                 done});
    }
}

bool ScriptedHttpServer::ReadRequest(int fd, ScriptedRequest& request)
{
    std::string data;
    char buffer[16384];
    std::size_t headEnd = std::string::npos;
    std::size_t bodyLength = 0;
    while (!m_stopping.load()) {
        if (headEnd != std::string::npos && data.size() >= headEnd + bodyLength)
            break;
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, kPollSliceMs) <= 0)
            continue;
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0)
            return false;
        data.append(buffer, static_cast<std::size_t>(count));
        if (headEnd == std::string::npos) {
            const std::size_t end = data.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (data.size() > kMaxRequestHead)
                    return false;
                continue;
            }
            headEnd = end + 4;
            const auto length = RequestHeader(data.substr(0, headEnd), "Content-Length");
            bodyLength = length ? std::stoul(*length) : 0;
        }
    }
    if (headEnd == std::string::npos || data.size() < headEnd + bodyLength)
        return false;

    request.head = data.substr(0, headEnd);
    request.body = data.substr(headEnd, bodyLength);
    const std::size_t methodEnd = request.head.find(' ');
    const std::size_t targetEnd = request.head.find(' ', methodEnd + 1);
    request.method = request.head.substr(0, methodEnd);
    request.target = request.head.substr(methodEnd + 1, targetEnd - methodEnd - 1);
    request.path = request.target;
    if (request.path.rfind("http://", 0) == 0) {
        const std::size_t slash = request.path.find('/', 7);
        request.path = slash == std::string::npos ? "/" : request.path.substr(slash);
    }
    if (const auto range = RequestHeader(request.head, "Range")) {
        long first = 0;
        long last = 0;
        if (std::sscanf(range->c_str(), "bytes=%ld-%ld", &first, &last) == 2)
            request.range = std::make_pair(first, last);
    }
    return true;
}

ScriptedHttpServer::FileReply ScriptedHttpServer::BuildFileReply(const ScriptedRequest& request,
                                                                const ScriptedReply& reply) const
{
    const long size = static_cast<long>(m_file.size());
    long first = 0;
    long last = size - 1;
    int status = 200;
    if (request.range && reply.rangeMode != ScriptedReply::RangeMode::Ignore) {
        first = request.range->first;
        last = std::min(request.range->second, size - 1);
        if (reply.rangeMode == ScriptedReply::RangeMode::WrongStart)
            first += 4;
        if (first >= size || first > last)
            return {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n", {}, {}};
        status = 206;
    }
    const std::string_view body(m_file.data() + first, static_cast<std::size_t>(last - first + 1));
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + ReasonFor(status) + "\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    if (status == 206)
        head += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                std::to_string(size) + "\r\n";
    if (reply.chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else if (!reply.omitContentLength)
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += reply.extraHeaders + "\r\n";
    if (!reply.chunked)
        return {head, body, {}};
    char sizeLine[32];
    std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", body.size());
    return {head + sizeLine, body, "\r\n0\r\n\r\n"};
}

bool ScriptedHttpServer::Write(int fd, std::string_view bytes, const ScriptedReply& reply, std::size_t& budget)
{
    const std::size_t limit = std::min(bytes.size(), budget);
    std::size_t sent = 0;
    while (sent < limit && !m_stopping.load()) {
        std::size_t piece = limit - sent;
        if (reply.paceBytes > 0)
            piece = std::min(piece, reply.paceBytes);
        const ssize_t count = ::send(fd, bytes.data() + sent, piece, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        sent += static_cast<std::size_t>(count);
        if (reply.paceBytes > 0 && reply.paceDelay.count() > 0 && sent < limit)
            std::this_thread::sleep_for(reply.paceDelay);
    }
    budget -= sent;
    return sent == bytes.size();
}

void ScriptedHttpServer::StaySilent(int fd)
{
    char buffer[4096];
    while (!m_stopping.load()) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, kPollSliceMs) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0)
            return;
    }
}

void ScriptedHttpServer::Serve(port::UniqueFd connection)
{
    while (ServeRequest(connection)) {
    }
    {
        std::lock_guard guard(m_mutex);
        ++m_closed;
    }
    m_logged.notify_all();
}

bool ScriptedHttpServer::ServeRequest(port::UniqueFd& connection)
{
    ScriptedRequest request;
    if (!ReadRequest(connection.Get(), request))
        return false;
    Script script;
    {
        std::lock_guard guard(m_mutex);
        request.index = static_cast<int>(m_requests.size());
        m_requests.push_back(request);
        script = m_script;
    }
    m_logged.notify_all();

    const ScriptedReply reply = script ? script(request) : ScriptedReply{};
    if (reply.beforeReply)
        reply.beforeReply();
    std::size_t budget = reply.closeAfterBytes >= 0 ? static_cast<std::size_t>(reply.closeAfterBytes) : SIZE_MAX;
    bool keepOpen = false;
    switch (reply.kind) {
    case ScriptedReply::Kind::Silent:
        StaySilent(connection.Get());
        return false;
    case ScriptedReply::Kind::Raw:
        Write(connection.Get(), reply.raw, reply, budget);
        break;
    case ScriptedReply::Kind::Serve: {
        const FileReply file = BuildFileReply(request, reply);
        if (reply.closeAfterBodyBytes >= 0)
            budget = std::min(budget, file.head.size() + static_cast<std::size_t>(reply.closeAfterBodyBytes));
        if (!Write(connection.Get(), file.head, reply, budget))
            break;
        std::string_view body = file.body;
        if (reply.pauseAfterBodyBytes >= 0 && static_cast<std::size_t>(reply.pauseAfterBodyBytes) < body.size()) {
            if (!Write(connection.Get(), body.substr(0, static_cast<std::size_t>(reply.pauseAfterBodyBytes)), reply, budget))
                break;
            if (reply.duringPause)
                reply.duringPause();
            body.remove_prefix(static_cast<std::size_t>(reply.pauseAfterBodyBytes));
        }
        if (Write(connection.Get(), body, reply, budget) && Write(connection.Get(), file.tail, reply, budget))
            // A whole reply with its length leaves the connection open for the next request.
            keepOpen = !reply.chunked && !reply.omitContentLength && reply.closeAfterBytes < 0 &&
                       reply.closeAfterBodyBytes < 0;
        break;
    }
    }
    if (keepOpen)
        return true;
    ::shutdown(connection.Get(), SHUT_WR);
    // Let the client read everything before the socket goes.
    StaySilent(connection.Get());
    return false;
}

ScriptedReply ScriptedHttpServer::Status(int code)
{
    const std::string body = "status " + std::to_string(code);
    return Raw("HTTP/1.1 " + std::to_string(code) + " " + ReasonFor(code) +
               "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

ScriptedReply ScriptedHttpServer::Redirect(int code, const std::optional<std::string>& location)
{
    std::string head = "HTTP/1.1 " + std::to_string(code) + " " + ReasonFor(code) + "\r\n";
    if (location)
        head += "Location: " + *location + "\r\n";
    return Raw(head + "Content-Length: 0\r\n\r\n");
}

ScriptedReply ScriptedHttpServer::Raw(std::string bytes)
{
    ScriptedReply reply;
    reply.kind = ScriptedReply::Kind::Raw;
    reply.raw = std::move(bytes);
    return reply;
}

ScriptedReply ScriptedHttpServer::Silent()
{
    ScriptedReply reply;
    reply.kind = ScriptedReply::Kind::Silent;
    return reply;
}

ScriptedReply ScriptedHttpServer::GatewayPage(const std::string& urlInTag)
{
    const std::string body = "<?xml version=\"1.0\"?><wml><card><p>Loading <a href=\"http://" + urlInTag +
                             "\">continue</a></p></card></wml>";
    return Raw("HTTP/1.1 200 OK\r\nContent-Type: text/vnd.wap.wml; charset=utf-8\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body);
}

int UnusedLoopbackPort()
{
    int port = 0;
    port::UniqueFd probe = ListenOnLoopback(1, port);
    return port;  // closed again when `probe` goes
}

StalledListener::StalledListener()
{
    m_listener = ListenOnLoopback(0, m_port);
    if (!m_listener.Valid())
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(m_port));
    // Fill the accept queue; the first connect that does not complete at once shows it is full.
    for (int i = 0; i < 16; ++i) {
        port::UniqueFd filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        const int result = ::connect(filler.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (result != 0 && errno == EINPROGRESS) {
            pollfd entry{filler.Get(), POLLOUT, 0};
            if (::poll(&entry, 1, 200) == 0) {
                m_stalls = true;
                m_fillers.push_back(std::move(filler));
                return;
            }
        }
        m_fillers.push_back(std::move(filler));
    }
}

}  // namespace testsupport

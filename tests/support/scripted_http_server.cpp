/*
 * Answers HTTP requests on a loopback port from a script, so that tests can give a client short,
 * slow, chunked, reset or silent replies. An accept thread starts one thread for each connection,
 * which reads a request, logs it, asks the script for a reply and writes it within byte budgets.
 * One mutex guards the script, the request log, the closed count and the connection list, and one
 * condition variable wakes the waiting tests. The polling loops look at the stop flag between
 * short waits, which lets Stop join the threads.
 */
#include "tests/support/scripted_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

namespace testsupport {
namespace {

// Checked only while the blank line that ends the head is still missing; past this size the
// connection is closed and nothing is logged.
constexpr std::size_t kMaxRequestHead = 64 * 1024;
// Larger request bodies are refused rather than buffered.
constexpr std::uint64_t kMaxRequestBody = 16 * 1024 * 1024;
// The longest a polling loop waits before it looks at the stop flag again, and so how late an idle
// thread may notice Stop.
constexpr int kPollSliceMs = 20;

// Gives an invalid descriptor, with `port` left as it was, when the socket cannot be made, bound
// or listened on. A requestedPort of 0 lets the system choose; getsockname then reads the real
// number back.
port::UniqueFd ListenOnLoopback(int backlog, int requestedPort, int& port)
{
    port::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid())
        return fd;
    // Lets a fixed port be bound again while connections of an earlier server on it are still in
    // TIME_WAIT.
    const int yes = 1;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(requestedPort));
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
    // The cast matters: tolower is undefined for the negative values a plain char can hold.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Searches for line break, name and colon together, ignoring case, so the name inside another
// header's value does not match. The value is cut from the original text and keeps its case;
// leading spaces go, trailing ones stay. Of repeated headers the first counts.
std::optional<std::string> RequestHeader(const std::string& head, const std::string& name)
{
    const std::string lowered = Lower(head);
    const std::size_t at = lowered.find("\r\n" + Lower(name) + ":");
    if (at == std::string::npos)
        return std::nullopt;
    // The 3 stands for the two line break characters and the colon.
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
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// Digits only (trailing blanks allowed), and no more than the server buffers.
std::optional<std::size_t> ParseContentLength(std::string_view text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    std::uint64_t value = 0;
    // from_chars takes no sign for an unsigned type and reports overflow; comparing `end` also
    // refuses text with something after the digits, such as "12x".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > kMaxRequestBody)
        return std::nullopt;
    return static_cast<std::size_t>(value);
}

void ParseRequestHead(ScriptedRequest& request)
{
    const std::size_t methodEnd = request.head.find(' ');
    // With no space at all, both searches fail, the whole head becomes the method and the target
    // stays empty.
    const std::size_t targetEnd = request.head.find(' ', methodEnd + 1);
    request.method = request.head.substr(0, methodEnd);
    if (methodEnd != std::string::npos)
        request.target = request.head.substr(methodEnd + 1, targetEnd - methodEnd - 1);
    request.path = request.target;
    if (request.path.rfind("http://", 0) == 0) {
        const std::size_t slash = request.path.find('/', 7);
        request.path = slash == std::string::npos ? "/" : request.path.substr(slash);
    }
    if (const auto range = RequestHeader(request.head, "Range")) {
        long first = 0;
        long last = 0;
        // Both ends are needed: "bytes=100-199" gives (100, 199), while "bytes=100-" yields one
        // number, leaves the range empty and is answered like a request without one.
        if (std::sscanf(range->c_str(), "bytes=%ld-%ld", &first, &last) == 2)
            request.range = std::make_pair(first, last);
    }
}

// A raw reply that is one whole message with its length, so the connection can carry another.
bool IsWholeReplyWithLength(std::string_view raw)
{
    const std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string_view::npos)
        return false;
    const std::string head(raw.substr(0, end + 2));
    const auto length = RequestHeader(head, "Content-Length");
    const auto parsed = length ? ParseContentLength(*length) : std::nullopt;
    const auto connection = RequestHeader(head, "Connection");
    // The length must match exactly: a head followed by 5 bytes passes with Content-Length 5, and
    // fails with 4 or 6, since the client could not tell where the next reply starts.
    return parsed && end + 4 + *parsed == raw.size() && !(connection && Lower(*connection) == "close");
}

}  // namespace

// Every 4-byte group holds its own offset, so a slice shows where in the file it came from. A size
// that is no multiple of 4 cuts the last group short: 6 bytes hold one whole word and two bytes of
// the next.
std::vector<char> MakeOffsetFile(std::size_t size)
{
    std::vector<char> file(size);
    for (std::size_t offset = 0; offset < size; offset += 4) {
        const std::uint32_t word = static_cast<std::uint32_t>(offset);
        std::memcpy(file.data() + offset, &word, std::min<std::size_t>(4, size - offset));
    }
    return file;
}

// Works out each expected byte from its position, low byte first, so `offset` need not be a
// multiple of 4. Position 257 lies in the word 256 (0x100) at byte 1, so 0x01 is expected. A
// length of 0 matches.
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

ScriptedHttpServer::ScriptedHttpServer(std::vector<char> file) : ScriptedHttpServer(std::move(file), 0)
{
}

// The accept thread starts only with a working listener; without one, Stop finds nothing to join.
ScriptedHttpServer::ScriptedHttpServer(std::vector<char> file, int port) : m_file(std::move(file))
{
    m_listener = ListenOnLoopback(64, port, m_port);
    if (m_listener.Valid())
        m_acceptThread = std::thread([this] { AcceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    Stop();
}

// Applies to requests logged from now on; a request that already took its copy of the script keeps
// using that copy.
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

// Counts all requests since the server started, not since this call, so it returns at once when
// enough are already logged. False means the time ran out.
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

// Only the first call does the work; a later one, such as the destructor's, returns at once. The
// accept thread is joined first because it alone adds connections, so the list is final
// afterwards.
void ScriptedHttpServer::Stop()
{
    if (m_stopping.exchange(true))
        return;
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    // Taken out of the shared list so that the joins run without the mutex: a connection thread
    // needs it in Serve to count itself as closed, and joining while holding it would deadlock.
    std::vector<Connection> connections;
    {
        std::lock_guard guard(m_mutex);
        connections.swap(m_connections);
    }
    for (auto& connection : connections)
        connection.thread.join();
    // Closed last, because the accept loop uses this descriptor until it has been joined.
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
            // The flag is set after Serve has returned, and so after the thread's last use of the
            // mutex; joining here with the mutex held cannot deadlock and hardly waits.
            if (it->done->load()) {
                it->thread.join();
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
        // Shared by the list entry and the thread, so the flag stays valid whichever of them goes
        // first.
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto fd = std::make_shared<port::UniqueFd>(std::move(connection));
        m_connections.push_back({std::thread([this, fd, done] {
                                     Serve(std::move(*fd));
                                     *done = true;
                                 }),
                                 done});
    }
}

// Reads one head and the body its Content-Length announces. Closed covers end of stream, errors,
// an oversized head and a stop; Malformed still fills in the head, so that the request can be
// logged. Bytes received past the body are dropped with `data`, so a client has to wait for the
// reply before it sends its next request.
ScriptedHttpServer::ReadResult ScriptedHttpServer::ReadRequest(int fd, ScriptedRequest& request)
{
    std::string data;
    char buffer[16384];
    std::size_t headEnd = std::string::npos;
    std::size_t bodyLength = 0;
    while (!m_stopping.load()) {
        // A head of 100 bytes with Content-Length 20 is complete at 120; without that header it is
        // complete at 100.
        if (headEnd != std::string::npos && data.size() >= headEnd + bodyLength)
            break;
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, kPollSliceMs) <= 0)
            continue;
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0)
            return ReadResult::Closed;
        data.append(buffer, static_cast<std::size_t>(count));
        if (headEnd == std::string::npos) {
            // Searched from the start each time, because the four bytes may be split between two
            // reads.
            const std::size_t end = data.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (data.size() > kMaxRequestHead)
                    return ReadResult::Closed;
                continue;
            }
            headEnd = end + 4;
            if (const auto length = RequestHeader(data.substr(0, headEnd), "Content-Length")) {
                const auto parsed = ParseContentLength(*length);
                if (!parsed) {
                    request.head = data.substr(0, headEnd);
                    ParseRequestHead(request);
                    return ReadResult::Malformed;
                }
                bodyLength = *parsed;
            }
        }
    }
    // The loop also ends on a stop, when the request may be only partly there.
    if (headEnd == std::string::npos || data.size() < headEnd + bodyLength)
        return ReadResult::Closed;

    request.head = data.substr(0, headEnd);
    request.body = data.substr(headEnd, bodyLength);
    ParseRequestHead(request);
    return ReadResult::Done;
}

// Works out head, body and tail without sending anything. The body is only a view into the reply's
// own body or m_file, so `reply` must outlive the result.
ScriptedHttpServer::FileReply ScriptedHttpServer::BuildFileReply(const ScriptedRequest& request,
                                                                const ScriptedReply& reply) const
{
    const std::string_view file = reply.body ? std::string_view(*reply.body) : std::string_view(m_file.data(), m_file.size());
    const long size = static_cast<long>(file.size());
    long first = 0;
    long last = size - 1;
    int status = 200;
    if (request.range && reply.rangeMode != ScriptedReply::RangeMode::Ignore) {
        first = request.range->first;
        // A range running past the end is shortened: for 1000 bytes, 900-1999 becomes 900-999,
        // which is 100 bytes.
        last = std::min(request.range->second, size - 1);
        // Content-Range below names the shifted start too: a request for 100-199 is answered with
        // 104-199, 96 bytes.
        if (reply.rangeMode == ScriptedReply::RangeMode::WrongStart)
            first += 4;
        // Tested after the shortening and the shift, so a shift that moves the start past the end
        // also gets a 416.
        if (first >= size || first > last) {
            const std::string range =
                reply.unknownTotal ? std::string() : "Content-Range: bytes */" + std::to_string(size) + "\r\n";
            return {"HTTP/1.1 416 Range Not Satisfiable\r\n" + range + "Content-Length: 0\r\n\r\n", {}, {}};
        }
        status = 206;
    }
    // For an empty file without a range, `last` is -1 and the length comes to 0.
    const std::string_view body = file.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + ReasonFor(status) + "\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    if (status == 206)
        head += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                (reply.unknownTotal ? std::string("*") : std::to_string(size)) + "\r\n";
    if (reply.chunked)
        head += "Transfer-Encoding: chunked\r\n";
    // lengthWithChunks sends both framing headers together; omitContentLength wins over it, and
    // without chunks then leaves only the closing of the connection to mark the end.
    if ((!reply.chunked || reply.lengthWithChunks) && !reply.omitContentLength)
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += reply.extraHeaders + "\r\n";
    if (!reply.chunked)
        return {head, body, {}};
    char sizeLine[32];
    // The whole body is one chunk with its size in hex: 26 bytes give "1a". The size line travels
    // with the head, so body limits do not count it; the tail ends the chunk and adds the closing
    // chunk of size 0.
    std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", body.size());
    return {head + sizeLine, body, "\r\n0\r\n\r\n"};
}

// True only when all of `bytes` went out; a spent budget, a failed send or a stop gives false.
// `state` lives on between calls, so the budget runs across head, body, tail and repeated copies.
bool ScriptedHttpServer::Write(int fd, std::string_view bytes, const ScriptedReply& reply, WriteState& state)
{
    const std::size_t limit = std::min(bytes.size(), state.budget);
    std::size_t sent = 0;
    while (sent < limit && !m_stopping.load()) {
        std::size_t piece = limit - sent;
        const bool paced = reply.paceBytes > 0 && state.written < state.paceUntil;
        // A paced piece stops at the boundary: with paceBytes 100 and 30 bytes left before
        // paceUntil, 30 are sent and the rest follows at full speed.
        if (paced)
            piece = std::min({piece, reply.paceBytes, state.paceUntil - state.written});
        // MSG_NOSIGNAL turns a client that has gone into an error here; otherwise SIGPIPE could
        // end the test program.
        const ssize_t count = ::send(fd, bytes.data() + sent, piece, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        sent += static_cast<std::size_t>(count);
        state.written += static_cast<std::size_t>(count);
        if (paced && reply.paceDelay.count() > 0 && sent < limit)
            std::this_thread::sleep_for(reply.paceDelay);
    }
    state.budget -= sent;
    return sent == bytes.size();
}

// Turns limits on the body into totals that include the head: a head of 120 bytes and a limit of
// 1000 leave a budget of at most 1120. A negative limit means none. It must run before the head is
// written, and the pacing mark counts from what is already written, so each copy is paced anew.
void ScriptedHttpServer::LimitBody(const ScriptedReply& reply, std::size_t headSize, long bodyLimit, WriteState& state)
{
    if (bodyLimit >= 0)
        state.budget = std::min(state.budget, headSize + static_cast<std::size_t>(bodyLimit));
    state.paceUntil = reply.paceBodyBytes >= 0 ? state.written + headSize + static_cast<std::size_t>(reply.paceBodyBytes)
                                               : SIZE_MAX;
}

bool ScriptedHttpServer::WriteReply(int fd, const ScriptedRequest& request, const ScriptedReply& reply,
                                    WriteState& state)
{
    // The smaller of the close and reset limits cuts the body; ServeRequest then decides how the
    // connection ends.
    long bodyLimit = reply.closeAfterBodyBytes;
    if (reply.resetAfterBodyBytes >= 0 && (bodyLimit < 0 || reply.resetAfterBodyBytes < bodyLimit))
        bodyLimit = reply.resetAfterBodyBytes;
    if (reply.kind == ScriptedReply::Kind::Raw) {
        const std::size_t headEnd = reply.raw.find("\r\n\r\n");
        // Without a blank line the raw bytes count as body from the first one.
        const std::size_t bodyStart = headEnd == std::string::npos ? 0 : headEnd + 4;
        LimitBody(reply, bodyStart, bodyLimit, state);
        return Write(fd, reply.raw, reply, state);
    }
    const FileReply file = BuildFileReply(request, reply);
    LimitBody(reply, file.head.size(), bodyLimit, state);
    if (!Write(fd, file.head, reply, state))
        return false;
    std::string_view body = file.body;
    // Pauses only at a point before the body's end; 0 pauses between head and body. The callback
    // runs on this connection's thread, after the first part was handed to the socket, and holds
    // back the rest until it returns.
    if (reply.pauseAfterBodyBytes >= 0 && static_cast<std::size_t>(reply.pauseAfterBodyBytes) < body.size()) {
        if (!Write(fd, body.substr(0, static_cast<std::size_t>(reply.pauseAfterBodyBytes)), reply, state))
            return false;
        if (reply.duringPause)
            reply.duringPause();
        body.remove_prefix(static_cast<std::size_t>(reply.pauseAfterBodyBytes));
    }
    return Write(fd, body, reply, state) && Write(fd, file.tail, reply, state);
}

// Reads and discards what the client sends, until the client closes, the read fails or the server
// stops.
void ScriptedHttpServer::StaySilent(int fd)
{
    char buffer[4096];
    while (!m_stopping.load()) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, kPollSliceMs) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0)
            return;
    }
}

// Counts the connection as closed once its last request is done. After an ordinary end the socket
// itself goes only when `connection` is destroyed, just after the waiters are woken.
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

// Handles one request; true keeps the connection for another. The request is logged and the
// waiters woken before the script runs, so a test can see a request whose reply is still held
// back.
bool ScriptedHttpServer::ServeRequest(port::UniqueFd& connection)
{
    ScriptedRequest request;
    const ReadResult read = ReadRequest(connection.Get(), request);
    if (read == ReadResult::Closed)
        return false;
    Script script;
    {
        std::lock_guard guard(m_mutex);
        // The index is the position in the log shared by all connections, not a count for this
        // one.
        request.index = static_cast<int>(m_requests.size());
        m_requests.push_back(request);
        // Copied so that it runs without the mutex; a script may therefore call Requests or
        // SetScript itself.
        script = m_script;
    }
    m_logged.notify_all();

    ScriptedReply reply;
    // A malformed request appears in the log but is never shown to the script.
    if (read == ReadResult::Malformed) {
        reply = Raw("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (script) {
        // A script that throws must not take the process down with this thread.
        try {
            reply = script(request);
        } catch (const std::exception&) {
            reply = Raw("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }
    }
    // Runs on this connection's thread before the first byte is sent, and before a silent reply
    // too.
    if (reply.beforeReply)
        reply.beforeReply();
    if (reply.kind == ScriptedReply::Kind::Silent) {
        StaySilent(connection.Get());
        return false;
    }

    WriteState state;
    // These two limits count from the first byte of the head and across all copies; the smaller
    // one applies.
    if (reply.closeAfterBytes >= 0)
        state.budget = static_cast<std::size_t>(reply.closeAfterBytes);
    if (reply.resetAfterBytes >= 0)
        state.budget = std::min(state.budget, static_cast<std::size_t>(reply.resetAfterBytes));
    const bool reset = reply.resetAfterBytes >= 0 || reply.resetAfterBodyBytes >= 0;
    const int copies = std::max(1, reply.repeat);
    bool whole = true;
    // A copy that was cut short ends the loop, so nothing follows a broken reply.
    for (int copy = 0; copy < copies && whole; ++copy)
        whole = WriteReply(connection.Get(), request, reply, state);

    if (reset) {
        // Closing with a zero linger time sends RST instead of FIN.
        const linger abort{1, 0};
        ::setsockopt(connection.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        // Closes the socket while the option is in force, so unsent data is discarded. This
        // happens even when the reply was shorter than the reset limit.
        connection.Reset();
        return false;
    }
    // A whole reply with its length leaves the connection open for the next request.
    const bool carriesLength = reply.kind == ScriptedReply::Kind::Raw ? IsWholeReplyWithLength(reply.raw)
                                                                      : !reply.chunked && !reply.omitContentLength;
    // A close limit ends the connection even if the whole reply fitted within it, and so does a
    // repeated reply.
    if (whole && copies == 1 && carriesLength && reply.closeAfterBytes < 0 && reply.closeAfterBodyBytes < 0)
        return true;
    ::shutdown(connection.Get(), SHUT_WR);
    // Let the client read everything before the socket goes.
    StaySilent(connection.Get());
    return false;
}

// The body is counted to give the length, so the connection can stay open: "status 404" announces
// 10 bytes.
ScriptedReply ScriptedHttpServer::Status(int code)
{
    const std::string body = "status " + std::to_string(code);
    return Raw("HTTP/1.1 " + std::to_string(code) + " " + ReasonFor(code) +
               "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// An empty `location` leaves the header out, giving a redirect that leads nowhere.
ScriptedReply ScriptedHttpServer::Redirect(int code, const std::optional<std::string>& location)
{
    std::string head = "HTTP/1.1 " + std::to_string(code) + " " + ReasonFor(code) + "\r\n";
    if (location)
        head += "Location: " + *location + "\r\n";
    return Raw(head + "Content-Length: 0\r\n\r\n");
}

// The bytes go out exactly as given, so the caller answers for their framing; a request's range
// has no effect on them.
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

// The port is free on return but not reserved, so use it soon. The result is 0 if no listener
// could be made.
int UnusedLoopbackPort()
{
    int port = 0;
    port::UniqueFd probe = ListenOnLoopback(1, 0, port);
    return port;  // closed again when `probe` goes
}

// Provides a port on which connecting hangs: nothing here accepts, so once the small queue is full
// a further connect stays pending. m_stalls is set only after such a pending connect was seen.
StalledListener::StalledListener()
{
    m_listener = ListenOnLoopback(0, 0, m_port);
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
            // No event within 200 ms means that this connect is stuck. One that completes or fails
            // in that time is kept as a filler and the next is tried, up to 16.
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

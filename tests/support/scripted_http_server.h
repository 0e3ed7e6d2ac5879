#pragma once
// A scripted HTTP server on 127.0.0.1 (an ephemeral port unless one is given), one thread per
// connection; a whole reply with its length keeps the connection open for the next request. By
// default it serves a file (honouring Range); a script may answer each request otherwise: serve
// other bytes, ignore or misplace the range, hide the total, redirect, fail with a status, leave
// out the length, answer chunked (with a length besides, as no server may), pad the head, answer
// as a carrier gateway page, close early or with a reset, pace its writes, repeat the reply or stay
// silent. Every request head and body is logged exactly; a request whose Content-Length is not a
// sane number is answered 400 and its connection closed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "port/win32/unique_fd.h"

namespace testsupport {

// A file whose every 4-byte word holds its own offset (little-endian), so misordered or misplaced
// bytes show.
std::vector<char> MakeOffsetFile(std::size_t size);
// True when `length` bytes at `data` are that file's bytes from `offset` on.
bool MatchesOffsetFile(const char* data, std::size_t length, std::size_t offset);

struct ScriptedRequest {
    int index = 0;  // 0 for the first request the server saw
    std::string head;  // request line and headers, up to and including the blank line
    std::string body;
    std::string method;
    std::string target;  // as sent: a path, or an absolute URL through a proxy
    std::string path;    // the path of the target
    std::optional<std::pair<long, long>> range;  // Range: bytes=first-last
};

struct ScriptedReply {
    enum class Kind { Serve, Raw, Silent };
    enum class RangeMode { Honour, Ignore, WrongStart };

    Kind kind = Kind::Serve;
    RangeMode rangeMode = RangeMode::Honour;
    bool omitContentLength = false;
    bool unknownTotal = false;  // a 206 says "/*" for the total and a 416 names none
    bool chunked = false;
    bool lengthWithChunks = false;  // chunked, yet with the Content-Length of the unchunked body too
    std::string contentType = "application/octet-stream";
    std::string extraHeaders;  // whole lines, each ending in CRLF
    std::string raw;           // Kind::Raw: the whole reply
    // Kind::Serve: served (honouring Range) instead of the server's file.
    std::shared_ptr<const std::string> body;
    long closeAfterBytes = -1; // close after this many bytes of the reply
    long closeAfterBodyBytes = -1;  // close after the head and this many body bytes
    long resetAfterBytes = -1;      // as closeAfterBytes, but the close sends a reset (RST)
    long resetAfterBodyBytes = -1;  // as closeAfterBodyBytes, with a reset
    std::size_t paceBytes = 0; // write in pieces of this size ...
    std::chrono::milliseconds paceDelay{0};  // ... this far apart
    long paceBodyBytes = -1;  // when set, only the head and this many body bytes are paced
    int repeat = 1;  // the whole reply is written this many times; more than once closes after
    std::function<void()> beforeReply;  // runs on the connection's thread before anything is written
    long pauseAfterBodyBytes = -1;      // Kind::Serve: after the head and this many body bytes ...
    std::function<void()> duringPause;  // ... this runs before the rest is written
};

class ScriptedHttpServer {
public:
    using Script = std::function<ScriptedReply(const ScriptedRequest&)>;

    explicit ScriptedHttpServer(std::vector<char> file = MakeOffsetFile(1 << 20));
    // Listens on 127.0.0.1:`port` (0: an ephemeral one); see Listening().
    ScriptedHttpServer(std::vector<char> file, int port);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    // Replaces the script; a null script serves the file.
    void SetScript(Script script);

    // False when the port could not be bound; nothing is served then.
    bool Listening() const { return m_listener.Valid(); }
    int Port() const { return m_port; }
    std::string Url(const std::string& path = "/file.bin") const;
    const std::vector<char>& File() const { return m_file; }

    std::vector<ScriptedRequest> Requests() const;
    std::size_t RequestCount() const;
    // Waits until at least `count` requests were logged; false on time-out.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Connections accepted so far (silent ones too).
    int Accepted() const { return m_accepted.load(); }
    // Waits until at least `count` connections were closed by the client or ended; false on time-out.
    bool WaitForClosed(int count, std::chrono::milliseconds timeout) const;

    // Ends every connection and joins the threads.
    void Stop();

    // Canned replies.
    static ScriptedReply Status(int code);
    static ScriptedReply Redirect(int code, const std::optional<std::string>& location);
    static ScriptedReply Raw(std::string bytes);
    static ScriptedReply Silent();
    // A carrier gateway's page that names `urlInTag` inside a link.
    static ScriptedReply GatewayPage(const std::string& urlInTag);

private:
    void AcceptLoop();
    void Serve(port::UniqueFd connection);
    // False when the connection is done with.
    bool ServeRequest(port::UniqueFd& connection);
    enum class ReadResult { Done, Closed, Malformed };
    ReadResult ReadRequest(int fd, ScriptedRequest& request);
    struct FileReply {
        std::string head;
        std::string_view body;  // into the file or the reply's body
        std::string tail;
    };
    FileReply BuildFileReply(const ScriptedRequest& request, const ScriptedReply& reply) const;
    struct WriteState {
        std::size_t budget = SIZE_MAX;  // bytes left before an early close
        std::size_t written = 0;        // bytes of the reply written so far
        std::size_t paceUntil = SIZE_MAX;  // pacing stops once `written` gets here
    };
    // Writes what the budget allows; true when all went.
    bool Write(int fd, std::string_view bytes, const ScriptedReply& reply, WriteState& state);
    // Sets the limits that count from the body of the copy about to be written.
    static void LimitBody(const ScriptedReply& reply, std::size_t headSize, long bodyLimit, WriteState& state);
    // Writes one copy of the reply; true when it went whole.
    bool WriteReply(int fd, const ScriptedRequest& request, const ScriptedReply& reply, WriteState& state);
    void StaySilent(int fd);

    std::vector<char> m_file;
    port::UniqueFd m_listener;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_accepted{0};
    std::thread m_acceptThread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_logged;
    Script m_script;
    std::vector<ScriptedRequest> m_requests;
    int m_closed = 0;
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Connection> m_connections;
};

// A loopback port where nothing listens (connections are refused).
int UnusedLoopbackPort();

// A loopback listener whose accept queue is full, so a further connect hangs until given up.
class StalledListener {
public:
    StalledListener();
    int Port() const { return m_port; }
    // False when the machine answered a connect all the same (the test should then be skipped).
    bool Stalls() const { return m_stalls; }

private:
    port::UniqueFd m_listener;
    std::vector<port::UniqueFd> m_fillers;
    int m_port = 0;
    bool m_stalls = false;
};

}  // namespace testsupport

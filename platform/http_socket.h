#pragma once
// One HTTP/1.1 exchange on one TCP socket: the request head, the response head read as it
// arrives, and the body bytes that follow it. Owned and driven by CHttpConnection.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "port/win32/unique_fd.h"
#include "platform/http_reply_head.h"
#include "platform/url.h"

// True when connections may only reach 127.0.0.0/8 (TOVALU_TEST is set to a value other than "0").
bool LoopbackOnlyGuard();

// True for names that can never resolve: "invalid" and the names under it, in any letter case,
// with or without the final dot. They are refused without asking a resolver.
bool IsNeverResolvedName(std::string_view host);

class CHttpSocket {
public:
    // A response head must end within this many bytes.
    static constexpr int kHeadCapacity = 20480;
    // Bytes one read may take; large reads keep a fast link streaming.
    static constexpr int kReceiveCapacity = 65536;

    // Results of Receive besides a positive byte count.
    static constexpr int kPeerClosed = -1;
    static constexpr int kSocketError = -2;
    static constexpr int kUnusable = -3;
    static constexpr int kRedirect = -4;
    static constexpr int kNothingYet = -5;  // no bytes there yet; wait and read again
    static constexpr int kGatewayPage = -100;

    CHttpSocket();

    // A POST body; copied, sent by its length (it may hold NUL bytes).
    void SetBody(const char* data, int length);
    bool IsPost() const { return m_isPost; }

    void SetTarget(const UrlParts& url);
    void SetDirect() { m_direct = true; }
    void SetProxy(const std::string& host, int port);
    bool IsDirect() const { return m_direct; }

    // Closes the socket and clears every part of the receive state.
    void Reset();

    // Connects to the target (or the proxy): 0, -2 no socket, -3 connect failed. Gives up when
    // `running` turns false or after `timeoutMs`.
    int Open(const std::atomic<bool>& running, std::uint32_t timeoutMs);

    // The bytes of the request for start..end (inclusive; end 0 or less asks for no range), and
    // the receive state made ready for its response.
    std::string BuildRequest(int rangeStart, int rangeEnd);
    // 0 sent, -1 no request could be made, -4 sending failed.
    int SendRequest(int rangeStart, int rangeEnd, const std::atomic<bool>& running, std::uint32_t timeoutMs);
    // Bytes of the request handed to the socket so far.
    std::size_t BytesSent() const { return m_bytesSent; }

    // 1 readable, 0 time-out, -1 error.
    int WaitReadable(int timeoutMs) const;
    // Reads what arrived: a positive count, or one of the results above. `status` gets the HTTP
    // status once a head is read (the socket error on kSocketError), `total` the resource's total.
    int Receive(int& status, int& total);
    // The same for bytes given by the caller instead of the socket (tests feed heads in pieces).
    int Feed(std::string_view bytes, int& status, int& total);

    bool HeadParsed() const { return m_headParsed; }
    // The status of the response head read last; 0 before one was read.
    int GetStatus() const { return m_status; }
    // True when the response just read leaves the connection open for another request.
    bool CanReuse() const;
    bool LengthKnown() const { return m_lengthKnown; }
    // The request just sent asked for a range (a GET with a Range header).
    bool RangeRequested() const { return m_rangeRequested; }
    int GetContentLength() const { return m_contentLength; }
    int GetBodyReceived() const { return m_bodyReceived; }
    const std::string& GetHead() const { return m_head; }
    // False when the head read last framed its body, or its redirect, in ways that contradict
    // each other (see ReadReplyHead); such a reply is refused.
    bool HeadUsable() const { return m_reply.usable; }
    std::optional<std::string> GetHeaderValue(std::string_view name) const { return FindHeaderValue(m_head, name); }
    // The total after "/" in the Content-Range of a usable 206 or 416, 0 when there is none.
    int GetRangeTotal() const;
    // The absolute target of the last redirect; empty when there was none.
    const std::string& GetLocation() const { return m_location; }
    const std::string& GetAbsoluteUrl() const { return m_absoluteUrl; }
    std::uint64_t LastDataTime() const { return m_lastDataMs; }
    void SetLastDataTime(std::uint64_t ms) { m_lastDataMs = ms; }

    // Body bytes waiting in the receive buffer.
    char* Data() { return m_buffer.get(); }
    int Available() const { return m_fill; }
    void ClearBuffer() { m_fill = 0; }

private:
    int ProcessReceived(int count, int& status, int& total);
    int ParseHead(std::size_t headLength, int count, int& status, int& total);
    bool IsGatewayPage(std::size_t bodyStart) const;

    port::UniqueFd m_fd;
    bool m_connected = false;
    bool m_isPost = false;
    std::vector<char> m_body;

    std::unique_ptr<char[]> m_buffer;  // capacity + 1 for a terminator
    int m_fill = 0;
    bool m_headExpected = false;
    bool m_headParsed = false;
    std::string m_head;
    ReplyHead m_reply;
    int m_status = 0;
    std::uint64_t m_lastDataMs = 0;
    int m_contentLength = 0;
    bool m_lengthKnown = false;
    int m_bodyReceived = 0;
    std::size_t m_bytesSent = 0;

    bool m_direct = true;
    UrlParts m_target;
    std::string m_absoluteUrl;
    std::string m_location;
    std::string m_proxyHost;
    int m_proxyPort = 80;

    int m_requestedStart = 0;
    int m_requestedEnd = 0;
    bool m_rangeRequested = false;
};

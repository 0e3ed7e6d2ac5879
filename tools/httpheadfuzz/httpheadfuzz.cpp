// Feeds arbitrary bytes to the reader of an HTTP reply head, as the socket hands them over. The
// first byte is a control byte: bit 0 sends the request through a proxy (so a carrier gateway's
// page is looked for), bits 1-2 choose the range asked for, bit 3 makes the request a POST, and
// bits 4-7 where the reply is cut in two. A direct reply read in two pieces must read exactly as
// it does whole, and whatever is accepted must frame its body without contradicting itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http_reply_head.h"
#include "platform/http_socket.h"
#include "platform/url.h"

namespace {

struct Range {
    int start;
    int end;  // 0: no range asked
};
constexpr Range kRanges[] = {{0, 0}, {0, 9999}, {100, 199}, {307200, 409599}};

struct Outcome {
    int result = 0;  // the last result of Feed, a byte count as 1
    int status = 0;
    int total = 0;
    bool headParsed = false;
    bool lengthKnown = false;
    int contentLength = 0;
    int available = 0;  // body bytes, once the head was parsed
    std::string location;

    bool operator==(const Outcome&) const = default;
};

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

// What an accepted head must hold to: a 200 or 206 whose framing holds together, starting where
// the request asked.
void CheckAccepted(const CHttpSocket& socket, const Outcome& out, const Range& range, bool post)
{
    const ReplyHead head = ReadReplyHead(socket.GetHead());
    Check(head.usable && head.status == out.status && (out.status == 200 || out.status == 206));
    Check(out.lengthKnown == head.contentLength.has_value() && !(out.lengthKnown && head.transferCoded));
    const bool ranged = range.end > 0 && !post;
    if (out.status == 200)
        Check(!ranged || range.start == 0);
    if (out.status == 206 && ranged)
        Check(head.contentRange && head.contentRange->first == range.start);
    if (out.status == 206 && out.lengthKnown && head.contentRange && head.contentRange->first &&
        head.contentRange->last)
        Check(static_cast<long long>(*head.contentRange->last) - *head.contentRange->first + 1 == out.contentLength);
}

Outcome Read(std::uint8_t control, std::string_view reply, std::size_t cut)
{
    UrlParts target;
    SplitUrl("http://127.0.0.1:8080/dir/file.mp4", target);
    CHttpSocket socket;
    socket.SetTarget(target);
    if (control & 1)
        socket.SetProxy("127.0.0.1", 3128);
    const bool post = (control & 8) != 0;
    if (post)
        socket.SetBody("MORVA\x01", 6);
    const Range range = kRanges[(control >> 1) & 3];
    socket.BuildRequest(range.start, range.end);

    Outcome out;
    for (const std::string_view piece : {reply.substr(0, cut), reply.substr(cut)}) {
        if (piece.empty())
            continue;
        int status = 0;
        int total = 0;
        const int result = socket.Feed(piece, status, total);
        out.result = result > 0 ? 1 : result;
        if (status)
            out.status = status;
        if (total)
            out.total = total;
        if (result <= 0)
            break;
    }
    out.headParsed = socket.HeadParsed();
    out.lengthKnown = socket.LengthKnown();
    out.contentLength = socket.GetContentLength();
    out.location = socket.GetLocation();

    Check(out.result == 1 || out.result == CHttpSocket::kUnusable || out.result == CHttpSocket::kRedirect ||
          out.result == CHttpSocket::kGatewayPage);
    Check(out.result != CHttpSocket::kRedirect || IsRedirectStatus(out.status));
    Check(out.total >= 0 && out.contentLength >= 0);
    if (out.headParsed) {
        out.available = socket.Available();
        Check(out.available == socket.GetBodyReceived() && out.available <= static_cast<int>(reply.size()));
        CheckAccepted(socket, out, range, post);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A read hands over at least one byte and at most the socket's receive capacity; the two
    // pieces together stay within it.
    if (size < 2 || size > static_cast<std::size_t>(CHttpSocket::kReceiveCapacity) / 2)
        return 0;
    const std::uint8_t control = data[0];
    const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);

    const Outcome whole = Read(control, reply, reply.size());
    const std::size_t cut = (control >> 4) * reply.size() / 16;
    const Outcome pieces = Read(control, reply, cut);
    // Through a proxy the reply may be a gateway's page, which is told by the body read so far.
    if (!(control & 1))
        Check(pieces == whole);
    return 0;
}

#pragma once
// A reply head read once: the status and every header that frames the body or leads elsewhere,
// with the one set of rules that refuses a head which contradicts itself.
#include <optional>
#include <string>
#include <string_view>

// The parts of "bytes first-last/total". A 416 gives "*" in place of first-last.
struct ContentRange {
    std::optional<int> first;
    std::optional<int> last;
    std::optional<int> total;  // empty for "*" or none
};

struct ReplyHead {
    // 0 when the status line cannot be read (no reason phrase, no three-digit code).
    int status = 0;
    // False when the framing cannot be trusted: two different lengths or ranges, a length that
    // is no number, a length beside a transfer coding, a 206 whose length is not its range's,
    // two different redirect targets. Such a head is refused whatever else it says.
    bool usable = false;
    std::optional<int> contentLength;
    bool transferCoded = false;  // a Transfer-Encoding: the body has no length this reader knows
    std::optional<ContentRange> contentRange;  // read only for 206 and 416
    std::optional<std::string> location;       // read only for redirects
    bool closes = false;  // a Connection header says "close"
    bool gatewayType = false;  // the Content-Type of a carrier gateway's own WML page
};

// Reads a reply head (status line first, lines ending in CRLF, up to the blank line). A line that
// begins with a space or a tab continues the header before it.
ReplyHead ReadReplyHead(std::string_view head);

// A header's value in a reply head: the first field whose name matches, ignoring case, with the
// spaces around the value removed (folded lines joined).
std::optional<std::string> FindHeaderValue(std::string_view head, std::string_view name);

// 301, 302, 303, 307 and 308: the reply names where to ask instead.
bool IsRedirectStatus(int status);

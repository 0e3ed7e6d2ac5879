#pragma once
// Splitting texts and absolute URLs for the HTTP transport. Everything is single-byte text.
#include <cstdint>
#include <string>
#include <vector>

// Splits `text` at any of the `delimiters`. An empty token is skipped when `skipEmpty` is set,
// otherwise `emptyValue` stands in its place. Throws std::invalid_argument with the text
// "tokenize: empty string" when the text or the delimiter set is empty.
std::vector<std::string> tokenize(std::string text, std::string delimiters, bool skipEmpty, std::string emptyValue);

// Limits of what the transport accepts; a URL beyond them is refused, never cut.
constexpr std::size_t kMaxUrlHostPort = 127;  // host, ":" and port
constexpr std::size_t kMaxUrlPath = 1023;

struct UrlParts {
    std::string host;
    std::uint16_t port = 80;
    std::string path;  // empty for the root, otherwise each segment preceded by "/"

    // The host, ":" and the port in decimal (the default port shows as ":80").
    std::string HostPort() const;
    // "http://" + host and port + path.
    std::string ToUrl() const;
};

// Splits an absolute URL (scheme://host[:port]/path) into host, port and path. Empty segments
// vanish and a trailing slash is dropped; a query stays inside the last segment. Spaces and bytes
// of 0x80 or above in the path are percent-encoded; a URL holding control characters (CR, LF,
// NUL...), a scheme other than http, an empty host, a host with characters a host name cannot
// have, or a URL beyond the limits is refused.
bool SplitUrl(const std::string& url, UrlParts& out);

// True when both name the same server: the host (ASCII case ignored) and the port. Every URL
// here is http.
bool IsSameServer(const UrlParts& a, const UrlParts& b);

// The absolute URL a redirect's Location names, resolved against the URL it came from: absolute
// URLs stay, "//host/..." takes the scheme, "/path" the host, anything else the current folder.
// Empty when the location is empty.
std::string ResolveLocation(const UrlParts& current, const std::string& location);

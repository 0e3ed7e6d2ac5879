/*
 * Splits an http URL into host, port and path, compares servers and resolves redirect targets.
 * SplitUrl cuts the URL at slashes with tokenize, checks the host part, then rebuilds the path
 * from the remaining segments, encoding each one. ResolveLocation works the other way: it returns
 * URL text built from parts already split, and that text has not been through SplitUrl's checks.
 */
#include "platform/url.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

std::vector<std::string> tokenize(std::string text, std::string delimiters, bool skipEmpty, std::string emptyValue)
{
    if (text.empty() || delimiters.empty())
        throw std::invalid_argument("tokenize: empty string");
    std::vector<std::string> tokens;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find_first_of(delimiters, start);
        std::string token = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
        // With "/" as delimiter, "a//b" gives "a", "b" when empty tokens are skipped, and "a",
        // emptyValue, "b" otherwise.
        if (!token.empty())
            tokens.push_back(std::move(token));
        else if (!skipEmpty)
            tokens.push_back(emptyValue);
        if (at == std::string::npos)
            break;
        // After a delimiter at the very end, start equals the text's size; substr accepts that and
        // yields one last empty token.
        start = at + 1;
    }
    return tokens;
}

std::string UrlParts::HostPort() const
{
    // Port 0 marks a port that was not usable as a number, so the host stands alone.
    if (port == 0)
        return host;
    return host + ":" + std::to_string(port);
}

std::string UrlParts::ToUrl() const
{
    return "http://" + HostPort() + path;
}

namespace {

bool IsHostChar(unsigned char c)
{
    return std::isalnum(c) || c == '.' || c == '-' || c == '_';
}

// Keeps the request line one token: spaces and high bytes become %XX.
std::string EncodePathSegment(const std::string& segment)
{
    std::string out;
    out.reserve(segment.size());
    for (unsigned char c : segment) {
        // "%" passes through untouched, so a path that is already encoded, such as "a%20b", is not
        // encoded twice. Byte 0xE9 becomes "%E9", three characters plus the terminator in the
        // buffer.
        if (c == ' ' || c >= 0x80) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool IsAllDigits(const std::string& text)
{
    if (text.empty())
        return false;
    for (unsigned char c : text)
        if (!std::isdigit(c))
            return false;
    return true;
}

}  // namespace

bool SplitUrl(const std::string& url, UrlParts& out)
{
    // Cleared first, but a later refusal can leave it partly filled, so the result counts only
    // when true is returned.
    out = UrlParts{};
    if (url.empty())
        return false;
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7F)
            return false;

    // Only plain HTTP is spoken: another scheme must not be fetched as if it were HTTP.
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd != std::string::npos) {
        std::string scheme = url.substr(0, schemeEnd);
        for (char& c : scheme)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (scheme != "http")
            return false;
        // The host follows "://" at once: an empty one must not let the next segment pass for it.
        const std::size_t hostStart = schemeEnd + 3;
        if (hostStart >= url.size() || url[hostStart] == '/')
            return false;
    }
    const auto tokens = tokenize(url, "/", true, "");
    if (tokens.empty())
        return false;
    const std::string& hostPortToken = tokens.size() >= 2 ? tokens[1] : tokens[0];
    // Nor may the port pass for an empty host.
    if (hostPortToken.size() > kMaxUrlHostPort || hostPortToken.front() == ':')
        return false;

    // tokenize throws on an empty text; skipped empty tokens guarantee that this one holds at
    // least one character.
    const auto parts = tokenize(hostPortToken, ":", true, "");
    if (parts.empty())
        return false;
    out.host = parts[0];
    if (parts.size() == 2) {
        // A port that is not a number gives 0, which no connection reaches.
        if (IsAllDigits(parts[1]) && parts[1].size() <= 5) {
            // At most five digits reach stol, so it cannot overflow; 65535 is accepted and 70000
            // refused.
            const long port = std::stol(parts[1]);
            if (port > 65535)
                return false;
            out.port = static_cast<std::uint16_t>(port);
        } else {
            out.port = 0;
        }
    }
    if (out.host.empty())
        return false;
    for (unsigned char c : out.host)
        if (!IsHostChar(c))
            return false;

    for (std::size_t i = 2; i < tokens.size(); ++i)
        out.path += "/" + EncodePathSegment(tokens[i]);
    // Measured on the final text, because encoding turns one byte into three and HostPort adds the
    // default port: a host of 126 characters passes the earlier check but is 129 long with ":80".
    if (out.path.size() > kMaxUrlPath || out.HostPort().size() > kMaxUrlHostPort)
        return false;
    return true;
}

bool IsSameServer(const UrlParts& a, const UrlParts& b)
{
    // Equal sizes are settled here, so the loop below can index both hosts with one counter.
    if (a.port != b.port || a.host.size() != b.host.size())
        return false;
    for (std::size_t i = 0; i < a.host.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a.host[i])) != std::tolower(static_cast<unsigned char>(b.host[i])))
            return false;
    return true;
}

std::string ResolveLocation(const UrlParts& current, const std::string& location)
{
    if (location.empty())
        return {};
    const std::size_t schemeEnd = location.find("://");
    if (schemeEnd != std::string::npos) {
        bool isScheme = schemeEnd > 0 && std::isalpha(static_cast<unsigned char>(location[0]));
        for (std::size_t i = 0; isScheme && i < schemeEnd; ++i) {
            const unsigned char c = location[i];
            isScheme = std::isalnum(c) || c == '+' || c == '.' || c == '-';
        }
        if (isScheme)
            return location;
    }
    // Must come before the single slash test, which would otherwise append "//host/a" to the
    // current server as a path.
    if (location.rfind("//", 0) == 0)
        return "http:" + location;
    const std::string origin = "http://" + current.HostPort();
    if (location[0] == '/')
        return origin + location;
    // Relative to the current folder; a query alone replaces the current query.
    const std::string pathOnly = current.path.substr(0, current.path.find('?'));
    // From "/a/b?x=1", the location "?y=2" leads to "/a/b?y=2".
    if (location[0] == '?')
        return origin + (pathOnly.empty() ? "/" : pathOnly) + location;
    // The query is already cut off, so a slash inside it cannot be taken for the folder's end.
    // From "/a/b?x=1", "c" leads to "/a/c"; an empty path counts as "/".
    const std::size_t lastSlash = pathOnly.rfind('/');
    const std::string folder = lastSlash == std::string::npos ? "/" : pathOnly.substr(0, lastSlash + 1);
    return origin + folder + location;
}

/*
 * Turns the environment's proxy text into a host and a port, and decides which hosts are reached
 * without it. ReadEnvProxy picks the variable, has ParseProxyUrl take it apart and attaches the
 * no_proxy text unsplit; MatchesNoProxy splits that text on each query and tests the entries one
 * by one with MatchesEntry. Host names pass through NormalHost before they are compared, so plain
 * byte comparisons are enough. Nothing is kept between calls.
 */
#include "port/phone/env_proxy.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "port/win32/system_info.h"

namespace port::phone {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale and bytes above 0x7F
// stay as they are.
std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Lower case, without brackets around an IPv6 address and without a trailing dot.
std::string NormalHost(std::string_view host)
{
    // Blanks go first because the bracket test looks at the outermost characters. "Example.COM."
    // becomes "example.com"; a text of dots alone becomes empty, which callers treat as no host.
    host = Trim(host);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    while (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    return Lower(host);
}

std::optional<int> ParsePort(std::string_view text)
{
    // Five digits at most keep the sum at 99999 or below, so it cannot overflow; the range test
    // afterwards drops 0 and 65536 to 99999.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

// The prefix length of an IPv4 network, 0..32.
std::optional<int> ParseBits(std::string_view text)
{
    if (text.empty() || text.size() > 2)
        return std::nullopt;
    int bits = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        bits = bits * 10 + (c - '0');
    }
    if (bits > 32)
        return std::nullopt;
    return bits;
}

std::optional<in_addr> ParseIpv4(const std::string& text)
{
    in_addr address{};
    // inet_pton takes the full four-part form only, so a short form such as "10.1" is treated as a
    // name, not an address.
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1)
        return std::nullopt;
    return address;
}

std::optional<in6_addr> ParseIpv6(const std::string& text)
{
    in6_addr address{};
    if (::inet_pton(AF_INET6, text.c_str(), &address) != 1)
        return std::nullopt;
    return address;
}

bool MatchesEntry(std::string_view rawEntry, const std::string& host)
{
    std::string_view entry = Trim(rawEntry);
    // The asterisk counts only as the whole entry; within a longer entry it is an ordinary
    // character.
    if (entry == "*")
        return true;
    while (!entry.empty() && entry.front() == '.')
        entry.remove_prefix(1);
    // Neighbouring separators, as in "a, b", produce an empty entry, which matches nothing.
    if (entry.empty())
        return false;

    const std::size_t slash = entry.find('/');
    if (slash != std::string_view::npos) {
        const auto network = ParseIpv4(std::string(entry.substr(0, slash)));
        const auto bits = ParseBits(entry.substr(slash + 1));
        const auto address = ParseIpv4(host);
        if (!network || !address || !bits)
            return false;
        const std::uint32_t mask = *bits == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> *bits);
        return (ntohl(network->s_addr) & mask) == (ntohl(address->s_addr) & mask);
    }

    const std::string name = NormalHost(entry);
    // Comparing the 16 address bytes lets different spellings match, such as "::1" and
    // "0:0:0:0:0:0:0:1".
    if (const auto entryV6 = ParseIpv6(name)) {
        const auto hostV6 = ParseIpv6(host);
        return hostV6 && std::memcmp(&*entryV6, &*hostV6, sizeof(in6_addr)) == 0;
    }
    if (name == host)
        return true;
    // A name covers its subdomains; an address only itself.
    if (ParseIpv4(name) || ParseIpv4(host) || ParseIpv6(host))
        return false;
    return host.size() > name.size() && host.compare(host.size() - name.size(), name.size(), name) == 0 &&
           host[host.size() - name.size() - 1] == '.';
}

const char* FirstSet(const char* first, const char* second)
{
    // A variable that is set but empty counts as unset and lets the second name be tried.
    const char* value = std::getenv(first);
    if (value && *value)
        return value;
    value = std::getenv(second);
    return value && *value ? value : nullptr;
}

}  // namespace

std::optional<EnvProxy> ParseProxyUrl(std::string_view text)
{
    text = Trim(text);
    const std::size_t schemeEnd = text.find("://");
    if (schemeEnd != std::string_view::npos) {
        if (Lower(text.substr(0, schemeEnd)) != "http")
            return std::nullopt;
        text.remove_prefix(schemeEnd + 3);
    }
    std::string_view authority = text.substr(0, text.find_first_of("/?#"));
    // The last "@" ends the credentials, so a password may hold one itself: "u:p@ss@Proxy:3128"
    // leaves "Proxy:3128". This must come before the search for the port, since credentials
    // contain a colon too.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority.remove_prefix(at + 1);

    std::string_view host = authority;
    std::string_view port;
    bool hasPort = false;
    // Colons inside brackets belong to the address: "[::1]:8080" gives the host "::1" and the port
    // text "8080".
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(1, close - 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            hasPort = true;
            port = rest.substr(1);
        }
    } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        // The first colon ends the host, so an IPv6 address without brackets, such as "::1",
        // leaves an empty host and is refused below.
        host = authority.substr(0, colon);
        hasPort = true;
        port = authority.substr(colon + 1);
    }

    EnvProxy proxy;
    proxy.host = NormalHost(host);
    if (proxy.host.empty())
        return std::nullopt;
    // "host:" is the default port, as curl takes it.
    if (hasPort && !port.empty()) {
        // A bad port rejects the whole proxy instead of falling back to the default port.
        const auto number = ParsePort(port);
        if (!number)
            return std::nullopt;
        proxy.port = *number;
    }
    return proxy;
}

std::optional<EnvProxy> ReadEnvProxy()
{
    const char* value = FirstSet("http_proxy", "HTTP_PROXY");
    if (!value)
        return std::nullopt;
    auto proxy = ParseProxyUrl(value);
    if (!proxy) {
        // The text may hold a password: it is never written out.
        port::OutputDebugText("the environment's HTTP proxy cannot be used; connecting directly");
        return std::nullopt;
    }
    if (const char* noProxy = FirstSet("no_proxy", "NO_PROXY"))
        proxy->noProxy = noProxy;
    return proxy;
}

bool MatchesNoProxy(std::string_view noProxy, std::string_view host)
{
    const std::string target = NormalHost(host);
    if (target.empty())
        return false;
    std::size_t start = 0;
    // After a trailing separator start equals the size, which substr still allows; that last pass
    // sees an empty entry.
    while (start <= noProxy.size()) {
        const std::size_t end = noProxy.find_first_of(", \t", start);
        const std::string_view entry =
            noProxy.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (MatchesEntry(entry, target))
            return true;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return false;
}

bool IsLoopbackHost(std::string_view host)
{
    const std::string name = NormalHost(host);
    // ".localhost" has 10 characters, so the size test demands something before the dot.
    if (name == "localhost" || (name.size() > 10 && name.ends_with(".localhost")))
        return true;
    if (const auto v4 = ParseIpv4(name))
        return (ntohl(v4->s_addr) >> 24) == 127;
    if (const auto v6 = ParseIpv6(name))
        return IN6_IS_ADDR_LOOPBACK(&*v6);
    return false;
}

}  // namespace port::phone

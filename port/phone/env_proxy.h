#pragma once
// The HTTP proxy the environment names for every connection, read as curl reads it: http_proxy,
// then HTTP_PROXY, with the hosts of no_proxy (then NO_PROXY) reached directly. Loopback hosts
// never go through it.
#include <optional>
#include <string>
#include <string_view>

namespace port::phone {

// curl's port for a proxy that names none.
inline constexpr int kEnvProxyDefaultPort = 1080;

struct EnvProxy {
    std::string host;  // lower case, without brackets
    int port = kEnvProxyDefaultPort;
    std::string noProxy;  // as the environment gives it

    bool operator==(const EnvProxy&) const = default;
};

// "[http://][user[:password]@]host[:port][/]". Other schemes (https, socks) cannot be spoken
// here and give none, as does a missing host or a port outside 1..65535. Credentials are dropped.
std::optional<EnvProxy> ParseProxyUrl(std::string_view text);

// The proxy of the environment; none when unset or unusable.
std::optional<EnvProxy> ReadEnvProxy();

// True when `host` is reached directly by the no_proxy list: "*", a host name and its
// subdomains (a leading dot is allowed), an IPv4 or IPv6 address, or an IPv4 network "a.b.c.d/n".
// Entries are separated by commas or spaces; case is ignored.
bool MatchesNoProxy(std::string_view noProxy, std::string_view host);

// localhost (and its subdomains), 127.0.0.0/8 and ::1.
bool IsLoopbackHost(std::string_view host);

}  // namespace port::phone

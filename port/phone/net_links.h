#pragma once
// The machine's network adapters and which of them count as a LAN or WLAN link: the connection
// manager bypasses the carrier's proxy while one is up.
#include <string>
#include <vector>

namespace port::phone {

struct NetAdapter {
    std::string name;
    bool up = false;
    bool running = false;  // the adapter has carrier
    bool loopback = false;
    bool pointToPoint = false;  // ppp, tunnels, dial-up
    bool wwan = false;          // a cellular modem
    bool hasAddress = false;    // an IPv4 address or a global IPv6 one
};

// A link of its own: not loopback, not point-to-point, not a cellular modem, up with carrier and
// an address.
bool IsLanAdapter(const NetAdapter& adapter);

// Every adapter of the machine, from getifaddrs, one entry per adapter; empty when it fails.
std::vector<NetAdapter> ListNetAdapters();

}  // namespace port::phone

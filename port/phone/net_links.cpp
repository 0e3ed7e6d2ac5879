/*
 * Builds one record per network adapter and judges whether it counts as a LAN link. getifaddrs can
 * list the same adapter several times, once for each address, so ListNetAdapters merges entries by
 * name and accumulates their flags. IsLanAdapter then decides from the record's fields alone,
 * without asking the system again.
 */
#include "port/phone/net_links.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

namespace port::phone {
namespace {

bool IsUsableIpv6(const in6_addr& address)
{
    // A link-local address can exist without any network configuration, so it does not show that
    // the link leads anywhere.
    if (IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_LINKLOCAL(&address) || IN6_IS_ADDR_UNSPECIFIED(&address))
        return false;
    return true;
}

// The kernel names cellular modems in the device's uevent.
bool IsWwanDevice(const std::string& name)
{
    // The name becomes one path component below, so anything that would lead out of the directory
    // is refused. A uevent file that cannot be opened yields no lines and thus false.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return false;
    std::ifstream uevent(std::filesystem::path("/sys/class/net") / name / "uevent");
    std::string line;
    while (std::getline(uevent, line)) {
        if (line == "DEVTYPE=wwan")
            return true;
    }
    return false;
}

struct IfAddrsFree {
    void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

}  // namespace

bool IsLanAdapter(const NetAdapter& adapter)
{
    return !adapter.loopback && !adapter.pointToPoint && !adapter.wwan && adapter.up && adapter.running &&
           adapter.hasAddress;
}

std::vector<NetAdapter> ListNetAdapters()
{
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0)
        return {};
    const std::unique_ptr<ifaddrs, IfAddrsFree> list(raw);

    std::vector<NetAdapter> adapters;
    for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
        if (!entry->ifa_name)
            continue;
        const std::string name = entry->ifa_name;
        auto found = std::find_if(adapters.begin(), adapters.end(), [&](const NetAdapter& a) { return a.name == name; });
        if (found == adapters.end()) {
            NetAdapter adapter;
            adapter.name = name;
            // Looked up only at the first entry of a name, because it reads a file.
            adapter.wwan = IsWwanDevice(name);
            adapters.push_back(adapter);
            // push_back may move the elements, so the iterator is taken afresh.
            found = adapters.end() - 1;
        }
        const unsigned flags = entry->ifa_flags;
        found->up = found->up || (flags & IFF_UP) != 0;
        found->running = found->running || (flags & IFF_RUNNING) != 0;
        found->loopback = found->loopback || (flags & IFF_LOOPBACK) != 0;
        found->pointToPoint = found->pointToPoint || (flags & IFF_POINTOPOINT) != 0;
        // An entry may carry no address; its flags have been counted by now.
        if (!entry->ifa_addr)
            continue;
        if (entry->ifa_addr->sa_family == AF_INET) {
            found->hasAddress = true;
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            if (IsUsableIpv6(address->sin6_addr))
                found->hasAddress = true;
        }
    }
    return adapters;
}

}  // namespace port::phone

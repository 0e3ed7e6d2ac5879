#pragma once
// The handset's connection platform, as far as the connection manager needs it: the destinations
// and data connections of its connection manager, the configuration it keeps for them (proxy
// entries, connection entries, destinations), the remote-access connections, the cradle, the
// network adapters, and the proxy the system applies to every connection. Tests install a fake;
// SystemConnPlatform is the Linux default.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "port/phone/net_links.h"
#include "port/phone/env_proxy.h"

namespace port::phone {

// A data connection held through the platform; 0 holds none.
using ConnHandle = std::uint64_t;

// The status a held connection reports when it is up.
inline constexpr int kConnStatusConnected = 16;
// The connection kind of a cellular connection in the detailed status.
inline constexpr int kConnKindCellular = 1;

// A destination network: its id is a GUID text in braces.
struct ConnDestination {
    std::wstring id;
    std::wstring description;
};

struct MappedDestination {
    std::wstring id;
    std::uint32_t nextIndex = 0;
};

struct EstablishResult {
    bool ok = false;
    ConnHandle handle = 0;
    int status = 0;
};

// One connection in the platform's detailed status list.
struct ConnStatusEntry {
    int kind = 0;
    int status = 0;
    std::wstring description;
    std::wstring destinationId;
};

// The stored configuration, as the platform keeps it.
struct ProxyEntryConfig {
    std::wstring name;
    std::wstring sourceId;
    std::wstring destinationId;
    bool enabled = false;
    int type = -1;
    std::wstring proxy;  // "host:port"
};

struct ConnectionEntryConfig {
    std::wstring name;
    std::wstring destinationId;
    bool enabled = false;
    int entryType = -1;
};

struct DestinationConfig {
    std::wstring keyName;
    std::wstring destinationId;
};

struct ConnConfig {
    std::vector<ProxyEntryConfig> proxies;
    std::vector<ConnectionEntryConfig> connections;
    std::vector<DestinationConfig> destinations;
};

// A remote-access connection that is up.
struct RasConnection {
    std::wstring name;
    ConnHandle handle = 0;
};

// What a remote-access entry says about its carrier.
struct RasEntryInfo {
    std::wstring accessPointName;  // empty when the entry has none
    std::wstring dialUserName;
};

class ConnPlatform {
public:
    virtual ~ConnPlatform() = default;

    // The platform's own rules for built-in destinations and the default connection.
    virtual bool IsPocketPC() = 0;

    // --- the connection manager
    // False past the last destination.
    virtual bool EnumDestination(std::uint32_t index, ConnDestination* destination) = 0;
    // The destination that reaches `url`, for the mapping index `index`; none past the last.
    virtual std::optional<MappedDestination> MapUrl(const std::wstring& url, std::uint32_t index) = 0;
    // Brings the destination's connection up; blocks up to `timeout`, and ends early (failed)
    // once `stop` is requested.
    virtual EstablishResult Establish(const std::wstring& destinationId, std::chrono::milliseconds timeout,
                                      std::stop_token stop) = 0;
    // Lets go of a held connection; the platform may keep it up for `cacheSeconds`.
    virtual void Release(ConnHandle handle, int cacheSeconds) = 0;
    virtual int Status(ConnHandle handle) = 0;
    // The detailed status of every connection; none when the platform cannot tell.
    virtual std::optional<std::vector<ConnStatusEntry>> QueryDetailedStatus() = 0;

    // --- configuration and remote access
    virtual ConnConfig ReadConfig() = 0;
    virtual std::vector<RasConnection> RasConnections() = 0;
    virtual std::optional<RasEntryInfo> RasEntry(const std::wstring& entryName) = 0;
    // The destination the system uses by default (a GUID text); none when it names none.
    virtual std::optional<std::wstring> ExternalPathDestination() = 0;
    virtual bool IsCradled() = 0;
    // The desktop pass-through network's destination id.
    virtual std::optional<std::wstring> DesktopPassThroughDestination() = 0;

    // --- adapters and the system's proxy
    virtual std::vector<NetAdapter> Adapters() = 0;
    // The proxy every connection of this system goes through; none for direct.
    virtual std::optional<EnvProxy> SystemProxy() = 0;
};

// The Linux default: no connection manager of its own (every destination is the system's own
// network, always up: the system routes), no stored entries, link state from getifaddrs and the
// proxy from the environment.
ConnPlatform& SystemConnPlatform();

}  // namespace port::phone

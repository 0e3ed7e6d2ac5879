#pragma once
// The connection platform's stored configuration as the connection manager looks it up: proxy
// entries, connection entries and destinations, the connection that is up, the default one, and
// whether the handset is cradled. Lookups and refreshes are serialised by the registry's own lock;
// they never call out of it.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "port/phone/conn_platform.h"

struct ProxyEntry {
    std::wstring sourceId;
    std::wstring destinationId;
    std::wstring proxy;  // "host:port"; only entries of type 1 and 2 carry one
    std::wstring name;
    bool enabled = false;
    int type = -1;
};

struct ConnectionEntry {
    std::wstring name;
    std::wstring destinationId;
    std::wstring carrier;  // upper case, e.g. "CMWAP"; empty when unknown
    bool enabled = false;
    int entryType = -1;
};

struct DestinationEntry {
    std::wstring name;
    std::wstring destinationId;
};

struct ConnInfoRecord {
    ProxyEntry proxy;
    ConnectionEntry connection;
    DestinationEntry destination;
};

class CConnRegistry {
public:
    explicit CConnRegistry(port::phone::ConnPlatform& platform);
    CConnRegistry(const CConnRegistry&) = delete;
    CConnRegistry& operator=(const CConnRegistry&) = delete;

    // Reads the stored entries again.
    void Refresh();

    // By a destination's name or id (or a platform destination's description): the destination,
    // its proxy entry and its connection entry. True when the destination was found.
    bool FindByDestination(const std::wstring& nameOrId, ConnInfoRecord& record);
    // By a connection entry's name: true when the entry and its destination were found.
    bool FindByConnection(const std::wstring& entryName, ConnInfoRecord& record);
    // The cellular connection that is up; `handle` gets its remote-access handle when it came
    // from there.
    bool FindActive(ConnInfoRecord& record, port::phone::ConnHandle* handle = nullptr);
    // The system's default connection.
    bool FindDefault(ConnInfoRecord& record);
    bool IsCradled();
    // The desktop pass-through network's destination, only while cradled.
    std::optional<std::wstring> GetDtptDestination();
    // The carrier of a remote-access entry: its access point name in upper case, else one named
    // by the dial-up user name.
    std::optional<std::wstring> GetCarrierName(const std::wstring& rasEntryName);

    // The CDMA carrier's dial-up user names (a setting; none by default).
    void SetCdmaUserNames(const std::wstring& netUser, const std::wstring& wapUser);

private:
    void Load();
    std::optional<std::wstring> CarrierOf(const std::wstring& rasEntryName);
    const DestinationEntry* FindDestination(const std::wstring& nameOrId) const;
    const ConnectionEntry* FindConnection(const std::wstring& nameOrId) const;
    const ProxyEntry* FindProxy(const std::wstring& destinationId) const;
    bool FindByDestinationLocked(const std::wstring& nameOrId, ConnInfoRecord& record);
    bool FindByConnectionLocked(const std::wstring& entryName, ConnInfoRecord& record);

    port::phone::ConnPlatform& m_platform;
    std::mutex m_mutex;
    std::vector<ProxyEntry> m_proxies;
    std::vector<ConnectionEntry> m_connections;
    std::vector<DestinationEntry> m_destinations;
    std::wstring m_cdmaNetUser;
    std::wstring m_cdmaWapUser;
};

// GUID texts compare without regard to case.
bool SameDestinationId(const std::wstring& a, const std::wstring& b);

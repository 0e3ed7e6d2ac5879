/*
 * Keeps a copy of the platform's stored proxies, connections and destinations, and joins them into
 * one ConnInfoRecord per lookup. Refresh replaces the copy through Load; the Find methods match
 * entries by destination id or name, while FindActive and FindDefault first ask the platform or
 * the proxy list which entry is meant. The public calls take m_mutex and the helpers they share
 * expect it to be held. FindDestination, FindConnection and FindProxy return pointers into the
 * lists, which the next Load invalidates, so results leave the class as copies.
 */
#include "platform/conn_registry.h"

#include <algorithm>

namespace {

// Changes a to z alone, whatever the locale, so other letters must match exactly.
wchar_t AsciiUpper(wchar_t c)
{
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

std::wstring Upper(const std::wstring& text)
{
    std::wstring out = text;
    std::transform(out.begin(), out.end(), out.begin(), AsciiUpper);
    return out;
}

bool Contains(const std::wstring& text, const wchar_t* part)
{
    return text.find(part) != std::wstring::npos;
}

}  // namespace

// Ids that differ in letter case alone are the same. Two empty ids also compare equal, which is
// why the lookups below must turn away an empty key first.
bool SameDestinationId(const std::wstring& a, const std::wstring& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return AsciiUpper(x) == AsciiUpper(y); });
}

CConnRegistry::CConnRegistry(port::phone::ConnPlatform& platform) : m_platform(platform) {}

// Carriers already stored with the connections keep their value until the next Refresh, since Load
// works them out; GetCarrierName uses the new names at once.
void CConnRegistry::SetCdmaUserNames(const std::wstring& netUser, const std::wstring& wapUser)
{
    std::lock_guard lock(m_mutex);
    m_cdmaNetUser = netUser;
    m_cdmaWapUser = wapUser;
}

void CConnRegistry::Refresh()
{
    std::lock_guard lock(m_mutex);
    Load();
}

void CConnRegistry::Load()
{
    const port::phone::ConnConfig config = m_platform.ReadConfig();

    m_proxies.clear();
    for (const auto& stored : config.proxies) {
        ProxyEntry entry;
        entry.name = stored.name;
        entry.sourceId = stored.sourceId;
        entry.destinationId = stored.destinationId;
        entry.enabled = stored.enabled;
        entry.type = stored.type;
        // Other types keep an empty proxy text, which ChooseProxyFor treats as having no proxy
        // even when the entry is enabled.
        if (entry.type == 1 || entry.type == 2)
            entry.proxy = stored.proxy;
        m_proxies.push_back(std::move(entry));
    }

    m_connections.clear();
    for (const auto& stored : config.connections) {
        ConnectionEntry entry;
        entry.name = stored.name;
        entry.destinationId = stored.destinationId;
        entry.enabled = stored.enabled;
        entry.entryType = stored.entryType;
        // An unknown carrier is stored as empty text.
        entry.carrier = CarrierOf(stored.name).value_or(std::wstring());
        m_connections.push_back(std::move(entry));
    }

    // Listed once before the loop, so that the platform is not enumerated again for each stored
    // destination.
    std::vector<port::phone::ConnDestination> known;
    port::phone::ConnDestination destination;
    for (std::uint32_t index = 0; m_platform.EnumDestination(index, &destination); ++index)
        known.push_back(destination);
    m_destinations.clear();
    for (const auto& stored : config.destinations) {
        DestinationEntry entry;
        entry.destinationId = stored.destinationId;
        // The key name stands in until a platform destination with the same id supplies its
        // description, which is the name shown in the settings.
        entry.name = stored.keyName;
        for (const auto& platformDestination : known) {
            if (SameDestinationId(platformDestination.id, stored.destinationId)) {
                entry.name = platformDestination.description;
                break;
            }
        }
        m_destinations.push_back(std::move(entry));
    }
}

// The access point name wins, in capitals: "cmwap" gives CMWAP, and an unfamiliar "internet" gives
// INTERNET. Without one the dial-up user decides: "wap" gives CTWAP and "card" gives CTNET, as do
// the names from SetCdmaUserNames. The result is null when the entry is missing, has neither, or
// has a user that is not recognised.
std::optional<std::wstring> CConnRegistry::CarrierOf(const std::wstring& rasEntryName)
{
    const auto entry = m_platform.RasEntry(rasEntryName);
    if (!entry)
        return std::nullopt;
    if (!entry->accessPointName.empty())
        return Upper(entry->accessPointName);
    const std::wstring user = Upper(entry->dialUserName);
    if (user.empty())
        return std::nullopt;
    // The configured name is tested for being set, so an unset one takes no part in the match.
    if (user == L"WAP" || (!m_cdmaWapUser.empty() && user == Upper(m_cdmaWapUser)))
        return std::wstring(L"CTWAP");
    if (user == L"CARD" || (!m_cdmaNetUser.empty() && user == Upper(m_cdmaNetUser)))
        return std::wstring(L"CTNET");
    return std::nullopt;
}

std::optional<std::wstring> CConnRegistry::GetCarrierName(const std::wstring& rasEntryName)
{
    std::lock_guard lock(m_mutex);
    return CarrierOf(rasEntryName);
}

// The first match wins. Ids ignore letter case, but names must match exactly.
const DestinationEntry* CConnRegistry::FindDestination(const std::wstring& nameOrId) const
{
    if (nameOrId.empty())
        return nullptr;
    for (const auto& entry : m_destinations) {
        if (SameDestinationId(entry.destinationId, nameOrId) || entry.name == nameOrId)
            return &entry;
    }
    return nullptr;
}

// Disabled entries are passed over. The first match of type 2 wins at once; without one, the last
// match does. Matches of types 1, 1, 2 give the third, and types 1, 1 the second.
const ConnectionEntry* CConnRegistry::FindConnection(const std::wstring& nameOrId) const
{
    if (nameOrId.empty())
        return nullptr;
    const ConnectionEntry* found = nullptr;
    for (const auto& entry : m_connections) {
        if (!entry.enabled || !(SameDestinationId(entry.destinationId, nameOrId) || entry.name == nameOrId))
            continue;
        if (entry.entryType == 2)
            return &entry;
        found = &entry;
    }
    return found;
}

// A type 1 entry is preferred to type 2 wherever it stands in the list, and the id may be either
// end of the entry. Whether the proxy is enabled is not looked at here; ChooseProxyFor does that.
const ProxyEntry* CConnRegistry::FindProxy(const std::wstring& destinationId) const
{
    if (destinationId.empty())
        return nullptr;
    for (const int type : {1, 2}) {
        for (const auto& entry : m_proxies) {
            if (entry.type == type && (SameDestinationId(entry.sourceId, destinationId) ||
                                       SameDestinationId(entry.destinationId, destinationId)))
                return &entry;
        }
    }
    return nullptr;
}

// A destination is required, while its proxy and connection are optional and stay at their
// defaults when not found. The record is written on success alone, so a caller's earlier one
// survives a miss.
bool CConnRegistry::FindByDestinationLocked(const std::wstring& nameOrId, ConnInfoRecord& record)
{
    const DestinationEntry* destination = FindDestination(nameOrId);
    if (!destination && !nameOrId.empty()) {
        // The text may be a platform destination's description: try again with its id.
        port::phone::ConnDestination known;
        for (std::uint32_t index = 0; m_platform.EnumDestination(index, &known); ++index) {
            if (known.description == nameOrId) {
                destination = FindDestination(known.id);
                break;
            }
        }
    }
    if (!destination)
        return false;
    ConnInfoRecord found;
    found.destination = *destination;
    if (const ProxyEntry* proxy = FindProxy(destination->destinationId))
        found.proxy = *proxy;
    if (const ConnectionEntry* connection = FindConnection(destination->destinationId))
        found.connection = *connection;
    record = std::move(found);
    return true;
}

bool CConnRegistry::FindByDestination(const std::wstring& nameOrId, ConnInfoRecord& record)
{
    std::lock_guard lock(m_mutex);
    return FindByDestinationLocked(nameOrId, record);
}

// Stricter than the lookup by destination: it needs an enabled connection and a stored destination
// for it, or the record is left untouched.
bool CConnRegistry::FindByConnectionLocked(const std::wstring& entryName, ConnInfoRecord& record)
{
    const ConnectionEntry* connection = FindConnection(entryName);
    if (!connection)
        return false;
    const DestinationEntry* destination = FindDestination(connection->destinationId);
    if (!destination)
        return false;
    ConnInfoRecord found;
    found.connection = *connection;
    found.destination = *destination;
    if (const ProxyEntry* proxy = FindProxy(connection->destinationId))
        found.proxy = *proxy;
    record = std::move(found);
    return true;
}

bool CConnRegistry::FindByConnection(const std::wstring& entryName, ConnInfoRecord& record)
{
    std::lock_guard lock(m_mutex);
    return FindByConnectionLocked(entryName, record);
}

// Asks the detailed status first and falls back to the remote access list. The first source
// supplies no handle and reports 0; the second passes on the handle of the connection it found.
bool CConnRegistry::FindActive(ConnInfoRecord& record, port::phone::ConnHandle* handle)
{
    std::lock_guard lock(m_mutex);
    if (const auto connections = m_platform.QueryDetailedStatus()) {
        for (const auto& connection : *connections) {
            if (connection.kind != port::phone::kConnKindCellular ||
                connection.status != port::phone::kConnStatusConnected)
                continue;
            const auto carrier = CarrierOf(connection.description);
            // A connected cellular link whose carrier cannot be told ends this search, and the
            // remote access list below gets its turn.
            if (!carrier)
                break;
            ConnInfoRecord found;
            if (!FindByConnectionLocked(connection.description, found)) {
                // A link missing from the stored configuration is still reported, with its name
                // and destination id but no destination name.
                found.connection.name = connection.description;
                found.destination.destinationId = connection.destinationId;
            }
            // The carrier just read replaces the one stored at the last Refresh, which may be out
            // of date.
            found.connection.carrier = *carrier;
            record = std::move(found);
            if (handle)
                *handle = 0;
            return true;
        }
    }
    // Remote access: a USB or DMA link is the desktop, never the cellular connection.
    for (const auto& connection : m_platform.RasConnections()) {
        if (Contains(connection.name, L"DMA") || Contains(connection.name, L"USB"))
            continue;
        // A connection the configuration does not know is passed over and the next one is tried.
        if (FindByConnectionLocked(connection.name, record)) {
            if (handle)
                *handle = connection.handle;
            return true;
        }
    }
    return false;
}

// Off the Pocket PC the platform names the destination itself. On it, the choice falls on the
// first enabled "HTTP-" proxy entry of type 0, else on the last enabled one of another type: types
// 1, 0, 2 give the second, and types 1, 2 the second as well.
bool CConnRegistry::FindDefault(ConnInfoRecord& record)
{
    std::lock_guard lock(m_mutex);
    if (!m_platform.IsPocketPC()) {
        const auto id = m_platform.ExternalPathDestination();
        return id && FindByDestinationLocked(Upper(*id), record);
    }
    const ProxyEntry* chosen = nullptr;
    for (const auto& entry : m_proxies) {
        // rfind with position 0 tests the beginning of the name alone.
        if (!entry.enabled || entry.name.rfind(L"HTTP-", 0) != 0)
            continue;
        chosen = &entry;
        if (entry.type == 0)
            break;
    }
    if (!chosen)
        return false;
    // The source end of the proxy entry names the network to connect to, so the destination and
    // the connection are both looked up by it.
    const DestinationEntry* destination = FindDestination(chosen->sourceId);
    if (!destination)
        return false;
    ConnInfoRecord found;
    found.proxy = *chosen;
    found.destination = *destination;
    if (const ConnectionEntry* connection = FindConnection(chosen->sourceId))
        found.connection = *connection;
    record = std::move(found);
    return true;
}

bool CConnRegistry::IsCradled()
{
    std::lock_guard lock(m_mutex);
    return m_platform.IsCradled();
}

std::optional<std::wstring> CConnRegistry::GetDtptDestination()
{
    std::lock_guard lock(m_mutex);
    // Null out of the cradle is what lets PlanLocked go on to FindDefault.
    if (!m_platform.IsCradled())
        return std::nullopt;
    return m_platform.DesktopPassThroughDestination();
}

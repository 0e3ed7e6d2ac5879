// The connection manager's choices: the proxy for a connection by its carrier, and the access
// point the user picked from the labels of EnumConnections.
#include <arpa/inet.h>

#include <cstring>
#include <optional>

#include "platform/conn_manager.h"

namespace {

// Turns a connection's stored record into a proxy and connection type, and turns the label a user
// picked into a destination to dial. ChooseProxyFor works on copies, and ChooseProxyLocked and
// TakeAsDirectLocked store its answer in the manager. SetAccessPoint merely records a label;
// ResolvePendingChoiceLocked looks it up during the next plan, first in the labels of the last
// listing and then in the registry. The methods ending in Locked rely on the caller holding
// m_mutex.
struct HostPort {
    std::string host;
    int port = 80;
};

// "a.b.c.d[:port]" of a proxy entry; a name, or anything but an IPv4 address, is refused. A
// port that is missing or not 1..65535 is 80.
std::optional<HostPort> ParseEntryProxy(const std::wstring& text)
{
    std::string narrow;
    for (wchar_t c : text) {
        // One space, control or non-ASCII character refuses the whole text, which also makes the
        // narrowing cast below lossless.
        if (c <= 0x20 || c >= 0x7F)
            return std::nullopt;
        narrow += static_cast<char>(c);
    }
    const std::size_t colon = narrow.find(':');
    HostPort parsed;
    parsed.host = narrow.substr(0, colon);
    in_addr address{};
    if (parsed.host.empty() || ::inet_pton(AF_INET, parsed.host.c_str(), &address) != 1)
        return std::nullopt;
    if (colon != std::string::npos) {
        const std::string digits = narrow.substr(colon + 1);
        int port = 0;
        bool valid = !digits.empty() && digits.size() <= 5;
        for (char c : digits) {
            valid = valid && c >= '0' && c <= '9';
            if (valid)
                port = port * 10 + (c - '0');
        }
        if (valid && port >= 1 && port <= 65535)
            parsed.port = port;
    }
    return parsed;
}

bool IsSystemChoice(const std::wstring& label)
{
    return label.empty() || label == L"系统连接";
}

}  // namespace

// Null resets host and port together, but a text changes the host alone, so a caller must set the
// port as well. An ignored text leaves the former host in place.
void ProxySetting::SetHost(const char* text)
{
    if (!text) {
        host = kGatewayHost;
        port = 80;
        return;
    }
    const std::size_t length = std::strlen(text);
    if (length == 0 || length > static_cast<std::size_t>(kMaxHostChars))
        return;
    host.assign(text, length);
}

ProxyRoute ProxySetting::Route() const
{
    return ProxyRoute{useProxy, lanUp, host, port, false, {}};
}

ProxyChoice ChooseProxyFor(const ConnInfoRecord& info, const ProxySetting& current, bool accessPointChosen,
                           bool cradled)
{
    ProxyChoice choice;
    choice.proxy = current;
    ProxySetting& proxy = choice.proxy;
    const std::wstring& carrier = info.connection.carrier;
    if (carrier == L"UNINET" || carrier == L"CMNET" || carrier == L"CTNET") {
        proxy.useProxy = false;
    } else if (carrier == L"UNIWAP" || carrier == L"CMWAP") {
        proxy.useProxy = true;
        proxy.SetHost(ProxySetting::kGatewayHost);
        proxy.SetPort(80);
    } else if (carrier == L"CTWAP") {
        proxy.useProxy = true;
        proxy.SetHost("10.0.0.200");
        proxy.SetPort(80);
    } else if (info.proxy.enabled && !info.proxy.proxy.empty()) {
        const auto entry = ParseEntryProxy(info.proxy.proxy);
        // An entry that cannot be parsed means a direct connection, not the former proxy.
        proxy.useProxy = entry.has_value();
        if (entry) {
            proxy.SetHost(entry->host.c_str());
            proxy.SetPort(entry->port);
        }
    } else {
        proxy.useProxy = false;
    }

    // Comes last so that it overrides a proxy chosen by carrier above.
    if (!accessPointChosen && cradled) {
        proxy.useProxy = false;
        choice.type = CONNTYPE_DESKTOP;
    } else {
        choice.type = proxy.UsesProxy() ? CONNTYPE_WAP_PROXY : CONNTYPE_CELLULAR;
    }
    return choice;
}

void CConnManager::ChooseProxyLocked()
{
    const ProxyChoice choice = ChooseProxyFor(m_info, m_proxy, !m_chosen.name.empty(), m_registry.IsCradled());
    m_proxy = choice.proxy;
    m_connType = choice.type;
}

// A connection the stored configuration does not know (the system's own network) goes direct.
void CConnManager::TakeAsDirectLocked()
{
    // The blank record stands in for m_info, which is not changed; a cradled handset without a
    // choice still gets the desktop type.
    const ProxyChoice choice =
        ChooseProxyFor(ConnInfoRecord{}, m_proxy, !m_chosen.name.empty(), m_registry.IsCradled());
    m_proxy = choice.proxy;
    m_connType = choice.type;
}

bool CConnManager::IsCustomName(const std::wstring& name)
{
    return name != L"CMNET" && name != L"CTNET";
}

// ------------------------------------------------------------------ access points

void CConnManager::SetAccessPoint(const std::wstring& label)
{
    std::lock_guard lock(m_mutex);
    m_chosenLabel = label;
    if (IsSystemChoice(label)) {
        // The held connection stays: it is as good as any for the system's choice.
        m_chosen = Choice{};
        // Also drops an earlier choice that was still waiting to be resolved.
        m_choicePending = false;
        return;
    }
    // Resolving may list the platform's destinations, so it is left to the connecting thread. If
    // two labels are set before the next plan, just the second is resolved.
    m_choicePending = true;
}

std::wstring CConnManager::ResolveAccessPoint(const std::wstring& label)
{
    std::lock_guard lock(m_mutex);
    m_registry.Refresh();
    return ResolveLocked(label).name;
}

void CConnManager::ResolvePendingChoiceLocked()
{
    if (!m_choicePending)
        return;
    m_choicePending = false;
    m_chosen = ResolveLocked(m_chosenLabel);
    // No link changed here: the call is used to let go of the held connection and to set
    // m_reevaluate.
    if (!m_chosen.name.empty() && m_chosen.name != m_currentName)
        OnLinkChangedLocked(false);
}

CConnManager::Choice CConnManager::ResolveLocked(const std::wstring& label)
{
    if (IsSystemChoice(label))
        return {};
    auto listed = m_labels.find(label);
    if (listed == m_labels.end()) {
        // Null rebuilds m_labels without collecting a list.
        ListLabelsLocked(nullptr);
        listed = m_labels.find(label);
    }
    if (listed != m_labels.end())
        return listed->second;
    // A label the list does not show (a destination that went, or an older settings file): a
    // destination of that whole name, else the name after a carrier prefix.
    ConnInfoRecord found;
    if (m_registry.FindByDestination(label, found))
        return Choice{found.destination.name, found.destination.destinationId};
    const std::size_t dash = label.find(L'-');
    // Splits at the first dash: "CMWAP-My-Net" gives "My-Net", and a label that starts with a dash
    // is kept whole.
    if (dash != std::wstring::npos && dash > 0)
        return Choice{label.substr(dash + 1), {}};
    return Choice{label, {}};
}

void CConnManager::ListLabelsLocked(std::vector<std::wstring>* labels)
{
    m_labels.clear();
    port::phone::ConnDestination destination;
    for (std::uint32_t index = 0; m_platform.EnumDestination(index, &destination); ++index) {
        if (IsBuiltinDestination(destination.id))
            continue;
        ConnInfoRecord found;
        const std::wstring carrier =
            m_registry.FindByDestination(destination.id, found) ? found.connection.carrier : std::wstring();
        const std::wstring label = carrier.empty() ? destination.description : carrier + L"-" + destination.description;
        // When two destinations produce the same label, emplace keeps the first one's id, though
        // the caller's list shows the label twice.
        m_labels.emplace(label, Choice{destination.description, destination.id});
        if (labels)
            labels->push_back(label);
    }
}

std::vector<std::wstring> CConnManager::EnumConnections()
{
    std::lock_guard lock(m_mutex);
    m_registry.Refresh();
    std::vector<std::wstring> labels{std::wstring()};
    ListLabelsLocked(&labels);
    return labels;
}

#pragma once
// Makes sure a data connection exists before an HTTP connection opens its socket, chooses whether
// requests go straight to the server or through a carrier's gateway proxy, keeps the user's
// choice of access point, and lists the access points for the settings. It is the route provider
// of platform/net_route.h; g_ConnManager is the one the program installs.
//
// Threads: HTTP connection threads ask for routes, the user-interface thread sets the access point,
// lists the connections and shuts the manager down. One lock guards the state and is held only
// for short bookkeeping, never while a connection is being brought up: one thread at a time
// establishes (outside the lock) and the others wait for it, each until its own stop is requested.
// The user-interface calls never wait for a connection attempt.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/conn_registry.h"
#include "platform/net_link_monitor.h"
#include "platform/net_route.h"
#include "port/phone/conn_platform.h"

// The carrier proxy the manager settled on. Connections only ever see a copy (ProxyRoute).
struct ProxySetting {
    static constexpr const char* kGatewayHost = "10.0.0.172";
    static constexpr int kMaxHostChars = 15;

    bool useProxy = false;
    bool lanUp = false;  // a LAN link is up, so the proxy is bypassed
    std::string host = kGatewayHost;
    int port = 80;

    // Null: the carrier gateway with port 80. An empty text, or one longer than an IPv4 address
    // can be, is ignored.
    void SetHost(const char* text);
    void SetPort(int value) { port = value; }
    bool UsesProxy() const { return useProxy && !lanUp; }
    ProxyRoute Route() const;
};

struct ProxyChoice {
    ProxySetting proxy;
    int type = CONNTYPE_NONE;
};

// The proxy and connection type for a connection, by its entry's carrier: the carriers' own
// gateways, else the entry's enabled proxy "a.b.c.d[:port]" (port 80 when it names none), else
// direct. A cradled handset with no chosen access point goes direct through the desktop.
ProxyChoice ChooseProxyFor(const ConnInfoRecord& info, const ProxySetting& current, bool accessPointChosen,
                           bool cradled);

class CConnManager : public CNetRouteProvider {
public:
    static constexpr std::chrono::milliseconds kEstablishTimeout{30000};
    static constexpr std::uint64_t kIdleReleaseMs = 30000;
    static constexpr int kIdleCacheSeconds = 1200;
    static constexpr std::uint32_t kMapUrlTries = 10;
    static constexpr std::uint32_t kEnumTries = 20;

    explicit CConnManager(port::phone::ConnPlatform& platform = port::phone::SystemConnPlatform());
    ~CConnManager() override;
    CConnManager(const CConnManager&) = delete;
    CConnManager& operator=(const CConnManager&) = delete;

    // Brings a connection up when none is: 0 none, 1 already up, 2 made now; with the route to
    // use. Ends with 0 once the request's stop is requested or the manager is shut down.
    RouteSnapshot EnsureConnected(const RouteRequest& request) override;
    int EnsureConnected(bool allowProbe);
    int GetConnectionType();
    // The route a connection would take now.
    ProxyRoute GetProxyRoute();

    void SetLanLinkState(bool up);
    bool GetLanLinkState();
    // The destination name of the cellular connection that is up; empty when none.
    std::wstring GetActiveConnectionName();
    std::wstring GetCurrentConnectionName();

    // The access point the user chose, as a label of EnumConnections (empty or "系统连接": the
    // system's choice). Only recorded: the next connection attempt drops a connection to another
    // access point and connects to this one.
    void SetAccessPoint(const std::wstring& label);
    // The destination name a label stands for (empty for the system's choice).
    std::wstring ResolveAccessPoint(const std::wstring& label);
    // A LAN link came up or went: lets go of the held connection; when it went, the next attempt
    // checks the connection against the user's choice.
    void OnLinkChanged(bool up);
    // The labels for the settings: an empty one (the system's choice) first, then one per
    // destination, "CARRIER-name" when its connection has a carrier, else the name.
    std::vector<std::wstring> EnumConnections();
    // Neither "CMNET" nor "CTNET".
    static bool IsCustomName(const std::wstring& name);

    // The main window calls Init when it is created (after a Shutdown it lets connections be made
    // again) and Shutdown when it is destroyed: Shutdown lets go of the connection, ends any
    // attempt in flight and returns without waiting for it.
    void Init();
    void Shutdown();
    // Lets go of the connection (kept up by the platform for a while) when no attempt asked for it
    // for more than 30 s. Returns 1.
    int ReleaseIfIdle();

private:
    struct Choice {
        std::wstring name;
        std::wstring destinationId;  // empty when only the name is known
    };
    struct Plan {
        bool done = false;
        int result = 0;
        std::wstring target;
    };
    struct ProbeOutcome {
        bool connected = false;
        port::phone::EstablishResult result;
        std::wstring target;
        std::wstring name;
        bool skippedCarrierNet = false;
    };

    void SetLanLinkStateLocked(bool up);
    void OnLinkChangedLocked(bool up);
    void ApplyLinkChange(LinkChange change);
    bool QueryConnectionLocked();
    void ReleaseLocked(int cacheSeconds);
    void ForgetLocked();
    void ChooseProxyLocked();
    void TakeAsDirectLocked();
    void ResolvePendingChoiceLocked();
    Choice ResolveLocked(const std::wstring& label);
    void ListLabelsLocked(std::vector<std::wstring>* labels);
    bool IsBuiltinDestination(const std::wstring& id);
    bool SkipsDestination(const std::wstring& id, int connType, bool* skippedCarrierNet);
    Plan PlanLocked();
    RouteSnapshot EstablishAndApply(std::unique_lock<std::mutex>& lock, const std::wstring& target,
                                    const RouteRequest& request);
    ProbeOutcome ProbeAndConnect(int connType, std::stop_token stop);
    RouteSnapshot SnapshotLocked(int result);

    port::phone::ConnPlatform& m_platform;
    CConnRegistry m_registry;

    std::mutex m_mutex;
    std::condition_variable_any m_establishDone;
    CNetLinkMonitor m_monitor;
    bool m_lanLinkState = false;
    bool m_monitorOpened = false;
    bool m_reevaluate = true;
    std::uint64_t m_lastCheckMs = 0;
    port::phone::ConnHandle m_handle = 0;
    std::wstring m_connectTarget;
    bool m_proxyActive = false;
    int m_connType = CONNTYPE_NONE;
    int m_probeStatus = 2;
    ProxySetting m_proxy;
    std::wstring m_chosenLabel;
    bool m_choicePending = false;
    Choice m_chosen;
    std::wstring m_currentName;
    ConnInfoRecord m_info;
    std::map<std::wstring, Choice> m_labels;  // from the last listing

    bool m_establishing = false;
    std::uint64_t m_attempts = 0;       // establish attempts so far
    std::uint64_t m_failedAttempt = 0;  // the last one that failed on its own
    bool m_shutdown = false;
    std::uint64_t m_epoch = 0;  // counts shutdowns
    std::stop_source m_shutdownStop;
};

extern CConnManager g_ConnManager;
extern CConnManager* const g_pConnManager;

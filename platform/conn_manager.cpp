// The connection manager's attempts: link state, the held connection, establishing one (a
// single thread at a time, outside the lock) and probing other destinations when that fails.
#include "platform/conn_manager.h"

#include <algorithm>
#include <utility>

#include "port/win32/clock.h"

// Brings up a data connection on request and reports the route to use with it. EnsureConnected
// settles what it can under m_mutex: a LAN link answers at once, an attempt already running is
// waited for, and PlanLocked either accepts the connection that is up or names a destination.
// EstablishAndApply dials that destination with the lock released, falls back to ProbeAndConnect
// where allowed, then takes the lock again to store the outcome. Methods ending in Locked expect
// the caller to hold m_mutex; ProbeAndConnect runs without it and so must not touch the guarded
// state. After Shutdown, requests end with 0 until Init.
CConnManager g_ConnManager;
CConnManager* const g_pConnManager = &g_ConnManager;

CConnManager::CConnManager(port::phone::ConnPlatform& platform)
    : m_platform(platform), m_registry(platform), m_monitor(platform), m_lastCheckMs(port::TickNowMs())
{
}

CConnManager::~CConnManager()
{
    // The provider is uninstalled when it is this very object, so destroying a second manager
    // leaves the installed one in place.
    if (&CurrentNetRoute() == static_cast<CNetRouteProvider*>(this))
        SetNetRouteProvider(nullptr);
    Shutdown();
}

int CConnManager::EnsureConnected(bool allowProbe)
{
    RouteRequest request;
    request.allowProbe = allowProbe;
    return EnsureConnected(request).result;
}

RouteSnapshot CConnManager::EnsureConnected(const RouteRequest& request)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Checked again on every pass, because the wait below lets go of the lock and the manager
        // may be shut down meanwhile.
        if (m_shutdown || request.stop.stop_requested())
            return {};
        // The monitor is opened by the first request rather than by the constructor, and once more
        // after Init has cleared the flag.
        if (!m_monitorOpened) {
            m_monitorOpened = true;
            ApplyLinkChange(m_monitor.Open());
        }
        m_probeStatus = 2;
        LinkChange change = LinkChange::None;
        const bool lanUp = m_monitor.IsLinkUp(&change);
        ApplyLinkChange(change);
        if (lanUp) {
            m_connType = CONNTYPE_LAN;
            return SnapshotLocked(1);
        }
        if (!m_establishing)
            break;
        // Another thread is bringing a connection up: when it fails, this call fails with it
        // rather than trying the same again; when it succeeds, this call takes that connection.
        const std::uint64_t awaited = m_attempts;
        if (!m_establishDone.wait(lock, request.stop, [this] { return !m_establishing || m_shutdown; }))
            return {};
        // With attempt 7 awaited, a failure of its own sets m_failedAttempt to 7 and this call
        // returns 0. If its caller merely gave up, the number stays lower, so the loop goes round
        // and this thread may make the next attempt itself.
        if (m_failedAttempt == awaited)
            return SnapshotLocked(0);
    }
    m_lastCheckMs = port::TickNowMs();
    const Plan plan = PlanLocked();
    if (plan.done)
        return SnapshotLocked(plan.result);
    return EstablishAndApply(lock, plan.target, request);
}

// Decides between three outcomes: the connection that is up will do (done, result 1), it suits the
// choice but must be established again to get a handle on it, or another destination has to be
// dialled. The last one starts from a blank m_info.
CConnManager::Plan CConnManager::PlanLocked()
{
    m_registry.Refresh();
    // Must come after Refresh, which supplies the entries labels resolve against, and before the
    // query, since a changed choice lets go of the held connection.
    ResolvePendingChoiceLocked();
    Plan plan;
    const bool connected = QueryConnectionLocked();
    if (!connected) {
        ForgetLocked();
    } else if (!m_reevaluate) {
        // The record is looked up again because Refresh may have read a changed proxy or carrier
        // for the same destination.
        ConnInfoRecord found;
        if (m_registry.FindByDestination(m_info.destination.destinationId, found)) {
            m_info = found;
            m_currentName = found.destination.name;
            ChooseProxyLocked();
        } else {
            TakeAsDirectLocked();
        }
        plan.done = true;
        plan.result = 1;
        return plan;
    } else if (m_chosen.name.empty() || m_chosen.name == m_currentName) {
        if (!m_info.destination.name.empty())
            m_currentName = m_info.destination.name;
        plan.target = m_info.destination.destinationId;
        return plan;
    } else {
        // Connected elsewhere than the user chose.
        ReleaseLocked(0);
        ForgetLocked();
    }

    // Nothing suitable is up (the registry was read again just now).
    ConnInfoRecord found;
    if (!m_chosen.name.empty() || !m_currentName.empty()) {
        const std::wstring& key = !m_chosen.name.empty()
                                      ? (m_chosen.destinationId.empty() ? m_chosen.name : m_chosen.destinationId)
                                      : m_currentName;
        // A chosen destination that the registry lacks can still be dialled when the listing
        // supplied its id.
        if (m_registry.FindByDestination(key, found))
            m_info = found;
        else if (!m_chosen.name.empty() && !m_chosen.destinationId.empty())
            m_info.destination = DestinationEntry{m_chosen.name, m_chosen.destinationId};
    } else if (m_info.destination.destinationId.empty()) {
        // While a desktop destination is reported, the default is not consulted, even if the
        // registry does not know the desktop's id.
        if (const auto desktop = m_registry.GetDtptDestination()) {
            if (m_registry.FindByDestination(*desktop, found)) {
                m_info = found;
                m_currentName = found.destination.name;
            }
        } else if (m_registry.FindDefault(found)) {
            m_info = found;
        }
    }
    plan.target = m_info.destination.destinationId;
    return plan;
}

RouteSnapshot CConnManager::EstablishAndApply(std::unique_lock<std::mutex>& lock, const std::wstring& target,
                                              const RouteRequest& request)
{
    // A held connection is let go once the attempt is over, so a link it shares stays up meanwhile.
    const port::phone::ConnHandle previous = std::exchange(m_handle, 0);
    const bool accessPointChosen = !m_chosen.name.empty();
    const int connTypeBefore = m_connType;
    const std::uint64_t epoch = m_epoch;
    // Copied under the lock, because Init replaces m_shutdownStop; this token stays tied to the
    // source that was current when the attempt began.
    const std::stop_token shutdownStop = m_shutdownStop.get_token();
    m_connectTarget = target;
    m_establishing = true;
    const std::uint64_t attemptNumber = ++m_attempts;
    lock.unlock();

    std::stop_source attempt;
    // Either stop ends the attempt through one token. A stop requested before this point is not
    // lost: the callback then runs at once in its constructor.
    const std::stop_callback onCallerStop(request.stop, [&attempt] { attempt.request_stop(); });
    const std::stop_callback onShutdown(shutdownStop, [&attempt] { attempt.request_stop(); });

    port::phone::EstablishResult established = m_platform.Establish(target, kEstablishTimeout, attempt.get_token());
    bool connected = established.ok || established.status == port::phone::kConnStatusConnected;
    ProbeOutcome probe;
    // A user's access point is not swapped for another one: with a choice made, the failure stands
    // and no other destination is tried.
    if (!connected && !accessPointChosen && request.allowProbe && !attempt.stop_requested()) {
        probe = ProbeAndConnect(connTypeBefore, attempt.get_token());
        connected = probe.connected;
        if (connected)
            established = probe.result;
    }

    lock.lock();
    // Waiters go on once this thread has applied the outcome and let go of the lock.
    struct WakeWaiters {
        std::condition_variable_any& done;
        ~WakeWaiters() { done.notify_all(); }
    } wake{m_establishDone};
    m_establishing = false;
    m_lastCheckMs = port::TickNowMs();
    if (previous)
        m_platform.Release(previous, 0);
    if (connected)
        m_handle = established.handle;
    if (probe.skippedCarrierNet)
        m_probeStatus = 1;

    // The epoch catches a Shutdown followed by Init during the dialling: it was 3 at the start,
    // Shutdown made it 4, and Init cleared m_shutdown again. The handle stored just above belongs
    // to the earlier run and is let go.
    if (m_shutdown || epoch != m_epoch) {
        ReleaseLocked(0);
        return {};
    }
    if (!connected) {
        // An attempt its caller gave up on says nothing about the network.
        if (!attempt.stop_requested()) {
            m_failedAttempt = attemptNumber;
            if (!accessPointChosen && request.allowProbe)
                m_proxy.useProxy = true;
        }
        return {};
    }

    const std::wstring& reached = probe.connected ? probe.target : target;
    m_connectTarget = reached;
    ConnInfoRecord found;
    if (m_registry.FindByDestination(reached, found)) {
        m_info = found;
        m_currentName = found.destination.name;
        ChooseProxyLocked();
    } else {
        // The name is filled by the probe's second pass alone; a destination found through MapUrl
        // leaves it empty.
        if (probe.connected)
            m_currentName = probe.name;
        TakeAsDirectLocked();
    }
    // From here on PlanLocked may accept this connection without dialling, until a link change, an
    // idle release or a new choice sets the flag again.
    m_reevaluate = false;
    if (probe.connected)
        return SnapshotLocked(2);
    return SnapshotLocked(m_proxyActive ? 1 : 2);
}

// Runs without m_mutex, using the platform and the registry, which has a lock of its own. Each try
// is given 30 s, so 10 mapped and 20 listed destinations could add up to 15 minutes unless the
// stop is requested. A destination that failed in the first pass may be tried again in the second.
CConnManager::ProbeOutcome CConnManager::ProbeAndConnect(int connType, std::stop_token stop)
{
    ProbeOutcome outcome;
    // The destinations that reach the carrier's gateway first, then every destination.
    for (std::uint32_t index = 0, tries = 0; index < kMapUrlTries && tries < kMapUrlTries && !stop.stop_requested();
         ++tries) {
        const auto mapped = m_platform.MapUrl(L"10.0.0.172", index);
        if (!mapped)
            break;
        // Moves on by at least one even if the platform hands back the same index: at index 3 with
        // nextIndex 3 the next try uses 4.
        index = std::max(mapped->nextIndex, index + 1);
        if (SkipsDestination(mapped->id, connType, &outcome.skippedCarrierNet))
            continue;
        outcome.result = m_platform.Establish(mapped->id, kEstablishTimeout, stop);
        if (outcome.result.ok || outcome.result.status == port::phone::kConnStatusConnected) {
            outcome.connected = true;
            outcome.target = mapped->id;
            return outcome;
        }
    }
    port::phone::ConnDestination destination;
    for (std::uint32_t index = 0; index < kEnumTries && !stop.stop_requested(); ++index) {
        if (!m_platform.EnumDestination(index, &destination))
            break;
        if (SkipsDestination(destination.id, connType, &outcome.skippedCarrierNet))
            continue;
        outcome.result = m_platform.Establish(destination.id, kEstablishTimeout, stop);
        if (outcome.result.ok || outcome.result.status == port::phone::kConnStatusConnected) {
            outcome.connected = true;
            outcome.target = destination.id;
            outcome.name = destination.description;
            return outcome;
        }
    }
    return outcome;
}

// Shared by probing and by the settings' list, so an id added here disappears from both.
bool CConnManager::IsBuiltinDestination(const std::wstring& id)
{
    if (!m_platform.IsPocketPC())
        return false;
    for (const wchar_t* builtin :
         {L"{A1182988-0D73-439E-87AD-2A5B369F808B}", L"{7022E968-5A97-4051-BC1C-C578E2FBA5D9}",
          L"{F28D1F74-72BE-4394-A4A7-4E296219390C}", L"{436EF144-B4FB-4863-A041-8F905A62C572}"}) {
        if (SameDestinationId(id, builtin))
            return true;
    }
    return false;
}

// Built-in destinations are passed over in any case. CMNET and CTNET ones are passed over when the
// earlier type was none, LAN or the gateway proxy; after a direct cellular connection they are
// tried. A destination the registry does not know is tried too. The flag is raised for the carrier
// case and is not cleared here.
bool CConnManager::SkipsDestination(const std::wstring& id, int connType, bool* skippedCarrierNet)
{
    if (IsBuiltinDestination(id))
        return true;
    if (connType != CONNTYPE_NONE && connType != CONNTYPE_LAN && connType != CONNTYPE_WAP_PROXY)
        return false;
    ConnInfoRecord record;
    if (!m_registry.FindByDestination(id, record))
        return false;
    const std::wstring& carrier = record.connection.carrier;
    if (carrier != L"CMNET" && carrier != L"CTNET")
        return false;
    *skippedCarrierNet = true;
    return true;
}

// ------------------------------------------------------------------ held connection and link

bool CConnManager::QueryConnectionLocked()
{
    // A held handle decides alone: once it has dropped, the answer is false without a look at
    // other active connections. Without a handle, an active connection found by the registry
    // overwrites m_info and m_handle stays 0.
    if (m_handle) {
        if (m_platform.Status(m_handle) == port::phone::kConnStatusConnected)
            return true;
        ReleaseLocked(0);
        return false;
    }
    ConnInfoRecord found;
    if (!m_registry.FindActive(found))
        return false;
    m_info = found;
    return true;
}

// Does nothing without a handle, so callers need not check. The exchange clears m_handle in the
// same step, which rules out a second release of it.
void CConnManager::ReleaseLocked(int cacheSeconds)
{
    if (!m_handle)
        return;
    m_platform.Release(std::exchange(m_handle, 0), cacheSeconds);
    m_proxyActive = m_proxy.UsesProxy();
}

// Drops what is known of the current connection but keeps the user's choice. The null host also
// puts the port back to 80; useProxy is left as it was.
void CConnManager::ForgetLocked()
{
    m_info = ConnInfoRecord{};
    m_currentName.clear();
    m_proxy.SetHost(nullptr);
    m_registry.Refresh();
}

// Both copies must change together: m_proxy.lanUp is the one that makes UsesProxy false.
void CConnManager::SetLanLinkStateLocked(bool up)
{
    m_lanLinkState = up;
    m_proxy.lanUp = up;
}

void CConnManager::OnLinkChangedLocked(bool up)
{
    ReleaseLocked(0);
    if (up)
        QueryConnectionLocked();
    else
        m_reevaluate = true;
}

void CConnManager::ApplyLinkChange(LinkChange change)
{
    if (change == LinkChange::WentDown) {
        SetLanLinkStateLocked(false);
    } else if (change == LinkChange::WentUp) {
        // Release comes before the state change: ReleaseLocked records UsesProxy, which would
        // already be false with lanUp set.
        OnLinkChangedLocked(true);
        SetLanLinkStateLocked(true);
    }
}

void CConnManager::SetLanLinkState(bool up)
{
    std::lock_guard lock(m_mutex);
    SetLanLinkStateLocked(up);
}

bool CConnManager::GetLanLinkState()
{
    std::lock_guard lock(m_mutex);
    return m_lanLinkState;
}

void CConnManager::OnLinkChanged(bool up)
{
    std::lock_guard lock(m_mutex);
    OnLinkChangedLocked(up);
}

int CConnManager::GetConnectionType()
{
    std::lock_guard lock(m_mutex);
    return m_connType;
}

ProxyRoute CConnManager::GetProxyRoute()
{
    std::lock_guard lock(m_mutex);
    return SnapshotLocked(0).proxy;
}

std::wstring CConnManager::GetActiveConnectionName()
{
    // Needs no m_mutex, as the registry locks itself and no manager state is read.
    ConnInfoRecord found;
    return m_registry.FindActive(found) ? found.destination.name : std::wstring();
}

std::wstring CConnManager::GetCurrentConnectionName()
{
    std::lock_guard lock(m_mutex);
    return m_currentName;
}

RouteSnapshot CConnManager::SnapshotLocked(int result)
{
    RouteSnapshot snapshot;
    snapshot.result = result;
    snapshot.type = m_connType;
    snapshot.proxy = m_proxy.Route();
    // The carrier's gateway is the only way out of its network; otherwise the system's own proxy
    // serves, also over a LAN link.
    if (!m_proxy.UsesProxy()) {
        if (const auto system = m_platform.SystemProxy()) {
            // The second field is false whatever m_proxy.lanUp says, so a LAN link does not switch
            // this proxy off.
            snapshot.proxy = ProxyRoute{true, false, system->host, system->port, true, system->noProxy};
        }
    }
    return snapshot;
}

// ------------------------------------------------------------------ lifecycle

void CConnManager::Init()
{
    std::lock_guard lock(m_mutex);
    if (!m_shutdown)
        return;
    m_shutdown = false;
    // A stop that was requested cannot be withdrawn, so new attempts need a fresh source.
    m_shutdownStop = std::stop_source();
    m_monitorOpened = false;
    m_reevaluate = true;
}

void CConnManager::Shutdown()
{
    // The copy shares its stop state with the member. It is signalled after the lock is released,
    // because request_stop runs the registered callbacks on this thread.
    std::stop_source inFlight;
    {
        std::lock_guard lock(m_mutex);
        if (m_shutdown)
            return;
        m_shutdown = true;
        ++m_epoch;
        inFlight = m_shutdownStop;
        ReleaseLocked(0);
        m_monitor.Stop();
        SetLanLinkStateLocked(false);  // the monitor starts from "down" when opened again
    }
    m_establishDone.notify_all();
    // Ends an attempt in flight; its thread lets go of what it got when it comes back.
    inFlight.request_stop();
}

int CConnManager::ReleaseIfIdle()
{
    std::lock_guard lock(m_mutex);
    // With the last check at 100000, a call at 130000 keeps the connection and one at 130001 lets
    // it go, cached for 1200 s. During an attempt m_handle is 0, so there is nothing to release.
    const std::uint64_t now = port::TickNowMs();
    // A clock that went back counts as a long time.
    if (now - m_lastCheckMs > kIdleReleaseMs) {
        ReleaseLocked(kIdleCacheSeconds);
        m_reevaluate = true;
        m_lastCheckMs = now;
    }
    return 1;
}

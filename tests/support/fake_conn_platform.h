/*
 * Answers connection calls from a script that tests change through Edit, and hands out numbered
 * handles without touching a network. One mutex guards the script, the gate and the records, and
 * answers are copied out under it. To test overlapping or cancelled attempts, close the gate,
 * start the callers, wait for them to be held, then open the gate or request their stop. One
 * condition variable serves both the held calls and the waiting tests, so changes to the gate or
 * the awaited counts wake all waiters.
 */
#pragma once
// A scripted connection platform: destinations with their stored entries and carriers, which
// destinations connect, the adapters and the system proxy. A gate can hold every Establish until
// it is opened or the caller's stop is requested; the calls are recorded. Safe from any thread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "port/phone/conn_platform.h"

namespace testsupport {

// The lists are independent: Establish looks only at `failing`, so a destination that appears
// nowhere else still connects.
struct FakeConnState {
    bool pocketPc = true;
    std::vector<port::phone::ConnDestination> destinations;  // as the platform lists them
    std::vector<std::wstring> mappedIds;                     // MapUrl's answers, by index
    port::phone::ConnConfig config;
    std::map<std::wstring, port::phone::RasEntryInfo> rasEntries;
    std::vector<port::phone::RasConnection> rasConnections;
    // Nothing set and an empty list are different answers, and both reach the caller unchanged.
    std::optional<std::vector<port::phone::ConnStatusEntry>> detailedStatus;
    std::optional<std::wstring> externalPath;
    bool cradled = false;
    std::optional<std::wstring> desktopPassThrough;
    std::vector<port::phone::NetAdapter> adapters;
    std::optional<port::phone::EnvProxy> systemProxy;
    // Holds ids, not names. A failing call is still recorded and still waits at the gate.
    std::set<std::wstring> failing;  // Establish fails for these destinations
};

// A destination with a connection entry (named after it) and, when given, a carrier and a proxy.
struct FakeNetwork {
    std::wstring id;
    std::wstring name;
    // When empty, no RAS entry is added and RasEntry finds nothing under the name.
    std::wstring carrier;
    std::wstring proxy;  // a proxy entry's text; none when empty
    bool proxyEnabled = true;
    // When false, EnumDestination leaves it out, but the configuration still contains it.
    bool listed = true;  // the platform lists the destination
};

inline port::phone::NetAdapter LanAdapter(const std::string& name)
{
    port::phone::NetAdapter adapter;
    adapter.name = name;
    adapter.up = adapter.running = adapter.hasAddress = true;
    return adapter;
}

class FakeConnPlatform : public port::phone::ConnPlatform {
public:
    static constexpr auto kWait = std::chrono::seconds(20);  // only reached when something is broken

    // Changes the script; the change is seen by every later call.
    void Edit(const std::function<void(FakeConnState&)>& change)
    {
        // `change` runs with the mutex held, so it must not call the fake's own methods: the mutex
        // is not recursive and the thread would block on itself.
        std::lock_guard lock(m_mutex);
        change(m_state);
    }
    void AddNetwork(const FakeNetwork& network)
    {
        Edit([&](FakeConnState& state) {
            // Destinations take the id first, whereas the configuration entries below take the
            // name first. Adding a network twice lists it twice, but its RAS entry is merely
            // replaced.
            if (network.listed)
                state.destinations.push_back({network.id, network.name});
            state.config.destinations.push_back({network.name, network.id});
            state.config.connections.push_back({network.name, network.id, true, 1});
            if (!network.carrier.empty())
                state.rasEntries[network.name] = port::phone::RasEntryInfo{network.carrier, {}};
            if (!network.proxy.empty())
                state.config.proxies.push_back(
                    {L"HTTP-" + network.name, network.id, L"{INTERNET}", network.proxyEnabled, 2, network.proxy});
        });
    }
    void SetLinkUp(bool up)
    {
        Edit([&](FakeConnState& state) {
            // Replaces the whole list, including adapters set through Edit, so repeated calls with
            // true still leave a single eth0.
            state.adapters.clear();
            if (up)
                state.adapters.push_back(LanAdapter("eth0"));
        });
    }

    // Holds every Establish from now until OpenGate.
    void CloseGate()
    {
        // Calls that have passed the gate are unaffected. Closing it right after OpenGate can hold
        // the waiting calls again, since each rechecks the gate once it wakes.
        std::lock_guard lock(m_mutex);
        m_gateOpen = false;
    }
    void OpenGate()
    {
        {
            std::lock_guard lock(m_mutex);
            m_gateOpen = true;
        }
        // Waiters for different conditions share this variable; waking just one could pick a
        // waiting test and leave a held call asleep.
        m_changed.notify_all();
    }
    // Waits until `count` Establish calls are held at the gate.
    bool WaitForHeld(int count)
    {
        std::unique_lock lock(m_mutex);
        // Gives false after kWait instead of hanging the test. The gate must be closed: with it
        // open, a call raises and lowers the count under one lock, unseen here.
        return m_changed.wait_for(lock, kWait, [&] { return m_held >= count; });
    }
    // Waits until `count` Establish calls were made in all.
    bool WaitForEstablishCalls(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kWait, [&] { return m_establishCalls.size() >= count; });
    }
    // Marks every connection handed out as down.
    void DropConnections()
    {
        std::lock_guard lock(m_mutex);
        m_up.clear();
    }

    std::vector<std::wstring> EstablishCalls() const
    {
        std::lock_guard lock(m_mutex);
        return m_establishCalls;
    }
    std::vector<std::pair<port::phone::ConnHandle, int>> Releases() const
    {
        std::lock_guard lock(m_mutex);
        return m_releases;
    }
    // Calls overlap only while held at the gate; with the gate open throughout, this never exceeds
    // 1.
    int MaxInFlight() const
    {
        std::lock_guard lock(m_mutex);
        return m_maxInFlight;
    }
    int MapUrlCalls() const
    {
        std::lock_guard lock(m_mutex);
        return m_mapUrlCalls;
    }
    // Waits until the adapters were asked for `count` times in all (each connection attempt asks
    // before it decides anything).
    bool WaitForAdapterQueries(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kWait, [&] { return m_adapterQueries >= count; });
    }
    int AdapterQueries() const
    {
        std::lock_guard lock(m_mutex);
        return m_adapterQueries;
    }
    std::set<port::phone::ConnHandle> HeldHandles() const
    {
        std::lock_guard lock(m_mutex);
        // Release leaves `m_up` alone, so released handles are taken out here. With 1, 2 and 3
        // handed out and 2 released, the result is 1 and 3; after DropConnections it is empty.
        std::set<port::phone::ConnHandle> held = m_up;
        for (const auto& [handle, cache] : m_releases)
            held.erase(handle);
        return held;
    }

    // --- ConnPlatform
    bool IsPocketPC() override
    {
        std::lock_guard lock(m_mutex);
        return m_state.pocketPc;
    }
    // Callers count up from 0 until false, which leaves `*destination` untouched.
    bool EnumDestination(std::uint32_t index, port::phone::ConnDestination* destination) override
    {
        std::lock_guard lock(m_mutex);
        if (index >= m_state.destinations.size())
            return false;
        *destination = m_state.destinations[index];
        return true;
    }
    // The URL is ignored; the index alone picks the answer, and the second value returned is the
    // index plus one.
    std::optional<port::phone::MappedDestination> MapUrl(const std::wstring&, std::uint32_t index) override
    {
        std::lock_guard lock(m_mutex);
        ++m_mapUrlCalls;
        if (index >= m_state.mappedIds.size())
            return std::nullopt;
        return port::phone::MappedDestination{m_state.mappedIds[index], index + 1};
    }
    // The timeout is ignored, so a closed gate holds the call until it opens or a stop is
    // requested.
    port::phone::EstablishResult Establish(const std::wstring& destinationId, std::chrono::milliseconds,
                                           std::stop_token stop) override
    {
        std::unique_lock lock(m_mutex);
        m_establishCalls.push_back(destinationId);
        ++m_inFlight;
        m_maxInFlight = std::max(m_maxInFlight, m_inFlight);
        ++m_held;
        m_changed.notify_all();
        // The wait gives up the mutex, which lets tests see the raised counts. It yields false
        // only for a stop with the gate closed; if the gate is open, the call goes on even when a
        // stop was requested.
        const bool released = m_changed.wait(lock, stop, [this] { return m_gateOpen; });
        --m_held;
        --m_inFlight;
        m_changed.notify_all();
        if (!released || m_state.failing.count(destinationId))
            return {};
        // Numbers run 1, 2, 3 and are not reused, so each release can be matched to its
        // connection. Failed calls use none.
        const port::phone::ConnHandle handle = m_nextHandle++;
        m_up.insert(handle);
        return port::phone::EstablishResult{true, handle, port::phone::kConnStatusConnected};
    }
    void Release(port::phone::ConnHandle handle, int cacheSeconds) override
    {
        std::lock_guard lock(m_mutex);
        // Only recorded: the handle's status stays connected until DropConnections.
        m_releases.emplace_back(handle, cacheSeconds);
    }
    int Status(port::phone::ConnHandle handle) override
    {
        std::lock_guard lock(m_mutex);
        return m_up.count(handle) ? port::phone::kConnStatusConnected : 0;
    }
    std::optional<std::vector<port::phone::ConnStatusEntry>> QueryDetailedStatus() override
    {
        std::lock_guard lock(m_mutex);
        return m_state.detailedStatus;
    }
    port::phone::ConnConfig ReadConfig() override
    {
        std::lock_guard lock(m_mutex);
        return m_state.config;
    }
    std::vector<port::phone::RasConnection> RasConnections() override
    {
        std::lock_guard lock(m_mutex);
        return m_state.rasConnections;
    }
    std::optional<port::phone::RasEntryInfo> RasEntry(const std::wstring& entryName) override
    {
        std::lock_guard lock(m_mutex);
        // A lookup with `[]` would add an empty entry for an unknown name and make it seem known
        // next time.
        const auto found = m_state.rasEntries.find(entryName);
        if (found == m_state.rasEntries.end())
            return std::nullopt;
        return found->second;
    }
    std::optional<std::wstring> ExternalPathDestination() override
    {
        std::lock_guard lock(m_mutex);
        return m_state.externalPath;
    }
    bool IsCradled() override
    {
        std::lock_guard lock(m_mutex);
        return m_state.cradled;
    }
    std::optional<std::wstring> DesktopPassThroughDestination() override
    {
        std::lock_guard lock(m_mutex);
        return m_state.desktopPassThrough;
    }
    std::vector<port::phone::NetAdapter> Adapters() override
    {
        std::vector<port::phone::NetAdapter> adapters;
        {
            std::lock_guard lock(m_mutex);
            // Counted under the same lock as the copy. A test woken by this knows the list was
            // read, not that the caller has received it yet.
            ++m_adapterQueries;
            adapters = m_state.adapters;
        }
        m_changed.notify_all();
        return adapters;
    }
    std::optional<port::phone::EnvProxy> SystemProxy() override
    {
        std::lock_guard lock(m_mutex);
        return m_state.systemProxy;
    }

private:
    mutable std::mutex m_mutex;
    // The plain condition variable has no wait that takes a stop token, which Establish needs.
    std::condition_variable_any m_changed;
    FakeConnState m_state;
    bool m_gateOpen = true;
    int m_held = 0;
    int m_inFlight = 0;
    int m_maxInFlight = 0;
    int m_mapUrlCalls = 0;
    int m_adapterQueries = 0;
    port::phone::ConnHandle m_nextHandle = 1;
    std::set<port::phone::ConnHandle> m_up;
    std::vector<std::wstring> m_establishCalls;
    std::vector<std::pair<port::phone::ConnHandle, int>> m_releases;
};

}  // namespace testsupport

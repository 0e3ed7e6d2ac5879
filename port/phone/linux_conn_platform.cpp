// The connection platform on Linux: the system brings its own links up and routes every request,
// so there is nothing to establish, no stored entries and no carrier; what the manager learns
// here is whether a LAN or WLAN link is up and which proxy the environment names.
#include <atomic>

#include "port/phone/conn_platform.h"
#include "port/win32/system_info.h"
#include "port/win32/never_destroyed.h"

namespace port::phone {
namespace {

class LinuxConnPlatform : public ConnPlatform {
public:
    bool IsPocketPC() override
    {
        const auto type = port::QueryPlatformType();
        return type && *type == L"PocketPC";
    }

    bool EnumDestination(std::uint32_t, ConnDestination*) override { return false; }
    std::optional<MappedDestination> MapUrl(const std::wstring&, std::uint32_t) override { return std::nullopt; }

    // Any destination is the system's network, which is as up as the system can make it.
    EstablishResult Establish(const std::wstring&, std::chrono::milliseconds, std::stop_token stop) override
    {
        if (stop.stop_requested())
            return {};
        return EstablishResult{true, m_nextHandle.fetch_add(1), kConnStatusConnected};
    }
    void Release(ConnHandle, int) override {}
    int Status(ConnHandle handle) override { return handle ? kConnStatusConnected : 0; }
    std::optional<std::vector<ConnStatusEntry>> QueryDetailedStatus() override { return std::nullopt; }

    ConnConfig ReadConfig() override { return {}; }
    std::vector<RasConnection> RasConnections() override { return {}; }
    std::optional<RasEntryInfo> RasEntry(const std::wstring&) override { return std::nullopt; }
    std::optional<std::wstring> ExternalPathDestination() override { return std::nullopt; }
    bool IsCradled() override { return false; }
    std::optional<std::wstring> DesktopPassThroughDestination() override { return std::nullopt; }

    std::vector<NetAdapter> Adapters() override { return ListNetAdapters(); }
    std::optional<EnvProxy> SystemProxy() override { return ReadEnvProxy(); }

private:
    std::atomic<ConnHandle> m_nextHandle{1};
};

}  // namespace

ConnPlatform& SystemConnPlatform()
{
    static NeverDestroyed<LinuxConnPlatform> platform;
    return platform.Get();
}

}  // namespace port::phone

#pragma once
// What the service requests' tests share: a real service hub whose stores live in a temporary
// folder and whose window keeps what is posted to it, a scripted service on loopback that the
// config document points at, and transport limits short enough for failures to end quickly.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http_limits.h"
#include "port/win32/folders.h"
#include "port/win32/messages.h"
#include "port/win32/registry.h"
#include "service/stores/config_doc.h"
#include "service/net/request_messages.h"
#include "service/service_hub.h"
#include "service/session/session_messages.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/service_framing.h"
#include "tests/support/temp_dir.h"

namespace requesttest {

using namespace std::chrono_literals;

// Reached only when something is broken.
inline constexpr auto kWait = 20s;

struct Posted {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::wstring path;  // WM_SEED_READY's owned copy, taken over on arrival
    bool operator==(const Posted&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Posted& posted)
{
    return out << "{0x" << std::hex << posted.message << std::dec << ", " << posted.wParam << ", " << posted.lParam
               << (posted.path.empty() ? "" : ", path") << "}";
}

// Opens once: a scripted reply waits until the test has done what must happen before it; waiters
// give up after kWait.
class Gate {
public:
    void Open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, kWait, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Stops are seen quickly; the idle and connect limits stay generous, as a loaded machine can
// stall the service double's threads for seconds.
inline HttpTransportLimits ShortLimits()
{
    HttpTransportLimits limits;
    limits.waitSliceMs = 20;
    limits.idleLimitMs = 30000;
    limits.connectTimeoutMs = 15000;
    return limits;
}

// Points the program's folders and the registry at a temporary folder for its life.
class ScopedServiceFolders {
public:
    explicit ScopedServiceFolders(const std::filesystem::path& root)
    {
        port::SetProgramFolder(port::FolderKind::Data, root / "data");
        port::SetProgramFolder(port::FolderKind::Cache, root / "cache");
        port::SetProgramFolder(port::FolderKind::Config, root / "config");
        port::Registry::SetGlobalFile(root / "registry.reg");
    }
    ~ScopedServiceFolders()
    {
        port::Registry::SetGlobalFile({});
        port::SetProgramFolder(port::FolderKind::Data, {});
        port::SetProgramFolder(port::FolderKind::Cache, {});
        port::SetProgramFolder(port::FolderKind::Config, {});
    }
    ScopedServiceFolders(const ScopedServiceFolders&) = delete;
    ScopedServiceFolders& operator=(const ScopedServiceFolders&) = delete;
};

class RequestTest : public ::testing::Test {
protected:
    RequestTest()
    {
        window = port::RegisterWindow([this](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            Posted posted{message, wParam, lParam, {}};
            if (message == WM_SEED_READY) {
                if (auto path = TakeMessageCopy<std::wstring>(wParam))
                    posted.path = *path;
                posted.wParam = 0;
            }
            messages.push_back(posted);
            return 0;
        });
        hub = std::make_unique<CServiceHub>(window);
        PointAt(server);
    }
    ~RequestTest() override
    {
        // The requests go first (their jobs call into the hub), then whatever they posted is
        // taken, so no owned copy is left in the queue.
        requests.clear();
        loop.Pump();
        hub.reset();
    }

    void PointAt(const testsupport::ScriptedHttpServer& target)
    {
        hub->ConfigDoc()->SetServerAddrOverride("127.0.0.1:" + std::to_string(target.Port()));
    }
    void PointAtPort(int port) { hub->ConfigDoc()->SetServerAddrOverride("127.0.0.1:" + std::to_string(port)); }

    // Makes a request of the hub that the fixture deletes before the hub.
    template <class Request>
    Request& Make()
    {
        auto request = std::make_unique<Request>(hub.get());
        Request& made = *request;
        requests.push_back(std::move(request));
        return made;
    }

    // Pumps the window's messages until `done` holds; false when it does not within kWait.
    bool PumpUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            loop.WaitAndPump(20ms);
        }
        return true;
    }
    // Waits until the request has handled its job's end, then takes what it posted.
    template <class Request>
    bool Settle(const Request& request)
    {
        const bool idle = PumpUntil([&] { return !request.Busy(); });
        loop.Pump();
        return idle;
    }
    // The one request the service got, which must be a POST to the root, decoded.
    std::optional<testsupport::DecodedRequest> OnlyPostToRoot() const
    {
        const auto received = server.Requests();
        EXPECT_EQ(received.size(), 1u);
        if (received.size() != 1)
            return std::nullopt;
        EXPECT_EQ(received[0].method, "POST");
        EXPECT_EQ(received[0].path, "/");
        return testsupport::DecodeRequest(received[0].body);
    }
    bool PumpUntilPosted(UINT message)
    {
        return PumpUntil([&] { return CountOf(message) > 0; });
    }
    std::size_t CountOf(UINT message) const
    {
        std::size_t count = 0;
        for (const Posted& posted : messages)
            count += posted.message == message ? 1 : 0;
        return count;
    }

    testsupport::ScopedTempDir temp;
    ScopedServiceFolders folders{temp.path()};
    ScopedHttpTransportLimits limits{ShortLimits()};
    port::MessageLoop loop;
    HWND window = nullptr;
    std::vector<Posted> messages;
    testsupport::ScriptedHttpServer server;
    std::unique_ptr<CServiceHub> hub;
    std::vector<std::unique_ptr<CRequestBase>> requests;
};

}  // namespace requesttest

// The service manager: the singleton's life, building and tearing down its members, the socket
// layer's start and stop, and the hub's notifications to the main window.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "port/win32/messages.h"
#include "port/win32/registry.h"
#include "port/win32/winsock.h"
#include "port/win32/folders.h"
#include "service/app_context.h"
#include "service/stores/config_doc.h"
#include "service/net/hot_list_request.h"
#include "service/stores/local_pls_store.h"
#include "service/session/play_session.h"
#include "service/net/seed_file_request.h"
#include "service/net/seed_stat_request.h"
#include "service/service_hub.h"
#include "service/net/update_request.h"
#include "tests/service/session_fakes.h"
#include "tests/support/file_text.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/service_framing.h"
#include "tests/support/temp_dir.h"

namespace {

// Takes the CAppContext singleton through its life: GetInstance makes it, Create builds the hub,
// session and requests and starts the socket layer, Destroy undoes that, and ReleaseInstance drops
// the object. The fixture lends it a window, fake media and a registry file in a temporary folder,
// and cleans up after each test. The hub tests follow notifications to that window and data from
// one hub to the next. Socket starts and stops are compared with counts taken at the start of a
// test.
constexpr UINT WM_TEST_NOTIFY = WM_USER + 77;

// One message the window received; the defaulted equality lets a test compare the whole list at
// once.
struct Handled {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Handled&) const = default;
};

class AppContextTest : public ::testing::Test {
protected:
    AppContextTest()
    {
        port::Registry::SetGlobalFile(temp / "registry.reg");
        window = port::RegisterWindow([this](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == WM_TEST_NOTIFY)
                handled.push_back({message, wParam, lParam});
            // Answers with twice the wParam, so a sender can tell a real reply from a default: 21
            // gives 42.
            return static_cast<LRESULT>(wParam * 2);
        });
    }
    // Also runs after tests that have already released the context; GetInstance then makes a new
    // one, with nothing built to destroy. The members outlive this body, so the window and media
    // are still there while the context goes.
    ~AppContextTest() override
    {
        CAppContext::GetInstance()->Destroy();
        CAppContext::ReleaseInstance();
        port::Registry::SetGlobalFile({});
    }

    // Window and media are set before Create, which hands the window on to the hub. The result is
    // the singleton itself, so callers must not delete it; the fixture's destructor ends it.
    CAppContext* Built()
    {
        CAppContext* context = CAppContext::GetInstance();
        context->m_hNotifyWnd = window;
        context->SetSessionMedia(&media);
        EXPECT_EQ(context->Create(SessionParams{}), 1);
        return context;
    }

    // Declared first and so removed last, after everything that may use files in it.
    testsupport::ScopedTempDir temp;
    port::MessageLoop loop;
    std::vector<Handled> handled;
    HWND window = nullptr;
    sessiontest::FakeMedia media;
};

TEST_F(AppContextTest, OneInstanceUntilReleased)
{
    CAppContext* first = CAppContext::GetInstance();
    EXPECT_EQ(CAppContext::GetInstance(), first);
    EXPECT_EQ(first->PlaySession(), nullptr);
    Built();
    ASSERT_NE(first->PlaySession(), nullptr);
    first->Destroy();
    CAppContext::ReleaseInstance();
    // The old pointer is dead from here on. The test looks at empty members rather than comparing
    // addresses, since a new object may get the old one's address.
    CAppContext* next = CAppContext::GetInstance();
    EXPECT_EQ(next->PlaySession(), nullptr);
    EXPECT_EQ(next->ServiceHub(), nullptr);
    EXPECT_EQ(next->m_hNotifyWnd, nullptr);
}

TEST_F(AppContextTest, CreateBuildsTheHubTheSessionAndTheRequestsForTheWindow)
{
    const auto before = port::SocketLayerCalls();
    CAppContext* context = Built();
    ASSERT_NE(context->ServiceHub(), nullptr);
    ASSERT_NE(context->PlaySession(), nullptr);
    EXPECT_NE(context->HotListRequest(), nullptr);
    EXPECT_NE(context->SeedFileRequest(), nullptr);
    EXPECT_NE(context->SeedStatRequest(), nullptr);
    EXPECT_NE(context->UpdateRequest(), nullptr);
    EXPECT_EQ(context->ServiceHub()->NotifyWindow(), window);
    EXPECT_EQ(context->PlaySession()->GetState(), PlaySessionState::Idle);
    EXPECT_EQ(port::SocketLayerCalls().starts, before.starts + 1);
}

// Neither the second Destroy nor the release may stop the socket layer again, so both differences
// must be exactly 1.
TEST_F(AppContextTest, ShutDownSequenceStopsTheSocketLayerOnce)
{
    const auto before = port::SocketLayerCalls();
    CAppContext* context = Built();
    context->Destroy();
    EXPECT_EQ(context->PlaySession(), nullptr);
    EXPECT_EQ(context->ServiceHub(), nullptr);
    context->Destroy();  // nothing left to do
    CAppContext::ReleaseInstance();
    const auto after = port::SocketLayerCalls();
    EXPECT_EQ(after.starts - before.starts, 1);
    EXPECT_EQ(after.stops - before.stops, 1);
}

TEST_F(AppContextTest, DestroyEndsRequestsWaitingOnASilentService)
{
    testsupport::ScriptedHttpServer silent;
    silent.SetScript([](const testsupport::ScriptedRequest&) { return testsupport::ScriptedHttpServer::Silent(); });
    CAppContext* context = Built();
    // Set before sending, so that the requests reach this server; only the seed file is given its
    // full address.
    context->ServiceHub()->ConfigDoc()->SetServerAddrOverride("127.0.0.1:" + std::to_string(silent.Port()));
    EXPECT_EQ(context->HotListRequest()->Send(), 1);
    EXPECT_EQ(context->SeedStatRequest()->Send(), 1);
    EXPECT_EQ(context->SeedFileRequest()->Fetch(Utf8ToWide(silent.Url("/seed/a.kxs"))), 1);
    EXPECT_EQ(context->UpdateRequest()->Check(1, 1), 1);
    // All four requests must be under way, or Destroy would not be tested against requests that
    // wait for an answer.
    ASSERT_TRUE(silent.WaitForRequests(4, std::chrono::seconds(20)));
    // Each request's jobs are stopped and their callbacks over before it goes.
    context->Destroy();
    EXPECT_EQ(context->HotListRequest(), nullptr);
    EXPECT_EQ(context->UpdateRequest(), nullptr);
    EXPECT_EQ(context->ServiceHub(), nullptr);
}

TEST_F(AppContextTest, ReleaseWithoutDestroyDeletesMembersButLeavesTheSocketLayer)
{
    const auto before = port::SocketLayerCalls();
    Built();
    CAppContext::ReleaseInstance();
    // The stop count has not moved: stopping the layer belongs to Destroy, not to the release.
    EXPECT_EQ(port::SocketLayerCalls().stops, before.stops);
    WSACleanup();  // the start above, balanced by hand
}

// A post only queues, so nothing is handled until the loop is pumped; a send returns the window's
// answer.
TEST_F(AppContextTest, HubPostsAndSendsToTheMainWindow)
{
    CServiceHub* hub = Built()->ServiceHub();
    EXPECT_TRUE(hub->PostNotify(WM_TEST_NOTIFY, 1, 2));
    EXPECT_TRUE(handled.empty());
    loop.Pump();
    EXPECT_EQ(handled, (std::vector<Handled>{{WM_TEST_NOTIFY, 1, 2}}));

    // From another thread a send waits until the window's thread has handled it.
    std::atomic<LRESULT> answer{-1};
    std::thread sender([&] { answer = hub->SendNotify(WM_TEST_NOTIFY, 21, 3); });
    // This thread must keep pumping while the sender waits. Joining first would deadlock, since
    // the message is handled here. The start value -1 cannot be mistaken for the reply, 42.
    loop.RunUntil([&] { return answer.load() != -1; });
    sender.join();
    EXPECT_EQ(answer.load(), 42);
    EXPECT_EQ(handled.size(), 2u);
    EXPECT_EQ(hub->SendNotify(WM_TEST_NOTIFY, 5, 0), 10);  // on the window's thread: at once

    DestroyWindow(window);
    EXPECT_FALSE(hub->PostNotify(WM_TEST_NOTIFY, 1, 2));
    // With the window gone the send returns without any pumping, so a plain join is enough. The
    // answer is 0, not the 18 the window would have given.
    std::thread late([&] { answer = hub->SendNotify(WM_TEST_NOTIFY, 9, 9); });
    late.join();
    EXPECT_EQ(answer.load(), 0);
}

TEST_F(AppContextTest, HubForwardsToItsStoresAndTheyOutliveIt)
{
    port::SetProgramFolder(port::FolderKind::Data, temp / "data");
    port::SetProgramFolder(port::FolderKind::Cache, temp / "cache");
    const std::filesystem::path seed = temp / "item.kxs";
    testsupport::WriteText(seed, testsupport::ShortReply(
                                     "<morva><ver>1</ver><mode>0</mode><type>0</type><media><title>t</title>"
                                     "<filename>f.mp4</filename><url>http://127.0.0.1:9/media/f.mp4</url>"
                                     "<size>1000</size><duration>5</duration></media></morva>"));
    {
        // Lives in its own block, so it is gone before the second hub is built. What that one
        // reads must have been saved, not kept in this object.
        CServiceHub hub(window);
        ASSERT_NE(hub.Catalog(), nullptr);
        ASSERT_NE(hub.ConfigDoc(), nullptr);
        ASSERT_NE(hub.SeedStore(), nullptr);
        EXPECT_EQ(hub.GetRecmdCount(), 0);
        // Starts with three null entries, so an empty result shows that the call clears what was
        // there; the playlist check below does the same with two.
        std::vector<const CRecmdItem*> items(3, nullptr);
        bool grouped = true;
        hub.GetRecmdList(&items, &grouped);
        EXPECT_TRUE(items.empty());

        EXPECT_FALSE(hub.OpenSeedFile((temp / "missing.kxs").wstring()));
        // Succeeds right after the failed open of a missing file, so that failure leaves the hub
        // usable.
        ASSERT_TRUE(hub.OpenSeedFile(seed.wstring()));
        MediaItem item;
        ASSERT_TRUE(hub.GetCurrentMedia(&item));
        EXPECT_EQ(item.url, L"http://127.0.0.1:9/media/f.mp4");

        PlayStatRecord stat{};
        // A recognisable value, looked for again through the second hub.
        stat.DURATION = 77;
        hub.AddPlayStat(stat);
        std::vector<PlaylistEntry> entries(2);
        hub.GetOnlinePlaylist(&entries);
        EXPECT_TRUE(entries.empty());
    }
    // A new hub reads what the last one saved.
    CServiceHub again(window);
    std::vector<PlayStatRecord> stats;
    ASSERT_TRUE(again.ConfigDoc()->GetPlayStats(stats));
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].DURATION, 77);
    // The folders lie in the temporary directory, so the settings must not outlast this test.
    port::SetProgramFolder(port::FolderKind::Data, {});
    port::SetProgramFolder(port::FolderKind::Cache, {});
}

// The refused 1.0 request counts as no start, so one cleanup balances the 1.1 start and the next
// one fails without counting as a stop. This needs the layer to be stopped on entry, so a start
// left open by an earlier test would break it.
TEST(SocketLayer, StopsOnlyWhatWasStarted)
{
    const auto before = port::SocketLayerCalls();
    WSADATA data{};
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), &data), WSAVERNOTSUPPORTED);
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), WSANOTINITIALISED);
    const auto after = port::SocketLayerCalls();
    EXPECT_EQ(after.starts - before.starts, 1);
    EXPECT_EQ(after.stops - before.stops, 1);
}

}  // namespace

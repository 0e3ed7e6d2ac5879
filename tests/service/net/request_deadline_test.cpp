// How long a service request may take: a server that trickles its reply ends every service
// exchange once the whole request's limit has passed, though data keeps the idle limit from
// firing; the update package, a download, only has the idle limit.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "port/win32/clock.h"
#include "service/stores/config_doc.h"
#include "service/net/hot_list_request.h"
#include "service/net/request_messages.h"
#include "service/net/seed_file_request.h"
#include "service/net/seed_stat_request.h"
#include "service/net/update_request.h"
#include "tests/service/request_test_rig.h"
#include "tests/support/service_framing.h"

namespace {

using requesttest::Gate;
using requesttest::Posted;
using testsupport::ScriptedReply;
using testsupport::ScriptedRequest;

constexpr std::uint32_t kRequestLimitMs = 5000;

// What a trickling reply shares with the server's thread, which may outlive the test body.
struct Trickle {
    Gate paused;   // the head and the first body byte are out
    Gate release;  // the rest may follow
};

// Serves `body` as a whole reply, but stops after its first byte until released.
ScriptedReply Trickling(const std::shared_ptr<Trickle>& trickle, const std::string& body)
{
    ScriptedReply reply;
    reply.body = std::make_shared<const std::string>(body);
    reply.pauseAfterBodyBytes = 1;
    reply.duringPause = [trickle] {
        trickle->paused.Open();
        trickle->release.Wait();
    };
    return reply;
}

class RequestDeadlineTest : public requesttest::RequestTest {
protected:
    RequestDeadlineTest()
    {
        HttpTransportLimits limits = requesttest::ShortLimits();
        limits.serviceRequestLimitMs = kRequestLimitMs;
        limits.idleLimitMs = 60000;
        m_limits = std::make_unique<ScopedHttpTransportLimits>(limits);
    }
    ~RequestDeadlineTest() override { m_trickle->release.Open(); }

    void ServeTrickling(const std::string& body)
    {
        server.SetScript([trickle = m_trickle, body](const ScriptedRequest&) { return Trickling(trickle, body); });
    }

    port::FakeTickSource clock{1000};
    port::ScopedTickSource scopedClock{clock};
    std::shared_ptr<Trickle> m_trickle = std::make_shared<Trickle>();
    std::unique_ptr<ScopedHttpTransportLimits> m_limits;
};

TEST_F(RequestDeadlineTest, ATricklingReplyEndsEachServiceRequestWithItsFailure)
{
    struct Case {
        const char* name;
        std::function<bool()> start;  // true when the request went out
        std::function<bool()> busy;
        Posted failure;
    };
    CHotListRequest& hotList = Make<CHotListRequest>();
    CSeedStatRequest& seedStat = Make<CSeedStatRequest>();
    CSeedFileRequest& seedFile = Make<CSeedFileRequest>();
    CUpdateRequest& update = Make<CUpdateRequest>();
    const std::string seedUrl = server.Url("/pick.kxs");
    const std::vector<Case> cases = {
        {"hot list", [&] { return hotList.Send() == 1; }, [&] { return hotList.Busy(); }, {WM_LIST_FAILED, 0, 0, {}}},
        {"statistics",
         [&] {
             HisMediaRecord record;
             record.FILENAME = L"h1.kxs";
             record.PLAYURL = L"http://127.0.0.1/h1";
             record.TITLE = L"h1";
             return hub->ConfigDoc()->AddHisMedia(record) && seedStat.Send() == 1;
         },
         [&] { return seedStat.Busy(); }, {WM_SEEDSTAT_FAILED, 0, 0, {}}},
        {"seed file", [&] { return seedFile.Fetch(std::wstring(seedUrl.begin(), seedUrl.end())) == 1; },
         [&] { return seedFile.Busy(); }, {WM_SEED_FAILED, 0, 0, {}}},
        {"update check", [&] { return update.Check(1, 0) == 1; }, [&] { return update.Busy(); },
         {WM_UPDATE_RESULT, 0, UPDATE_RESULT_FAILED, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_trickle = std::make_shared<Trickle>();
        ServeTrickling(std::string(5000, 'x'));
        messages.clear();
        ASSERT_TRUE(c.start());
        m_trickle->paused.Wait();
        // Short of the idle limit, past the request's own.
        clock.Advance(kRequestLimitMs + 1);
        ASSERT_TRUE(PumpUntil([&] { return !c.busy(); }));
        loop.Pump();
        m_trickle->release.Open();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), c.failure);
    }
}

TEST_F(RequestDeadlineTest, ThePackageDownloadHasOnlyTheIdleLimit)
{
    std::string package = "MSCF";
    package.resize(300000, 'p');
    server.SetScript([&](const ScriptedRequest&) {
        ScriptedReply reply;
        reply.body = std::make_shared<const std::string>(testsupport::ShortReply(testsupport::StravoXml(
            {{"UPDATE_TAG", "R"}, {"UPDATE_MSG", "m"}, {"UPDATE_URL", server.Url("/package.cab")}})));
        return reply;
    });
    CUpdateRequest& update = Make<CUpdateRequest>();
    ASSERT_EQ(update.Check(1, 0), 1);
    ASSERT_TRUE(Settle(update));
    messages.clear();

    ServeTrickling(package);
    ASSERT_EQ(update.StartDownload(), 1);
    m_trickle->paused.Wait();
    // The rest needs several reads after this, each of which would see a deadline that had passed.
    clock.Advance(kRequestLimitMs + 1);
    m_trickle->release.Open();
    ASSERT_TRUE(Settle(update));
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), (Posted{WM_UPDATE_RESULT, package.size(), UPDATE_RESULT_PACKAGE_SAVED, {}}));
}

}  // namespace

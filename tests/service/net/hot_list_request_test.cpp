// The hot-list request against a scripted service: the request as the service reads it, what each
// kind of reply or failure posts and leaves in the catalogue, a second Send while one runs, and
// deleting the request while its job hangs.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/net/hot_list_request.h"
#include "service/stores/recmd_catalog.h"
#include "service/stores/recmd_item.h"
#include "tests/service/request_test_rig.h"
#include "tests/support/hot_list_reply.h"
#include "tests/support/service_framing.h"

namespace {

using namespace std::chrono_literals;
using requesttest::Posted;
using testsupport::DecodeRequest;
using testsupport::LongReply;
using testsupport::LongReplyWithLength;
using testsupport::ScriptedHttpServer;
using testsupport::ScriptedReply;
using testsupport::ScriptedRequest;
using testsupport::StravoXml;

// payloadSize is the size after packing, not the size of the records: ListReply passes the length
// of the deflated bytes, and DATALEN has to agree with them.
std::string ListXml(int num, std::size_t payloadSize, int stamp = 5)
{
    return StravoXml({{"NUM", std::to_string(num)},
                      {"DATALEN", std::to_string(payloadSize)},
                      {"ZIP", "1"},
                      {"UPDSTAMP", std::to_string(stamp)}});
}

std::string Payload(const std::vector<std::string>& titles)
{
    // The records are joined first and packed as one stream, so the titles come back in the order
    // given.
    std::string records;
    for (const std::string& title : titles)
        records += testsupport::HotListRecord(testsupport::HotListItemXml(title));
    return testsupport::Deflate(records);
}

// A list reply with one item per title; NUM says how many the service claims.
std::string ListReply(int num, const std::vector<std::string>& titles)
{
    // The payload has to exist before the XML, because DATALEN carries its size. NUM is taken from
    // the caller unchecked, so a test can claim a count that differs from the titles.
    const std::string payload = Payload(titles);
    return LongReply(ListXml(num, payload.size()), payload);
}

ScriptedReply Serve(const std::string& body)
{
    // The body is copied into shared storage, so the caller may pass a temporary and copies of the
    // reply point at the same bytes.
    ScriptedReply reply;
    reply.body = std::make_shared<const std::string>(body);
    return reply;
}

class HotListRequestTest : public requesttest::RequestTest {
protected:
    // Items the catalogue shows, by title.
    std::vector<std::wstring> Titles()
    {
        // The list is filled with plain pointers that are only read here and not deleted.
        std::vector<const CRecmdItem*> list;
        bool grouped = false;
        hub->Catalog()->GetVisibleList(list, grouped);
        std::vector<std::wstring> titles;
        for (const CRecmdItem* item : list) {
            // Class rows are left out, so the expected lists name items only, whether or not the
            // catalogue groups them.
            if (item->IsClass())
                continue;
            std::wstring title;
            item->GetTitle(title);
            titles.push_back(title);
        }
        return titles;
    }
    // The catalogue starts with two items of its own.
    void FillCatalogue()
    {
        // ASSERT_ needs a function that returns void, and a failure leaves this helper, not the
        // test that called it.
        const std::string old = ListReply(2, {"old1", "old2"});
        // The reply goes straight into the hub, with no request involved, so the starting content
        // does not depend on the network code under test.
        ASSERT_EQ(hub->SetRecmdReply(old.data(), static_cast<int>(old.size())), 1);
        ASSERT_EQ(Titles(), (std::vector<std::wstring>{L"old1", L"old2"}));
    }
};

TEST_F(HotListRequestTest, PostsTheBareQueryToTheServiceRoot)
{
    server.SetScript([](const ScriptedRequest&) { return Serve(ListReply(1, {"a"})); });
    auto& request = Make<CHotListRequest>();
    ASSERT_EQ(request.Send(), 1);
    // Send returns before the reply has come. What the server recorded is examined after the
    // request has settled.
    ASSERT_TRUE(Settle(request));

    // The assertion on the next line has to stay ahead of the uses of decoded, which are
    // dereferences.
    const auto decoded = OnlyPostToRoot();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->command, "STRAVO_QUERY_HOT");
    EXPECT_EQ(decoded->Value("MSGVER"), "5");
    // The nine header elements and nothing else: no pairs, no records.
    std::vector<std::string> names;
    // The names are collected in the order sent, and comparing the vectors checks order and count
    // too: an extra, missing or moved element fails.
    for (const auto& [name, text] : decoded->elements)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"CMD", "SEQID", "IMEI", "SN", "VER", "BID", "PFID", "BSEQ", "MSGVER"}));
}

// How a reply ends: a list for the catalogue, "nothing listed", or failed (unreadable included,
// so that the main window's busy update ends).
enum class Outcome { Listed, NothingListed, Failed };

// length is the size of the whole reply body. It is expected in the message for a list and for an
// empty list; a failure carries 0, which is how the two uses of WM_LIST_FAILED differ.
std::vector<Posted> ExpectedPosts(Outcome outcome, LPARAM length)
{
    switch (outcome) {
    case Outcome::Listed:
        return {{WM_SERVICE_REPLY, 0, length, {}}};
    case Outcome::NothingListed:
        return {{WM_LIST_FAILED, 0, length, {}}};
    case Outcome::Failed:
        return {{WM_LIST_FAILED, 0, 0, {}}};
    }
    // Reached only for a value outside the enum, since each enumerator returns above.
    return {};
}

TEST_F(HotListRequestTest, EachReplyPostsItsMessageAndOnlyAListReachesTheCatalogue)
{
    const std::string payload = Payload({"a", "b", "c"});
    const std::string xml = ListXml(3, payload.size());
    const std::string list = LongReply(xml, payload);
    // Keeps the XML and payload intact and changes only the stated length, so a failure in these
    // cases comes from the length alone.
    const auto declared = [&](std::uint32_t length) { return LongReplyWithLength(length, xml, payload); };
    struct Case {
        const char* name;
        std::string body;
        Outcome outcome;
    };
    // Each bad body departs from the good one in a single respect. The "one past" case states a
    // length one greater than the XML and payload together, the smallest overrun there is. The
    // last case is a good list followed by 30 KB of 'p', so it fails for its size although its
    // beginning could be read.
    const std::vector<Case> cases = {
        {"list of three", list, Outcome::Listed},
        {"nothing listed", ListReply(0, {}), Outcome::NothingListed},
        {"no magic", "XXXXX" + list.substr(5), Outcome::Failed},
        {"length one past the bytes", declared(static_cast<std::uint32_t>(xml.size() + payload.size() + 1)),
         Outcome::Failed},
        {"length all ones", declared(0xFFFFFFFFu), Outcome::Failed},
        {"length zero", declared(0), Outcome::Failed},
        {"xml that does not parse", LongReply("<?xml version=\"1.0\"?><STRAVO><NUM>3</NU", payload),
         Outcome::Failed},
        {"longer than the buffer", list + std::string(30 * 1024, 'p'), Outcome::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A listed reply replaces the catalogue, so the old items are put back for each case;
        // otherwise "unchanged" would be compared with the leftovers of the case before.
        FillCatalogue();
        // Cleared after the filling and before Send, so what is compared below belongs to this
        // request.
        messages.clear();
        // The body is copied into the script, which the server keeps beyond this statement.
        server.SetScript([body = c.body](const ScriptedRequest&) { return Serve(body); });
        auto& request = Make<CHotListRequest>();
        ASSERT_EQ(request.Send(), 1);
        ASSERT_TRUE(Settle(request));
        EXPECT_EQ(messages, ExpectedPosts(c.outcome, static_cast<LPARAM>(c.body.size())));
        // A reply that lists nothing is grouped with the failures here: it does not empty the
        // catalogue, and the old items stay.
        const std::vector<std::wstring> shown = c.outcome == Outcome::Listed
                                                    ? std::vector<std::wstring>{L"a", L"b", L"c"}
                                                    : std::vector<std::wstring>{L"old1", L"old2"};
        EXPECT_EQ(Titles(), shown);
    }
}

TEST_F(HotListRequestTest, TransportFailuresPostListFailed)
{
    // It would answer with a perfectly good list, so a redirect that was followed would show in
    // the posts, in the titles and in the request count.
    ScriptedHttpServer elsewhere;
    elsewhere.SetScript([](const ScriptedRequest&) { return Serve(ListReply(3, {"a", "b", "c"})); });
    struct Case {
        const char* name;
        // Run inside the loop, not while the table is built, because the cases change the same
        // server and address.
        std::function<void()> arrange;
        std::uint32_t idleLimitMs = 10000;
    };
    const std::vector<Case> cases = {
        {"refused", [&] { PointAtPort(testsupport::UnusedLoopbackPort()); }},
        {"reset mid-reply",
         [&] {
             server.SetScript([](const ScriptedRequest&) {
                 ScriptedReply reply = Serve(ListReply(3, {"a", "b", "c"}));
                 // The break comes after the ten bytes of magic and length, two bytes into the
                 // XML, so the client has already accepted a good beginning when the connection is
                 // reset.
                 reply.resetAfterBodyBytes = 12;
                 return reply;
             });
         }},
        {"status 500", [&] { server.SetScript([](const ScriptedRequest&) { return ScriptedHttpServer::Status(500); }); }},
        {"silent", [&] { server.SetScript([](const ScriptedRequest&) { return ScriptedHttpServer::Silent(); }); }, 300},
        // The request carries the device's identity: it is never sent on to another server.
        {"redirected elsewhere",
         [&] {
             // Status 307 asks the client to repeat the same method and body at the new address,
             // so following it would send the whole POST to the other server.
             server.SetScript([&](const ScriptedRequest&) { return ScriptedHttpServer::Redirect(307, elsewhere.Url("/")); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FillCatalogue();
        messages.clear();
        // Undoes the address left by the "refused" case. It has to come before arrange, which may
        // point the request elsewhere again.
        PointAt(server);
        c.arrange();
        HttpTransportLimits limits = requesttest::ShortLimits();
        // The silent case lowers this to 300 ms, so it ends through the idle limit quickly; the
        // others keep 10 s and end for their own reason.
        limits.idleLimitMs = c.idleLimitMs;
        // Lives to the end of the iteration, so the limits are in place before Send and stay while
        // the job runs.
        ScopedHttpTransportLimits scoped(limits);
        auto& request = Make<CHotListRequest>();
        ASSERT_EQ(request.Send(), 1);
        ASSERT_TRUE(Settle(request));
        EXPECT_EQ(messages, (std::vector<Posted>{{WM_LIST_FAILED, 0, 0, {}}}));
        EXPECT_EQ(Titles(), (std::vector<std::wstring>{L"old1", L"old2"}));
    }
    EXPECT_EQ(elsewhere.RequestCount(), 0u);
}

TEST_F(HotListRequestTest, SecondSendCancelsTheFirstSoTheirRepliesNeverMix)
{
    const std::string first = ListReply(2, {"first1", "first2"});
    const std::string second = ListReply(3, {"a", "b", "c"});
    // Both replies wait until the test has looked at the jobs; shared with the server's threads,
    // which may outlive this body.
    auto replies = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = replies->get_future().share();
    server.SetScript([first, second, released](const ScriptedRequest& seen) {
        ScriptedReply reply = Serve(seen.index == 0 ? first : second);
        // The wait has a limit, so a server thread is not held for good if an assertion ends the
        // test before the promise is set.
        reply.beforeReply = [released] { released.wait_for(requesttest::kWait); };
        return reply;
    });
    auto& request = Make<CHotListRequest>();
    ASSERT_EQ(request.Send(), 1);
    // The first request must have reached the server before the second Send, or the second one
    // could be seen with index 0 and be given the first reply.
    ASSERT_TRUE(server.WaitForRequests(1, requesttest::kWait));
    ASSERT_EQ(request.Send(), 1);
    EXPECT_EQ(request.Jobs().Count(), 1u);  // the first job is gone
    replies->set_value();
    ASSERT_TRUE(Settle(request));

    // One post only, and its length is that of the second reply, so nothing of the cancelled job
    // was delivered.
    EXPECT_EQ(messages, (std::vector<Posted>{{WM_SERVICE_REPLY, 0, static_cast<LPARAM>(second.size()), {}}}));
    EXPECT_EQ(Titles(), (std::vector<std::wstring>{L"a", L"b", L"c"}));
}

TEST_F(HotListRequestTest, CancelStopsTheRequestWithoutAMessage)
{
    server.SetScript([](const ScriptedRequest&) { return ScriptedHttpServer::Silent(); });
    auto& request = Make<CHotListRequest>();
    ASSERT_EQ(request.Send(), 1);
    ASSERT_TRUE(server.WaitForRequests(1, requesttest::kWait));
    EXPECT_TRUE(request.Busy());
    request.Cancel();
    EXPECT_FALSE(request.Busy());
    // The server sees the connection close, so Cancel really ends the transfer and does not merely
    // hide its result.
    EXPECT_TRUE(server.WaitForClosed(1, requesttest::kWait));
    // Messages still in the queue are delivered first; without this the check below could pass
    // while one was waiting.
    loop.Pump();
    EXPECT_TRUE(messages.empty());
}

TEST_F(HotListRequestTest, WithoutAHubNothingIsSent)
{
    // Built directly, since a null hub is the point here. Send answers 0 and leaves no job behind.
    CHotListRequest orphan(nullptr);
    EXPECT_EQ(orphan.Send(), 0);
    EXPECT_FALSE(orphan.Busy());
}

TEST_F(HotListRequestTest, DeletingTheRequestWhileItsJobHangsReturns)
{
    server.SetScript([](const ScriptedRequest&) { return ScriptedHttpServer::Silent(); });
    // Owned by the test itself, so that the moment of deletion is under its control.
    auto request = std::make_unique<CHotListRequest>(hub.get());
    ASSERT_EQ(request->Send(), 1);
    ASSERT_TRUE(server.WaitForRequests(1, requesttest::kWait));
    const auto start = std::chrono::steady_clock::now();
    // The server will not answer, so the destructor has to end the job by itself; waiting for the
    // reply would exceed the limit checked next.
    request.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, requesttest::kWait);
    loop.Pump();
    EXPECT_TRUE(messages.empty());
}

}  // namespace

// The seed-statistics request against a scripted service: the report as the service reads it,
// what each reply or failure posts, which records it drops from the config document (exactly
// those sent), a report too large for its buffer, and deleting the request while its job hangs.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/stores/recmd_catalog.h"
#include "service/stores/recmd_item.h"
#include "service/net/seed_stat_request.h"
#include "tests/service/request_test_rig.h"
#include "tests/support/service_double.h"
#include "tests/support/temp_dir.h"
#include "tests/support/hot_list_reply.h"
#include "tests/support/service_framing.h"

namespace {

using namespace std::chrono_literals;
using requesttest::Posted;
using testsupport::DecodeRequest;
using testsupport::LongReply;
using testsupport::ScriptedHttpServer;
using testsupport::ScriptedReply;
using testsupport::ScriptedRequest;
using testsupport::StravoXml;

// `num` goes into NUM as given and is not checked against the number of titles, while DATALEN is
// the size of the compressed records, not of the text before compression.
std::string ListReply(int num, const std::vector<std::string>& titles, int stamp = 0)
{
    std::string records;
    for (const std::string& title : titles)
        records += testsupport::HotListRecord(testsupport::HotListItemXml(title));
    const std::string payload = testsupport::Deflate(records);
    return LongReply(StravoXml({{"NUM", std::to_string(num)},
                                {"DATALEN", std::to_string(payload.size())},
                                {"ZIP", "1"},
                                {"UPDSTAMP", std::to_string(stamp)}}),
                     payload);
}

ScriptedReply ServeBody(const std::string& body)
{
    ScriptedReply reply;
    reply.body = std::make_shared<const std::string>(body);
    return reply;
}

// The address is 17 characters plus `urlLength`: 37 by default, and 917 for a length of 900, which
// lets a test grow the report past its buffer.
HisMediaRecord History(const std::string& name, std::size_t urlLength = 20)
{
    HisMediaRecord record;
    record.FILENAME = std::wstring(name.begin(), name.end()) + L".kxs";
    record.PLAYURL = L"http://127.0.0.1/" + std::wstring(urlLength, L'u');
    record.TITLE = L"title " + record.FILENAME;
    record.SIZE = 1000;
    return record;
}

// The first two fields are alike in every record, so the version alone tells the test's update
// records apart.
UpdInfoRecord Update(const std::string& version)
{
    return UpdInfoRecord{1, 2, version};
}

using requesttest::Gate;

class SeedStatRequestTest : public requesttest::RequestTest {
protected:
    SeedStatRequestTest()
    {
        // A record is known by its file name and CTIME: every record gets its own second.
        config().SetClock([this] { return ++m_now; });
    }
    CConfigDoc& config() { return *hub->ConfigDoc(); }

    // Five history and five update records, oldest first: only the newest four of each are sent.
    void AddRecords()
    {
        for (const char* name : {"h1", "h2", "h3", "h4", "h5"})
            ASSERT_TRUE(config().AddHisMedia(History(name)));
        for (const char* version : {"1.1", "1.2", "1.3", "1.4", "1.5"})
            config().AddUpdInfo(Update(version));
    }
    void ClearRecords()
    {
        for (const std::wstring& name : HistoryNames())
            config().DropFirstHisMedia(name);  // newest first, so each is the first in turn
        // One read returns at most the newest four records, so a single pass is not enough. With
        // six stored, the first pass drops four, the second drops two, and the third finds nothing
        // and ends the loop. The report filled by each read tells the drop which records to
        // remove.
        for (;;) {
            std::vector<UpdInfoRecord> records;
            CConfigDoc::UpdInfoReport report;
            config().GetUpdInfo(records, &report);
            if (records.empty())
                break;
            config().DropReportedUpdInfo(report);
        }
    }
    // Newest first and at most four names, as the config document reads them out. A fifth record
    // is stored but shows up only once a newer one has been dropped.
    std::vector<std::wstring> HistoryNames()
    {
        std::vector<HisMediaRecord> records;
        config().GetHisMedia(records);
        std::vector<std::wstring> names;
        for (const auto& record : records)
            names.push_back(record.FILENAME);
        return names;
    }
    // Has the same order and limit as the history names: after adding 1.1 to 1.5 it gives 1.5,
    // 1.4, 1.3 and 1.2.
    std::vector<std::string> UpdateVersions()
    {
        std::vector<UpdInfoRecord> records;
        config().GetUpdInfo(records);
        std::vector<std::string> versions;
        for (const auto& record : records)
            versions.push_back(record.P_VER);
        return versions;
    }
    // Class entries are skipped, so the result holds only the titles of the ordinary entries, in
    // the order of the visible list.
    std::vector<std::wstring> Titles()
    {
        std::vector<const CRecmdItem*> list;
        bool grouped = false;
        hub->Catalog()->GetVisibleList(list, grouped);
        std::vector<std::wstring> titles;
        for (const CRecmdItem* item : list) {
            std::wstring title;
            item->GetTitle(title);
            if (!item->IsClass())
                titles.push_back(title);
        }
        return titles;
    }

    // Raised before each reading, so the first one gives 1700000001 and no two are equal, however
    // quickly records are added.
    std::int32_t m_now = 1700000000;
};

TEST_F(SeedStatRequestTest, ReportCarriesTheNewestRecordsTheStampAndTheClient)
{
    AddRecords();
    PlayStatRecord stat;
    stat.KEY = L"k";
    stat.PLAYDUR = 33;
    ASSERT_TRUE(config().AddPlayStat(stat));
    config().SetClientParam(ClientParam{"240*320", "model", "sms", "imsi", ""});
    const std::string stamped = ListReply(1, {"x"}, 42);
    ASSERT_EQ(hub->SetRecmdReply(stamped.data(), static_cast<int>(stamped.size())), 1);
    // The result is not used; the call reads the list out of the catalogue before its stamp is
    // checked.
    Titles();
    // The report is expected to carry 42 further down, so the test first settles that the
    // catalogue holds that stamp.
    ASSERT_EQ(hub->Catalog()->GetUpdStamp(), 42);

    server.SetScript([](const ScriptedRequest&) { return ServeBody(ListReply(0, {})); });
    auto& request = Make<CSeedStatRequest>();
    ASSERT_EQ(request.Send(), 1);
    ASSERT_TRUE(Settle(request));

    const auto decoded = OnlyPostToRoot();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->command, "STRAVO_SEEDSTAT");
    EXPECT_EQ(decoded->Value("MSGVER"), "5");

    std::vector<std::string> names;
    std::vector<std::string> his;
    std::vector<std::string> files;
    std::vector<std::string> versions;
    // children[i] belongs to elements[i]. Repeated elements keep their place in the report, so the
    // lists gathered here show the order of the records as well as their values.
    for (std::size_t i = 0; i < decoded->elements.size(); ++i) {
        const auto& [name, text] = decoded->elements[i];
        names.push_back(name);
        for (const auto& [child, value] : decoded->children[i]) {
            if (name == "MEDIA" && child == "HIS")
                his.push_back(value);
            if (name == "MEDIA" && child == "FILENAME")
                files.push_back(value);
            if (name == "UPD" && child == "P_VER")
                versions.push_back(value);
        }
    }
    // Checks the order of the elements as well as their presence: four MEDIA and four UPD although
    // five records of each were added, with the single P_MEDIA between the two groups.
    EXPECT_EQ(names, (std::vector<std::string>{"CMD",   "SEQID",   "IMEI",  "SN",    "VER",   "BID",
                                               "PFID",  "BSEQ",    "MSGVER", "MEDIA", "MEDIA", "MEDIA",
                                               "MEDIA", "P_MEDIA", "UPD",   "UPD",   "UPD",   "UPD",
                                               "UPDSTAMP", "SCRN", "MODEL", "SMS",   "IMSI"}));
    // The newest record, h5, carries 0 and the three older ones carry 1.
    EXPECT_EQ(his, (std::vector<std::string>{"0", "1", "1", "1"}));
    EXPECT_EQ(files, (std::vector<std::string>{"h5.kxs", "h4.kxs", "h3.kxs", "h2.kxs"}));
    EXPECT_EQ(versions, (std::vector<std::string>{"1.5", "1.4", "1.3", "1.2"}));
    EXPECT_EQ(decoded->Value("UPDSTAMP"), "42");
    EXPECT_EQ(decoded->Value("SCRN"), "240*320");
    EXPECT_EQ(decoded->Value("IMSI"), "imsi");
    // Sent once the body went out, with its length.
    const auto sentLength = static_cast<LPARAM>(server.Requests().at(0).body.size());
    // Taking the first message also checks the order: the report is announced as sent before
    // anything about the reply is posted.
    EXPECT_EQ(messages.at(0), (Posted{WM_NET_REQUEST_SENT, 0, sentLength, {}}));
}

// Against the service double, whose protocol code is written apart: it finds nothing wrong in the
// report, and its reply fills the catalogue and drops the reported records.
TEST_F(SeedStatRequestTest, TheServiceDoubleAcceptsTheReportAndListsItsProgrammes)
{
    testsupport::ScopedTempDir media;
    std::ofstream(media / "a.mp4") << "not played here";
    std::ofstream(media / "b.mp4") << "not played here";
    testsupport::ServiceDoubleOptions options;
    options.folder = media.path();
    testsupport::ServiceDouble service(options);
    // Sends the request to the double instead of the fixture's scripted server, so it has to come
    // before Send.
    hub->ConfigDoc()->SetServerAddrOverride(service.ServerAddress());
    AddRecords();
    PlayStatRecord stat;
    stat.PLAYURL = L"http://127.0.0.1/p";
    ASSERT_TRUE(config().AddPlayStat(stat));
    config().SetClientParam(ClientParam{"240*320", "model", "sms", "imsi", "fr"});

    auto& request = Make<CSeedStatRequest>();
    ASSERT_EQ(request.Send(), 1);
    ASSERT_TRUE(Settle(request));
    EXPECT_TRUE(service.Violations().empty()) << ::testing::PrintToString(service.Violations());
    ASSERT_EQ(service.Log("STRAVO_SEEDSTAT").size(), 1u);
    EXPECT_EQ(CountOf(WM_SERVICE_REPLY), 1u);
    EXPECT_EQ(Titles(), (std::vector<std::wstring>{L"a", L"b"}));
    // Of the five records of each kind the newest four were reported and then dropped, which
    // leaves the oldest one.
    EXPECT_EQ(HistoryNames(), std::vector<std::wstring>{L"h1.kxs"});
    EXPECT_EQ(UpdateVersions(), std::vector<std::string>{"1.1"});
}

// Each case sends the report, holds the reply at a gate, adds one more history and one more update
// record, and then lets the reply go. A drop that cleared everything, or that took the newest four
// at the time of the reply, would remove a record that was never sent and fail the case.
TEST_F(SeedStatRequestTest, EachEndPostsItsMessageAndDropsExactlyTheReportedRecords)
{
    enum class Drops { Reported, None };
    struct Case {
        const char* name;
        std::string body;           // the service's reply; empty: the case's own failure
        std::function<ScriptedReply()> failure;
        // Points the request at a port where nothing listens, so the script does not run and no
        // sent message is expected.
        bool refused = false;
        std::vector<UINT> posted;   // after WM_NET_REQUEST_SENT (when the body went out)
        Drops drops;
        bool listed = false;
    };
    const std::string list = ListReply(3, {"a", "b", "c"});
    const std::string empty = ListReply(0, {});
    // Failing and dropping are separate outcomes: status 500 posts WM_SEEDSTAT_FAILED and still
    // drops the records, while an overlong reply or a refused connection posts the same message
    // and keeps them. A reply without its magic posts nothing after the sent message and keeps
    // them too; its first five bytes are replaced one for one, so its length is unchanged.
    const std::vector<Case> cases = {
        {"list of three", list, {}, false, {WM_SERVICE_REPLY}, Drops::Reported, true},
        {"nothing listed", empty, {}, false, {WM_SERVICE_REPLY}, Drops::Reported},
        {"no magic", "XXXXX" + list.substr(5), {}, false, {}, Drops::None},
        {"longer than the buffer", list + std::string(9000, 'p'), {}, false, {WM_SEEDSTAT_FAILED}, Drops::None},
        {"status 500", {}, [] { return ScriptedHttpServer::Status(500); }, false, {WM_SEEDSTAT_FAILED},
         Drops::Reported},
        {"refused", {}, {}, true, {WM_SEEDSTAT_FAILED}, Drops::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRecords();
        AddRecords();
        messages.clear();

        Gate gate;
        server.SetScript([&](const ScriptedRequest&) {
            ScriptedReply reply = c.failure ? c.failure() : ServeBody(c.body);
            reply.beforeReply = [&] { gate.Wait(); };
            return reply;
        });
        if (c.refused)
            PointAtPort(testsupport::UnusedLoopbackPort());
        else
            PointAt(server);
        auto& request = Make<CSeedStatRequest>();
        ASSERT_EQ(request.Send(), 1);
        // Records added while the report is on its way were not sent: they stay.
        ASSERT_TRUE(config().AddHisMedia(History("new")));
        config().AddUpdInfo(Update("2.0"));
        // Only now can the reply go out, which puts the two additions between the sending of the
        // report and the handling of its reply.
        gate.Open();
        ASSERT_TRUE(Settle(request));

        std::vector<Posted> expected;
        if (!c.refused)
            expected.push_back({WM_NET_REQUEST_SENT, 0, 0, {}});
        // WM_SERVICE_REPLY carries the length of the whole reply body, framing included; the
        // failure message carries 0.
        for (const UINT message : c.posted)
            expected.push_back({message, 0, message == WM_SERVICE_REPLY ? static_cast<LPARAM>(c.body.size()) : 0, {}});
        ASSERT_EQ(messages.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(messages[i].message, expected[i].message);
            // The sent message carries the length of the report, which this test does not work
            // out, so only its message number is compared.
            if (expected[i].message != WM_NET_REQUEST_SENT) {
                EXPECT_EQ(messages[i], expected[i]);
            }
        }
        if (c.drops == Drops::Reported) {
            // Six records were stored, new and h1 to h5. Without the reported h5, h4, h3 and h2,
            // new and h1 remain.
            EXPECT_EQ(HistoryNames(), (std::vector<std::wstring>{L"new.kxs", L"h1.kxs"}));
            EXPECT_EQ(UpdateVersions(), (std::vector<std::string>{"2.0", "1.1"}));
        } else {
            // Nothing was dropped, but a read shows just the newest four of the six, so h2 and h1
            // are absent from this list although they were not removed.
            EXPECT_EQ(HistoryNames(), (std::vector<std::wstring>{L"new.kxs", L"h5.kxs", L"h4.kxs", L"h3.kxs"}));
            EXPECT_EQ(UpdateVersions(), (std::vector<std::string>{"2.0", "1.5", "1.4", "1.3"}));
        }
        if (c.listed) {
            EXPECT_EQ(Titles(), (std::vector<std::wstring>{L"a", L"b", L"c"}));
        }
        // The script refers to this round's `gate`, so it is taken out before the gate goes out of
        // scope.
        server.SetScript(nullptr);
    }
}

TEST_F(SeedStatRequestTest, AReportTooLargeForItsBufferIsNotSentAndTheRecordsStay)
{
    // Each address is 917 characters long, so the four make 3668 characters before any other text
    // of the report is counted.
    for (const char* name : {"long1", "long2", "long3", "long4"})
        ASSERT_TRUE(config().AddHisMedia(History(name, 900)));
    auto& request = Make<CSeedStatRequest>();
    // The return value alone tells the caller; no failure message follows, as the pump below
    // confirms.
    EXPECT_EQ(request.Send(), 0);
    EXPECT_FALSE(request.Busy());
    EXPECT_EQ(HistoryNames(), (std::vector<std::wstring>{L"long4.kxs", L"long3.kxs", L"long2.kxs", L"long1.kxs"}));
    loop.Pump();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(SeedStatRequestTest, DeletingTheRequestWhileItsJobHangsReturns)
{
    AddRecords();
    server.SetScript([](const ScriptedRequest&) { return ScriptedHttpServer::Silent(); });
    auto request = std::make_unique<CSeedStatRequest>(hub.get());
    ASSERT_EQ(request->Send(), 1);
    // Makes sure the report has reached the server, so that the deletion meets a job still waiting
    // for its reply.
    ASSERT_TRUE(server.WaitForRequests(1, requesttest::kWait));
    const auto start = std::chrono::steady_clock::now();
    request.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, requesttest::kWait);
    // No reply came, so the records stay for a later report. The oldest, h1, lies beyond the four
    // that a read shows.
    EXPECT_EQ(HistoryNames(), (std::vector<std::wstring>{L"h5.kxs", L"h4.kxs", L"h3.kxs", L"h2.kxs"}));
}

}  // namespace

// The service double at the server address: list replies, statistics, the update check and the
// package, and how it checks those requests.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "tests/service/service_double_fixture.h"

namespace servicedoubletest {
namespace {

// Shifts four bytes in, highest first: 00 00 01 2C gives 1 * 256 + 44 = 300. The caller must make
// sure that at + 4 lies within the string; ReadRecords does so with its loop condition.
std::uint32_t ReadBigEndian(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    // The cast matters for bytes from 0x80 up: a signed char would widen to a negative number, and
    // its set upper bits would spoil the bytes already shifted in.
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Each record's MORVA children, name and text, read by the record layout; an empty list for a
// record that breaks it.
std::vector<Pairs> ReadRecords(const std::string& records)
{
    std::vector<Pairs> items;
    std::size_t at = 0;
    // A record is a four-byte length of what follows it, one byte that is not looked at here, a
    // four-byte XML length and the XML. XML of 100 bytes gives 105, then 100, and the next record
    // starts 109 bytes on.
    while (at + 9 <= records.size()) {
        const std::uint32_t body = ReadBigEndian(records, at);
        const std::uint32_t xmlLength = ReadBigEndian(records, at + 5);
        // Testing body < 5 first keeps the unsigned body - 5 from wrapping round. On a mismatch
        // the records read so far are dropped and one empty entry is returned, which no list of
        // expected items equals.
        if (body < 5 || xmlLength != body - 5 || at + 4 + body > records.size())
            return {{}};
        TiXmlDocument document;
        document.Parse(records.substr(at + 9, xmlLength).c_str(), nullptr, TIXML_ENCODING_UTF8);
        const TiXmlElement* root = document.RootElement();
        // Stays empty when the XML does not parse or has another root, so the caller sees such a
        // record as a broken one.
        Pairs item;
        if (root && std::string(root->Value()) == "MORVA")
            for (const TiXmlElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement())
                item.emplace_back(child->Value(), child->GetText() ? child->GetText() : "");
        items.push_back(item);
        at += 4 + body;
    }
    // Up to eight bytes can be left after the last whole record; they add an empty entry, so a
    // stray tail fails the comparison too.
    if (at != records.size())
        items.push_back({});
    return items;
}

// --- the server address: lists, statistics, update check, package -----------------------------

TEST_F(ServiceDoubleTest, ListRepliesCarryEveryItemWithItsSeedUrl)
{
    ServiceDouble& service = Start(true);
    // An empty duration stands for the live channel: it changes CLASS and leaves DUR out. "0" is
    // not empty, so the .bin files still get a DUR.
    const auto item = [&](const std::string& title, const std::string& name, const std::string& duration) {
        Pairs attributes = {{"TITLE", title}, {"CLASS", duration.empty() ? "直播" : "点播"}};
        if (!duration.empty())
            attributes.emplace_back("DUR", duration);
        // KXS has to stay next to last, because the seed loop below finds the URL at size() - 2:
        // index 4 of an item with DUR, index 3 of one without.
        attributes.insert(attributes.end(), {{"DEGREE", "3"}, {"KXS", service.SeedUrl(name)}, {"PIC_FMT", "0"}});
        return attributes;
    };
    // Files in name order, then the channel; a live programme has no duration.
    const std::vector<Pairs> items = {item("a b&c%", "a b&c%.bin", "0"), item("clip", "clip.mp4", "10"),
                                      item("offsets", "offsets.bin", "0"), item("clip", "clip", "")};
    // The statistics request is answered with the same list as the query. The second query after
    // it shows that the statistics changed nothing in the list.
    for (const std::string command : {"STRAVO_QUERY_HOT", "STRAVO_SEEDSTAT", "STRAVO_QUERY_HOT"}) {
        SCOPED_TRACE(command);
        const Reply reply = PostService(command == "STRAVO_SEEDSTAT" ? SeedStatPairs() : Common(command));
        ASSERT_EQ(reply.status, 200);
        auto decoded = DecodeLongReply(reply.body);
        ASSERT_TRUE(decoded) << "not a long reply";
        EXPECT_EQ(decoded->values["NUM"], "4");
        EXPECT_EQ(decoded->values["ZIP"], "1");
        EXPECT_EQ(decoded->values["UPDSTAMP"], "1");
        // DATALEN counts the compressed bytes as sent; HotListPayload() below is the text after
        // inflating.
        EXPECT_EQ(decoded->values["DATALEN"], std::to_string(decoded->payload.size()));
        const auto records = Inflate(decoded->payload);
        ASSERT_TRUE(records) << "the payload does not inflate into the player's buffer";
        EXPECT_EQ(*records, service.HotListPayload());
        EXPECT_EQ(ReadRecords(*records), items);
    }
    for (const Pairs& attributes : items) {
        const Reply seed = Exchange(service.Port(), GetText(PathOf(attributes[attributes.size() - 2].second)));
        EXPECT_EQ(seed.status, 200) << attributes[attributes.size() - 2].second;
    }

    // A new stamp shows in the next reply.
    service.SetUpdateStamp(9);
    auto decoded = DecodeLongReply(PostService(Common("STRAVO_QUERY_HOT")).body);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->values["UPDSTAMP"], "9");
    EXPECT_EQ(service.Log("STRAVO_QUERY_HOT").size(), 3u);
    EXPECT_EQ(service.Log("STRAVO_SEEDSTAT").size(), 1u);
    // The message is built on failure alone, so front() is not called on an empty list.
    EXPECT_TRUE(service.Violations().empty()) << service.Violations().front();
}

TEST_F(ServiceDoubleTest, HotListOptionNamesTheItemsInOrder)
{
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> titles;
    };
    // The second case keeps a name given twice as two items. The third sets an empty list, which
    // is not the same as leaving hotList unset: an unset list offers what the folder holds.
    for (const Case& c : std::vector<Case>{{{"offsets.bin", "a b&c%.bin"}, {"offsets", "a b&c%"}},
                                           {{"offsets.bin", "offsets.bin"}, {"offsets", "offsets"}},
                                           {{}, {}}}) {
        SCOPED_TRACE(c.names.size());
        ServiceDoubleOptions options = Options();
        options.hotList = c.names;
        StartWith(options);
        auto decoded = DecodeLongReply(PostService(Common("STRAVO_QUERY_HOT")).body);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->values["NUM"], std::to_string(c.names.size()));
        // Even with no items the payload has to be a complete zlib stream, one that inflates to
        // nothing.
        const auto records = Inflate(decoded->payload);
        ASSERT_TRUE(records);
        std::vector<std::string> titles;
        for (const Pairs& item : ReadRecords(*records))
            titles.push_back(item.empty() ? "(broken)" : item.front().second);
        EXPECT_EQ(titles, c.titles);
    }
}

TEST_F(ServiceDoubleTest, UpdateCheckAnswersWithTheTagAndThePackageUrl)
{
    // A new double for each tag keeps the logs apart, which is why one STRAVO_CHKUPDATE entry is
    // expected in each round.
    for (const std::string tag : {"R", "F", "N"}) {
        SCOPED_TRACE(tag);
        ServiceDoubleOptions options = Options();
        options.updateTag = tag;
        ServiceDouble& service = StartWith(options);
        const Reply reply = PostService(UpdateCheckPairs());
        ASSERT_EQ(reply.status, 200);
        ASSERT_EQ(reply.body.substr(0, kFramingMagic.size()), kFramingMagic);
        const auto decoded = DecodeRequest(reply.body);  // a short reply reads as a request does
        ASSERT_TRUE(decoded) << "not a short reply";
        EXPECT_EQ(decoded->Value("UPDATE_TAG"), tag);
        EXPECT_EQ(decoded->Value("UPDATE_MSG"), "新版本");
        // With "N" the element must be missing, not merely empty: an empty one would give an
        // optional that holds a string and differs from nullopt.
        EXPECT_EQ(decoded->Value("UPDATE_URL"), tag == "N" ? std::nullopt : std::optional(service.PackageUrl()));
        EXPECT_EQ(service.PackageUrl(), "http://" + service.ServerAddress() + "/pkg/ORVENTAL.cab");

        // The package is fetched for "N" as well; it is served whether or not the reply names its
        // URL.
        const Reply package = Exchange(service.Port(), GetText(PathOf(service.PackageUrl())));
        EXPECT_EQ(package.status, 200);
        EXPECT_EQ(package.body, service.PackageBytes());
        EXPECT_EQ(package.body.size(), 250000u);
        EXPECT_EQ(package.body.substr(0, 4), "MSCF");
        ASSERT_EQ(service.Log("STRAVO_CHKUPDATE").size(), 1u);
        EXPECT_EQ(service.Log("STRAVO_CHKUPDATE")[0].Value("REQID"), "1");
        EXPECT_TRUE(service.Violations().empty()) << service.Violations().front();
    }
}

TEST_F(ServiceDoubleTest, PackageGetsHonourRange)
{
    ServiceDoubleOptions options = Options();
    options.packageSize = 5000;
    ServiceDouble& service = StartWith(options);
    const std::string& package = service.PackageBytes();
    ASSERT_EQ(package.size(), 5000u);
    EXPECT_EQ(package.substr(0, 4), "MSCF");
    // If the bytes had a period of 100, a range served from the wrong offset could still compare
    // equal in the cases below.
    EXPECT_NE(package.substr(4, 100), package.substr(104, 100)) << "the pattern repeats";
    struct Case {
        std::string path;
        std::string range;
        int status;
        std::size_t first;
        std::size_t length;
        std::string contentRange;
    };
    const std::string path = PathOf(service.PackageUrl());
    // A range that runs past the end is cut: 4990-9999 yields 4990 to 4999, ten bytes. One that
    // starts at the size, 5000, has nothing to give and gets 416. The name must match in full,
    // with its case, and under /pkg/.
    for (const Case& c : std::vector<Case>{{path, "", 200, 0, 5000, ""},
                                           {path, "0-3", 206, 0, 4, "bytes 0-3/5000"},
                                           {path, "1000-1999", 206, 1000, 1000, "bytes 1000-1999/5000"},
                                           {path, "4990-9999", 206, 4990, 10, "bytes 4990-4999/5000"},
                                           {path, "5000-5010", 416, 0, 0, "bytes */5000"},
                                           {"/pkg/MORVA.cab", "", 404, 0, 0, ""},
                                           {"/pkg/orvental.cab", "", 404, 0, 0, ""},
                                           {"/pkg/", "", 404, 0, 0, ""},
                                           {"/pkg/ORVENTAL.cab/x", "", 404, 0, 0, ""},
                                           {"/media/ORVENTAL.cab", "", 404, 0, 0, ""}}) {
        SCOPED_TRACE(c.path + " " + c.range);
        const Reply reply = Exchange(service.Port(), GetText(c.path, c.range));
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.Header("Content-Range").value_or(""), c.contentRange);
        if (c.status < 300)
            EXPECT_EQ(reply.body, package.substr(c.first, c.length));
        else
            EXPECT_EQ(reply.body.find("MSCF"), std::string::npos);
    }
}

// Runs in two halves on one double: good requests that must leave the violation list empty, then
// requests with one thing changed, each of which must add a violation that names the change.
TEST_F(ServiceDoubleTest, StatisticsAndUpdateRequestsThatBreakTheRulesAreRecorded)
{
    ServiceDouble& service = Start();
    // Well-formed requests leave no trace; the log keeps each record's children.
    for (const Pairs& pairs : {SeedStatPairs(), Common("STRAVO_QUERY_HOT"), UpdateCheckPairs("0", "0")})
        EXPECT_EQ(PostService(pairs).status, 200);
    ASSERT_TRUE(service.Violations().empty()) << service.Violations().front();
    const auto logged = service.Log("STRAVO_SEEDSTAT");
    ASSERT_EQ(logged.size(), 1u);
    ASSERT_EQ(logged[0].children.size(), logged[0].elements.size());
    // Indexes here count from 0 over the whole request. Common fills 0 to 8, so 10 is the second
    // MEDIA, 13 the first UPD and 16 SCRN, which holds plain text and so has no children.
    EXPECT_EQ(logged[0].children[10], MediaRecord("1"));
    EXPECT_EQ(logged[0].children[13], UpdateRecord());
    EXPECT_TRUE(logged[0].children[16].empty());

    // Takes the pairs by value, so an edit works on its own copy and the cases do not affect one
    // another.
    const auto edited = [](Pairs pairs, const std::function<void(Pairs&)>& edit) {
        edit(pairs);
        return pairs;
    };
    const auto seedStat = [&](const std::function<void(Pairs&)>& edit) { return edited(SeedStatPairs(), edit); };
    // Starts from HIS "0", which is right for the first MEDIA. Put unedited into the third one
    // (index 11) it is itself the violation.
    const auto media = [](const std::function<void(Pairs&)>& edit) {
        Pairs record = MediaRecord("0");
        edit(record);
        return Nested(record);
    };
    // SeedStatPairs: MEDIA 10-12, P_MEDIA 13, UPD 14-15, UPDSTAMP 16, SCRN 17, MODEL 18, FR 19 (1-based).
    struct Case {
        Pairs pairs;
        std::string mentions;
        std::string path = "/";
        int status = 200;
    };
    // Status 200 means that the broken request is recorded and still answered; 404 is for a
    // command at the wrong address or an unknown one. The edits count from 0 and the messages from
    // 1, so p[9] is "element 10". Example: swapping p[11] and p[12] puts P_MEDIA ahead of the
    // third MEDIA, which then "comes after P_MEDIA".
    for (const Case& c : std::vector<Case>{
             {seedStat([](Pairs& p) { p.insert(p.begin() + 9, {"PLAYURL", "http://127.0.0.1/a.mp4"}); }), "pair PLAYURL"},
             {seedStat([](Pairs& p) { p.emplace_back("UPD_TYPE", "1"); }), "pair UPD_TYPE"},
             {seedStat([](Pairs& p) { std::swap(p[11], p[12]); }), "comes after P_MEDIA"},
             {seedStat([](Pairs& p) { std::swap(p[14], p[15]); }), "comes after UPDSTAMP"},
             {seedStat([](Pairs& p) { std::swap(p[16], p[18]); }), "comes after FR"},
             {seedStat([](Pairs& p) { const auto stamp = p[15]; p.insert(p.begin() + 16, stamp); }), "twice"},
             {seedStat([&](Pairs& p) { p[9].second = media([](Pairs& r) { std::swap(r[1], r[2]); }); }), "MEDIA (element 10) carries"},
             {seedStat([&](Pairs& p) { p[9].second = media([](Pairs& r) { r.pop_back(); }); }), "MEDIA (element 10) carries"},
             {seedStat([&](Pairs& p) { p[9].second = media([](Pairs& r) { r[0].second = "1"; }); }), "HIS is \"1\", not \"0\""},
             {seedStat([&](Pairs& p) { p[11].second = media([](Pairs&) {}); }), "MEDIA (element 12) HIS is \"0\""},
             {seedStat([&](Pairs& p) { p[9].second = media([](Pairs& r) { r[8].second = "17e8"; }); }), "CTIME"},
             {seedStat([](Pairs& p) { p[12].second = Nested(PlayStatRecord()) + "<EXTRA>1</EXTRA>"; }), "P_MEDIA"},
             {seedStat([](Pairs& p) { p[12].second = Nested(MediaRecord("0")); }), "P_MEDIA"},
             {seedStat([](Pairs& p) { p[13].second = "<P_VER>1</P_VER><TYPE>1</TYPE><STATUS>0</STATUS>"; }), "UPD (element 14)"},
             {seedStat([](Pairs& p) { p[13].second = "<TYPE>one</TYPE><P_VER>1</P_VER><STATUS>0</STATUS>"; }), "TYPE \"one\""},
             {seedStat([](Pairs& p) { p[15].second = "-1"; }), "UPDSTAMP"},
             {seedStat([](Pairs& p) { p[15].second = "4x"; }), "UPDSTAMP"},
             {seedStat([](Pairs& p) { p[15].second = "<X>4</X>"; }), "UPDSTAMP (element 16) holds"},
             {seedStat([](Pairs& p) { p[16].second = ""; }), "SCRN (element 17) is written empty"},
             {seedStat([](Pairs& p) { p[8].second = "2"; }), "MSGVER"},
             {edited(Common("STRAVO_QUERY_HOT"), [](Pairs& p) { p.emplace_back("PLAYURL", "x"); }), "pairs after MSGVER are {PLAYURL}"},
             {edited(Common("STRAVO_QUERY_HOT"), [](Pairs& p) { p.emplace_back("MEDIA", Nested(MediaRecord("0"))); }), "{MEDIA}"},
             {edited(Common("STRAVO_QUERY_HOT"), [](Pairs& p) { p.emplace_back("UPDSTAMP", "1"); }), "{UPDSTAMP}"},
             {edited(Common("STRAVO_QUERY_HOT"), [](Pairs& p) { p[8].second = "2"; }), "MSGVER"},
             {UpdateCheckPairs("2"), "REQID \"2\""},
             {UpdateCheckPairs("1", "one"), "UPD_TYPE"},
             {edited(UpdateCheckPairs(), [](Pairs& p) { std::swap(p[9], p[10]); }), "{UPD_TYPE,REQID}"},
             {edited(UpdateCheckPairs(), [](Pairs& p) { p.pop_back(); }), "{REQID}"},
             {edited(UpdateCheckPairs(), [](Pairs& p) { p[8].second = "5"; }), "MSGVER"},
             {Common("STRAVO_QUERY_HOT"), "bare server address", "/live/clip", 404},
             {UpdateCheckPairs(), "bare server address", "/live/clip", 404},
             {StartPairs("http://127.0.0.1/live/clip"), "channel's URL", "/", 404},
             {Common("STRAVO_BOGUS"), "no command", "/", 404},
         }) {
        SCOPED_TRACE(c.mentions);
        // The violations pile up over the cases, so the search starts at the count from before the
        // request. Otherwise a word such as UPDSTAMP could be found in an earlier case's entry.
        const std::size_t before = service.Violations().size();
        const Reply reply = Exchange(service.Port(), PostText(c.path, Body(c.pairs)));
        EXPECT_EQ(reply.status, c.status);
        const auto violations = service.Violations();
        ASSERT_GT(violations.size(), before);
        bool mentioned = false;
        for (std::size_t i = before; i < violations.size(); ++i)
            mentioned = mentioned || violations[i].find(c.mentions) != std::string::npos;
        EXPECT_TRUE(mentioned) << violations.back();
    }
}

}  // namespace
}  // namespace servicedoubletest

// The recommendation catalogue: replies read into classes, the cache kept between runs, and
// replies from the wire that must not crash, hang or move the update stamp.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/stores/recmd_catalog.h"
#include "service/stores/recmd_reply.h"
#include "tests/support/file_text.h"
#include "tests/support/hot_list_reply.h"
#include "tests/support/service_framing.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::LongReply;
using testsupport::LongReplyWithLength;
using testsupport::ScrambleText;
using testsupport::StravoXml;
using testsupport::HotListReply;
using testsupport::HotListItemXml;

// The tests build replies in memory, hand them to a catalogue in a temporary directory and check
// the classes, the item count, the update stamp and the cache file. Give passes the bytes to
// SetPendingReply, and Visible then reads the list; the tests read the list after a reply before
// they check the count or stamp, and that order matters. Reopen drops the catalogue and loads a
// new one from the same directory, which shows what the cache kept. Two tests at the start use
// items alone, without a catalogue or a file.
const std::wstring kDefault = CRecmdCatalog::kDefaultClassTitle;

std::string BigEndian(std::uint32_t value) { return testsupport::BigEndian32(value); }

// body and xmlLength replace the length fields of the record when given, so a row can state a
// length that its bytes do not have.
std::string Record(const std::string& xml, std::optional<std::uint32_t> body = {},
                   std::optional<std::uint32_t> xmlLength = {})
{
    return testsupport::HotListRecord(xml, body, xmlLength);
}

struct Entry {
    std::wstring title;
    bool isClass;
    int classIndex;
    bool expanded;
    // Lets whole lists be compared in one EXPECT_EQ; the stream operator below prints the entries
    // when such a comparison fails.
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Entry& entry)
{
    return out << (entry.isClass ? "class " : "item ") << std::string(entry.title.begin(), entry.title.end())
               << " #" << entry.classIndex << (entry.expanded ? " open" : "");
}

class CatalogueTest : public ::testing::Test {
protected:
    fs::path CacheFile() const { return dir / CRecmdCatalog::kCacheFileName; }
    void Open() { catalog = std::make_unique<CRecmdCatalog>(dir.path()); }
    void Reopen()
    {
        // The old catalogue has to be gone before the new one reads the file. Assigning a new
        // object straight away would construct it, and load the cache, while the old one was still
        // alive.
        catalog.reset();
        Open();
    }
    void Give(const std::string& reply)
    {
        // The result is 1 for broken replies too: taking the bytes says nothing about whether they
        // can be read, which shows only in the list, the count and the stamp. A failed ASSERT here
        // leaves Give, not the test that called it.
        ASSERT_EQ(catalog->SetPendingReply(reply.data(), static_cast<int>(reply.size())), 1);
    }
    // The visible list; classes with their index and expanded flag, items by title.
    std::vector<Entry> Visible(bool* grouped = nullptr)
    {
        std::vector<const CRecmdItem*> list;
        bool isGrouped = false;
        catalog->GetVisibleList(list, isGrouped);
        if (grouped)
            *grouped = isGrouped;
        std::vector<Entry> out;
        for (const CRecmdItem* item : list) {
            std::wstring title;
            item->GetTitle(title);
            // An item has no class index to compare, so it gets 0, and the expected lists write 0
            // for items as well.
            out.push_back({title, item->IsClass(), item->IsClass() ? item->ClassIndex() : 0, item->IsExpanded()});
        }
        return out;
    }
    std::vector<std::wstring> ClassTitles()
    {
        std::vector<std::wstring> titles;
        for (const Entry& entry : Visible())
            if (entry.isClass)
                titles.push_back(entry.title);
        return titles;
    }

    // Declared before the catalogue so that it is destroyed after it; the catalogue still has its
    // directory while it closes.
    testsupport::ScopedTempDir dir;
    std::unique_ptr<CRecmdCatalog> catalog;
};

TEST(RecmdItemTest, SubtitleShowsDurationAndCappedStars)
{
    struct Case {
        std::optional<std::wstring> dur;
        std::optional<std::wstring> degree;
        std::wstring expected;
    };
    // From an hour up the seconds are dropped: 3725 is 1 hour, 2 minutes and 5 seconds and shows
    // as 1时2分. No DUR means a live programme, while a negative one counts as 0. 4294967297 is 2^32
    // + 1 and is held at 2147483647 seconds, which is 596523 hours and 14 minutes, instead of
    // wrapping to 1. The stars fit DEGREE / 2 + 1, so 7 gives 4 and 0 gives 1; a negative degree
    // gives none, and ten is the most.
    const Case cases[] = {
        {L"3725", L"7", L"时长:1时2分   推荐:★★★★"},
        {L"125", L"0", L"时长:2分5秒   推荐:★"},
        {L"3600", {}, L"时长:1时0分   推荐:"},
        {{}, L"1", L"时长: 直播   推荐:★"},
        {L"0", L"-5", L"时长:0分0秒   推荐:"},
        {L"-5", L"2000000000", L"时长:0分0秒   推荐:★★★★★★★★★★"},
        {L"4294967297", {}, L"时长:596523时14分   推荐:"},
    };
    for (const Case& c : cases) {
        CRecmdItem item;
        item.AddAttr(L"TITLE", L"t");
        if (c.dur)
            item.AddAttr(L"DUR", *c.dur);
        if (c.degree)
            item.AddAttr(L"DEGREE", *c.degree);
        std::wstring subtitle;
        item.GetSubtitle(subtitle);
        EXPECT_EQ(subtitle, c.expected) << "DUR " << (c.dur ? c.dur->size() : 0);
    }
}

TEST(RecmdItemTest, FirstAttributeOfANameWins)
{
    CRecmdItem item;
    item.AddAttr(L"TITLE", L"first");
    item.AddAttr(L"TITLE", L"second");
    std::wstring value;
    ASSERT_TRUE(item.GetTitle(value));
    EXPECT_EQ(value, L"first");
    EXPECT_FALSE(item.GetAttr(L"title", value)) << "names match exactly";
}

TEST(RecmdReplyTest, ItemXmlKeepsPictureOnlyWithAFormat)
{
    // A format of 0 means there is no picture, so the address is dropped although the reply names
    // one. The missing KXS does not stop the item from being read.
    auto item = recmd::ItemFromXml("<MORVA><TITLE>a</TITLE><PIC_URL>p</PIC_URL><PIC_FMT>0</PIC_FMT></MORVA>");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->PictureUrl(), L"");
    item = recmd::ItemFromXml("<MORVA><PIC_URL>p</PIC_URL><PIC_FMT>2</PIC_FMT><KXS>k</KXS></MORVA>");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->PictureFormat(), 2);
    EXPECT_EQ(item->PictureUrl(), L"p");
    EXPECT_EQ(item->SeedUrl(), L"k");
    EXPECT_EQ(item->Attributes().size(), 3u) << "every child is an attribute, in order";
}

TEST_F(CatalogueTest, ClassesComeFromClassValuesWithTheDefaultForTheRest)
{
    Open();
    // Classes stand in the order in which their first item appears, and c joins the class that a
    // opened. That makes two classes, while GetCount counts the three items.
    Give(HotListReply(Record(HotListItemXml("a", "新闻")) + Record(HotListItemXml("b")) + Record(HotListItemXml("c", "新闻"))));
    bool grouped = false;
    EXPECT_EQ(Visible(&grouped), (std::vector<Entry>{{L"新闻", true, 0, false}, {kDefault, true, 1, false}}));
    EXPECT_TRUE(grouped);
    EXPECT_EQ(catalog->GetCount(), 3);

    // With no CLASS on any item this is a related list, which goes in front. The class kept from
    // the first reply moves from index 0 to 1, so an index is a position and not a lasting key.
    Give(HotListReply(Record(HotListItemXml("x")) + Record(HotListItemXml("y"))));
    EXPECT_EQ(Visible(), (std::vector<Entry>{{kDefault, true, 0, false}, {L"新闻", true, 1, false}}))
        << "the new related class replaces the old one and the other classes follow it";
}

TEST_F(CatalogueTest, ExpandingAClassShowsItsItems)
{
    Open();
    Give(HotListReply(Record(HotListItemXml("a", "k1")) + Record(HotListItemXml("b", "k2"))));
    std::vector<const CRecmdItem*> list;
    bool grouped = false;
    ASSERT_TRUE(catalog->GetVisibleList(list, grouped));
    // With two classes both start closed, so the list holds just the class nodes.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(catalog->SetExpanded(list[1], true));
    // list was filled before the class was expanded and is used again here, so expanding must
    // leave the class nodes and their children in place.
    EXPECT_FALSE(catalog->SetExpanded(list[1]->Children().front().get(), true)) << "an item is not a class";
    EXPECT_EQ(Visible(), (std::vector<Entry>{{L"k1", true, 0, false}, {L"k2", true, 1, true}, {L"b", false, 0, false}}));
}

// Each row: the classes before, then a reply's items (CLASS or none), and the classes after.
TEST_F(CatalogueTest, EarlierClassesMergeWithTheNewList)
{
    struct Case {
        const char* name;
        std::vector<std::string> before;  // CLASS of each item of the first reply ("" for none)
        std::vector<std::string> after;
        std::vector<std::wstring> expected;
    };
    // A reply with no CLASS at all is a related list: its default class goes first and the other
    // old classes stay behind it. A reply with named classes drops the old named ones, but an old
    // default class stays in front unless the reply brings its own. In the last row an item names
    // the default title itself and must land in that one class instead of making a second.
    const Case cases[] = {
        {"related list replaces old related class", {"", "k"}, {""}, {kDefault, L"k"}},
        {"related list goes in front", {"k1", "k2"}, {""}, {kDefault, L"k1", L"k2"}},
        {"a full list drops the old classes", {"k1"}, {"", "k2"}, {kDefault, L"k2"}},
        {"old related class stays in front of a hot list", {""}, {"k2"}, {kDefault, L"k2"}},
        {"other old classes go", {"k1"}, {"k2"}, {L"k2"}},
        {"the title is listed once", {""}, {"相关视频推荐", "k"}, {kDefault, L"k"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        catalog.reset();
        fs::remove(CacheFile());
        Open();
        // The list is read after each reply, so that the first one has become classes before the
        // second arrives to be merged with them.
        for (const auto* classes : {&c.before, &c.after}) {
            std::string records;
            int n = 0;
            for (const std::string& cls : *classes)
                records += Record(HotListItemXml("i" + std::to_string(n++), cls));
            Give(HotListReply(records));
            Visible();
        }
        EXPECT_EQ(ClassTitles(), c.expected);
        // Classes kept from the first reply add nothing to the count: in the second row three
        // classes show, yet the count is 1.
        EXPECT_EQ(catalog->GetCount(), static_cast<int>(c.after.size()));
    }
}

TEST_F(CatalogueTest, ReplyWithoutPayloadKeepsClassesAndStamp)
{
    Open();
    Give(HotListReply(Record(HotListItemXml("a", "k")), 41));
    Visible();
    ASSERT_EQ(catalog->GetUpdStamp(), 41);
    // An empty reply is a valid one: it clears the items but leaves the classes on show, so the
    // list does not go blank.
    Give(LongReply(StravoXml({{"NUM", "0"}, {"DATALEN", "0"}, {"ZIP", "0"}, {"UPDSTAMP", "0"}})));
    std::vector<const CRecmdItem*> list;
    bool grouped = false;
    EXPECT_TRUE(catalog->GetVisibleList(list, grouped));
    EXPECT_EQ(list.size(), 2u) << "the only class, open, with its item";
    EXPECT_EQ(catalog->GetCount(), 0) << "the item list is emptied";
    EXPECT_EQ(catalog->GetUpdStamp(), 41) << "UPDSTAMP 0 leaves the stamp";
    // Without DATALEN there is no payload to read either, and the stamp still moves because it is
    // not 0. A DATALEN of 0 next to ZIP 1 is a different case, refused in
    // HostileRepliesAreBounded.
    Give(LongReply(StravoXml({{"ZIP", "0"}, {"UPDSTAMP", "42"}})));
    Visible();
    EXPECT_EQ(catalog->GetUpdStamp(), 42);
}

TEST_F(CatalogueTest, ReplyWithNoReadableItemKeepsClassesAndCache)
{
    Open();
    Give(HotListReply(Record(HotListItemXml("a", "k")), 5));
    Visible();
    // The cache is already on disk here, with the catalogue still open: reading the list after a
    // reply is enough to have it saved.
    const std::string cache = testsupport::ReadText(CacheFile());
    ASSERT_FALSE(cache.empty());
    // The root name must match in case, so a lower-case root gives no item. The reply itself is
    // sound, and its stamp is taken and stored.
    Give(HotListReply(Record("<morva><TITLE>x</TITLE></morva>"), 6));
    EXPECT_EQ(ClassTitles(), std::vector<std::wstring>{L"k"});
    Reopen();
    EXPECT_EQ(ClassTitles(), std::vector<std::wstring>{L"k"});
    // The item from the first reply is still in the cache, now under the stamp of the second.
    EXPECT_EQ(catalog->GetCount(), 1);
    EXPECT_EQ(catalog->GetUpdStamp(), 6);
}

// Replies from the wire that are cut, lie about their lengths or hold bad records. Each row
// gives the items read; the stamp (77 in every reply) moves only when the reply was read.
TEST_F(CatalogueTest, HostileRepliesAreBounded)
{
    const std::string good = Record(HotListItemXml("a"));
    const std::string xml = StravoXml({{"DATALEN", "@"}, {"ZIP", "1"}, {"UPDSTAMP", "77"}});
    const auto withDataLen = [&](const std::string& dataLen, const std::string& payload) {
        return LongReply(StravoXml({{"DATALEN", dataLen}, {"ZIP", "1"}, {"UPDSTAMP", "77"}}), payload);
    };
    // The payload is compressed, so the DATALEN that fits it is the size after deflating and not
    // that of the record.
    const std::string payload = testsupport::Deflate(good);
    const std::string padded = "<MORVA><TITLE>p</TITLE></MORVA>";
    // A record adds 9 bytes around its XML and padded has 31, so total - 40 blanks fill it up. At
    // kInflateBufferSize the record must still be read; one byte more and the whole reply is
    // refused.
    const auto fill = [&](std::size_t total) {  // one record inflating to `total` bytes
        return Record(padded + std::string(total - 9 - padded.size(), ' '));
    };
    // 17000 elements opened inside each other and never closed. The record must be dropped without
    // running out of stack, and the good record after it still read.
    const std::string deep = "<MORVA>" + [] {
        std::string s;
        for (int i = 0; i < 17000; ++i)
            s += "<a>";
        return s;
    }();
    struct Case {
        const char* name;
        std::string reply;
        int items;  // -1: not read
    };
    // The sound reply: the first row reads it as it is, and the second replaces its first byte to
    // spoil the magic.
    const std::string framed = withDataLen(std::to_string(payload.size()), payload);
    // Damage to the frame or the payload refuses the whole reply. Damage to a record depends on
    // its length: if the length can be followed, the record is skipped and reading goes on, as
    // with bodies of 4 or 0 bytes, which leave both good records. If it cannot, reading stops
    // there and the good record behind is lost, so those rows expect 1. The row with 16 bytes of
    // XML in a body of 20 is one short, because 5 bytes of the body come before the XML.
    const Case cases[] = {
        {"sound", framed, 1},
        {"no magic", "X" + framed.substr(1), -1},
        {"L zero", LongReplyWithLength(0, xml, payload), -1},
        {"L one past the end",
         LongReplyWithLength(static_cast<std::uint32_t>(xml.size() + 1), xml, ""), -1},
        {"L huge", LongReplyWithLength(0xFFFFFFFFu, xml, payload), -1},
        {"DATALEN -1", withDataLen("-1", payload), -1},
        {"DATALEN 0", withDataLen("0", payload), -1},
        {"DATALEN past the end", withDataLen(std::to_string(payload.size() + 1), payload), -1},
        {"DATALEN not a number", withDataLen("abc", payload), -1},
        {"payload cut", withDataLen(std::to_string(payload.size()), payload.substr(0, payload.size() - 3)), -1},
        {"not zlib", withDataLen("32", std::string(32, '\x5a')), -1},
        {"fills the buffer", HotListReply(fill(recmd::kInflateBufferSize), 77), 1},
        {"one byte over", HotListReply(fill(recmd::kInflateBufferSize + 1), 77), -1},
        {"body wraps", HotListReply(good + Record("", 0xFFFFFFFCu, 0) + good, 77), 1},
        {"body past the end", HotListReply(good + Record(HotListItemXml("b"), 4000) + good, 77), 1},
        {"XML longer than the body", HotListReply(good + Record(HotListItemXml("b"), 20, 16) + good, 77), 1},
        {"four-byte body skipped", HotListReply(good + BigEndian(4) + std::string("\x07" "abc") + good, 77), 2},
        {"empty body skipped", HotListReply(good + BigEndian(0) + good, 77), 2},
        {"lower-case root", HotListReply(Record("<morva><TITLE>x</TITLE></morva>") + good, 77), 1},
        {"root without children", HotListReply(Record("<MORVA></MORVA>") + good, 77), 1},
        {"not XML", HotListReply(Record("<MORVA><TITLE>") + good, 77), 1},
        {"nested deep", HotListReply(Record(deep) + good, 77), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        catalog.reset();
        // Each row starts without a cache, so a refused reply must leave the count and the stamp
        // at 0, with nothing from the row before.
        fs::remove(CacheFile());
        Open();
        Give(c.reply);
        Visible();
        EXPECT_EQ(catalog->GetCount(), std::max(c.items, 0));
        EXPECT_EQ(catalog->GetUpdStamp(), c.items < 0 ? 0 : 77);
    }
}

TEST_F(CatalogueTest, CacheKeepsItemsClassesAndStamp)
{
    Open();
    // The first item has neither class, duration nor degree, to show that empty values come back
    // from the cache as empty and not as 0.
    Give(HotListReply(Record(HotListItemXml("live", "", "", "")) + Record(HotListItemXml("film", "电影", "125", "7")), 9));
    Visible();
    catalog.reset();
    EXPECT_EQ(testsupport::ReadText(CacheFile()).find("<morva"), std::string::npos) << "kept scrambled";
    // The file is for its owner alone: no rights for group or others, and no execute bit.
    EXPECT_EQ(fs::status(CacheFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(dir / CRecmdCatalog::kTempFileName)) << "no plain copy";

    Open();
    EXPECT_EQ(catalog->GetUpdStamp(), 9);
    EXPECT_EQ(catalog->GetCount(), 2);
    std::vector<const CRecmdItem*> list;
    bool grouped = false;
    ASSERT_TRUE(catalog->GetVisibleList(list, grouped));
    ASSERT_EQ(list.size(), 2u);
    std::vector<std::wstring> seen;
    // Both classes are closed after loading, so the items are reached through the children of each
    // class node and not through the visible list.
    for (const CRecmdItem* node : list)
        for (const auto& item : node->Children()) {
            std::wstring title;
            std::wstring subtitle;
            item->GetTitle(title);
            item->GetSubtitle(subtitle);
            seen.push_back(title + L"|" + subtitle + L"|" + item->SeedUrl());
        }
    // The first item still reads as live. Had its empty duration been stored as 0, it would show
    // 0分0秒 instead.
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"live|时长: 直播   推荐:|http://127.0.0.1/live.kxs",
                                                L"film|时长:2分5秒   推荐:★★★★|http://127.0.0.1/film.kxs"}));
    EXPECT_EQ(ClassTitles(), (std::vector<std::wstring>{kDefault, L"电影"}));
}

TEST_F(CatalogueTest, StoredFilesOfEveryShapeLoad)
{
    struct Case {
        const char* name;
        std::string text;
        int items;
        int stamp;
        std::wstring subtitle;  // of the first item
    };
    // The rows cover an attribute without quotes, line breaks of several kinds between elements,
    // and a root with no sections. They also keep 0 and empty apart: DUR 0 is a length of 0分0秒 and
    // DEGREE 0 is one star, while empty values mean live and no stars.
    const Case cases[] = {
        {"default text", "<morva><classstamp><item updstamp=0 /></classstamp><recmditems></recmditems></morva>", 0,
         0, L""},
        {"CR LF and numbers of 0",
         "<morva>\r\n<classstamp><item updstamp=\"12\" /></classstamp>\r\n<recmditems>\r<item TITLE=\"t\" "
         "CLASS=\"c\" KXS=\"k\" DUR=\"0\" DEGREE=\"0\" />\r\n</recmditems></morva>",
         1, 12, L"时长:0分0秒   推荐:★"},
        {"empty numbers", "<morva><recmditems><item TITLE=\"t\" CLASS=\"c\" KXS=\"k\" DUR=\"\" DEGREE=\"\"/></recmditems></morva>",
         1, 0, L"时长: 直播   推荐:"},
        {"no sections", "<morva/>", 0, 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        catalog.reset();
        testsupport::WriteText(CacheFile(), ScrambleText(c.text));
        Open();
        EXPECT_EQ(catalog->GetCount(), c.items);
        EXPECT_EQ(catalog->GetUpdStamp(), c.stamp);
        std::vector<const CRecmdItem*> list;
        bool grouped = false;
        if (c.items > 0 && catalog->GetVisibleList(list, grouped) && !list.empty() && !list[0]->Children().empty()) {
            std::wstring subtitle;
            list[0]->Children()[0]->GetSubtitle(subtitle);
            EXPECT_EQ(subtitle, c.subtitle);
        } else {
            // Reached when there is nothing to look at. A row that expects items fails here, so an
            // empty list cannot pass unnoticed.
            EXPECT_EQ(c.items, 0);
        }
    }
}

// A cache that cannot be used is kept aside and the next reply is stored in a fresh one.
TEST_F(CatalogueTest, BadCacheIsKeptAsideAndReplaced)
{
    const std::string big(5 * 1024 * 1024, ' ');
    // Three ways to be unusable: bytes that were never scrambled, scrambled text that is not
    // complete XML, and five mebibytes of blanks.
    for (const std::string& bad : {std::string("garbage"), ScrambleText("<morva><item>"), ScrambleText(big)}) {
        catalog.reset();
        // The copy set aside in the round before has to go, or the check below would pass without
        // this round making one.
        fs::remove(dir / "kxRecmdItems.dat.corrupt");
        testsupport::WriteText(CacheFile(), bad);
        Open();
        EXPECT_EQ(catalog->GetCount(), 0);
        EXPECT_TRUE(fs::exists(dir / "kxRecmdItems.dat.corrupt"));
        Give(HotListReply(Record(HotListItemXml("a", "k")), 3));
        Visible();
        Reopen();
        EXPECT_EQ(ClassTitles(), std::vector<std::wstring>{L"k"});
        EXPECT_EQ(catalog->GetUpdStamp(), 3);
    }
}

// A cache read once still reads after a reply was saved into it, whatever its declaration held.
TEST_F(CatalogueTest, AnyDeclarationSurvivesALoadAndASave)
{
    // The first declaration holds an escaped > that would end it early if written back unescaped,
    // and the second has an attribute without a value. Both must load, and what is saved
    // afterwards must load again.
    for (const std::string declaration : {"<?xml version=\"1.0&gt;\" encoding=\"utf-8\" ?>", "<?xml version ?>"}) {
        SCOPED_TRACE(declaration);
        catalog.reset();
        testsupport::WriteText(CacheFile(), ScrambleText(declaration + "<morva><classstamp><item updstamp=\"2\" />"
                                                         "</classstamp><recmditems><item TITLE=\"old\" CLASS=\"c\" "
                                                         "KXS=\"k\" /></recmditems></morva>"));
        Open();
        EXPECT_EQ(catalog->GetCount(), 1);
        EXPECT_EQ(catalog->GetUpdStamp(), 2);
        Give(HotListReply(Record(HotListItemXml("a", "k")), 3));
        Visible();
        Reopen();
        EXPECT_EQ(ClassTitles(), std::vector<std::wstring>{L"k"});
        EXPECT_EQ(catalog->GetUpdStamp(), 3);
        // Setting the cache aside would mean that one of the two loads had failed.
        EXPECT_FALSE(fs::exists(dir / "kxRecmdItems.dat.corrupt"));
    }
}

TEST_F(CatalogueTest, UnreadableCacheIsNeverOverwritten)
{
    fs::create_directory(CacheFile());  // EISDIR: root can read anything else
    testsupport::WriteText(dir / CRecmdCatalog::kTempFileName, "left from a crash");
    Open();
    // The leftover temporary file is removed on opening even though the cache itself could not be
    // read.
    EXPECT_FALSE(fs::exists(dir / CRecmdCatalog::kTempFileName));
    // Unlike a corrupt cache, one that cannot be read may still hold good data, so it is not moved
    // aside and saving is blocked. Flush reports that by returning false, and closing the
    // catalogue must not write either.
    EXPECT_TRUE(catalog->IsSaveBlocked());
    Give(HotListReply(Record(HotListItemXml("a", "k"))));
    EXPECT_EQ(ClassTitles(), std::vector<std::wstring>{L"k"}) << "the list still shows";
    EXPECT_FALSE(catalog->Flush());
    catalog.reset();
    EXPECT_TRUE(fs::is_directory(CacheFile()));
}

TEST_F(CatalogueTest, MissingCacheShowsNothingAndWritesNothing)
{
    Open();
    std::vector<const CRecmdItem*> list;
    // Starts as true to show that the call clears it even when there is no list to give.
    bool grouped = true;
    EXPECT_FALSE(catalog->GetVisibleList(list, grouped));
    EXPECT_FALSE(grouped);
    catalog.reset();
    EXPECT_FALSE(fs::exists(CacheFile()));
}

TEST_F(CatalogueTest, RepliesFromOtherThreadsWhileTheListIsRead)
{
    Open();
    const std::string reply = HotListReply(Record(HotListItemXml("a", "k")) + Record(HotListItemXml("b")) + Record(HotListItemXml("c", "k")), 8);
    // Counts the senders still at work, so that the reading loop overlaps both of them from start
    // to end.
    std::atomic<int> running{2};
    const auto sender = [&] {
        for (int i = 0; i < 200; ++i)
            catalog->SetPendingReply(reply.data(), static_cast<int>(reply.size()));
        --running;
    };
    std::thread first(sender);
    std::thread second(sender);
    while (running > 0) {
        std::vector<const CRecmdItem*> list;
        bool grouped = false;
        catalog->GetVisibleList(list, grouped);
        // The titles are read through the returned pointers while new replies keep arriving, so a
        // reply on another thread must not free the nodes of a list already handed out.
        for (const CRecmdItem* item : list) {
            std::wstring title;
            item->GetTitle(title);
        }
    }
    first.join();
    second.join();
    // A reply may have arrived after the last read in the loop, so the list is read once more
    // before the checks.
    Visible();
    // Up to 400 copies of the same reply leave three items: a new reply replaces the items of the
    // one before and does not add to them.
    EXPECT_EQ(catalog->GetCount(), 3);
    EXPECT_EQ(ClassTitles(), (std::vector<std::wstring>{L"k", kDefault}));
    EXPECT_EQ(catalog->GetUpdStamp(), 8);
}

}  // namespace

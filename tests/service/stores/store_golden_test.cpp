// The four stores read their golden files (tests/data/stores/golden, made by make_golden.py) as the
// formats lay them out, and what a store writes back after one change holds the same document.
// What a store wrote is descrambled here by this file's own code, not the service's.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "port/win32/file_names.h"
#include "port/win32/folders.h"
#include "service/stores/config_doc.h"
#include "service/stores/local_pls_store.h"
#include "service/stores/recmd_catalog.h"
#include "service/stores/seed_file_store.h"
#include "service/stores/store_file.h"
#include "service/stores/store_paths.h"
#include "tests/support/file_text.h"
#include "tests/support/service_framing.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using store::LoadOutcome;

// The source tree's copy: the files are part of the test, not of the build.
const fs::path kGoldenDir = fs::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "stores" / "golden";
// The paths in the golden files name this user's home.
constexpr std::string_view kGoldenHome = "/home/mei";
// Sixteen bytes, written out here again so that a change to the service's own scrambling shows up
// as a failed test instead of cancelling itself out.
constexpr std::string_view kKey = "kx6Tq9Lw2Zr5Mv8B";
// Five letters and a byte of value 1, hence the length 6. The golden seed file is expected to
// begin with them.
constexpr std::string_view kMagic{"MORVA\x01", 6};

// XOR with the key from key byte 0 at the first byte; the same call descrambles.
std::string Xor(std::string bytes)
{
    // The key repeats, so byte 16 meets key byte 0 again. The bytes come in by value, which leaves
    // the caller's string as it was.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ kKey[i % kKey.size()]);
    return bytes;
}

std::string Golden(const std::string& name)
{
    // A missing file is recorded as a failure and yields an empty string; an ASSERT cannot be used
    // in a function that returns a value.
    const std::string bytes = testsupport::ReadText(kGoldenDir / name);
    EXPECT_FALSE(bytes.empty()) << "no golden file " << (kGoldenDir / name) << "; run make_golden.py";
    return bytes;
}

std::string Replaced(std::string text, std::string_view from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement that contains `from` is not
    // replaced again: "/home/mei" can become "/home/mei/x" without looping. `from` must not be
    // empty, as an empty one is found at every position and the loop would not end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

void Put(const fs::path& file, const std::string& bytes)
{
    // The folders are made first, since callers name files in subfolders that do not exist yet.
    fs::create_directories(file.parent_path());
    testsupport::WriteText(file, bytes);
}

// Elements belong to their document, so a caller has to keep the returned pointer for as long as
// it uses any element of it.
std::unique_ptr<TiXmlDocument> ParsedXml(const std::string& text)
{
    auto document = std::make_unique<TiXmlDocument>();
    // Parsed with TinyXML directly and not through the service's own reader, so the check does not
    // rest on the code being tested. The given encoding holds whatever the declaration says.
    document->Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    EXPECT_FALSE(document->Error()) << document->ErrorDesc() << " in:\n" << text;
    return document;
}

// Names, attributes in order, texts and children; the printer's spacing leaves no trace.
std::string Outline(const TiXmlElement& element, int depth = 0)
{
    // One line for each element, indented two spaces a level: <a x="1"><b>t</b></a> becomes a line
    // with a x="1" and below it an indented line with b 't'. Attribute order counts in the
    // comparison.
    std::string out(static_cast<std::size_t>(depth) * 2, ' ');
    out += element.ValueStr();
    for (const TiXmlAttribute* attr = element.FirstAttribute(); attr; attr = attr->Next())
        out += std::string(" ") + attr->Name() + "=\"" + attr->Value() + "\"";
    // GetText gives a text only when it is the element's first child, so text that follows a child
    // element is left out of the outline.
    if (const char* text = element.GetText())
        out += std::string(" '") + text + "'";
    out += "\n";
    for (const TiXmlElement* child = element.FirstChildElement(); child; child = child->NextSiblingElement())
        out += Outline(*child, depth + 1);
    return out;
}

std::string RootOutline(const TiXmlDocument& document)
{
    const TiXmlElement* root = document.RootElement();
    // A document without a root yields a text of its own, so comparing it with a real outline
    // fails readably instead of following a null pointer.
    return root ? Outline(*root) : "<no root>";
}

// Passes null through, so calls can be nested and the caller needs to check only the last result.
TiXmlElement* Child(TiXmlNode* parent, const char* name)
{
    return parent ? parent->FirstChildElement(name) : nullptr;
}

// Sets the program's folders to fresh temporary ones for as long as it lives.
class GoldenFolders {
public:
    GoldenFolders()
    {
        // The stores find their files through these settings, so a GoldenFolders has to exist
        // before any store is opened.
        port::SetProgramFolder(port::FolderKind::Data, data);
        port::SetProgramFolder(port::FolderKind::Cache, cache);
        fs::create_directories(data);
        fs::create_directories(cache);
    }
    ~GoldenFolders()
    {
        // The settings are cleared in the destructor's body, which runs before the members go, so
        // they are taken back while the temporary folder still exists.
        port::SetProgramFolder(port::FolderKind::Data, {});
        port::SetProgramFolder(port::FolderKind::Cache, {});
    }
    // The settings are global: a copy would clear them when it ends, although the original is
    // still in use.
    GoldenFolders(const GoldenFolders&) = delete;
    GoldenFolders& operator=(const GoldenFolders&) = delete;

    // The golden store file with the golden home moved here, scrambled again.
    std::string Rebased(const std::string& name) const { return Xor(RebasedXml(name)); }
    std::string RebasedXml(const std::string& name) const
    {
        // The home is replaced in the descrambled text and the whole is scrambled again
        // afterwards. The new home may have another length, which moves all later bytes to other
        // places in the key, so patching the scrambled bytes would not work.
        return Replaced(Xor(Golden(name)), kGoldenHome, home.string());
    }
    // The document a store wrote, descrambled here.
    std::unique_ptr<TiXmlDocument> Written(const fs::path& file) const
    {
        // Uses this file's own Xor and parser, so a mistake made alike in the service's saving and
        // loading cannot hide itself.
        return ParsedXml(Xor(testsupport::ReadText(file)));
    }

    // The paths below are built from this one and from each other in order of declaration, so
    // moving a member above one it uses would build it from an object that does not exist yet.
    testsupport::ScopedTempDir temp;
    const fs::path home = temp / "mei";
    // Lies under `home`, so that once the golden home is replaced, the paths in the store files
    // lead to the folders the program is set to use.
    const fs::path data = home / ".local" / "share" / "tovalu";
    const fs::path seeds = data / "kxs";
    const fs::path videos = home / "Videos";
    const fs::path cache = temp / "cache";
};

class StoreGoldenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The home is written into attribute values unescaped.
        ASSERT_EQ(folders.home.string().find_first_of("&<\""), std::string::npos) << folders.home;
    }
    // A file a playlist entry names, so that the store keeps the entry.
    static void Touch(const fs::path& file) { Put(file, "x"); }
    // Loading renames a file it cannot use to the same name with ".corrupt", so this tells whether
    // the golden file was refused.
    static bool MovedAside(const fs::path& file) { return fs::exists(file.string() + ".corrupt"); }

    // Each test gets a fixture object of its own, and with it fresh folders.
    GoldenFolders folders;
    // Short names that refer into `folders`, for the derived fixtures and the tests.
    const fs::path& data = folders.data;
    const fs::path& videos = folders.videos;
};

// ---- every golden file, exactly as made ----

TEST(StoreGoldenFiles, LoadAsTheyAreAndStayInPlace)
{
    struct Case {
        const char* name;
        // Takes the folders as an argument because each case gets new ones, with a different
        // temporary path.
        std::function<fs::path(const GoldenFolders&)> where;
        // Needs no path, as the stores look in the program's folders. The store is opened and
        // closed within the call, so the checks that follow also cover what its closing did to the
        // file.
        std::function<bool()> readsAsLoaded;
    };
    const Case cases[] = {
        {"config3.xml", [](const GoldenFolders& f) { return f.data / "config3.xml"; },
         [] {
             CConfigDoc document;
             return document.GetLoadOutcome() == LoadOutcome::Loaded && !document.IsSaveBlocked();
         }},
        {"kxRecmdItems.dat", [](const GoldenFolders& f) { return f.cache / "kxRecmdItems.dat"; },
         [] {
             // The catalogue reports no outcome: a cache it could not read leaves it empty.
             CRecmdCatalog catalog;
             // Four is the number of items in the golden cache; its three classes are not counted.
             return catalog.GetCount() == 4 && !catalog.IsSaveBlocked();
         }},
        {"episodes.kxs", [](const GoldenFolders& f) { return f.seeds / "episodes.kxs"; },
         [] {
             CSeedFileStore seeds;
             // This file already lies in the seed folder, while the seed file test below opens one
             // from outside.
             return seeds.Open(port::WideFromPath(store::SeedFolder() / "episodes.kxs")) && seeds.GetCount() == 3;
         }},
        {"localpls2.xml", [](const GoldenFolders& f) { return f.data / "localpls2.xml"; },
         [] {
             CLocalPlsStore playlist;
             return playlist.LoadOutcome() == LoadOutcome::Loaded && !playlist.IsSaveBlocked();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew in the loop, so no case sees files of the one before.
        GoldenFolders folders;
        const fs::path file = c.where(folders);
        // Written as made, without moving the home: a store has to accept its document even though
        // the paths in it belong to another home.
        Put(file, Golden(c.name));
        EXPECT_TRUE(c.readsAsLoaded());
        EXPECT_TRUE(fs::is_regular_file(file));
        EXPECT_FALSE(fs::exists(file.string() + ".corrupt"));
    }
}

// ---- config document ----

auto Fields(const HisMediaRecord& r)
{
    // The tie refers to the record's members and copies nothing, so it may be used only while the
    // record lives. A field left out here is not compared by any test, so new fields of a record
    // have to be added to its overload.
    return std::tie(r.RESULT, r.STATUS, r.OPENTYPE, r.KEY, r.SRCKEY, r.PLAYURL, r.FILENAME, r.CTIME, r.MODE, r.TYPE,
                    r.V_VER, r.FPS, r.SIZE, r.DURATION, r.RESOLUTION, r.TITLE);
}

auto Fields(const PlayStatRecord& r)
{
    return std::tie(r.KEY, r.PLAYURL, r.FILENAME, r.MODE, r.SIZE, r.DURATION, r.STARTTIME, r.PLAYDUR, r.BKCNT, r.BKDUR,
                    r.FPS, r.RATE, r.CONNCFG, r.IAP, r.STOP);
}

auto Fields(const UpdInfoRecord& r) { return std::tie(r.TYPE, r.P_VER, r.STATUS); }

// Used for the online playlist and the local one alike, since both hand out the same entry type.
auto Fields(const PlaylistEntry& e) { return std::tie(e.playedTime, e.title, e.file, e.playTime, e.mediaType); }

template <typename Record>
void ExpectRecords(const std::vector<Record>& got, const std::vector<Record>& expected)
{
    // Stops before the loop when the counts differ, as indexing `expected` would otherwise run
    // past its end. It leaves only this function; the calling test goes on.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(Fields(got[i]), Fields(expected[i])) << "record " << i;
}

class StoreGoldenConfigTest : public StoreGoldenTest {
protected:
    void SetUp() override
    {
        // The base check runs first, then the store file and the episode files are put in place.
        // All of it has to happen before a CConfigDoc is constructed, because that is when it
        // loads.
        StoreGoldenTest::SetUp();
        Put(data / "config3.xml", folders.Rebased("config3.xml"));
        Touch(episode3);
        Touch(amelie);
    }
    // Placed in the seed folder under the names that the moved golden document uses, so the
    // playlist entries find their files.
    const fs::path episode3 = data / "kxs" / "青春之歌-03.kxs";
    const fs::path amelie = data / "kxs" / "amelie.kxs";
};

TEST_F(StoreGoldenConfigTest, ReadsEverySection)
{
    // Construction alone loads the file; the outcome is asked for before anything else is read
    // from it.
    CConfigDoc document;
    EXPECT_EQ(document.GetLoadOutcome(), LoadOutcome::Loaded);
    EXPECT_FALSE(MovedAside(data / "config3.xml"));

    std::string address;
    EXPECT_EQ(document.GetServerAddr(address), 1);
    EXPECT_EQ(address, "vod.example.net:2018");

    std::vector<PlaylistEntry> online;
    ASSERT_TRUE(document.GetOnlinePlaylist(online));
    // The order is that of the document. The files are built from this test's folders, so the
    // comparison also shows that the home was moved in the paths.
    ExpectRecords(online, {
        {1234000, L"青春之歌 第3集", port::WideFromPath(episode3), L"2009-05-14 21:03:17", L"1"},
        {45500, L"Le Fabuleux Destin d'Amélie — bande-annonce", port::WideFromPath(amelie), L"2009-05-12 08:15:00",
         L"0"},
    });
    // Both named by the playlist: not orphans.
    EXPECT_TRUE(fs::exists(episode3));
    EXPECT_TRUE(fs::exists(amelie));

    std::vector<HisMediaRecord> history;
    ASSERT_TRUE(document.GetHisMedia(history));
    // The numbers are chosen so that two swapped fields show in at least one record: MODE and TYPE
    // are both 1 here, but 2 and 1 in the second record.
    HisMediaRecord first;
    first.RESULT = 3, first.STATUS = 7, first.OPENTYPE = 2, first.CTIME = 1242306197, first.MODE = 1, first.TYPE = 1;
    first.V_VER = 2, first.FPS = 15, first.SIZE = 52428800, first.DURATION = 2710;
    first.KEY = L"qc-2009-e03", first.SRCKEY = L"src-qc-003";
    first.PLAYURL = L"http://media.example.net/play?id=8812&seg=0", first.FILENAME = port::WideFromPath(episode3);
    first.RESOLUTION = L"320*240", first.TITLE = L"青春之歌 第3集";
    HisMediaRecord second;
    second.RESULT = 0, second.STATUS = 4, second.OPENTYPE = 5, second.CTIME = 1242116100, second.MODE = 2;
    second.TYPE = 1, second.V_VER = 0, second.FPS = 12, second.SIZE = 3145728, second.DURATION = 125;
    second.KEY = L"am-trailer", second.SRCKEY = L"src-am";
    second.PLAYURL = L"http://media.example.net/am/trailer.3gp", second.FILENAME = port::WideFromPath(amelie);
    second.RESOLUTION = L"176*144", second.TITLE = L"Amélie — café des 2 Moulins";
    ExpectRecords(history, {first, second});

    std::vector<PlayStatRecord> stats;
    ASSERT_TRUE(document.GetPlayStats(stats));
    // With one record only, each number has a value of its own, so that two fields read in each
    // other's place are noticed.
    PlayStatRecord stat;
    stat.KEY = L"qc-2009-e03", stat.PLAYURL = L"http://media.example.net/play?id=8812&seg=0";
    stat.FILENAME = port::WideFromPath(episode3);
    stat.MODE = 1, stat.SIZE = 52428800, stat.DURATION = 2710, stat.STARTTIME = 1242306200, stat.PLAYDUR = 1234;
    stat.BKCNT = 6, stat.BKDUR = 42, stat.FPS = 14, stat.RATE = 384, stat.CONNCFG = 9, stat.IAP = 11, stat.STOP = 8;
    ExpectRecords(stats, {stat});

    std::vector<UpdInfoRecord> updates;
    ASSERT_TRUE(document.GetUpdInfo(updates));
    // The texts are narrow strings here, unlike those of the other records, so the non-ASCII one
    // is compared as UTF-8 bytes.
    ExpectRecords(updates, {{1, 3, "2.1.7 测试版"}, {2, 0, "2.1.5"}});
}

TEST_F(StoreGoldenConfigTest, WritesTheSameDocumentBackAfterAChange)
{
    {
        // The inner scope closes the document before the file is read back, so a write made on
        // closing would be compared as well.
        CConfigDoc document;
        ASSERT_EQ(document.GetLoadOutcome(), LoadOutcome::Loaded);
        document.SetPlayedTime(port::WideFromPath(episode3), 99000);
        // No change may be left waiting: the call has to save by itself.
        EXPECT_FALSE(document.IsDirty());
    }
    // The expected document is the golden one with the same single change made by hand, so
    // anything else the store lost, added or reordered makes the outlines differ.
    auto expected = ParsedXml(folders.RebasedXml("config3.xml"));
    TiXmlElement* changed = Child(Child(expected->RootElement(), "playlist"), "item");
    ASSERT_NE(changed, nullptr);
    // The first item is the entry for episode3, whose golden value is 1234000.
    changed->SetAttribute("playedtime", 99000);
    EXPECT_EQ(RootOutline(*folders.Written(data / "config3.xml")), RootOutline(*expected));
}

// ---- recommendation catalogue ----

struct CatalogueItem {
    std::wstring title;
    std::wstring seedUrl;
    // Not a stored field but the text the item composes from its duration and its rating.
    std::wstring subtitle;
};

struct CatalogueClass {
    std::wstring title;
    // In the order of the cache, which the test relies on when it compares by index.
    std::vector<CatalogueItem> items;
};

TEST_F(StoreGoldenTest, CatalogueReadsClassesAndItems)
{
    // Used as made, without moving the home, since the expected values hold web addresses and no
    // local paths.
    Put(folders.cache / "kxRecmdItems.dat", Golden("kxRecmdItems.dat"));
    CRecmdCatalog catalog;
    EXPECT_FALSE(MovedAside(folders.cache / "kxRecmdItems.dat"));
    EXPECT_EQ(catalog.GetUpdStamp(), 20090514);
    // Two items, one and one in the three classes; the class nodes themselves do not count.
    EXPECT_EQ(catalog.GetCount(), 4);

    // The subtitles show both forms of a duration: hours and minutes from an hour up, as in 1时2分,
    // and minutes with seconds below that, as in 48分0秒 or 2分5秒, a zero included.
    const std::vector<CatalogueClass> expected = {
        {L"纪录片",
         {{L"舌尖上的中国 第一集", L"http://vod.example.net/kxs/shejian-01.kxs", L"时长:1时2分   推荐:★★★★"},
          {L"故宫 · 肇建紫禁城", L"http://vod.example.net/kxs/gugong-01.kxs", L"时长:48分0秒   推荐:★★★★★"}}},
        {L"Cinéma français",
         {{L"Le Petit Café — épisode 2", L"http://vod.example.net/kxs/cafe-02.kxs?lang=fr&q=low",
           L"时长:2分5秒   推荐:★"}}},
        // A live programme's duration is stored as 0.
        {CRecmdCatalog::kDefaultClassTitle,
         {{L"新闻联播 直播", L"http://vod.example.net/kxs/live-news.kxs", L"时长:0分0秒   推荐:★★★"}}},
    };
    std::vector<const CRecmdItem*> list;
    bool grouped = false;
    ASSERT_TRUE(catalog.GetVisibleList(list, grouped));
    EXPECT_TRUE(grouped);
    // More than one class: all collapsed, so only the classes show.
    ASSERT_EQ(list.size(), expected.size());
    for (std::size_t c = 0; c < expected.size(); ++c) {
        const CRecmdItem& node = *list[c];
        std::wstring title;
        ASSERT_TRUE(node.IsClass());
        EXPECT_FALSE(node.IsExpanded());
        // The index of a class is its position in the list, counted from 0.
        EXPECT_EQ(node.ClassIndex(), static_cast<int>(c));
        EXPECT_TRUE(node.GetTitle(title));
        EXPECT_EQ(title, expected[c].title);
        // A collapsed class still holds its items; they are missing from the visible list only and
        // are reached here through the class.
        ASSERT_EQ(node.Children().size(), expected[c].items.size()) << "class " << c;
        for (std::size_t i = 0; i < expected[c].items.size(); ++i) {
            const CRecmdItem& item = *node.Children()[i];
            const CatalogueItem& want = expected[c].items[i];
            std::wstring itemTitle;
            std::wstring itemClass;
            std::wstring subtitle;
            item.GetTitle(itemTitle);
            item.GetAttr(L"CLASS", itemClass);
            item.GetSubtitle(subtitle);
            // The item's CLASS attribute must equal the title of the class that holds it, for the
            // default class as well.
            EXPECT_EQ(std::tie(itemTitle, itemClass, item.SeedUrl(), subtitle),
                      std::tie(want.title, expected[c].title, want.seedUrl, want.subtitle))
                << "class " << c << " item " << i;
        }
    }
}

TEST_F(StoreGoldenTest, CatalogueWritesTheSameCacheBackWithANewStamp)
{
    const fs::path cacheFile = folders.cache / "kxRecmdItems.dat";
    Put(cacheFile, Golden("kxRecmdItems.dat"));
    {
        // Loads the golden cache; the scope closes the catalogue again before the file is
        // compared.
        CRecmdCatalog catalog;
        ASSERT_EQ(catalog.GetCount(), 4);
        // A reply without a payload only moves the stamp; the cached items stay.
        const std::string reply =
            testsupport::LongReply(testsupport::StravoXml({{"ZIP", "0"}, {"UPDSTAMP", "20090601"}}));
        ASSERT_EQ(catalog.SetPendingReply(reply.data(), static_cast<int>(reply.size())), 1);
        std::vector<const CRecmdItem*> list;
        bool grouped = false;
        // The list is asked for before the stamp is checked and the cache is looked at, so that
        // the pending reply has been taken in by then.
        EXPECT_TRUE(catalog.GetVisibleList(list, grouped));
        EXPECT_EQ(catalog.GetUpdStamp(), 20090601);
        // The new stamp must already be saved, with nothing left for closing to write.
        EXPECT_FALSE(catalog.IsDirty());
    }
    auto expected = ParsedXml(Xor(Golden("kxRecmdItems.dat")));
    TiXmlElement* changed = Child(Child(expected->RootElement(), "classstamp"), "item");
    ASSERT_NE(changed, nullptr);
    // The stamp is the only difference allowed, so the cached classes and items must come through
    // the save unchanged.
    changed->SetAttribute("updstamp", 20090601);
    EXPECT_EQ(RootOutline(*folders.Written(cacheFile)), RootOutline(*expected));
}

// ---- seed file ----

auto Fields(const MediaItem& m)
{
    // Includes sourcePath, so each episode also has to say which seed file it came from.
    return std::tie(m.duration, m.mode, m.save, m.size, m.type, m.ver, m.author, m.comment, m.copyright, m.ctime,
                    m.filename, m.key, m.srckey, m.title, m.url, m.sourcePath);
}

TEST_F(StoreGoldenTest, SeedFileReadsFieldsAndEpisodes)
{
    // Outside the seed folder, so that opening it has to make a copy.
    const fs::path downloaded = folders.temp / "Downloads" / "episodes.kxs";
    const std::string golden = Golden("episodes.kxs");
    // Guards the test's own input: an empty or differently framed golden file stops here instead
    // of failing later as if the store were at fault.
    ASSERT_EQ(std::string_view(golden).substr(0, kMagic.size()), kMagic);
    Put(downloaded, golden);

    CSeedFileStore seeds;
    ASSERT_TRUE(seeds.Open(port::WideFromPath(downloaded)));
    // Kept in the seed folder byte for byte; the download stays where it was.
    const fs::path kept = folders.seeds / "episodes.kxs";
    // From here on the store goes by its own copy and not by the path it was given.
    EXPECT_EQ(seeds.GetPath(), port::WideFromPath(kept));
    EXPECT_EQ(testsupport::ReadText(kept), golden);
    EXPECT_TRUE(fs::exists(downloaded));

    EXPECT_EQ(seeds.GetFields(), (SeedFields{{"ver", "1"}, {"mode", "0"}, {"type", "1"}, {"title", "青春之歌"}}));

    // mode 0: progressive (1); type 1: sound only (2); ver 1.
    const auto episode = [&](std::int32_t duration, std::int32_t save, std::int32_t size) {
        // Mode, type and version are the same for the three episodes, so only duration, save and
        // size are passed in. The texts that an episode does not set are expected to stay empty.
        MediaItem item;
        item.duration = duration, item.mode = 1, item.save = save, item.size = size, item.type = 2, item.ver = 1;
        // The source is the copy in the seed folder, although the download was opened.
        item.sourcePath = port::WideFromPath(kept);
        return item;
    };
    MediaItem first = episode(2710, 1, 52428800);
    first.author = L"陈 导演", first.comment = L"Première diffusion — 中文字幕";
    first.copyright = L"© 2009 Studio Étoile", first.ctime = L"2009-05-14 20:00:00";
    first.filename = L"qingchun_e01.m4a", first.key = L"qc-2009-e01", first.srckey = L"src-qc-001";
    first.title = L"青春之歌 第1集", first.url = L"http://media.example.net/qc/e01.m4a?q=hi&t=0";
    // Upper-case names; url_ext before url.
    MediaItem second = episode(2655, 0, 48234496);
    second.author = L"陈 导演", second.key = L"qc-2009-e02", second.filename = L"qingchun_e02.m4a";
    second.title = L"青春之歌 第2集", second.url = L"http://cdn.example.net/qc/e02.m4a";
    // Mixed-case names; an empty url_ext counts as absent.
    MediaItem third = episode(2803, 0, 50331648);
    // Sets only title and URL, so comparing it also proves that author, key and the rest are not
    // carried over from the episodes before it.
    third.title = L"青春之歌 第3集 (fin)", third.url = L"http://media.example.net/qc/e03.m4a";

    const std::vector<MediaItem> expected = {first, second, third};
    ASSERT_EQ(seeds.GetCount(), static_cast<int>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        MediaItem item;
        bool current = false;
        ASSERT_TRUE(seeds.GetItem(static_cast<int>(i), item, current));
        // Right after opening, the first episode is the current one, and no other is.
        EXPECT_EQ(current, i == 0);
        EXPECT_EQ(Fields(item), Fields(expected[i])) << "episode " << i;
    }
}

// ---- local playlist ----

class StoreGoldenLocalPlaylistTest : public StoreGoldenTest {
protected:
    void SetUp() override
    {
        StoreGoldenTest::SetUp();
        Put(data / "localpls2.xml", folders.Rebased("localpls2.xml"));
        // The files have to exist before the store is opened, or it would not keep their entries.
        for (const fs::path& file : files)
            Touch(file);
    }
    // The names hold spaces, accents, non-Latin letters and an ampersand, so paths are tested
    // through both text conversion and XML escaping.
    const std::vector<fs::path> files = {videos / "周末" / "海边 日落.mp4", videos / "Café de Flore.3gp",
                                         videos / "クリップ & 音楽.avi"};
};

TEST_F(StoreGoldenLocalPlaylistTest, ReadsEntriesInOrder)
{
    CLocalPlsStore playlist;
    EXPECT_EQ(playlist.LoadOutcome(), LoadOutcome::Loaded);
    EXPECT_FALSE(MovedAside(data / "localpls2.xml"));

    std::vector<PlaylistEntry> entries;
    ASSERT_TRUE(playlist.GetEntries(entries));
    // The played time is 0 throughout. The second entry has media type "1", so a type other than
    // the "0" of its neighbours is read as well.
    ExpectRecords(entries, {
        {0, L"海边日落", port::WideFromPath(files[0]), L"2009-05-10 18:22:05", L"0"},
        {0, L"Café de Flore — répétition", port::WideFromPath(files[1]), L"2009-05-09 23:41:10", L"1"},
        {0, L"クリップ & 音楽", port::WideFromPath(files[2]), L"2009-05-01 07:00:00", L"0"},
    });
}

TEST_F(StoreGoldenLocalPlaylistTest, WritesTheSameDocumentBackAfterAChange)
{
    {
        CLocalPlsStore playlist;
        ASSERT_EQ(playlist.LoadOutcome(), LoadOutcome::Loaded);
        // Marks the first entry, whose media type is "0" in the golden file; the mark is stored as
        // 1 in that attribute.
        ASSERT_TRUE(playlist.MarkBad(port::WideFromPath(files[0])));
        // As with the config document, the change must be saved by the call and not wait for
        // closing.
        EXPECT_FALSE(playlist.IsDirty());
    }
    auto expected = ParsedXml(folders.RebasedXml("localpls2.xml"));
    // The first item is the entry for files[0], the one marked above.
    TiXmlElement* changed = Child(Child(expected->RootElement(), "playlist"), "item");
    ASSERT_NE(changed, nullptr);
    changed->SetAttribute("mediatype", 1);
    EXPECT_EQ(RootOutline(*folders.Written(data / "localpls2.xml")), RootOutline(*expected));
}

}  // namespace

// Seed files: the checks on the file, the reading of its XML into items, where the file ends up,
// and stepping through the items.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "port/win32/file_names.h"
#include "port/win32/folders.h"
#include "service/stores/seed_file_store.h"
#include "service/protocol/service_config.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The length 6 takes in the five letters and the byte 0x01. All six must match for a file to be
// taken as a seed file: the table below changes the sixth byte alone and expects a refusal.
const std::string kMagic("MORVA\x01", 6);

// The text is taken by value because XorScramble works in place on the buffer it is given, so the
// caller's XML stays readable.
std::string Scrambled(std::string text)
{
    const std::string key = ServiceScrambleKey();
    XorScramble(text.data(), text.size(), key.c_str());
    return text;
}

// The magic stays unscrambled in front. The scramble starts at the first byte of the XML, so the
// six magic bytes do not count towards the position in the key.
std::string SeedImage(const std::string& xml)
{
    return kMagic + Scrambled(xml);
}

// Titles are the tag plus the index, so the default gives ep0, ep1 and ep2. Another tag yields a
// file of the same shape with different bytes, which the tests on equal file names need.
std::string ThreeEpisodes(const std::string& tag = "ep")
{
    std::string xml = "<morva><ver>1</ver>";
    for (int i = 0; i < 3; ++i)
        xml += "<media><title>" + tag + std::to_string(i) + "</title><url>http://h/" + std::to_string(i) +
               "</url></media>";
    return xml + "</morva>";
}

void WriteBytes(const fs::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, so a comparison with an image then fails
// instead of throwing.
std::string ReadFileBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives bare names, not paths. With the error code, a missing folder yields an empty list instead
// of an exception. The iteration order is unspecified, so callers should compare whole lists only
// when one entry is expected.
std::vector<fs::path> FolderEntries(const fs::path& folder)
{
    std::vector<fs::path> entries;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        entries.push_back(entry.path().filename());
    return entries;
}

// Gives each test a temporary tree of its own and points the Data folder into it. The store member
// is built before the constructor body sets that folder, so these tests rely on the store looking
// the folder up when it opens a file, not when it is constructed.
class SeedStoreTest : public ::testing::Test {
protected:
    SeedStoreTest()
    {
        fs::create_directories(outside);
        port::SetProgramFolder(port::FolderKind::Data, data);
    }
    // The folder setting outlives the fixture, so it is cleared here. Otherwise later tests would
    // be left with a path into a deleted tree.
    ~SeedStoreTest() override { port::SetProgramFolder(port::FolderKind::Data, {}); }

    // Without a folder the file goes to the downloads folder, outside the seed folder. Missing
    // parents are created, so passing seeds also brings the seed folder into being.
    fs::path Write(const std::string& name, const std::string& bytes, const fs::path& folder = {})
    {
        const fs::path file = (folder.empty() ? outside : folder) / name;
        fs::create_directories(file.parent_path());
        WriteBytes(file, bytes);
        return file;
    }
    bool Open(const fs::path& file) { return store.Open(port::WideFromPath(file)); }
    // The marker text makes an index without an item show up as a mismatch in the comparison, not
    // as an empty title.
    std::wstring Title(int index)
    {
        MediaItem item;
        bool current = false;
        return store.GetItem(index, item, current) ? item.title : L"<none>";
    }

    // Must stay the first member: the paths below are built from it, and members are destroyed in
    // reverse order, so the store is gone before the tree is.
    testsupport::ScopedTempDir temp;
    const fs::path data = temp / "data";
    // Has to match the folder name the store itself uses under Data, as the tests look for copies
    // here.
    const fs::path seeds = data / "kxs";
    const fs::path outside = temp / "downloads";
    CSeedFileStore store;
};

// ---- the file itself ----

TEST_F(SeedStoreTest, FilesAreCheckedBySizeMagicAndKind)
{
    const std::string valid = ThreeEpisodes();
    // A comment pads the document to an exact file size.
    const auto ofSize = [&](std::size_t total) {
        const std::string head = "<morva><media><title>t</title></media><!--";
        const std::string tail = "--></morva>";
        // The fixed parts take 6 + 42 + 11 = 59 bytes, so a total of 102400 needs 102341 filler
        // characters. A total under 59 would wrap the unsigned subtraction.
        return SeedImage(head + std::string(total - kMagic.size() - head.size() - tail.size(), 'x') + tail);
    };
    struct Case {
        const char* name;
        // A function, so that each file, folder or link is made just before its own open and not
        // while the table is built.
        std::function<fs::path()> make;
        // Differs from copied for files that pass the checks on size, magic and kind but whose
        // body cannot be read as XML: the copy is made before the parse, so it exists although the
        // open fails.
        bool opens;
        bool copied;  // got past the file checks
    };
    const Case cases[] = {
        {"five bytes", [&] { return Write("five.kxs", "MORVA"); }, false, false},
        {"magic alone", [&] { return Write("magic.kxs", kMagic); }, false, true},
        {"wrong sixth byte", [&] { return Write("v2.kxs", std::string("MORVA\x02", 6) + Scrambled(valid)); }, false,
         false},
        {"largest size", [&] { return Write("max.kxs", ofSize(102400)); }, true, true},
        {"one byte over", [&] { return Write("over.kxs", ofSize(102401)); }, false, false},
        {"empty file", [&] { return Write("empty.kxs", ""); }, false, false},
        {"folder", [&] { fs::create_directories(outside / "dir.kxs"); return outside / "dir.kxs"; }, false, false},
        {"link to a device", [&] { fs::create_symlink("/dev/zero", outside / "zero.kxs"); return outside / "zero.kxs"; },
         false, false},
        {"missing", [&] { return outside / "nothing.kxs"; }, false, false},
        {"plain XML", [&] { return Write("plain.kxs", "MORVA\x01" + valid); }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = c.make();
        EXPECT_EQ(Open(file), c.opens);
        // Each case has a file name of its own, so a copy left by an earlier case cannot satisfy a
        // later one.
        EXPECT_EQ(fs::exists(seeds / file.filename()), c.copied);
        // One store serves all cases, so the refusal right after the largest size also shows that
        // the three-step check, copy and parse leaves no items of an earlier file behind.
        if (!c.opens) {
            EXPECT_EQ(store.GetCount(), 0);
        }
    }
}

TEST_F(SeedStoreTest, FifoIsRefusedWithoutBlocking)
{
    const fs::path fifo = outside / "pipe.kxs";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A plain open of a FIFO for reading waits for a writer, so the call runs on its own thread
    // and the test can give up waiting after 20 seconds.
    auto opened = std::async(std::launch::async, [&] { return Open(fifo); });
    if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Let a blocked open finish so the test can end.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // With O_NONBLOCK the open fails when no reader is waiting, hence the test on the
        // descriptor. Opening and closing the write end releases a blocked reader.
        if (writer >= 0)
            ::close(writer);
        ADD_FAILURE() << "opening a FIFO blocked";
    }
    // Also joins the work: the store must not be in use on the other thread when the fixture is
    // destroyed.
    EXPECT_FALSE(opened.get());
}

// The byte order mark sits inside the scrambled body, after the magic. Each line break, CR LF or a
// bare CR, ends up as one space.
TEST_F(SeedStoreTest, BomAndCrLfAfterTheMagicAreRead)
{
    const fs::path file =
        Write("bom.kxs", SeedImage("\xEF\xBB\xBF<morva>\r\n<media>\r\n<comment>a\r\nb\rc</comment></media>\r\n</morva>"));
    ASSERT_TRUE(Open(file));
    MediaItem item;
    ASSERT_TRUE(store.GetCurrent(item));
    // The parser folds white space inside a text; no CR is left in it.
    EXPECT_EQ(item.comment, L"a b c");
}

TEST_F(SeedStoreTest, DeepNestingIsRefusedWithoutCrashing)
{
    std::string xml = "<morva>";
    // 34000 tags of 3 bytes, the root and the magic make 102013 bytes, under the limit of 102400,
    // so the file passes the size check and the nesting really reaches the parser.
    for (int i = 0; i < 34000; ++i)
        xml += "<a>";
    ASSERT_TRUE(Open(Write("deep.kxs", SeedImage(xml))) == false);
    EXPECT_EQ(store.GetCount(), 0);
}

// ---- the document ----

struct ParseCase {
    const char* name;
    std::string xml;
    bool parses;
    // Is 0 for a refused document, as a failed parse must also empty the list it was given.
    std::size_t items;
    // Runs only when the document parses and the item count is right, so it may index the items
    // without a check.
    std::function<void(const std::vector<MediaItem>&, const SeedFields&)> check;
};

// The children are inserted as they stand, without escaping, so cases can pass markup, entities
// and broken XML.
std::string Doc(const std::string& children, const std::string& root = "morva")
{
    return "<" + root + ">" + children + "</" + root + ">";
}

// Calls ParseSeedBody directly with plain XML, so neither magic, scramble nor any folder is
// involved.
TEST(SeedBodyTest, DocumentsAreReadAsWritten)
{
    using Items = std::vector<MediaItem>;
    const auto none = [](const Items&, const SeedFields&) {};
    // Both texts exceed the limit on display texts: the title has 600 characters and is cut to
    // 511, while the URL of 2009 must come through whole.
    const std::wstring longTitle(600, L'T');
    const std::string longUrl = "http://h/" + std::string(2000, 'u');
    const ParseCase cases[] = {
        {"lower-case root", Doc("<media/>"), true, 1, none},
        {"upper-case root", Doc("<media/>", "MORVA"), true, 1, none},
        {"mixed-case root", Doc("<media/>", "Morva"), false, 0, none},
        {"root after another element", "<x/>" + Doc("<media/>"), true, 1, none},
        {"not XML", "<morva><media></morva>", false, 0, none},
        {"well-formed but nested too deeply",
         Doc("<media>" + [] {
             std::string open, close;
             // Opening and closing tags are built in step, so the document is well formed and its
             // depth alone can cause the refusal.
             for (int i = 0; i < 40; ++i) {
                 open += "<a>";
                 close += "</a>";
             }
             return open + close;
         }() + "</media>"),
         false, 0, none},
        {"empty text", "", false, 0, none},
        {"no media elements", Doc("<ver>1</ver>"), true, 0,
         [](const Items&, const SeedFields& f) { EXPECT_EQ(f.at("ver"), "1"); }},
        {"media prefix in either spelling", Doc("<MEDIA_1/><media2/><medi>x</medi><Media/>"), true, 2,
         [](const Items&, const SeedFields& f) {
             // Only names starting with media or MEDIA make items. The shorter medi and the
             // mixed-case Media are kept as fields, which leaves two items out of four elements.
             EXPECT_EQ(f.at("medi"), "x");
             EXPECT_TRUE(f.contains("Media"));
         }},
        {"fields before and after", Doc("<media/><mode>1</mode><type>1</type><media/>"), true, 2,
         [](const Items& i, const SeedFields&) {
             // The fields stand after the first item and still reach it, so they are applied
             // without regard to order. The second item gets 2 from the same fields, not a plain
             // copy of the 1.
             EXPECT_EQ(i[0].mode, 1);
             EXPECT_EQ(i[0].type, 1);
             EXPECT_EQ(i[1].mode, 2);
             EXPECT_EQ(i[1].type, 2);
         }},
        {"mode and type out of range", Doc("<mode>7</mode><type>7</type><ver>2</ver><media/>"), true, 1,
         [](const Items& i, const SeedFields&) {
             // Mode and type are limited to 1 to 3, so 7 becomes 3 here and 0 becomes 1 in the
             // next case. The version is taken as written.
             EXPECT_EQ(i[0].mode, 3);
             EXPECT_EQ(i[0].type, 3);
             EXPECT_EQ(i[0].ver, 2);
         }},
        {"zero mode and type", Doc("<mode>0</mode><type>0</type><media/>"), true, 1,
         [](const Items& i, const SeedFields&) {
             EXPECT_EQ(i[0].mode, 1);
             EXPECT_EQ(i[0].type, 1);
             EXPECT_EQ(i[0].ver, 0);
         }},
        {"first of two equal fields", Doc("<ver>1</ver><ver>5</ver><media/>"), true, 1,
         [](const Items& i, const SeedFields&) { EXPECT_EQ(i[0].ver, 1); }},
        {"url_ext before url", Doc("<media><url>http://a</url><url_ext>http://b</url_ext></media>"), true, 1,
         [](const Items& i, const SeedFields&) { EXPECT_EQ(i[0].url, L"http://b"); }},
        {"empty url_ext", Doc("<media><url_ext></url_ext><url>http://a</url></media>"), true, 1,
         [](const Items& i, const SeedFields&) { EXPECT_EQ(i[0].url, L"http://a"); }},
        {"names of any case, first wins, empty skipped",
         Doc("<media><TITLE></TITLE><Title>one</Title><title>two</title><KEY>k</KEY></media>"), true, 1,
         [](const Items& i, const SeedFields&) {
             // The empty TITLE does not count as the first one, so the next spelling with a text
             // wins over the last.
             EXPECT_EQ(i[0].title, L"one");
             EXPECT_EQ(i[0].key, L"k");
         }},
        {"every value",
         Doc("<media><title>t</title><author>a</author><copyright>c</copyright><comment>m</comment>"
             "<srckey>s</srckey><key>k</key><ctime>2008-01-02</ctime><filename>f.mp4</filename>"
             "<url>http://u</url><size>1234</size><duration>60</duration><save>1</save></media>"),
         true, 1,
         [](const Items& i, const SeedFields&) {
             const MediaItem& m = i[0];
             EXPECT_EQ(m.title + m.author + m.copyright + m.comment + m.srckey + m.key, L"tacmsk");
             EXPECT_EQ(m.ctime, L"2008-01-02");
             EXPECT_EQ(m.filename, L"f.mp4");
             EXPECT_EQ(m.url, L"http://u");
             EXPECT_EQ(m.size, 1234);
             EXPECT_EQ(m.duration, 60);
             EXPECT_EQ(m.save, 1);
             // Comes from the path argument of ParseSeedBody, not from the XML.
             EXPECT_EQ(m.sourcePath, L"/seeds/x.kxs");
         }},
        {"numbers beyond int32 saturate",
         Doc("<media><size>3000000000</size><duration>-3000000000</duration><save>abc</save></media>"), true, 1,
         [](const Items& i, const SeedFields&) {
             // 3000000000 is above 2147483647 and stops there instead of wrapping to a negative
             // size. Text without digits reads as 0.
             EXPECT_EQ(i[0].size, INT_MAX);
             EXPECT_EQ(i[0].duration, INT_MIN);
             EXPECT_EQ(i[0].save, 0);
         }},
        {"display texts are cut, the URL is not",
         Doc("<media><title>" + WideToUtf8(longTitle) + "</title><author>" + std::string(300, 'a') +
             "</author><url>" + longUrl + "</url></media>"),
         true, 1,
         [&](const Items& i, const SeedFields&) {
             EXPECT_EQ(i[0].title, longTitle.substr(0, 511));
             EXPECT_EQ(i[0].author.size(), 255u);
             EXPECT_EQ(i[0].url, Utf8ToWide(longUrl));
         }},
        {"UTF-8 texts", Doc("<media><title>\xE4\xB8\xAD\xE6\x96\x87 &amp; \"q\"</title></media>"), true, 1,
         [](const Items& i, const SeedFields&) { EXPECT_EQ(i[0].title, L"\u4E2D\u6587 & \"q\""); }},
        {"invalid UTF-8 keeps the rest of a text", Doc("<media><title>ab\xFF" "cd</title></media>"), true, 1,
         [](const Items& i, const SeedFields&) { EXPECT_EQ(i[0].title, L"ab\uFFFDcd"); }},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both outputs start with stale content, so a parse that appended to the list would show
        // one item too many.
        std::vector<MediaItem> items(1);
        SeedFields fields{{"stale", "1"}};
        EXPECT_EQ(ParseSeedBody(c.xml, L"/seeds/x.kxs", items, fields), c.parses);
        ASSERT_EQ(items.size(), c.items);
        if (c.parses) {
            c.check(items, fields);
        } else {
            EXPECT_TRUE(fields.empty());
        }
    }
}

// ---- where the file ends up ----

TEST_F(SeedStoreTest, FileInTheSeedFolderStaysWhereItIs)
{
    const std::string image = SeedImage(ThreeEpisodes());
    const fs::path file = Write("a.kxs", image, seeds);
    fs::create_directory_symlink(seeds, temp / "linked");
    // Four spellings of one file: direct, through a parent step, through a link and with a doubled
    // slash. The store must compare resolved folders, since comparing texts would make it copy the
    // file onto itself or beside itself.
    const fs::path spellings[] = {file, seeds / ".." / "kxs" / "a.kxs", temp / "linked" / "a.kxs",
                                  fs::path(seeds.string() + "//a.kxs")};
    for (const fs::path& spelling : spellings) {
        SCOPED_TRACE(spelling.string());
        ASSERT_TRUE(Open(spelling));
        EXPECT_EQ(store.GetPath(), port::WideFromPath(file));
        EXPECT_EQ(ReadFileBytes(file), image);
        EXPECT_EQ(FolderEntries(seeds), std::vector<fs::path>{"a.kxs"});
    }
}

TEST_F(SeedStoreTest, FileFromElsewhereIsCopiedAndKept)
{
    const std::string image = SeedImage(ThreeEpisodes());
    const fs::path source = Write("a.kxs", image);
    ASSERT_TRUE(Open(source));

    const fs::path copy = seeds / "a.kxs";
    EXPECT_EQ(store.GetPath(), port::WideFromPath(copy));
    EXPECT_EQ(ReadFileBytes(copy), image);
    EXPECT_EQ(ReadFileBytes(source), image);
    MediaItem item;
    ASSERT_TRUE(store.GetCurrent(item));
    // The items name the copy, so they do not depend on the downloaded file staying where it was.
    EXPECT_EQ(item.sourcePath, port::WideFromPath(copy));
    struct stat info {};
    ASSERT_EQ(::stat(copy.c_str(), &info), 0);
    // The mask keeps only the permission bits: the copy is readable and writable by its owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Opening it again finds the same bytes and makes no second copy.
    ASSERT_TRUE(Open(source));
    EXPECT_EQ(store.GetPath(), port::WideFromPath(copy));
    EXPECT_EQ(FolderEntries(seeds), std::vector<fs::path>{"a.kxs"});
}

TEST_F(SeedStoreTest, SameNameFromAnotherFolderKeepsBothFiles)
{
    const std::string first = SeedImage(ThreeEpisodes("first"));
    const std::string second = SeedImage(ThreeEpisodes("second"));
    Write("show.kxs", first, seeds);
    ASSERT_TRUE(Open(Write("show.kxs", second)));

    // The name is taken by different bytes, so a number is added before the extension: show.kxs
    // becomes show-1.kxs.
    EXPECT_EQ(store.GetPath(), port::WideFromPath(seeds / "show-1.kxs"));
    EXPECT_EQ(ReadFileBytes(seeds / "show.kxs"), first);
    EXPECT_EQ(ReadFileBytes(seeds / "show-1.kxs"), second);
    EXPECT_EQ(Title(0), L"second0");

    ASSERT_TRUE(Open(seeds / "show.kxs"));
    EXPECT_EQ(Title(0), L"first0");
}

TEST_F(SeedStoreTest, UnusableSeedFolderPlaysTheFileInPlace)
{
    fs::create_directories(data);
    // A plain file at the seed folder's path keeps the folder from being created, so no copy can
    // be made.
    WriteBytes(seeds, "not a folder");
    const std::string image = SeedImage(ThreeEpisodes());
    const fs::path source = Write("a.kxs", image);

    ASSERT_TRUE(Open(source));
    EXPECT_EQ(store.GetCount(), 3);
    EXPECT_EQ(store.GetPath(), port::WideFromPath(source));
    MediaItem item;
    ASSERT_TRUE(store.GetCurrent(item));
    EXPECT_EQ(item.sourcePath, port::WideFromPath(source));
    EXPECT_EQ(ReadFileBytes(source), image);
}

TEST_F(SeedStoreTest, NameThatIsNotUtf8RoundTrips)
{
    // The byte E9 followed by a dot is not valid UTF-8. A lossy conversion to wide text and back
    // would name a file that does not exist.
    const fs::path source = Write(std::string("caf\xE9.kxs"), SeedImage(ThreeEpisodes()));
    ASSERT_TRUE(Open(source));
    EXPECT_TRUE(fs::exists(port::PathFromWide(store.GetPath())));
    EXPECT_EQ(port::PathFromWide(store.GetPath()), seeds / source.filename());
}

// ---- the current item ----

TEST_F(SeedStoreTest, MoveNextWalksToThePastEndAndStops)
{
    ASSERT_TRUE(Open(Write("three.kxs", SeedImage(ThreeEpisodes()))));
    ASSERT_EQ(store.GetCount(), 3);
    MediaItem item;
    ASSERT_TRUE(store.GetCurrent(item));
    EXPECT_EQ(item.title, L"ep0");
    ASSERT_TRUE(store.MoveNext(item));
    EXPECT_EQ(item.title, L"ep1");
    ASSERT_TRUE(store.MoveNext(item));
    EXPECT_EQ(item.title, L"ep2");
    // Blanked so that the next check can tell that a failed step writes nothing into the item.
    item = MediaItem{};
    EXPECT_FALSE(store.MoveNext(item));
    EXPECT_TRUE(item.title.empty());
    EXPECT_FALSE(store.GetCurrent(item));
    // Repeated at the end: the position must stay past the last item, neither running on nor
    // starting over.
    EXPECT_FALSE(store.MoveNext(item));
    EXPECT_FALSE(store.GetCurrent(item));

    // A new file starts again at its first item.
    ASSERT_TRUE(Open(outside / "three.kxs"));
    EXPECT_EQ(store.GetCurrentIndex(), 0);
}

TEST_F(SeedStoreTest, SetCurrentAndGetItemStayWithinTheItems)
{
    ASSERT_TRUE(Open(Write("three.kxs", SeedImage(ThreeEpisodes()))));
    // With three items, 3 is the first index out of range. MoveNext can step past the end, but
    // SetCurrent ignores such an index and keeps the old position.
    for (const int index : {3, 4, -1, INT_MAX}) {
        store.SetCurrent(index);
        EXPECT_EQ(store.GetCurrentIndex(), 0) << index;
    }
    store.SetCurrent(2);
    MediaItem item;
    bool current = false;
    ASSERT_TRUE(store.GetItem(2, item, current));
    EXPECT_TRUE(current);
    ASSERT_TRUE(store.GetItem(1, item, current));
    EXPECT_FALSE(current);
    EXPECT_EQ(item.title, L"ep1");

    item = MediaItem{};
    // Set to true beforehand so that a failed GetItem which cleared the flag would be noticed.
    current = true;
    EXPECT_FALSE(store.GetItem(3, item, current));
    EXPECT_FALSE(store.GetItem(-1, item, current));
    EXPECT_TRUE(item.title.empty());
    EXPECT_TRUE(current);
}

TEST_F(SeedStoreTest, FailedOpenLeavesTheStoreEmpty)
{
    ASSERT_TRUE(Open(Write("three.kxs", SeedImage(ThreeEpisodes()))));
    // Moves off the first item, so the index 0 expected later proves a reset.
    store.SetCurrent(1);
    const fs::path bad = Write("bad.kxs", "MORVA");
    EXPECT_FALSE(Open(bad));
    EXPECT_EQ(store.GetCount(), 0);
    EXPECT_EQ(store.GetCurrentIndex(), 0);
    // The refused file was never copied, so the path is the one that was passed in, not that of
    // the file opened before.
    EXPECT_EQ(store.GetPath(), port::WideFromPath(bad));
    EXPECT_TRUE(store.GetFields().empty());
}

}  // namespace

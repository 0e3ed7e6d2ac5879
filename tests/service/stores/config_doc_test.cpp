// The config document: its file, its lists and their limits, the reports and their drops, and the
// seed files the online playlist may delete.
#include "service/stores/config_doc.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "port/win32/folders.h"
#include "service/protocol/service_config.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/scoped_env.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ScopedEnvVar;

// The scrambling undoes itself, so the same call hides a planted text and reads a stored file
// back. The text is taken by value and changed in place. Another key gives a file the document
// can't read.
std::string Scramble(std::string text, const std::string& key = ServiceScrambleKey())
{
    XorScramble(text.data(), text.size(), key.c_str());
    return text;
}

// With no URL given, one is made from the file name, so records with different names also differ
// in PLAYURL, and the same name gives the same identity again. CTIME is left unset because the
// document stamps it from its clock on adding.
HisMediaRecord History(const std::wstring& fileName, const std::wstring& playUrl = L"")
{
    HisMediaRecord record;
    record.FILENAME = fileName;
    record.PLAYURL = playUrl.empty() ? L"http://127.0.0.1/" + fileName : playUrl;
    record.TITLE = L"title " + fileName;
    return record;
}

// Keeps the order of the records, so a comparison with a literal list checks the order as well as
// the content.
std::vector<std::wstring> FileNames(const std::vector<HisMediaRecord>& records)
{
    std::vector<std::wstring> names;
    for (const HisMediaRecord& record : records)
        names.push_back(record.FILENAME);
    return names;
}

std::vector<std::string> Versions(const std::vector<UpdInfoRecord>& records)
{
    std::vector<std::string> versions;
    for (const UpdInfoRecord& record : records)
        versions.push_back(record.P_VER);
    return versions;
}

// Gives each test an empty temporary folder as the program's Data folder and a clock the test
// moves by hand. A test plants its files first, then calls Open, and checks the result through the
// document or, with StoredText, in the file. GoogleTest builds a new fixture object for each test,
// so no test finds another's files.
class ConfigDocTest : public ::testing::Test {
protected:
    // The folder can be used here because the members, m_temp among them, are built before the
    // constructor's body runs, although they stand further down.
    ConfigDocTest() { port::SetProgramFolder(port::FolderKind::Data, m_temp.path()); }
    // The folder setting outlives the fixture, so it is cleared here, before m_temp is destroyed.
    ~ConfigDocTest() override { port::SetProgramFolder(port::FolderKind::Data, {}); }

    fs::path Data() const { return m_temp.path(); }
    fs::path Seeds() const { return m_temp / "kxs"; }
    fs::path ConfigFile() const { return m_temp / "config3.xml"; }
    std::string StoredText() const { return Scramble(testsupport::ReadText(ConfigFile())); }
    // Call this before Open: a document reads the file as it starts, and one already open could
    // write its own text over this.
    void PlantConfig(const std::string& plainText) const
    {
        testsupport::WriteText(ConfigFile(), Scramble(plainText));
    }
    // The content is no real seed; the document tests here look at whether the file exists, not at
    // what it holds. A second call for the same name restores a deleted file.
    fs::path MakeSeed(const std::string& name) const
    {
        fs::create_directories(Seeds());
        testsupport::WriteText(Seeds() / name, "seed " + name);
        return Seeds() / name;
    }
    // The newest four entries of the history.
    std::vector<std::wstring> HistoryOf(CConfigDoc& doc) const
    {
        std::vector<HisMediaRecord> records;
        doc.GetHisMedia(records);
        return FileNames(records);
    }
    // Starts a document on whatever the folder holds at that moment, so a second call after the
    // first document is gone acts as a restart. The clock reads m_now at each call, so a test can
    // move time under an open document, and the document must not outlive the fixture.
    std::unique_ptr<CConfigDoc> Open()
    {
        auto doc = std::make_unique<CConfigDoc>();
        doc->SetClock([this] { return m_now; });
        return doc;
    }

    // Takes TOVALU_TEST out of the environment, so a value set where the tests are run can't
    // switch the server address to test.xml.
    ScopedEnvVar m_noTestRun{"TOVALU_TEST", std::nullopt};
    testsupport::ScopedTempDir m_temp;
    // A fixed start, so that CTIME and STARTTIME can be compared exactly.
    std::int32_t m_now = 1700000000;
};

std::wstring Name(int i)
{
    return L"f" + std::to_wstring(i) + L".kxs";
}

// ---- File and first start ----

TEST_F(ConfigDocTest, DefaultTextIsOneLineWithEverySectionInOrder)
{
    // The neighbouring literals join into one text with no break between them. The document works
    // from this text when there is no file or when a refused one was moved aside.
    EXPECT_EQ(CConfigDoc::DefaultDocumentText(),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?><morva><kxserver><item svraddr=\"service.invalid:2018\" />"
              "</kxserver><playlist></playlist><hismedia></hismedia><preinfo></preinfo><updinfo></updinfo>"
              "<kxparams></kxparams></morva>");
}

TEST_F(ConfigDocTest, FirstStartGivesTheDefaultAndWritesItScrambledAndPrivate)
{
    {
        // The inner block ends the document's life before the file is examined, so its last write
        // has happened by then.
        auto doc = Open();
        EXPECT_EQ(doc->GetLoadOutcome(), store::LoadOutcome::Missing);
        std::string address;
        EXPECT_EQ(doc->GetServerAddr(address), 1);
        EXPECT_EQ(address, "service.invalid:2018");
        std::vector<HisMediaRecord> history;
        std::vector<UpdInfoRecord> updates;
        std::vector<PlayStatRecord> stats;
        std::vector<PlaylistEntry> playlist;
        // An empty section is a success with no records; false is kept for a section that is
        // absent, as the document without sections shows.
        EXPECT_TRUE(doc->GetHisMedia(history));
        EXPECT_TRUE(doc->GetUpdInfo(updates));
        EXPECT_TRUE(doc->GetPlayStats(stats));
        EXPECT_TRUE(doc->GetOnlinePlaylist(playlist));
        EXPECT_TRUE(history.empty() && updates.empty() && stats.empty() && playlist.empty());
        EXPECT_TRUE(doc->Flush());
        EXPECT_FALSE(doc->IsDirty());
    }
    const std::string text = StoredText();
    // Read without unscrambling: a root tag found here would mean that the text was written plain.
    EXPECT_EQ(testsupport::ReadText(ConfigFile()).find("<morva"), std::string::npos);
    std::size_t at = 0;
    // Five of the names stand without '>' because an empty section may be saved as a single closed
    // tag. Each search begins at the previous find, so the order is checked too.
    for (const char* section : {"<kxserver>", "<playlist", "<hismedia", "<preinfo", "<updinfo", "<kxparams"}) {
        const std::size_t found = text.find(section, at);
        ASSERT_NE(found, std::string::npos) << section << " in " << text;
        at = found;
    }
    EXPECT_FALSE(fs::exists(Data() / "config.xml"));
    struct stat info {};
    ASSERT_EQ(::stat(ConfigFile().c_str(), &info), 0);
    // Read and write for the owner, nothing for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ConfigDocTest, HandMadeFileLoadsToItsRecords)
{
    // Reading the playlist leaves out entries whose file is missing, so the seed has to exist for
    // its entry to be returned.
    const fs::path seed = MakeSeed("a.kxs");
    // SIZE is 4294967297, which is 2^32 + 1 and doesn't fit into 32 bits. The bytes E4 B8 AD in
    // the title are the UTF-8 form of one character, U+4E2D. The preinfo item carries no attribute
    // for BKCNT or BKDUR.
    PlantConfig("<?xml version=\"1.0\" encoding=\"utf-8\" ?><morva><kxserver><item svraddr=\"127.0.0.1:8080\" />"
                "</kxserver><playlist><item file=\"" + seed.string() +
                "\" first_url=\"http://127.0.0.1/a\" title=\"T\xE4\xB8\xAD\" playtime=\"00:10\" playedtime=\"5000\" "
                "mediatype=\"1\" /></playlist><hismedia><item RESULT=\"3\" STATUS=\"4\" OPENTYPE=\"5\" KEY=\"k\" "
                "SRCKEY=\"s\" PLAYURL=\"http://127.0.0.1/p\" FILENAME=\"a.kxs\" CTIME=\"99\" MODE=\"1\" TYPE=\"2\" "
                "V_VER=\"2\" FPS=\"15\" SIZE=\"4294967297\" DURATION=\"60\" RESOLUTION=\"320*240\" TITLE=\"t\" />"
                "</hismedia><preinfo><item P_KEY=\"k\" P_PLAYURL=\"u\" P_FILENAME=\"f\" P_MODE=\"1\" P_SIZE=\"2\" "
                "P_DURATION=\"3\" P_STARTTIME=\"4\" P_PLAYDUR=\"5\" FPS=\"6\" RATE=\"7\" CONNCFG=\"8\" IAP=\"9\" "
                "STOP=\"10\" /></preinfo><updinfo><item TYPE=\"1\" P_VER=\"2.0\" STATUS=\"3\" /></updinfo>"
                "<kxparams></kxparams></morva>");
    auto doc = Open();
    EXPECT_EQ(doc->GetLoadOutcome(), store::LoadOutcome::Loaded);
    std::string address;
    EXPECT_EQ(doc->GetServerAddr(address), 1);
    EXPECT_EQ(address, "127.0.0.1:8080");

    std::vector<PlaylistEntry> playlist;
    ASSERT_TRUE(doc->GetOnlinePlaylist(playlist));
    ASSERT_EQ(playlist.size(), 1u);
    EXPECT_EQ(playlist[0].file, seed.wstring());
    EXPECT_EQ(playlist[0].title, L"T\u4E2D");
    EXPECT_EQ(playlist[0].playTime, L"00:10");
    EXPECT_EQ(playlist[0].playedTime, 5000);
    EXPECT_EQ(playlist[0].mediaType, L"1");

    std::vector<HisMediaRecord> history;
    ASSERT_TRUE(doc->GetHisMedia(history));
    ASSERT_EQ(history.size(), 1u);
    const HisMediaRecord& h = history[0];
    EXPECT_EQ(std::vector<int>({h.RESULT, h.STATUS, h.OPENTYPE, h.CTIME, h.MODE, h.TYPE, h.V_VER, h.FPS, h.DURATION}),
              std::vector<int>({3, 4, 5, 99, 1, 2, 2, 15, 60}));
    EXPECT_EQ(h.SIZE, INT32_MAX);  // saturated, not wrapped to 1
    EXPECT_EQ(h.PLAYURL, L"http://127.0.0.1/p");
    EXPECT_EQ(h.RESOLUTION, L"320*240");

    std::vector<PlayStatRecord> stats;
    ASSERT_TRUE(doc->GetPlayStats(stats));
    ASSERT_EQ(stats.size(), 1u);
    const PlayStatRecord& s = stats[0];
    // BKCNT and BKDUR, which the file doesn't give, read as 0 and don't make the record fail.
    EXPECT_EQ(std::vector<int>({s.MODE, s.SIZE, s.DURATION, s.STARTTIME, s.PLAYDUR, s.BKCNT, s.BKDUR, s.FPS, s.RATE,
                                s.CONNCFG, s.IAP, s.STOP}),
              std::vector<int>({1, 2, 3, 4, 5, 0, 0, 6, 7, 8, 9, 10}));

    std::vector<UpdInfoRecord> updates;
    ASSERT_TRUE(doc->GetUpdInfo(updates));
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].TYPE, 1);
    EXPECT_EQ(updates[0].P_VER, "2.0");
    EXPECT_EQ(updates[0].STATUS, 3);
}

TEST_F(ConfigDocTest, ChangesSurviveAReopenWithoutAnExplicitFlush)
{
    const fs::path seed = MakeSeed("x.kxs");
    {
        auto doc = Open();
        HisMediaRecord record = History(L"x.kxs");
        record.KEY = L"key\u4E2D";
        // Each of these signs has to be escaped in an attribute. A raw quote would end the value
        // early, and XML's rules for attributes turn a raw line break into a space.
        record.TITLE = L"a \"quoted\" & <odd>\n title";
        ASSERT_TRUE(doc->AddHisMedia(record));
        ASSERT_TRUE(doc->AddOnlineEntry(L"t", seed.wstring(), L"http://127.0.0.1/x", L"1:00", 7, 0));
        doc->AddUpdInfo({2, 1, "3.1"});
        EXPECT_FALSE(doc->IsDirty());  // written through at once
    }
    auto doc = Open();
    std::vector<HisMediaRecord> history;
    ASSERT_TRUE(doc->GetHisMedia(history));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].KEY, L"key\u4E2D");
    EXPECT_EQ(history[0].TITLE, L"a \"quoted\" & <odd>\n title");
    // The record was added without a time; this one comes from the clock.
    EXPECT_EQ(history[0].CTIME, m_now);
    std::vector<PlaylistEntry> playlist;
    ASSERT_TRUE(doc->GetOnlinePlaylist(playlist));
    ASSERT_EQ(playlist.size(), 1u);
    EXPECT_EQ(playlist[0].playedTime, 7);
    std::vector<UpdInfoRecord> updates;
    ASSERT_TRUE(doc->GetUpdInfo(updates));
    EXPECT_EQ(Versions(updates), std::vector<std::string>({"3.1"}));
}

// ---- Load outcomes ----

struct LoadCase {
    const char* name;
    // Called twice for a refused file, to write it and to compare the copy set aside, so it has to
    // give the same bytes each time.
    std::string (*content)(const std::string& valid);
    store::LoadOutcome outcome;
    const char* problem = "";  // part of the reason given for a file moved aside
};

// The text in front of FILENAME is 134 characters long, and the case "cut in an item" expects the
// parser's error at column 134. Changing the declaration, the address or the tags before that item
// moves the column.
std::string ValidText()
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?><morva><kxserver><item svraddr=\"127.0.0.1:1\" /></kxserver>"
           "<playlist></playlist><hismedia><item FILENAME=\"kept\" CTIME=\"5\" /></hismedia><preinfo></preinfo>"
           "<updinfo></updinfo><kxparams></kxparams></morva>";
}

// Apart from the first, each case ends with the file moved aside. Rows without a fourth value
// leave the reason open, since an empty text is found in any string.
const LoadCase kLoadCases[] = {
    {"valid", [](const std::string& valid) { return Scramble(valid); }, store::LoadOutcome::Loaded},
    {"random", [](const std::string&) {
         // A fixed seed makes the bytes the same on both calls.
         std::mt19937 random(7);
         std::string bytes(4096, '\0');
         for (char& c : bytes)
             c = static_cast<char>(random());
         return bytes;
     }, store::LoadOutcome::MovedAside},
    {"otherKey", [](const std::string& valid) { return Scramble(valid, "0123456789abcdef"); },
     store::LoadOutcome::MovedAside},
    {"truncated", [](const std::string& valid) { return Scramble(valid.substr(0, valid.size() / 2)); },
     store::LoadOutcome::MovedAside},
    {"plain", [](const std::string& valid) { return valid; }, store::LoadOutcome::MovedAside},
    {"deep", [](const std::string&) {
         std::string text;
         // 204800 / 3 gives 68266 open tags, 204798 bytes in all. That stays under the limit of
         // 1048576 bytes, so the depth is what refuses the file.
         for (int i = 0; i < 200 * 1024 / 3; ++i)
             text += "<a>";
         return Scramble(text);
     }, store::LoadOutcome::MovedAside, "config3.xml: nested deeper than 32; kept as "},
    {"tooLarge", [](const std::string& valid) {
         // The document is valid and spaces after the root do no harm to it, so the size alone
         // decides.
         return Scramble(valid + std::string(2 * 1024 * 1024, ' '));
     }, store::LoadOutcome::MovedAside, "config3.xml is larger than 1048576 bytes; kept as "},
    {"cut in an item", [](const std::string& valid) { return Scramble(valid.substr(0, valid.find("FILENAME"))); },
     store::LoadOutcome::MovedAside, "config3.xml: Error reading Attributes at line 1, column 134; kept as "},
    {"comments only", [](const std::string&) { return Scramble("<!-- <morva/> -->"); },
     store::LoadOutcome::MovedAside, "config3.xml: no root element; kept as "},
};

TEST_F(ConfigDocTest, LoadOutcomes)
{
    for (const LoadCase& c : kLoadCases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so that a copy set aside by one can't satisfy the checks of the
        // next. doc is declared after it and is therefore destroyed first.
        testsupport::ScopedTempDir folder;
        port::SetProgramFolder(port::FolderKind::Data, folder.path());
        testsupport::WriteText(folder / "config3.xml", c.content(ValidText()));
        auto doc = Open();
        EXPECT_EQ(doc->GetLoadOutcome(), c.outcome);
        std::vector<HisMediaRecord> history;
        // Succeeds for refused files too, because the document then works from its default text,
        // which has the history section.
        ASSERT_TRUE(doc->GetHisMedia(history));
        if (c.outcome == store::LoadOutcome::Loaded) {
            EXPECT_EQ(FileNames(history), std::vector<std::wstring>({L"kept"}));
            EXPECT_FALSE(fs::exists(folder / "config3.xml.corrupt"));
            EXPECT_EQ(doc->GetLoadProblem(), "");
        } else {
            const std::string& problem = doc->GetLoadProblem();
            // rfind with position 0 can match nowhere but at the start, so this says that the
            // reason begins with the file's full path.
            EXPECT_EQ(problem.rfind((folder / "config3.xml").string(), 0), 0u) << problem;
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
            // The default document, and the file kept aside for whoever wants to look at it.
            EXPECT_TRUE(history.empty());
            // Byte for byte what was planted: the file is moved, not rewritten.
            EXPECT_EQ(testsupport::ReadText(folder / "config3.xml.corrupt"), c.content(ValidText()));
            // A refused file doesn't block saving; a new config3.xml is written beside the copy.
            EXPECT_TRUE(doc->Flush());
            EXPECT_TRUE(fs::exists(folder / "config3.xml"));
        }
    }
}

// The parser reads a declaration's values decoded but would print them back as they are; a file
// read once must still read after it was saved, and the declaration never decides that.
TEST_F(ConfigDocTest, AnyDeclarationSurvivesALoadAndASave)
{
    struct Case {
        const char* name;
        std::string prolog;  // before the root
        std::string inRoot;  // first in the root
    };
    // The two rows about an earlier save show what printing decoded values yields: an escaped '>'
    // comes back bare inside the value, and an escaped quote comes back as a second closing quote.
    const Case cases[] = {
        {"escaped '>'", "<?xml version=\"1.0&gt;\" encoding=\"utf-8\" ?>", ""},
        {"escaped quote", "<?xml version=\"1.0&quot;\" encoding=\"utf-8\" ?>", ""},
        {"character reference", "<?xml version=\"1.0\" encoding=\"utf&#62;8\" ?>", ""},
        {"escapes in every value", "<?xml version='&apos;' encoding=\"&lt;\" standalone=\"&amp;&#x3E;\"?>", ""},
        {"attribute without a value", "<?xml version ?>", ""},
        {"value without an opening quote", "<?xml version=1.0\" ?>", ""},
        {"upper case, ended by '>' alone", "<?XML version='1.0'>", ""},
        {"'>' as an earlier save left it", "<?xml version=\"1.0>\" encoding=\"utf-8\" ?>", ""},
        {"quote as an earlier save left it", "<?xml version=\"1.0\"\" encoding=\"utf-8\" ?>", ""},
        {"inside the root", "", "<?xml version=\"1.0&gt;\" ?>"},
        {"none", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedTempDir folder;
        port::SetProgramFolder(port::FolderKind::Data, folder.path());
        // MakeSeed writes below m_temp, which is not the Data folder in this loop, so the seed is
        // made by hand. It has to exist for the playlist to return its entry.
        fs::create_directories(folder / "kxs");
        const fs::path seed = folder / "kxs" / "a.kxs";
        testsupport::WriteText(seed, "seed");
        testsupport::WriteText(folder / "config3.xml",
                               Scramble(c.prolog + "<morva>" + c.inRoot +
                                        "<kxserver><item svraddr=\"127.0.0.1:9\" /></kxserver><playlist><item file=\"" +
                                        seed.string() + "\" first_url=\"http://127.0.0.1/a\" title=\"A\" /></playlist>"
                                        "<hismedia><item FILENAME=\"kept\" CTIME=\"5\" /></hismedia><preinfo></preinfo>"
                                        "<updinfo></updinfo><kxparams></kxparams></morva>"));
        // Run on the first load and again after the reopen, with the history as the one thing that
        // differs. A failed ASSERT in here leaves the lambda, not the test.
        const auto expectKept = [&](CConfigDoc& doc, const std::vector<std::wstring>& history) {
            EXPECT_EQ(doc.GetLoadOutcome(), store::LoadOutcome::Loaded);
            std::string address;
            EXPECT_EQ(doc.GetServerAddr(address), 1);
            EXPECT_EQ(address, "127.0.0.1:9");
            std::vector<PlaylistEntry> playlist;
            EXPECT_TRUE(doc.GetOnlinePlaylist(playlist));
            ASSERT_EQ(playlist.size(), 1u);
            EXPECT_EQ(playlist[0].file, seed.wstring());
            EXPECT_EQ(HistoryOf(doc), history);
        };
        {
            auto doc = Open();
            expectKept(*doc, {L"kept"});
            ASSERT_TRUE(doc->AddHisMedia(History(L"added")));  // written at once
        }
        auto doc = Open();
        expectKept(*doc, {L"added", L"kept"});
        EXPECT_FALSE(fs::exists(folder / "config3.xml.corrupt"));
        const std::string stored = Scramble(testsupport::ReadText(folder / "config3.xml"));
        // Whatever stood before, the saved text starts with the fixed declaration. A declaration
        // inside the root is gone too, since kxserver follows morva directly.
        EXPECT_EQ(stored.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?><morva><kxserver>", 0), 0u) << stored;
    }
}

// A text that parses with the right root counts as Loaded, and absent sections are not filled in.
// Calls with a result then report failure, and the calls without one do nothing.
TEST_F(ConfigDocTest, DocumentWithoutSectionsRefusesEveryOperation)
{
    PlantConfig("<morva/>");
    auto doc = Open();
    EXPECT_EQ(doc->GetLoadOutcome(), store::LoadOutcome::Loaded);
    // A value to recognise: the failed call must leave the caller's text alone.
    std::string address = "unchanged";
    EXPECT_EQ(doc->GetServerAddr(address), 0);
    EXPECT_EQ(address, "unchanged");
    std::vector<HisMediaRecord> history;
    std::vector<UpdInfoRecord> updates;
    std::vector<PlayStatRecord> stats;
    std::vector<PlaylistEntry> playlist;
    EXPECT_FALSE(doc->AddHisMedia(History(L"a")));
    EXPECT_FALSE(doc->AddPlayStat({}));
    EXPECT_FALSE(doc->AddOnlineEntry(L"t", (Seeds() / "a.kxs").wstring(), L"u", L"", 0, 0));
    EXPECT_FALSE(doc->RemoveOnlineEntry(L"x"));
    EXPECT_FALSE(doc->ClearOnlinePlaylist());
    EXPECT_FALSE(doc->GetHisMedia(history));
    EXPECT_FALSE(doc->GetUpdInfo(updates));
    EXPECT_FALSE(doc->GetPlayStats(stats));
    EXPECT_FALSE(doc->GetOnlinePlaylist(playlist));
    doc->AddUpdInfo({1, 1, "v"});
    doc->SetUpdStatus(3);
    doc->SetHisMediaResult(L"u", 1, 1);
    doc->SetPlayedTime(L"x", 1);
    doc->DropFirstHisMedia(L"a");
    // A refused call must not mark the document as changed, or the next flush would save it for
    // nothing.
    EXPECT_FALSE(doc->IsDirty());
}

TEST_F(ConfigDocTest, UnreadableFileIsNeverSavedOver)
{
    // A folder under the file's name can't be read as a file, which gives Unreadable and not
    // Missing. The file inside shows afterwards that the folder was left as it was.
    fs::create_directory(ConfigFile());
    testsupport::WriteText(ConfigFile() / "inside", "x");
    {
        auto doc = Open();
        EXPECT_EQ(doc->GetLoadOutcome(), store::LoadOutcome::Unreadable);
        EXPECT_TRUE(doc->IsSaveBlocked());
        // The change is accepted though it can't be stored, and Flush reports false. The end of
        // the block then destroys the document with the change unsaved, and that must not touch
        // the folder either.
        EXPECT_TRUE(doc->AddHisMedia(History(L"a")));  // works in memory for this run
        EXPECT_FALSE(doc->Flush());
    }
    EXPECT_TRUE(fs::is_directory(ConfigFile()));
    EXPECT_EQ(testsupport::ReadText(ConfigFile() / "inside"), "x");
}

TEST_F(ConfigDocTest, PlainFileLeftByAnEarlierVersionIsRecovered)
{
    std::string plain = ValidText();
    // Plain text under config3.xml is refused and moved aside, but under this name it is taken
    // over as the document.
    testsupport::WriteText(Data() / "config.xml", plain);
    testsupport::WriteText(Data() / "config2.xml", "old");
    {
        auto doc = Open();
        std::vector<HisMediaRecord> history;
        ASSERT_TRUE(doc->GetHisMedia(history));
        EXPECT_EQ(FileNames(history), std::vector<std::wstring>({L"kept"}));
    }
    // Both older files are gone after the start, and the history comes from config.xml, not from
    // the text in config2.xml.
    EXPECT_FALSE(fs::exists(Data() / "config.xml"));
    EXPECT_FALSE(fs::exists(Data() / "config2.xml"));
    EXPECT_NE(StoredText().find("FILENAME=\"kept\""), std::string::npos);
}

TEST_F(ConfigDocTest, FailedWriteKeepsTheChangeForTheNextFlush)
{
    auto doc = Open();
    // Leaves config3.xml in place and nothing pending, so the change below is the one that fails
    // to be written.
    ASSERT_TRUE(doc->Flush());
    // A folder where the file goes makes the rename fail.
    fs::remove(ConfigFile());
    fs::create_directory(ConfigFile());
    testsupport::WriteText(ConfigFile() / "inside", "x");
    // The failed write shows in IsDirty, and the record waits in memory until a flush succeeds.
    doc->AddUpdInfo({1, 0, "1.0"});
    EXPECT_TRUE(doc->IsDirty());
    EXPECT_FALSE(doc->Flush());
    fs::remove_all(ConfigFile());
    EXPECT_TRUE(doc->Flush());
    EXPECT_NE(StoredText().find("P_VER=\"1.0\""), std::string::npos);
}

// ---- Server address ----

TEST_F(ConfigDocTest, TestFileAddressOnlyInTestRuns)
{
    const std::string stored = "127.0.0.1:1000";
    PlantConfig("<morva><kxserver><item svraddr=\"" + stored + "\"/></kxserver></morva>");
    struct Case {
        const char* name;
        std::optional<std::string> testRun;
        const char* testXml;  // null: no file
        std::string expected;
    };
    // In these rows test.xml gives the address when TOVALU_TEST is 1, the root is morva and the
    // item carries an address. Otherwise the stored address stands: "0" counts as no test run, and
    // an unusable or absent test.xml is no failure.
    const Case cases[] = {
        {"notATestRun", std::nullopt, "<morva><kxserver><item svraddr=\"127.0.0.1:9\"/></kxserver></morva>", stored},
        {"testRunZero", "0", "<morva><kxserver><item svraddr=\"127.0.0.1:9\"/></kxserver></morva>", stored},
        {"testRun", "1", "<morva><kxserver><item svraddr=\"127.0.0.1:9\"/></kxserver></morva>", "127.0.0.1:9"},
        {"noAddress", "1", "<morva><kxserver><item/></kxserver></morva>", stored},
        {"otherRoot", "1", "<other><kxserver><item svraddr=\"127.0.0.1:9\"/></kxserver></other>", stored},
        {"noFile", "1", nullptr, stored},
    };
    const std::string before = testsupport::ReadText(ConfigFile());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be in place before the document is made below.
        ScopedEnvVar testRun("TOVALU_TEST", c.testRun);
        // The last row expects no test.xml, so the one from the row before must go.
        fs::remove(Data() / "test.xml");
        if (c.testXml)
            testsupport::WriteText(Data() / "test.xml", c.testXml);
        CConfigDoc doc;
        std::string address;
        EXPECT_EQ(doc.GetServerAddr(address), 1);
        EXPECT_EQ(address, c.expected);
    }
    // Compared after the loop's documents are destroyed: an address taken from test.xml must not
    // find its way into config3.xml.
    EXPECT_EQ(testsupport::ReadText(ConfigFile()), before);
}

TEST_F(ConfigDocTest, EmptyAddressIsNoAddress)
{
    PlantConfig("<morva><kxserver><item svraddr=\"\"/></kxserver></morva>");
    auto doc = Open();
    std::string address = "kept";
    // An attribute that is present but empty gives 0 like an absent one, and the caller's text
    // stays.
    EXPECT_EQ(doc->GetServerAddr(address), 0);
    EXPECT_EQ(address, "kept");
    // The override needs no stored address, and it takes effect on a document that is already
    // open.
    doc->SetServerAddrOverride("127.0.0.1:5");
    EXPECT_EQ(doc->GetServerAddr(address), 1);
    EXPECT_EQ(address, "127.0.0.1:5");
}

TEST_F(ConfigDocTest, ClientBlockIsKeptAsGiven)
{
    auto doc = Open();
    // The values go in by the order of the struct's members; the checks below cover the first,
    // second and fifth.
    ClientParam param{"240x320", "model", "+100", "460001", "1.2"};
    doc->SetClientParam(param);
    ClientParam out;
    doc->GetClientParam(out);
    EXPECT_EQ(out.zSCRN, "240x320");
    EXPECT_EQ(out.zMODEL, "model");
    EXPECT_EQ(out.zFR, "1.2");
}

// ---- History ----

TEST_F(ConfigDocTest, HistoryKeepsTheNewestTwentyAndMovesARepeatToTheFront)
{
    auto doc = Open();
    // The twenty-first add pushes out f1.kxs, so the expected list runs from f21.kxs down to
    // f2.kxs.
    for (int i = 1; i <= 21; ++i)
        ASSERT_TRUE(doc->AddHisMedia(History(Name(i))));
    // The whole list, as written.
    auto all = [&] {
        std::vector<std::wstring> names;
        std::string text = StoredText();
        // The search resumes one character after the last hit, and the value begins 10 characters
        // on, behind the opening quote.
        for (std::size_t at = text.find("FILENAME=\""); at != std::string::npos; at = text.find("FILENAME=\"", at + 1))
            names.push_back(Utf8ToWide(text.substr(at + 10, text.find('"', at + 10) - at - 10)));
        return names;
    };
    std::vector<std::wstring> expected;
    for (int i = 21; i >= 2; --i)
        expected.push_back(Name(i));
    EXPECT_EQ(all(), expected);

    // Moves time on, so the repeat's new CTIME can be told from the times of the entries that
    // stay.
    m_now += 100;
    ASSERT_TRUE(doc->AddHisMedia(History(Name(10))));
    expected.erase(std::find(expected.begin(), expected.end(), Name(10)));
    expected.insert(expected.begin(), Name(10));
    EXPECT_EQ(all(), expected);
    std::vector<HisMediaRecord> newest;
    doc->GetHisMedia(newest);
    ASSERT_EQ(newest.size(), 4u);
    EXPECT_EQ(newest[0].CTIME, m_now);
    EXPECT_EQ(newest[1].CTIME, m_now - 100);
}

// The way of finding the entry decides how much is written: by name both the text and its class,
// by play URL the class alone, so 1*1 survives there.
TEST_F(ConfigDocTest, ResolutionSetsTheVideoClass)
{
    struct Case {
        const char* resolution;
        bool byPlayUrl;
        int vVer;
        std::wstring storedResolution;
    };
    const Case cases[] = {
        {"320*240", false, 2, L"320*240"},
        {"176*144", false, 0, L"176*144"},
        {"640*480", false, 1, L"640*480"},
        {"320*240", true, 2, L"1*1"},
        {"176*144", true, 0, L"1*1"},
        {"", true, 1, L"1*1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.resolution) + (c.byPlayUrl ? " by url" : " by name"));
        auto doc = Open();
        HisMediaRecord record = History(L"a.kxs", L"http://127.0.0.1/a");
        record.RESOLUTION = L"1*1";
        // 7 is no class that a case expects, so a call that changed nothing would show.
        record.V_VER = 7;
        doc->AddHisMedia(record);
        doc->AddHisMedia(History(L"b.kxs"));
        doc->SetHisMediaResolution(c.byPlayUrl ? L"http://127.0.0.1/a" : L"a.kxs", c.resolution, c.byPlayUrl);
        std::vector<HisMediaRecord> records;
        doc->GetHisMedia(records);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1].V_VER, c.vVer);
        EXPECT_EQ(records[1].RESOLUTION, c.storedResolution);
        EXPECT_EQ(records[0].V_VER, 0);
    }
}

TEST_F(ConfigDocTest, ResultAndStatusByPlayUrl)
{
    auto doc = Open();
    doc->AddHisMedia(History(L"a", L"http://127.0.0.1/a"));
    doc->SetHisMediaResult(L"http://127.0.0.1/a", 5, 1);
    doc->SetHisMediaResult(L"http://127.0.0.1/a", 6, 2);
    // 3 selects neither field, so the 7 is stored nowhere.
    doc->SetHisMediaResult(L"http://127.0.0.1/a", 7, 3);
    // Differs from the stored URL in the case of one letter and so matches no entry.
    doc->SetHisMediaResult(L"http://127.0.0.1/A", 8, 1);
    std::vector<HisMediaRecord> records;
    doc->GetHisMedia(records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].RESULT, 5);
    EXPECT_EQ(records[0].STATUS, 6);
}

TEST_F(ConfigDocTest, LongIdentitiesStayWholeAndStillMatch)
{
    auto doc = Open();
    const std::wstring url = L"http://127.0.0.1/" + std::wstring(700, L'u');
    const std::wstring name = std::wstring(600, L'n') + L".kxs";
    HisMediaRecord record = History(name, url);
    record.TITLE = std::wstring(300, L't');
    doc->AddHisMedia(record);
    // Looks the entry up by all 717 characters, so the stored URL must not have been cut.
    doc->SetHisMediaResult(url, 9, 1);
    std::vector<HisMediaRecord> records;
    doc->GetHisMedia(records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].PLAYURL, url);
    EXPECT_EQ(records[0].FILENAME, name);
    EXPECT_EQ(records[0].RESULT, 9);
    EXPECT_EQ(records[0].TITLE.size(), 255u);  // a display text, cut to its field
}

// A report's drop removes what was reported, not what was added while the reply was on its way.
TEST_F(ConfigDocTest, DropAfterReportSparesRecordsAddedMeanwhile)
{
    auto doc = Open();
    for (int i = 1; i <= 6; ++i) {
        // Gives each pair of adds a time of its own, so no two history records share a CTIME.
        ++m_now;
        doc->AddHisMedia(History(Name(i)));
        doc->AddUpdInfo({1, 0, "v" + std::to_string(i)});
    }
    std::vector<HisMediaRecord> history;
    CConfigDoc::HisMediaReport historyReport;
    ASSERT_TRUE(doc->GetHisMedia(history, &historyReport));
    EXPECT_EQ(FileNames(history), std::vector<std::wstring>({Name(6), Name(5), Name(4), Name(3)}));
    std::vector<UpdInfoRecord> updates;
    CConfigDoc::UpdInfoReport updateReport;
    ASSERT_TRUE(doc->GetUpdInfo(updates, &updateReport));
    EXPECT_EQ(Versions(updates), std::vector<std::string>({"v6", "v5", "v4", "v3"}));

    ++m_now;
    doc->AddHisMedia(History(L"new"));
    doc->AddUpdInfo({1, 0, "new"});
    // The report covers f3.kxs to f6.kxs. "new" stands in front of them by now and must stay, so
    // the drop can't go by position.
    doc->DropReportedHisMedia(historyReport);
    doc->DropReportedUpdInfo(updateReport);
    EXPECT_TRUE(doc->IsDirty());  // drops come from a connection thread: written by the next flush

    history.clear();
    updates.clear();
    doc->GetHisMedia(history);
    doc->GetUpdInfo(updates);
    EXPECT_EQ(FileNames(history), std::vector<std::wstring>({L"new", Name(2), Name(1)}));
    EXPECT_EQ(Versions(updates), std::vector<std::string>({"new", "v2", "v1"}));
    EXPECT_TRUE(doc->Flush());
    EXPECT_FALSE(doc->IsDirty());
}

TEST_F(ConfigDocTest, DropFirstHisMediaOnlyDropsTheNamedEntry)
{
    auto doc = Open();
    doc->AddHisMedia(History(L"chosen"));
    doc->AddHisMedia(History(L"later"));
    // "later" is at the front, so the given name doesn't match it and nothing is dropped.
    doc->DropFirstHisMedia(L"chosen");
    EXPECT_EQ(HistoryOf(*doc), std::vector<std::wstring>({L"later", L"chosen"}));
    doc->DropFirstHisMedia(L"later");
    EXPECT_EQ(HistoryOf(*doc), std::vector<std::wstring>({L"chosen"}));
}

TEST_F(ConfigDocTest, UpdateRecordsAreCappedAndStatusGoesToTheNewest)
{
    auto doc = Open();
    for (int i = 1; i <= 20; ++i)
        doc->AddUpdInfo({1, 0, "v" + std::to_string(i)});
    // Reaches v20, the newest; v19 behind it keeps its 0.
    doc->SetUpdStatus(9);
    std::vector<UpdInfoRecord> updates;
    CConfigDoc::UpdInfoReport report;
    doc->GetUpdInfo(updates, &report);
    EXPECT_EQ(updates[0].STATUS, 9);
    EXPECT_EQ(updates[1].STATUS, 0);
    for (int drops = 0; drops < 3; ++drops) {
        doc->DropReportedUpdInfo(report);
        // Starts an empty report for each reading, so the next drop covers what was read last and
        // nothing from before.
        report = {};
        updates.clear();
        doc->GetUpdInfo(updates, &report);
    }
    // 16 kept (v5..v20); three reports of four dropped v20..v9.
    EXPECT_EQ(Versions(updates), std::vector<std::string>({"v8", "v7", "v6", "v5"}));
}

TEST_F(ConfigDocTest, StatisticsKeepOnlyTheNewestPlay)
{
    auto doc = Open();
    PlayStatRecord first;
    first.PLAYURL = L"http://127.0.0.1/1";
    first.STARTTIME = 1;
    PlayStatRecord second = first;
    second.PLAYURL = L"http://127.0.0.1/2";
    second.BKCNT = 3;
    ASSERT_TRUE(doc->AddPlayStat(first));
    m_now += 10;
    ASSERT_TRUE(doc->AddPlayStat(second));
    // The same play added again leaves a single record.
    ASSERT_TRUE(doc->AddPlayStat(second));
    std::vector<PlayStatRecord> stats;
    ASSERT_TRUE(doc->GetPlayStats(stats));
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].PLAYURL, L"http://127.0.0.1/2");
    EXPECT_EQ(stats[0].STARTTIME, m_now);
    EXPECT_EQ(stats[0].BKCNT, 3);
}

// ---- Online playlist ----

TEST_F(ConfigDocTest, OnlinePlaylistReplacesByFirstUrlAndEvictsTheOldestWithItsSeedFile)
{
    auto doc = Open();
    std::vector<fs::path> seeds;
    for (int i = 1; i <= 10; ++i) {
        seeds.push_back(MakeSeed("s" + std::to_string(i) + ".kxs"));
        ASSERT_TRUE(doc->AddOnlineEntry(L"t", seeds.back().wstring(), L"url" + std::to_wstring(i), L"", 0, 0));
    }
    // The same first URL again replaces that entry at the front; nothing is evicted.
    ASSERT_TRUE(doc->AddOnlineEntry(L"again", seeds[4].wstring(), L"url5", L"", 0, 0));
    std::vector<PlaylistEntry> entries;
    ASSERT_TRUE(doc->GetOnlinePlaylist(entries));
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(entries[0].title, L"again");
    EXPECT_EQ(entries[9].file, seeds[0].wstring());
    // Replacing url5 drops an entry that named this file, but the new entry names it too, so it
    // stays.
    EXPECT_TRUE(fs::exists(seeds[4]));

    const fs::path eleventh = MakeSeed("s11.kxs");
    ASSERT_TRUE(doc->AddOnlineEntry(L"", eleventh.wstring(), L"url11", L"", 0, 0));
    entries.clear();
    ASSERT_TRUE(doc->GetOnlinePlaylist(entries));
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(entries[0].title, L"unKnown");
    EXPECT_EQ(entries[9].file, seeds[1].wstring());
    // The entry for url1 was the oldest and the last to name this file, so its eviction deletes
    // the file as well.
    EXPECT_FALSE(fs::exists(seeds[0]));
}

TEST_F(ConfigDocTest, OnlineEntryNeedsAStorablePath)
{
    auto doc = Open();
    EXPECT_FALSE(doc->AddOnlineEntry(L"t", L"", L"u", L"", 0, 0));
    // A surrogate half can't be written as UTF-8, so this path is refused as the empty one is.
    EXPECT_FALSE(doc->AddOnlineEntry(L"t", std::wstring(L"/tmp/bad\xDC80.kxs"), L"u", L"", 0, 0));
    std::vector<PlaylistEntry> entries;
    ASSERT_TRUE(doc->GetOnlinePlaylist(entries));
    EXPECT_TRUE(entries.empty());
}

TEST_F(ConfigDocTest, PlayedTimeRemoveAndMissingFiles)
{
    auto doc = Open();
    const fs::path a = MakeSeed("a.kxs");
    const fs::path b = MakeSeed("b.kxs");
    doc->AddOnlineEntry(L"a", a.wstring(), L"ua", L"", 0, 0);
    doc->AddOnlineEntry(L"b", b.wstring(), L"ub", L"", 0, 0);
    doc->SetPlayedTime(a.wstring(), 1234);
    ASSERT_TRUE(doc->RemoveOnlineEntry(b.wstring()));
    EXPECT_FALSE(fs::exists(b));
    std::vector<PlaylistEntry> entries;
    ASSERT_TRUE(doc->GetOnlinePlaylist(entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].playedTime, 1234);

    // Once its file is gone the entry is left out of the reading, though no call removed it.
    fs::remove(a);
    entries.clear();
    ASSERT_TRUE(doc->GetOnlinePlaylist(entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_TRUE(doc->RemoveOnlineEntry(a.wstring()));
}

// Entries name their seed file by path; only the store's own files may ever be deleted.
TEST_F(ConfigDocTest, OnlySeedFilesOfTheStoreAreDeleted)
{
    const fs::path outside = m_temp / "outside";
    fs::create_directories(outside);
    const fs::path victim = outside / "victim.kxs";
    // The path through ".." ends here, outside the seed folder, and the file must survive.
    const fs::path beside = Data() / "victim.kxs";
    const fs::path target = outside / "target.kxs";
    for (const fs::path& file : {victim, beside, target})
        testsupport::WriteText(file, "keep");
    MakeSeed("placeholder.kxs");
    fs::create_directories(Seeds() / "sub");
    const fs::path nested = Seeds() / "sub" / "x.kxs";
    testsupport::WriteText(nested, "keep");
    const fs::path link = Seeds() / "link.kxs";
    fs::create_symlink(target, link);
    const fs::path shared = MakeSeed("shared.kxs");
    const fs::path own = MakeSeed("own.kxs");

    // These are paths the store may not delete from, the link, the twice listed file and an
    // ordinary seed. Their first URLs u0 to u6 differ, so that none replaces another.
    const std::vector<fs::path> named = {victim, Seeds() / ".." / "victim.kxs", link, nested, shared, shared, own};
    enum class Way { Clear, Remove, Evict };
    for (Way way : {Way::Clear, Way::Remove, Way::Evict}) {
        SCOPED_TRACE(static_cast<int>(way));
        // After the start's clean-up, which removes what the last round left unlisted.
        auto doc = Open();
        // The last round deleted the link, so it is made again after Open.
        if (!fs::is_symlink(link))
            fs::create_symlink(target, link);
        MakeSeed("shared.kxs");
        MakeSeed("own.kxs");
        for (std::size_t i = 0; i < named.size(); ++i)
            ASSERT_TRUE(doc->AddOnlineEntry(L"t", named[i].wstring(), L"u" + std::to_wstring(i), L"", 0, 0));
        switch (way) {
        case Way::Clear:
            ASSERT_TRUE(doc->ClearOnlinePlaylist());
            EXPECT_FALSE(fs::exists(shared));
            break;
        case Way::Remove:
            for (const fs::path& file : {victim, Seeds() / ".." / "victim.kxs", nested, link})
                ASSERT_TRUE(doc->RemoveOnlineEntry(file.wstring()));
            ASSERT_TRUE(doc->RemoveOnlineEntry(shared.wstring()));
            EXPECT_TRUE(fs::exists(shared));  // still named by the other entry
            ASSERT_TRUE(doc->RemoveOnlineEntry(shared.wstring()));
            EXPECT_FALSE(fs::exists(shared));
            break;
        case Way::Evict:
            // As many fresh entries as the list can hold push out whatever was listed before,
            // shared.kxs with its two entries included.
            for (int i = 0; i < CConfigDoc::kMaxOnlineEntries; ++i) {
                const fs::path fresh = MakeSeed("fresh" + std::to_string(i) + ".kxs");
                ASSERT_TRUE(doc->AddOnlineEntry(L"t", fresh.wstring(), L"fresh" + std::to_wstring(i), L"", 0, 0));
            }
            EXPECT_FALSE(fs::exists(shared));
            break;
        }
        EXPECT_TRUE(fs::exists(victim));
        EXPECT_TRUE(fs::exists(beside));
        EXPECT_TRUE(fs::exists(nested));
        EXPECT_TRUE(fs::exists(target));
        EXPECT_FALSE(fs::is_symlink(link));
    }
}

TEST_F(ConfigDocTest, OrphanSeedFilesGoAtStartIgnoringAsciiCase)
{
    const fs::path kept = MakeSeed("A.kxs");
    const fs::path orphan = MakeSeed("b.kxs");
    const fs::path other = MakeSeed("notes.txt");
    // The file on disk is A.kxs and the entry says a.kxs; names match without regard to ASCII
    // case, so it counts as listed. notes.txt stays because it has no seed file's ending.
    PlantConfig("<morva><kxserver/><playlist><item file=\"" + (Seeds() / "a.kxs").string() +
                "\" first_url=\"u\"/></playlist><hismedia/></morva>");
    auto doc = Open();
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_TRUE(fs::exists(other));
}

TEST_F(ConfigDocTest, NoSeedFileIsDeletedWhenTheFileCouldNotBeRead)
{
    const fs::path seed = MakeSeed("b.kxs");
    for (const char* content : {"garbage that is no document", ""}) {
        SCOPED_TRACE(content);
        // The empty text stands for a missing file, which the document must treat as no knowledge
        // of the list, just like a corrupt one.
        if (*content)
            testsupport::WriteText(ConfigFile(), content);
        else
            fs::remove(ConfigFile());
        auto doc = Open();
        doc->DeleteOrphanSeedFiles();
        EXPECT_TRUE(fs::exists(seed));
    }
    EXPECT_TRUE(fs::exists(Data() / "config3.xml.corrupt"));
}

// Reports and drops come from connection threads while the interface thread adds records.
TEST_F(ConfigDocTest, ReportsAndChangesFromTwoThreads)
{
    auto doc = Open();
    std::thread reporter([&] {
        for (int i = 0; i < 100; ++i) {
            std::vector<HisMediaRecord> history;
            CConfigDoc::HisMediaReport report;
            doc->GetHisMedia(history, &report);
            doc->DropReportedHisMedia(report);
            std::string address;
            doc->GetServerAddr(address);
        }
    });
    // Thirty names pass through a history of twenty, so adds can overflow the list while the other
    // thread drops from it.
    for (int i = 0; i < 100; ++i)
        doc->AddHisMedia(History(Name(i % 30)));
    // The reporter uses doc by reference, so it has to end before doc is destroyed; the checks
    // after this run on one thread.
    reporter.join();
    std::vector<HisMediaRecord> history;
    ASSERT_TRUE(doc->GetHisMedia(history));
    // What is left depends on how the threads interleaved, so the check is on the limit of one
    // reading and not on names.
    EXPECT_LE(history.size(), 4u);
    EXPECT_TRUE(doc->Flush());
}

}  // namespace

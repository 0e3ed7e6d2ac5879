// The config document's file: the first start, what a load makes of any file (moved aside, never
// saved over, recovered), and the server address.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "tests/service/stores/config_doc_fixture.h"

namespace configdoctest {
namespace {

// ---- File and first start ----

TEST_F(ConfigDocTest, DefaultTextIsOneLineWithEverySectionInOrder)
{
    // Compares the whole string, so the section order, the spaces before the closing marks and the
    // absence of line breaks all count. Any change to the default text has to be made here too.
    EXPECT_EQ(CConfigDoc::DefaultDocumentText(),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?><morva><kxserver><item svraddr=\"service.invalid:2018\" />"
              "</kxserver><playlist></playlist><hismedia></hismedia><preinfo></preinfo><updinfo></updinfo>"
              "<kxparams></kxparams></morva>");
}

// The document is closed before its file is read back, so the checks after the inner block see
// what stayed on disk and not what the object held in memory.
TEST_F(ConfigDocTest, FirstStartGivesTheDefaultAndWritesItScrambledAndPrivate)
{
    {
        auto doc = Open();
        EXPECT_EQ(doc->GetLoadOutcome(), store::LoadOutcome::Missing);
        std::string address;
        EXPECT_EQ(doc->GetServerAddr(address), 1);
        EXPECT_EQ(address, "service.invalid:2018");
        std::vector<HisMediaRecord> history;
        std::vector<UpdInfoRecord> updates;
        std::vector<PlayStatRecord> stats;
        std::vector<PlaylistEntry> playlist;
        EXPECT_TRUE(doc->GetHisMedia(history));
        EXPECT_TRUE(doc->GetUpdInfo(updates));
        EXPECT_TRUE(doc->GetPlayStats(stats));
        EXPECT_TRUE(doc->GetOnlinePlaylist(playlist));
        // An empty section still reads successfully: all four getters return true and leave their
        // lists empty. A section that is absent makes them return false instead, as
        // DocumentWithoutSectionsRefusesEveryOperation expects.
        EXPECT_TRUE(history.empty() && updates.empty() && stats.empty() && playlist.empty());
        EXPECT_TRUE(doc->Flush());
        EXPECT_FALSE(doc->IsDirty());
    }
    const std::string text = StoredText();
    EXPECT_EQ(testsupport::ReadText(ConfigFile()).find("<morva"), std::string::npos);
    std::size_t at = 0;
    // Each search starts at the previous hit, so a section that is present but out of order fails
    // as well. All names but the first and last lack the closing bracket, which lets an empty
    // section match in its short or its long form.
    for (const char* section : {"<kxserver>", "<playlist", "<hismedia", "<preinfo", "<updinfo", "<kxparams"}) {
        const std::size_t found = text.find(section, at);
        ASSERT_NE(found, std::string::npos) << section << " in " << text;
        at = found;
    }
    EXPECT_FALSE(fs::exists(Data() / "config.xml"));
    // The mask keeps only the permission bits, and 0600 means read and write for the owner and
    // nothing for group or others.
    struct stat info {};
    ASSERT_EQ(::stat(ConfigFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ConfigDocTest, HandMadeFileLoadsToItsRecords)
{
    const fs::path seed = MakeSeed("a.kxs");
    // Every number in the history and statistics items differs from its neighbours where possible,
    // so that a value read into the wrong field shows up. The title's three bytes E4 B8 AD are the
    // UTF-8 form of U+4E2D, which the wide string must contain after loading.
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
    // The planted 4294967297 is 2^32 + 1, too large for a 32-bit field, so the reader has to stop
    // at 2147483647.
    EXPECT_EQ(h.SIZE, INT32_MAX);  // saturated, not wrapped to 1
    EXPECT_EQ(h.PLAYURL, L"http://127.0.0.1/p");
    EXPECT_EQ(h.RESOLUTION, L"320*240");

    std::vector<PlayStatRecord> stats;
    ASSERT_TRUE(doc->GetPlayStats(stats));
    ASSERT_EQ(stats.size(), 1u);
    const PlayStatRecord& s = stats[0];
    // The item has no attributes for BKCNT and BKDUR, so the two zeros in the expected list show
    // that a missing number reads as 0 and does not make the record fail.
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

// The inner block destroys the first document, so the second one can know the records only from
// the file. No Flush() is called, which leaves the writing to the changing calls themselves.
TEST_F(ConfigDocTest, ChangesSurviveAReopenWithoutAnExplicitFlush)
{
    const fs::path seed = MakeSeed("x.kxs");
    {
        auto doc = Open();
        HisMediaRecord record = History(L"x.kxs");
        record.KEY = L"key\u4E2D";
        // Quotes, an ampersand, angle brackets and a line break all have a meaning of their own in
        // an XML attribute. They come back unchanged only if saving escapes them and loading
        // decodes them again.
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
    // History() sets no CTIME, so this value comes from the clock that Open() installs: adding a
    // record stamps it with the current time.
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
    // A plain function pointer, so the lambdas in the table cannot capture anything. It must
    // return the same bytes on every call, because LoadOutcomes calls it once to write the file
    // and again to compare the copy that was moved aside.
    std::string (*content)(const std::string& valid);
    store::LoadOutcome outcome;
    // Cases that leave this empty pass the search for it, since an empty string is found in any
    // text; for them only the path at the start of the reason is checked.
    const char* problem = "";  // part of the reason given for a file moved aside
};

// The length of this text matters. Before FILENAME stand 134 characters, 39 for the declaration
// and 95 from the root tag to the space after the item's tag name, and the case cut at that point
// expects an error at column 134. A change ahead of FILENAME moves that column.
std::string ValidText()
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?><morva><kxserver><item svraddr=\"127.0.0.1:1\" /></kxserver>"
           "<playlist></playlist><hismedia><item FILENAME=\"kept\" CTIME=\"5\" /></hismedia><preinfo></preinfo>"
           "<updinfo></updinfo><kxparams></kxparams></morva>";
}

// One row for each way a file can be good or bad. The plain row holds valid text that was never
// scrambled: under the name config3.xml it is moved aside, although the same text in config.xml is
// recovered by another test.
const LoadCase kLoadCases[] = {
    {"valid", [](const std::string& valid) { return Scramble(valid); }, store::LoadOutcome::Loaded},
    {"random", [](const std::string&) {
         // The fixed seed gives the same 4096 bytes on each call, which the later comparison with
         // the kept file needs.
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
         // 200 * 1024 / 3 is 68266 opening tags, or 204798 bytes. That stays well below the limit
         // of 1048576 bytes, so the nesting and not the size is what gets this file refused.
         for (int i = 0; i < 200 * 1024 / 3; ++i)
             text += "<a>";
         return Scramble(text);
     }, store::LoadOutcome::MovedAside, "config3.xml: nested deeper than 32; kept as "},
    {"tooLarge", [](const std::string& valid) {
         // Spaces after the root would be harmless XML, so only the size, a little over 2097152
         // bytes, can be the reason for the refusal.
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
        // Each case gets a folder of its own, so no file or .corrupt copy carries over from the
        // one before. The fixture's Data() and ConfigFile() still point to its own folder, which
        // is why the paths here are built from this one. The document is declared later and
        // therefore destroyed first.
        testsupport::ScopedTempDir folder;
        port::SetProgramFolder(port::FolderKind::Data, folder.path());
        testsupport::WriteText(folder / "config3.xml", c.content(ValidText()));
        auto doc = Open();
        EXPECT_EQ(doc->GetLoadOutcome(), c.outcome);
        std::vector<HisMediaRecord> history;
        ASSERT_TRUE(doc->GetHisMedia(history));
        if (c.outcome == store::LoadOutcome::Loaded) {
            EXPECT_EQ(FileNames(history), std::vector<std::wstring>({L"kept"}));
            EXPECT_FALSE(fs::exists(folder / "config3.xml.corrupt"));
            EXPECT_EQ(doc->GetLoadProblem(), "");
        } else {
            const std::string& problem = doc->GetLoadProblem();
            // Searching backwards from position 0 can match only at the start, so this requires
            // the reason to begin with the file's full path. The text from the table then begins
            // with the file name, which ties the message to what follows the path.
            EXPECT_EQ(problem.rfind((folder / "config3.xml").string(), 0), 0u) << problem;
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
            // The default document, and the file kept aside for whoever wants to look at it.
            EXPECT_TRUE(history.empty());
            EXPECT_EQ(testsupport::ReadText(folder / "config3.xml.corrupt"), c.content(ValidText()));
            // Moving the file aside leaves its place free and saving allowed, so the default
            // document can be written there. An unreadable file, in contrast, blocks saving.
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
    // The escaped quote shows the danger: the value is read as 1.0 followed by a quote, and
    // printing it undecorated would put two quotes in a row, the form listed further down as left
    // by an earlier save. Both forms must load, as must a declaration that is malformed or in the
    // wrong place.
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
        fs::create_directories(folder / "kxs");
        const fs::path seed = folder / "kxs" / "a.kxs";
        testsupport::WriteText(seed, "seed");
        testsupport::WriteText(folder / "config3.xml",
                               Scramble(c.prolog + "<morva>" + c.inRoot +
                                        "<kxserver><item svraddr=\"127.0.0.1:9\" /></kxserver><playlist><item file=\"" +
                                        seed.string() + "\" first_url=\"http://127.0.0.1/a\" title=\"A\" /></playlist>"
                                        "<hismedia><item FILENAME=\"kept\" CTIME=\"5\" /></hismedia><preinfo></preinfo>"
                                        "<updinfo></updinfo><kxparams></kxparams></morva>"));
        // Runs once on the planted file and once on the saved one. An ASSERT inside a lambda
        // leaves only the lambda, so the test goes on after a failure here.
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
            // The change is what makes the document write itself, so the next Open() reads a file
            // printed by the program and not the planted one.
            ASSERT_TRUE(doc->AddHisMedia(History(L"added")));  // written at once
        }
        auto doc = Open();
        expectKept(*doc, {L"added", L"kept"});
        EXPECT_FALSE(fs::exists(folder / "config3.xml.corrupt"));
        const std::string stored = Scramble(testsupport::ReadText(folder / "config3.xml"));
        // Whatever the case began with, even no declaration or one inside the root, the saved file
        // starts with the standard one, directly followed by the root and its first section.
        EXPECT_EQ(stored.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?><morva><kxserver>", 0), 0u) << stored;
    }
}

// A root without sections counts as loaded, not as damaged. Operations then have no place to work
// on: those with a result report failure and the others do nothing, and no section is created on
// the way.
TEST_F(ConfigDocTest, DocumentWithoutSectionsRefusesEveryOperation)
{
    PlantConfig("<morva/>");
    auto doc = Open();
    EXPECT_EQ(doc->GetLoadOutcome(), store::LoadOutcome::Loaded);
    // The starting value makes it visible if a failed call writes to its output.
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
    // The five calls above return nothing that is checked, so the unchanged dirty flag is the
    // evidence that they, and the refused additions, altered nothing.
    EXPECT_FALSE(doc->IsDirty());
}

TEST_F(ConfigDocTest, UnreadableFileIsNeverSavedOver)
{
    // A folder under the file's name exists but cannot be read as a file, which separates
    // Unreadable from Missing. The file inside lets the end of the test prove that the folder was
    // neither replaced nor emptied, even when the document was destroyed with an unsaved change.
    fs::create_directory(ConfigFile());
    testsupport::WriteText(ConfigFile() / "inside", "x");
    {
        auto doc = Open();
        EXPECT_EQ(doc->GetLoadOutcome(), store::LoadOutcome::Unreadable);
        EXPECT_TRUE(doc->IsSaveBlocked());
        EXPECT_TRUE(doc->AddHisMedia(History(L"a")));  // works in memory for this run
        EXPECT_FALSE(doc->Flush());
    }
    EXPECT_TRUE(fs::is_directory(ConfigFile()));
    EXPECT_EQ(testsupport::ReadText(ConfigFile() / "inside"), "x");
}

TEST_F(ConfigDocTest, PlainFileLeftByAnEarlierVersionIsRecovered)
{
    std::string plain = ValidText();
    // Written without Scramble(), and with no config3.xml present. Opening must take the records
    // from here, store them scrambled under the new name and remove both older files, all without
    // an explicit Flush().
    testsupport::WriteText(Data() / "config.xml", plain);
    testsupport::WriteText(Data() / "config2.xml", "old");
    {
        auto doc = Open();
        std::vector<HisMediaRecord> history;
        ASSERT_TRUE(doc->GetHisMedia(history));
        EXPECT_EQ(FileNames(history), std::vector<std::wstring>({L"kept"}));
    }
    EXPECT_FALSE(fs::exists(Data() / "config.xml"));
    EXPECT_FALSE(fs::exists(Data() / "config2.xml"));
    EXPECT_NE(StoredText().find("FILENAME=\"kept\""), std::string::npos);
}

TEST_F(ConfigDocTest, FailedWriteKeepsTheChangeForTheNextFlush)
{
    auto doc = Open();
    ASSERT_TRUE(doc->Flush());
    // A folder where the file goes makes the rename fail.
    fs::remove(ConfigFile());
    fs::create_directory(ConfigFile());
    testsupport::WriteText(ConfigFile() / "inside", "x");
    // The attempt to write at once fails, but the record stays in memory and the document stays
    // dirty. The Flush() after the folder is gone can therefore still store it.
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
        // No value means the variable is unset, which differs from the text 0; both must leave the
        // stored address in force.
        std::optional<std::string> testRun;
        const char* testXml;  // null: no file
        std::string expected;
    };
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
        ScopedEnvVar testRun("TOVALU_TEST", c.testRun);
        // Removes what the previous case wrote; without it the last case, which expects no file,
        // would find an old one.
        fs::remove(Data() / "test.xml");
        if (c.testXml)
            testsupport::WriteText(Data() / "test.xml", c.testXml);
        // Built after the variable and test.xml are in place, so it meets both whenever it looks
        // at them.
        CConfigDoc doc;
        std::string address;
        EXPECT_EQ(doc.GetServerAddr(address), 1);
        EXPECT_EQ(address, c.expected);
    }
    // An address taken from test.xml serves the run only and must not reach the stored
    // configuration.
    EXPECT_EQ(testsupport::ReadText(ConfigFile()), before);
}

TEST_F(ConfigDocTest, EmptyAddressIsNoAddress)
{
    PlantConfig("<morva><kxserver><item svraddr=\"\"/></kxserver></morva>");
    auto doc = Open();
    std::string address = "kept";
    EXPECT_EQ(doc->GetServerAddr(address), 0);
    EXPECT_EQ(address, "kept");
    // The override works although the file offers no address, and turns the result from 0 to 1.
    doc->SetServerAddrOverride("127.0.0.1:5");
    EXPECT_EQ(doc->GetServerAddr(address), 1);
    EXPECT_EQ(address, "127.0.0.1:5");
}

TEST_F(ConfigDocTest, ClientBlockIsKeptAsGiven)
{
    auto doc = Open();
    // The values are assigned in the order of the members, so a reordering of ClientParam would
    // change which field gets which text.
    ClientParam param{"240x320", "model", "+100", "460001", "1.2"};
    doc->SetClientParam(param);
    ClientParam out;
    doc->GetClientParam(out);
    EXPECT_EQ(out.zSCRN, "240x320");
    EXPECT_EQ(out.zMODEL, "model");
    EXPECT_EQ(out.zFR, "1.2");
}

}  // namespace
}  // namespace configdoctest

// The local playlist store: its operations, what survives a reload or a kill, and what a load
// makes of a missing, bad, unreadable or left-over file.
#include <poll.h>
#include <sys/inotify.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "port/win32/file_names.h"
#include "port/win32/folders.h"
#include "service/stores/local_pls_store.h"
#include "service/protocol/service_config.h"
#include "service/stores/store_file.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"
#include "port/win32/atomic_file.h"

namespace {

namespace fs = std::filesystem;
using store::LoadOutcome;

// Gives each test its own temporary folder, which holds the store file, the plain copy and the
// media files that entries point to. A test either plants a scrambled document there or lets a
// CLocalPlsStore write one, then checks the result through that store, through a second store on
// the same folder, or in the bytes on disk. Many tests close the first store in an inner block, so
// that what the next one lists can only have come from the disk. Media files must really exist,
// because the store refuses to add missing ones and leaves them out of its lists.
class LocalPlaylistTest : public ::testing::Test {
protected:
    fs::path StoreFile() const { return m_dir / kLocalPlaylistFileName; }
    fs::path PlainFile() const { return m_dir / kLocalPlaylistPlainFileName; }

    // A media file that exists, under media/.
    std::wstring Media(const std::string& name)
    {
        // The name may hold a subfolder, as in "folder/7.mp4", so the parent of the whole path is
        // created; the stream would not create it.
        const fs::path file = m_dir / "media" / name;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
        return port::WideFromPath(file);
    }

    // Both texts go in without XML escaping, so callers must pass no '&', '<' or quote. A
    // mediaType of 1 is the failed mark, 0 an entry without it.
    static std::string Item(const std::wstring& file, int mediaType = 0, const std::string& title = "t")
    {
        return "<item file=\"" + WideToUtf8(file) + "\" title=\"" + title + "\" playtime=\"1:00\" mediatype=\"" +
               std::to_string(mediaType) + "\" />";
    }
    static std::string Document(const std::string& items)
    {
        return "<?xml version=\"1.0\" encoding=\"utf-8\" ?><morva><playlist>" + items + "</playlist></morva>";
    }
    void Plant(const std::string& plainText) const
    {
        std::string error;
        // A failed ASSERT returns from this helper only; the calling test carries on with whatever
        // file is there.
        ASSERT_TRUE(store::SaveScrambledText(StoreFile(), plainText, error)) << error;
    }
    // The stored document's text, descrambled.
    std::string Stored() const
    {
        // Reads the file without opening a CLocalPlsStore, so that looking at it cannot change the
        // list. On failure the returned text names the problem, which then shows up in the
        // caller's message.
        const store::LoadResult loaded = store::LoadScrambledXml(StoreFile(), kMaxLocalPlaylistBytes);
        return loaded.outcome == LoadOutcome::Loaded ? loaded.text : "not loaded: " + loaded.problem;
    }

    // The store is not const here because listing is more than a read: entries whose files have
    // been deleted drop out.
    static std::vector<PlaylistEntry> Entries(CLocalPlsStore& store)
    {
        std::vector<PlaylistEntry> entries;
        EXPECT_TRUE(store.GetEntries(entries));
        return entries;
    }
    static std::vector<std::wstring> Files(CLocalPlsStore& store)
    {
        std::vector<std::wstring> files;
        for (const PlaylistEntry& entry : Entries(store))
            files.push_back(entry.file);
        return files;
    }

    testsupport::ScopedTempDir m_dir;
};

TEST_F(LocalPlaylistTest, FirstStartIsEmptyAndWritesNothingUntilAChange)
{
    CLocalPlsStore store(m_dir.path());
    // No file at all is an outcome of its own, apart from a damaged or unreadable one, and neither
    // loading nor listing may create the file.
    EXPECT_EQ(store.LoadOutcome(), LoadOutcome::Missing);
    EXPECT_TRUE(Entries(store).empty());
    EXPECT_FALSE(store.IsDirty());
    EXPECT_FALSE(fs::exists(StoreFile()));
}

TEST_F(LocalPlaylistTest, ChangesAreWrittenScrambledAtOnce)
{
    const std::wstring first = Media("first.mp4");
    // The name and the title below mix non-ASCII letters, '&' and quotes, so the round trip covers
    // both the UTF-8 conversion and the XML escaping.
    const std::wstring second = Media("假期 café.3gp");
    CLocalPlsStore store(m_dir.path());
    ASSERT_TRUE(store.Add(L"First", first, L"0:10"));
    ASSERT_TRUE(store.Add(L"假期 & \"quotes\"", second, L"1:02:03"));
    EXPECT_FALSE(store.IsDirty());

    // Read while the store is still open, so the bytes come from Add itself and not from a save at
    // destruction.
    const std::string raw = testsupport::ReadText(StoreFile());
    EXPECT_EQ(raw.find("morva"), std::string::npos) << "the file is scrambled";
    EXPECT_EQ(raw.find("first.mp4"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(StoreFile().c_str(), &info), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner and
    // nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(PlainFile()));

    // A second reader sees the changes while the first store is still alive.
    CLocalPlsStore again(m_dir.path());
    EXPECT_EQ(again.LoadOutcome(), LoadOutcome::Loaded);
    const std::vector<PlaylistEntry> entries = Entries(again);
    ASSERT_EQ(entries.size(), 2u);
    // The newest entry comes first: "second" was added last and stands at index 0.
    EXPECT_EQ(entries[0].file, second);
    EXPECT_EQ(entries[0].title, L"假期 & \"quotes\"");
    EXPECT_EQ(entries[0].playTime, L"1:02:03");
    EXPECT_EQ(entries[0].mediaType, L"0");
    EXPECT_EQ(entries[0].playedTime, 0);
    EXPECT_EQ(entries[1].file, first);
    EXPECT_EQ(entries[1].title, L"First");
}

TEST_F(LocalPlaylistTest, AnAddSurvivesAKill)
{
    const std::wstring file = Media("kept.mp4");
    // The child sends one byte through this pipe after its Add has returned, so the parent cannot
    // kill it too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // The child makes no gtest checks and never returns from the test body, as that would run
        // the rest of the test program twice. It reports through the pipe only.
        CLocalPlsStore store(m_dir.path());
        const char done = store.Add(L"Kept", file, L"") ? 'y' : 'n';
        [[maybe_unused]] const auto written = ::write(ready[1], &done, 1);
        ::pause();  // killed here, before any destructor runs
        ::_exit(0);
    }
    ::close(ready[1]);
    // Waits at most 20 seconds, so a child that hangs fails the test instead of blocking it. The
    // parent has closed its own write end, so if the child dies early the read sees the end of the
    // pipe and "done" stays 0.
    pollfd wait{ready[0], POLLIN, 0};
    char done = 0;
    if (::poll(&wait, 1, 20000) == 1 && ::read(ready[0], &done, 1) != 1)
        done = 0;
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked only after the kill and the wait, since a failed ASSERT returns at once and would
    // leave the child paused for good.
    ASSERT_EQ(done, 'y') << "the child did not report its Add";
    // Shows that the child was still in its pause and did not exit normally, so no destructor can
    // have saved the list.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    CLocalPlsStore store(m_dir.path());
    EXPECT_EQ(Files(store), std::vector<std::wstring>{file});
}

TEST_F(LocalPlaylistTest, Operations)
{
    const std::wstring a = Media("a.mp4");
    const std::wstring b = Media("b.mp4");
    const std::wstring c = Media("c.mp4");
    // Differs from "a" in case only. The file has to exist, as Add would otherwise refuse it for
    // being missing.
    const std::wstring upperA = Media("A.mp4");
    struct Expected {
        std::wstring file;
        std::wstring mediaType;
    };
    struct Case {
        const char* name;
        std::string items;  // the stored list before the operation
        // Returns true when the call answered as it should, so a case that expects a refusal
        // negates the result. Moves past either end and moves of an unknown path count as
        // successes that change nothing.
        std::function<bool(CLocalPlsStore&)> operation;
        std::vector<Expected> expected;
    };
    const Case cases[] = {
        {"re-adding moves to the front and clears the failed mark", Item(a) + Item(b, 1) + Item(c),
         [&](CLocalPlsStore& s) { return s.Add(L"B", b, L""); },
         {{b, L"0"}, {a, L"0"}, {c, L"0"}}},
        {"re-adding removes every copy", Item(a) + Item(b) + Item(a),
         [&](CLocalPlsStore& s) { return s.Add(L"A", a, L""); },
         {{a, L"0"}, {b, L"0"}}},
        {"a path differing in case is another entry", Item(a),
         [&](CLocalPlsStore& s) { return s.Add(L"", upperA, L""); },
         {{upperA, L"0"}, {a, L"0"}}},
        {"an empty path stores nothing", Item(a), [&](CLocalPlsStore& s) { return !s.Add(L"x", L"", L""); },
         {{a, L"0"}}},
        {"the second moves up to first", Item(a) + Item(b) + Item(c),
         [&](CLocalPlsStore& s) { return s.Move(b, true); },
         {{b, L"0"}, {a, L"0"}, {c, L"0"}}},
        {"the first moves down and keeps its mark", Item(a, 1) + Item(b) + Item(c),
         [&](CLocalPlsStore& s) { return s.Move(a, false); },
         {{b, L"0"}, {a, L"1"}, {c, L"0"}}},
        {"the first cannot move up", Item(a) + Item(b), [&](CLocalPlsStore& s) { return s.Move(a, true); },
         {{a, L"0"}, {b, L"0"}}},
        {"the last cannot move down", Item(a) + Item(b), [&](CLocalPlsStore& s) { return s.Move(b, false); },
         {{a, L"0"}, {b, L"0"}}},
        {"moving an unknown path changes nothing", Item(a) + Item(b),
         [&](CLocalPlsStore& s) { return s.Move(c, true); },
         {{a, L"0"}, {b, L"0"}}},
        {"remove takes every copy", Item(a) + Item(b) + Item(a), [&](CLocalPlsStore& s) { return s.Remove(a); },
         {{b, L"0"}}},
        {"remove compares case exactly", Item(a), [&](CLocalPlsStore& s) { return s.Remove(upperA); },
         {{a, L"0"}}},
        {"mark bad marks every copy", Item(a) + Item(b) + Item(a),
         [&](CLocalPlsStore& s) { return s.MarkBad(a); },
         {{a, L"1"}, {b, L"0"}, {a, L"1"}}},
        {"mark bad with an empty path does nothing", Item(a),
         [&](CLocalPlsStore& s) { return s.MarkBad(L""); },
         {{a, L"0"}}},
        {"adding several at once leaves them as one add after another would", Item(a) + Item(b, 1),
         [&](CLocalPlsStore& s) {
             // Starting from a, b: adding C gives c, a, b; adding B gives b, c, a with its mark
             // cleared; the missing file is skipped; C again gives c, b, a. The result is 2
             // because c counts once and the missing file not at all.
             const std::wstring missing = port::WideFromPath(m_dir / "media" / "missing.mp4");
             return s.AddAll({{L"C", c}, {L"B", b}, {L"gone", missing}, {L"C again", c}}, L"") == 2;
         },
         {{c, L"0"}, {b, L"0"}, {a, L"0"}}},
        {"clear empties the list but keeps the files", Item(a) + Item(b),
         [&](CLocalPlsStore& s) { return s.Clear(); },
         {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Replaces the store file left by the previous case, so each case starts from its own
        // list.
        Plant(Document(test.items));
        {
            CLocalPlsStore store(m_dir.path());
            ASSERT_EQ(store.LoadOutcome(), LoadOutcome::Loaded);
            EXPECT_TRUE(test.operation(store));
            // Asked before the store is closed: the operation itself must have written its change.
            EXPECT_FALSE(store.IsDirty());
        }
        CLocalPlsStore reloaded(m_dir.path());
        const std::vector<PlaylistEntry> entries = Entries(reloaded);
        // Has to be an ASSERT, because the loop below uses the same index for both lists.
        ASSERT_EQ(entries.size(), test.expected.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].file, test.expected[i].file) << i;
            EXPECT_EQ(entries[i].mediaType, test.expected[i].mediaType) << i;
        }
        // Every operation, Clear and Remove included, changes the list only and leaves the media
        // file alone.
        EXPECT_TRUE(fs::exists(port::PathFromWide(a)));
    }
}

TEST_F(LocalPlaylistTest, TitlesAndPathsThatCannotBeStored)
{
    const std::wstring file = Media("untitled.mp4");
    CLocalPlsStore store(m_dir.path());
    ASSERT_TRUE(store.Add(L"", file, L""));
    // An empty title is replaced by this fixed text, spelled exactly so.
    EXPECT_EQ(Entries(store).at(0).title, L"unKnown");

    // A name that is not UTF-8 (the byte 0xFF) cannot go into the document without being lost.
    const std::wstring notUtf8 = port::WideFromPath(m_dir / "media" / "bad\xFF.mp4");
    // The whole entry is refused, and the one already in the list stays.
    EXPECT_FALSE(store.Add(L"bad", notUtf8, L""));
    EXPECT_EQ(Entries(store).size(), 1u);

    // A display text with such a character keeps the rest.
    ASSERT_TRUE(store.Add(std::wstring(L"ok") + wchar_t(0xDCFF), file, L""));
    // 0xDCFF is a lone surrogate with no UTF-8 form, so it becomes U+FFFD. Adding the same path
    // again also replaced the earlier title, which is why this is still entry 0.
    EXPECT_EQ(Entries(store).at(0).title, L"ok\uFFFD");
}

// Only what the list can show goes in: anything else would stay in the store unseen.
TEST_F(LocalPlaylistTest, OnlyFilesThatAreThereAreAdded)
{
    const std::wstring file = Media("clip.mp4");
    // Named like a media file, so only a check of what the path really is can refuse it.
    const fs::path folder = m_dir / "media" / "folder.mp4";
    fs::create_directories(folder);
    const fs::path link = m_dir / "media" / "link.mp4";
    fs::create_symlink(port::PathFromWide(file), link);
    const fs::path dangling = m_dir / "media" / "dangling.mp4";
    // The target is never created: the link itself exists but leads nowhere.
    fs::create_symlink(m_dir / "media" / "gone.mp4", dangling);
    const struct {
        const char* what;
        std::wstring path;
        bool added;
    } cases[] = {
        {"a file", file, true},
        {"a link to a file", port::WideFromPath(link), true},
        {"a folder", port::WideFromPath(folder), false},
        {"a missing file", port::WideFromPath(m_dir / "media" / "missing.mp4"), false},
        {"under a missing folder", L"/no/such.mp4", false},
        {"a dangling link", port::WideFromPath(dangling), false},
        {"a relative path", L"media/clip.mp4", false},
        {"a URL", L"http://127.0.0.1/clip.mp4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the file saved by an earlier case would fail the check that a refused Add
        // writes nothing.
        fs::remove(StoreFile());
        {
            CLocalPlsStore store(m_dir.path());
            EXPECT_EQ(store.Add(L"t", c.path, L""), c.added);
        }
        // An accepted path must be stored as given, so a link is kept under its own name and not
        // its target's. A refused one must leave no file behind, even after the store has closed.
        if (c.added)
            EXPECT_NE(Stored().find(WideToUtf8(c.path)), std::string::npos);
        else
            EXPECT_FALSE(fs::exists(StoreFile())) << Stored();
    }
}

TEST_F(LocalPlaylistTest, LongPathsAreKeptWholeAndLongTitlesAreCut)
{
    fs::path folder = m_dir.path();
    // Six nested folders of 100 characters make the path longer than 600 while each single name
    // stays within the usual limit of 255.
    for (int i = 0; i < 6; ++i)
        folder /= std::string(100, static_cast<char>('a' + i));
    fs::create_directories(folder);
    const fs::path longFile = folder / "clip.mp4";
    std::ofstream(longFile) << "x";
    const std::wstring path = port::WideFromPath(longFile);
    ASSERT_GT(path.size(), 600u);

    CLocalPlsStore store(m_dir.path());
    // Title and play time are both longer than kPlaylistTextChars, so both must be cut, each to
    // one character less than that; the path must not be.
    ASSERT_TRUE(store.Add(std::wstring(700, L'T'), path, std::wstring(600, L'9')));
    const PlaylistEntry entry = Entries(store).at(0);
    EXPECT_EQ(entry.file, path);
    EXPECT_EQ(entry.title.size(), kPlaylistTextChars - 1);
    EXPECT_EQ(entry.playTime.size(), kPlaylistTextChars - 1);

    // MarkBad and Remove look an entry up by its path, so the path as listed must still match the
    // stored one in full.
    ASSERT_TRUE(store.MarkBad(entry.file));
    EXPECT_EQ(Entries(store).at(0).mediaType, L"1");
    ASSERT_TRUE(store.Remove(entry.file));
    EXPECT_TRUE(Entries(store).empty());
}

TEST_F(LocalPlaylistTest, DeletedFilesGoButFilesOnAMissingFolderStay)
{
    const std::wstring kept = Media("kept.mp4");
    const std::wstring deleted = Media("deleted.mp4");
    // Not created yet, which stands for a card that is not mounted.
    const fs::path mount = m_dir / "mnt" / "card";
    const std::wstring unmounted = port::WideFromPath(mount / "clip.mp4");
    // One item for each fate: a file that is there, one to be deleted later, one on a missing
    // folder, a path in Windows form and an item with no file at all.
    Plant(Document(Item(kept) + Item(deleted) + Item(unmounted) + Item(L"\\Storage Card\\old.mp4") +
                   "<item title=\"no file\" />"));
    {
        CLocalPlsStore store(m_dir.path());
        // The clip on the missing folder is not listed, though it stays in the document, as the
        // check on the stored text shows.
        EXPECT_EQ(Files(store), (std::vector<std::wstring>{kept, deleted}));

        // Deleted while the store is open: each listing has to look at the disk again, not rely on
        // what it found at load.
        fs::remove(port::PathFromWide(deleted));
        EXPECT_EQ(Files(store), std::vector<std::wstring>{kept}) << "a deleted file disappears";
    }
    const std::string stored = Stored();
    EXPECT_EQ(stored.find("deleted.mp4"), std::string::npos);
    EXPECT_EQ(stored.find("old.mp4"), std::string::npos);
    EXPECT_EQ(stored.find("no file"), std::string::npos);
    // Also proves that Stored() returned a real document, since the searches above would find
    // nothing in its error text either.
    EXPECT_NE(stored.find("card/clip.mp4"), std::string::npos) << "kept until its folder is back";

    fs::create_directories(mount);
    std::ofstream(mount / "clip.mp4") << "x";
    CLocalPlsStore store(m_dir.path());
    // The clip is listed again in its old place after "kept", with no new Add.
    EXPECT_EQ(Files(store), (std::vector<std::wstring>{kept, unmounted}));
}

TEST_F(LocalPlaylistTest, NodesThatAreNotEntriesHideNothing)
{
    const std::wstring a = Media("a.mp4");
    const std::wstring b = Media("b.mp4");
    // A comment, an unknown element and bare text stand around and between the two entries.
    Plant(Document("<!-- a note -->" + Item(a) + "<other/>text" + Item(b)));
    CLocalPlsStore store(m_dir.path());
    EXPECT_EQ(Files(store), (std::vector<std::wstring>{a, b}));
    // One step means one entry, not one node: b has to pass the text and the other element to land
    // before a.
    ASSERT_TRUE(store.Move(b, true));
    EXPECT_EQ(Files(store), (std::vector<std::wstring>{b, a}));
}

TEST_F(LocalPlaylistTest, LoadOutcomes)
{
    const std::wstring a = Media("a.mp4");
    const std::string valid = Document(Item(a));
    // XorScramble changes its buffer in place, so each variant starts from its own copy of the
    // text.
    std::string otherKey = valid;
    XorScramble(otherKey.data(), otherKey.size(), "0123456789abcdef");
    std::string ownKey = valid;
    XorScramble(ownKey.data(), ownKey.size(), ServiceScrambleKey().c_str());
    std::string deep;
    // Each "<a>" has 3 bytes, so 200 KiB makes about 68,000 open elements, far past the limit of
    // 32.
    while (deep.size() < 200 * 1024)
        deep += "<a>";
    std::string deepScrambled = "<morva><playlist>" + deep;
    XorScramble(deepScrambled.data(), deepScrambled.size(), ServiceScrambleKey().c_str());
    // The filler comment alone is as long as the limit, so the markup around it takes the document
    // over. It is otherwise well formed, leaving size as the only reason to reject it.
    std::string tooLarge = Document(Item(a) + "<!--" + std::string(kMaxLocalPlaylistBytes, 'x') + "-->");
    XorScramble(tooLarge.data(), tooLarge.size(), ServiceScrambleKey().c_str());

    struct Case {
        const char* name;
        std::string bytes;  // as written to localpls2.xml
        LoadOutcome outcome;
        std::size_t entries;
        // Comes right after the store file's path in the message. When it is empty, only the path
        // at the start is checked.
        std::string problem = "";  // part of the reason given for a file moved aside
    };
    // The random bytes are given with an explicit length because they contain a zero byte, at
    // which the string would otherwise end.
    const Case cases[] = {
        {"valid", ownKey, LoadOutcome::Loaded, 1},
        {"random bytes", std::string("\x01\xfe\x80 junk \x00\x7f", 12), LoadOutcome::MovedAside, 0},
        {"another key", otherKey, LoadOutcome::MovedAside, 0},
        {"cut at half", ownKey.substr(0, ownKey.size() / 2), LoadOutcome::MovedAside, 0},
        {"plain text", valid, LoadOutcome::MovedAside, 0},
        {"nested too deep", deepScrambled, LoadOutcome::MovedAside, 0, ": nested deeper than 32; kept as "},
        {"too large", tooLarge, LoadOutcome::MovedAside, 0, " is larger than 33554432 bytes; kept as "},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        testsupport::WriteText(StoreFile(), test.bytes);
        const fs::path aside = StoreFile().string() + ".corrupt";
        {
            CLocalPlsStore store(m_dir.path());
            EXPECT_EQ(store.LoadOutcome(), test.outcome);
            EXPECT_EQ(Entries(store).size(), test.entries);
            EXPECT_EQ(store.LoadProblem().empty(), test.outcome == LoadOutcome::Loaded) << store.LoadProblem();
            if (test.outcome == LoadOutcome::MovedAside) {
                // rfind from position 0 can only match at the very start, so this tests that the
                // message begins with the path and the reason.
                EXPECT_EQ(store.LoadProblem().rfind(StoreFile().string() + test.problem, 0), 0u)
                    << store.LoadProblem();
                EXPECT_FALSE(fs::exists(StoreFile()));
                // Compared inside EXPECT_TRUE so that a failure does not print a text of over 32
                // MiB.
                EXPECT_TRUE(testsupport::ReadText(aside) == test.bytes) << "kept byte for byte";
                // The list starts empty and saves over nothing that was kept.
                ASSERT_TRUE(store.Add(L"new", a, L""));
                // The Add has written a new store file by now; the copy moved aside must be
                // untouched by it.
                EXPECT_TRUE(testsupport::ReadText(aside) == test.bytes);
                EXPECT_EQ(Files(store), std::vector<std::wstring>{a});
            }
        }
        std::error_code ignored;
        // The next case checks the same name and must not find this case's copy there.
        fs::remove(aside, ignored);
    }
}

// A list read once still reads after it was saved, whatever its declaration held: the parser
// reads a declaration's values decoded but would print them back as they are.
TEST_F(LocalPlaylistTest, AnyDeclarationSurvivesALoadAndASave)
{
    const std::wstring a = Media("a.mp4");
    const std::wstring b = Media("b.mp4");
    struct Case {
        const char* name;
        std::string prolog;  // before the root
        std::string inList;  // first in the playlist
    };
    const Case cases[] = {
        {"escaped '>'", "<?xml version=\"1.0&gt;\" encoding=\"utf-8\" ?>", ""},
        {"escaped quote", "<?xml version=\"1.0&quot;\" encoding=\"utf-8\" ?>", ""},
        {"character reference", "<?xml version=\"1.0&#62;\" ?>", ""},
        {"attribute without a value", "<?xml encoding ?>", ""},
        {"'>' as an earlier save left it", "<?xml version=\"1.0>\" encoding=\"utf-8\" ?>", ""},
        {"inside the playlist", "", "<?xml version=\"&quot;\"?>"},
        {"none", "", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Built by hand, as Document() would put its own declaration in front.
        Plant(test.prolog + "<morva><playlist>" + test.inList + Item(a) + "</playlist></morva>");
        {
            CLocalPlsStore store(m_dir.path());
            EXPECT_EQ(store.LoadOutcome(), LoadOutcome::Loaded);
            EXPECT_EQ(Files(store), std::vector<std::wstring>{a});
            ASSERT_TRUE(store.Add(L"b", b, L""));  // written at once
        }
        // The real check: the first store saved the document again, and a declaration printed
        // badly would make this load fail.
        CLocalPlsStore again(m_dir.path());
        EXPECT_EQ(again.LoadOutcome(), LoadOutcome::Loaded);
        EXPECT_EQ(Files(again), (std::vector<std::wstring>{b, a}));
        EXPECT_FALSE(fs::exists(StoreFile().string() + ".corrupt"));
        // Whatever was loaded, the saved text starts with this one declaration and goes straight
        // on to the first item. So a declaration inside the playlist is gone, and a document that
        // had none has gained one.
        EXPECT_EQ(Stored().rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?><morva><playlist><item ", 0), 0u)
            << Stored();
        std::error_code ignored;
        fs::remove(StoreFile().string() + ".corrupt", ignored);
    }
}

TEST_F(LocalPlaylistTest, ADocumentWithoutAPlaylistRefusesEveryOperation)
{
    const std::wstring a = Media("a.mp4");
    // Well-formed XML, but with no playlist element to work on.
    Plant("<morva/>");
    const std::string before = testsupport::ReadText(StoreFile());
    {
        CLocalPlsStore store(m_dir.path());
        std::vector<PlaylistEntry> entries;
        EXPECT_FALSE(store.GetEntries(entries));
        EXPECT_FALSE(store.Add(L"a", a, L""));
        EXPECT_FALSE(store.Remove(a));
        EXPECT_FALSE(store.Move(a, true));
        EXPECT_FALSE(store.MarkBad(a));
        EXPECT_FALSE(store.Clear());
        EXPECT_FALSE(store.DropMissingFiles());
    }
    // Compared after the store has closed, so its destructor has not rewritten the document
    // either.
    EXPECT_EQ(testsupport::ReadText(StoreFile()), before);
}

TEST_F(LocalPlaylistTest, AFileThatCannotBeReadIsNeverSavedOver)
{
    const std::wstring a = Media("a.mp4");
    fs::create_directory(StoreFile());  // stands for an I/O error: tests run as root, chmod would not stop a read
    {
        CLocalPlsStore store(m_dir.path());
        EXPECT_EQ(store.LoadOutcome(), LoadOutcome::Unreadable);
        EXPECT_TRUE(store.IsSaveBlocked());
        // The result speaks for the list in memory, not for the disk; Flush and IsDirty below show
        // that nothing was saved.
        EXPECT_TRUE(store.Add(L"a", a, L"")) << "the list still works for this run";
        EXPECT_EQ(Files(store), std::vector<std::wstring>{a});
        EXPECT_FALSE(store.Flush());
        EXPECT_TRUE(store.IsDirty());
    }
    // Checked after the destructor has run. An unreadable file is neither replaced nor moved
    // aside, unlike a damaged one, because its content may still be good.
    EXPECT_TRUE(fs::is_directory(StoreFile()));
    EXPECT_TRUE(fs::is_empty(StoreFile()));
    EXPECT_FALSE(fs::exists(StoreFile().string() + ".corrupt"));
}

TEST_F(LocalPlaylistTest, AFolderOfFilesIsWrittenOnce)
{
    std::vector<LocalPlaylistFile> files;
    for (int i = 0; i < 200; ++i)
        files.push_back({L"", Media("folder/" + std::to_string(i) + ".mp4")});
    CLocalPlsStore store(m_dir.path());
    // Every save renames its temporary over the store file: count those. The temporaries' creations
    // come between, so that the queue never merges two renames into one event.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Watches the folder, not the file: each rename puts a new file under the name, and a watch on
    // the old one would miss it.
    ASSERT_GE(::inotify_add_watch(watch, m_dir.path().c_str(), IN_CREATE | IN_MOVED_TO), 0);
    EXPECT_EQ(store.AddAll(files, L"1:00"), files.size());
    int saves = 0;
    // The buffer is read through inotify_event pointers, so it needs that type's alignment.
    alignas(inotify_event) char events[64 * 1024];
    // The descriptor does not block, so once the queue is empty read returns -1 and the loop ends.
    for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            saves += (event->mask & IN_MOVED_TO) && event->len > 0 && std::string(event->name) == kLocalPlaylistFileName;
            // Events differ in length: the name follows the fixed part and takes "len" bytes.
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    EXPECT_EQ(saves, 1);
    const std::vector<std::wstring> stored = Files(store);
    ASSERT_EQ(stored.size(), files.size());
    // As with single adds, each file goes to the front, so file 199 is first and file 0 last.
    EXPECT_EQ(stored.front(), files.back().path);
    EXPECT_EQ(stored.back(), files.front().path);
}

TEST_F(LocalPlaylistTest, AFailedWriteIsRetried)
{
    const std::wstring a = Media("a.mp4");
    CLocalPlsStore store(m_dir.path());
    // A folder that is not empty where the file goes: the new file cannot be renamed over it.
    fs::create_directories(StoreFile() / "in the way");
    EXPECT_TRUE(store.Add(L"a", a, L""));
    EXPECT_TRUE(store.IsDirty());
    EXPECT_FALSE(store.Flush());
    // A write that fails at the rename must also clear up its temporary file.
    EXPECT_TRUE(port::TemporaryFilesOf(StoreFile()).empty());
    fs::remove_all(StoreFile());
    // With the obstacle gone, Flush alone saves the pending change; no new Add is needed.
    EXPECT_TRUE(store.Flush());
    EXPECT_FALSE(store.IsDirty());
    CLocalPlsStore again(m_dir.path());
    EXPECT_EQ(Files(again), std::vector<std::wstring>{a});
}

TEST_F(LocalPlaylistTest, PlainCopiesLeftByEarlierVersions)
{
    const std::wstring a = Media("a.mp4");
    const std::wstring b = Media("b.mp4");
    std::string scrambledB = Document(Item(b));
    XorScramble(scrambledB.data(), scrambledB.size(), ServiceScrambleKey().c_str());
    struct Case {
        const char* name;
        std::string plain;
        std::string scrambled;  // empty: no localpls2.xml
        std::vector<std::wstring> files;
        bool plainRemains;
    };
    // The plain copy is used when the scrambled file is missing or damaged; next to a good one it
    // is ignored, so b is listed and not a. It is deleted in all these cases, but a copy that
    // cannot be read as a playlist stays.
    const Case cases[] = {
        {"only the plain copy", Document(Item(a)), "", {a}, false},
        {"plain copy with line ends of another system", "<morva>\r\n<playlist>" + Item(a) + "</playlist>\r\n</morva>",
         "", {a}, false},
        {"plain copy next to a torn file", Document(Item(a)), scrambledB.substr(0, scrambledB.size() / 2), {a}, false},
        {"plain copy next to a good file", Document(Item(a)), scrambledB, {b}, false},
        {"a plain copy that is not a playlist", "<morva><playlist>", "", {}, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A folder for each case, so no file left by one case can feed the next.
        testsupport::ScopedTempDir folder;
        const fs::path plain = folder / kLocalPlaylistPlainFileName;
        testsupport::WriteText(plain, test.plain);
        if (!test.scrambled.empty())
            testsupport::WriteText(folder / kLocalPlaylistFileName, test.scrambled);
        {
            CLocalPlsStore store(folder.path());
            EXPECT_EQ(Files(store), test.files);
            EXPECT_FALSE(store.IsDirty());
        }
        EXPECT_EQ(fs::exists(plain), test.plainRemains);
        // Where the plain copy is gone, the list can now come only from the scrambled file.
        CLocalPlsStore reloaded(folder.path());
        EXPECT_EQ(Files(reloaded), test.files) << "recovered into the scrambled file";
    }
}

TEST_F(LocalPlaylistTest, TheDefaultStoreLivesInTheDataFolder)
{
    const std::wstring a = Media("a.mp4");
    // This setting is not part of the fixture and would outlast the test, so it is cleared with an
    // empty path below, after the store has closed.
    port::SetProgramFolder(port::FolderKind::Data, m_dir / "data");
    {
        CLocalPlsStore store;
        EXPECT_TRUE(store.Add(L"a", a, L""));
        EXPECT_EQ(store.File(), m_dir / "data" / kLocalPlaylistFileName);
    }
    port::SetProgramFolder(port::FolderKind::Data, {});
    EXPECT_TRUE(fs::exists(m_dir / "data" / kLocalPlaylistFileName));
}

}  // namespace

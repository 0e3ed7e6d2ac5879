// The config document's online playlist: replacing and evicting entries, and which seed files it
// may delete.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "port/win32/file_names.h"
#include "service/stores/seed_file_store.h"
#include "tests/service/stores/config_doc_fixture.h"
#include "tests/support/service_framing.h"

namespace configdoctest {
namespace {

// ---- Online playlist ----

TEST_F(ConfigDocTest, OnlinePlaylistReplacesByFirstUrlAndEvictsTheOldestWithItsSeedFile)
{
    auto doc = Open();
    std::vector<fs::path> seeds;
    // Ten entries fill the list without pushing one out; s1.kxs ends up last because new entries
    // go to the front.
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
    // The replaced entry named the same file as the new one, so the replacement must not delete
    // it.
    EXPECT_TRUE(fs::exists(seeds[4]));

    const fs::path eleventh = MakeSeed("s11.kxs");
    // An eleventh first URL pushes out url1 and deletes s1.kxs with it, which leaves s2.kxs last.
    // The empty title is stored as "unKnown".
    ASSERT_TRUE(doc->AddOnlineEntry(L"", eleventh.wstring(), L"url11", L"", 0, 0));
    entries.clear();
    ASSERT_TRUE(doc->GetOnlinePlaylist(entries));
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(entries[0].title, L"unKnown");
    EXPECT_EQ(entries[9].file, seeds[1].wstring());
    EXPECT_FALSE(fs::exists(seeds[0]));
}

TEST_F(ConfigDocTest, OnlineEntryNeedsAStorablePath)
{
    auto doc = Open();
    EXPECT_FALSE(doc->AddOnlineEntry(L"t", L"", L"u", L"", 0, 0));
    // DC80 is half of a surrogate pair and has no UTF-8 form, so the path could not be read back
    // from the document as it was given.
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

    // Deleted behind the document's back: the entry is no longer returned, yet removing it by its
    // path still succeeds.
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
    // Seeds() / ".." / "victim.kxs" leads here, one level above the store, though its text begins
    // with the store's folder. A check on the beginning of the path alone would delete it.
    const fs::path beside = Data() / "victim.kxs";
    const fs::path target = outside / "target.kxs";
    for (const fs::path& file : {victim, beside, target})
        testsupport::WriteText(file, "keep");
    MakeSeed("placeholder.kxs");
    fs::create_directories(Seeds() / "sub");
    const fs::path nested = Seeds() / "sub" / "x.kxs";
    testsupport::WriteText(nested, "keep");
    // The link lies in the store and its target outside. Deleting by entry may remove the link,
    // but not what it points to.
    const fs::path link = Seeds() / "link.kxs";
    fs::create_symlink(target, link);
    const fs::path shared = MakeSeed("shared.kxs");
    const fs::path own = MakeSeed("own.kxs");

    // Seven entries stay below the limit of ten, so none is evicted while they are listed.
    // shared.kxs stands there twice under different first URLs; an equal URL would replace the
    // entry.
    const std::vector<fs::path> named = {victim, Seeds() / ".." / "victim.kxs", link, nested, shared, shared, own};
    enum class Way { Clear, Remove, Evict };
    for (Way way : {Way::Clear, Way::Remove, Way::Evict}) {
        SCOPED_TRACE(static_cast<int>(way));
        // After the start's clean-up, which removes what the last round left unlisted.
        auto doc = Open();
        // The round before removed the link. is_symlink looks at the link itself, while exists
        // would follow it to the target.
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
            // Removing succeeds for these four although the first three files stay on disk: the
            // result tells about the entry, not the file.
            for (const fs::path& file : {victim, Seeds() / ".." / "victim.kxs", nested, link})
                ASSERT_TRUE(doc->RemoveOnlineEntry(file.wstring()));
            ASSERT_TRUE(doc->RemoveOnlineEntry(shared.wstring()));
            EXPECT_TRUE(fs::exists(shared));  // still named by the other entry
            ASSERT_TRUE(doc->RemoveOnlineEntry(shared.wstring()));
            EXPECT_FALSE(fs::exists(shared));
            break;
        case Way::Evict:
            // With the limit of ten, the seven old entries and three fresh ones fill the list, and
            // the next seven fresh ones push out the old ones, oldest first. shared.kxs goes with
            // the ninth, when the second entry naming it leaves.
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

TEST_F(ConfigDocTest, OldSeedFilesNoEntryNamesGoAtStartIgnoringAsciiCase)
{
    // One minute on either side of the grace period, so that the time the test itself takes does
    // not carry a file across the limit.
    const auto longAgo = CConfigDoc::kUnlistedSeedFileGrace + std::chrono::minutes(1);
    const auto moments = CConfigDoc::kUnlistedSeedFileGrace - std::chrono::minutes(1);
    struct Case {
        const char* name;
        std::chrono::minutes written;  // this long ago
        bool stays;
    };
    const Case cases[] = {
        {"A.kxs", longAgo, true},    // listed as a.kxs
        {"listed.kxs", moments, true},
        {"b.kxs", longAgo, false},
        {"fresh.kxs", moments, true},  // another process's, saved and not listed yet
        {"notes.txt", longAgo, true},
    };
    for (const Case& c : cases) {
        MakeSeed(c.name);
        // MakeSeed stamps the file with the present, so the age has to be set afterwards, and
        // before Open, whose start does the sweep.
        fs::last_write_time(Seeds() / c.name, fs::file_time_type::clock::now() - c.written);
    }
    PlantConfig("<morva><kxserver/><playlist><item file=\"" + (Seeds() / "a.kxs").string() +
                "\" first_url=\"u\"/><item file=\"" + (Seeds() / "listed.kxs").string() +
                "\" first_url=\"v\"/></playlist><hismedia/></morva>");
    auto doc = Open();
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(Seeds() / c.name), c.stays) << c.name;
}

TEST_F(ConfigDocTest, ASeedFileOpenedAgainCountsAsFreshToTheSweep)
{
    // Both old and listed nowhere; another process opens them, and this one starts before that
    // process lists them.
    const std::string image = testsupport::ShortReply("<morva><ver>1</ver><media><title>t</title></media></morva>");
    const fs::path elsewhere = Data() / "downloads";
    fs::create_directories(elsewhere);
    // Same name and content as the old file in the store, so opening this one can settle on the
    // file already there without a second copy under another name.
    testsupport::WriteText(elsewhere / "copied.kxs", image);
    for (const char* name : {"copied.kxs", "inside.kxs"}) {
        testsupport::WriteText(MakeSeed(name), image);
        fs::last_write_time(Seeds() / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    PlantConfig("<morva><kxserver/><playlist/><hismedia/></morva>");
    for (const fs::path& opened : {elsewhere / "copied.kxs", Seeds() / "inside.kxs"}) {
        // Plays the other process: opening makes the file count as fresh but lists it nowhere, so
        // freshness is what has to keep it.
        CSeedFileStore store;
        ASSERT_TRUE(store.Open(opened.wstring())) << opened;
        EXPECT_EQ(port::PathFromWide(store.GetPath()).filename(), opened.filename());
    }
    auto doc = Open();
    EXPECT_TRUE(fs::exists(Seeds() / "copied.kxs"));
    EXPECT_TRUE(fs::exists(Seeds() / "inside.kxs"));
}

TEST_F(ConfigDocTest, NoSeedFileIsDeletedWhenTheFileCouldNotBeRead)
{
    const fs::path seed = MakeSeed("b.kxs");
    // Empty content stands for no file at all. In both rounds the playlist in memory is the empty
    // default, which says nothing about what was listed before, so the unlisted b.kxs must stay.
    for (const char* content : {"garbage that is no document", ""}) {
        SCOPED_TRACE(content);
        if (*content)
            testsupport::WriteText(ConfigFile(), content);
        else
            fs::remove(ConfigFile());
        auto doc = Open();
        doc->DeleteOrphanSeedFiles();
        EXPECT_TRUE(fs::exists(seed));
    }
    // Left by the first round; the second removes config3.xml but not the copy set aside.
    EXPECT_TRUE(fs::exists(Data() / "config3.xml.corrupt"));
}

}  // namespace
}  // namespace configdoctest

// The config document's online playlist: replacing and evicting entries, and which seed files it
// may delete.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/service/stores/config_doc_fixture.h"

namespace configdoctest {
namespace {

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
    EXPECT_TRUE(fs::exists(seeds[4]));

    const fs::path eleventh = MakeSeed("s11.kxs");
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

    const std::vector<fs::path> named = {victim, Seeds() / ".." / "victim.kxs", link, nested, shared, shared, own};
    enum class Way { Clear, Remove, Evict };
    for (Way way : {Way::Clear, Way::Remove, Way::Evict}) {
        SCOPED_TRACE(static_cast<int>(way));
        // After the start's clean-up, which removes what the last round left unlisted.
        auto doc = Open();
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

}  // namespace
}  // namespace configdoctest

// A save killed at any byte, or at any moment, leaves the previous or the new version of a store
// file, never a torn one and never none: the shared save, and each store through its own saving
// path. With the player's signal set-up a save cut by the file-size limit fails instead, as on a
// full disk: the old version stays and no temporary file is left.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "port/instance/file_size_limit.h"
#include "port/win32/atomic_file.h"
#include "port/win32/folders.h"
#include "service/stores/config_doc.h"
#include "service/stores/local_pls_store.h"
#include "service/stores/recmd_catalog.h"
#include "service/stores/seed_file_store.h"
#include "service/stores/store_file.h"
#include "tests/support/file_text.h"
#include "tests/support/hot_list_reply.h"
#include "tests/support/limited_child.h"
#include "tests/support/service_framing.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The tags add 7 and 8 bytes, so the text is 15 bytes longer than `size`: Document('n', 5000) is
// 5015 bytes.
std::string Document(char fill, std::size_t size)
{
    return "<morva>" + std::string(size, fill) + "</morva>";
}

// The file descrambled, or "missing".
std::string Stored(const fs::path& file)
{
    // The 4 MiB cap is far above the largest document saved here, about 300 kB, so size is never
    // why a load fails. Text for a failed load starts with "unusable: " and so equals no Document,
    // which makes a torn file fail every comparison.
    const store::LoadResult loaded = store::LoadScrambledXml(file, 1 << 22);
    if (loaded.outcome == store::LoadOutcome::Missing)
        return "missing";
    return loaded.outcome == store::LoadOutcome::Loaded ? loaded.text : "unusable: " + loaded.problem;
}

// Runs `save` in a child; returns its wait status.
template <typename Save>
int InChild(Save save)
{
    // The child works on a copy of the parent's memory, so only files and the wait status carry
    // its results back. It ends with _exit, which runs no destructors or exit handlers: otherwise
    // it could remove the parent's temporary folder or go on with the test run.
    const pid_t child = ::fork();
    if (child == 0) {
        save();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

// How a child cut by the file-size limit ends: killed by SIGXFSZ by default, or going on with a
// failed save under the player's signal set-up.
struct SignalSetUp {
    const char* name;
    // True turns the limit into a write error (EFBIG), which the save can report; false leaves the
    // signal to kill the process in the middle of the save.
    bool failWrites;
};
constexpr SignalSetUp kSignalSetUps[] = {{"default action", false}, {"player's set-up", true}};

void LimitFileSizeAs(const SignalSetUp& setUp, std::size_t limit)
{
    // The signal set-up comes before the limit, so no write can meet the limit unprepared. Both
    // are process-wide and stay in force, so call this only in a child; in the parent they would
    // also cut the files that the test writes for itself.
    if (setUp.failWrites)
        port::FailWritesPastFileSizeLimit();
    // Writing past it kills with SIGXFSZ unless the signal is ignored.
    testsupport::LimitFileSize(limit);
}

// Every temporary file of a save under the folder, whatever store wrote it.
std::vector<std::string> TemporariesUnder(const fs::path& folder)
{
    std::vector<std::string> found;
    std::error_code error;
    // The error_code forms end the walk on a missing folder or a failed step instead of throwing.
    // The match is anywhere in the name, so a temporary file with more text after ".tmp" is found
    // too.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().find(".tmp") != std::string::npos)
            found.push_back(it->path().filename().string());
    return found;
}

// The old version is saved in the parent without a limit, then a child overwrites it under one.
// The parent, which stays unlimited, reads the result back.
TEST(StoreCrashTest, ASaveCutAtAnyByteLeavesTheOldOrTheNewVersion)
{
    const std::string oldText = Document('o', 3000);
    const std::string newText = Document('n', 5000);
    // The size is 5015, so the limits are 0, 1, 512, 2507, 5014 and 5015. The last is the exact
    // fit, which relies on the scrambled file being as long as its text.
    const std::size_t size = newText.size();
    for (const SignalSetUp& setUp : kSignalSetUps) {
        for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{512}, size / 2, size - 1, size}) {
            SCOPED_TRACE(std::string(setUp.name) + ", limit " + std::to_string(limit));
            testsupport::ScopedTempDir dir;
            const fs::path file = dir / "config3.xml";
            std::string error;
            ASSERT_TRUE(store::SaveScrambledText(file, oldText, error)) << error;
            // A killed child never reaches its report, so in that case only the wait status and
            // the file are checked.
            const testsupport::ChildEnd end = testsupport::RunInChild([&](const testsupport::ChildReport& report) {
                LimitFileSizeAs(setUp, limit);
                std::string childError;
                report(store::SaveScrambledText(file, newText, childError) ? "saved" : childError);
            });
            const std::string stored = Stored(file);
            if (limit >= size) {
                EXPECT_EQ(end.report, "saved");
                EXPECT_EQ(stored, newText);
            } else if (!setUp.failWrites) {
                EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGXFSZ);
                EXPECT_EQ(stored, oldText);
            } else {
                EXPECT_TRUE(WIFEXITED(end.status)) << "status " << end.status;
                // The message has to name the store file itself rather than the temporary one, and
                // EFBIG is the error a write past the limit gives once the signal no longer kills.
                EXPECT_EQ(end.report, "cannot write " + file.string() + ": " + std::strerror(EFBIG));
                EXPECT_EQ(stored, oldText);
                EXPECT_TRUE(port::TemporaryFilesOf(file).empty());
            }
        }
    }
}

TEST(StoreCrashTest, ASaveKilledAtARandomMomentLeavesTheOldOrTheNewVersion)
{
    testsupport::ScopedTempDir dir;
    const fs::path file = dir / "localpls2.xml";
    // The versions differ in every filling byte and in length, so a mixture or a shortened file
    // equals neither of them.
    const std::string versions[] = {Document('a', 200000), Document('b', 300000)};
    std::string error;
    ASSERT_TRUE(store::SaveScrambledText(file, versions[0], error)) << error;
    // The fixed seed gives the same delays on each run; where in a save the kill lands still
    // depends on scheduling.
    std::mt19937 random(20261215);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const pid_t child = ::fork();
        if (child == 0) {
            // The loop has no end, so only the kill stops the child. Starting at 1 makes the first
            // save write versions[1], which in round 0 is not the version on disk; after that the
            // two alternate.
            for (int i = 1;; ++i) {
                std::string childError;
                store::SaveScrambledText(file, versions[i % 2], childError);
            }
        }
        // The delay is 0 to 19999 microseconds, so a kill can come before the first save has begun
        // or after many of them.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(child, SIGKILL);
        // The child has to be gone before the file is read, or a save still running could change
        // it during the check.
        int status = 0;
        ::waitpid(child, &status, 0);
        // Either version is right, since saves alternate and a round starts with whatever the last
        // one left. "missing" equals neither, so a moment without a file fails too.
        const std::string stored = Stored(file);
        EXPECT_TRUE(stored == versions[0] || stored == versions[1]) << stored.substr(0, 80);
    }
}

// One store, saving through its own path. `change` runs in the child: it opens the store, calls
// `limit` and then makes one change that the store writes; `state` reads the store back.
struct StoreCase {
    // Used in the failure trace only, together with the name of the signal set-up.
    const char* name;
    // The file that the change writes; its size after an uncut change decides where the cuts are
    // made.
    std::function<fs::path(const fs::path& folder)> file;
    // Runs in the parent on an emptied folder and without a limit, so the starting state is always
    // complete.
    std::function<void(const fs::path& folder)> makeOld;
    // What it does before calling `limit` cannot be cut. Preparations that write files belong
    // there, so that the limit meets only the store's own save.
    std::function<void(const fs::path& folder, const std::function<void()>& limit)> change;
    // Opens the store afresh, so the text shows what is on disk and not what an earlier object
    // remembers.
    std::function<std::string(const fs::path& folder)> state;
};

// Large enough that 512 bytes and half the file are different cuts.
std::string LongTitle(char fill)
{
    return std::string(1500, fill);
}

std::wstring Wide(const std::string& text)
{
    return Utf8ToWide(text);
}

std::string Joined(const std::vector<std::wstring>& texts)
{
    // The first 12 bytes are enough to tell the entries apart and keep failure messages short:
    // "old.mp4" and "new.mp4" give "old.mp4|new.mp4|". The cut counts bytes, which is harmless for
    // the ASCII texts used here.
    std::string joined;
    for (const std::wstring& text : texts)
        joined += WideToUtf8(text).substr(0, 12) + "|";
    return joined;
}

std::string CrashSeedImage(const std::string& tag)
{
    // The same tag gives the same bytes, so a file can be checked by building the image again. An
    // entry with tag "ep" takes at least 68 bytes, so the XML for twenty of them passes the 1024
    // bytes that the test asks for.
    std::string xml = "<morva><ver>1</ver>";
    for (int i = 0; i < 20; ++i)
        xml += "<media><title>" + tag + std::to_string(i) + "</title><url>http://127.0.0.1/" + tag +
               std::to_string(i) + ".mp4</url></media>";
    return testsupport::ShortReply(xml + "</morva>");
}

std::string CatalogueState(const fs::path& folder)
{
    CRecmdCatalog catalog(folder);
    std::vector<const CRecmdItem*> list;
    bool grouped = false;
    catalog.GetVisibleList(list, grouped);
    std::vector<std::wstring> titles;
    for (const CRecmdItem* item : list) {
        std::wstring title;
        item->GetTitle(title);
        titles.push_back(title);
    }
    // The stamp is part of the state, so new items with an old stamp, or the reverse, match
    // neither the old nor the new state.
    return Joined(titles) + " stamp " + std::to_string(catalog.GetUpdStamp());
}

std::vector<StoreCase> StoreCases()
{
    // The media file is written before the entry is added, because the store keeps entries whose
    // file exists. The first letter of the name fills the title, so "old" gets a title of 1500
    // 'o'.
    const auto playlistAdd = [](const fs::path& folder, const std::string& name) {
        const fs::path media = folder / (name + ".mp4");
        testsupport::WriteText(media, "media");
        CLocalPlsStore store(folder);
        store.Add(Wide(LongTitle(name[0])), media.wstring(), L"");
    };
    // The file name identifies the record when the state is read back; the long title only gives
    // the file its size.
    const auto history = [](const std::string& name) {
        HisMediaRecord record;
        record.FILENAME = Wide(name + ".kxs");
        record.PLAYURL = Wide("http://127.0.0.1/" + name);
        record.TITLE = Wide(LongTitle(name[0]));
        return record;
    };
    // Thirty records give the cache its size. Callers pass a different tag and stamp for old and
    // new, so both parts of the state change.
    const auto catalogueReply = [](const std::string& tag, int stamp) {
        std::string records;
        for (int i = 0; i < 30; ++i)
            records += testsupport::HotListRecord(testsupport::HotListItemXml(tag + std::to_string(i), tag));
        return testsupport::HotListReply(records, stamp);
    };
    // Asking for the list and flushing both come after the reply is set, and the caller sets the
    // limit before any of it, so the cut applies whichever step writes the cache.
    const auto giveReply = [](CRecmdCatalog& catalog, const std::string& reply) {
        catalog.SetPendingReply(reply.data(), static_cast<int>(reply.size()));
        std::vector<const CRecmdItem*> list;
        bool grouped = false;
        catalog.GetVisibleList(list, grouped);
        catalog.Flush();
    };
    // The lambdas that use the helpers above capture them by value: the cases outlive this
    // function, and references to its locals would dangle.
    return {
        {"local playlist", [](const fs::path& folder) { return folder / kLocalPlaylistFileName; },
         [=](const fs::path& folder) { playlistAdd(folder, "old"); },
         [=](const fs::path& folder, const std::function<void()>& limit) {
             // The media file is written before the limit is set. It holds 5 bytes, so a limit of
             // 0 or 1 would otherwise cut this write and never reach the store's save.
             const fs::path media = folder / "new.mp4";
             testsupport::WriteText(media, "media");
             CLocalPlsStore store(folder);
             limit();
             store.Add(Wide(LongTitle('n')), media.wstring(), L"");
         },
         [](const fs::path& folder) {
             CLocalPlsStore store(folder);
             std::vector<PlaylistEntry> entries;
             store.GetEntries(entries);
             std::vector<std::wstring> files;
             for (const PlaylistEntry& entry : entries)
                 files.push_back(fs::path(entry.file).filename().wstring());
             return Joined(files);
         }},
        {"config document", [](const fs::path& folder) { return folder / "config3.xml"; },
         [=](const fs::path&) { CConfigDoc().AddHisMedia(history("old")); },
         [=](const fs::path&, const std::function<void()>& limit) {
             // This store takes no folder: it finds its file through the program's data folder,
             // which StoreFoldersIn has to point at the test's folder first.
             CConfigDoc document;
             limit();
             document.AddHisMedia(history("new"));
         },
         [](const fs::path&) {
             CConfigDoc document;
             std::vector<HisMediaRecord> records;
             document.GetHisMedia(records);
             std::vector<std::wstring> names;
             for (const HisMediaRecord& record : records)
                 names.push_back(record.FILENAME);
             return Joined(names);
         }},
        {"catalogue", [](const fs::path& folder) { return folder / CRecmdCatalog::kCacheFileName; },
         [=](const fs::path& folder) {
             CRecmdCatalog catalog(folder);
             giveReply(catalog, catalogueReply("old", 1));
         },
         [=](const fs::path& folder, const std::function<void()>& limit) {
             CRecmdCatalog catalog(folder);
             limit();
             giveReply(catalog, catalogueReply("new", 2));
         },
         CatalogueState},
        // The seed store's only write is the copy of a seed file opened from elsewhere.
        {"seed files", [](const fs::path& folder) { return folder / "kxs" / "episodes.kxs"; },
         [](const fs::path& folder) { testsupport::WriteText(folder / "episodes.kxs", CrashSeedImage("ep")); },
         [](const fs::path& folder, const std::function<void()>& limit) {
             // The seed lies outside the "kxs" folder, so opening it makes the copy. The old state
             // is therefore "source kept" with no copy, the new one "source kept episodes.kxs
             // whole".
             CSeedFileStore store;
             limit();
             store.Open((folder / "episodes.kxs").wstring());
         },
         [](const fs::path& folder) {
             std::string state = testsupport::ReadText(folder / "episodes.kxs") == CrashSeedImage("ep") ? "source kept"
                                                                                                 : "source changed";
             std::error_code error;
             // With the error_code form a "kxs" folder that does not exist yet lists as empty
             // instead of throwing, as is possible before the first copy.
             for (const auto& entry : fs::directory_iterator(folder / "kxs", error))
                 // A cut write's leftover temporary file is no seed file.
                 if (entry.path().filename().string().find(".tmp-") == std::string::npos)
                         state += " " + entry.path().filename().string() +
                              (testsupport::ReadText(entry.path()) == CrashSeedImage("ep") ? " whole" : " torn");
             return state;
         }},
    };
}

// Each store under each signal set-up.
std::vector<std::pair<StoreCase, SignalSetUp>> StoreCasesBySignalSetUp()
{
    std::vector<std::pair<StoreCase, SignalSetUp>> cases;
    // Four stores with two set-ups each give eight cases.
    for (const StoreCase& store : StoreCases())
        for (const SignalSetUp& setUp : kSignalSetUps)
            cases.emplace_back(store, setUp);
    return cases;
}

// Points the data and cache folders at `folder` for a scope.
class StoreFoldersIn {
public:
    explicit StoreFoldersIn(const fs::path& folder)
    {
        port::SetProgramFolder(port::FolderKind::Data, folder);
        port::SetProgramFolder(port::FolderKind::Cache, folder);
    }
    ~StoreFoldersIn()
    {
        // An empty path takes the setting back, so later tests do not use a folder that is about
        // to be deleted.
        port::SetProgramFolder(port::FolderKind::Data, {});
        port::SetProgramFolder(port::FolderKind::Cache, {});
    }
    // A copy's destructor would reset the folders while the original still needs them.
    StoreFoldersIn(const StoreFoldersIn&) = delete;
    StoreFoldersIn& operator=(const StoreFoldersIn&) = delete;
};

TEST(StoreSaveCrash, EachStoreCutAtAnyByteOfItsSaveKeepsTheOldOrTheNewState)
{
    for (const auto& [store, setUp] : StoreCasesBySignalSetUp()) {
        SCOPED_TRACE(std::string(store.name) + ", " + setUp.name);
        testsupport::ScopedTempDir dir;
        // Declared after the temporary folder, so it is destroyed first and the settings are gone
        // before the folder is.
        const StoreFoldersIn folders(dir.path());
        // Empties the folder but keeps it, since the program's folders point at it. Nothing that
        // one cut leaves behind reaches the next.
        const auto startFromOld = [&] {
            for (const auto& entry : fs::directory_iterator(dir.path()))
                fs::remove_all(entry.path());
            store.makeOld(dir.path());
        };

        startFromOld();
        // An uncut change comes first, to learn both states and the size of the new file. That
        // size is reused for every cut, so a change has to write a file of the same length each
        // time.
        const std::string oldState = store.state(dir.path());
        ASSERT_TRUE(WIFEXITED(InChild([&] { store.change(dir.path(), [] {}); })));
        const std::string newState = store.state(dir.path());
        const std::size_t size = fs::file_size(store.file(dir.path()));
        // If the states were equal, the comparisons below could not tell a kept file from a
        // replaced one.
        ASSERT_NE(oldState, newState);
        ASSERT_GT(size, 1024u);

        for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{512}, size / 2, size - 1, size}) {
            SCOPED_TRACE(limit);
            startFromOld();
            // The outer lambda hands the limit to the store's change, which calls it once the
            // store is open. The parent never takes on the limit and can rebuild and read the
            // files freely.
            const int status = InChild([&] { store.change(dir.path(), [&] { LimitFileSizeAs(setUp, limit); }); });
            if (limit < size && !setUp.failWrites) {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
                EXPECT_EQ(store.state(dir.path()), oldState);
            } else if (limit < size) {
                // As on a full disk: the store goes on, the file keeps its old state.
                EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
                EXPECT_EQ(store.state(dir.path()), oldState);
                EXPECT_EQ(TemporariesUnder(dir.path()), std::vector<std::string>{});
            } else {
                EXPECT_TRUE(WIFEXITED(status));
                // A limit equal to the file's size must still let the save through, so no write of
                // the change may reach beyond the length of the finished file.
                EXPECT_EQ(store.state(dir.path()), newState);
            }
        }
    }
}

}  // namespace

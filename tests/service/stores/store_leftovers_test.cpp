// What each store clears away when it starts: only what the program itself left there (the
// temporary files of its saves whose writer has ended, and the files of earlier versions), never
// another name that merely looks like one, nor a folder.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "port/win32/folders.h"
#include "service/stores/config_doc.h"
#include "service/stores/local_pls_store.h"
#include "service/stores/recmd_catalog.h"
#include "service/stores/store_file.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// One row of the test's table. `start` builds the store and lets it go out of scope at once, so
// what the checks see afterwards is the work of that short life alone.
struct LeftoverStore {
    const char* file;
    std::string document;                   // what the file holds, plain
    std::vector<const char*> earlierFiles;  // names earlier versions used beside it
    std::function<void(const fs::path& folder)> start;
};

// Gives a process id whose process has certainly ended. The wait matters: until the parent
// collects it, an exited child remains as a zombie and its id still counts as existing.
pid_t LeftoverEndedProcessId()
{
    const pid_t child = ::fork();
    // `_exit` ends the copy without running the test program's exit handlers or flushing output
    // buffers it shares with the parent.
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(StoreLeftoversTest, EachStoreClearsOnlyWhatTheProgramLeft)
{
    // The config document is built without a folder, so it depends on the program folders set
    // below; the other two are given theirs.
    const std::vector<LeftoverStore> stores = {
        {"config3.xml", CConfigDoc::DefaultDocumentText(), {"config2.xml", "config.xml"},
         [](const fs::path&) { CConfigDoc document; }},
        {kLocalPlaylistFileName, "<morva><playlist></playlist></morva>", {kLocalPlaylistPlainFileName},
         [](const fs::path& folder) { CLocalPlsStore store(folder); }},
        {CRecmdCatalog::kCacheFileName, "<morva><classstamp><item updstamp=\"0\" /></classstamp></morva>",
         {CRecmdCatalog::kTempFileName}, [](const fs::path& folder) { CRecmdCatalog catalog(folder); }},
    };
    const std::string ended = std::to_string(LeftoverEndedProcessId());
    // The test's own id stands for a writer that is sure to be alive during the check.
    const std::string running = std::to_string(::getpid());
    for (const LeftoverStore& store : stores) {
        // The second pass puts folders at the earlier names.
        for (const bool earlierAreFolders : {false, true}) {
            SCOPED_TRACE(std::string(store.file) + (earlierAreFolders ? ", folders at earlier names" : ""));
            testsupport::ScopedTempDir dir;
            port::SetProgramFolder(port::FolderKind::Data, dir.path());
            port::SetProgramFolder(port::FolderKind::Cache, dir.path());
            const fs::path file = dir / store.file;
            std::string error;
            ASSERT_TRUE(store::SaveScrambledText(file, store.document, error)) << error;
            // For config3.xml, only `config3.xml.tmp-<ended id>-a1B2c3` may go. The second name
            // has a living writer, the third ends in nine characters with a dot, and the fourth in
            // seven letters and digits where the first has six.
            const std::vector<std::pair<std::string, bool>> temporaries = {
                {file.string() + ".tmp-" + ended + "-a1B2c3", false},
                {file.string() + ".tmp-" + running + "-a1B2c3", true},  // a save under way
                {file.string() + ".tmp-" + ended + "-notes.txt", true},
                {file.string() + ".tmp-" + ended + "-a1b2c3d", true},
            };
            for (const auto& [name, stays] : temporaries)
                testsupport::WriteText(name, "partial");
            for (const char* earlier : store.earlierFiles) {
                if (earlierAreFolders)
                    fs::create_directory(dir / earlier);
                else
                    testsupport::WriteText(dir / earlier, "<morva/>");
            }

            store.start(dir.path());
            for (const auto& [name, stays] : temporaries)
                EXPECT_EQ(fs::exists(name), stays) << name;
            // The flag doubles as the expected answer: plain files must be gone (false), folders
            // must remain (true).
            for (const char* earlier : store.earlierFiles)
                EXPECT_EQ(fs::exists(dir / earlier), earlierAreFolders) << earlier;
            // Reset while `dir` still exists, so neither setting goes on naming this pass's
            // folder.
            port::SetProgramFolder(port::FolderKind::Data, {});
            port::SetProgramFolder(port::FolderKind::Cache, {});
        }
    }
}

}  // namespace

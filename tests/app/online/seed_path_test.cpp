// Which seed-file paths from outside the store are opened: only regular "*.kxs" files lying
// directly in the seed folder, however the path is spelled.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "app/online/seed_path.h"
#include "port/win32/folders.h"
#include "tests/support/temp_dir.h"

namespace apptest {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary tree in which `data/kxs` serves as the seed folder and
// `downloads` as a place outside it. `temp` is declared first because the initialisers of `seeds`
// and `outside` build on it.
class SeedPathTest : public ::testing::Test {
protected:
    // Only the parent `data` is registered; the code under test has to arrive at `kxs` by itself.
    SeedPathTest()
    {
        fs::create_directories(seeds);
        fs::create_directories(outside);
        port::SetProgramFolder(port::FolderKind::Data, temp / "data");
    }
    // The data folder setting is process-wide, so it is reset here, before the members are
    // destroyed and `temp` goes.
    ~SeedPathTest() override { port::SetProgramFolder(port::FolderKind::Data, {}); }

    // Returns the path it was given, so a case can create a file and name it in one expression.
    // The stream is a temporary and closes at the end of its statement, so the byte is written
    // before the path is used.
    static fs::path Touch(const fs::path& file)
    {
        std::ofstream(file) << "x";
        return file;
    }

    testsupport::ScopedTempDir temp;
    const fs::path seeds = temp / "data" / "kxs";
    const fs::path outside = temp / "downloads";
};

TEST_F(SeedPathTest, OnlyRegularSeedFilesDirectlyInTheSeedFolderAreAccepted)
{
    struct Case {
        const char* name;
        // Called in the loop below rather than while the table is built. The cases share one tree
        // and nothing is removed between them, hence a different file name for each.
        std::function<fs::path()> make;  // the path asked about
        const char* accepted;            // the name it is accepted as in the seed folder; null: refused
    };
    const Case cases[] = {
        {"inside", [&] { return Touch(seeds / "a.kxs"); }, "a.kxs"},
        {"non-UTF-8 name", [&] { return Touch(seeds / "b\xff.kxs"); }, "b\xff.kxs"},
        {"through a link to the seed folder",
         [&] {
             Touch(seeds / "c.kxs");
             // The spelling lies under `downloads`, but the link resolves to the seed folder
             // itself, so `alias/c.kxs` is accepted as `c.kxs`.
             fs::create_directory_symlink(seeds, outside / "alias");
             return outside / "alias" / "c.kxs";
         },
         "c.kxs"},
        {"outside", [&] { return Touch(outside / "d.kxs"); }, nullptr},
        {"link in the seed folder to a file outside",
         [&] {
             fs::create_symlink(Touch(outside / "e.kxs"), seeds / "e.kxs");
             return seeds / "e.kxs";
         },
         nullptr},
        {"link in the seed folder to a seed file",
         [&] {
             // The target `f0.kxs` would be accepted if asked for directly; `f.kxs` is refused
             // because the last part of the path is itself a link.
             fs::create_symlink(Touch(seeds / "f0.kxs"), seeds / "f.kxs");
             return seeds / "f.kxs";
         },
         nullptr},
        {"folder in the seed folder linked outside",
         [&] {
             Touch(outside / "g.kxs");
             fs::create_directory_symlink(outside, seeds / "out");
             return seeds / "out" / "g.kxs";
         },
         nullptr},
        {"dot-dot out", [&] { Touch(outside / "h.kxs"); return seeds / ".." / ".." / "downloads" / "h.kxs"; }, nullptr},
        {"dot-dot out and back in", [&] { Touch(seeds / "i.kxs"); return seeds / ".." / "kxs" / "i.kxs"; }, nullptr},
        {"in a subfolder",
         [&] {
             fs::create_directories(seeds / "sub");
             return Touch(seeds / "sub" / "j.kxs");
         },
         nullptr},
        {"wrong extension", [&] { return Touch(seeds / "k.txt"); }, nullptr},
        {"extension in capitals", [&] { return Touch(seeds / "l.KXS"); }, nullptr},
        {"only the extension", [&] { return Touch(seeds / ".kxs"); }, nullptr},
        {"folder named x.kxs",
         [&] {
             fs::create_directories(seeds / "x.kxs");
             return seeds / "x.kxs";
         },
         nullptr},
        {"named pipe",
         [&] {
             // EXPECT is used because ASSERT needs a function returning void, and this lambda
             // returns a path. Opening a pipe for reading blocks until a writer comes, so the file
             // type has to be checked without a plain open.
             EXPECT_EQ(::mkfifo((seeds / "p.kxs").c_str(), 0600), 0);
             return seeds / "p.kxs";
         },
         nullptr},
        {"missing", [&] { return seeds / "gone.kxs"; }, nullptr},
        {"relative", [&] { Touch(seeds / "r.kxs"); return fs::path("r.kxs"); }, nullptr},
        {"empty", [&] { return fs::path(); }, nullptr},
    };
    for (const Case& c : cases) {
        const fs::path asked = c.make();
        const std::optional<fs::path> accepted = AcceptedSeedFile(asked);
        if (!c.accepted) {
            // The streamed message is evaluated only when the expectation fails, that is when
            // `accepted` holds a value, so the dereference is valid.
            EXPECT_FALSE(accepted) << c.name << ": " << accepted->string();
            continue;
        }
        ASSERT_TRUE(accepted) << c.name;
        EXPECT_EQ(accepted->filename(), fs::path(c.accepted)) << c.name;
        // Compares by file identity, not by spelling: for the `alias` case the path asked about
        // and the seed folder differ as text.
        EXPECT_TRUE(fs::equivalent(accepted->parent_path(), seeds)) << c.name;
        EXPECT_TRUE(fs::equivalent(*accepted, asked)) << c.name;
    }
}

TEST_F(SeedPathTest, TheSeedFolderIsTheOneOfTheDataFolderNow)
{
    const fs::path file = Touch(seeds / "a.kxs");
    // The file stays where it was and the new `kxs` folder exists too, so the refusal can only
    // come from the data folder being looked up again at the call.
    port::SetProgramFolder(port::FolderKind::Data, temp / "other");
    fs::create_directories(temp / "other" / "kxs");
    EXPECT_FALSE(AcceptedSeedFile(file));
}

}  // namespace
}  // namespace apptest

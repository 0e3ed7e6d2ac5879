// The file named on the command line, as the player and a running player it is handed to take it:
// absolute against the folder the start ran in, "." and ".." gone only where that keeps the file,
// links and bytes that are not UTF-8 kept, URLs left alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/start_options.h"
#include "port/win32/file_names.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(CommandLineFile, IsTakenAsTheStartingFolderNamesIt)
{
    testsupport::ScopedTempDir temp;
    const fs::path work = temp / "work";
    const fs::path media = temp / "media";
    const fs::path elsewhere = temp / "elsewhere" / "deep";
    for (const fs::path& folder : {work / "clips", media, elsewhere})
        fs::create_directories(folder);
    for (const fs::path& file :
         {work / "a.mp4", work / "clips" / "b.mp4", media / "c.mp4", temp / "elsewhere" / "a.mp4"})
        std::ofstream(file) << "x";
    fs::create_symlink(work / "a.mp4", work / "alias.mp4");
    // A linked folder: its ".." is temp/elsewhere, not work.
    fs::create_directory_symlink(elsewhere, work / "link");

    const std::string w = work.native();
    const std::string cjk = "\xE5\x81\x87\xE6\x9C\x9F caf\xC3\xA9.mp4";
    const struct {
        const char* what;
        std::string argument;  // bytes
        std::string expected;  // bytes
    } cases[] = {
        {"relative", "clips/b.mp4", w + "/clips/b.mp4"},
        {"a bare name", "a.mp4", w + "/a.mp4"},
        {"dot", "./clips/./b.mp4", w + "/clips/b.mp4"},
        {"dot-dot", "../media/c.mp4", media.native() + "/c.mp4"},
        {"absolute with dot-dot", w + "/clips/../a.mp4", w + "/a.mp4"},
        {"doubled slashes", "clips//b.mp4", w + "/clips/b.mp4"},
        {"dot-dot after a linked folder keeps its way", "link/../a.mp4", w + "/link/../a.mp4"},
        {"a missing file keeps its way", "../media/none.mp4", w + "/../media/none.mp4"},
        {"a link to a file stays the link", "alias.mp4", w + "/alias.mp4"},
        {"accents and CJK", cjk, w + "/" + cjk},
        {"not UTF-8", "caf\xE9.mp4", w + "/caf\xE9.mp4"},
        {"a colon without a scheme", "a:b.mp4", w + "/a:b.mp4"},
        {"absolute", "/no/such.mp4", "/no/such.mp4"},
        {"a web URL", "http://127.0.0.1/a.mp4", "http://127.0.0.1/a.mp4"},
        {"a file URL", "file:///tmp/a.mp4", "file:///tmp/a.mp4"},
        {"nothing", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring resolved = ResolveCommandLineFile(port::FileNameToWide(c.argument), work);
        EXPECT_EQ(port::WideToFileName(resolved), c.expected);
    }
    // Without a starting folder a relative name cannot be placed: it stays as given.
    EXPECT_EQ(ResolveCommandLineFile(L"clips/b.mp4", {}), L"clips/b.mp4");
}

}  // namespace

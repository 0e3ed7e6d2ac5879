// The picker's places and the folder listing that never throws.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "port/shell/folder_listing.h"
#include "port/shell/user_dirs.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using port::shell::FolderEntry;

namespace {

// The temporary stream closes at the end of the statement, so the one-byte file is complete on
// return.
void Touch(const fs::path& file)
{
    std::ofstream(file) << "x";
}

// Sorted, so that the comparison does not depend on the order in which the folder was read.
std::vector<std::wstring> Names(const std::vector<FolderEntry>& entries)
{
    std::vector<std::wstring> names;
    for (const auto& e : entries)
        names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(UserDirs, ParsesHomeRelativeAndAbsoluteValuesOnly)
{
    const fs::path home = "/home/u";
    // In the first value $HOME becomes /home/u and each \" becomes a plain quote, giving
    // /home/u/My "Films". The download line ends in a carriage return, which must not become part
    // of the path.
    const auto dirs = port::shell::ParseUserDirs("# comment\n"
                                                 "XDG_VIDEOS_DIR=\"$HOME/My \\\"Films\\\"\"\n"
                                                 "XDG_DOWNLOAD_DIR=\"/data/dl/\"\r\n"
                                                 "XDG_DESKTOP_DIR=\"Desktop\"\n"       // relative: ignored
                                                 "XDG_MUSIC_DIR=$HOME/Music\n"         // unquoted: ignored
                                                 "  XDG_DOCUMENTS_DIR = \"$HOME\"  \n"
                                                 "XDG__DIR=\"/x\"\n"
                                                 "garbage line\n",
                                                 home);
    // Of eight lines three survive. Besides the relative and the unquoted value, the comment, the
    // entry with no name between its underscores and the garbage line are dropped.
    ASSERT_EQ(dirs.size(), 3u);
    EXPECT_EQ(dirs.at("VIDEOS"), fs::path("/home/u/My \"Films\""));
    // Paths with and without a final slash compare unequal, so this also checks that the slash is
    // kept.
    EXPECT_EQ(dirs.at("DOWNLOAD"), fs::path("/data/dl/"));
    EXPECT_EQ(dirs.at("DOCUMENTS"), home);
}

TEST(UserDirs, PlacesAreUserFoldersHomeAndMountedMediaOnce)
{
    testsupport::ScopedTempDir temp;
    const fs::path home = temp / "home";
    fs::create_directories(home / ".config");
    fs::create_directories(home / "Videos");
    fs::create_directories(home / "Downloads");
    // Mounted media are looked for one level below a base and the user's name; the plain file
    // beside these two folders must not become a place.
    fs::create_directories(temp / "media/alice/USB");
    fs::create_directories(temp / "media/alice/CARD");
    Touch(temp / "media/alice/not-a-mount");
    std::ofstream(home / ".config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME\"\n"        // the home: not repeated
                                                     "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                                                     "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n"
                                                     "XDG_DOCUMENTS_DIR=\"$HOME/Missing\"\n";
    port::shell::PlacesSources sources;
    sources.home = home;
    sources.configHome = home / ".config";
    sources.user = "alice";
    // The second base does not exist and has to be passed over without an error.
    sources.mediaBases = {temp / "media", temp / "run-media-absent"};
    const auto places = port::shell::UserPlaces(sources);
    // The order is neither that of the config file, which names Downloads before Videos, nor that
    // of creation, where USB came before CARD. Documents is missing because its folder does not
    // exist.
    const std::vector<fs::path> expected{home / "Videos", home / "Downloads", home, temp / "media/alice/CARD",
                                         temp / "media/alice/USB"};
    EXPECT_EQ(places, expected);

    // Without the config file the Videos and Downloads folders are not offered, although they
    // exist on disk.
    sources.configHome = temp / "no-config";
    // A user name containing a path separator must add no media places, which leaves the home
    // alone.
    sources.user = "../alice";
    EXPECT_EQ(port::shell::UserPlaces(sources), std::vector<fs::path>{home});
}

TEST(FolderListing, SkipsHiddenAndUndecodableNamesAndNeverThrows)
{
    testsupport::ScopedTempDir temp;
    fs::create_directories(temp / "dir");
    fs::create_directories(temp / ".hidden");
    Touch(temp / "a.mp4");
    Touch(temp / ".secret.mp4");
    Touch(temp / "caf\xc3\xa9.avi");
    // These bytes are not valid UTF-8, so the name has no wide form and the entry is left out
    // while the listing goes on.
    Touch(temp / "bad\xff\xfe.mp4");
    // A link back to the folder being listed: it appears as one entry and is not descended into.
    fs::create_directory_symlink(temp.path(), temp / "loop");
    fs::create_symlink(temp / "gone", temp / "broken");
    std::vector<FolderEntry> entries;
    ASSERT_TRUE(port::shell::ListFolder(temp.path(), entries));
    // Eight entries were created; the two hidden ones and the undecodable one are gone. The broken
    // link stays in the list.
    EXPECT_EQ(Names(entries), (std::vector<std::wstring>{L"a.mp4", L"broken", L"caf\u00e9.avi", L"dir", L"loop"}));
    for (const auto& e : entries) {
        if (e.name == L"loop") {
            // isFolder describes the link's target, while isSymlink describes the entry itself.
            EXPECT_TRUE(e.isFolder);
            EXPECT_TRUE(e.isSymlink);
        }
        if (e.name == L"broken") {
            EXPECT_FALSE(e.isFolder);
        }
        if (e.name == L"dir") {
            EXPECT_FALSE(e.isSymlink);
        }
    }
    std::vector<FolderEntry> none;
    // A missing folder and a path that is a file both return false and add no entries.
    EXPECT_FALSE(port::shell::ListFolder(temp / "absent", none));
    EXPECT_FALSE(port::shell::ListFolder(temp / "a.mp4", none));
    EXPECT_TRUE(none.empty());
    // Checked first because the next line dereferences the result.
    ASSERT_TRUE(port::shell::IdentityOf(temp / "loop"));
    // Identity follows links, so a folder reached through a link can be recognised as the same
    // one. A broken link leads to nothing and has no identity.
    EXPECT_EQ(*port::shell::IdentityOf(temp / "loop"), *port::shell::IdentityOf(temp.path()));
    EXPECT_FALSE(port::shell::IdentityOf(temp / "broken"));
}

TEST(FolderListing, UnreadableFolderGivesNothing)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permission bits do not stop root from reading";
    testsupport::ScopedTempDir temp;
    fs::create_directories(temp / "locked/inner");
    fs::permissions(temp / "locked", fs::perms::none);
    std::vector<FolderEntry> entries;
    // Unlike the missing folder above, a folder that exists but may not be read counts as listed.
    EXPECT_TRUE(port::shell::ListFolder(temp / "locked", entries)) << "permission denied reads as empty";
    EXPECT_TRUE(entries.empty());
    // Gives the rights back so that the temporary folder and its inner folder can be removed. The
    // checks above are EXPECTs, so this line is reached even when they fail.
    fs::permissions(temp / "locked", fs::perms::owner_all);
}

}  // namespace

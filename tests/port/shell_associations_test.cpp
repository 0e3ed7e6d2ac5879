// File associations on a freedesktop desktop: desktop entry, seed MIME type, mimeapps.list.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "port/shell/desktop_associations.h"
#include "port/shell/desktop_entry.h"
#include "port/shell/mime_apps_list.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace port::shell;

// A file that can't be opened gives an empty string, so a missing file shows up as a failed
// comparison in the test, not as an exception.
std::string ReadAssociationFile(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The parent folders come first, because an output stream creates the file but not its folders.
// The stream is a temporary, so the text is flushed and the file closed before the function
// returns and another reader opens it.
void WriteAssociationFile(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

TEST(MimeAppsList, ChangesOneEntryAndKeepsEveryOtherLine)
{
    // The same types stand in several groups on purpose: video/mp4 also under Added, video/x-flv
    // only under Removed. An edit that searched the whole text instead of the one group would
    // change the wrong line.
    const std::string original =
        "# mine\n"
        "[Added Associations]\n"
        "video/mp4=vlc.desktop;\n"
        "\n"
        "[Default Applications]\n"
        "video/mp4=vlc.desktop;mpv.desktop;\n"
        "text/plain = gedit.desktop\n"
        "\n"
        "[Removed Associations]\n"
        "video/x-flv=old.desktop;\n";
    MimeAppsList list(original);
    EXPECT_EQ(list.DefaultApps("video/mp4"), (std::vector<std::string>{"vlc.desktop", "mpv.desktop"}));
    EXPECT_EQ(list.DefaultApps("text/plain"), (std::vector<std::string>{"gedit.desktop"}));
    EXPECT_TRUE(list.DefaultApps("video/x-flv").empty());  // only in another group

    // One edit of each kind: replace a list, add a type, drop a type. The new line goes after the
    // group's last entry and before the blank line; an empty list removes the whole line, even one
    // written with spaces around the equals sign.
    list.SetDefaultApps("video/mp4", {"orvental.desktop", "vlc.desktop"});
    list.SetDefaultApps("video/x-flv", {"orvental.desktop"});
    list.SetDefaultApps("text/plain", {});
    EXPECT_EQ(list.Text(),
              "# mine\n"
              "[Added Associations]\n"
              "video/mp4=vlc.desktop;\n"
              "\n"
              "[Default Applications]\n"
              "video/mp4=orvental.desktop;vlc.desktop;\n"
              "video/x-flv=orvental.desktop;\n"
              "\n"
              "[Removed Associations]\n"
              "video/x-flv=old.desktop;\n");
}

TEST(MimeAppsList, AddsTheGroupWhenMissing)
{
    // With no text before it, the new group starts at once, without a leading blank line.
    MimeAppsList empty("");
    empty.SetDefaultApps("video/mp4", {"orvental.desktop"});
    EXPECT_EQ(empty.Text(), "[Default Applications]\nvideo/mp4=orvental.desktop;\n");

    // The last line lacks its newline. It has to be ended before the group is appended, or the
    // header would run on behind "a.desktop;".
    MimeAppsList other("[Added Associations]\nvideo/mp4=a.desktop;");
    other.SetDefaultApps("video/mp4", {"b.desktop"});
    EXPECT_EQ(other.Text(),
              "[Added Associations]\nvideo/mp4=a.desktop;\n\n[Default Applications]\nvideo/mp4=b.desktop;\n");
}

// Two layers of escaping add up. Quoting puts a backslash before a quote, backtick, dollar sign or
// backslash, then the string value doubles each backslash. So $ becomes \$ and then \\$, while one
// backslash becomes two and then four. A percent sign is doubled because a single one starts a
// field code such as %f.
TEST(DesktopEntry, ExecQuotesThePathAsTheFormatRequires)
{
    struct Case {
        std::string path;
        std::string exec;
    };
    const Case cases[] = {
        {"/opt/tovalu/bin/orvental", "\"/opt/tovalu/bin/orvental\" %f"},
        {"/home/a b/orvental", "\"/home/a b/orvental\" %f"},
        {"/x/$HOME/`id`/\"q\"/orvental", "\"/x/\\\\$HOME/\\\\`id\\\\`/\\\\\"q\\\\\"/orvental\" %f"},
        {"/x/back\\slash", "\"/x/back\\\\\\\\slash\" %f"},
        {"/x/100%/orvental", "\"/x/100%%/orvental\" %f"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExecForOneFile(c.path), c.exec) << c.path;
    // A line break would end the Exec line early, so such a path gives no value at all instead of
    // an escaped one.
    EXPECT_EQ(ExecForOneFile("/x/line\nbreak"), std::nullopt);
}

// An id is used as a file name and as an item of a semicolon-separated list. A slash would lead
// out of the applications folder, and "vlc.desktop;rm.desktop" would read as two entries.
TEST(DesktopEntry, OnlyPlainDesktopIdsAreValid)
{
    for (const char* id : {"orvental.desktop", "org.videolan.VLC.desktop", "kde-mpv+x.desktop"})
        EXPECT_TRUE(IsValidDesktopId(id)) << id;
    for (const char* id : {"", ".desktop", "vlc", "../vlc.desktop", "/usr/bin/vlc %f", "a b.desktop",
                           "-x.desktop", "vlc.desktop;rm.desktop"})
        EXPECT_FALSE(IsValidDesktopId(id)) << id;
}

// User data, user configuration and the system folder all lie under one temporary folder, so the
// tests don't touch the desktop settings of the account they run in.
class DesktopAssociationsTest : public ::testing::Test {
protected:
    DesktopAssociationsTest()
    {
        places.dataHome = temp / "data";
        places.configHome = temp / "config";
        places.dataDirs = {temp / "system"};
        // The recorder stands in for the real database update and captures this fixture. The
        // destructor must therefore take it out again, or a later call would write into a
        // destroyed vector.
        SetMimeDatabaseUpdater([this](const fs::path& folder) { updates.push_back(folder); });
    }
    ~DesktopAssociationsTest() override { SetMimeDatabaseUpdater(nullptr); }

    DesktopAssociations Make()
    {
        return DesktopAssociations(places, "orvental.desktop",
                                   DesktopEntry{"Tovalu", "/opt/t/orvental", {"video/mp4", "application/x-kxs"}});
    }
    // The bare group header is enough: for the tests here, an entry counts as installed because
    // its file exists under an applications folder.
    void Install(const std::string& relative) { WriteAssociationFile(temp / relative, "[Desktop Entry]\n"); }

    testsupport::ScopedTempDir temp;
    ShellPlaces places;
    std::vector<fs::path> updates;
};

// Own id first, former handler second: vlc.desktop stays in the list as the next choice, and the
// line for image/png is left as it was.
TEST_F(DesktopAssociationsTest, TakingATypeInstallsTheEntryAndKeepsThePreviousBehind)
{
    WriteAssociationFile(places.UserMimeApps(), "[Default Applications]\nvideo/mp4=vlc.desktop;\nimage/png=eog.desktop;\n");
    auto shell = Make();
    EXPECT_EQ(shell.CurrentDefault("video/mp4"), "vlc.desktop");
    ASSERT_TRUE(shell.MakeOwnDefault("video/mp4"));
    EXPECT_TRUE(shell.IsOwnDefault("video/mp4"));
    EXPECT_EQ(ReadAssociationFile(places.UserMimeApps()),
              "[Default Applications]\nvideo/mp4=orvental.desktop;vlc.desktop;\nimage/png=eog.desktop;\n");
    const std::string entry = ReadAssociationFile(places.UserApplications() / "orvental.desktop");
    // The searched texts include the line end, so anything extra behind %f or behind the last type
    // makes the check fail.
    EXPECT_NE(entry.find("Exec=\"/opt/t/orvental\" %f\n"), std::string::npos);
    EXPECT_NE(entry.find("MimeType=video/mp4;application/x-kxs;\n"), std::string::npos);
    EXPECT_TRUE(shell.IsInstalled("orvental.desktop"));
}

TEST_F(DesktopAssociationsTest, GivingBackRestoresAnInstalledPreviousHandlerOnly)
{
    Install("system/applications/vlc.desktop");
    // A file in a subfolder gets its id from the relative path with the slash turned into a dash:
    // kde/mpv.desktop is kde-mpv.desktop below.
    Install("system/applications/kde/mpv.desktop");
    auto shell = Make();
    for (const char* type : {"video/mp4", "video/x-flv", "video/3gpp"})
        ASSERT_TRUE(shell.MakeOwnDefault(type));

    EXPECT_TRUE(shell.GiveBack("video/mp4", "vlc.desktop"));
    EXPECT_EQ(shell.CurrentDefault("video/mp4"), "vlc.desktop");
    EXPECT_TRUE(shell.GiveBack("video/3gpp", "kde-mpv.desktop"));
    EXPECT_EQ(shell.CurrentDefault("video/3gpp"), "kde-mpv.desktop");
    // Uninstalled or not an id at all: this program just steps aside.
    EXPECT_TRUE(shell.GiveBack("video/x-flv", "gone.desktop"));
    EXPECT_EQ(shell.CurrentDefault("video/x-flv"), std::nullopt);
    // Reading the list itself shows that neither the own id nor gone.desktop was left behind for
    // this type.
    EXPECT_EQ(MimeAppsList(ReadAssociationFile(places.UserMimeApps())).DefaultApps("video/x-flv"),
              std::vector<std::string>{});
}

TEST_F(DesktopAssociationsTest, AnotherProgramsTypeIsNotTouched)
{
    Install("system/applications/vlc.desktop");
    // The own id is in the list but not first, so the type belongs to mpv.desktop. GiveBack must
    // refuse and leave the file identical.
    const std::string list = "[Default Applications]\nvideo/mp4=mpv.desktop;orvental.desktop;\n";
    WriteAssociationFile(places.UserMimeApps(), list);
    auto shell = Make();
    EXPECT_FALSE(shell.GiveBack("video/mp4", "vlc.desktop"));
    EXPECT_FALSE(shell.GiveBack("video/x-matroska", "vlc.desktop"));  // no entry at all
    EXPECT_EQ(ReadAssociationFile(places.UserMimeApps()), list);
}

TEST_F(DesktopAssociationsTest, SeedTypePackageIsWrittenOnceAndTheDatabaseUpdatedThen)
{
    auto shell = Make();
    ASSERT_TRUE(shell.InstallSeedMimeType());
    ASSERT_TRUE(shell.InstallSeedMimeType());
    const std::string package = ReadAssociationFile(places.UserMime() / "packages" / "tovalu-kxsfile.xml");
    EXPECT_NE(package.find("<mime-type type=\"application/x-kxs\">"), std::string::npos);
    EXPECT_NE(package.find("<glob pattern=\"*.kxs\"/>"), std::string::npos);
    // Both calls succeed, but only one update is recorded. Its argument is the mime folder, not
    // the packages folder below it.
    EXPECT_EQ(updates, std::vector<fs::path>{places.UserMime()});
}

TEST_F(DesktopAssociationsTest, WithoutHomeFoldersNothingIsWritten)
{
    // Empty paths stand for an environment that names no home. The calls have to fail, since
    // joining a name to an empty path would give one relative to the current folder.
    places.dataHome.clear();
    places.configHome.clear();
    auto shell = Make();
    EXPECT_FALSE(shell.MakeOwnDefault("video/mp4"));
    EXPECT_FALSE(shell.InstallSeedMimeType());
    EXPECT_EQ(shell.CurrentDefault("video/mp4"), std::nullopt);
}

TEST(ShellPlaces, FollowTheBaseDirectoryRules)
{
    testsupport::ScopedTempDir temp;
    // The value is copied, because a later setenv may invalidate the pointer from getenv. The flag
    // tells an unset variable from an empty one, which the text alone can't.
    const auto keep = [](const char* name) {
        const char* value = std::getenv(name);
        return std::pair<std::string, bool>(value ? value : "", value != nullptr);
    };
    const char* names[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS"};
    std::vector<std::pair<std::string, bool>> saved;
    for (const char* name : names)
        saved.push_back(keep(name));
    ::setenv("HOME", temp.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("XDG_DATA_DIRS", "/a:relative::/b", 1);
    const ShellPlaces places = ShellPlaces::FromEnvironment();
    // The environment belongs to the whole process, so it is put back before the checks; saved[i]
    // pairs with names[i].
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (saved[i].second)
            ::setenv(names[i], saved[i].first.c_str(), 1);
        else
            ::unsetenv(names[i]);
    }
    // The relative XDG_DATA_HOME is ignored and the unset XDG_CONFIG_HOME falls back, both to
    // folders under HOME. From "/a:relative::/b" the relative and the empty item drop out, leaving
    // /a and /b.
    EXPECT_EQ(places.dataHome, temp / ".local/share");
    EXPECT_EQ(places.configHome, temp / ".config");
    EXPECT_EQ(places.dataDirs, (std::vector<fs::path>{"/a", "/b"}));
}

}  // namespace

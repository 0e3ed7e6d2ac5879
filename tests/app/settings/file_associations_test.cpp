// The association scenario on temporary XDG folders: the program takes the media types the user
// picks, keeps the handler that had them, and gives them back only while it owns them.
#include "port/shell/mime_apps_list.h"
#include "tests/app/settings_test_fixture.h"

namespace {

using settingstest::SettingsTest;

class FileAssociationsTest : public SettingsTest {
protected:
    FileAssociationsTest()
    {
        InstallSystemApp("vlc.desktop");
        WriteMimeApps("[Added Associations]\nvideo/mp4=mpv.desktop;\n\n"
                      "[Default Applications]\nvideo/mp4=vlc.desktop;\nvideo/x-flv=vlc.desktop;\n"
                      "text/plain=gedit.desktop;\n");
    }

    // A start of the program: settings loaded, then the seed type claimed.
    void Start()
    {
        g_Settings.Load();
        SetFileAssociation(0, false);
    }
};

TEST_F(FileAssociationsTest, FreshStartClaimsOnlyTheSeedType)
{
    Start();
    EXPECT_EQ(DefaultFor("video/mp4"), "vlc.desktop");
    EXPECT_EQ(DefaultFor("video/x-flv"), "vlc.desktop");
    EXPECT_EQ(DefaultFor("application/x-kxs"), "orvental.desktop");
    // The other programs' handlers are kept; types without a default keep nothing.
    EXPECT_EQ(String(L".mp4"), L"vlc.desktop");
    EXPECT_EQ(String(L".flv"), L"vlc.desktop");
    EXPECT_FALSE(Exists(L".avi"));
    EXPECT_FALSE(Exists(L".kxs"));

    const std::string entry = ReadText(places.UserApplications() / "orvental.desktop");
    EXPECT_NE(entry.find("Exec=\"/opt/tovalu/bin/orvental\" %f\n"), std::string::npos);
    EXPECT_NE(entry.find("video/x-ms-wmv;"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(places.UserMime() / "packages" / "tovalu-kxsfile.xml"));
    EXPECT_EQ(mimeUpdates, std::vector<std::filesystem::path>{places.UserMime()});
    Start();  // the package is there already: no second database update
    EXPECT_EQ(mimeUpdates.size(), 1u);
}

TEST_F(FileAssociationsTest, ChosenTypeIsTakenAndGivenBackToTheKeptHandler)
{
    Start();
    g_Settings.m_bAssoc[3] = 1;  // MP4
    g_Settings.Save();
    EXPECT_EQ(DefaultFor("video/mp4"), "orvental.desktop");
    EXPECT_EQ(DefaultFor("video/x-flv"), "vlc.desktop");

    // The next start finds the program's own id and keeps the earlier handler.
    Start();
    EXPECT_EQ(String(L".mp4"), L"vlc.desktop");
    EXPECT_EQ(DefaultFor("video/mp4"), "orvental.desktop");

    g_Settings.m_bAssoc[3] = 0;
    g_Settings.Save();
    EXPECT_EQ(DefaultFor("video/mp4"), "vlc.desktop");
    // Every line the program did not own is as it was.
    EXPECT_EQ(MimeApps(),
              "[Added Associations]\nvideo/mp4=mpv.desktop;\n\n"
              "[Default Applications]\nvideo/mp4=vlc.desktop;\nvideo/x-flv=vlc.desktop;\n"
              "text/plain=gedit.desktop;\napplication/x-kxs=orvental.desktop;\n");
}

TEST_F(FileAssociationsTest, TypeWithoutAKeptHandlerIsJustLetGo)
{
    g_Settings.m_bAssoc[5] = 1;  // MKV: nobody had it
    g_Settings.Save();
    EXPECT_EQ(DefaultFor("video/x-matroska"), "orvental.desktop");
    g_Settings.m_bAssoc[5] = 0;
    g_Settings.Save();
    EXPECT_EQ(DefaultFor("video/x-matroska"), std::nullopt);
    EXPECT_EQ(MimeApps().find("video/x-matroska"), std::string::npos);
}

TEST_F(FileAssociationsTest, KeptHandlerThatIsGoneOrNoDesktopIdIsNeverRestored)
{
    Start();
    g_Settings.m_bAssoc[1] = 1;
    g_Settings.m_bAssoc[3] = 1;
    g_Settings.Save();
    // One kept handler is not installed; the other kept value was changed into a command line.
    PutString(L".flv", L"mpv.desktop");
    PutString(L".mp4", L"/usr/bin/sh -c 'touch /tmp/x' %f");
    g_Settings.m_bAssoc.fill(0);
    g_Settings.Save();
    // The program steps aside; what was listed behind it is first again.
    EXPECT_EQ(DefaultFor("video/x-flv"), "vlc.desktop");
    EXPECT_EQ(DefaultFor("video/mp4"), "vlc.desktop");
    const port::shell::MimeAppsList list(MimeApps());
    EXPECT_EQ(list.DefaultApps("video/x-flv"), std::vector<std::string>{"vlc.desktop"});
    EXPECT_EQ(list.DefaultApps("video/mp4"), std::vector<std::string>{"vlc.desktop"});
    EXPECT_EQ(MimeApps().find("/usr/bin/sh"), std::string::npos);
}

TEST_F(FileAssociationsTest, TypesOfOtherProgramsAreNeverTouched)
{
    InstallSystemApp("mpv.desktop");
    PutString(L".flv", L"mpv.desktop");
    const std::string before = MimeApps();
    for (int index = 1; index < 8; ++index)
        SetFileAssociation(index, true);
    SetFileAssociation(-1, false);
    SetFileAssociation(8, false);
    EXPECT_EQ(MimeApps(), before);
}

TEST_F(FileAssociationsTest, LoadNormalisesTheStoredFlagsAndAppliesThem)
{
    PutDword(L"wmvfile", 7);
    g_Settings.Load();
    EXPECT_EQ(g_Settings.m_bAssoc[6], 1);
    EXPECT_EQ(DefaultFor("video/x-ms-wmv"), "orvental.desktop");
}

}  // namespace

// What the main window does first at start-up: the command-line file, the first-run questions,
// the stored software volume and the silent update check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/frame/app_messages.h"
#include "app/frame/startup_sequence.h"
#include "service/session/play_session_types.h"

namespace {

// Runs RunStartupSequence against a host that carries nothing out and only records what it is
// asked to do. Each test passes a command line, a first-run state and a stored volume, then
// compares the recorded lists whole, so an extra or repeated call fails as surely as a missing
// one. The first-run state goes in by reference, so its new value is checked apart from the value
// handed to the host for saving. The lists only grow, which is why each run of the sequence gets a
// fresh host.
struct QueuedPlay {
    std::wstring url;
    int type;
    int source;
    friend bool operator==(const QueuedPlay&, const QueuedPlay&) = default;
};

class RecordingStartupHost : public IStartupHost {
public:
    void QueuePlay(const std::wstring& url, int type, int source) override
    {
        queued.push_back({url, type, source});
        steps.push_back("queue");
    }
    void AddToLocalPlaylist(const std::wstring& path) override
    {
        playlist.push_back(path);
        steps.push_back("playlist");
    }
    void PostToFrame(UINT message) override { posted.push_back(message); }
    void SetRecmdMenuItems(bool add) override { steps.push_back(add ? "recmd add" : "recmd remove"); }
    void ReloadLocalPlaylist() override { steps.push_back("reload"); }
    void ApplySoftVolume(std::int64_t level) override { volumes.push_back(level); }
    bool IsUpdateCheckDue() override { return checkDue; }
    void SaveFirstRunState(int state) override { savedStates.push_back(state); }

    // The one answer the host gives back to the sequence. It stays false in the first-run tests,
    // so the silent check they expect comes from the first run itself, not from a check being due.
    bool checkDue = false;
    std::vector<QueuedPlay> queued;
    std::vector<std::wstring> playlist;
    std::vector<UINT> posted;
    // Keeps the order of queue, playlist, menu and reload calls only. Posted messages, volumes and
    // saved states have lists of their own, so their order relative to these steps is not tested.
    std::vector<std::string> steps;
    std::vector<std::int64_t> volumes;
    std::vector<int> savedStates;
};

TEST(FirstRun, EmptyCommandLineAsksForDefaultPlayerThenChecksForUpdatesSilently)
{
    RecordingStartupHost host;
    int firstRunState = 0;
    RunStartupSequence(L"", firstRunState, 40000, host);
    EXPECT_EQ(host.posted, (std::vector<UINT>{WM_ASK_DEFAULT_PLAYER, WM_CHECK_UPDATE_SILENT}));
    EXPECT_EQ(firstRunState, 1);
    EXPECT_EQ(host.savedStates, (std::vector<int>{1}));
    // The device keeps its own volume on the first run.
    EXPECT_TRUE(host.volumes.empty());
    EXPECT_TRUE(host.queued.empty());
    EXPECT_EQ(host.steps, (std::vector<std::string>{"recmd add", "reload"}));
}

TEST(FirstRun, LaterRunsRestoreTheVolumeAndCheckOnlyWhenDue)
{
    const struct {
        bool due;
        std::int64_t stored;
        std::vector<UINT> posted;
    } cases[] = {
        {false, 40000, {}},
        {true, 65535, {WM_CHECK_UPDATE_SILENT}},
    };
    for (const auto& c : cases) {
        RecordingStartupHost host;
        host.checkDue = c.due;
        int firstRunState = 1;
        RunStartupSequence(L"", firstRunState, c.stored, host);
        EXPECT_EQ(host.posted, c.posted) << c.stored;
        // The stored level must arrive once and unchanged: 65535 goes in and 65535 comes out, with
        // no scaling on the way.
        EXPECT_EQ(host.volumes, (std::vector<std::int64_t>{c.stored})) << c.stored;
        EXPECT_TRUE(host.savedStates.empty());
        EXPECT_EQ(firstRunState, 1);
    }
}

TEST(FirstRun, FileOnTheCommandLineIsQueuedAndNoQuestionIsAsked)
{
    RecordingStartupHost host;
    int firstRunState = 0;
    const StartupOutcome outcome = RunStartupSequence(L"/home/u/clip.mp4", firstRunState, 0, host);
    EXPECT_FALSE(outcome.fromSeedFile);
    EXPECT_EQ(host.queued, (std::vector<QueuedPlay>{{L"/home/u/clip.mp4", OPEN_LOCAL_FILE, PLAY_SOURCE_LOCAL}}));
    EXPECT_EQ(host.playlist, (std::vector<std::wstring>{L"/home/u/clip.mp4"}));
    // Still the first run: the silent check is queued, but no default-player question.
    EXPECT_EQ(host.posted, (std::vector<UINT>{WM_CHECK_UPDATE_SILENT}));
    // The playlist entry must come before the queued play. Only the first step is compared, so the
    // later ones are free to change.
    EXPECT_EQ(host.steps.front(), "playlist");
}

TEST(FirstRun, SeedFileIsRecognisedByItsLowerCasedExtension)
{
    // Only the last extension counts, so show.kxs.mp4 is no seed file. A name that is nothing but
    // the extension is one, while the same letters without the dot are not.
    const struct {
        const wchar_t* path;
        bool seed;
    } cases[] = {
        {L"/data/show.kxs", true}, {L"/data/SHOW.KXS", true}, {L"/data/show.kxs.mp4", false},
        {L"/data/a.b/show", false}, {L".kxs", true},      {L"kxs", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSeedFilePath(c.path), c.seed);

    RecordingStartupHost host;
    int firstRunState = 1;
    const StartupOutcome outcome = RunStartupSequence(L"/data/SHOW.KXS", firstRunState, 0, host);
    EXPECT_TRUE(outcome.fromSeedFile);
    // The queued path keeps its capitals: lower case serves the comparison only.
    EXPECT_EQ(host.queued, (std::vector<QueuedPlay>{{L"/data/SHOW.KXS", OPEN_SEED_FILE, PLAY_SOURCE_COMMAND_LINE}}));
    EXPECT_TRUE(host.playlist.empty());
}

}  // namespace

// The main timer's rules, over a fake session and a host that records what the tick did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/frame/command_ids.h"
#include "app/frame/main_tick.h"

namespace {

// Checks what single main-timer ticks do by calling RunMainTick directly, with no real timer,
// player or window. A test sets fields of the fake session, the frame state and the settings, then
// ticks. The tick gets its session from RecordingHost, changes the shared MainFrameState and acts
// through the host, which writes those actions to a log as strings. Assertions read that log, the
// recorded seeks and the state left behind. The host never changes the state in return, so a test
// plays the frame's part by hand, and a loop over cases has to clear the log itself.
class FakeSession : public ITickSession {
public:
    bool GetDownloadPercent(std::int64_t bufferBytes, float* percent, int* mode) override
    {
        // Kept so that a test can check which byte count from the settings reached the session.
        lastBufferBytes = bufferBytes;
        *percent = downloadPercent;
        *mode = downloadMode;
        // The percent and mode are written even when this is false, so only the return value tells
        // the tick whether the numbers count.
        return answersDownload;
    }
    bool GetBufferPercent(std::int64_t, float* percent) override
    {
        // Counted because a test of "not polled" cannot be made from the percentage alone.
        ++bufferPolls;
        *percent = bufferPercent;
        return true;
    }
    PlaySessionState GetState() override { return state; }
    bool IsDownloadSuspended() override { return suspended; }
    bool IsBufferFull() override { return full; }
    bool WaitsForFirstBlock() override { return waitsForFirstBlock; }
    int UpdatePosition() override { return position; }
    bool SeekTo(int ms) override
    {
        // Recorded before the answer is given, so a refused seek shows up in the list as well.
        seeks.push_back(ms);
        return acceptSeek;
    }

    PlaySessionState state = PlaySessionState::Idle;
    bool answersDownload = false;
    float downloadPercent = 0.0f;
    int downloadMode = 0;
    float bufferPercent = 0.0f;
    int bufferPolls = 0;
    std::int64_t lastBufferBytes = 0;
    bool suspended = false;
    bool full = false;
    bool waitsForFirstBlock = false;
    int position = 0;
    bool acceptSeek = true;
    std::vector<int> seeks;
};

// Stands in for the frame and owns the fake session. Each logged action becomes one string with
// its arguments in it, and the tests compare these strings literally, so changing a wording here
// breaks the assertions that use it.
class RecordingHost : public IMainTickHost {
public:
    // With hasSession off the tick gets null, whatever the fake session's fields hold.
    ITickSession* Session() override { return hasSession ? &session : nullptr; }
    void PostClose() override { Log("close"); }
    bool IsForeground() override { return foreground; }
    void ShowProgressText(int mode, float percent) override
    {
        // The cast cuts the fraction off: 37.0 in mode 0 gives "progress 0 37", and 39.9 would
        // give 39.
        Log("progress " + std::to_string(mode) + " " + std::to_string(static_cast<int>(percent)));
    }
    void ShowBuffering(bool keepStatusLine) override { Log(keepStatusLine ? "buffering, line kept" : "buffering"); }
    void SetSliderSeekEnabled(bool on) override { Log(on ? "slider on" : "slider off"); }
    void SetStatusText(const std::wstring& text, bool busy, bool red) override
    {
        // The log entry carries only the flags, so the text is held apart. Clearing the log does
        // not clear it; a loop that checks the text must empty it too.
        statusText = text;
        Log(std::string("status") + (busy ? " busy" : "") + (red ? " red" : ""));
    }
    void SetStateButton(int state) override { Log("button " + std::to_string(state)); }
    void SetHistoryStatus(int status) override { Log("history " + std::to_string(status)); }
    void OnPlay() override { Log("play"); }
    void HoldBacklight(bool on) override { Log(on ? "backlight on" : "backlight off"); }
    void ShowPosition(int ms) override { Log("position " + std::to_string(ms)); }
    void ResetIdleTimer() override { Log("idle reset"); }
    void UpdateSpeedAndTraffic() override { Log("traffic"); }
    void RemoveQueuedTimers() override { Log("drop timers"); }

    // Compares whole entries, not parts of them: "buffering" does not match "buffering, line
    // kept", and "status busy" does not match an entry that also ends in " red".
    bool Did(const std::string& what) const
    {
        for (const auto& entry : log)
            if (entry == what)
                return true;
        return false;
    }
    int Count(const std::string& what) const
    {
        int n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (const auto& entry : log)
            n += entry == what;
        return n;
    }
    void Log(std::string what) { log.push_back(std::move(what)); }

    FakeSession session;
    bool hasSession = true;
    bool foreground = true;
    std::wstring statusText;
    std::vector<std::string> log;
};

// GoogleTest builds a new fixture for each test, so nothing carries over from one test to the
// next. Inside a table loop the same three members live on, and each case must set again whatever
// an earlier one may have changed.
class MainTimerTest : public testing::Test {
protected:
    // The state is handed over as the member itself, so counters the tick keeps there run on from
    // one call to the next.
    void Tick(std::uintptr_t id = TIMER_MAIN_TICK) { RunMainTick(id, state, settings, host); }
    void TickTimes(int n)
    {
        for (int i = 0; i < n; ++i)
            Tick();
    }

    MainFrameState state;
    // The first value is the byte count that the tick passes on to the session's download query.
    TickSettings settings{800 * 1024, false, true};
    RecordingHost host;
};

// Closing has its own count of ticks, and it must not depend on which timer fired.
TEST_F(MainTimerTest, ClosingPostsCloseOnEveryTenthTickAndDoesNothingElse)
{
    state.m_bClosing = true;
    host.session.state = PlaySessionState::Playing;
    std::vector<int> closeTicks;
    for (int tick = 1; tick <= 25; ++tick) {
        host.log.clear();
        // Odd ticks carry the main timer's id and even ones another id. The closes expected at 10
        // and 20 both fall on the other id, so the count has to include ticks of either kind.
        Tick(tick % 2 ? TIMER_MAIN_TICK : 7);
        if (host.Did("close"))
            closeTicks.push_back(tick);
        // Not even the queued timers are dropped while closing.
        EXPECT_EQ(host.log.size(), host.Did("close") ? 1u : 0u) << tick;
    }
    EXPECT_EQ(closeTicks, (std::vector<int>{10, 20}));
}

TEST_F(MainTimerTest, OtherTimersOnlyDropQueuedTicks)
{
    // Ready with 90 % buffered would be well past the 40 % threshold, so a tick that did not look
    // at the timer id would have something to do here.
    host.session.state = PlaySessionState::Ready;
    state.m_fBufferPercent = 90.0f;
    Tick(TIMER_BUSY_ANIMATION);
    EXPECT_EQ(host.log, (std::vector<std::string>{"drop timers"}));
}

TEST_F(MainTimerTest, OnlinePlayInReadyOffersToPlayBelow40PercentThenStartsByItself)
{
    state.m_nPlayKind = PLAY_KIND_ONLINE;
    state.m_stCurMedia.type = ITEM_TYPE_VIDEO;
    state.m_stCurMedia.mode = MEDIA_MODE_PROGRESSIVE;
    state.m_nStateCmd = ID_CANCEL_PLAY;
    state.m_nDownloadPhase = 1;
    host.session.state = PlaySessionState::Ready;
    host.session.bufferPercent = 10.0f;

    Tick();
    // 800 * 1024 is the first value of the fixture's settings.
    EXPECT_EQ(host.session.lastBufferBytes, 800 * 1024);
    EXPECT_FLOAT_EQ(state.m_fBufferPercent, 10.0f);
    EXPECT_TRUE(host.Did("slider on"));
    // An exact match, so this also says that the status text is not red.
    EXPECT_TRUE(host.Did("status busy"));
    EXPECT_EQ(host.statusText, L"点击屏幕播放/暂停");
    EXPECT_TRUE(host.Did("button 2"));
    EXPECT_TRUE(host.Did("history 6"));
    EXPECT_FALSE(host.Did("play"));

    // The frame's button now shows play; below 40 % nothing starts.
    state.m_nStateCmd = ID_PLAY;
    host.log.clear();
    host.session.bufferPercent = 39.9f;
    Tick();
    EXPECT_FALSE(host.Did("play"));

    // The limit itself counts as enough: 39.9 does not start the play, 40.0 does.
    host.session.bufferPercent = 40.0f;
    Tick();
    EXPECT_TRUE(host.Did("play"));
}

// In Ready below 40 %: a play that holds all it will queue starts; a live play, or one that was
// playing, says it waits for data (never a still picture with the stop button and nothing said);
// an on-demand play's first tick offers to play, and the offer stands until it can start. An
// on-demand play the user paused (a seek of it waited for data) starts only at the user's play.
TEST_F(MainTimerTest, ReadyBelow40PercentStartsWhenTheBufferIsFullAndOtherwiseSaysItWaits)
{
    // One row is one first tick from a fresh state. The button command tells the situations apart:
    // ID_CANCEL_PLAY at the start, ID_PLAY once the play was offered, ID_STOP when it was already
    // playing.
    struct Case {
        const char* what;
        int mode;
        int stateCmd;
        bool full;
        const char* done;  // "play", "buffering", "offer" or "nothing"
        // Rows that leave this out get false. It matters only on demand: the live row with it set
        // still starts when the buffer is full.
        bool userPaused = false;
    };
    const Case cases[] = {
        {"live at the start, full", MEDIA_MODE_LIVE, ID_CANCEL_PLAY, true, "play"},
        {"live at the start, filling", MEDIA_MODE_LIVE, ID_CANCEL_PLAY, false, "buffering"},
        {"live after a switch, full", MEDIA_MODE_LIVE, ID_STOP, true, "play"},
        {"live after a switch, filling", MEDIA_MODE_LIVE, ID_STOP, false, "buffering"},
        {"on demand at the start, full", MEDIA_MODE_PROGRESSIVE, ID_CANCEL_PLAY, true, "offer"},
        {"on demand at the start, filling", MEDIA_MODE_PROGRESSIVE, ID_CANCEL_PLAY, false, "offer"},
        {"on demand offered, full", MEDIA_MODE_PROGRESSIVE, ID_PLAY, true, "play"},
        {"on demand offered, filling", MEDIA_MODE_PROGRESSIVE, ID_PLAY, false, "nothing"},
        {"on demand was playing, full", MEDIA_MODE_PROGRESSIVE, ID_STOP, true, "play"},
        {"on demand was playing, filling", MEDIA_MODE_PROGRESSIVE, ID_STOP, false, "buffering"},
        {"on demand paused by the user, first tick, full", MEDIA_MODE_PROGRESSIVE, ID_CANCEL_PLAY, true, "offer", true},
        {"on demand paused by the user, offered, full", MEDIA_MODE_PROGRESSIVE, ID_PLAY, true, "nothing", true},
        {"live paused by the user, full", MEDIA_MODE_LIVE, ID_STOP, true, "play", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh state drops the percentage and command left by the previous row, which would
        // otherwise decide this one.
        state = MainFrameState{};
        state.m_nPlayKind = PLAY_KIND_ONLINE;
        state.m_stCurMedia.type = ITEM_TYPE_VIDEO;
        state.m_stCurMedia.mode = c.mode;
        state.m_nStateCmd = c.stateCmd;
        state.m_nDownloadPhase = 1;
        state.m_bUserPaused = c.userPaused;
        host.session.state = PlaySessionState::Ready;
        // Under 40, so a start can only come from the full buffer.
        host.session.bufferPercent = 12.0f;
        host.session.full = c.full;
        host.log.clear();
        host.statusText.clear();
        Tick();
        const std::string done = c.done;
        // The three checks exclude one another: a row expecting "play" also fails if the tick
        // buffers or offers, and "nothing" requires all three to be absent.
        EXPECT_EQ(host.Did("play"), done == "play");
        EXPECT_EQ(host.Did("buffering"), done == "buffering");
        EXPECT_EQ(host.statusText == L"点击屏幕播放/暂停", done == "offer");
    }
}

TEST_F(MainTimerTest, PlayWhenReadySkipsThe40PercentRule)
{
    state.m_nPlayKind = PLAY_KIND_ONLINE;
    state.m_stCurMedia.type = ITEM_TYPE_VIDEO;
    state.m_nStateCmd = ID_PLAY;
    // The fake reports 0 % and a buffer that is not full, so this flag is the only thing that can
    // start the play.
    state.m_bPlayWhenReady = true;
    host.session.state = PlaySessionState::Ready;
    Tick();
    EXPECT_TRUE(host.Did("play"));
}

// Only a video in the background without bkPlayVideo is held back; sound starts whether or not the
// frame is in front.
TEST_F(MainTimerTest, BackgroundRuleInReady)
{
    const struct {
        int itemType;
        bool bkPlayVideo;
        bool foreground;
        bool plays;
    } cases[] = {
        {ITEM_TYPE_SOUND, false, false, true},  {ITEM_TYPE_VIDEO, false, false, false},
        {ITEM_TYPE_VIDEO, true, false, true},   {ITEM_TYPE_VIDEO, false, true, true},
        {ITEM_TYPE_SOUND, false, true, true},
    };
    for (const auto& c : cases) {
        MainFrameState fresh;
        state = fresh;
        state.m_nPlayKind = PLAY_KIND_ONLINE;
        state.m_stCurMedia.type = c.itemType;
        state.m_nStateCmd = ID_PLAY;
        // Put straight into the state while the fake session's own percentage stays 0. The rows
        // that play rely on this 50 still being there when the start is decided.
        state.m_fBufferPercent = 50.0f;
        settings.bkPlayVideo = c.bkPlayVideo;
        host.foreground = c.foreground;
        host.session.state = PlaySessionState::Ready;
        host.log.clear();
        Tick();
        EXPECT_EQ(host.Did("play"), c.plays)
            << "type " << c.itemType << " bkplay " << c.bkPlayVideo << " front " << c.foreground;
    }
}

// A progressive play that waits for the file head it fetches on its own shows that download's
// progress on the status line, tick after tick, and the buffering display leaves the line to it.
TEST_F(MainTimerTest, FirstBlockProgressKeepsTheStatusLineWhileThePlayWaitsForIt)
{
    // In phase 1 the progress is shown only while the play waits for its first block; in phase 0
    // it is shown without that wait, but the buffering display does not keep the line.
    struct Case {
        int downloadPhase;
        bool waitsForFirstBlock;
        bool progressShown;
        const char* buffering;
    };
    const Case cases[] = {
        {1, true, true, "buffering, line kept"},
        {1, false, false, "buffering"},
        {0, false, true, "buffering"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "phase " << c.downloadPhase << ", waiting " << c.waitsForFirstBlock);
        state = MainFrameState{};
        state.m_nPlayKind = PLAY_KIND_ONLINE;
        state.m_nDownloadPhase = c.downloadPhase;
        host.session.state = PlaySessionState::Buffering;
        host.session.answersDownload = true;
        host.session.downloadMode = 0;
        host.session.downloadPercent = 37.0f;
        host.session.waitsForFirstBlock = c.waitsForFirstBlock;
        for (int tick = 0; tick < 3; ++tick) {
            // Cleared before each tick, so the progress must be shown anew on all three and not
            // just on the first.
            host.log.clear();
            Tick();
            EXPECT_EQ(host.Did("progress 0 37"), c.progressShown);
            EXPECT_EQ(host.Count(c.buffering), 1);
        }
    }
}

TEST_F(MainTimerTest, BufferedPercentIsKeptOnlyOutsideFullScreenAndCappedAt100)
{
    state.m_nPlayKind = PLAY_KIND_ONLINE;
    state.m_nDownloadPhase = 1;
    host.session.state = PlaySessionState::Buffering;
    // Out of range on purpose: 130 must be stored as 100.
    host.session.bufferPercent = 130.0f;
    Tick();
    EXPECT_FLOAT_EQ(state.m_fBufferPercent, 100.0f);
    EXPECT_TRUE(host.Did("buffering"));

    state.m_bFullScreen = 1;
    // The stored value stays at 100 after this tick, which shows that the 20 was not taken over in
    // full screen.
    host.session.bufferPercent = 20.0f;
    Tick();
    EXPECT_FLOAT_EQ(state.m_fBufferPercent, 100.0f);

    // A local play is never polled for percentages.
    state = MainFrameState{};
    state.m_nPlayKind = PLAY_KIND_LOCAL;
    state.m_nDownloadPhase = 1;
    host.session.bufferPolls = 0;
    Tick();
    EXPECT_EQ(host.session.bufferPolls, 0);
}

// While playing, the light is held for video or a local play if the setting allows it, and
// released for sound. Paused releases it for a local play or a suspended download. An online video
// that is inactive, or paused while still downloading, leaves the light as it is.
TEST_F(MainTimerTest, BacklightWhilePlayingAndPaused)
{
    const struct {
        PlaySessionState sessionState;
        int playKind;
        int itemType;
        bool active;
        bool backlightOn;
        bool suspended;
        const char* expected;  // nullptr: no backlight call
    } cases[] = {
        {PlaySessionState::Playing, PLAY_KIND_ONLINE, ITEM_TYPE_VIDEO, true, true, false, "backlight on"},
        {PlaySessionState::Playing, PLAY_KIND_LOCAL, 0, true, true, false, "backlight on"},
        {PlaySessionState::Playing, PLAY_KIND_ONLINE, ITEM_TYPE_SOUND, true, true, false, "backlight off"},
        {PlaySessionState::Playing, PLAY_KIND_ONLINE, ITEM_TYPE_VIDEO, true, false, false, "backlight off"},
        {PlaySessionState::Playing, PLAY_KIND_ONLINE, ITEM_TYPE_VIDEO, false, true, false, nullptr},
        {PlaySessionState::Paused, PLAY_KIND_LOCAL, 0, true, true, false, "backlight off"},
        {PlaySessionState::Paused, PLAY_KIND_ONLINE, ITEM_TYPE_VIDEO, true, true, true, "backlight off"},
        {PlaySessionState::Paused, PLAY_KIND_ONLINE, ITEM_TYPE_VIDEO, true, true, false, nullptr},
    };
    for (const auto& c : cases) {
        state = MainFrameState{};
        state.m_nPlayKind = c.playKind;
        state.m_stCurMedia.type = c.itemType;
        state.m_bActive = c.active;
        state.m_nStateCmd = ID_STOP;
        settings.backlightOn = c.backlightOn;
        host.session.state = c.sessionState;
        host.session.suspended = c.suspended;
        host.log.clear();
        Tick();
        const bool on = host.Did("backlight on");
        const bool off = host.Did("backlight off");
        SCOPED_TRACE(testing::Message() << "state " << static_cast<int>(c.sessionState) << " kind "
                                        << c.playKind << " type " << c.itemType);
        // No call at all is a different result from switching off, so both entries must be
        // missing.
        if (!c.expected) {
            EXPECT_FALSE(on || off);
        } else {
            EXPECT_TRUE(host.Did(c.expected));
            EXPECT_EQ(on && off, false);
        }
    }
}

TEST_F(MainTimerTest, BacklightGraceEndsAfter50Ticks)
{
    // Without a session the play state cannot make backlight calls, so any "backlight off" here
    // comes from the grace period.
    host.hasSession = false;
    state.m_bBacklightGrace = true;
    TickTimes(49);
    EXPECT_FALSE(host.Did("backlight off"));
    EXPECT_TRUE(state.m_bBacklightGrace);
    Tick();
    EXPECT_EQ(host.Count("backlight off"), 1);
    EXPECT_FALSE(state.m_bBacklightGrace);
    EXPECT_EQ(state.m_nGraceTicks, 0);
    // More than another full period: the light must not be released a second time once the grace
    // flag is down.
    TickTimes(60);
    EXPECT_EQ(host.Count("backlight off"), 1);
}

TEST_F(MainTimerTest, KeySeekIsSentOnTheThirdTickAfterTheLastPress)
{
    host.session.state = PlaySessionState::Paused;
    // Three presses, one every 300 ms: the count goes back to 0 on each.
    for (int press = 0; press < 3; ++press) {
        // Targets 5000, 10000 and 15000; only the last may be sent.
        state.m_nSeekTarget = 5000 * (press + 1);
        state.m_nSeekTicks = 0;
        state.m_bSeekPending = true;
        Tick();  // a tick may fall between presses
    }
    EXPECT_TRUE(host.session.seeks.empty());
    // The tick inside the loop was the first after the last press, this is the second, and the
    // seek goes out on the third.
    Tick();
    EXPECT_TRUE(host.session.seeks.empty());
    // Set just before the sending tick to show that sending the seek clears it.
    state.m_bPlayWhenReady = true;
    Tick();
    EXPECT_EQ(host.session.seeks, (std::vector<int>{15000}));
    EXPECT_FALSE(state.m_bSeekPending);
    EXPECT_FALSE(state.m_bPlayWhenReady);
    EXPECT_TRUE(state.m_bSeeking);
    TickTimes(5);
    EXPECT_EQ(host.session.seeks.size(), 1u);
}

// A refused seek must clear both seek flags. Play resumes only from a pause the user did not ask
// for; a session that is buffering is left alone.
TEST_F(MainTimerTest, RefusedSeekLeavesNoSeekWaitingAndPlaysOnWhatTheKeysPaused)
{
    struct Case {
        const char* what;
        PlaySessionState state;
        bool userPaused;
        bool plays;
    } const cases[] = {
        {"paused by the keys", PlaySessionState::Paused, false, true},
        {"paused by the user", PlaySessionState::Paused, true, false},
        {"buffering", PlaySessionState::Buffering, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.log.clear();
        host.session.seeks.clear();
        host.session.acceptSeek = false;
        host.session.state = c.state;
        state.m_bUserPaused = c.userPaused;
        state.m_bSeekPending = true;
        state.m_nSeekTarget = 20000;
        // The third tick sends the seek, so one refused attempt is expected and no retry.
        TickTimes(3);
        EXPECT_EQ(host.session.seeks, (std::vector<int>{20000}));
        EXPECT_FALSE(state.m_bSeeking);
        EXPECT_FALSE(state.m_bSeekPending);
        EXPECT_EQ(host.Did("play"), c.plays);
    }
}

TEST_F(MainTimerTest, PositionIsShownOnlyWithoutASeekUnderWay)
{
    host.session.state = PlaySessionState::Playing;
    host.session.position = 1234;
    Tick();
    EXPECT_TRUE(host.Did("position 1234"));
    host.log.clear();
    // The session still reports 1234, so only the seek flag can keep it from being shown.
    state.m_bSeeking = true;
    Tick();
    EXPECT_FALSE(host.Did("position 1234"));
}

TEST_F(MainTimerTest, StateButtonShowsStopWhilePlayingOutsideFullScreen)
{
    host.session.state = PlaySessionState::Playing;
    state.m_nStateCmd = ID_PLAY;
    Tick();
    EXPECT_TRUE(host.Did("button 3"));
    host.log.clear();
    // The recording host left the command at ID_PLAY, so the button's absence on the next tick is
    // due to full screen alone.
    state.m_bFullScreen = 1;
    Tick();
    EXPECT_FALSE(host.Did("button 3"));
}

TEST_F(MainTimerTest, IdleTimerIsResetWhileInFrontOrPlaying)
{
    // Paused rather than playing, so that the active flag alone decides about the reset.
    host.session.state = PlaySessionState::Paused;
    Tick();
    EXPECT_FALSE(host.Did("idle reset"));
    state.m_bActive = true;
    Tick();
    EXPECT_TRUE(host.Did("idle reset"));
}

TEST_F(MainTimerTest, WithoutASessionTheRestOfTheTickStillRuns)
{
    host.hasSession = false;
    // With nobody to take it, the pending seek must be dropped by the third tick, and the state
    // must not claim that a seek is under way.
    state.m_bSeekPending = true;
    TickTimes(3);
    EXPECT_EQ(host.Count("traffic"), 3);
    EXPECT_EQ(host.Count("drop timers"), 3);
    EXPECT_FALSE(state.m_bSeekPending);
    EXPECT_FALSE(state.m_bSeeking);
}

}  // namespace

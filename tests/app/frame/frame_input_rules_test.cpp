// The main window's key, seek and volume rules over a fake session, volume and frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/frame/frame_input_rules.h"

namespace {

// Checks the main window's input rules by calling them against recording fakes, with no real
// window or player behind them. The key decisions and seek targets are tested as plain functions
// with tables of cases. The seek, volume and mute rules take the host, which hands out its own
// session and volume and notes each request made of it. Rules that must remember something between
// presses, such as a waiting seek or the soft gain, keep it in the frame state, so the tests check
// that state beside what the fakes recorded. The fixture gives each test a new state and host.
class FakeSession : public IInputSession {
public:
    PlaySessionState GetState() override { return state; }
    bool CanSeekAnywhere() override { return anywhere; }
    bool SeekTo(int ms) override
    {
        // The target is noted before the answer is given, so a refused seek still appears in the
        // list.
        seeks.push_back(ms);
        return acceptSeek;
    }
    void SetSoftGain(int gain) override { gains.push_back(gain); }

    PlaySessionState state = PlaySessionState::Playing;
    bool anywhere = true;
    bool acceptSeek = true;
    std::vector<int> seeks;
    std::vector<int> gains;
};

// CSoftVolume's rules, kept to what these tests need: ten steps, 0 mutes.
class FakeVolume : public IVolume {
public:
    bool Up() override
    {
        // At level 10 the step is refused and the mute flag stays as it was; any step that is
        // taken also unmutes.
        if (level >= 10)
            return false;
        ++level;
        muted = false;
        return true;
    }
    void Down() override
    {
        level = level > 0 ? level - 1 : 0;
        // Mute is worked out anew from the level: going from 1 to 0 mutes, while a step down from
        // a muted 5 gives an unmuted 4.
        muted = level == 0;
    }
    void SetPercent(int percent) override
    {
        // The argument is kept as it came, because the level drops the last digit: 35 becomes
        // level 3. Tests of clamping need the exact value.
        lastPercent = percent;
        level = percent / 10;
        muted = percent <= 3;
    }
    // The level is left alone, so unmuting brings back the old volume and Percent gives the same
    // value while muted.
    void Mute() override { muted = true; }
    void Unmute() override { muted = false; }
    bool IsMuted() const override { return muted; }
    int Percent() const override { return level * 10; }

    int level = 5;
    bool muted = false;
    int lastPercent = -1;
};

class FakeHost : public IInputHost {
public:
    // The pointer is to a member of this host, so it is valid only as long as the host. Clearing
    // hasSession makes it null without losing what the session recorded.
    IInputSession* Session() override { return hasSession ? &session : nullptr; }
    IVolume& Volume() override { return volume; }
    void LeaveFullScreen() override { Log("leave full screen"); }
    // Only noted: the session's state does not change. A test that needs the play to be paused
    // after a pause request must set that state itself.
    void Play() override { Log("play"); }
    void Pause() override { Log("pause"); }
    void ShowTimeText(const std::wstring& text) override { timeText = text; }
    // Kept as a list, so that a slider which was never moved can be told from one moved to 0.
    void SetSliderPosition(float percent) override { slider.push_back(percent); }
    void ShowVolume(int percent) override { shownVolume = percent; }
    // Reads the flag that ShowMuted writes. A test can set it beforehand to stand for a panel
    // whose display differs from the volume.
    bool PanelShowsMuted() override { return panelMuted; }
    void ShowMuted(bool muted) override { panelMuted = muted; }

    void Log(std::string what) { log.push_back(std::move(what)); }

    FakeSession session;
    FakeVolume volume;
    bool hasSession = true;
    std::vector<std::string> log;
    std::wstring timeText;
    std::vector<float> slider;
    int shownVolume = -1;
    bool panelMuted = false;
};

// ---- keys

struct KeyCase {
    const char* name;
    UINT key;
    KeyContext context;
    KeyDecision expected;
};

// The defaults describe an online play in a normal window with no list shown and nothing buffered,
// so a table row names only what differs from that.
KeyContext In(PlaySessionState state, bool fullScreen = false, bool local = false, bool list = false,
              float buffered = 0.0f)
{
    return KeyContext{state, fullScreen, local, list, buffered};
}

TEST(FrameKeyRules, EachKeyInEachState)
{
    using S = PlaySessionState;
    using A = KeyAction;
    // The second value of an expected decision is true only for 1 and 7 pressed while playing; 1
    // on a paused play gives the same action with false. The buffer matters to an online play that
    // is buffering or ready, whereas a local one starts from ready with 0 buffered.
    const KeyCase cases[] = {
        {"enter buffering online, nothing buffered", VK_RETURN, In(S::Buffering), {A::None, false}},
        {"enter buffering online, some buffered", VK_RETURN, In(S::Buffering, false, false, false, 2.0f), {A::Play, false}},
        {"action paused local", VK_TACTION, In(S::Paused, false, true), {A::Play, false}},
        // A paused online play had its data; the reader may hold all that is left of it.
        {"action paused online, nothing buffered", VK_TACTION, In(S::Paused), {A::Play, false}},
        {"enter ready online, nothing buffered", VK_RETURN, In(S::Ready), {A::None, false}},
        {"action ready local", VK_TACTION, In(S::Ready, false, true), {A::Play, false}},
        {"action playing", VK_TACTION, In(S::Playing, true), {A::UserPause, false}},
        {"enter idle", VK_RETURN, In(S::Idle), {A::None, false}},
        {"enter stopping", VK_RETURN, In(S::Stopping), {A::None, false}},
        {"left", VK_LEFT, In(S::Playing), {A::SeekBack, false}},
        {"right", VK_RIGHT, In(S::Paused), {A::SeekForward, false}},
        {"up", VK_UP, In(S::Playing), {A::VolumeUp, false}},
        {"down", VK_DOWN, In(S::Idle), {A::VolumeDown, false}},
        {"up while the list shows", VK_UP, In(S::Idle, false, false, true), {A::None, false}},
        {"down while the list shows", VK_DOWN, In(S::Idle, false, false, true), {A::None, false}},
        {"0", 0x30, In(S::Playing, true), {A::AskExit, false}},
        {"1 playing", 0x31, In(S::Playing), {A::LocalPlay, true}},
        {"1 paused", 0x31, In(S::Paused), {A::LocalPlay, false}},
        {"1 full screen", 0x31, In(S::Playing, true), {A::None, false}},
        {"7 playing", 0x37, In(S::Playing), {A::RecentList, true}},
        {"7 full screen", 0x37, In(S::Playing, true), {A::None, false}},
        {"3 local", 0x33, In(S::Playing, false, true), {A::PreviousFile, false}},
        {"9 local paused", 0x39, In(S::Paused, false, true), {A::NextFile, false}},
        {"9 online", 0x39, In(S::Playing), {A::None, false}},
        {"3 local full screen", 0x33, In(S::Playing, true, true), {A::None, false}},
        {"star", VK_TSTAR, In(S::Buffering), {A::FullScreen, false}},
        {"pound", VK_TPOUND, In(S::Idle), {A::ToggleMute, false}},
        {"another digit", 0x35, In(S::Playing), {A::None, false}},
    };
    for (const KeyCase& c : cases)
        EXPECT_EQ(DecideKey(c.key, c.context), c.expected) << c.name;
}

TEST(FrameKeyRules, OnlyTheFirstSoftKeyPausesAndOnlyAPlayingPlay)
{
    EXPECT_TRUE(HotKeyPauses(VK_TSOFT1, PlaySessionState::Playing));
    EXPECT_FALSE(HotKeyPauses(VK_TSOFT1, PlaySessionState::Paused));
    EXPECT_FALSE(HotKeyPauses(VK_TSOFT2, PlaySessionState::Playing));
}

TEST(FrameKeyRules, ContextComesFromTheFrameState)
{
    MainFrameState state;
    state.m_bFullScreen = 1;
    state.m_nPlayKind = PLAY_KIND_LOCAL;
    state.m_fBufferPercent = 12.5f;
    // Whether the list shows is passed in separately, as is the session's state; the other values
    // are read from the frame state. 12.5 has an exact float form, so it can be compared for
    // equality.
    const KeyContext context = KeyContextOf(state, PlaySessionState::Paused, true);
    EXPECT_EQ(context.state, PlaySessionState::Paused);
    EXPECT_TRUE(context.fullScreen);
    EXPECT_TRUE(context.localPlay);
    EXPECT_TRUE(context.listShown);
    EXPECT_EQ(context.bufferPercent, 12.5f);
}

// ---- seek targets

TEST(FrameSeekRules, KeySeekPositions)
{
    // A key moves 5 s, and the limits apply in a fixed order: the 5 s floor going back, then 1 s
    // before a known end, then zero. Back from 1000 in a 2000 ms clip gives -4000, raised to 5000,
    // cut to 1000. Forward in 800 ms the end limit is -200, hence 0. The last case would overflow
    // an int and stops at its maximum.
    struct Case {
        int position, duration;
        bool forward;
        int expected;
    } const cases[] = {
        {7000, 60000, false, 5000},   // not 2 s: never before 5 s
        {3000, 60000, false, 5000},
        {20000, 60000, false, 15000},
        {20000, 60000, true, 25000},
        {57000, 60000, true, 59000},  // inside the play, 1 s before its end
        {1000, 2000, false, 1000},    // a 2 s clip: the 5 s floor would lie past its end
        {500, 800, true, 0},
        {600000, 0, true, 605000},    // unknown length: no end to keep to
        {2147480000, 0, true, 2147483647},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeySeekPosition(c.position, c.forward, c.duration), c.expected)
            << c.position << (c.forward ? " forward in " : " back in ") << c.duration;
}

TEST(FrameSeekRules, LocalSliderTargetsAreClampedAndExactForLongFiles)
{
    const int sevenHours = 7 * 3600 * 1000;
    EXPECT_EQ(LocalSliderTarget(50, sevenHours), sevenHours / 2);
    // 99 times 25200000 is 2494800000, more than a 32-bit int holds, so the product needs a wider
    // type or an earlier division.
    EXPECT_EQ(LocalSliderTarget(99, sevenHours), 24948000);
    EXPECT_EQ(LocalSliderTarget(100, sevenHours), sevenHours);
    EXPECT_EQ(LocalSliderTarget(150, sevenHours), sevenHours);
    EXPECT_EQ(LocalSliderTarget(-5, sevenHours), 0);
    EXPECT_EQ(LocalSliderTarget(40, 0), 0);
    EXPECT_EQ(LocalSliderTarget(40, -1), 0);
}

TEST(FrameSeekRules, OnlineSliderTargets)
{
    // The duration is in seconds but the target in milliseconds. Half of 1200 s is 600 s, past the
    // limit, and becomes 420 s; 37% is 444 s and is kept. The 10 s floor gives way to the end of a
    // shorter clip, and 150% is cut to the end.
    struct Case {
        int percent, durationSec;
        bool anywhere;
        int expected;
    } const cases[] = {
        {50, 600, true, 300000},
        {50, 1200, false, 420000},  // past 450 s without the whole index
        {37, 1200, false, 444000},
        {1, 300, true, 10000},      // 3 s becomes 10 s
        {0, 0, true, 10000},        // no duration: nothing to divide, the 10 s floor
        {100, 8, true, 8000},       // a clip shorter than 10 s: its end
        {150, 600, true, 600000},
        {100, 25200, true, 25200000},  // seven hours
    };
    for (const Case& c : cases)
        EXPECT_EQ(OnlineSliderTarget(c.percent, c.durationSec, c.anywhere), c.expected)
            << c.percent << "% of " << c.durationSec << " s";
}

// ---- seeks through the host

class FrameInputRulesTest : public testing::Test {
protected:
    FrameInputRulesTest()
    {
        // A seekable play of 60 s at 20 s: one key press leads to 15 s or 25 s, clear of the
        // limits at both ends.
        state.m_bSeekable = 1;
        state.m_nDuration = 60000;
        state.m_nPosition = 20000;
    }
    void Local() { state.m_nPlayKind = PLAY_KIND_LOCAL; }
    void Online(int mode)
    {
        state.m_nPlayKind = PLAY_KIND_ONLINE;
        state.m_stCurMedia.mode = mode;
        state.m_stCurMedia.type = ITEM_TYPE_VIDEO;
        // Taken over in seconds at the moment of the call. A test that changes m_nDuration
        // afterwards leaves the media's own duration at 60.
        state.m_stCurMedia.duration = state.m_nDuration / 1000;
    }

    MainFrameState state;
    FakeHost host;
};

TEST_F(FrameInputRulesTest, LocalKeySeekGoesAtOnceAndPlaysAPausedPlay)
{
    Local();
    host.session.state = PlaySessionState::Paused;
    state.m_bFullScreen = 1;
    SeekByKey(state, host, false);
    EXPECT_EQ(state.m_nPosition, 15000);
    EXPECT_EQ(host.session.seeks, (std::vector<int>{15000}));
    // Both requests go to one log, so this also checks their order: full screen is left before the
    // play starts. The seek is recorded elsewhere, and its place between them is not checked.
    EXPECT_EQ(host.log, (std::vector<std::string>{"leave full screen", "play"}));
    EXPECT_EQ(host.timeText, L"00:15/01:00");
    ASSERT_EQ(host.slider.size(), 1u);
    // 15000 of 60000 ms is 25 percent.
    EXPECT_FLOAT_EQ(host.slider[0], 25.0f);
    EXPECT_FALSE(state.m_bSeekPending);
}

TEST_F(FrameInputRulesTest, OnlineKeySeeksWaitForTheTickAndPausePlaying)
{
    Online(MEDIA_MODE_PROGRESSIVE);
    state.m_nDuration = 1200000;
    state.m_nPosition = 475000;
    host.session.anywhere = false;
    host.session.state = PlaySessionState::Playing;
    state.m_nPosition = 440000;
    SeekByKey(state, host, true);
    EXPECT_EQ(host.log, (std::vector<std::string>{"pause"}));
    // The press only stores the target and marks it as pending, with the tick count at 0; nothing
    // has reached the session yet.
    EXPECT_TRUE(host.session.seeks.empty());
    EXPECT_TRUE(state.m_bSeekPending);
    EXPECT_EQ(state.m_nSeekTicks, 0);
    // 445 s is still below the limit; the next press reaches 450 s, sent as 420 s.
    EXPECT_EQ(state.m_nSeekTarget, 445000);
    SeekByKey(state, host, true);
    EXPECT_EQ(state.m_nPosition, 450000);
    // Landing on exactly 450000 keeps that value as the target. The replacement by 420000 shows
    // only in the next test, where the press lands on 454000.
    EXPECT_EQ(state.m_nSeekTarget, 450000);
    state.m_nPosition = 475000;
    SeekByKey(state, host, true);
    EXPECT_EQ(state.m_nPosition, 475000) << "ignored from 450 s on without the whole index";
}

TEST_F(FrameInputRulesTest, OnlineKeySeekPastTheLimitIsSentAs420Seconds)
{
    Online(MEDIA_MODE_PROGRESSIVE);
    state.m_nDuration = 1200000;
    state.m_nPosition = 449000;
    host.session.anywhere = false;
    SeekByKey(state, host, true);
    // The press is accepted because it starts below 450 s. The position keeps the place the key
    // reached, while the target holds the different place to be sent.
    EXPECT_EQ(state.m_nPosition, 454000);
    EXPECT_EQ(state.m_nSeekTarget, 420000);
}

TEST_F(FrameInputRulesTest, KeySeeksAreIgnoredWhenThePlayCannotSeek)
{
    struct Case {
        const char* name;
        void (*set)(MainFrameState&);
    } const cases[] = {
        {"live", [](MainFrameState& s) { s.m_stCurMedia.mode = MEDIA_MODE_LIVE; }},
        {"not seekable", [](MainFrameState& s) { s.m_bSeekable = 0; }},
        {"seeking", [](MainFrameState& s) { s.m_bSeeking = true; }},
    };
    for (const Case& c : cases) {
        // Each case works on its own copy and its own host, so neither a flag nor a log entry can
        // carry over to the next.
        MainFrameState s = state;
        s.m_nPlayKind = PLAY_KIND_ONLINE;
        s.m_stCurMedia.mode = MEDIA_MODE_PROGRESSIVE;
        // Must come after the mode is set above, or the live case would be overwritten with the
        // progressive mode.
        c.set(s);
        FakeHost h;
        SeekByKey(s, h, true);
        EXPECT_EQ(s.m_nPosition, 20000) << c.name;
        EXPECT_FALSE(s.m_bSeekPending) << c.name;
        // An ignored press must not pause the play either, since no seek would follow to resume
        // it.
        EXPECT_TRUE(h.log.empty()) << c.name;
    }
}

TEST_F(FrameInputRulesTest, KeySeekWithoutADurationMovesNoSlider)
{
    Local();
    state.m_nDuration = 0;
    SeekByKey(state, host, true);
    EXPECT_EQ(state.m_nPosition, 25000);
    // With no known length the text leaves out the total, and there is nothing to work out a
    // slider percentage from.
    EXPECT_EQ(host.timeText, L"00:25");
    EXPECT_TRUE(host.slider.empty());
}

TEST_F(FrameInputRulesTest, LocalSliderSeekOfASevenHourFileIsExact)
{
    Local();
    state.m_nDuration = 7 * 3600 * 1000;
    host.session.state = PlaySessionState::Paused;
    SeekBySlider(state, host, 99);
    EXPECT_EQ(host.session.seeks, (std::vector<int>{24948000}));
    EXPECT_EQ(host.log, (std::vector<std::string>{"play"}));
    SeekBySlider(state, host, 150);
    EXPECT_EQ(host.session.seeks.back(), 7 * 3600 * 1000);
}

TEST_F(FrameInputRulesTest, LocalSliderSeekWithoutADurationDoesNothing)
{
    Local();
    state.m_nDuration = 0;
    SeekBySlider(state, host, 50);
    // LocalSliderTarget answers 0 for a missing duration. Sending that would jump to the start, so
    // the rule has to stop before it seeks.
    EXPECT_TRUE(host.session.seeks.empty());
}

TEST_F(FrameInputRulesTest, OnlineSliderSeekWhileASeekWaitsPutsTheSliderBack)
{
    Online(MEDIA_MODE_PROGRESSIVE);
    state.m_fBufferPercent = 0.0f;
    state.m_nSeekTarget = 30000;
    SeekBySlider(state, host, 80);
    EXPECT_TRUE(host.session.seeks.empty());
    ASSERT_EQ(host.slider.size(), 1u);
    // The slider returns to the stored target, 30000 of 60000 ms, and not to the 80 percent asked
    // for.
    EXPECT_FLOAT_EQ(host.slider[0], 50.0f);

    // Without a duration the slider is left alone rather than divided by zero.
    state.m_stCurMedia.duration = 0;
    // The first call left its 50 here; without clearing it the check below could not show that the
    // second call moved nothing.
    host.slider.clear();
    SeekBySlider(state, host, 80);
    EXPECT_TRUE(host.slider.empty());
}

TEST_F(FrameInputRulesTest, OnlineSliderSeekMarksSeekingWhenTheSessionTakesIt)
{
    Online(MEDIA_MODE_PROGRESSIVE);
    state.m_fBufferPercent = 30.0f;
    state.m_bPlayWhenReady = true;
    // Keys whose seek still waits: the slider's seek replaces theirs.
    state.m_bSeekPending = true;
    state.m_nSeekTarget = 25000;
    SeekBySlider(state, host, 1);
    // 1% of 60 s is 0.6 s, which the floor raises to 10 s.
    EXPECT_EQ(host.session.seeks, (std::vector<int>{10000}));
    EXPECT_TRUE(state.m_bSeeking);
    EXPECT_FALSE(state.m_bPlayWhenReady);
    // Were the mark left set, the waiting key seek to 25000 could still go out after this one.
    EXPECT_FALSE(state.m_bSeekPending);

    // Cleared by hand so that the final check sees what the refused seek did, not what the
    // accepted one left.
    state.m_bSeeking = false;
    host.session.acceptSeek = false;
    SeekBySlider(state, host, 50);
    // The target is stored even when the session refuses, here half of 60 s; only the seeking mark
    // depends on its answer.
    EXPECT_EQ(state.m_nSeekTarget, 30000);
    EXPECT_FALSE(state.m_bSeeking);
}

// ---- volume

TEST_F(FrameInputRulesTest, UpAtTheTopRaisesTheGainToTwentyAndDownLowersTheGainFirst)
{
    host.volume.level = 10;
    for (int i = 0; i < 25; ++i)
        ChangeVolumeByKey(state, host, true);
    EXPECT_EQ(state.m_nSoftGain, kMaxSoftGain);
    // Of the 25 presses the last five find the gain at its maximum and send nothing to the
    // session.
    EXPECT_EQ(host.session.gains.size(), 20u);
    EXPECT_EQ(host.session.gains.back(), 20);
    EXPECT_EQ(host.shownVolume, 100);

    ChangeVolumeByKey(state, host, false);
    EXPECT_EQ(state.m_nSoftGain, 19);
    EXPECT_EQ(host.volume.level, 10) << "the device volume stays until the gain is gone";
    for (int i = 0; i < 19; ++i)
        ChangeVolumeByKey(state, host, false);
    // One press took the gain from 20 to 19 and these 19 took it to 0, with the device still at
    // 10. Only the next press lowers the device.
    EXPECT_EQ(state.m_nSoftGain, 0);
    EXPECT_EQ(host.volume.level, 10);
    ChangeVolumeByKey(state, host, false);
    EXPECT_EQ(host.volume.level, 9);
    EXPECT_EQ(host.shownVolume, 90);
}

TEST_F(FrameInputRulesTest, VolumeKeysKeepThePanelsMuteDisplayInStep)
{
    host.volume.level = 1;
    ChangeVolumeByKey(state, host, false);
    EXPECT_TRUE(host.volume.muted);
    EXPECT_TRUE(host.panelMuted);
    EXPECT_EQ(host.shownVolume, 0);
    ChangeVolumeByKey(state, host, true);
    // The step from 0 to 1 unmutes the volume, and the panel is brought along although nobody
    // pressed mute.
    EXPECT_FALSE(host.panelMuted);
    EXPECT_EQ(host.shownVolume, 10);
}

TEST_F(FrameInputRulesTest, ThePanelsKnobDropsTheGainAndIsClamped)
{
    state.m_nSoftGain = 7;
    SetVolumeFromPanel(state, host, 250);
    EXPECT_EQ(state.m_nSoftGain, 0);
    EXPECT_EQ(host.session.gains, (std::vector<int>{0}));
    // 250 is clamped before the volume sees it.
    EXPECT_EQ(host.volume.lastPercent, 100);
    SetVolumeFromPanel(state, host, 2);
    // The volume itself mutes at 2 percent, so the panel has to be updated from the volume after
    // the change.
    EXPECT_TRUE(host.panelMuted);
    EXPECT_EQ(host.session.gains.size(), 1u) << "no gain to drop the second time";
}

TEST_F(FrameInputRulesTest, MuteToggleAndTheOneWayCommands)
{
    ToggleMute(host);
    EXPECT_TRUE(host.volume.muted);
    EXPECT_TRUE(host.panelMuted);
    // Asking for mute while already muted changes nothing, unlike a second toggle.
    SetMute(host, true);
    EXPECT_TRUE(host.volume.muted);
    ToggleMute(host);
    EXPECT_FALSE(host.volume.muted);
    EXPECT_FALSE(host.panelMuted);
    // The panel switched its own display before the command came: it is put right.
    host.panelMuted = true;
    // The volume is already unmuted here, so a rule that returned early on that ground would leave
    // the panel wrong.
    SetMute(host, false);
    EXPECT_FALSE(host.panelMuted);
}

TEST_F(FrameInputRulesTest, WithoutASessionTheRulesStillShowWhatTheyCan)
{
    Local();
    host.hasSession = false;
    host.volume.level = 10;
    ChangeVolumeByKey(state, host, true);
    // The gain is counted in the frame state even with no session to receive it.
    EXPECT_EQ(state.m_nSoftGain, 1);
    SeekBySlider(state, host, 50);
    SeekByKey(state, host, true);
    // The key moves from 20000, which shows that the slider call before it left the position
    // alone; had it moved to half, this would be 35000.
    EXPECT_EQ(state.m_nPosition, 25000);
}

}  // namespace

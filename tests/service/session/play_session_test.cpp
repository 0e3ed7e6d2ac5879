/*
 * Checks the rules of a play session on fake players, hub, download task and clock, so that each
 * step happens when the test asks for it. A test opens a play, usually delivers the stream info
 * that ends the Opening state, then pushes data, sends events through OnMessage or moves the
 * clock, and finally ends the source. What the session did shows in its state, in the calls the
 * fakes counted and in the messages the window received. Posted messages reach the window only
 * when the loop is pumped, so counts are read after a pump. A session takes a new Open only after
 * the previous play has fully ended, which is why tests with several plays finish each one first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <filesystem>

#include "media/input/mem_stream.h"
#include "tests/support/temp_dir.h"
#include "tests/service/session_test_fixture.h"

namespace sessiontest {

// Defined outside the unnamed namespace to give it external linkage. Moved into that namespace it
// would become a separate object, invisible to other source files.
std::atomic<bool> g_insideEndHandler{false};

namespace {

// ---------------------------------------------------------------- a local play from open to end

TEST_F(SessionTest, LocalPlayRunsFromOpenToResult)
{
    ASSERT_TRUE(OpenLocal());
    // Open only starts the source; the play stays in this state until the stream info arrives.
    EXPECT_EQ(session->GetState(), PlaySessionState::Opening);
    ASSERT_EQ(media.players.size(), 1u);
    EXPECT_EQ(media.players[0]->file, L"/media/clip.mp4");

    DeliverStreamInfo();
    ASSERT_NE(lastSync, nullptr);
    EXPECT_EQ(media.players[0]->sync, lastSync) << "the player must hear pause and seek events";
    ASSERT_TRUE(window.OpenedStream().has_value());
    EXPECT_EQ(window.OpenedDurationMs(), 10000);
    EXPECT_EQ(window.OpenedStream()->nSampleRate, 44100);
    // A local play starts at once.
    EXPECT_EQ(session->GetState(), PlaySessionState::Playing);

    EndSource(0, AVSRC_OK, 9960);
    EXPECT_EQ(session->GetState(), PlaySessionState::Stopped);
    ASSERT_TRUE(window.HasResult());
    EXPECT_EQ(*window.Result(), (PlayResult{0, 0, 0}));
    const PlayStatRecord stat = session->GetPlayStat();
    EXPECT_EQ(stat.MODE, 2);
    // The 10,000 ms of the stream info in whole seconds, not the 9,960 ms at which the source
    // ended.
    EXPECT_EQ(stat.DURATION, 10);
    EXPECT_EQ(stat.SIZE, 250);
    EXPECT_EQ(stat.STOP, STOP_SOURCE_ENDED);
    // The end of the play closes the output once. A live play differs: it keeps its outputs from
    // one segment to the next.
    EXPECT_EQ(media.audio->closes, 1);

    // The next play opens without waiting.
    EXPECT_TRUE(OpenLocal());
}

// The source fails before any stream info came. Its code becomes the first field of the result,
// the two network fields stay zero, and the session is free for another play.
TEST_F(SessionTest, EndCodeOfTheSourceBecomesTheResult)
{
    ASSERT_TRUE(OpenLocal());
    EndSource(0, AVSRC_ERR_OPEN);
    ASSERT_TRUE(window.HasResult());
    EXPECT_EQ(*window.Result(), (PlayResult{AVSRC_ERR_OPEN, 0, 0}));
    EXPECT_EQ(session->GetState(), PlaySessionState::Stopped);
    EXPECT_TRUE(OpenLocal());
}

// A play occupies the session until its source has ended, not just until Stop was called. A
// refused Open must leave the running play as it was, which the state check in between shows.
TEST_F(SessionTest, OpenIsRefusedAtOnceWhileAPlayRuns)
{
    ASSERT_TRUE(OpenLocal());
    DeliverStreamInfo();
    EXPECT_FALSE(OpenLocal());
    EXPECT_EQ(session->GetState(), PlaySessionState::Playing);
    session->Stop();
    EXPECT_FALSE(OpenLocal()) << "still stopping";
    EndSource(0, AVSRC_OK);
    EXPECT_TRUE(OpenLocal());
}

// The end is handled while the player is still reporting it, so deleting the player there would
// destroy an object in the middle of its own call. The session keeps it until the next window
// tick.
TEST_F(SessionTest, PlayersAreDeletedOnlyAfterTheEndHandlerReturned)
{
    ASSERT_TRUE(OpenLocal());
    DeliverStreamInfo();
    EndSource(0, AVSRC_OK);
    EXPECT_FALSE(media.players[0]->destroyed);
    window.Tick();
    EXPECT_TRUE(media.players[0]->destroyed);
    EXPECT_FALSE(media.players[0]->destroyedInsideEnd);
}

// Neither call may leave the session in a state that looks like a running play, because the Open
// that follows would then be refused.
TEST_F(SessionTest, PlayAndPauseOutsideAPlayChangeNothing)
{
    session->Play();
    session->Pause();
    EXPECT_EQ(session->GetState(), PlaySessionState::Idle);
    EXPECT_TRUE(OpenLocal());
}

// ---------------------------------------------------------------- open failures

struct OpenFailureCase {
    const char* name;
    // Receives the fakes as arguments because the table is built before any fixture exists; the
    // test calls it on its own hub and media.
    std::function<void(FakeHub&, FakeMedia&)> arrange;
    // The open type handed to Open; 9 stands for one that the session does not know.
    int type;
    UINT message;  // 0: none
};

void PrintTo(const OpenFailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class OpenFailureTest : public SessionTest, public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(OpenFailureTest, FailsIntoStoppedAndTheNextOpenDoesNotBlock)
{
    const OpenFailureCase& c = GetParam();
    c.arrange(hub, media);
    // Fills in a valid mode where the case left it at 0, so that the open fails for the arranged
    // reason. The 3 of UnknownMode is kept.
    hub.item.mode = hub.item.mode == 0 ? MEDIA_MODE_PROGRESSIVE : hub.item.mode;
    EXPECT_FALSE(session->Open(L"/seeds/item.kxs", c.type, false, 0));
    loop.Pump();
    EXPECT_EQ(session->GetState(), PlaySessionState::Stopped);
    // The caller already learns of the failure from Open's return value, so no play result may
    // follow it.
    EXPECT_EQ(Count(WM_PLAYBACK_RESULT), 0);
    // Both messages are checked in each case: the expected one must come once and the other not at
    // all. A case with message 0 matches neither, so both counts must be zero.
    for (UINT message : {WM_SEED_INVALID, WM_PLAYER_TOO_OLD}) {
        EXPECT_EQ(Count(message), message == c.message ? 1 : 0) << std::hex << message;
    }
    // Undoes the one fault that would also break a local play. The hub faults are left in place,
    // since a local open must not depend on the hub.
    media.playersStart = true;
    EXPECT_TRUE(OpenLocal());
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenFailureTest,
    ::testing::Values(
        OpenFailureCase{"MissingSeedFile", [](FakeHub& h, FakeMedia&) { h.seedOk = false; }, OPEN_SEED_FILE,
                        WM_SEED_INVALID},
        OpenFailureCase{"VersionTooOld", [](FakeHub& h, FakeMedia&) { h.item.ver = 2; }, OPEN_SEED_FILE,
                        WM_PLAYER_TOO_OLD},
        OpenFailureCase{"UnknownMode", [](FakeHub& h, FakeMedia&) { h.item.mode = 3; }, OPEN_CURRENT_ITEM, 0},
        OpenFailureCase{"NoCurrentItem", [](FakeHub& h, FakeMedia&) { h.hasItem = false; }, OPEN_CURRENT_ITEM, 0},
        OpenFailureCase{"UnknownType", [](FakeHub&, FakeMedia&) {}, 9, 0},
        OpenFailureCase{"LocalSourceDoesNotStart", [](FakeHub&, FakeMedia& m) { m.playersStart = false; },
                        OPEN_LOCAL_FILE, 0}),
    [](const ::testing::TestParamInfo<OpenFailureCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- Stop in each state

struct StopCase {
    const char* name;
    PlaySessionState state;
};

void PrintTo(const StopCase& c, std::ostream* out)
{
    *out << c.name;
}

class StopTest : public SessionTest, public ::testing::WithParamInterface<StopCase> {
protected:
    // Brings a progressive play into the state.
    void Reach(PlaySessionState state)
    {
        // A fatal assertion here leaves only this helper, not the test that called it.
        ASSERT_TRUE(OpenOnline(MEDIA_MODE_PROGRESSIVE));
        if (state == PlaySessionState::Opening)
            return;
        DeliverStreamInfo();
        float percent = 0;
        // Opened has no case of its own, because the stream info alone leads there.
        switch (state) {
        case PlaySessionState::Buffering:
            // Asking for the percentage is what moves the state. Nothing is buffered, so the
            // answer is 0 and the play starts buffering.
            session->GetBufferPercent(819200, &percent);
            break;
        case PlaySessionState::Ready:
            // 30,000 of 819,200 bytes are about 3.7 %, above the 3 % at which a play becomes
            // ready.
            PushContinuation(30000, 0);
            session->GetBufferPercent(819200, &percent);
            break;
        case PlaySessionState::Paused:
            session->Pause();
            break;
        case PlaySessionState::Playing:
            session->Play();
            break;
        default:
            break;
        }
        ASSERT_EQ(session->GetState(), state);
    }
};

TEST_P(StopTest, StopsDownloadAndSourceAndEndsWithResult)
{
    Reach(GetParam().state);
    // The task may have its Stop called more than once, so the test only asks that the count
    // grows. The player's Stop, by contrast, must come exactly once.
    const int stopsBefore = task->stops;
    session->Stop();
    EXPECT_EQ(session->GetState(), PlaySessionState::Stopping);
    EXPECT_EQ(media.players[0]->stops, 1);
    EXPECT_GT(task->stops, stopsBefore);
    session->Stop();
    EXPECT_EQ(media.players[0]->stops, 1) << "a second Stop does nothing";
    EndSource(0, AVSRC_OK);
    // Stop only asks for the end; the play reaches Stopped, posts its result and records its
    // statistics when the source reports that it has ended.
    EXPECT_EQ(session->GetState(), PlaySessionState::Stopped);
    ASSERT_TRUE(window.HasResult());
    EXPECT_EQ(*window.Result(), (PlayResult{0, 0, 0}));
    ASSERT_EQ(hub.stats.size(), 1u);
    EXPECT_EQ(hub.stats[0].STOP, STOP_BY_USER);
    EXPECT_TRUE(task->destroyed);
}

INSTANTIATE_TEST_SUITE_P(States, StopTest,
                         ::testing::Values(StopCase{"Opening", PlaySessionState::Opening},
                                           StopCase{"Opened", PlaySessionState::Opened},
                                           StopCase{"Buffering", PlaySessionState::Buffering},
                                           StopCase{"Ready", PlaySessionState::Ready},
                                           StopCase{"Paused", PlaySessionState::Paused},
                                           StopCase{"Playing", PlaySessionState::Playing}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// Covers a session that never played and one whose play is over. In the second part the queue is
// emptied before the messages are counted, so a difference afterwards can only come from the extra
// Stop.
TEST_F(SessionTest, StopWhenNoPlayRunsDoesNothing)
{
    session->Stop();
    EXPECT_EQ(session->GetState(), PlaySessionState::Idle);
    ASSERT_TRUE(OpenLocal());
    EndSource(0, AVSRC_OK);
    loop.Pump();
    const auto messages = window.Messages().size();
    session->Stop();
    loop.Pump();
    EXPECT_EQ(session->GetState(), PlaySessionState::Stopped);
    EXPECT_EQ(window.Messages().size(), messages);
}

TEST_F(SessionTest, StopOfALivePlayBetweenSegmentsEndsThePlayItself)
{
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_LIVE));
    DeliverStreamInfo();
    EndSource(0, AVSRC_OK);  // player 1 takes the queued stream of slot 1
    ASSERT_EQ(media.players[1]->starts, 1);
    EndSource(1, AVSRC_OK);  // nothing queued: no source runs now
    EXPECT_FALSE(window.HasResult());
    // With no source running, no end report will ever arrive to finish the play. Stop has to do
    // that itself, or the session would stay in Stopping and refuse the next Open.
    session->Stop();
    loop.Pump();
    EXPECT_EQ(session->GetState(), PlaySessionState::Stopped);
    ASSERT_TRUE(window.HasResult());
    EXPECT_TRUE(OpenLocal());
}

// ---------------------------------------------------------------- seek rule

TEST_F(SessionTest, SeeksCloserThan500MsToTheLastTargetAreRefusedWhileThePlayIsThere)
{
    ASSERT_TRUE(OpenLocal());
    DeliverStreamInfo();
    // Before the first seek the reference point is the start, so 400 is only 400 ms away and is
    // refused.
    EXPECT_FALSE(session->SeekTo(400));
    EXPECT_TRUE(session->SeekTo(600));
    EXPECT_EQ(media.players[0]->position, 600) << "a local play shows the target at once";
    // The distance must exceed 500 ms: from 600, the target 1100 is exactly 500 away and is
    // refused, while 1101 is accepted. The refused target does not become the new reference.
    EXPECT_FALSE(session->SeekTo(1100));
    EXPECT_TRUE(session->SeekTo(1101));
    EXPECT_EQ(media.players[0]->seeks, (std::vector<int>{600, 1101}));
    // Once the play has gone on from there, the same point again is a seek like any other.
    media.players[0]->position = 4000;
    EXPECT_TRUE(session->SeekTo(1101));
    EXPECT_EQ(media.players[0]->seeks, (std::vector<int>{600, 1101, 1101}));
}

// The refusal must happen in the session: the player may not see the request at all.
TEST_F(SessionTest, EverySeekOfALivePlayIsRefused)
{
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_LIVE));
    DeliverStreamInfo();
    EXPECT_FALSE(session->SeekTo(5000));
    EXPECT_TRUE(media.players[0]->seeks.empty());
}

// ---------------------------------------------------------------- position

TEST_F(SessionTest, ASeekToTheStartShowsTheStartNotTheTimeBeforeIt)
{
    ASSERT_TRUE(OpenLocal());
    DeliverStreamInfo();
    ASSERT_TRUE(session->SeekTo(20000));
    media.players[0]->position = 20500;
    ASSERT_EQ(session->UpdatePosition(), 20500);
    // Zero is a real position here and must not be taken for a missing one, or the display would
    // stay at 20,500.
    ASSERT_TRUE(session->SeekTo(0));
    EXPECT_EQ(session->UpdatePosition(), 0);
}

TEST_F(SessionTest, ThePlayedTimeRecordedIsWhereTheSourceEnded)
{
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_PROGRESSIVE));
    DeliverStreamInfo();
    media.players[0]->position = 4000;
    ASSERT_EQ(session->UpdatePosition(), 4000);
    session->Stop();
    // The end report carries the final position, which replaces the 4,000 ms of the last poll.
    // 7,400 ms are recorded as 7 whole seconds.
    EndSource(0, AVSRC_OK, 7400);  // the last poll came before the play went on to 7.4 s
    ASSERT_EQ(hub.stats.size(), 1u);
    EXPECT_EQ(hub.stats[0].PLAYDUR, 7);
}

// ---------------------------------------------------------------- buffer rule

struct BufferCase {
    const char* name;
    int bufferedBytes;
    // The buffer size in bytes against which the percentage is worked out.
    std::int64_t bufferSetting;
    PlaySessionState expected;
};

void PrintTo(const BufferCase& c, std::ostream* out)
{
    *out << c.name;
}

class BufferRuleTest : public SessionTest, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(BufferRuleTest, MovesAnOpenedPlayByThePercentage)
{
    const BufferCase& c = GetParam();
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_PROGRESSIVE));
    DeliverStreamInfo();
    ASSERT_EQ(session->GetState(), PlaySessionState::Opened);
    // A case with 0 bytes must push nothing at all, so that the stream is really empty.
    if (c.bufferedBytes > 0) {
        ASSERT_EQ(PushContinuation(c.bufferedBytes, 0), 1);
    }
    float percent = -1;
    // The call that answers the percentage also applies the buffer rule, so no timer is needed
    // here.
    ASSERT_TRUE(session->GetBufferPercent(c.bufferSetting, &percent));
    EXPECT_EQ(session->GetState(), c.expected);
    loop.Pump();
    // A move posts the message of the state it enters and not the other one.
    EXPECT_EQ(Count(WM_PLAYER_BUFFERED), c.expected == PlaySessionState::Ready ? 1 : 0);
    EXPECT_EQ(Count(WM_PLAYER_BUFFERING), c.expected == PlaySessionState::Buffering ? 1 : 0);
}

// 3 % of 819,200 is 24,576: that amount is already enough, and one byte less is not. A setting of
// 0 cannot be divided by, so any data at all counts as ready and an empty stream as buffering.
INSTANTIATE_TEST_SUITE_P(
    Table, BufferRuleTest,
    ::testing::Values(BufferCase{"ExactlyThreePercent", 24576, 819200, PlaySessionState::Ready},
                      BufferCase{"JustBelow", 24575, 819200, PlaySessionState::Buffering},
                      BufferCase{"ZeroSettingWithData", 10, 0, PlaySessionState::Ready},
                      BufferCase{"ZeroSettingEmpty", 0, 0, PlaySessionState::Buffering}),
    [](const ::testing::TestParamInfo<BufferCase>& info) { return std::string(info.param.name); });

TEST_F(SessionTest, BufferPercentIsNotAnsweredBeforeTheStreamOpened)
{
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_PROGRESSIVE));
    // Starts at -1 to show that the call writes 0 even when it returns false.
    float percent = -1;
    EXPECT_FALSE(session->GetBufferPercent(819200, &percent));
    EXPECT_EQ(percent, 0.0f);
}

TEST_F(SessionTest, ReadyPlayStartsOnTheTimerAtFortyPercent)
{
    // With a setting of 100 KB, the 20 KB pushed first are 20 %: enough for Ready, too little to
    // start. The next 30 KB make it 50 %, past the 40 % start mark.
    window.SetBufferSizeKB(100);
    window.StartTimer();
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_PROGRESSIVE));
    DeliverStreamInfo();
    PushContinuation(20 * 1024, 0);
    // The window polls on its timer, so the fake clock has to move before the pump finds a poll to
    // run.
    clock.Advance(500);
    loop.Pump();
    EXPECT_EQ(session->GetState(), PlaySessionState::Ready);
    PushContinuation(30 * 1024, 20 * 1024);
    clock.Advance(500);
    loop.Pump();
    EXPECT_EQ(session->GetState(), PlaySessionState::Playing);
}

TEST_F(SessionTest, ContinuationHoldsAtTheLimitAndResumesBelowTheResumeMark)
{
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_PROGRESSIVE));
    DeliverStreamInfo();
    // The session writes its answer into this struct: hold tells the download to wait after this
    // block.
    RangeDataInfo info{CRangeDownload::kModeContinuation, 0, kItemSize, false};
    // One byte short of the hold limit of 1,277,952, so the download may go on. The single byte
    // after it reaches the limit exactly, which is enough to hold.
    PushContinuation(1277951, 0, &info);
    EXPECT_FALSE(info.hold);
    PushContinuation(1, 1277951, &info);
    EXPECT_TRUE(info.hold);
    EXPECT_TRUE(session->IsDownloadSuspended());
    // Nothing has been read, so the queue is still at the limit and a poll must not resume the
    // download.
    session->UpdatePosition();
    EXPECT_EQ(task->resumes, 0);
}

// ---------------------------------------------------------------- rate estimator

TEST_F(SessionTest, DownloadRateSmoothsAndIgnoresCallsWithin100Ms)
{
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_PROGRESSIVE));
    DeliverStreamInfo();
    // The first call has no earlier sample to compare with; it sets the starting point and answers
    // 0.
    EXPECT_EQ(session->GetDownloadRate(), 0.0f);
    PushContinuation(102400, 0);
    clock.Advance(1000);
    // The new rate is the old one plus a fifth of the difference: 0 + 0.2 * (100 - 0) = 20.
    EXPECT_FLOAT_EQ(session->GetDownloadRate(), 20.0f);  // 100 KB/s, a fifth of the way
    PushContinuation(102400, 102400);
    clock.Advance(50);
    // Only 50 ms have passed, so the old rate is returned and no sample is taken. The new bytes
    // and the elapsed time stay pending for the next call.
    EXPECT_FLOAT_EQ(session->GetDownloadRate(), 20.0f);
    clock.Advance(950);
    // The sample covers the whole 1,000 ms since the last one that counted, not just 950, so its
    // rate is 100 KB/s and the result is 36.
    EXPECT_FLOAT_EQ(session->GetDownloadRate(), 20.0f + 0.2f * (100.0f - 20.0f));
}

TEST_F(SessionTest, TimeInBufferingCountsAsBreak)
{
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_PROGRESSIVE));
    DeliverStreamInfo();
    float percent = 0;
    session->GetBufferPercent(819200, &percent);
    ASSERT_EQ(session->GetState(), PlaySessionState::Buffering);
    // The break time is added up by the rate calls. This one sets the starting time, and the one
    // after the clock has moved adds the 2,000 ms spent in Buffering.
    session->GetDownloadRate();
    clock.Advance(2000);
    session->GetDownloadRate();
    EXPECT_EQ(session->GetBreakDurationMs(), 2000);
}

// ---------------------------------------------------------------- network events

TEST_F(SessionTest, NetworkProgressEventsPostUntilDataArrives)
{
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_PROGRESSIVE));
    // Nine codes go in, and each of the five messages below may come out only once, so the
    // remaining codes must not repeat any of them.
    for (int code : {1, 3, 4, 5, 7, 8, 10, 15, 19})
        session->OnMessage(MSG_NET_EVENT, nullptr, 42, code, nullptr);
    loop.Pump();
    for (UINT message : {WM_NET_DIALING, WM_NET_CONNECT_BEGIN, WM_NET_CONNECTING, WM_NET_CONNECTED,
                         WM_NET_REQUEST_SENT}) {
        EXPECT_EQ(Count(message), 1) << std::hex << message;
    }
    // The value sent along with the events ends up in the play record.
    EXPECT_EQ(session->GetPlayStat().IAP, 42);
    const auto before = window.Messages().size();
    // After this event, codes that posted a message above must stay silent, because progress of
    // the connection is no longer of interest.
    session->OnMessage(MSG_NET_EVENT, nullptr, 0, 11, nullptr);
    for (int code : {1, 3, 4, 5})
        session->OnMessage(MSG_NET_EVENT, nullptr, 0, code, nullptr);
    loop.Pump();
    EXPECT_EQ(window.Messages().size(), before);
}

TEST_F(SessionTest, NetworkFailureStopsThePlayAndTheMessagesCarryCopies)
{
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_PROGRESSIVE));
    DeliverStreamInfo();
    PushContinuation(1000, 0);
    session->OnMessage(MSG_NET_EVENT, nullptr, 404, 2, nullptr);
    EXPECT_EQ(session->GetState(), PlaySessionState::Stopping);
    // The source itself ends without an error, and its code must not replace the failure that
    // stopped the play.
    EndSource(0, AVSRC_OK);  // also handles the queued error
    ASSERT_TRUE(window.HasResult());
    // The second field is the event code and the third the value that came with it.
    EXPECT_EQ(*window.Result(), (PlayResult{13, 2, 404}));
    ASSERT_EQ(window.Errors().size(), 1u);
    EXPECT_EQ(window.Errors()[0], (PlayResult{13, 2, 404}));
    EXPECT_EQ(window.Traffic(), 1000);
    ASSERT_EQ(hub.stats.size(), 1u);
    EXPECT_EQ(hub.stats[0].STOP, STOP_NETWORK_FAILURE);
}

// Bytes that arrived after the last range reported its traffic count when the play ends: a play
// the user stops in the middle of a range (or of the one body of a server that ignores Range), and
// one whose source ends before the download reports.
TEST_F(SessionTest, TrafficNotYetReportedIsCountedWhenThePlayEnds)
{
    // Runs on across both rounds, because the window's total is not reset by a new play: it reads
    // 1,000 and 1,700 in the first round, 2,700 and 3,400 in the second.
    std::int64_t expected = 0;
    for (const bool userStop : {true, false}) {
        SCOPED_TRACE(userStop ? "stopped by the user" : "ended by its source");
        ASSERT_TRUE(OpenOnline(MEDIA_MODE_PROGRESSIVE));
        DeliverStreamInfo();
        PushContinuation(1000, 0);
        // Reports the 1,000 bytes received so far. The 700 pushed after it belong to no report
        // yet, so the window must not show them before the end.
        session->OnMessage(MSG_NET_EVENT, nullptr, 0, HTTPEVT_RANGE_DONE, nullptr);
        PushContinuation(700, 1000);
        loop.Pump();
        expected += 1000;
        EXPECT_EQ(window.Traffic(), expected);
        if (userStop)
            session->Stop();
        // Players of the earlier round stay in the list, so the current play's player is the last
        // one.
        EndSource(static_cast<int>(media.players.size()) - 1, AVSRC_OK);
        ASSERT_EQ(session->GetState(), PlaySessionState::Stopped);
        expected += 700;
        EXPECT_EQ(window.Traffic(), expected);
    }
}

TEST_F(SessionTest, PostedResultIsACopyThatOutlivesTheNextOpen)
{
    ASSERT_TRUE(OpenLocal());
    // The source is ended by hand here so that no pump follows: the result has to stay in the
    // queue until the next open has happened.
    media.players[0]->hasSource = false;
    PlayEndInfo end{0, 0, AVSRC_ERR_DECODE};
    // Sent, not posted, so the local struct is still alive while the session reads it.
    SendMessageW(window.Handle(), WM_PLAYER_END, reinterpret_cast<WPARAM>(&end), 0);
    // The next open clears the session's result before the main window reads the message.
    std::vector<PlayResult> seen;
    window.onResult = [&](const PlayResult& r) { seen.push_back(r); };
    ASSERT_TRUE(session->Open(L"/media/other.mp4", OPEN_LOCAL_FILE, false, 0));
    loop.Pump();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), (PlayResult{AVSRC_ERR_DECODE, 0, 0}));
    // The handler refers to a local vector and the window outlives this function, so the handler
    // must go first.
    window.onResult = nullptr;
}

// The play is already running when the failure comes. It stays in Playing so that the buffered
// data can still be used, and the session does not ask the task to go on.
TEST_F(SessionTest, ProgressivePlayWithAFullIndexKeepsPlayingAfterAFailure)
{
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_PROGRESSIVE));
    DeliverStreamInfo();
    session->Play();
    PushContinuation(3000, 0);
    session->OnMessage(MSG_NET_EVENT, nullptr, 0, 6, nullptr);
    EXPECT_EQ(session->GetState(), PlaySessionState::Playing);
    EXPECT_EQ(task->resumes, 0);
}

// After a Stop the play has its ending, so neither a progress event nor a failure may add to it.
// The count is taken without a pump, so the comparison also shows that nothing else was waiting in
// the queue.
TEST_F(SessionTest, EventsAfterTheStopArePostedNoMore)
{
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_PROGRESSIVE));
    session->Stop();
    const auto before = window.Messages().size();
    session->OnMessage(MSG_NET_EVENT, nullptr, 0, 1, nullptr);
    session->OnMessage(MSG_NET_EVENT, nullptr, 0, 2, nullptr);
    loop.Pump();
    EXPECT_EQ(window.Messages().size(), before);
}

// ---------------------------------------------------------------- live

TEST_F(SessionTest, LiveOpenFeedsTwoPlayersFromTheQueue)
{
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_LIVE));
    ASSERT_EQ(media.players.size(), 2u);
    EXPECT_EQ(task->mode, MEDIA_MODE_LIVE);
    EXPECT_EQ(task->url, hub.item.url);
    // Only the first player runs. The second one is started later, by the end of the first, with
    // the stream that waits in the queue.
    EXPECT_EQ(media.players[0]->starts, 1);
    EXPECT_EQ(session->GetQueueCount(), 1);
    DeliverStreamInfo();

    ASSERT_EQ(PushSegment(1, SegmentDataInfo::Data, 40000, 0), 1);
    // The end of the segment is a message of its own without data; its offset equals the segment's
    // length.
    ASSERT_EQ(PushSegment(1, SegmentDataInfo::Complete, 0, 40000), 1);
    // The end of one live source is a switch and not the end of the play, so player 1 starts and
    // no result is posted.
    EndSource(0, AVSRC_OK);
    EXPECT_EQ(media.players[1]->starts, 1);
    EXPECT_EQ(media.audio->closes, 0) << "outputs stay from segment to segment";
    EXPECT_FALSE(window.HasResult());
    EXPECT_NE(session->GetState(), PlaySessionState::Buffering) << "the segment holds more than 30 KB";
}

// A switch waits for a segment that has barely begun to arrive; a whole segment plays on however
// short it is, as every segment of a low-bitrate channel is.
TEST_F(SessionTest, LiveSegmentSwitchBuffersOnlyForASegmentStillArriving)
{
    // The limit is 30 * 1024 = 30,720 bytes and must be exceeded: exactly that many still buffer,
    // one more plays on. The complete flag overrides the amount, as the case with 7,500 bytes
    // shows.
    const struct {
        const char* what;
        int bytes;
        bool complete;
        PlaySessionState after;
    } cases[] = {
        {"30 KB still arriving", 30720, false, PlaySessionState::Buffering},
        {"nothing yet", 0, false, PlaySessionState::Buffering},
        {"a whole segment of 7 KB", 7500, true, PlaySessionState::Playing},
        {"30 KB and more arriving", 30721, false, PlaySessionState::Playing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(OpenOnline(MEDIA_MODE_LIVE));
        DeliverStreamInfo();
        // The play must be running before the switch, so that Buffering afterwards can only come
        // from the switch.
        session->Play();
        if (c.bytes > 0)
            PushSegment(1, SegmentDataInfo::Data, c.bytes, 0);
        if (c.complete)
            PushSegment(1, SegmentDataInfo::Complete, 0, c.bytes);
        EndSource(0, AVSRC_OK);
        EXPECT_EQ(session->GetState(), c.after);
        EXPECT_EQ(media.players[1]->starts, 1);
        // Ends the round completely; the session would otherwise refuse the next open.
        StopAndRelease();
    }
}

// The freeze of a low-bitrate channel: its few queued segments never reach 40 % (nor 3 %) of the
// buffer setting while the download waits for the queue to shrink. The held download counts as a
// full buffer: the play gets ready and may start, and at the switch that leaves two queued the
// download goes on.
TEST_F(SessionTest, ALiveQueueHeldFullIsAFullBufferAndItsSwitchesResumeTheDownload)
{
    // 8,388,608 bytes. The six segments hold at most 45,000 bytes together, about 0.5 %, so the
    // percentage alone could never make this play ready.
    constexpr std::int64_t kHugeSetting = 8192 * 1024;
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_LIVE));
    DeliverStreamInfo();
    CompleteSegments(6, 7500);
    ASSERT_TRUE(session->IsDownloadSuspended());
    float percent = 0;
    ASSERT_TRUE(session->GetBufferPercent(kHugeSetting, &percent));
    EXPECT_LT(percent, CPlaySession::kReadyPercent);
    // Ready although the percentage is below the mark: the held download is what counts here.
    EXPECT_EQ(session->GetState(), PlaySessionState::Ready);
    EXPECT_TRUE(session->IsBufferFull());

    session->Play();
    for (int i = 0; i < 3; ++i) {
        EndSegments(1);
        EXPECT_EQ(session->GetState(), PlaySessionState::Playing) << "switch " << i;
        // Each switch must hand over to a player that really has a source; the state alone would
        // not reveal a play that stands still.
        EXPECT_EQ(media.players[activeLivePlayer]->hasSource, true) << "switch " << i;
    }
    EXPECT_EQ(task->resumes, 1) << "the third switch left two queued";
    EXPECT_FALSE(session->IsBufferFull()) << "the download goes on: the queue is no longer full";
}

// What counts as a full buffer: data, and a download that waits with all it will queue for now.
TEST_F(SessionTest, TheBufferIsFullWhenTheDownloadWaitsWithAllItWillQueue)
{
    struct Case {
        const char* what;
        int mode;
        // Runs after the stream has opened, because before that the buffer does not count as full
        // whatever it holds.
        std::function<void()> arrange;
        bool full;
    };
    const Case cases[] = {
        {"live, download running", MEDIA_MODE_LIVE, [&] { CompleteSegments(2, 5000); }, false},
        {"live, held with its queue full", MEDIA_MODE_LIVE, [&] { CompleteSegments(5, 5000); }, true},
        {"live, the server has nothing newer", MEDIA_MODE_LIVE,
         [&] {
             // Whole segments are queued and the server has nothing to add, so waiting longer
             // would gain nothing and the buffer is full. The next case has the same error with an
             // empty queue, which must not count.
             CompleteSegments(2, 5000);
             Unavailable(1);
         },
         true},
        {"live, the server has nothing newer and nothing is held", MEDIA_MODE_LIVE, [&] { Unavailable(1); }, false},
        {"live, the server has nothing newer for the rest of the segment being played", MEDIA_MODE_LIVE,
         [&] {
             // These bytes belong to slot 0, the unfinished segment being played, and not to a
             // queued one, so the play still has something to wait for.
             PushSegment(0, SegmentDataInfo::Data, 5000, 0);
             Unavailable(1);
         },
         false},
        {"progressive, download running", MEDIA_MODE_PROGRESSIVE, [&] { PushContinuation(400000, 0); }, false},
        {"progressive, held", MEDIA_MODE_PROGRESSIVE,
         [&] { PushContinuation(static_cast<int>(CPlaySession::kHoldQueuedBytes), 0); }, true},
        {"progressive, finished", MEDIA_MODE_PROGRESSIVE,
         [&] {
             // Only 4,000 bytes, far below the hold limit, but the download has ended and no more
             // will come.
             PushContinuation(4000, 0);
             RangeDataInfo end{CRangeDownload::kModeContinuation, 1, kItemSize, false};
             session->OnMessage(MSG_STREAM_DATA, nullptr, 0, 4000, &end);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(OpenOnline(c.mode));
        EXPECT_FALSE(session->IsBufferFull()) << "the stream is not open yet";
        DeliverStreamInfo();
        c.arrange();
        EXPECT_EQ(session->IsBufferFull(), c.full);
        StopAndRelease();
    }
}

TEST_F(SessionTest, LiveDownloadSuspendsWhenFiveStreamsAreQueued)
{
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_LIVE));
    std::vector<int> suspends;
    for (int i = 0; i < 5; ++i) {
        SegmentDataInfo info{};
        // Segments alternate between the two slots. The session's answer comes back in info, where
        // bSuspend asks the download to wait.
        PushSegment(i % 2, SegmentDataInfo::Complete, 0, 0, &info);
        suspends.push_back(info.bSuspend);
    }
    // Exactly the fifth completed segment brings the request to wait; the four before it must not.
    EXPECT_EQ(suspends, (std::vector<int>{0, 0, 0, 0, 1}));
    EXPECT_TRUE(session->IsDownloadSuspended());
}

TEST_F(SessionTest, LiveUnavailableForFiveMinutesFailsThePlay)
{
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_LIVE));
    DeliverStreamInfo();
    SegmentDataInfo info{SegmentDataInfo::Error, 0, 0, 0};
    // The first report starts the five minutes; the later ones are measured against it.
    session->OnMessage(MSG_LIVE_ERROR, nullptr, 0, 10, &info);
    clock.Advance(299999);
    session->OnMessage(MSG_LIVE_ERROR, nullptr, 0, 10, &info);
    EXPECT_NE(session->GetState(), PlaySessionState::Stopping);
    // Makes it 300,000 ms since the first report. The limit is inclusive: 299,999 ms were still
    // accepted.
    clock.Advance(1);
    session->OnMessage(MSG_LIVE_ERROR, nullptr, 0, 10, &info);
    EXPECT_EQ(session->GetState(), PlaySessionState::Stopping);
    EndSource(0, AVSRC_OK);
    ASSERT_TRUE(window.HasResult());
    EXPECT_EQ(*window.Result(), (PlayResult{13, 21, 10}));
}

// Losing one segment is not a failure of the channel. The player of slot 0 is stopped so that its
// end can bring the switch to the queued stream, while the session itself does not enter Stopping.
TEST_F(SessionTest, PackageDiscardOfThePlayingSegmentStopsOnlyThatPlayer)
{
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_LIVE));
    DeliverStreamInfo();
    SegmentDataInfo info{SegmentDataInfo::Error, 0, 0, 0};
    session->OnMessage(MSG_LIVE_ERROR, nullptr, 0, 11, &info);
    EXPECT_EQ(media.players[0]->stops, 1);
    EXPECT_NE(session->GetState(), PlaySessionState::Stopping);
}

// In a live play each segment can report a size of its own. The first one stands for the whole
// play, and later ones are dropped without a message.
TEST_F(SessionTest, VideoSizeIsTakenOncePerPlay)
{
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_LIVE));
    DeliverStreamInfo();
    std::int32_t first[2] = {176, 144};
    std::int32_t second[2] = {320, 240};
    session->OnMessage(MSG_VIDEO_SIZE, nullptr, 0, 176, first);
    session->OnMessage(MSG_VIDEO_SIZE, nullptr, 0, 320, second);
    loop.Pump();
    EXPECT_EQ(Count(WM_VIDEO_SIZE), 1);
    EXPECT_EQ(window.VideoWidth(), 176);
    EXPECT_EQ(window.VideoHeight(), 144);
}

TEST_F(SessionTest, LiveSegmentLinesGoToTheOneLogFile)
{
    testsupport::ScopedTempDir dir;
    // Switched on before the open, so that the whole play falls within the logging.
    ASSERT_TRUE(session->DebugLog().SetEnabled(true, dir.path()));
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_LIVE));
    for (int segment = 0; segment < 3; ++segment) {
        PushSegment(segment % 2, SegmentDataInfo::Data, 100, 0);
        PushSegment(segment % 2, SegmentDataInfo::Complete, 0, 100);
    }
    session->DebugLog().SetEnabled(false);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        files.push_back(entry.path().filename());
    // Three segments over two slots must still share one file, and the directory may hold nothing
    // else.
    ASSERT_EQ(files, (std::vector<std::filesystem::path>{CSessionDebugLog::kFileName}));
    EXPECT_GT(std::filesystem::file_size(dir / CSessionDebugLog::kFileName), 0u);
}

// ---------------------------------------------------------------- progressive split

TEST_F(SessionTest, HeaderSeekMissAfterATableCutSplitsAndTheFirstBlockTakesOver)
{
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_PROGRESSIVE));
    // The demuxer skipped the rest of a sample table it cut.
    ASSERT_TRUE(media.players[0]->stream);
    // The origin argument tells the stream where the cut table ends. This note is what makes the
    // session treat the miss that follows as a split.
    media.players[0]->stream->Seek(3000000, AVSEEK_TABLE_END);
    MemStreamNotice miss{MEMSTREAM_SEEK_MISS, 4000000};
    // The answer is the offset from which data will come, and the download is restarted there. The
    // data then no longer follows on from the file head, so the head needs a stream of its own.
    EXPECT_EQ(session->OnMessage(MSG_MEMSTREAM_SEEK, nullptr, 0, 0, &miss), 4000000);
    EXPECT_EQ(task->restarts, (std::vector<std::int64_t>{4000000}));
    // With a cut index the source can run out before the file does; it is told to wait there
    // instead of ending the play.
    EXPECT_EQ(media.players[0]->waitForData, 1);
    EXPECT_FALSE(session->CanSeekAnywhere());
    DeliverStreamInfo();
    clock.Advance(10);
    // Far enough into the play for the next position poll to fetch the file head.
    media.players[0]->position = 180000;
    session->UpdatePosition();
    EXPECT_EQ(task->firstBlocks, 1);
    // The end of the head's download, told apart from the continuation's end by its mode. It makes
    // the player switch to the head's stream, and with the full index any point can be sought
    // again.
    RangeDataInfo done{CRangeDownload::kModeFirstBlock, 1, 0, false};
    session->OnMessage(MSG_STREAM_DATA, nullptr, 0, 0, &done);
    EXPECT_NE(media.players[0]->switchedTo, nullptr);
    EXPECT_TRUE(session->CanSeekAnywhere());
    loop.Pump();
    EXPECT_EQ(Count(WM_DOWNLOAD_PHASE), 2);
}

// The head replaces the cut index: it reaches the end of the movie header the demuxer named, and
// once it has arrived its stream ends there, so reading it never waits for more.
TEST_F(SessionTest, TheFirstBlockCoversTheMovieHeaderAndItsStreamEndsWithIt)
{
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_PROGRESSIVE));
    // Two notes reach the stream: the movie header ends at 5,000,000 and the cut table at
    // 3,000,000. The head has to reach the farther one, since a head that stopped at the table's
    // end could still lack part of the index.
    media.players[0]->stream->Seek(5000000, AVSEEK_HEADER_END);
    media.players[0]->stream->Seek(3000000, AVSEEK_TABLE_END);
    MemStreamNotice miss{MEMSTREAM_SEEK_MISS, 3000000};
    session->OnMessage(MSG_MEMSTREAM_SEEK, nullptr, 0, 0, &miss);
    DeliverStreamInfo();
    clock.Advance(10);
    media.players[0]->position = 180000;
    session->UpdatePosition();
    ASSERT_EQ(task->firstBlocks, 1);
    EXPECT_EQ(task->firstBlockHeaderEnd, 5000000);
    RangeDataInfo done{CRangeDownload::kModeFirstBlock, 1, 0, false};
    session->OnMessage(MSG_STREAM_DATA, nullptr, 0, 0, &done);
    ASSERT_NE(media.players[0]->switchedTo, nullptr);
    EXPECT_TRUE(media.players[0]->switchedTo->IsEOF());
}

TEST_F(SessionTest, AShortCutPlayFetchesTheHeadOnceTheRestOfTheFileHasArrived)
{
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_PROGRESSIVE));
    media.players[0]->stream->Seek(3000000, AVSEEK_TABLE_END);
    MemStreamNotice miss{MEMSTREAM_SEEK_MISS, 4000000};
    session->OnMessage(MSG_MEMSTREAM_SEEK, nullptr, 0, 0, &miss);
    DeliverStreamInfo();
    clock.Advance(10);
    // Far below the position at which a longer play fetches the head, so only the end of the
    // download can trigger it here.
    media.players[0]->position = 5000;
    session->UpdatePosition();
    EXPECT_EQ(task->firstBlocks, 0) << "still downloading: the head waits";
    // The seek miss restarted the download, so its end must carry the tag of that restart. An end
    // with the old tag would belong to the replaced download and be ignored.
    RangeDataInfo finished{CRangeDownload::kModeContinuation, 1, 0, false, task->restartTag};
    session->OnMessage(MSG_STREAM_DATA, nullptr, 0, 0, &finished);
    clock.Advance(10);
    session->UpdatePosition();
    EXPECT_EQ(task->firstBlocks, 1) << "without it the source would wait at the end of its cut index";
}

TEST_F(SessionTest, AJumpOverTheMediaDataToTheMovieHeaderDoesNotSplit)
{
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_PROGRESSIVE));
    // The movie header lies after the media data; the index read there is whole.
    MemStreamNotice miss{MEMSTREAM_SEEK_MISS, 4000000};
    // The miss is answered with a restart just as in a split, but no note about a cut table came
    // before it, and that alone makes the difference.
    EXPECT_EQ(session->OnMessage(MSG_MEMSTREAM_SEEK, nullptr, 0, 0, &miss), 4000000);
    EXPECT_EQ(task->restarts, (std::vector<std::int64_t>{4000000}));
    EXPECT_NE(media.players[0]->waitForData, 1);
    DeliverStreamInfo();
    RangeDataInfo finished{CRangeDownload::kModeContinuation, 1, 0, false, task->restartTag};
    session->OnMessage(MSG_STREAM_DATA, nullptr, 0, 0, &finished);
    clock.Advance(10);
    // Both triggers for fetching the head are now present, the late position and the finished
    // download, and still nothing may be fetched because the index was never cut.
    media.players[0]->position = 180000;
    session->UpdatePosition();
    EXPECT_EQ(task->firstBlocks, 0);
}

}  // namespace
}  // namespace sessiontest

// The data-path rules of the play session: the drain rule after a network failure, the live
// resume rule, package discard of a queued segment, data for an empty slot, the length a stream
// knows before its first bytes, and the seek notices.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/input/mem_stream.h"
#include "tests/service/session_test_fixture.h"

namespace sessiontest {
namespace {

// ---------------------------------------------------------------- drain rule

struct DrainCase {
    const char* name;
    int mode;
    int buffered;       // bytes the stream holds when the link fails
    bool keepsPlaying;  // after the failure
    int resumes;        // once the player has drained the stream
};

void PrintTo(const DrainCase& c, std::ostream* out)
{
    *out << c.name;
}

class DrainRuleTest : public SessionTest, public ::testing::WithParamInterface<DrainCase> {};

TEST_P(DrainRuleTest, ResumesAHeldProgressiveDownloadOnceAndStopsEveryOtherPlay)
{
    const DrainCase& c = GetParam();
    ASSERT_TRUE(OpenOnline(c.mode));
    DeliverStreamInfo();
    session->Play();
    if (c.mode == MEDIA_MODE_PROGRESSIVE)
        ASSERT_EQ(PushContinuation(c.buffered, 0), 1);
    else
        ASSERT_EQ(PushSegment(0, SegmentDataInfo::Data, c.buffered, 0), 1);

    session->OnMessage(MSG_NET_EVENT, nullptr, 0, 6, nullptr);
    EXPECT_EQ(session->GetState() == PlaySessionState::Stopping, !c.keepsPlaying);
    Poll(1);
    EXPECT_EQ(task->resumes, 0) << "nothing resumes before the buffer has drained";

    // The player reads what was buffered.
    const std::shared_ptr<CMemStream> stream = media.players[0]->stream;
    ASSERT_TRUE(stream);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(c.buffered));
    stream->Read(buffer.data(), c.buffered);
    Poll(3);
    EXPECT_EQ(task->resumes, c.resumes);
    if (!c.keepsPlaying) {
        EXPECT_EQ(session->GetPlayStat().STOP, STOP_NETWORK_FAILURE);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DrainRuleTest,
    ::testing::Values(DrainCase{"ProgressiveKeptPlaying", MEDIA_MODE_PROGRESSIVE, 3000, true, 1},
                      DrainCase{"ProgressiveTooShortToKeepPlaying", MEDIA_MODE_PROGRESSIVE, 2048, false, 0},
                      DrainCase{"Live", MEDIA_MODE_LIVE, 500, false, 0}),
    [](const ::testing::TestParamInfo<DrainCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- live resume rule

class LiveResumeTest : public SessionTest {
protected:
    void OpenLive()
    {
        ASSERT_TRUE(OpenOnline(MEDIA_MODE_LIVE));
        DeliverStreamInfo();
    }
};

TEST_F(LiveResumeTest, TheRuleActsOnEveryTenthCallOnly)
{
    OpenLive();
    Unavailable(1);  // call 1 does not act: the download waits for the server
    Poll(8);         // calls 2-9
    EXPECT_EQ(task->resumes, 0);
    EndSegments(1);  // call 10, reason 2: pending and nothing queued
    EXPECT_EQ(task->resumes, 1);
    Poll(10);
    EXPECT_EQ(task->resumes, 1) << "a resume clears what was pending";
    Unavailable(1);
    Poll(8);
    EXPECT_EQ(task->resumes, 1);
    Poll(1);
    EXPECT_EQ(task->resumes, 2);
}

struct ResumeCase {
    const char* name;
    int completed;  // segments completed: up to four queue a stream each, the fifth suspends
    int ended;      // segments played to their end afterwards, each taking one stream off
                    // (for reason 2, one more ends on the call that acts)
    bool pending;   // the server asked us to wait (live error 10)
    int reason;     // the reason of the call that acts: 1 a live error, 2 a segment switch, 3 the timer
    bool resumes;
};

void PrintTo(const ResumeCase& c, std::ostream* out)
{
    *out << c.name;
}

class LiveResumeRuleTest : public LiveResumeTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(LiveResumeRuleTest, ResumesByQueueLength)
{
    const ResumeCase& c = GetParam();
    OpenLive();
    CompleteSegments(c.completed);
    EndSegments(c.ended);
    if (c.pending)
        Unavailable(1);
    EXPECT_EQ(session->IsDownloadSuspended(), c.completed > 4);
    // Ten consecutive calls hold exactly one that acts; for reason 2 the acting call is a
    // segment switch, the tenth call of this fresh session.
    if (c.reason == 1) {
        Unavailable(10);
    } else if (c.reason == 2) {
        Poll(9 - c.ended - (c.pending ? 1 : 0));
        EndSegments(1);
    } else {
        Poll(10);
    }
    EXPECT_EQ(task->resumes, c.resumes ? 1 : 0);
    if (c.resumes) {
        EXPECT_FALSE(session->IsDownloadSuspended());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LiveResumeRuleTest,
    ::testing::Values(ResumeCase{"PendingWithFourQueued", 3, 0, true, 3, true},
                      ResumeCase{"PendingWithFiveQueued", 4, 0, true, 3, false},
                      ResumeCase{"ServerWaitWithTwoQueued", 1, 0, true, 1, true},
                      ResumeCase{"ServerWaitWithThreeQueued", 2, 0, true, 1, false},
                      ResumeCase{"SuspendedWithThreeQueued", 5, 2, false, 3, false}),
    [](const ::testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

// A download the play's own queue held goes on at the first call that finds two or fewer streams
// queued, whichever call that is: waiting for the rule's tenth call could leave the play without
// a segment.
TEST_F(LiveResumeTest, AHeldDownloadGoesOnAtTheSwitchThatLeavesTwoQueued)
{
    OpenLive();
    CompleteSegments(5);
    ASSERT_TRUE(session->IsDownloadSuspended());
    EndSegments(2);
    Poll(25);
    EXPECT_EQ(task->resumes, 0) << "three queued: the queue is still full enough";
    EndSegments(1);
    EXPECT_EQ(task->resumes, 1);
    EXPECT_FALSE(session->IsDownloadSuspended());
}

TEST_F(LiveResumeTest, ResumingKeepsTheStreamOfASegmentStillArriving)
{
    OpenLive();
    // Five completions: the fifth suspends and empties slot 1, while slot 0's segment (the fifth
    // queued stream) is still arriving. The third switch leaves two queued and resumes.
    CompleteSegments(5);
    ASSERT_TRUE(session->IsDownloadSuspended());
    EndSegments(3);
    ASSERT_EQ(task->resumes, 1);
    EXPECT_EQ(session->GetQueueCount(), 3) << "only the empty slot gets a new stream";

    // The rest of slot 0's segment arrives, and the play reaches it with its end of data.
    ASSERT_EQ(PushSegment(0, SegmentDataInfo::Data, 40000, 0), 1);
    ASSERT_EQ(PushSegment(0, SegmentDataInfo::Complete, 0, 40000), 1);
    EndSegments(2);
    const std::shared_ptr<CMemStream> reached = media.players[activeLivePlayer]->stream;
    ASSERT_TRUE(reached);
    EXPECT_EQ(reached->GetQueuedBytes(), 40000);
    EXPECT_TRUE(reached->IsEOF()) << "a play on this stream would buffer for ever";
}

TEST_F(LiveResumeTest, AStoppedPlayResumesNothing)
{
    OpenLive();
    Unavailable(1);
    session->Stop();
    Poll(10);
    EXPECT_EQ(task->resumes, 0);
}

// ---------------------------------------------------------------- package discard

TEST_F(SessionTest, PackageDiscardOfAQueuedSegmentReplacesItsStream)
{
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_LIVE));
    DeliverStreamInfo();
    ASSERT_EQ(PushSegment(1, SegmentDataInfo::Data, 5000, 0), 1);
    SegmentDataInfo info{SegmentDataInfo::Error, 1, 0, 0};
    session->OnMessage(MSG_LIVE_ERROR, nullptr, 0, 11, &info);
    EXPECT_EQ(media.players[0]->stops, 0) << "the playing segment goes on";
    EXPECT_EQ(session->GetQueueCount(), 1);
    ASSERT_EQ(PushSegment(1, SegmentDataInfo::Data, 100, 0), 1);

    EndSource(0, AVSRC_OK);
    const std::shared_ptr<CMemStream> next = media.players[1]->stream;
    ASSERT_TRUE(next);
    EXPECT_EQ(next->GetQueuedBytes(), 100) << "the lost segment's bytes are gone";
    EXPECT_TRUE(next->IsRunning());
}

// ---------------------------------------------------------------- data for an empty slot

enum class EmptiedBy { NoSplit, Suspension, Stop };

struct EmptySlotCase {
    const char* name;
    int mode;
    EmptiedBy emptiedBy;
};

void PrintTo(const EmptySlotCase& c, std::ostream* out)
{
    *out << c.name;
}

class EmptySlotTest : public SessionTest, public ::testing::WithParamInterface<EmptySlotCase> {};

TEST_P(EmptySlotTest, DataIsRefused)
{
    const EmptySlotCase& c = GetParam();
    ASSERT_TRUE(OpenOnline(c.mode));
    DeliverStreamInfo();
    if (c.emptiedBy == EmptiedBy::NoSplit) {
        // Progressive slot 1 holds a stream only while the file head is split off.
        RangeDataInfo info{CRangeDownload::kModeFirstBlock, 0, kItemSize, false};
        void* block = PatternBlock(0, 512);
        const int taken = session->OnMessage(MSG_STREAM_DATA, block, 512, 0, &info);
        if (!taken)
            std::free(block);
        EXPECT_EQ(taken, 0);
        return;
    }
    if (c.emptiedBy == EmptiedBy::Suspension) {
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(PushSegment(1 - i % 2, SegmentDataInfo::Complete, 0, 0), 1);
        ASSERT_TRUE(session->IsDownloadSuspended());
    } else {
        session->Stop();
        // A segment that completes after the stop opens no new stream.
        PushSegment(1, SegmentDataInfo::Complete, 0, 0);
    }
    EXPECT_EQ(PushSegment(1, SegmentDataInfo::Data, 512, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EmptySlotTest,
    ::testing::Values(EmptySlotCase{"FileHeadWithoutASplit", MEDIA_MODE_PROGRESSIVE, EmptiedBy::NoSplit},
                      EmptySlotCase{"LiveSlotEmptiedBySuspension", MEDIA_MODE_LIVE, EmptiedBy::Suspension},
                      EmptySlotCase{"LiveAfterTheStop", MEDIA_MODE_LIVE, EmptiedBy::Stop}),
    [](const ::testing::TestParamInfo<EmptySlotCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- length before the first bytes

constexpr std::int32_t kSegmentLength = 100000;

struct FirstBytesCase {
    const char* name;
    int mode;
};

void PrintTo(const FirstBytesCase& c, std::ostream* out)
{
    *out << c.name;
}

class FirstBytesTest : public SessionTest, public ::testing::WithParamInterface<FirstBytesCase> {
protected:
    // `bytes` bytes at `offset` into slot 0, as the download delivers them.
    int Deliver(std::int64_t offset, int bytes)
    {
        if (GetParam().mode == MEDIA_MODE_PROGRESSIVE)
            return PushContinuation(bytes, offset);
        SegmentDataInfo info{SegmentDataInfo::Data, 0, kSegmentLength, 0};
        return PushSegment(0, SegmentDataInfo::Data, bytes, static_cast<int>(offset), &info);
    }
};

// A reader woken by the first bytes may ask for the stream's length at once: the MP4 demuxer
// does, to jump over the media data to a movie header at the end, and takes an unknown length
// for a file without one. Here the first bytes wait inside a full stream, as a busy machine may
// hold the thread that delivers them: the length must have reached the stream already.
TEST_P(FirstBytesTest, TheStreamKnowsItsLengthBeforeItsFirstBytes)
{
    const bool progressive = GetParam().mode == MEDIA_MODE_PROGRESSIVE;
    ASSERT_TRUE(OpenOnline(GetParam().mode));
    DeliverStreamInfo();
    const std::shared_ptr<CMemStream> stream = media.players[0]->stream;
    ASSERT_TRUE(stream);
    // Single bytes two apart continue nothing, so each fills a chunk: one more than the limit.
    for (int i = 0; i <= CPlaySession::kMemStreamChunks; ++i)
        ASSERT_EQ(Deliver(50000 + 2 * i, 1), 1);
    ASSERT_EQ(stream->GetTotalSize(), 0);

    std::thread first([this] { Deliver(0, 1000); });
    // The delivery sets the length at once or never while it waits: the bound is only reached
    // when it is never set.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (stream->GetTotalSize() == 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    EXPECT_EQ(stream->GetTotalSize(), progressive ? kItemSize : kSegmentLength);
    stream->Stop();  // lets the waiting delivery go
    first.join();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FirstBytesTest,
    ::testing::Values(FirstBytesCase{"ProgressiveFile", MEDIA_MODE_PROGRESSIVE},
                      FirstBytesCase{"LiveSegment", MEDIA_MODE_LIVE}),
    [](const ::testing::TestParamInfo<FirstBytesCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- seek notices

struct SeekNoticeCase {
    const char* name;
    int mode;
    bool opened;    // the stream information arrived
    bool finished;  // the continuation download delivered its last byte
    int code;
    int answer;
    std::optional<std::pair<WPARAM, LPARAM>> seekDone;  // the WM_SEEK_DONE posted, if any
    bool restarts;  // the continuation restarts at the target
};

void PrintTo(const SeekNoticeCase& c, std::ostream* out)
{
    *out << c.name;
}

class SeekNoticeTest : public SessionTest, public ::testing::WithParamInterface<SeekNoticeCase> {};

constexpr int kSeekTarget = 4000000;
constexpr int kNotHandled = -32;

TEST_P(SeekNoticeTest, AnswersAndPosts)
{
    const SeekNoticeCase& c = GetParam();
    ASSERT_TRUE(OpenOnline(c.mode));
    if (c.opened)
        DeliverStreamInfo();
    if (c.finished) {
        RangeDataInfo done{CRangeDownload::kModeContinuation, 1, 0, false};
        session->OnMessage(MSG_STREAM_DATA, nullptr, 0, 0, &done);
    }
    MemStreamNotice notice{c.code, kSeekTarget};
    EXPECT_EQ(session->OnMessage(MSG_MEMSTREAM_SEEK, nullptr, 0, 0, &notice), c.answer);
    loop.Pump();
    const auto done = Posted(WM_SEEK_DONE);
    if (c.seekDone) {
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].wParam, c.seekDone->first);
        EXPECT_EQ(done[0].lParam, c.seekDone->second);
    } else {
        EXPECT_TRUE(done.empty());
    }
    EXPECT_EQ(task->restarts, c.restarts ? std::vector<std::int64_t>{kSeekTarget} : std::vector<std::int64_t>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, SeekNoticeTest,
    ::testing::Values(
        SeekNoticeCase{"HitWhileDownloading", MEDIA_MODE_PROGRESSIVE, true, false, MEMSTREAM_SEEK_HIT, kNotHandled,
                       std::pair<WPARAM, LPARAM>{1, 0}, false},
        SeekNoticeCase{"HitAfterTheDownloadFinished", MEDIA_MODE_PROGRESSIVE, true, true, MEMSTREAM_SEEK_HIT,
                       kNotHandled, std::pair<WPARAM, LPARAM>{1, 1}, false},
        SeekNoticeCase{"Miss", MEDIA_MODE_PROGRESSIVE, true, true, MEMSTREAM_SEEK_MISS, kSeekTarget,
                       std::pair<WPARAM, LPARAM>{0, 0}, true},
        SeekNoticeCase{"MissWhileTheHeaderIsRead", MEDIA_MODE_PROGRESSIVE, false, false, MEMSTREAM_SEEK_MISS,
                       kSeekTarget, std::nullopt, true},
        SeekNoticeCase{"OtherCode", MEDIA_MODE_PROGRESSIVE, true, false, MEMSTREAM_NEED_DATA, kNotHandled,
                       std::nullopt, false},
        SeekNoticeCase{"LiveHit", MEDIA_MODE_LIVE, true, false, MEMSTREAM_SEEK_HIT, kNotHandled, std::nullopt,
                       false},
        SeekNoticeCase{"LiveMiss", MEDIA_MODE_LIVE, true, false, MEMSTREAM_SEEK_MISS, kNotHandled, std::nullopt,
                       false}),
    [](const ::testing::TestParamInfo<SeekNoticeCase>& info) { return std::string(info.param.name); });

// Every seek of a progressive play is answered by one WM_SEEK_DONE once the source has read after
// it, also one the stream never heard of because the reader still held the bytes at its target.
struct SeekAnswerCase {
    const char* name;
    std::optional<int> notice;  // what the stream reported on the source's first read after the seek
    bool finished;              // the continuation download delivered its last byte
    std::pair<WPARAM, LPARAM> answer;
};

void PrintTo(const SeekAnswerCase& c, std::ostream* out)
{
    *out << c.name;
}

class SeekAnswerTest : public SessionTest, public ::testing::WithParamInterface<SeekAnswerCase> {};

TEST_P(SeekAnswerTest, OneAnswerPerSeek)
{
    const SeekAnswerCase& c = GetParam();
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_PROGRESSIVE));
    DeliverStreamInfo();
    if (c.finished) {
        RangeDataInfo done{CRangeDownload::kModeContinuation, 1, 0, false};
        session->OnMessage(MSG_STREAM_DATA, nullptr, 0, 0, &done);
    }
    for (int target : {8000, 13000}) {
        SCOPED_TRACE(target);
        posted.clear();
        ASSERT_TRUE(session->SeekTo(target));
        if (c.notice) {
            MemStreamNotice notice{*c.notice, 100000};
            session->OnMessage(MSG_MEMSTREAM_SEEK, nullptr, 0, 0, &notice);
        }
        session->OnMessage(MSG_SEEK_READ, nullptr, 0, 0, nullptr);
        // A second report of the same seek answers nothing more.
        session->OnMessage(MSG_SEEK_READ, nullptr, 0, 0, nullptr);
        loop.Pump();
        const auto done = Posted(WM_SEEK_DONE);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].wParam, c.answer.first);
        EXPECT_EQ(done[0].lParam, c.answer.second);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SeekAnswerTest,
    ::testing::Values(SeekAnswerCase{"StreamFoundTheBytes", MEMSTREAM_SEEK_HIT, false, {1, 0}},
                      SeekAnswerCase{"StreamMissedTheBytes", MEMSTREAM_SEEK_MISS, false, {0, 0}},
                      SeekAnswerCase{"ReaderHeldTheBytes", std::nullopt, false, {1, 0}},
                      SeekAnswerCase{"ReaderHeldTheBytesOfAFinishedDownload", std::nullopt, true, {1, 1}}),
    [](const ::testing::TestParamInfo<SeekAnswerCase>& info) { return std::string(info.param.name); });

TEST_F(SessionTest, AReadAfterASeekOfALocalPlayPostsNothing)
{
    ASSERT_TRUE(OpenLocal());
    DeliverStreamInfo();
    ASSERT_TRUE(session->SeekTo(8000));
    session->OnMessage(MSG_SEEK_READ, nullptr, 0, 0, nullptr);
    loop.Pump();
    EXPECT_TRUE(Posted(WM_SEEK_DONE).empty());
}

}  // namespace
}  // namespace sessiontest

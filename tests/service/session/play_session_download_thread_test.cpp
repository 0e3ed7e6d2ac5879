// The play session as download threads meet it: a slow download into a stream nobody reads yet,
// the owner's Stop while a push is blocked, package discard of a segment whose push is blocked,
// and task calls during which the task's own threads call back into the session.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "media/input/mem_stream.h"
#include "tests/service/session_test_fixture.h"

namespace sessiontest {
namespace {

using namespace std::chrono_literals;

constexpr int kDripPiece = 512;
constexpr int kDripTotal = 600 * 1024;  // 1,200 pieces: more than a stream's chunk limit
// Lets a download thread reach its blocking push first; each test holds without it.
constexpr auto kSettle = 100ms;

class DownloadThreadTest : public SessionTest {
protected:
    // A block of the pattern, as a download thread delivers it: live data for the slot, or
    // progressive data (slot 0 the continuation, slot 1 the file head). The session's answer.
    int Deliver(int mode, int slot, std::int64_t offset, int size, int total = 100000)
    {
        void* block = PatternBlock(offset, size);
        int taken = 0;
        if (mode == MEDIA_MODE_LIVE) {
            SegmentDataInfo info{SegmentDataInfo::Data, slot, total, 0};
            taken = session->OnMessage(MSG_SEGMENT_DATA, block, size, static_cast<int>(offset), &info);
        } else {
            RangeDataInfo info{slot == 1 ? CRangeDownload::kModeFirstBlock : CRangeDownload::kModeContinuation, 0,
                               kItemSize, false};
            taken = session->OnMessage(MSG_STREAM_DATA, block, size, static_cast<int>(offset), &info);
        }
        if (!taken)
            std::free(block);
        return taken;
    }

    // Fills a stream that nobody reads up to its chunk limit with pieces that do not continue
    // each other; the next push into it blocks. Returns the offset for that push.
    std::int64_t FillWithGaps(int mode, int slot)
    {
        std::int64_t offset = 0;
        for (int i = 0; i <= CPlaySession::kMemStreamChunks; ++i, offset += 2)
            EXPECT_EQ(Deliver(mode, slot, offset, 1), 1);
        return offset;
    }

    // Progressive: the demuxer skipped the rest of a sample table while reading the header, so the
    // file head is fetched into slot 1 of its own.
    void SplitOffTheFileHead()
    {
        ASSERT_TRUE(media.players[0]->stream);
        media.players[0]->stream->Seek(3000000, AVSEEK_TABLE_END);
        MemStreamNotice miss{MEMSTREAM_SEEK_MISS, 4000000};
        ASSERT_EQ(session->OnMessage(MSG_MEMSTREAM_SEEK, nullptr, 0, 0, &miss), 4000000);
    }

    // Waits for the download thread's delivery to return; when it does not, ends the play so that
    // a failing test can still end.
    bool Returns(DownloadThread& download)
    {
        if (download.WaitDone())
            return true;
        session->Stop();
        for (std::size_t i = 0; i < media.players.size(); ++i)
            if (media.players[i]->hasSource)
                EndSource(static_cast<int>(i), AVSRC_OK);
        if (!download.WaitDone())
            download.Abandon();
        return false;
    }
};

// Reads exactly `size` bytes, which the stream holds, and checks them against the pattern.
::testing::AssertionResult ReadsThePattern(CMemStream& stream, int size)
{
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::int64_t position = 0;
    while (position < size) {
        const int want = static_cast<int>(std::min<std::int64_t>(buffer.size(), size - position));
        const int got = stream.Read(buffer.data(), want);
        if (got <= 0)
            return ::testing::AssertionFailure() << "the stream ended at " << position;
        for (int i = 0; i < got; ++i)
            if (buffer[static_cast<std::size_t>(i)] != static_cast<std::uint8_t>((position + i) & 0xFF))
                return ::testing::AssertionFailure() << "wrong byte at " << position + i;
        position += got;
    }
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------- a slow download, nobody reading

struct DripCase {
    const char* name;
    int mode;
};

void PrintTo(const DripCase& c, std::ostream* out)
{
    *out << c.name;
}

class DripTest : public DownloadThreadTest, public ::testing::WithParamInterface<DripCase> {};

TEST_P(DripTest, SmallPiecesIntoAStreamNobodyReadsYetAllArrive)
{
    const int mode = GetParam().mode;
    ASSERT_TRUE(OpenOnline(mode));
    if (mode == MEDIA_MODE_LIVE)
        DeliverStreamInfo();
    else
        SplitOffTheFileHead();

    // Live slot 1 holds the segment queued behind the playing one; progressive slot 1 the head.
    std::atomic<int> refused{0};
    DownloadThread download(task, [&] {
        for (int offset = 0; offset < kDripTotal; offset += kDripPiece)
            if (!Deliver(mode, 1, offset, kDripPiece, kDripTotal))
                ++refused;
    });
    ASSERT_TRUE(Returns(download)) << "the download thread blocked in a stream nobody reads";
    EXPECT_EQ(refused, 0);

    std::shared_ptr<CMemStream> filled;
    if (mode == MEDIA_MODE_LIVE) {
        ASSERT_EQ(PushSegment(1, SegmentDataInfo::Complete, 0, kDripTotal), 1);
        EndSource(0, AVSRC_OK);
        filled = media.players[1]->stream;
    } else {
        RangeDataInfo headDone{CRangeDownload::kModeFirstBlock, 1, 0, false};
        session->OnMessage(MSG_STREAM_DATA, nullptr, 0, 0, &headDone);
        filled = media.players[0]->switchedTo;
    }
    ASSERT_TRUE(filled);
    EXPECT_EQ(filled->GetQueuedBytes(), kDripTotal);
    EXPECT_TRUE(ReadsThePattern(*filled, kDripTotal));
}

INSTANTIATE_TEST_SUITE_P(Table, DripTest,
                         ::testing::Values(DripCase{"LiveQueuedSegment", MEDIA_MODE_LIVE},
                                           DripCase{"ProgressiveFileHead", MEDIA_MODE_PROGRESSIVE}),
                         [](const ::testing::TestParamInfo<DripCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- blocked pushes

class BlockedPushTest : public DownloadThreadTest, public ::testing::WithParamInterface<DripCase> {};

TEST_P(BlockedPushTest, TheOwnersStopReleasesAPushBlockedInTheStreamBeingPlayed)
{
    const int mode = GetParam().mode;
    ASSERT_TRUE(OpenOnline(mode));
    DeliverStreamInfo();
    // Slot 0 feeds the player, which does not read now.
    const std::int64_t next = FillWithGaps(mode, 0);
    DownloadThread download(task, [&] { Deliver(mode, 0, next, 1); });
    std::this_thread::sleep_for(kSettle);

    session->Stop();
    ASSERT_TRUE(Returns(download));
    EXPECT_FALSE(task->waitedForDelivery) << "the task's Stop waited for a push blocked in the session";
    EndSource(0, AVSRC_OK);
    EXPECT_TRUE(window.HasResult());
    EXPECT_TRUE(task->destroyed);
    EXPECT_FALSE(task->waitedForDelivery);
}

INSTANTIATE_TEST_SUITE_P(Table, BlockedPushTest,
                         ::testing::Values(DripCase{"Live", MEDIA_MODE_LIVE},
                                           DripCase{"Progressive", MEDIA_MODE_PROGRESSIVE}),
                         [](const ::testing::TestParamInfo<DripCase>& info) { return std::string(info.param.name); });

TEST_F(DownloadThreadTest, PackageDiscardReleasesAPushBlockedInTheLostSegment)
{
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_LIVE));
    DeliverStreamInfo();
    const std::int64_t next = FillWithGaps(MEDIA_MODE_LIVE, 1);
    DownloadThread download(task, [&] { Deliver(MEDIA_MODE_LIVE, 1, next, 1); });
    std::this_thread::sleep_for(kSettle);

    SegmentDataInfo info{SegmentDataInfo::Error, 1, 0, 0};
    session->OnMessage(MSG_LIVE_ERROR, nullptr, 0, 11, &info);
    ASSERT_TRUE(Returns(download));
    EXPECT_EQ(session->GetQueueCount(), 1) << "the lost stream left the queue, a new one came";
    EXPECT_EQ(media.players[0]->stops, 0);
}

// ---------------------------------------------------------------- calls into the task

enum class TaskCall { LiveResume, ProgressiveResume, RestartAtSeekMiss, FirstBlock, UserStop, FailureStop };

struct TaskCallCase {
    const char* name;
    int mode;
    TaskCall call;
};

void PrintTo(const TaskCallCase& c, std::ostream* out)
{
    *out << c.name;
}

class TaskCallTest : public DownloadThreadTest, public ::testing::WithParamInterface<TaskCallCase> {
protected:
    // What the task's own threads may send while the task is inside a call from the session:
    // enough live errors that one reaches the resume rule's lock, data, and an event.
    void CallBackIntoTheSession(int mode)
    {
        Unavailable(10);
        Deliver(mode, 0, 1 << 20, 512);
        session->OnMessage(MSG_NET_EVENT, nullptr, 0, 8, nullptr);
    }
};

TEST_P(TaskCallTest, NoSessionLockIsHeldAcrossACallIntoTheTask)
{
    const TaskCallCase& c = GetParam();
    ASSERT_TRUE(OpenOnline(c.mode));
    if (c.call == TaskCall::FirstBlock)
        SplitOffTheFileHead();
    DeliverStreamInfo();
    switch (c.call) {
    case TaskCall::LiveResume:
        CompleteSegments(5);
        EndSegments(2);
        break;
    case TaskCall::ProgressiveResume: {
        ASSERT_EQ(PushContinuation(static_cast<int>(CPlaySession::kHoldQueuedBytes), 0), 1);
        ASSERT_TRUE(session->IsDownloadSuspended());
        std::uint8_t byte = 0;
        media.players[0]->stream->Read(&byte, 1);  // the player takes the buffered chunk
        break;
    }
    default:
        break;
    }

    const int mode = c.mode;
    task->CallBackOnNextCall([this, mode] { CallBackIntoTheSession(mode); });
    switch (c.call) {
    case TaskCall::LiveResume:
        EndSegments(1);  // the switch that leaves two streams queued resumes the download
        EXPECT_EQ(task->resumes, 1);
        break;
    case TaskCall::ProgressiveResume:
        session->UpdatePosition();
        EXPECT_EQ(task->resumes, 1);
        break;
    case TaskCall::RestartAtSeekMiss: {
        MemStreamNotice miss{MEMSTREAM_SEEK_MISS, 2000000};
        session->OnMessage(MSG_MEMSTREAM_SEEK, nullptr, 0, 0, &miss);
        EXPECT_EQ(task->restarts.size(), 1u);
        break;
    }
    case TaskCall::FirstBlock:
        media.players[0]->position = CPlaySession::kFirstBlockAfterMs;
        clock.Advance(10);
        session->UpdatePosition();
        EXPECT_EQ(task->firstBlocks, 1);
        break;
    case TaskCall::UserStop:
        session->Stop();
        EXPECT_EQ(session->GetState(), PlaySessionState::Stopping);
        break;
    case TaskCall::FailureStop: {
        // The failure arrives on a download thread, which the task's Stop then waits for.
        DownloadThread failing(task, [this] { session->OnMessage(MSG_NET_EVENT, nullptr, 0, 13, nullptr); });
        EXPECT_TRUE(failing.WaitDone());
        EXPECT_EQ(session->GetState(), PlaySessionState::Stopping);
        break;
    }
    }
    EXPECT_FALSE(task->callBackStuck) << "the session held a lock that its call-back needed";
    EXPECT_FALSE(task->waitedForDelivery);
    task->JoinCallBacks();
}

INSTANTIATE_TEST_SUITE_P(
    Table, TaskCallTest,
    ::testing::Values(TaskCallCase{"LiveResume", MEDIA_MODE_LIVE, TaskCall::LiveResume},
                      TaskCallCase{"ProgressiveResume", MEDIA_MODE_PROGRESSIVE, TaskCall::ProgressiveResume},
                      TaskCallCase{"RestartAtSeekMiss", MEDIA_MODE_PROGRESSIVE, TaskCall::RestartAtSeekMiss},
                      TaskCallCase{"FirstBlock", MEDIA_MODE_PROGRESSIVE, TaskCall::FirstBlock},
                      TaskCallCase{"UserStop", MEDIA_MODE_LIVE, TaskCall::UserStop},
                      TaskCallCase{"FailureStop", MEDIA_MODE_LIVE, TaskCall::FailureStop}),
    [](const ::testing::TestParamInfo<TaskCallCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- a download's end and a restart

// When the end of the download that a seek miss replaces reaches the session.
enum class ReplacedEnd { BeforeTheMissIsHeard, DuringTheRestart, AfterTheRestart };

struct ReplacedEndCase {
    const char* name;
    ReplacedEnd when;
};

void PrintTo(const ReplacedEndCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReplacedEndTest : public DownloadThreadTest, public ::testing::WithParamInterface<ReplacedEndCase> {
protected:
    void EndTheDownload(int restartTag)
    {
        RangeDataInfo end{CRangeDownload::kModeContinuation, 1, 0, false, restartTag};
        session->OnMessage(MSG_STREAM_DATA, nullptr, 0, 0, &end);
    }
    void HearTheMiss()
    {
        MemStreamNotice miss{MEMSTREAM_SEEK_MISS, 2000000};
        session->OnMessage(MSG_MEMSTREAM_SEEK, nullptr, 0, 0, &miss);
    }
};

// A seek miss restarts the download while the download it replaces may be ending. That end must
// not end the data the reader now waits for from the restart, or the play ends there; the
// restarted download's own end does end it.
TEST_P(ReplacedEndTest, OnlyTheRestartedDownloadsEndEndsTheData)
{
    ASSERT_TRUE(OpenOnline(MEDIA_MODE_PROGRESSIVE));
    DeliverStreamInfo();
    const std::shared_ptr<CMemStream> stream = media.players[0]->stream;
    ASSERT_TRUE(stream);
    ASSERT_EQ(Deliver(MEDIA_MODE_PROGRESSIVE, 0, 0, 1000), 1);

    switch (GetParam().when) {
    case ReplacedEnd::BeforeTheMissIsHeard:
        // The stream has dropped its end for the seek; the end lands before the session hears.
        EndTheDownload(0);
        ASSERT_TRUE(stream->IsEOF());
        HearTheMiss();
        break;
    case ReplacedEnd::DuringTheRestart:
        // Reported from the download's own thread while the session is inside the restart.
        task->CallBackOnNextCall([this] { EndTheDownload(0); });
        HearTheMiss();
        task->JoinCallBacks();
        EXPECT_FALSE(task->callBackStuck);
        break;
    case ReplacedEnd::AfterTheRestart:
        HearTheMiss();
        EndTheDownload(0);
        break;
    }
    ASSERT_EQ(task->restarts, (std::vector<std::int64_t>{2000000}));
    EXPECT_FALSE(stream->IsEOF()) << "the reader would take the replaced download's end for its own";

    EndTheDownload(task->restartTag);
    EXPECT_TRUE(stream->IsEOF());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplacedEndTest,
    ::testing::Values(ReplacedEndCase{"BeforeTheMissIsHeard", ReplacedEnd::BeforeTheMissIsHeard},
                      ReplacedEndCase{"DuringTheRestart", ReplacedEnd::DuringTheRestart},
                      ReplacedEndCase{"AfterTheRestart", ReplacedEnd::AfterTheRestart}),
    [](const ::testing::TestParamInfo<ReplacedEndCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sessiontest

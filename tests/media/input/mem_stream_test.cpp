/*
 * Checks a byte stream that one thread fills with chunks at given offsets while another reads and
 * seeks. Helpers fill the chunks with a pattern derived from the stream offset, so the bytes a
 * read returns show which position they came from. Calls expected to block run on a second thread,
 * which a push, a read or a stop then releases, and a recording listener shows which notices the
 * stream sent. The later tests use a merging stream, which joins continuing pieces as they are
 * pushed, and compare its reader's view with that of a plain stream given the same script.
 */
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/input/mem_stream.h"
#include "platform/msg_listener.h"
#include "tests/media/recording_listener.h"

using namespace std::chrono_literals;
using mediatest::CRecordingListener;

namespace {

constexpr auto kStreamWaitBound = 5s;
// Gives the other thread time to reach its blocking call. Nothing signals that it got there, so a
// shorter pause would not make EXPECT_FALSE(writerDone) fail but would make it prove less: a
// writer that has not started yet is not done either.
constexpr auto kSettle = 100ms;

// A malloc block of `size` bytes whose byte i is the low byte of (offset + i).
void* Block(std::int64_t offset, int size)
{
    // The block must come from malloc, because the stream takes it over in Push and releases it;
    // the tests keep no pointer to it.
    auto* data = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(size)));
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>((offset + i) & 0xFF);
    return data;
}

void PushRange(CMemStream& stream, std::int64_t offset, int size)
{
    stream.Push(offset, Block(offset, size), size);
}

// The pattern follows the stream offset, not the index within a chunk, so data from the wrong
// place shows up: byte 5000 is 136, byte 4000 is 160. It repeats after 256 bytes, so pick offsets
// that do not differ by a multiple of 256.
bool HoldsPattern(const std::uint8_t* data, std::int64_t offset, int size)
{
    for (int i = 0; i < size; ++i) {
        if (data[i] != static_cast<std::uint8_t>((offset + i) & 0xFF))
            return false;
    }
    return true;
}

TEST(MemStreamTest, ReadsChunksInOrderAndJoinsContinuingOnes)
{
    CMemStream stream(true, 1024, nullptr);
    PushRange(stream, 0, 100);
    PushRange(stream, 100, 100);
    std::uint8_t buffer[300];
    // This read crosses a chunk border: 100 bytes from the first chunk and 50 from the second,
    // which starts exactly where the first ends. The second chunk is then current with 50 bytes
    // left.
    EXPECT_EQ(stream.Read(buffer, 150), 150);
    EXPECT_TRUE(HoldsPattern(buffer, 0, 150));
    // A read that starts on the current chunk ends with it.
    EXPECT_EQ(stream.Read(buffer, 100), 50);
    EXPECT_TRUE(HoldsPattern(buffer, 150, 50));
    EXPECT_EQ(stream.GetPosition(), 200);
}

TEST(MemStreamTest, JoiningStopsAtAChunkThatDoesNotContinue)
{
    CRecordingListener listener;
    CMemStream stream(true, 1024, &listener);
    PushRange(stream, 0, 1000);
    PushRange(stream, 5000, 1000);
    std::uint8_t buffer[2000];
    // The read is cut to 1000 because the next chunk starts at 5000, not at 1000. That chunk stays
    // queued, and the one just read no longer counts as queued, hence the 1000 queued bytes below.
    EXPECT_EQ(stream.Read(buffer, 2000), 1000);
    EXPECT_TRUE(HoldsPattern(buffer, 0, 1000));
    EXPECT_EQ(stream.GetQueuedBytes(), 1000);

    // The next read drops the chunk at 5000 and starves until position 1000 arrives.
    std::atomic<int> got{-1};
    std::thread reader([&] { got = stream.Read(buffer, 100); });
    // Polls for the notice instead of sleeping a fixed time. The queue is checked right after it,
    // so this relies on the stream dropping the unfitting chunk before it reports that it is
    // starved.
    for (auto deadline = std::chrono::steady_clock::now() + kStreamWaitBound;
         listener.Count(MSG_MEMSTREAM_STARVED) == 0 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(stream.GetQueuedBytes(), 0);
    // Starts exactly at the read position, which is what the blocked reader waits for; join must
    // come before the checks because the reader writes into the shared buffer.
    PushRange(stream, 1000, 50);
    reader.join();
    EXPECT_EQ(got, 50);
    EXPECT_TRUE(HoldsPattern(buffer, 1000, 50));
    const auto messages = listener.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front().message, MSG_MEMSTREAM_STARVED);
    EXPECT_EQ(messages.front().noticeCode, MEMSTREAM_NEED_DATA);
}

TEST(MemStreamTest, EndOfDataAnswersZeroWithoutWaiting)
{
    CRecordingListener listener;
    CMemStream stream(true, 1024, &listener);
    PushRange(stream, 0, 10);
    // A null block of size 0 marks the end of the data. IsEOF is true from this moment, although
    // the 10 bytes before it are still unread and are delivered first.
    stream.Push(10, nullptr, 0);
    EXPECT_TRUE(stream.IsEOF());
    std::uint8_t buffer[32];
    EXPECT_EQ(stream.Read(buffer, 32), 10);
    EXPECT_EQ(stream.Read(buffer, 32), 0);
    EXPECT_EQ(listener.Count(MSG_MEMSTREAM_STARVED), 0);
}

TEST(MemStreamTest, ReadingAtTheKnownEndAnswersZero)
{
    CRecordingListener listener;
    CMemStream stream(true, 1024, &listener);
    // No end marker is pushed here. The known size alone makes position 10 the end, so the second
    // read answers 0 instead of waiting for more data.
    stream.SetTotalSize(10);
    PushRange(stream, 0, 10);
    std::uint8_t buffer[32];
    EXPECT_EQ(stream.Read(buffer, 32), 10);
    EXPECT_EQ(stream.Read(buffer, 32), 0);
    EXPECT_EQ(listener.Count(MSG_MEMSTREAM_STARVED), 0);
}

TEST(MemStreamTest, EndOfDataWakesAWaitingReader)
{
    CMemStream stream(true, 1024, nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> got{-1};
    // The reader starts on an empty stream of unknown size, so it has to wait. The initial -1 in
    // got differs from the expected 0, which proves that Read returned an answer.
    std::thread reader([&] {
        std::uint8_t buffer[16];
        got = stream.Read(buffer, 16);
        done = true;
    });
    std::this_thread::sleep_for(kSettle);  // let the reader block (only ordering, not timing)
    stream.Push(0, nullptr, 0);
    reader.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(got, 0);
}

TEST(MemStreamTest, StopWakesReaderAndWriterForGood)
{
    CMemStream stream(true, 1, nullptr);
    PushRange(stream, 0, 1);
    // Does not block with a limit of 1: a push waits when more than the limit is already queued,
    // and here one chunk is. The next push finds two and waits.
    PushRange(stream, 1, 1);
    std::atomic<bool> writerDone{false};
    std::thread writer([&] {
        PushRange(stream, 2, 1);  // a third chunk: more than the limit is queued, so it blocks
        writerDone = true;
    });
    std::this_thread::sleep_for(kSettle);
    EXPECT_FALSE(writerDone);
    // Stopping is final. It releases the waiting writer, and afterwards reads answer 0 and seeks,
    // even the plain size query, answer MEMSTREAM_STOPPED.
    stream.Stop();
    writer.join();
    EXPECT_TRUE(writerDone);
    std::uint8_t buffer[4];
    EXPECT_EQ(stream.Read(buffer, 4), 0);
    EXPECT_EQ(stream.Seek(0, 0), MEMSTREAM_STOPPED);
    EXPECT_EQ(stream.Seek(0, MEMSTREAM_SEEK_SIZE), MEMSTREAM_STOPPED);
    PushRange(stream, 3, 1);  // freed at once (ASan would see a leak otherwise)
}

TEST(MemStreamTest, FullQueueBlocksWriterUntilReaderTakesAChunk)
{
    constexpr int kMaxChunks = 1024;
    CMemStream stream(true, kMaxChunks, nullptr);
    for (int i = 0; i <= kMaxChunks; ++i)
        PushRange(stream, i, 1);  // 1,025 chunks: the limit is exceeded only now
    std::atomic<bool> writerDone{false};
    std::thread writer([&] {
        PushRange(stream, kMaxChunks + 1, 1);
        writerDone = true;
    });
    std::this_thread::sleep_for(kSettle);
    EXPECT_FALSE(writerDone);
    std::uint8_t byte;
    // Taking one chunk brings the queue from 1,025 down to 1,024, which no longer exceeds the
    // limit, so the waiting writer can go on.
    EXPECT_EQ(stream.Read(&byte, 1), 1);
    writer.join();
    EXPECT_TRUE(writerDone);
}

// One seek and its expected outcome. A totalSize of 0 stands for an unknown size, and queuedAfter
// leaves out the current chunk, so 2000 means that the first of the three chunks has become
// current and the other two are still queued.
struct SeekCase {
    const char* name;
    std::int64_t totalSize;
    std::int64_t target;
    int whence;
    std::int64_t expected;
    int expectedNotice;  // 0: none
    std::int64_t queuedAfter;
};

// GoogleTest finds this overload through the type's namespace and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const SeekCase& c, std::ostream* os)
{
    *os << c.name;
}

class MemStreamSeekTest : public ::testing::TestWithParam<SeekCase> {};

// Queued: [1000,2000) [2000,3000) [3000,4000); the read position is moved to 1000 first (with a
// known size: the first chunk becomes current).
TEST_P(MemStreamSeekTest, AnswersAndNotices)
{
    const SeekCase& c = GetParam();
    CRecordingListener listener;
    // Differs from every target in the table, so an answer of 7777 can only have come from the
    // listener and not from the stream's own position.
    listener.SetSeekAnswer(7777);
    CMemStream stream(true, 1024, &listener);
    stream.SetTotalSize(c.totalSize);
    PushRange(stream, 1000, 1000);
    PushRange(stream, 2000, 1000);
    PushRange(stream, 3000, 1000);
    stream.Seek(1000, 0);  // move the read position onto the data (a hit)
    // The preparing seek may itself send a notice, so the checks below count from here. With an
    // unknown size that seek is refused and makes no chunk current, which is why SizeUnknown still
    // expects 3000 queued bytes.
    const int before = static_cast<int>(listener.Messages().size());

    EXPECT_EQ(stream.Seek(c.target, c.whence), c.expected);
    const auto messages = listener.Messages();
    if (c.expectedNotice == 0) {
        EXPECT_EQ(static_cast<int>(messages.size()), before);
    } else {
        ASSERT_EQ(static_cast<int>(messages.size()), before + 1);
        EXPECT_EQ(messages.back().message, MSG_MEMSTREAM_SEEK);
        EXPECT_EQ(messages.back().noticeCode, c.expectedNotice);
        EXPECT_EQ(messages.back().noticePos, c.target);
    }
    EXPECT_EQ(stream.GetQueuedBytes(), c.queuedAfter);
}

// InsideQueuedData shows the bookkeeping: with [1000,2000) current, a seek to 2500 makes
// [2000,3000) current and leaves 1000 bytes queued. A miss empties the queue, while a refused seek
// leaves it alone. Beyond4GiB uses positions that do not fit in 32 bits, so a truncated position
// would show in the answer or the notice.
INSTANTIATE_TEST_SUITE_P(
    MemStreamSeeks, MemStreamSeekTest,
    ::testing::Values(
        SeekCase{"InsideQueuedData", 10000, 2500, 0, 2500, MEMSTREAM_SEEK_HIT, 1000},
        SeekCase{"CurrentPosition", 10000, 1000, 0, 1000, 0, 2000},
        SeekCase{"BeforeQueuedData", 10000, 10, 0, 7777, MEMSTREAM_SEEK_MISS, 0},
        SeekCase{"AfterQueuedData", 10000, 8000, 0, 7777, MEMSTREAM_SEEK_MISS, 0},
        SeekCase{"AtTotalSize", 10000, 10000, 0, MEMSTREAM_OUT_OF_RANGE, 0, 2000},
        SeekCase{"PastTotalSize", 10000, 20000, 0, MEMSTREAM_OUT_OF_RANGE, 0, 2000},
        SeekCase{"SizeUnknown", 0, 2500, 0, MEMSTREAM_OUT_OF_RANGE, 0, 3000},
        SeekCase{"Negative", 10000, -1, 0, MEMSTREAM_OUT_OF_RANGE, 0, 2000},
        SeekCase{"Beyond4GiB", 6'000'000'000, 5'000'000'000, 0, 7777, MEMSTREAM_SEEK_MISS, 0},
        SeekCase{"SizeQuery", 10000, 0, MEMSTREAM_SEEK_SIZE, 10000, 0, 2000},
        SeekCase{"TableEndEmptiesStream", 10000, 0, AVSEEK_TABLE_END, 32, 0, 0},
        SeekCase{"MdatStartIsAccepted", 10000, 0, AVSEEK_MDAT_START, 32, 0, 2000},
        SeekCase{"MdatEndIsAccepted", 10000, 0, AVSEEK_MDAT_END, 32, 0, 2000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemStreamTest, AnOpenEndedStreamSeeksLikeAFileAndLearnsItsLengthAtTheEnd)
{
    CRecordingListener listener;
    listener.SetSeekAnswer(7777);
    CMemStream stream(true, 1024, &listener);
    // Permits seeks although no total size is set; without it they would be refused as in the
    // SizeUnknown case.
    stream.SetOpenEnded();
    PushRange(stream, 0, 1000);
    PushRange(stream, 1000, 1000);
    EXPECT_EQ(stream.Seek(1500, 0), 1500);
    EXPECT_EQ(stream.Seek(5000, 0), 7777) << "a miss goes to the listener";
    EXPECT_EQ(stream.Seek(0, MEMSTREAM_SEEK_SIZE), 0) << "the length is not known yet";
    PushRange(stream, 5000, 500);
    stream.Push(4000, nullptr, 0);  // the end notice names the last range's start, not the end
    // The length is 5000 + 500, taken from the data pushed and not from the 4000 given with the
    // end marker. Once it is known, 5500 itself is out of range, because the last valid position
    // is 5499.
    EXPECT_EQ(stream.Seek(0, MEMSTREAM_SEEK_SIZE), 5500);
    EXPECT_EQ(stream.Seek(5500, 0), MEMSTREAM_OUT_OF_RANGE);
}

TEST(MemStreamTest, SeekHitAtPositionZeroIsAHit)
{
    CRecordingListener listener;
    CMemStream stream(true, 1024, &listener);
    stream.SetTotalSize(100);
    PushRange(stream, 0, 100);
    std::uint8_t buffer[10];
    ASSERT_EQ(stream.Read(buffer, 10), 10);
    // Position 0 is a valid answer and must not be taken for a miss. The first 10 bytes were
    // already read, but the current chunk still holds them, so the stream can go back without new
    // data.
    EXPECT_EQ(stream.Seek(0, 0), 0);
    ASSERT_EQ(listener.Count(MSG_MEMSTREAM_SEEK), 1);
    EXPECT_EQ(listener.Messages().back().noticeCode, MEMSTREAM_SEEK_HIT);
    EXPECT_EQ(stream.Read(buffer, 10), 10);
    EXPECT_TRUE(HoldsPattern(buffer, 0, 10));
}

TEST(MemStreamTest, SeekMissClearsEndOfDataAndReadingResumesAtTarget)
{
    CMemStream stream(true, 1024, nullptr);
    stream.SetTotalSize(10000);
    PushRange(stream, 0, 100);
    stream.Push(100, nullptr, 0);
    // The miss abandons the old range together with its end marker. If the marker survived, the
    // next read could answer 0 instead of waiting for data at 5000.
    EXPECT_EQ(stream.Seek(5000, 0), 5000);  // no listener: the position is the answer
    EXPECT_FALSE(stream.IsEOF());
    PushRange(stream, 4000, 100);  // a stale chunk of the abandoned range
    PushRange(stream, 5000, 100);
    std::uint8_t buffer[100];
    EXPECT_EQ(stream.Read(buffer, 100), 100);
    EXPECT_TRUE(HoldsPattern(buffer, 5000, 100));
}

TEST(MemStreamTest, TotalSizeIsSetOnceAndHasDataRespectsShortStreams)
{
    CRecordingListener listener;
    CMemStream stream(true, 1024, &listener);
    stream.SetTotalSize(500);
    stream.SetTotalSize(900);
    EXPECT_EQ(stream.GetTotalSize(), 500);
    PushRange(stream, 0, 100);
    EXPECT_TRUE(stream.HasData(100));
    EXPECT_TRUE(stream.HasData(30720));  // the whole stream is shorter than that
    CMemStream unknownSize(true, 1024, &listener);
    PushRange(unknownSize, 0, 100);
    EXPECT_FALSE(unknownSize.HasData(30720));
    // Both streams share one listener, so a count of 1 also shows that the two successful HasData
    // calls above sent no notice. Asking an unfinished stream for more than it holds reports
    // starvation; once the end is pushed, 100 bytes are enough.
    EXPECT_EQ(listener.Count(MSG_MEMSTREAM_STARVED), 1);
    unknownSize.Push(100, nullptr, 0);
    EXPECT_TRUE(unknownSize.HasData(30720));
}

// The limit of 16 chunks is far below the 3,000 pushed, so writer and reader have to take turns.
// Reads of 256 bytes do not line up with chunks of 97, so they keep crossing chunk borders.
TEST(MemStreamTest, WriterAndReaderAcrossThreadsDeliverEveryByteInOrder)
{
    constexpr int kChunks = 3000;
    constexpr int kChunkSize = 97;
    CMemStream stream(true, 16, nullptr);
    std::thread writer([&] {
        for (int i = 0; i < kChunks; ++i)
            PushRange(stream, static_cast<std::int64_t>(i) * kChunkSize, kChunkSize);
        // The 0 given here is not used as the length: the reader still gets the 291,000 bytes
        // queued ahead of the marker.
        stream.Push(0, nullptr, 0);
    });
    std::vector<std::uint8_t> all;
    std::uint8_t buffer[256];
    for (;;) {
        const int got = stream.Read(buffer, sizeof buffer);
        if (got <= 0)
            break;
        all.insert(all.end(), buffer, buffer + got);
    }
    writer.join();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kChunks) * kChunkSize);
    EXPECT_TRUE(HoldsPattern(all.data(), 0, static_cast<int>(all.size())));
}

// ---------------------------------------------------------------- merging streams

constexpr bool kMerging = true;
constexpr auto kBound = 20s;

// Pushes [offset, offset + total) in pieces of `piece` bytes, as a slow link delivers it.
void Drip(CMemStream& stream, std::int64_t offset, int total, int piece)
{
    for (int done = 0; done < total; done += piece) {
        // The last piece is cut to what remains: 1000 bytes in pieces of 512 give 512 and 488.
        const int size = std::min(piece, total - done);
        PushRange(stream, offset + done, size);
    }
}

// Reads until the stream answers 0.
std::vector<std::uint8_t> ReadToEnd(CMemStream& stream, int readSize)
{
    std::vector<std::uint8_t> all;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(readSize));
    for (;;) {
        const int got = stream.Read(buffer.data(), readSize);
        // Ends on a negative answer as well as on 0. Without an end marker, a known size or a
        // stop, the loop would wait in Read.
        if (got <= 0)
            return all;
        all.insert(all.end(), buffer.begin(), buffer.begin() + got);
    }
}

TEST(MemStreamMergeTest, SmallPiecesOfOneDownloadNeverBlockAStreamNobodyReads)
{
    // 600 KB in 512-byte pieces is 1,200 pieces, more than the chunk limit.
    constexpr int kTotal = 600 * 1024;
    CMemStream stream(true, 1024, nullptr, kMerging);
    // Runs on its own thread so that a blocked push turns into a failed check after kBound instead
    // of a hanging test. The future has to be finished before the test returns, as its destructor
    // waits for the task.
    auto dripping = std::async(std::launch::async, [&] { Drip(stream, 0, kTotal, 512); });
    const bool done = dripping.wait_for(kBound) == std::future_status::ready;
    if (!done)
        stream.Stop();  // lets the blocked writer go so the test can end
    dripping.get();
    ASSERT_TRUE(done) << "the writer blocked on a stream that nobody reads";
    // The bytes are still held, yet 1,200 pieces did not exceed the limit of 1,024 chunks, so
    // continuing pieces must have been joined.
    EXPECT_EQ(stream.GetQueuedBytes(), kTotal);

    stream.Push(kTotal, nullptr, 0);
    const auto all = ReadToEnd(stream, 1000);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kTotal));
    EXPECT_TRUE(HoldsPattern(all.data(), 0, kTotal));
}

TEST(MemStreamMergeTest, PiecesThatDoNotContinueStillFillTheQueue)
{
    CMemStream stream(true, 1, nullptr, kMerging);
    PushRange(stream, 0, 1);
    PushRange(stream, 2, 1);  // a gap: a chunk of its own
    // The outcome does not depend on whether this push runs before or after the read below; in
    // both orders the bytes at 2 and 4 remain queued.
    auto writing = std::async(std::launch::async, [&] { PushRange(stream, 4, 1); });
    std::uint8_t byte = 0;
    // The reader takes the first chunk off the full queue; then the third fits.
    ASSERT_EQ(stream.Read(&byte, 1), 1);
    EXPECT_EQ(writing.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(stream.GetQueuedBytes(), 2);
}

TEST(MemStreamMergeTest, AMergedChunkStopsGrowingAtItsCap)
{
    constexpr int kCap = CMemStream::kMaxMergedChunk;
    CMemStream stream(true, 1024, nullptr, kMerging);
    Drip(stream, 0, 2 * kCap + 512, 512);
    std::vector<std::uint8_t> buffer(3 * kCap);
    // Makes the first merged chunk current. The next read asks for more than was pushed in total,
    // so its short answer can only come from the chunk's end and thus reveals its size.
    ASSERT_EQ(stream.Read(buffer.data(), 10), 10);
    // A read that starts on the current chunk ends with it.
    EXPECT_EQ(stream.Read(buffer.data(), 3 * kCap), kCap - 10);
    EXPECT_TRUE(HoldsPattern(buffer.data(), 10, kCap - 10));
}

// The reader's view of a merging stream is that of a plain one: the same bytes in the same order,
// the same seek answers. (Only a seek back into what was already read of the current chunk can
// differ: a larger chunk still holds more of it.)
struct MergeCase {
    const char* name;
    // Pushes, seeks and reads on the stream; appends what it read and what the seeks answered.
    std::function<void(CMemStream&, std::vector<std::int64_t>&)> run;
};

void PrintTo(const MergeCase& c, std::ostream* os)
{
    *os << c.name;
}

class MemStreamMergeViewTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MemStreamMergeViewTest, ReaderSeesWhatAPlainStreamShows)
{
    const auto run = [](bool merging) {
        CMemStream stream(true, 1024, nullptr, merging);
        stream.SetTotalSize(100000);
        std::vector<std::int64_t> seen;
        GetParam().run(stream, seen);
        // Ends the stream before its stated size of 100000; otherwise ReadToEnd would wait for
        // bytes that no case pushes.
        stream.Push(0, nullptr, 0);
        for (std::uint8_t byte : ReadToEnd(stream, 300))
            seen.push_back(byte);
        seen.push_back(stream.GetPosition());
        return seen;
    };
    const auto plain = run(false);
    const auto merged = run(true);
    // The final position is added in any case, so a size of 1 would mean that nothing was read or
    // answered, and comparing the two runs would prove nothing.
    EXPECT_GT(plain.size(), 1u);
    EXPECT_EQ(merged, plain);
}

void ReadInto(CMemStream& stream, int size, std::vector<std::int64_t>& seen)
{
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
    const int got = stream.Read(buffer.data(), size);
    // Bounded at 0 because a negative answer would put the end of the range before its beginning.
    seen.insert(seen.end(), buffer.begin(), buffer.begin() + std::max(got, 0));
}

// In the seek miss case the target 5000 lies inside the piece [4608,5120) and not at its start, so
// both kinds of stream must find the same first byte although their chunks are cut differently.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemStreamMergeViewTest,
    ::testing::Values(
        MergeCase{"ContinuingPieces", [](CMemStream& s, auto&) { Drip(s, 0, 8192, 512); }},
        MergeCase{"SeekInsideHeldData",
                  [](CMemStream& s, auto& seen) {
                      Drip(s, 0, 8192, 512);
                      ReadInto(s, 100, seen);
                      seen.push_back(s.Seek(3000, 0));
                      ReadInto(s, 50, seen);
                  }},
        MergeCase{"SeekMissThenTheRestOfTheOldRangeAndTheNewOne",
                  [](CMemStream& s, auto& seen) {
                      Drip(s, 0, 2048, 512);
                      ReadInto(s, 100, seen);
                      seen.push_back(s.Seek(5000, 0));
                      Drip(s, 4096, 1024, 512);  // still arriving from the abandoned range
                      Drip(s, 5120, 1024, 512);
                  }},
        MergeCase{"ADataGapDropsWhatDoesNotContinue",
                  [](CMemStream& s, auto& seen) {
                      Drip(s, 0, 1024, 512);
                      Drip(s, 4096, 1024, 512);
                      ReadInto(s, 2000, seen);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

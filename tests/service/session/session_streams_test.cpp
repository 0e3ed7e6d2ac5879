// The memory streams of a play on their own: slots and queue, the stream the player reads, the
// closed state that keeps a download thread from blocking in a stream nobody reads, and the bytes
// counted as buffered.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "media/input/mem_stream.h"
#include "platform/msg_listener.h"
#include "service/session/session_streams.h"

namespace {

using StreamPtr = CSessionStreams::StreamPtr;

constexpr int kChunks = 8;

void PushBytes(const StreamPtr& stream, std::int64_t offset, int size)
{
    void* block = std::malloc(static_cast<std::size_t>(size));
    std::memset(block, 0, static_cast<std::size_t>(size));
    stream->Push(offset, block, size);
}

class SessionStreamsTest : public ::testing::Test {
protected:
    StreamPtr Outside() { return std::make_shared<CMemStream>(true, kChunks, &listener, true); }

    CMsgListener listener;
    CSessionStreams streams{&listener, kChunks};
};

TEST_F(SessionStreamsTest, OnlyAnEmptySlotGetsANewStreamAtTheBackOfTheQueue)
{
    ASSERT_TRUE(streams.FillSlot(1));
    ASSERT_TRUE(streams.FillSlot(0));
    EXPECT_FALSE(streams.FillSlot(0)) << "a slot still holding a stream keeps it";
    EXPECT_FALSE(streams.FillSlot(2));
    EXPECT_FALSE(streams.FillSlot(-1));
    EXPECT_EQ(streams.GetQueueCount(), 2);

    const StreamPtr first = streams.PopMemStream();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, streams.SlotStream(1)) << "queued in the order the slots were filled; a pop leaves the slot";
    EXPECT_EQ(streams.PopMemStream(), streams.SlotStream(0));
    EXPECT_EQ(streams.PopMemStream(), nullptr);

    EXPECT_EQ(streams.TakeSlot(1), first);
    EXPECT_EQ(streams.SlotStream(1), nullptr);
    EXPECT_TRUE(streams.FillSlot(1));
    EXPECT_NE(streams.SlotStream(1), first);
}

TEST_F(SessionStreamsTest, ASlotIsReleasedOnlyForTheStreamItHolds)
{
    ASSERT_TRUE(streams.FillSlot(1));
    const StreamPtr held = streams.SlotStream(1);
    for (const StreamPtr& other : {Outside(), StreamPtr()}) {
        streams.ReleaseSlot(1, other);
        EXPECT_EQ(streams.SlotStream(1), held);
    }
    streams.ReleaseSlot(1, held);
    EXPECT_EQ(streams.SlotStream(1), nullptr);
    EXPECT_EQ(streams.GetQueueCount(), 1) << "the queue keeps it";
}

TEST_F(SessionStreamsTest, ClosedStreamsAreAllStoppedAndLetNoNewOneIn)
{
    ASSERT_TRUE(streams.FillSlot(0));
    ASSERT_TRUE(streams.FillSlot(1));
    const StreamPtr reading = streams.PopMemStream();
    ASSERT_TRUE(streams.MakeCurrent(reading));
    const StreamPtr waiting = streams.SlotStream(1);

    streams.ClearMemStreams();
    EXPECT_FALSE(reading->IsRunning());
    EXPECT_FALSE(waiting->IsRunning());
    EXPECT_EQ(streams.GetQueueCount(), 0);
    EXPECT_EQ(streams.SlotStream(0), nullptr);
    EXPECT_EQ(streams.SlotStream(1), nullptr);
    EXPECT_FALSE(streams.FillSlot(0)) << "no new stream until the next play";
    const StreamPtr late = Outside();
    EXPECT_FALSE(streams.MakeCurrent(late));
    EXPECT_FALSE(late->IsRunning()) << "a refused stream is stopped, so nothing blocks in it";

    streams.Reopen();
    EXPECT_TRUE(streams.FillSlot(0));
    EXPECT_TRUE(streams.SlotStream(0)->IsRunning());
}

// A lost live segment: out of its slot, and out of the queue unless the player reads it.
TEST_F(SessionStreamsTest, ALostSlotLeavesTheQueueUnlessThePlayerReadsIt)
{
    struct Case {
        const char* name;
        bool readFirst;     // the slot-0 stream was taken from the queue and made current
        bool emptyFirst;    // slot 0 was emptied before
        bool lost;          // a stream comes back
        bool isCurrent;
        int queuedAfter;
        bool stillQueued;  // the slot's stream is still in the queue
    };
    for (const Case& c : std::vector<Case>{{"queued", false, false, true, false, 1, false},
                                           {"being read", true, false, true, true, 1, false},
                                           {"empty slot", false, true, false, false, 2, true}}) {
        SCOPED_TRACE(c.name);
        CSessionStreams play(&listener, kChunks);
        ASSERT_TRUE(play.FillSlot(0));
        ASSERT_TRUE(play.FillSlot(1));
        const StreamPtr slotStream = play.SlotStream(0);
        if (c.readFirst) {
            ASSERT_TRUE(play.MakeCurrent(play.PopMemStream()));
        }
        if (c.emptyFirst)
            play.TakeSlot(0);
        bool isCurrent = false;
        const StreamPtr lost = play.TakeLostSlot(0, &isCurrent);
        EXPECT_EQ(lost, c.lost ? slotStream : nullptr);
        EXPECT_EQ(isCurrent, c.isCurrent);
        EXPECT_EQ(play.SlotStream(0), nullptr);
        EXPECT_EQ(play.GetQueueCount(), c.queuedAfter);
        bool queued = false;
        while (const StreamPtr next = play.PopMemStream())
            queued = queued || next == slotStream;
        EXPECT_EQ(queued, c.stillQueued);
    }
}

// What counts as buffered: every queued stream, and the current one unless it is empty and its
// data has not ended, since then the player waits whatever is queued behind it.
TEST_F(SessionStreamsTest, QueuedBytesWaitForTheCurrentStream)
{
    struct Case {
        const char* name;
        std::optional<int> currentBytes;  // no current stream without
        bool currentEnded;
        int expected;
    };
    for (const Case& c : std::vector<Case>{{"no current stream", std::nullopt, false, 300},
                                           {"current empty", 0, false, 0},
                                           {"current empty and ended", 0, true, 300},
                                           {"current holds data", 200, false, 500}}) {
        SCOPED_TRACE(c.name);
        CSessionStreams play(&listener, kChunks);
        ASSERT_TRUE(play.FillSlot(0));
        ASSERT_TRUE(play.FillSlot(1));
        const StreamPtr current = play.PopMemStream();
        if (c.currentBytes) {
            ASSERT_TRUE(play.MakeCurrent(current));
            if (*c.currentBytes > 0)
                PushBytes(current, 0, *c.currentBytes);
            if (c.currentEnded)
                current->Push(*c.currentBytes, nullptr, 0);
        }
        PushBytes(play.SlotStream(1), 0, 300);
        EXPECT_EQ(play.GetQueuedBytes(), c.expected);
    }
}

}  // namespace

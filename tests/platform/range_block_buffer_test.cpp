// The order-keeping buffer of ranged downloads: blocks that arrive ahead of a gap wait in reused
// slabs and are handed on, in order and intact, as memory the consumer frees.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/block_buffer.h"
#include "tests/support/scripted_http_server.h"

namespace {

using testsupport::MakeOffsetFile;
using testsupport::MatchesOffsetFile;

// Takes the front block, checks it is the file's bytes at `offset`, and frees it as a consumer does.
void TakeFront(CBlockBuffer& buffer, int offset, int length)
{
    int at = -1;
    int got = 0;
    int expected = 0;
    char* bytes = buffer.Peek(at, got, expected);
    ASSERT_NE(bytes, nullptr) << "nothing at " << expected;
    EXPECT_EQ(at, offset);
    EXPECT_EQ(got, length);
    EXPECT_TRUE(MatchesOffsetFile(bytes, static_cast<std::size_t>(got), static_cast<std::size_t>(at)));
    std::free(bytes);
    buffer.PopFront();
}

TEST(RangeBlockBufferTest, BlocksAheadOfAGapComeOutWholeAtEverySizeAroundASlab)
{
    const std::vector<int> lengths = {1, CBlockBuffer::kSlabSize - 1, CBlockBuffer::kSlabSize,
                                      CBlockBuffer::kSlabSize + 1, 3 * CBlockBuffer::kSlabSize};
    const int head = 1000;
    const std::vector<char> file = MakeOffsetFile(static_cast<std::size_t>(head + 3 * CBlockBuffer::kSlabSize));
    for (const int length : lengths) {
        SCOPED_TRACE(length);
        CBlockBuffer buffer(0);
        buffer.Add(head, file.data() + head, length);
        int offset = 0;
        int got = 0;
        int expected = 0;
        EXPECT_EQ(buffer.Peek(offset, got, expected), nullptr) << "a gap before the block";
        buffer.Add(0, file.data(), head);
        TakeFront(buffer, 0, head);
        TakeFront(buffer, head, length);
        EXPECT_TRUE(buffer.Empty());
        EXPECT_EQ(buffer.NextOffset(), head + length);
    }
}

TEST(RangeBlockBufferTest, ARefusedBlockIsOfferedAgainUnchangedAndClearFreesIt)
{
    const std::vector<char> file = MakeOffsetFile(256);
    CBlockBuffer buffer(0);
    buffer.Add(128, file.data() + 128, 128);
    buffer.Add(0, file.data(), 128);
    TakeFront(buffer, 0, 128);
    int offset = 0;
    int length = 0;
    int expected = 0;
    char* first = buffer.Peek(offset, length, expected);
    ASSERT_NE(first, nullptr);
    // Not taken: the same bytes are offered again.
    char* again = buffer.Peek(offset, length, expected);
    EXPECT_EQ(again, first);
    EXPECT_TRUE(MatchesOffsetFile(again, 128, 128));
    buffer.Clear();
    EXPECT_TRUE(buffer.Empty());
}

TEST(RangeBlockBufferTest, SlabsUsedAgainKeepEveryRoundsBytesApart)
{
    // More blocks ahead of a gap than slabs are kept, arriving last first, several rounds running:
    // a reused slab must never show another block's bytes.
    constexpr int kBlock = 4096;
    const int blocks = static_cast<int>(CBlockBuffer::kMaxSpareSlabs) + 8;
    const int round = blocks * kBlock;
    const std::vector<char> file = MakeOffsetFile(static_cast<std::size_t>(3 * round));
    CBlockBuffer buffer(0);
    for (int start = 0; start < 3 * round; start += round) {
        for (int i = blocks - 1; i >= 1; --i)
            buffer.Add(start + i * kBlock, file.data() + start + i * kBlock, kBlock);
        buffer.Add(start, file.data() + start, kBlock);
        for (int i = 0; i < blocks; ++i)
            TakeFront(buffer, start + i * kBlock, kBlock);
        EXPECT_TRUE(buffer.Empty());
    }
}

}  // namespace

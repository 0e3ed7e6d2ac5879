// The reader of a live reply's head on its own: ok, bad or incomplete for any bytes, the values
// it reads, and where the segment's data begins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/net/live_reply.h"
#include "service/protocol/service_config.h"
#include "tests/service/net/live_session_rig.h"

namespace livesessiontest {
namespace {

// ---- The head of a reply on its own ----

struct HeadCase {
    const char* name;
    std::string bytes;
    LiveReplyStatus status;
};

// Gives the reader exactly the bytes passed, so a shortened string stands for a reply that has
// only partly arrived.
LiveReplyHead ReadHead(const std::string& bytes)
{
    return ParseLiveReplyHead(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), ServiceScrambleKey());
}

TEST(LiveReplyHeadTest, AnswersOkBadOrIncomplete)
{
    const std::string xml = SegmentXml(0, 1234);
    std::string wrongKey = LongReply(xml);
    // The magic and the length stay valid and every byte after them is changed, so the reader gets
    // as far as the XML and must reject it there.
    for (std::size_t i = kLiveHeadFixedBytes; i < wrongKey.size(); ++i)
        wrongKey[i] = static_cast<char>(wrongKey[i] ^ 0x5A);
    // The limits are tested on both sides: XML of kLiveMaxXmlLength bytes is Ok and one byte more
    // is Bad. "MX" is Bad although only two bytes came, since no further byte could make it the
    // magic. SEG_SIZE 9 followed by a second SEG_SIZE of -1 is Ok, while a lone -5 is Bad, so the
    // later duplicate does not count. 2147483648 is one past the largest int32 and spoils the head
    // even though the size beside it is good.
    const std::vector<HeadCase> cases = {
        {"whole", LongReply(xml, "DATA"), LiveReplyStatus::Ok},
        {"longest", LongReply(SegmentXmlOfLength(1234, kLiveMaxXmlLength)), LiveReplyStatus::Ok},
        {"declaration, comment and space",
         LongReply("\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- c --> <STRAVO a=\"1\"><X><Y/>t</X><RESULT> 0 </RESULT>"
                   "<SEG_SIZE>9</SEG_SIZE><SEG_SIZE>-1</SEG_SIZE></STRAVO>\r\n"),
         LiveReplyStatus::Ok},
        {"error result without a size", LongReply(SegmentXml(5, 0)), LiveReplyStatus::Ok},
        {"magic only", "MORVA\x01", LiveReplyStatus::Incomplete},
        {"part of the XML", LongReply(xml).substr(0, 30), LiveReplyStatus::Incomplete},
        {"bad magic early", "MX", LiveReplyStatus::Bad},
        {"L = 0", LongReplyWithLength(0, ""), LiveReplyStatus::Bad},
        {"L = 20471", LongReplyWithLength(kLiveMaxXmlLength + 1, xml), LiveReplyStatus::Bad},
        {"L = 0xFFFFFFFF", LongReplyWithLength(0xFFFFFFFFu, xml), LiveReplyStatus::Bad},
        {"L = 0x80000000", LongReplyWithLength(0x80000000u, xml), LiveReplyStatus::Bad},
        {"root not STRAVO", LongReply("<STRAVX><SEG_SIZE>5</SEG_SIZE></STRAVX>"), LiveReplyStatus::Bad},
        {"empty root", LongReply("<STRAVO></STRAVO>"), LiveReplyStatus::Bad},
        {"unclosed element", LongReply("<STRAVO><SEG_SIZE>5</SEG_SIZE><A></STRAVO>"), LiveReplyStatus::Bad},
        {"mismatched end", LongReply("<STRAVO><SEG_SIZE>5</SEG_SIZ></STRAVO>"), LiveReplyStatus::Bad},
        {"text before root", LongReply("x<STRAVO><SEG_SIZE>5</SEG_SIZE></STRAVO>"), LiveReplyStatus::Bad},
        {"size not a number", LongReply(StravoXml({{"RESULT", "0"}, {"SEG_SIZE", "5x"}})), LiveReplyStatus::Bad},
        {"size missing", LongReply(StravoXml({{"RESULT", "0"}})), LiveReplyStatus::Bad},
        {"size negative", LongReply(StravoXml({{"RESULT", "0"}, {"SEG_SIZE", "-5"}})), LiveReplyStatus::Bad},
        {"size above 16 MiB", LongReply(SegmentXml(0, 16 * 1024 * 1024 + 1)), LiveReplyStatus::Bad},
        {"number past int32", LongReply(StravoXml({{"RESULT", "0"}, {"SEG_SIZE", "5"}, {"SEG_SEQNO", "2147483648"}})),
         LiveReplyStatus::Bad},
        {"scrambled with another key", wrongKey, LiveReplyStatus::Bad},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const LiveReplyHead head = ReadHead(c.bytes);
        EXPECT_EQ(head.status, c.status);
    }
}

TEST(LiveReplyHeadTest, ReadsTheValuesAndEndsWhereTheDataBegins)
{
    // 16777216 is 16 * 1024 * 1024, the largest size accepted; the table above has one more as
    // Bad. A segment number of -1 is a legal value.
    const std::string xml =
        StravoXml({{"RESULT", "0"}, {"SEG_SEQNO", "-1"}, {"SEG_DURATION", "3980"}, {"SEG_SIZE", "16777216"}});
    const std::string reply = LongReply(xml, "segment");
    const LiveReplyHead head = ReadHead(reply);
    ASSERT_EQ(head.status, LiveReplyStatus::Ok);
    // Ten bytes of magic and length come before the XML, so the data begins at 10 plus the XML's
    // size. The following check also shows that the data, unlike the XML, is not scrambled.
    EXPECT_EQ(head.consumed, 10 + xml.size());
    EXPECT_EQ(reply.substr(head.consumed), "segment");
    EXPECT_EQ(head.header.result, 0);
    EXPECT_EQ(head.header.segmentNumber, -1);
    EXPECT_EQ(head.header.durationMs, 3980);
    EXPECT_EQ(head.header.size, 16 * 1024 * 1024);
}

TEST(LiveReplyHeadTest, EveryPrefixOfAGoodReplyIsIncompleteUntilTheHeadIsWhole)
{
    const std::string reply = LongReply(SegmentXml(0, 777), "tail");
    // The tail is four bytes long, so this is the length at which the head is complete.
    const std::size_t headLength = reply.size() - 4;
    // Runs from no bytes to the whole reply. A prefix must never be called Bad, or a head split
    // over several reads would fail; from headLength on, the data bytes make no difference.
    for (std::size_t length = 0; length <= reply.size(); ++length) {
        const LiveReplyHead head = ReadHead(reply.substr(0, length));
        ASSERT_EQ(head.status, length < headLength ? LiveReplyStatus::Incomplete : LiveReplyStatus::Ok) << length;
    }
}

TEST(LiveReplyHeadTest, DeepNestingCostsNoStack)
{
    // A good size comes first and thousands of unclosed elements follow. Each adds three bytes and
    // the loop stops short of kLiveMaxXmlLength, so the length is acceptable and the answer Bad
    // comes from the nesting. A reader that called itself for each level would go that deep.
    std::string xml = "<STRAVO><SEG_SIZE>5</SEG_SIZE><A>";
    while (xml.size() < kLiveMaxXmlLength - 20)
        xml += "<a>";
    EXPECT_EQ(ReadHead(LongReply(xml)).status, LiveReplyStatus::Bad);
}

}  // namespace
}  // namespace livesessiontest

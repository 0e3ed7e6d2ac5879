// The live segment session's ranges against a scripted service on loopback: a segment arrives
// whole and in order whatever way the service cuts, splits, shortens or pads its replies; a cut
// range, a bad head or a start reply that cannot be read ends in a bounded number of requests.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "tests/service/net/live_session_rig.h"

namespace livesessiontest {
namespace {

// ---- Ranges ----

TEST_F(LiveSessionTest, FirstReplyFixesTheFirstRangeAndTheSecondAsksForTheRest)
{
    Rig rig;
    CLiveSession& session = rig.MakeSession();
    session.Start(7);
    rig.ExpectWholeSegment(session);
    const auto requests = rig.server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(RequestXml(requests[0].body).find("<RANGE>bytes=0-307199\n</RANGE>"), std::string::npos);
    // Both ends of a range are inclusive, so a segment of 500000 bytes ends at 499999. The first
    // request cannot know the size and asks for a full 307200 bytes; the second takes its end from
    // the first reply.
    EXPECT_NE(RequestXml(requests[1].body).find("<RANGE>bytes=307200-499999\n</RANGE>"), std::string::npos)
        << RequestXml(requests[1].body);
    const auto headers = rig.recorder.Events(LIVEEVT_SEGMENT_HEADER);
    // Both replies carry a header, but the listener is told once for the segment.
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].header.size, 500000);
    EXPECT_EQ(headers[0].header.segmentNumber, 8);
    EXPECT_EQ(headers[0].header.durationMs, 4000);
}

TEST_F(LiveSessionTest, SegmentWithinTheFirstReplyIsOneRange)
{
    // A size of exactly kRange is the edge: the first range fills it completely, and a request for
    // the nothing that remains must not follow.
    for (const std::size_t size : {std::size_t{100000}, std::size_t{kRange}}) {
        SCOPED_TRACE(size);
        Rig rig(size);
        CLiveSession& session = rig.MakeSession();
        session.Start(7);
        rig.ExpectWholeSegment(session);
        // Gives an unwanted second request the time to appear before the count is taken.
        Settle();
        EXPECT_EQ(rig.service.Downloads(), 1);
    }
}

TEST_F(LiveSessionTest, FirstReplyLongerThanAskedStillCounts)
{
    // The service may put more than the first range in its first reply: that is what it carries.
    Rig rig(400000);
    rig.service.OnDownload([&](const DownloadRequest& request) -> std::optional<ScriptedReply> {
        // 350000 bytes come where 307200 were asked for. The next range has to start at 350000,
        // after what really arrived; starting at 307200 would deliver 42800 bytes twice.
        if (request.index == 0)
            return Http(LongReply(SegmentXml(0, 400000), rig.service.Part(0, 349999)));
        return std::nullopt;
    });
    CLiveSession& session = rig.MakeSession();
    session.Start(7);
    rig.ExpectWholeSegment(session);
    EXPECT_EQ(rig.service.Ranges().back(), (std::pair<long, long>{350000, 399999}));
}

TEST_F(LiveSessionTest, DataInTheSameReadAsTheHeadIsKept)
{
    // One write: the first read holds the HTTP head, the reply's head and 60 KB of segment.
    Rig rig(60 * 1024);
    CLiveSession& session = rig.MakeSession();
    session.Start(7);
    rig.ExpectWholeSegment(session);
}

TEST_F(LiveSessionTest, HeadArrivingInSmallWritesIsRead)
{
    // The longest head there may be, written a byte at a time, then in small pieces with pauses
    // between them, so that it spans several reads.
    struct Pace {
        std::size_t bytes;
        std::chrono::milliseconds delay;
    };
    // At 997 bytes a write the 20480 bytes of the reply's head need more than twenty writes, and
    // its end falls inside one of them, together with the first data.
    for (const Pace pace : {Pace{1, 0ms}, Pace{997, 3ms}}) {
        SCOPED_TRACE(pace.bytes);
        Rig rig(5000);
        const std::string xml = SegmentXmlOfLength(5000, kLiveMaxXmlLength);
        rig.service.OnDownload([&](const DownloadRequest& request) -> std::optional<ScriptedReply> {
            ScriptedReply reply = Http(LongReply(xml, rig.service.Part(request.first, request.last)));
            reply.paceBytes = pace.bytes;
            reply.paceDelay = pace.delay;
            return reply;
        });
        CLiveSession& session = rig.MakeSession();
        session.Start(7);
        rig.ExpectWholeSegment(session);
    }
}

TEST_F(LiveSessionTest, RangeRepliesShorterOrLongerThanAskedLeaveNoHoleAndNoDuplicate)
{
    for (const long delta : {-120000L, 7000L}) {
        SCOPED_TRACE(delta < 0 ? "shorter" : "longer");
        Rig rig;
        // The filler lets the long reply run past the segment with bytes that are not part of it,
        // so keeping any of them would spoil the comparison.
        const std::string padded = rig.service.Segment() + std::string(10000, '#');
        rig.service.OnDownload([&](const DownloadRequest& request) -> std::optional<ScriptedReply> {
            if (request.index != 1)
                return std::nullopt;
            // Valid HTTP whose data ends before, or runs past, the asked range.
            const long last = request.last + delta;
            return Http(LongReply(SegmentXml(0, 500000),
                                  padded.substr(static_cast<std::size_t>(request.first),
                                                static_cast<std::size_t>(last - request.first + 1))));
        });
        CLiveSession& session = rig.MakeSession();
        session.Start(7);
        rig.ExpectWholeSegment(session);
        if (delta < 0)
            EXPECT_EQ(rig.service.Ranges().back(), (std::pair<long, long>{499999 + delta + 1, 499999}));
        else
            EXPECT_EQ(rig.service.Downloads(), 2);
    }
}

TEST_F(LiveSessionTest, ReplyThatStaysShortIsAFailureNotACompleteSegment)
{
    Rig rig;
    rig.service.OnDownload([&](const DownloadRequest& request) -> std::optional<ScriptedReply> {
        if (request.first < kRange)
            return std::nullopt;
        // Every reply from the second range on brings 1000 bytes and is correct HTTP, so only the
        // amount of data shows that the range is incomplete.
        return Http(LongReply(SegmentXml(0, 500000), rig.service.Part(request.first, request.first + 999)));
    });
    CLiveSession& session = rig.MakeSession();
    session.Start(7);
    ASSERT_TRUE(rig.recorder.WaitFor(HTTPEVT_RECV_FAILED));
    Settle();
    EXPECT_EQ(rig.recorder.Count(HTTPEVT_JOB_DONE), 0);
    // The single good first range, then kMaxTries short ones. A little progress does not renew the
    // number of tries, or a service like this could keep the session asking for a very long time.
    EXPECT_EQ(rig.service.Downloads(), 1 + CLiveSession::kMaxTries);
}

// ---- Failures ----

TEST_F(LiveSessionTest, RangeCutOffIsTriedThreeTimes)
{
    for (const int cuts : {2, 3}) {
        SCOPED_TRACE("cut " + std::to_string(cuts) + " times");
        // Two cuts leave one try to finish the range; three use up all of them.
        const bool completes = cuts < CLiveSession::kMaxTries;
        Rig rig;
        std::atomic<int> cut{0};
        rig.service.OnDownload([&](const DownloadRequest& request) -> std::optional<ScriptedReply> {
            if (request.first < kRange || cut.load() >= cuts)
                return std::nullopt;
            ++cut;
            const std::string body =
                LongReply(SegmentXml(0, 500000), rig.service.Part(request.first, request.last));
            ScriptedReply reply = Http(body);
            // The cut falls halfway through the body, so the reply's head and part of the data
            // arrive before the connection closes, and the HTTP head has promised more.
            reply.closeAfterBytes = static_cast<long>(HttpHead(body.size()).size() + body.size() / 2);
            return reply;
        });
        CLiveSession& session = rig.MakeSession();
        session.Start(7);
        if (completes) {
            rig.ExpectWholeSegment(session);
        } else {
            ASSERT_TRUE(rig.recorder.WaitFor(HTTPEVT_RECV_FAILED));
            Settle();
            EXPECT_EQ(rig.recorder.Count(HTTPEVT_JOB_DONE), 0);
        }
        const auto ranges = rig.service.Ranges();
        ASSERT_GE(ranges.size(), 2u);
        // Entry 0 is the first range and entry 1 the first request for the rest, so the retries
        // begin at 2. Each may start later than the one before, but must still end at the
        // segment's last byte.
        for (std::size_t i = 2; i < ranges.size(); ++i) {
            EXPECT_GE(ranges[i].first, ranges[1].first) << "a retry asks only for what has not come";
            EXPECT_EQ(ranges[i].second, 499999);
        }
        // Both cases come to four downloads: 1 + 2 cut + 1 good, or 1 + 3 cut. What tells them
        // apart is whether the segment completes.
        EXPECT_EQ(rig.service.Downloads(), 1 + (completes ? cuts + 1 : CLiveSession::kMaxTries));
    }
}

TEST_F(LiveSessionTest, UnreadableHeadFailsTheRangeAndNeverStalls)
{
    const std::string data = SegmentBytes(1000);
    std::string badMagic = LongReply(SegmentXml(0, 500000), data);
    // Changes the fifth letter of the magic and nothing else, so all that follows would still be
    // readable.
    badMagic[4] = 'B';
    std::string garbage(3000, '\0');
    // A fixed pattern, the same in every run. Its first byte is 7, so it already differs from the
    // magic there.
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    // Each reply has data behind its head, so a reader that let the head pass would deliver blocks
    // and be caught below. The last case states 40 bytes for a longer XML, which cuts the document
    // inside although all its bytes are there.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"bad magic", badMagic},
        {"garbage", garbage},
        {"L = 0xFFFFFFFF", LongReplyWithLength(0xFFFFFFFFu, SegmentXml(0, 500000), data)},
        {"L = 20471", LongReply(SegmentXmlOfLength(500000, kLiveMaxXmlLength + 1), data)},
        {"L = 0", LongReplyWithLength(0, SegmentXml(0, 500000), data)},
        {"root not STRAVO", LongReply("<?xml version=\"1.0\"?><STRAVX><RESULT>0</RESULT><SEG_SIZE>500000</SEG_SIZE>"
                                      "</STRAVX>",
                                      data)},
        {"SEG_SIZE 0", LongReply(SegmentXml(0, 0), data)},
        {"SEG_SIZE above 16 MiB", LongReply(SegmentXml(0, 16 * 1024 * 1024 + 1), data)},
        {"XML cut inside", LongReplyWithLength(40, SegmentXml(0, 500000), data)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        Rig rig;
        // Before C++20 a lambda cannot capture a structured binding, so the script copies this
        // local instead.
        const std::string reply = bytes;
        rig.service.OnDownload([reply](const DownloadRequest&) -> std::optional<ScriptedReply> { return Http(reply); });
        CLiveSession& session = rig.MakeSession();
        session.Start(7);
        ASSERT_TRUE(rig.recorder.WaitFor(HTTPEVT_RECV_FAILED));
        Settle();
        // An unreadable head uses up a try like a cut range does, and the second range is never
        // reached.
        EXPECT_EQ(rig.service.Downloads(), CLiveSession::kMaxTries);
        // Nothing may reach the listener from a rejected head, neither the header nor the bytes
        // behind it.
        EXPECT_EQ(rig.recorder.Count(LIVEEVT_SEGMENT_HEADER), 0);
        EXPECT_EQ(rig.recorder.Blocks(), 0);
    }
}

TEST_F(LiveSessionTest, UnreadableHeadOnceIsTriedAgain)
{
    Rig rig;
    rig.service.OnDownload([&](const DownloadRequest& request) -> std::optional<ScriptedReply> {
        // Only the second download is spoiled. The first range is kept and the range after it
        // asked for again, which makes three downloads in all.
        if (request.index == 1)
            return Http(LongReplyWithLength(0xFFFFFFFFu, SegmentXml(0, 500000), rig.service.Part(0, 9999)));
        return std::nullopt;
    });
    CLiveSession& session = rig.MakeSession();
    session.Start(7);
    rig.ExpectWholeSegment(session);
    EXPECT_EQ(rig.service.Downloads(), 3);
}

TEST_F(LiveSessionTest, StartReplyThatCannotBeReadIsAFailure)
{
    // One reply is long and has no magic at all, the other is short and has a wrong fifth letter.
    // The length 15 is given explicitly: five letters, the \x01 byte and nine characters of XML.
    for (const std::string& reply : {std::string(11000, 'x'), std::string("MORVB\x01<STRAVO/>", 15)}) {
        Rig rig;
        rig.service.OnStart([reply](int) -> std::optional<ScriptedReply> { return Http(reply); });
        CLiveSession& session = rig.MakeSession();
        session.Start(-1);
        ASSERT_TRUE(rig.recorder.WaitFor(HTTPEVT_RECV_FAILED));
        Settle();
        // Without a readable start reply there is no session to download from, so no range may be
        // requested and no opening reported.
        EXPECT_EQ(rig.service.Downloads(), 0);
        EXPECT_EQ(rig.recorder.Count(LIVEEVT_SESSION_OPENED), 0);
    }
}

}  // namespace
}  // namespace livesessiontest

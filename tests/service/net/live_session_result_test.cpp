// The live segment session's service results (each ends in a bounded number of requests or a live
// error) and the requests it sends, with the segment line of its debug log.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "service/session/session_debug_log.h"
#include "tests/service/net/live_session_rig.h"
#include "tests/support/temp_dir.h"

namespace livesessiontest {
namespace {

// ---- Service results ----

TEST_F(LiveSessionTest, NoResourceAndChannelPausedRestartTheRangeAtMostThreeTimes)
{
    // The pairs lie on both sides of the restart limit: three failures use up the restarts and the
    // fourth request succeeds, while four leave none to spend.
    for (const auto& [result, errors] : {std::pair{5, 3}, std::pair{5, 4}, std::pair{8, 3}, std::pair{8, 4}}) {
        SCOPED_TRACE("RESULT " + std::to_string(result) + " x" + std::to_string(errors));
        Rig rig;
        rig.service.OnDownload([&](const DownloadRequest& request) -> std::optional<ScriptedReply> {
            // Indexes count from 0, so errors = 3 fails requests 0, 1 and 2 and leaves request 3
            // to the service's normal answer.
            if (request.index < errors)
                return Http(LongReply(SegmentXml(result, 0)));
            return std::nullopt;
        });
        CLiveSession& session = rig.MakeSession();
        session.Start(7);
        if (errors <= CLiveSession::kMaxRestarts) {
            rig.ExpectWholeSegment(session);
            continue;
        }
        // On a timeout the assertion leaves the test, which keeps the [0] below from indexing an
        // empty vector.
        ASSERT_TRUE(rig.recorder.WaitFor(LIVEEVT_LIVE_ERROR));
        const auto error = rig.recorder.Events(LIVEEVT_LIVE_ERROR)[0];
        EXPECT_EQ(error.result, result);
        EXPECT_EQ(error.extra, result);
        Settle();
        // One first request and three restarts make four. The hook would let a fifth through to a
        // normal answer, so it would also show up as a finished job below.
        EXPECT_EQ(rig.service.Downloads(), CLiveSession::kMaxRestarts + 1);
        EXPECT_EQ(rig.recorder.Count(HTTPEVT_JOB_DONE), 0);
    }
}

TEST_F(LiveSessionTest, RestartResultOpensANewSessionABoundedNumberOfTimes)
{
    for (const bool always : {false, true}) {
        SCOPED_TRACE(always ? "always" : "once");
        Rig rig;
        rig.service.OnDownload([&](const DownloadRequest& request) -> std::optional<ScriptedReply> {
            if (always || request.index == 0)
                return Http(LongReply(SegmentXml(KXRESULTERR_RESTART, 0)));
            return std::nullopt;
        });
        CLiveSession& session = rig.MakeSession();
        // Start(-1) sends STRAVO_START before the first download, whereas Start with a number goes
        // straight to STRAVO_DOWNLOAD.
        session.Start(-1);
        if (!always) {
            rig.ExpectWholeSegment(session);
            EXPECT_EQ(rig.service.Starts(), 2);
            const auto opened = rig.recorder.Events(LIVEEVT_SESSION_OPENED);
            ASSERT_EQ(opened.size(), 2u);
            EXPECT_EQ(opened[1].sessionId, L"S1");
            // The last request received is a download that followed the second STRAVO_START, so it
            // must carry the new id and no longer S0.
            const auto download = DecodeRequest(rig.server.Requests().back().body);
            ASSERT_TRUE(download);
            EXPECT_EQ(download->Value("SESSION_ID"), "S1");
            continue;
        }
        ASSERT_TRUE(rig.recorder.WaitFor(LIVEEVT_LIVE_ERROR));
        EXPECT_EQ(rig.recorder.Events(LIVEEVT_LIVE_ERROR)[0].result, KXRESULTERR_RESTART);
        Settle();
        // A restart of this kind costs one START and one DOWNLOAD, so both counts reach 1 + 3 = 4.
        EXPECT_EQ(rig.service.Starts(), CLiveSession::kMaxRestarts + 1);
        EXPECT_EQ(rig.service.Downloads(), CLiveSession::kMaxRestarts + 1);
    }
}

TEST_F(LiveSessionTest, ChannelPausedAtStartRestartsAtMostThreeTimes)
{
    for (const int errors : {3, 4}) {
        SCOPED_TRACE(errors);
        Rig rig;
        rig.service.OnStart([&](int index) -> std::optional<ScriptedReply> {
            // Failed starts advance the service's counter too, so after three of them the session
            // that opens is S3.
            if (index < errors)
                return Http(ShortReply(StravoXml({{"SESSION_ID", ""}, {"RESULT", "8"}})));
            return std::nullopt;
        });
        CLiveSession& session = rig.MakeSession();
        session.Start(-1);
        if (errors <= CLiveSession::kMaxRestarts) {
            rig.ExpectWholeSegment(session);
            continue;
        }
        ASSERT_TRUE(rig.recorder.WaitFor(LIVEEVT_LIVE_ERROR));
        EXPECT_EQ(rig.recorder.Events(LIVEEVT_LIVE_ERROR)[0].result, KXRESULTERR_CHANNELPAUSED);
        Settle();
        EXPECT_EQ(rig.service.Starts(), CLiveSession::kMaxRestarts + 1);
        // No session was ever opened, so no download may go out.
        EXPECT_EQ(rig.service.Downloads(), 0);
    }
}

TEST_F(LiveSessionTest, OtherResultsEndWithALiveError)
{
    // The int{} gives the three values one type, which the deduction of the list needs.
    for (const int result : {int{KXRESULTERR_PACKAGEDISCARD}, int{KXRESULTERR_NOSESSION}, 77}) {
        SCOPED_TRACE(result);
        Rig rig;
        // The error answers the second range, while the first may still be coming.
        rig.service.OnDownload([&](const DownloadRequest& request) -> std::optional<ScriptedReply> {
            // Index 0 gets a normal reply with SEG_SIZE 500000; without that size the session
            // would not know that a second range exists.
            if (request.index == 1)
                return Http(LongReply(SegmentXml(result, 0)));
            return std::nullopt;
        });
        CLiveSession& session = rig.MakeSession();
        session.Start(7);
        ASSERT_TRUE(rig.recorder.WaitFor(LIVEEVT_LIVE_ERROR));
        const auto error = rig.recorder.Events(LIVEEVT_LIVE_ERROR)[0];
        EXPECT_EQ(error.result, result);
        EXPECT_EQ(error.extra, result);
        Settle();
        // These are the first range and the failed one. Unlike 5, 8 and RESTART, these results are
        // not answered with another request.
        EXPECT_EQ(rig.service.Downloads(), 2);
        EXPECT_EQ(rig.recorder.Count(HTTPEVT_JOB_DONE), 0);
        EXPECT_EQ(rig.recorder.Count(LIVEEVT_LIVE_ERROR), 1);
    }
}

// ---- Requests ----

TEST_F(LiveSessionTest, RequestsCarryTheirElements)
{
    Rig rig;
    CLiveSession& session = rig.MakeSession();
    session.Start(-1);
    rig.ExpectWholeSegment(session);
    const auto requests = rig.server.Requests();
    // Guards the indexes 0 and 1 used below.
    ASSERT_GE(requests.size(), 2u);
    const std::string url = rig.server.Url("/live");

    const auto start = DecodeRequest(requests[0].body);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->command, "STRAVO_START");
    EXPECT_EQ(start->Value("PLAYURL"), url);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/live");

    const auto download = DecodeRequest(requests[1].body);
    ASSERT_TRUE(download);
    EXPECT_EQ(download->command, "STRAVO_DOWNLOAD");
    EXPECT_EQ(download->Value("SESSION_ID"), "S0");
    EXPECT_EQ(download->Value("PLAYURL"), url);
    EXPECT_EQ(download->Value("SEG_SEQNO"), "-1");
    // The raw XML is searched because the line break inside RANGE is part of what is checked.
    EXPECT_NE(RequestXml(requests[1].body).find("<RANGE>bytes=0-307199\n</RANGE>"), std::string::npos);

    const auto opened = rig.recorder.Events(LIVEEVT_SESSION_OPENED);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].sessionId, L"S0");
    // Event 8 carries the length of the request sent.
    std::vector<int> lengths;
    for (const auto& request : requests)
        lengths.push_back(static_cast<int>(request.body.size()));
    EXPECT_GE(rig.recorder.Count(HTTPEVT_SENT), 2);
    // A length has to match some request, not the one at the same position, so the check does not
    // depend on how events and requests line up.
    for (const auto& sent : rig.recorder.Events(HTTPEVT_SENT))
        EXPECT_NE(std::find(lengths.begin(), lengths.end(), sent.extra), lengths.end()) << sent.extra;
}

TEST_F(LiveSessionTest, NumberedSegmentUsesTheGivenSessionAndNumber)
{
    Rig rig;
    CLiveSession& session = rig.MakeSession(100000);  // below the least range size
    // The 100000 asked for is raised to the least size, 307200.
    EXPECT_EQ(session.RangeSize(), kRange);
    // Replaces the id that MakeSession gave, so finding ABC in the request shows that the latest
    // id set before Start is used.
    session.SetSessionId(L"ABC");
    session.Start(42);
    rig.ExpectWholeSegment(session);
    const auto download = DecodeRequest(rig.server.Requests()[0].body);
    ASSERT_TRUE(download);
    EXPECT_EQ(download->Value("SESSION_ID"), "ABC");
    EXPECT_EQ(download->Value("SEG_SEQNO"), "42");
    // A numbered segment relies on the id it was given, which is why the request at index 0 is
    // already a download.
    EXPECT_EQ(rig.service.Starts(), 0);
}

TEST_F(LiveSessionTest, SegmentSizeLineGoesToTheDebugLog)
{
    testsupport::ScopedTempDir dir;
    CSessionDebugLog log;
    ASSERT_TRUE(log.SetEnabled(true, dir.path()));
    {
        // The inner scope destroys the sessions, which were given a pointer to the log, before the
        // log is switched off and its file is read.
        Rig rig;
        CLiveSession& session = rig.MakeSession();
        session.SetDebugLog(&log);
        session.Start(7);
        rig.ExpectWholeSegment(session);
    }
    log.SetEnabled(false);
    std::ifstream file(dir / CSessionDebugLog::kFileName, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    // The text must match character for character: 500000 is the whole segment and 307200 the
    // first range.
    EXPECT_NE(text.str().find("pStravoBlockInfo->m_iSegmentSizs:500000;iDownloadSize:307200;"), std::string::npos)
        << text.str();
}

}  // namespace
}  // namespace livesessiontest

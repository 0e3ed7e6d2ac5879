// The live segment session against a scripted service on loopback: a segment arrives whole and
// in order whatever way the service cuts, splits, shortens or pads its replies; bad heads and
// service results end in a bounded number of requests; Stop, Reset and Start hold from any thread,
// the listener's own callbacks included. And the reader of a reply's head on its own.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http_limits.h"
#include "service/net/live_reply.h"
#include "service/net/live_session.h"
#include "service/protocol/protocol_doc.h"
#include "service/protocol/service_config.h"
#include "service/session/session_debug_log.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/service_framing.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::DecodeRequest;
using testsupport::LongReply;
using testsupport::LongReplyWithLength;
using testsupport::ScriptedHttpServer;
using testsupport::ScriptedReply;
using testsupport::ScriptedRequest;
using testsupport::ShortReply;
using testsupport::StravoXml;

constexpr auto kWait = 20s;  // reached only when something is broken
// Sessions made without a size ask for this many bytes first: 307200, or the range 0 to 307199.
constexpr int kRange = CLiveSession::kMinRangeBytes;

std::string SegmentBytes(std::size_t size)
{
    const std::vector<char> file = testsupport::MakeOffsetFile(size);
    return std::string(file.begin(), file.end());
}

// A result other than 0 is paired with size 0 in these tests. The pad lengthens the head without
// changing a value that the session reports.
std::string SegmentXml(int result, std::size_t size, const std::string& pad = {})
{
    std::vector<std::pair<std::string, std::string>> elements = {
        {"RESULT", std::to_string(result)}, {"SEG_SEQNO", "8"}, {"SEG_DURATION", "4000"},
        {"SEG_SIZE", std::to_string(size)}};
    // Without a pad the element is left out altogether, which is why SegmentXmlOfLength measures
    // with a pad of one character.
    if (!pad.empty())
        elements.emplace_back("PAD", pad);
    return StravoXml(elements);
}

// A segment head whose XML text is exactly `length` bytes.
std::string SegmentXmlOfLength(std::size_t size, std::size_t length)
{
    // Takes the size with one pad character and removes that character, leaving the cost of the
    // tags. A measured 150 gives 149, so a target of 200 gets 51 characters. The target has to
    // exceed that cost, or the unsigned difference wraps.
    const std::size_t bare = SegmentXml(0, size, "x").size() - 1;
    return SegmentXml(0, size, std::string(length - bare, 'x'));
}

std::string HttpHead(std::size_t bodyLength)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bodyLength) + "\r\n\r\n";
}

// Content-Length is taken from the body, so a reply built here is sound HTTP even when the
// service's own framing inside it is broken.
ScriptedReply Http(const std::string& body)
{
    return ScriptedHttpServer::Raw(HttpHead(body.size()) + body);
}

// The request's XML text as sent, unscrambled.
std::string RequestXml(const std::string& body)
{
    // Skips the 6 bytes in front of the scrambled text. A body with nothing after them gives an
    // empty string, in which no search succeeds.
    return body.size() > 6 ? testsupport::ScrambleText(std::string_view(body).substr(6)) : std::string();
}

// ---- The service ----

struct DownloadRequest {
    // Retries and restarts go on counting, so an index names the nth download of the rig and not a
    // range.
    int index = 0;  // among the DOWNLOAD requests
    long first = 0;
    long last = 0;
};

// Answers STRAVO_START with a session and STRAVO_DOWNLOAD with the asked part of its segment;
// the hooks may answer otherwise. Runs on the server's threads.
class LiveService {
public:
    using DownloadHook = std::function<std::optional<ScriptedReply>(const DownloadRequest&)>;
    using StartHook = std::function<std::optional<ScriptedReply>(int index)>;

    // The default 500000 bytes need two ranges of the default size: 307200 bytes and then 192800.
    explicit LiveService(std::size_t segmentSize = 500000) : m_segment(SegmentBytes(segmentSize)) {}

    void SetSegment(std::string segment) { m_segment = std::move(segment); }
    const std::string& Segment() const { return m_segment; }
    // Hooks and segment are stored without locking; set them before Start lets the server's
    // threads read them.
    void OnDownload(DownloadHook hook) { m_download = std::move(hook); }
    void OnStart(StartHook hook) { m_start = std::move(hook); }

    // Decodes outside the lock and then holds it to the end, hooks included. A hook that called
    // Starts, Downloads or Ranges would lock the same mutex twice; Segment and Part are usable
    // there because they do not lock.
    ScriptedReply Answer(const ScriptedRequest& request)
    {
        const auto decoded = DecodeRequest(request.body);
        std::lock_guard guard(m_mutex);
        if (!decoded)
            return ScriptedHttpServer::Status(400);
        if (decoded->command == "STRAVO_START") {
            // The number is taken before the hook is asked. Sessions are named S0, S1 and so on by
            // start attempts, not by successful ones.
            const int index = m_starts++;
            if (m_start)
                if (auto reply = m_start(index))
                    return *reply;
            return Http(ShortReply(StravoXml({{"SESSION_ID", "S" + std::to_string(index)}, {"RESULT", "0"}})));
        }
        DownloadRequest download;
        download.index = m_downloads++;
        // Both numbers stay 0 if the element is missing or has another form. The line break that
        // the session puts after the range does not matter, as the scan ends with the last digit.
        std::sscanf(decoded->Value("RANGE").value_or("").c_str(), "bytes=%ld-%ld", &download.first, &download.last);
        // Ranges whose reply the hook spoils are recorded as well, which lets a test compare a
        // retry with the try before it.
        m_ranges.emplace_back(download.first, download.last);
        if (m_download)
            if (auto reply = m_download(download))
                return *reply;
        // SEG_SIZE is the full size however little data follows, so the session can tell from the
        // first reply how much remains.
        return Http(LongReply(SegmentXml(0, m_segment.size()), Part(download.first, download.last)));
    }

    // The segment's bytes first..last, as far as it has them.
    std::string Part(long first, long last) const
    {
        const long size = static_cast<long>(m_segment.size());
        // Covers a start past the end, an empty segment and a range turned round; the reply then
        // has a head and no data.
        if (first >= size || last < first)
            return {};
        // Asking for 307200 to 600000 of 500000 bytes stops at 499999, which gives 192800 bytes.
        const long end = std::min(last, size - 1);
        return m_segment.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first + 1));
    }

    // Locked because server threads may still be counting while the test thread reads.
    int Starts()
    {
        std::lock_guard guard(m_mutex);
        return m_starts;
    }
    int Downloads()
    {
        std::lock_guard guard(m_mutex);
        return m_downloads;
    }
    // Returns a copy in order of arrival, so it can be searched while further requests come in.
    std::vector<std::pair<long, long>> Ranges()
    {
        std::lock_guard guard(m_mutex);
        return m_ranges;
    }

private:
    std::mutex m_mutex;
    std::string m_segment;
    DownloadHook m_download;
    StartHook m_start;
    int m_starts = 0;
    int m_downloads = 0;
    std::vector<std::pair<long, long>> m_ranges;
};

// ---- The listener ----

struct SeenEvent {
    // The session that made the call. With two sessions in a rig it tells their data and sizes
    // apart.
    void* sender = nullptr;
    int id = 0;
    int code = 0;
    int extra = 0;
    std::wstring sessionId;      // 278
    LiveSegmentHeader header;    // 279
    int result = 0;              // 280
};

// Collects the ordered bytes by offset and every event; hooks may call back into the sessions.
class SegmentRecorder : public CHttpListener {
public:
    std::function<void(void* sender, int code)> onEvent;
    std::function<void(void* sender)> onData;
    // Asked before the recorder looks at the block, so a refused offer leaves no bytes, no fault
    // and no count of blocks.
    std::function<bool()> refuse;  // true: the block is not taken this time

    // Stores the event, wakes the waiters and then calls the hook, in that order: a hook that asks
    // for Count already finds the event it is called for.
    int OnHttpEvent(void* sender, int id, int, int, int code, void* info, int extra) override
    {
        NoteCall();
        SeenEvent event{sender, id, code, extra, {}, {}, 0};
        // The code decides what info points to. The value is copied during the call, so the stored
        // event needs no pointer later.
        if (code == LIVEEVT_SESSION_OPENED && info)
            event.sessionId = *static_cast<const std::wstring*>(info);
        if (code == LIVEEVT_SEGMENT_HEADER && info)
            event.header = *static_cast<const LiveSegmentHeader*>(info);
        if (code == LIVEEVT_LIVE_ERROR && info)
            event.result = *static_cast<const int*>(info);
        {
            std::lock_guard guard(m_mutex);
            m_events.push_back(event);
            // A new head replaces the size from the segment before, so the sums below refer to the
            // current one.
            if (code == LIVEEVT_SEGMENT_HEADER)
                m_segmentSize[sender] = event.header.size;
        }
        m_changed.notify_all();
        // Called after the lock is released; a hook may start, reset or stop sessions, and their
        // callbacks may need this mutex.
        if (onEvent)
            onEvent(sender, code);
        return 0;
    }

    // A return of 1 takes the block over and 0 turns it down. Problems are collected as faults
    // instead of asserted here, and the test thread compares the list at the end.
    int OnHttpOrderedData(void* sender, int, void* bytes, int length, int offset, int after, bool*) override
    {
        NoteCall();
        if (refuse && refuse())
            return 0;
        {
            std::lock_guard guard(m_mutex);
            std::string& segment = m_bytes[sender];
            if (offset == 0)
                segment.clear();  // a segment begins again (a new session, or the next segment)
            // The stored length is the next offset expected. After 16384 bytes, a block at 8192
            // would be a duplicate and one at 32768 would leave a gap.
            if (static_cast<std::size_t>(offset) != segment.size())
                m_faults.push_back("block at " + std::to_string(offset) + " after " + std::to_string(segment.size()));
            const auto size = m_segmentSize.find(sender);
            // The head's event has to come before its data. Once it has, offset + length + after
            // must equal the size, for example 0 + 16384 + 483616 = 500000.
            if (size == m_segmentSize.end())
                m_faults.push_back("data before the segment's head");
            else if (static_cast<long>(offset) + length + after != size->second)
                m_faults.push_back("bytes still to come do not add up at " + std::to_string(offset));
            // Appended even after a fault, so a hole or a duplicate also shows in the comparison
            // of the bytes.
            segment.append(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
            ++m_blocks;
        }
        // A taken block belongs to the recorder, which releases it once its bytes are copied.
        std::free(bytes);
        m_changed.notify_all();
        if (onData)
            onData(sender);
        return 1;
    }

    bool WaitFor(int code, int count = 1, std::chrono::milliseconds timeout = kWait)
    {
        std::unique_lock guard(m_mutex);
        // The predicate is checked before sleeping and after each wake-up, so neither an early
        // event nor a spurious wake-up spoils the wait.
        return m_changed.wait_for(guard, timeout, [&] { return CountLocked(code) >= count; });
    }
    bool WaitForBytes(std::size_t count)
    {
        std::unique_lock guard(m_mutex);
        // One session with enough bytes is sufficient; the counts of several sessions are not
        // added up.
        return m_changed.wait_for(guard, kWait, [&] {
            return std::any_of(m_bytes.begin(), m_bytes.end(),
                               [&](const auto& entry) { return entry.second.size() >= count; });
        });
    }
    int Count(int code)
    {
        std::lock_guard guard(m_mutex);
        return CountLocked(code);
    }
    // Oldest first, and empty if the code was never seen. Wait for the event before using index 0.
    std::vector<SeenEvent> Events(int code)
    {
        std::lock_guard guard(m_mutex);
        std::vector<SeenEvent> found;
        for (const auto& event : m_events)
            if (event.code == code)
                found.push_back(event);
        return found;
    }
    // The index operator creates an empty entry for a sender without data, so this cannot be a
    // const method.
    std::string Bytes(void* sender)
    {
        std::lock_guard guard(m_mutex);
        return m_bytes[sender];
    }
    std::vector<std::string> Faults()
    {
        std::lock_guard guard(m_mutex);
        return m_faults;
    }
    int Blocks()
    {
        std::lock_guard guard(m_mutex);
        return m_blocks;
    }

    // From now on every call is one too many.
    void MarkStopped() { m_stopReturned = true; }
    int LateCalls() const { return m_lateCalls.load(); }

private:
    // Uses atomics alone, so it works before the lock is taken and also counts calls that end in a
    // refusal.
    void NoteCall()
    {
        if (m_stopReturned.load())
            ++m_lateCalls;
    }
    // For callers that already hold m_mutex, such as the predicate in WaitFor, where Count would
    // lock it again.
    int CountLocked(int code) const
    {
        return static_cast<int>(
            std::count_if(m_events.begin(), m_events.end(), [&](const SeenEvent& e) { return e.code == code; }));
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SeenEvent> m_events;
    std::map<void*, std::string> m_bytes;
    std::map<void*, long> m_segmentSize;  // from the last event 279
    std::vector<std::string> m_faults;
    int m_blocks = 0;
    std::atomic<bool> m_stopReturned{false};
    std::atomic<int> m_lateCalls{0};
};

// Holds a server thread until opened; opened at the latest when the test ends.
class Latch {
public:
    // Once open it stays open, so a thread that comes to wait later passes straight through.
    void Open()
    {
        {
            // The waiter checks the flag under this lock, so the change cannot slip in between its
            // check and its sleep.
            std::lock_guard guard(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void Wait()
    {
        std::unique_lock guard(m_mutex);
        // The result is ignored: after kWait the thread goes on in either case, which lets a
        // failed test finish.
        m_changed.wait_for(guard, kWait, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Runs `work`, and ends the program if it has not returned in time: a deadlock must fail, not hang.
void FinishesInTime(const std::function<void()>& work, const char* what)
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    // Starts before the work so that the time limit covers it from the beginning.
    std::thread watchdog([&] {
        std::unique_lock guard(mutex);
        // If the work is done before this thread gets the lock, the predicate is already true and
        // there is no wait.
        if (!finished.wait_for(guard, kWait, [&] { return done; })) {
            std::fprintf(stderr, "%s did not finish: deadlock\n", what);
            // The stuck thread is the caller itself and cannot be unwound, so ending the process
            // is the way to report it.
            std::abort();
        }
    });
    // Runs on the caller's thread, so a deadlock between that thread and a session's own shows up
    // here.
    work();
    {
        std::lock_guard guard(mutex);
        done = true;
    }
    finished.notify_all();
    // The watchdog refers to the locals of this function and has to end before they do.
    watchdog.join();
}

HttpTransportLimits ShortLimits()
{
    HttpTransportLimits limits;
    // The other two limits, 10 s idle and 5 s to connect, are below the 20 s of kWait, so a dead
    // connection turns into a failure event while the test is still waiting.
    limits.waitSliceMs = 20;
    limits.idleLimitMs = 10000;
    limits.connectTimeoutMs = 5000;
    return limits;
}

// One scripted service, its listener and the sessions under test; a fresh one for every case.
struct Rig {
    explicit Rig(std::size_t segmentSize = 500000) : service(segmentSize)
    {
        // Captures the rig's own address; the server calls it from its threads for as long as it
        // lives.
        server.SetScript([this](const ScriptedRequest& request) { return service.Answer(request); });
    }
    // Opening the latch first frees a server thread that still holds back a reply. The sessions
    // are then destroyed while recorder and server still exist.
    ~Rig()
    {
        latch.Open();
        DestroySessions();
    }

    CLiveSession& MakeSession(int rangeBytes = 0)
    {
        // The session gets the recorder's address, which is why recorder is declared before
        // sessions and outlives them.
        auto session = std::make_unique<CLiveSession>(&recorder, rangeBytes);
        session->Doc().SetDeviceIdSource([] { return std::wstring(L"860001"); });
        const std::string url = server.Url("/live");
        // Widens the address character by character, which is enough for the ASCII text of a
        // loopback URL.
        session->SetPlayUrl(std::wstring(url.begin(), url.end()));
        // Used by a numbered Start. Start(-1) gets its id from the service instead, so a request
        // that carries S-given shows which way was taken.
        session->SetSessionId(L"S-given");
        sessions.push_back(std::move(session));
        // The session is owned through a pointer, so this reference survives later calls that make
        // the vector grow.
        return *sessions.back();
    }
    void DestroySessions()
    {
        // Destruction may have to wait for a session's threads, so it runs under the watchdog. A
        // second call finds the vector empty.
        FinishesInTime([&] { sessions.clear(); }, "destroying the sessions");
    }

    // The whole segment arrived once, in order, and was reported complete once.
    void ExpectWholeSegment(CLiveSession& session)
    {
        ASSERT_TRUE(recorder.WaitFor(HTTPEVT_JOB_DONE)) << "the segment never completed";
        // EXPECT_EQ would print both strings on a mismatch, up to 500000 bytes each.
        EXPECT_TRUE(recorder.Bytes(&session) == service.Segment()) << "bytes differ";
        EXPECT_EQ(recorder.Faults(), std::vector<std::string>{});
        EXPECT_EQ(recorder.Count(HTTPEVT_JOB_DONE), 1);
        EXPECT_EQ(recorder.Count(HTTPEVT_RECV_FAILED), 0);
        EXPECT_EQ(recorder.Count(LIVEEVT_LIVE_ERROR), 0);
    }

    // The order of the members matters: they are destroyed in reverse, so the sessions and then
    // the server go before the recorder, service and latch they call into.
    Latch latch;
    LiveService service;
    SegmentRecorder recorder;
    ScriptedHttpServer server;
    std::vector<std::unique_ptr<CLiveSession>> sessions;
};

// Lets anything still on its way arrive; used only to show that nothing more comes.
void Settle()
{
    // Waits out the pause before a restart and 600 ms more, so an unwanted request or event has
    // time to appear before it is counted.
    std::this_thread::sleep_for(CLiveSession::kRestartBackoff + 600ms);
}

class LiveSessionTest : public ::testing::Test {
protected:
    // Constructed before the test body and destroyed after it, so the sessions in the body run
    // under the short limits.
    ScopedHttpTransportLimits m_limits{ShortLimits()};
};

// ---- Ranges ----

TEST_F(LiveSessionTest, FirstReplyFixesTheFirstRangeAndTheSecondAsksForTheRest)
{
    Rig rig;
    CLiveSession& session = rig.MakeSession();
    session.Start(7);
    rig.ExpectWholeSegment(session);
    const auto requests = rig.server.Requests();
    // 500000 bytes are 307200 in the first range and 192800 in the second, with nothing left for a
    // third.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(RequestXml(requests[0].body).find("<RANGE>bytes=0-307199\n</RANGE>"), std::string::npos);
    // The end 499999 comes from SEG_SIZE in the first reply, as the session did not know the size
    // when it sent its first request.
    EXPECT_NE(RequestXml(requests[1].body).find("<RANGE>bytes=307200-499999\n</RANGE>"), std::string::npos)
        << RequestXml(requests[1].body);
    const auto headers = rig.recorder.Events(LIVEEVT_SEGMENT_HEADER);
    // Both replies carry a head, yet the listener is told of the segment once.
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].header.size, 500000);
    // The number is the service's 8 from SEG_SEQNO, not the 7 given to Start.
    EXPECT_EQ(headers[0].header.segmentNumber, 8);
    EXPECT_EQ(headers[0].header.durationMs, 4000);
}

TEST_F(LiveSessionTest, SegmentWithinTheFirstReplyIsOneRange)
{
    // 100000 lies well inside the first range. 307200 is the edge: its last byte, 307199, is also
    // the last one asked for, so a second range would be empty.
    for (const std::size_t size : {std::size_t{100000}, std::size_t{kRange}}) {
        SCOPED_TRACE(size);
        Rig rig(size);
        CLiveSession& session = rig.MakeSession();
        session.Start(7);
        rig.ExpectWholeSegment(session);
        // A needless second request could follow the completion, so the count is taken after a
        // pause.
        Settle();
        EXPECT_EQ(rig.service.Downloads(), 1);
    }
}

TEST_F(LiveSessionTest, FirstReplyLongerThanAskedStillCounts)
{
    // The service may put more than the first range in its first reply: that is what it carries.
    Rig rig(400000);
    rig.service.OnDownload([&](const DownloadRequest& request) -> std::optional<ScriptedReply> {
        // Sends 350000 bytes where 307200 were asked for. The hook may call Part because it takes
        // no lock.
        if (request.index == 0)
            return Http(LongReply(SegmentXml(0, 400000), rig.service.Part(0, 349999)));
        return std::nullopt;
    });
    CLiveSession& session = rig.MakeSession();
    session.Start(7);
    rig.ExpectWholeSegment(session);
    // The next range starts after what came, not after what was asked: 350000 instead of 307200.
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
    // At 997 bytes a write, the 10 fixed bytes, 20470 of XML and 5000 of data take about 26
    // writes.
    for (const Pace pace : {Pace{1, 0ms}, Pace{997, 3ms}}) {
        SCOPED_TRACE(pace.bytes);
        Rig rig(5000);
        // Padded to the greatest length a head may have, so the reader must keep collecting right
        // up to its limit.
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
    // Applied to the end of the second range, 499999. The short reply ends at 379999 and carries
    // 72800 bytes; the long one runs to 506999 and carries 199800.
    for (const long delta : {-120000L, 7000L}) {
        SCOPED_TRACE(delta < 0 ? "shorter" : "longer");
        Rig rig;
        // The filler gives the long reply bytes beyond the segment's end. If the session passed
        // them on, they would show as extra # characters.
        const std::string padded = rig.service.Segment() + std::string(10000, '#');
        rig.service.OnDownload([&](const DownloadRequest& request) -> std::optional<ScriptedReply> {
            // Only the second download is altered, so the request for the missing rest gets a
            // normal answer.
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
        // After the short reply the rest starts at 499999 - 120000 + 1 = 380000. After the long
        // one the surplus is dropped and two downloads are enough.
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
        // The first range is answered in full; from 307200 on, a reply brings at most 1000 bytes.
        if (request.first < kRange)
            return std::nullopt;
        return Http(LongReply(SegmentXml(0, 500000), rig.service.Part(request.first, request.first + 999)));
    });
    CLiveSession& session = rig.MakeSession();
    session.Start(7);
    ASSERT_TRUE(rig.recorder.WaitFor(HTTPEVT_RECV_FAILED));
    Settle();
    EXPECT_EQ(rig.recorder.Count(HTTPEVT_JOB_DONE), 0);
    // One download for the first range and three tries for the second. The 1000 bytes gained by a
    // try do not renew the count, or the session could go on for almost 200 requests.
    EXPECT_EQ(rig.service.Downloads(), 1 + CLiveSession::kMaxTries);
}

// ---- Failures ----

TEST_F(LiveSessionTest, RangeCutOffIsTriedThreeTimes)
{
    // Two cuts leave the third try to succeed; three use up the tries.
    for (const int cuts : {2, 3}) {
        SCOPED_TRACE("cut " + std::to_string(cuts) + " times");
        const bool completes = cuts < CLiveSession::kMaxTries;
        Rig rig;
        // Atomic because the hook runs on the server's threads.
        std::atomic<int> cut{0};
        rig.service.OnDownload([&](const DownloadRequest& request) -> std::optional<ScriptedReply> {
            if (request.first < kRange || cut.load() >= cuts)
                return std::nullopt;
            ++cut;
            const std::string body =
                LongReply(SegmentXml(0, 500000), rig.service.Part(request.first, request.last));
            ScriptedReply reply = Http(body);
            // Counts the HTTP head and half of the body, so the connection closes well before the
            // promised Content-Length is reached.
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
        // Entry 0 is the first range and entry 1 the first try of the second, so retries begin at
        // 2. A retry may start at the same byte if none of the cut data was kept, hence the
        // greater-or-equal check.
        for (std::size_t i = 2; i < ranges.size(); ++i) {
            EXPECT_GE(ranges[i].first, ranges[1].first) << "a retry asks only for what has not come";
            EXPECT_EQ(ranges[i].second, 499999);
        }
        // Both cases come to four: with two cuts 1 + 3, the last try being good, and with three
        // cuts 1 + 3, the last try being cut as well.
        EXPECT_EQ(rig.service.Downloads(), 1 + (completes ? cuts + 1 : CLiveSession::kMaxTries));
    }
}

TEST_F(LiveSessionTest, UnreadableHeadFailsTheRangeAndNeverStalls)
{
    const std::string data = SegmentBytes(1000);
    std::string badMagic = LongReply(SegmentXml(0, 500000), data);
    // Turns MORVA into MORVB, so four bytes match before the first wrong one.
    badMagic[4] = 'B';
    std::string garbage(3000, '\0');
    // A fixed formula gives the same bytes in every run: 7, then 138, and so on. The first is not
    // M, so the reply already fails at its magic.
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    // Most cases spoil one part of an otherwise good reply. The huge L matters most for stalling:
    // it must be refused at once, since waiting for that many bytes would never end. L = 40 ends
    // the XML inside an element and leaves the rest of it to be read as data.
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
        // A named copy for the lambda to capture by value; C++17 does not let a lambda capture a
        // structured binding.
        const std::string reply = bytes;
        rig.service.OnDownload([reply](const DownloadRequest&) -> std::optional<ScriptedReply> { return Http(reply); });
        CLiveSession& session = rig.MakeSession();
        session.Start(7);
        ASSERT_TRUE(rig.recorder.WaitFor(HTTPEVT_RECV_FAILED));
        Settle();
        // The first range is tried three times and a second is never asked for, since no reply
        // gave a usable size.
        EXPECT_EQ(rig.service.Downloads(), CLiveSession::kMaxTries);
        EXPECT_EQ(rig.recorder.Count(LIVEEVT_SEGMENT_HEADER), 0);
        // The 1000 bytes behind the bad head must not reach the listener.
        EXPECT_EQ(rig.recorder.Blocks(), 0);
    }
}

TEST_F(LiveSessionTest, UnreadableHeadOnceIsTriedAgain)
{
    Rig rig;
    rig.service.OnDownload([&](const DownloadRequest& request) -> std::optional<ScriptedReply> {
        // Index 1 is the first try of the second range. The reply carries the segment's first
        // 10000 bytes, which would be wrong at offset 307200 if the session took them despite the
        // head.
        if (request.index == 1)
            return Http(LongReplyWithLength(0xFFFFFFFFu, SegmentXml(0, 500000), rig.service.Part(0, 9999)));
        return std::nullopt;
    });
    CLiveSession& session = rig.MakeSession();
    session.Start(7);
    rig.ExpectWholeSegment(session);
    // First range, bad reply and good reply make three.
    EXPECT_EQ(rig.service.Downloads(), 3);
}

TEST_F(LiveSessionTest, StartReplyThatCannotBeReadIsAFailure)
{
    // One reply is long and has no magic at all, the other differs in a single letter. The 15
    // counts the five letters, the \x01 and the nine characters of the empty element.
    for (const std::string& reply : {std::string(11000, 'x'), std::string("MORVB\x01<STRAVO/>", 15)}) {
        Rig rig;
        rig.service.OnStart([reply](int) -> std::optional<ScriptedReply> { return Http(reply); });
        CLiveSession& session = rig.MakeSession();
        session.Start(-1);
        ASSERT_TRUE(rig.recorder.WaitFor(HTTPEVT_RECV_FAILED));
        Settle();
        // Without a readable start reply there is no session id, so nothing may be downloaded or
        // reported as opened.
        EXPECT_EQ(rig.service.Downloads(), 0);
        EXPECT_EQ(rig.recorder.Count(LIVEEVT_SESSION_OPENED), 0);
    }
}

// ---- Service results ----

TEST_F(LiveSessionTest, NoResourceAndChannelPausedRestartTheRangeAtMostThreeTimes)
{
    // Runs both results at the limit and one past it, so a limit that is off by one fails in one
    // of the two.
    for (const auto& [result, errors] : {std::pair{5, 3}, std::pair{5, 4}, std::pair{8, 3}, std::pair{8, 4}}) {
        SCOPED_TRACE("RESULT " + std::to_string(result) + " x" + std::to_string(errors));
        Rig rig;
        rig.service.OnDownload([&](const DownloadRequest& request) -> std::optional<ScriptedReply> {
            // For errors = 4 requests 0 to 3 fail. That is the first request and its three
            // restarts, so no good reply is reached.
            if (request.index < errors)
                return Http(LongReply(SegmentXml(result, 0)));
            return std::nullopt;
        });
        CLiveSession& session = rig.MakeSession();
        // A numbered start skips STRAVO_START, so these restarts repeat the download alone.
        session.Start(7);
        if (errors <= CLiveSession::kMaxRestarts) {
            rig.ExpectWholeSegment(session);
            continue;
        }
        // Has to hold before index 0 is used below.
        ASSERT_TRUE(rig.recorder.WaitFor(LIVEEVT_LIVE_ERROR));
        const auto error = rig.recorder.Events(LIVEEVT_LIVE_ERROR)[0];
        EXPECT_EQ(error.result, result);
        EXPECT_EQ(error.extra, result);
        Settle();
        // The hook would answer request 4 normally. A session that restarted once too often would
        // thus fail this count and finish its job as well.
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
            // With always unset, the first download alone gets RESTART and the new session runs
            // undisturbed.
            if (always || request.index == 0)
                return Http(LongReply(SegmentXml(KXRESULTERR_RESTART, 0)));
            return std::nullopt;
        });
        CLiveSession& session = rig.MakeSession();
        session.Start(-1);
        if (!always) {
            rig.ExpectWholeSegment(session);
            // The first START and the one that RESTART caused. The service names its sessions by
            // index, so the second is S1.
            EXPECT_EQ(rig.service.Starts(), 2);
            const auto opened = rig.recorder.Events(LIVEEVT_SESSION_OPENED);
            ASSERT_EQ(opened.size(), 2u);
            EXPECT_EQ(opened[1].sessionId, L"S1");
            // The last request is the second range of the new session. Finding S1 there shows that
            // the old id was dropped for the downloads.
            const auto download = DecodeRequest(rig.server.Requests().back().body);
            ASSERT_TRUE(download);
            EXPECT_EQ(download->Value("SESSION_ID"), "S1");
            continue;
        }
        ASSERT_TRUE(rig.recorder.WaitFor(LIVEEVT_LIVE_ERROR));
        EXPECT_EQ(rig.recorder.Events(LIVEEVT_LIVE_ERROR)[0].result, KXRESULTERR_RESTART);
        Settle();
        // The limit covers the whole round of START and DOWNLOAD: 1 + 3 of both, even though the
        // START succeeds each time.
        EXPECT_EQ(rig.service.Starts(), CLiveSession::kMaxRestarts + 1);
        EXPECT_EQ(rig.service.Downloads(), CLiveSession::kMaxRestarts + 1);
    }
}

TEST_F(LiveSessionTest, ChannelPausedAtStartRestartsAtMostThreeTimes)
{
    // Three paused starts are followed by a good fourth, which opens S3; with four, the last
    // restart meets a pause as well.
    for (const int errors : {3, 4}) {
        SCOPED_TRACE(errors);
        Rig rig;
        rig.service.OnStart([&](int index) -> std::optional<ScriptedReply> {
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
        // The same limit as for downloads applies to the start request itself: one try and three
        // restarts.
        EXPECT_EQ(rig.service.Starts(), CLiveSession::kMaxRestarts + 1);
        EXPECT_EQ(rig.service.Downloads(), 0);
    }
}

TEST_F(LiveSessionTest, OtherResultsEndWithALiveError)
{
    // A braced list in a range-for needs elements of one type, which the int{} ensures.
    for (const int result : {int{KXRESULTERR_PACKAGEDISCARD}, int{KXRESULTERR_NOSESSION}, 77}) {
        SCOPED_TRACE(result);
        Rig rig;
        // The error answers the second range, while the first may still be coming.
        rig.service.OnDownload([&](const DownloadRequest& request) -> std::optional<ScriptedReply> {
            // The first range has to succeed, since its SEG_SIZE is what makes the session ask for
            // a second.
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
        // Neither range is asked for again. The data already delivered does not count as a
        // finished job, and the error is reported once.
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
    // With -1 the session id comes from the service, so the given S-given must not appear in the
    // download below.
    session.Start(-1);
    rig.ExpectWholeSegment(session);
    const auto requests = rig.server.Requests();
    // A segment of 500000 bytes takes a START and two DOWNLOADs; the first two are looked at here.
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
    // The -1 passed to Start goes to the service unchanged.
    EXPECT_EQ(download->Value("SEG_SEQNO"), "-1");
    // Looks at the unscrambled text because the line break before the closing tag is part of the
    // expected form.
    EXPECT_NE(RequestXml(requests[1].body).find("<RANGE>bytes=0-307199\n</RANGE>"), std::string::npos);

    const auto opened = rig.recorder.Events(LIVEEVT_SESSION_OPENED);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].sessionId, L"S0");
    // Event 8 carries the length of the request sent.
    std::vector<int> lengths;
    for (const auto& request : requests)
        lengths.push_back(static_cast<int>(request.body.size()));
    EXPECT_GE(rig.recorder.Count(HTTPEVT_SENT), 2);
    // Searches the list instead of comparing by position, so the check holds in whatever order the
    // requests were recorded.
    for (const auto& sent : rig.recorder.Events(HTTPEVT_SENT))
        EXPECT_NE(std::find(lengths.begin(), lengths.end(), sent.extra), lengths.end()) << sent.extra;
}

TEST_F(LiveSessionTest, NumberedSegmentUsesTheGivenSessionAndNumber)
{
    Rig rig;
    CLiveSession& session = rig.MakeSession(100000);  // below the least range size
    // MakeSession passes 100000 on and the session raises it to 307200.
    EXPECT_EQ(session.RangeSize(), kRange);
    session.SetSessionId(L"ABC");
    session.Start(42);
    rig.ExpectWholeSegment(session);
    // Index 0 is safe to use here, as the segment could not have completed without a request.
    const auto download = DecodeRequest(rig.server.Requests()[0].body);
    ASSERT_TRUE(download);
    EXPECT_EQ(download->Value("SESSION_ID"), "ABC");
    EXPECT_EQ(download->Value("SEG_SEQNO"), "42");
    // The given id ABC is enough, so no START is sent.
    EXPECT_EQ(rig.service.Starts(), 0);
}

TEST_F(LiveSessionTest, SegmentSizeLineGoesToTheDebugLog)
{
    // Directory, log and rig are declared in the order they depend on each other, so they are
    // destroyed the other way round.
    testsupport::ScopedTempDir dir;
    CSessionDebugLog log;
    ASSERT_TRUE(log.SetEnabled(true, dir.path()));
    {
        // Ends before the log is switched off, so no session can still write to it while the file
        // is read.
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
    // Gives the whole size and the first range's size, 500000 and 307200, in the exact spelling
    // the log uses.
    EXPECT_NE(text.str().find("pStravoBlockInfo->m_iSegmentSizs:500000;iDownloadSize:307200;"), std::string::npos)
        << text.str();
}

// ---- The listener's side ----

TEST_F(LiveSessionTest, RefusedBlocksAreOfferedAgainInOrder)
{
    Rig rig;
    std::atomic<int> offers{0};
    // Offers 1 and 2 are refused and 3 is taken, then 4 and 5 are refused. Since the recorder
    // leaves a refused block alone, the session must keep it and offer it again before a later
    // one.
    rig.recorder.refuse = [&] { return ++offers % 3 != 0; };  // two of every three offers refused
    CLiveSession& session = rig.MakeSession();
    session.Start(7);
    rig.ExpectWholeSegment(session);
}

TEST_F(LiveSessionTest, StopInEachPhaseEndsRequestsAndListenerCalls)
{
    // One value for each place where a session can be waiting: for a reply, in the middle of data,
    // or in the pause before a restart.
    enum class Phase { StartPending, FirstRangePending, DuringData, SecondRangePending, RestartPause };
    for (const Phase phase : {Phase::StartPending, Phase::FirstRangePending, Phase::DuringData,
                              Phase::SecondRangePending, Phase::RestartPause}) {
        SCOPED_TRACE(static_cast<int>(phase));
        Rig rig;
        Latch& latch = rig.latch;
        rig.service.OnStart([&](int) -> std::optional<ScriptedReply> {
            if (phase != Phase::StartPending)
                return std::nullopt;
            ScriptedReply reply = Http(ShortReply(StravoXml({{"SESSION_ID", "S"}, {"RESULT", "0"}})));
            // The wait belongs in beforeReply and not in the hook, which runs under the service's
            // mutex and would block the other requests too.
            reply.beforeReply = [&latch] { latch.Wait(); };
            return reply;
        });
        rig.service.OnDownload([&](const DownloadRequest& request) -> std::optional<ScriptedReply> {
            // Sends the session into its pause after the first download. Stop must then cancel the
            // START that would follow.
            if (phase == Phase::RestartPause)
                return Http(LongReply(SegmentXml(KXRESULTERR_RESTART, 0)));
            ScriptedReply reply =
                Http(LongReply(SegmentXml(0, 500000), rig.service.Part(request.first, request.last)));
            if (phase == Phase::FirstRangePending || (phase == Phase::SecondRangePending && request.index == 1))
                reply.beforeReply = [&latch] { latch.Wait(); };
            if (phase == Phase::DuringData) {
                // The 307200 bytes take 19 writes, 30 ms apart, so more than half a second passes
                // and Stop falls into the middle of them.
                reply.paceBytes = 16384;
                reply.paceDelay = 30ms;
            }
            return reply;
        });
        CLiveSession& session = rig.MakeSession();
        session.Start(-1);
        // A quiet point: a request is out and nothing of its reply has come.
        std::size_t requests = 0;
        switch (phase) {
        // The values of requests follow the order of sending: START is 1, the first range 2 and
        // the second range 3.
        case Phase::StartPending:
            ASSERT_TRUE(rig.recorder.WaitFor(HTTPEVT_SENT, 1));
            requests = 1;
            break;
        case Phase::FirstRangePending:
            ASSERT_TRUE(rig.recorder.WaitFor(HTTPEVT_SENT, 2));
            requests = 2;
            break;
        case Phase::DuringData:
            // 100000 bytes are less than the first range, so its reply is still coming and the
            // second has not been asked for.
            ASSERT_TRUE(rig.recorder.WaitForBytes(100000));
            requests = 2;
            break;
        case Phase::SecondRangePending:
            ASSERT_TRUE(rig.recorder.WaitForBytes(kRange));
            // The START counts as a finished range too, so two are done once the first download is
            // complete.
            ASSERT_TRUE(rig.recorder.WaitFor(HTTPEVT_RANGE_DONE, 2));
            ASSERT_TRUE(rig.recorder.WaitFor(HTTPEVT_SENT, 3));
            requests = 3;
            break;
        case Phase::RestartPause:
            // The START and the download that answered RESTART are done, which is where the pause
            // begins.
            ASSERT_TRUE(rig.recorder.WaitFor(HTTPEVT_RANGE_DONE, 2));
            requests = 2;
            break;
        }
        // The client's sent event may come before the server has recorded the request, so the
        // final count would be uncertain without this wait.
        ASSERT_TRUE(rig.server.WaitForRequests(requests, kWait));
        session.Stop();
        // Set after Stop returns, because calls that arrive while Stop is still running are
        // allowed.
        rig.recorder.MarkStopped();
        // Lets the held reply go out to the stopped session, which must make nothing of it.
        latch.Open();
        Settle();
        EXPECT_EQ(rig.server.RequestCount(), requests);
        EXPECT_EQ(rig.recorder.LateCalls(), 0);
        // A stopped session cannot be used again, unlike one that was reset. The request count
        // must not change.
        session.Start(3);  // stopped for good
        Settle();
        EXPECT_EQ(rig.server.RequestCount(), requests);
        EXPECT_EQ(rig.recorder.Count(HTTPEVT_JOB_DONE), 0);
    }
}

TEST_F(LiveSessionTest, ListenerDrivesSessionsFromInsideItsCallbacks)
{
    // Two sessions as the segment fetcher runs them: the completion of one starts the other from
    // inside event 17; after some segments a data callback stops both.
    constexpr int kSegments = 4;
    // Two ranges per segment, 307200 and 42800 bytes, so a completion follows a second request as
    // well.
    Rig rig(350000);
    CLiveSession& first = rig.MakeSession();
    CLiveSession& second = rig.MakeSession();
    // Atomic because callbacks of both sessions change or read it on their own threads.
    std::atomic<int> completed{0};
    std::atomic<bool> stopped{false};
    std::mutex stopMutex;
    std::condition_variable stopChanged;
    rig.recorder.onEvent = [&](void* sender, int code) {
        if (code != HTTPEVT_JOB_DONE)
            return;
        CLiveSession& done = sender == &first ? first : second;
        CLiveSession& other = sender == &first ? second : first;
        // The finished session is cleared before the other one runs, so it is ready for its next
        // turn.
        done.Reset();
        // fetch_add returns the old value, so the segments are numbered 10, 11, 12 and so on.
        other.Start(10 + completed.fetch_add(1));
        // A start that is taken back at once must not disturb the other session or leave a
        // callback behind.
        done.Start(-1);  // and reset again at once
        done.Reset();
    };
    rig.recorder.onData = [&](void*) {
        // Waits for the fourth completion and skips the calls once both are stopped. Stop then
        // runs inside a data callback of one of the sessions, where waiting for its own callback
        // to end would deadlock.
        if (completed.load() < kSegments || stopped.load())
            return;
        first.Stop();
        second.Stop();
        {
            // The flag is atomic, but it is set under the mutex so that the waiting thread cannot
            // miss the notification.
            std::lock_guard guard(stopMutex);
            stopped = true;
        }
        stopChanged.notify_all();
    };
    first.Start(-1);
    {
        std::unique_lock guard(stopMutex);
        ASSERT_TRUE(stopChanged.wait_for(guard, kWait, [&] { return stopped.load(); }));
    }
    EXPECT_EQ(rig.recorder.Faults(), std::vector<std::string>{});
    EXPECT_GE(rig.recorder.Count(HTTPEVT_JOB_DONE), kSegments);
    // The hooks use locals declared after the rig, which disappear before it. The sessions have to
    // be gone while those still exist.
    rig.DestroySessions();
}

TEST_F(LiveSessionTest, ResetStartAndStopFromAnotherThreadWhileDataFlows)
{
    Rig rig;
    rig.service.OnDownload([&](const DownloadRequest& request) -> std::optional<ScriptedReply> {
        ScriptedReply reply = Http(LongReply(SegmentXml(0, 500000), rig.service.Part(request.first, request.last)));
        // Ten small writes for a first range keep data flowing while the calls below are made.
        reply.paceBytes = 32768;
        reply.paceDelay = 2ms;
        return reply;
    });
    std::atomic<int> offers{0};
    // Every fifth offer is refused, so the calls also meet a session that holds a block to offer
    // again.
    rig.recorder.refuse = [&] { return ++offers % 5 == 0; };
    CLiveSession& session = rig.MakeSession();
    session.Start(-1);
    FinishesInTime(
        [&] {
            for (int round = 0; round < 6; ++round) {
                // The count adds up over the test: the Start above brings the first head and each
                // round adds at least one.
                ASSERT_TRUE(rig.recorder.WaitFor(LIVEEVT_SEGMENT_HEADER, round + 1));
                // Odd rounds reset first and even rounds start over a segment that is still
                // running, so both ways are used.
                if (round % 2)
                    session.Reset();
                // Rounds 0 and 3 pass -1 and open a new session; rounds 1, 2, 4 and 5 ask for the
                // segment of that number.
                session.Start(round % 3 ? round : -1);
            }
            // Seven heads: one from the first Start and six from the rounds.
            ASSERT_TRUE(rig.recorder.WaitFor(LIVEEVT_SEGMENT_HEADER, 7));
            session.Stop();
            // Done inside the watched work so that a deadlock during destruction is caught too,
            // and while the hook's counter still exists.
            rig.DestroySessions();
        },
        "Reset, Start and Stop racing the data");
}

// ---- The head of a reply on its own ----

struct HeadCase {
    const char* name;
    std::string bytes;
    LiveReplyStatus status;
};

LiveReplyHead ReadHead(const std::string& bytes)
{
    // The length is passed along with the pointer because a reply may contain zero bytes.
    return ParseLiveReplyHead(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), ServiceScrambleKey());
}

TEST(LiveReplyHeadTest, AnswersOkBadOrIncomplete)
{
    const std::string xml = SegmentXml(0, 1234);
    std::string wrongKey = LongReply(xml);
    // Changes the bytes after the fixed part and leaves magic and length intact, so the reader
    // gets as far as the XML before it finds nonsense.
    for (std::size_t i = kLiveHeadFixedBytes; i < wrongKey.size(); ++i)
        wrongKey[i] = static_cast<char>(wrongKey[i] ^ 0x5A);
    // Incomplete means that more bytes could still make a good head; Bad means that none could. So
    // MORVA\x01 alone is Incomplete while MX is already Bad at its second letter. A size of 0
    // passes with result 5, and a second SEG_SIZE of -1 does not spoil the first. 2147483648 is
    // one more than an int32 holds.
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
    // 16777216 is the greatest size accepted, one less than the refused value above, and -1 shows
    // that a segment number may be negative where a size may not.
    const std::string xml =
        StravoXml({{"RESULT", "0"}, {"SEG_SEQNO", "-1"}, {"SEG_DURATION", "3980"}, {"SEG_SIZE", "16777216"}});
    const std::string reply = LongReply(xml, "segment");
    const LiveReplyHead head = ReadHead(reply);
    ASSERT_EQ(head.status, LiveReplyStatus::Ok);
    // Six bytes of magic and four of length come before the XML.
    EXPECT_EQ(head.consumed, 10 + xml.size());
    // The data starts right at consumed, so a value one too high or too low would lose or add a
    // byte of the segment.
    EXPECT_EQ(reply.substr(head.consumed), "segment");
    EXPECT_EQ(head.header.result, 0);
    EXPECT_EQ(head.header.segmentNumber, -1);
    EXPECT_EQ(head.header.durationMs, 3980);
    EXPECT_EQ(head.header.size, 16 * 1024 * 1024);
}

TEST(LiveReplyHeadTest, EveryPrefixOfAGoodReplyIsIncompleteUntilTheHeadIsWhole)
{
    const std::string reply = LongReply(SegmentXml(0, 777), "tail");
    // Takes off the four bytes of tail, which leaves the head alone.
    const std::size_t headLength = reply.size() - 4;
    // Goes from the empty string to the whole reply. The change to Ok must come exactly at
    // headLength: later would delay the data, and Bad on the way would fail a reply that is merely
    // slow.
    for (std::size_t length = 0; length <= reply.size(); ++length) {
        const LiveReplyHead head = ReadHead(reply.substr(0, length));
        // Stops at the first wrong length and prints it, instead of failing for the many that
        // follow.
        ASSERT_EQ(head.status, length < headLength ? LiveReplyStatus::Incomplete : LiveReplyStatus::Ok) << length;
    }
}

TEST(LiveReplyHeadTest, DeepNestingCostsNoStack)
{
    std::string xml = "<STRAVO><SEG_SIZE>5</SEG_SIZE><A>";
    // Nests about 6800 elements and stays just below the greatest XML length, so the reply is
    // judged by its nesting and not refused for its size.
    while (xml.size() < kLiveMaxXmlLength - 20)
        xml += "<a>";
    // None of the nested elements is closed, so the answer is Bad. A reader that called itself for
    // each level could run out of stack before giving it.
    EXPECT_EQ(ReadHead(LongReply(xml)).status, LiveReplyStatus::Bad);
}

}  // namespace

/*
 * Joins a scripted live service on loopback, a recording listener and real CLiveSession objects in
 * one Rig. A session's request reaches LiveService::Answer, which counts it, lets a hook replace
 * the reply and otherwise sends the asked bytes; the session then calls SegmentRecorder, which
 * checks and stores what it is given. The test thread waits on the recorder and compares counts
 * and bytes afterwards. Service and recorder guard their records with a mutex of their own, hooks
 * are set before Start, and sessions must be destroyed before the recorder they call.
 */
#pragma once
// What the live segment session's tests share: segment replies, a scripted live service on
// loopback, a listener that checks and records what arrives, and a rig of both for each case.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http_limits.h"
#include "service/net/live_reply.h"
#include "service/net/live_session.h"
#include "service/protocol/protocol_doc.h"
#include "service/protocol/service_config.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/service_framing.h"

namespace livesessiontest {

using namespace std::chrono_literals;
using testsupport::DecodeRequest;
using testsupport::LongReply;
using testsupport::LongReplyWithLength;
using testsupport::ScriptedHttpServer;
using testsupport::ScriptedReply;
using testsupport::ScriptedRequest;
using testsupport::ShortReply;
using testsupport::StravoXml;

inline constexpr auto kWait = 20s;  // reached only when something is broken
// With no size given to MakeSession the first request asks for this much, 307200 bytes.
inline constexpr int kRange = CLiveSession::kMinRangeBytes;

inline std::string SegmentBytes(std::size_t size)
{
    const std::vector<char> file = testsupport::MakeOffsetFile(size);
    return std::string(file.begin(), file.end());
}

// Error replies pass size 0. SEG_SEQNO and SEG_DURATION are fixed, so a test can tell the
// service's number 8 from the number it asked for.
inline std::string SegmentXml(int result, std::size_t size, const std::string& pad = {})
{
    std::vector<std::pair<std::string, std::string>> elements = {
        {"RESULT", std::to_string(result)}, {"SEG_SEQNO", "8"}, {"SEG_DURATION", "4000"},
        {"SEG_SIZE", std::to_string(size)}};
    if (!pad.empty())
        elements.emplace_back("PAD", pad);
    return StravoXml(elements);
}

// A segment head whose XML text is exactly `length` bytes.
inline std::string SegmentXmlOfLength(std::size_t size, std::size_t length)
{
    // The one-character pad makes the PAD tags count, and the - 1 takes the character off again.
    // If that XML is 150 bytes, bare is 149, and a length of 200 needs 51 pad characters. The
    // length must be greater than bare, since the unsigned subtraction would wrap below it.
    const std::size_t bare = SegmentXml(0, size, "x").size() - 1;
    return SegmentXml(0, size, std::string(length - bare, 'x'));
}

// Kept apart from Http so that a test can count the head's bytes when it cuts a reply at a chosen
// place.
inline std::string HttpHead(std::size_t bodyLength)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bodyLength) + "\r\n\r\n";
}

inline ScriptedReply Http(const std::string& body)
{
    return ScriptedHttpServer::Raw(HttpHead(body.size()) + body);
}

// The request's XML text as sent, unscrambled.
inline std::string RequestXml(const std::string& body)
{
    // The first 6 bytes are not part of the scrambled text and are skipped; a body no longer than
    // that yields an empty string.
    return body.size() > 6 ? testsupport::ScrambleText(std::string_view(body).substr(6)) : std::string();
}

// ---- The service ----

struct DownloadRequest {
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

    explicit LiveService(std::size_t segmentSize = 500000) : m_segment(SegmentBytes(segmentSize)) {}

    // Segment and hooks are set without the mutex, so they belong before the first request.
    void SetSegment(std::string segment) { m_segment = std::move(segment); }
    const std::string& Segment() const { return m_segment; }
    void OnDownload(DownloadHook hook) { m_download = std::move(hook); }
    void OnStart(StartHook hook) { m_start = std::move(hook); }

    // The mutex stays held while a hook runs. A hook may call Part or Segment, which take no lock,
    // but Starts, Downloads or Ranges would deadlock on the same mutex.
    ScriptedReply Answer(const ScriptedRequest& request)
    {
        const auto decoded = DecodeRequest(request.body);
        std::lock_guard guard(m_mutex);
        if (!decoded)
            return ScriptedHttpServer::Status(400);
        if (decoded->command == "STRAVO_START") {
            // Counted before the hook is asked, so a start that the hook turns down uses up a
            // number as well.
            const int index = m_starts++;
            if (m_start)
                if (auto reply = m_start(index))
                    return *reply;
            return Http(ShortReply(StravoXml({{"SESSION_ID", "S" + std::to_string(index)}, {"RESULT", "0"}})));
        }
        DownloadRequest download;
        download.index = m_downloads++;
        // A missing or unreadable RANGE leaves both ends at 0, which asks for the first byte
        // alone.
        std::sscanf(decoded->Value("RANGE").value_or("").c_str(), "bytes=%ld-%ld", &download.first, &download.last);
        // Noted before the hook runs, so ranges that a test answers badly are listed too.
        m_ranges.emplace_back(download.first, download.last);
        if (m_download)
            if (auto reply = m_download(download))
                return *reply;
        // The head gives the size of the whole segment while the data is just the asked part; the
        // session works out the remaining range from the two.
        return Http(LongReply(SegmentXml(0, m_segment.size()), Part(download.first, download.last)));
    }

    // The segment's bytes first..last, as far as it has them.
    std::string Part(long first, long last) const
    {
        const long size = static_cast<long>(m_segment.size());
        if (first >= size || last < first)
            return {};
        // For 307200 to 999999 of a 500000-byte segment, end becomes 499999 and 192800 bytes are
        // returned.
        const long end = std::min(last, size - 1);
        return m_segment.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first + 1));
    }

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
    // The hooks run with the recorder's mutex released, so they may query the recorder or drive a
    // session.
    std::function<void(void* sender, int code)> onEvent;
    std::function<void(void* sender)> onData;
    std::function<bool()> refuse;  // true: the block is not taken this time

    // The type behind info depends on the code. Its content is copied here, so a stored event does
    // not rely on the pointer after the call.
    int OnHttpEvent(void* sender, int id, int, int, int code, void* info, int extra) override
    {
        NoteCall();
        SeenEvent event{sender, id, code, extra, {}, {}, 0};
        if (code == LIVEEVT_SESSION_OPENED && info)
            event.sessionId = *static_cast<const std::wstring*>(info);
        if (code == LIVEEVT_SEGMENT_HEADER && info)
            event.header = *static_cast<const LiveSegmentHeader*>(info);
        if (code == LIVEEVT_LIVE_ERROR && info)
            event.result = *static_cast<const int*>(info);
        {
            std::lock_guard guard(m_mutex);
            m_events.push_back(event);
            // Remembered for OnHttpOrderedData, which checks its arithmetic against this size.
            if (code == LIVEEVT_SEGMENT_HEADER)
                m_segmentSize[sender] = event.header.size;
        }
        m_changed.notify_all();
        if (onEvent)
            onEvent(sender, code);
        return 0;
    }

    // Returning 0 refuses the block and leaves its memory alone; returning 1 means it was copied
    // and freed here.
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
            // With 65536 bytes stored, the next block must start at 65536: a lower offset repeats
            // data and a higher one leaves a hole.
            if (static_cast<std::size_t>(offset) != segment.size())
                m_faults.push_back("block at " + std::to_string(offset) + " after " + std::to_string(segment.size()));
            const auto size = m_segmentSize.find(sender);
            // Offset, length and the bytes still to come must add up to the segment size, as in
            // 307200 + 16384 + 176416 = 500000.
            if (size == m_segmentSize.end())
                m_faults.push_back("data before the segment's head");
            else if (static_cast<long>(offset) + length + after != size->second)
                m_faults.push_back("bytes still to come do not add up at " + std::to_string(offset));
            segment.append(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
            ++m_blocks;
        }
        std::free(bytes);
        m_changed.notify_all();
        if (onData)
            onData(sender);
        return 1;
    }

    // Counts events since the recorder was made, so one that came before the call satisfies the
    // wait at once.
    bool WaitFor(int code, int count = 1, std::chrono::milliseconds timeout = kWait)
    {
        std::unique_lock guard(m_mutex);
        return m_changed.wait_for(guard, timeout, [&] { return CountLocked(code) >= count; });
    }
    // Looks at what a sender has in its current segment, since a block at offset 0 clears the
    // earlier bytes.
    bool WaitForBytes(std::size_t count)
    {
        std::unique_lock guard(m_mutex);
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
    std::vector<SeenEvent> Events(int code)
    {
        std::lock_guard guard(m_mutex);
        std::vector<SeenEvent> found;
        for (const auto& event : m_events)
            if (event.code == code)
                found.push_back(event);
        return found;
    }
    // An unknown sender gets an empty string, which the index operator adds to the map.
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
    // Called first in both callbacks, so a refused block counts as a call as well.
    void NoteCall()
    {
        if (m_stopReturned.load())
            ++m_lateCalls;
    }
    // The caller holds m_mutex. The wait predicates need this version because Count would lock the
    // mutex a second time.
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
    void Open()
    {
        {
            // Setting the flag under the lock keeps a waiter from missing it between its check and
            // its sleep.
            std::lock_guard guard(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    // Returns after kWait even if nobody opened the latch, so a server thread is not held for
    // good.
    void Wait()
    {
        std::unique_lock guard(m_mutex);
        m_changed.wait_for(guard, kWait, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Runs `work`, and ends the program if it has not returned in time: a deadlock must fail, not hang.
inline void FinishesInTime(const std::function<void()>& work, const char* what)
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    // The work runs on the caller's thread and the watchdog beside it; the locals they share
    // outlive the watchdog because it is joined below.
    std::thread watchdog([&] {
        std::unique_lock guard(mutex);
        // The predicate also covers work that finished before the watchdog began to wait.
        if (!finished.wait_for(guard, kWait, [&] { return done; })) {
            std::fprintf(stderr, "%s did not finish: deadlock\n", what);
            std::abort();
        }
    });
    work();
    {
        std::lock_guard guard(mutex);
        done = true;
    }
    finished.notify_all();
    watchdog.join();
}

inline HttpTransportLimits ShortLimits()
{
    HttpTransportLimits limits;
    limits.waitSliceMs = 20;
    // Below the 20 s of kWait, so a silent connection fails by its own limit before a test gives
    // up waiting.
    limits.idleLimitMs = 10000;
    limits.connectTimeoutMs = 5000;
    return limits;
}

// One scripted service, its listener and the sessions under test; a fresh one for every case.
struct Rig {
    // The script keeps a pointer to this rig, so a rig must stay where it was built.
    explicit Rig(std::size_t segmentSize = 500000) : service(segmentSize)
    {
        server.SetScript([this](const ScriptedRequest& request) { return service.Answer(request); });
    }
    ~Rig()
    {
        // A server thread may still be waiting in the latch; it is let go before the sessions are
        // taken down.
        latch.Open();
        DestroySessions();
    }

    CLiveSession& MakeSession(int rangeBytes = 0)
    {
        auto session = std::make_unique<CLiveSession>(&recorder, rangeBytes);
        session->Doc().SetDeviceIdSource([] { return std::wstring(L"860001"); });
        const std::string url = server.Url("/live");
        session->SetPlayUrl(std::wstring(url.begin(), url.end()));
        session->SetSessionId(L"S-given");
        // The vector may grow and move its pointers, but the session stays put. The returned
        // reference and the sender address used as a map key therefore remain valid.
        sessions.push_back(std::move(session));
        return *sessions.back();
    }
    void DestroySessions()
    {
        FinishesInTime([&] { sessions.clear(); }, "destroying the sessions");
    }

    // The whole segment arrived once, in order, and was reported complete once.
    void ExpectWholeSegment(CLiveSession& session)
    {
        // A failed assertion leaves this helper, not the test that called it.
        ASSERT_TRUE(recorder.WaitFor(HTTPEVT_JOB_DONE)) << "the segment never completed";
        // Compared inside EXPECT_TRUE so that a mismatch does not print half a megabyte.
        EXPECT_TRUE(recorder.Bytes(&session) == service.Segment()) << "bytes differ";
        EXPECT_EQ(recorder.Faults(), std::vector<std::string>{});
        EXPECT_EQ(recorder.Count(HTTPEVT_JOB_DONE), 1);
        EXPECT_EQ(recorder.Count(HTTPEVT_RECV_FAILED), 0);
        EXPECT_EQ(recorder.Count(LIVEEVT_LIVE_ERROR), 0);
    }

    // Members are destroyed from the bottom up: sessions go first, then the server, and then the
    // recorder, service and latch they use.
    Latch latch;
    LiveService service;
    SegmentRecorder recorder;
    ScriptedHttpServer server;
    std::vector<std::unique_ptr<CLiveSession>> sessions;
};

// Lets anything still on its way arrive; used only to show that nothing more comes.
inline void Settle()
{
    // Longer than the pause before a restart, so a restart still pending would have sent its
    // request by the end.
    std::this_thread::sleep_for(CLiveSession::kRestartBackoff + 600ms);
}

class LiveSessionTest : public ::testing::Test {
protected:
    // Held by the fixture so that the limits span the test body and the rigs built in it.
    ScopedHttpTransportLimits m_limits{ShortLimits()};
};

}  // namespace livesessiontest

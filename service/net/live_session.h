#pragma once
// One live session of the online video service. STRAVO_START opens it (event 278 with the
// SESSION_ID); each segment is then fetched with STRAVO_DOWNLOAD in byte ranges, every reply
// carrying a small XML head (event 279 for the segment's first) followed by segment bytes. The
// bytes of all ranges are put in order and handed to the listener (the segment fetcher) as
// ordered data with their offset in the segment; event 17 follows once the whole segment was
// taken. Service results the session cannot go on with are event 280.
//
// Threading: replies arrive on HTTP threads, Start/Reset/Stop come from the listener (from inside
// its callbacks too) or the user-interface thread. The listener is never called while a lock of
// the session is held; ordered data goes out one block at a time, in segment order, from one
// thread at a time. Cancelling a job whose callback is running on another thread is left to that
// thread when it leaves the callback, so Reset and Stop never wait for a listener call.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/block_buffer.h"
#include "platform/listener_gate.h"
#include "platform/request_base.h"
#include "service/net/live_events.h"

class CProtocolDoc;
class CSessionDebugLog;

class CLiveSession : public CRequestBase {
public:
    static constexpr int kRequestCapacity = 2048;
    static constexpr int kResponseCapacity = 10240;
    static constexpr int kMinRangeBytes = 307200;
    // The next range is asked for when less than this is still to come of the current reply.
    static constexpr int kNextRangeMargin = 25600;
    static constexpr int kMaxTries = 3;     // attempts per range (receive failures, bad heads, short replies)
    static constexpr int kMaxRestarts = 3;  // service-result restarts in a row (RESULT 2, 5, 8)
    static constexpr std::chrono::milliseconds kRestartBackoff{200};
    // A block the listener did not take is offered again after this.
    static constexpr std::chrono::milliseconds kRefusedRetry{80};

    // Range size = max(rangeBytes, kMinRangeBytes).
    CLiveSession(CHttpListener* listener, int rangeBytes);
    ~CLiveSession() override;

    void SetPlayUrl(const std::wstring& url);
    void SetSessionId(const std::wstring& id);
    // Where the segment's size line goes (not owned; must outlive the session); null for none.
    void SetDebugLog(CSessionDebugLog* log) { m_debugLog.store(log); }

    // Reset, then -1: STRAVO_START (the service then chooses the segment); any other number: the
    // first range of that segment. Does nothing after Stop.
    void Start(int segmentNumber);
    // For good: no request is made after it, and no listener call starts after it returns (one
    // already under way on another thread may still end). Callable from inside a callback.
    void Stop();
    // Forgets the segment and the running requests (their jobs are cancelled; anything they still
    // report is ignored). The restart count stays.
    void Reset() override;

    int RangeSize() const { return m_rangeSize; }
    CProtocolDoc& Doc();

    int OnHttpEvent(void* sender, int id, int rangeStart, int rangeEnd, int code, void* info, int extra) override;
    int OnHttpData(void* sender, int id, int rangeStart, int offset, DataChunk* chunk, int remaining) override;

private:
    // One range request of the current segment; a retry gives it a new request id.
    struct RangeRecord {
        std::wstring sessionId;
        int requestId = 0;  // 0: no request of it runs
        int requestLength = 0;
        bool headParsed = false;
        bool first = false;     // sent before the segment's size was known: its reply fixes its end
        bool endFixed = false;
        bool followUpSent = false;
        bool done = false;
        int result = 0;         // RESULT of its reply's head
        int position = 0;       // segment offset of the next byte it delivers
        int rangeStart = 0;
        int rangeEnd = 0;       // inclusive
        int tries = 1;
        std::vector<unsigned char> head;  // the reply's head while it is incomplete
    };
    struct OutgoingRequest {
        bool start = false;
        int id = 0;
        std::wstring sessionId;
        std::wstring playUrl;
        int segment = -1;
        int first = 0;
        int last = 0;
    };
    // What a data piece left to do once the lock is released.
    struct PieceActions {
        bool headerEvent = false;
        LiveSegmentHeader header;
        bool badHead = false;
        bool sendNext = false;
        bool deliver = false;
        bool logSize = false;
        int segment = -1;
        int firstDataBytes = 0;
        int rangeStart = 0;
        int rangeEnd = 0;
    };
    struct ActiveCallback {
        std::thread::id thread;
        int jobId = 0;
        bool cancel = false;
    };
    class CallbackScope;

    // Helpers named ...Locked need m_mutex held; the others take what they need.
    void ResetStateLocked();
    std::vector<int> JobIdsLocked() const;
    bool StaleLocked(std::uint64_t generation) const { return m_stopped || generation != m_generation; }
    int NewIdLocked();
    int FindRangeLocked(int id) const;
    void TakeSegmentPieceLocked(int index, const char* data, int length, int stillToCome, PieceActions& actions);
    OutgoingRequest DownloadRequestLocked(const RangeRecord& record) const;

    // Ends the current round (generation) and waits for requests being submitted; the ids of its
    // requests are returned for cancelling once the lock is released.
    std::vector<int> EndRoundLocked(std::unique_lock<std::mutex>& lock);
    void ClearResponseLocked();
    // The request's body; empty when it cannot be written.
    std::vector<char> BuildBody(const OutgoingRequest& request);
    // Submits unless the round is over (true then too); false when the job could not start.
    bool Submit(std::uint64_t generation, const OutgoingRequest& request, const std::vector<char>& body);

    void SendStart(std::uint64_t generation);
    void SendFirstRange(std::uint64_t generation);
    void SendNextRange(std::uint64_t generation);
    // A failed attempt of a range: tried again while tries are left, else 13 to the listener.
    void FailRange(std::uint64_t generation, int index, int failedId);
    // RESULT 5 or 8: the range is asked for again after a pause, at most kMaxRestarts in a row.
    void RestartRange(std::uint64_t generation, int index, int failedId, int result);
    // RESULT 2 (or 8 to a START): a new live session after a pause, at most kMaxRestarts in a row.
    void RestartSession(std::uint64_t generation, int result);
    void Fail(std::uint64_t generation, int id, int result);
    void OnStartDone(std::uint64_t generation, int id);
    // The reply to a range ended (done or failed): complete, asked for again, or a service result.
    void OnRangeEnded(std::uint64_t generation, int index, int id);
    bool WaitBackoff(std::uint64_t generation);
    void Deliver();

    void CancelJobs(const std::vector<int>& ids);
    void CallListener(std::uint64_t generation, int id, int rangeStart, int rangeEnd, int code, void* info, int extra);

    const int m_rangeSize;
    CListenerGate m_gate;
    std::atomic<CSessionDebugLog*> m_debugLog{nullptr};

    // The document and the request buffer build one request at a time.
    std::mutex m_sendMutex;
    // Everything below; never held while a job is submitted or cancelled or the listener is called.
    std::mutex m_mutex;
    std::condition_variable m_wake;  // pauses end early on Stop and Reset
    int m_submitting = 0;            // requests between the round check and their job's start
    std::condition_variable m_submitted;

    bool m_stopped = false;
    std::uint64_t m_generation = 0;  // moves on with every Reset, Start, Stop and give-up
    int m_phase = 0;                 // 0 idle, 1 START, 2 DOWNLOAD
    std::wstring m_playUrl;
    std::wstring m_sessionId;
    int m_segmentNumber = -1;
    int m_restarts = 0;
    int m_lastId = 0;
    int m_startId = 0;
    int m_startLength = 0;
    std::vector<RangeRecord> m_ranges;
    int m_segmentId = 0;  // request id of the segment's first range; the id of its ordered data
    LiveSegmentHeader m_header;  // size 0 until the segment's first head
    int m_nextRangeStart = 0;
    bool m_nextRangeWanted = false;

    CBlockBuffer m_blocks;
    int m_delivered = 0;  // segment bytes the listener took
    bool m_delivering = false;
    bool m_deliverAgain = false;
    bool m_headerPending = false;  // event 279 is on its way: no data before it
    bool m_completeSent = false;
    std::vector<ActiveCallback> m_callbacks;
};

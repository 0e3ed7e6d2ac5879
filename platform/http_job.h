#pragma once
// A job transfers one URL as consecutive byte ranges, each carried by a connection, with at most a
// set number running at once; a connection whose server keeps the socket open takes the next
// range on it. An ordered job hands the bytes on strictly in offset order. The
// queue keeps the jobs of one owner so they can be cancelled by id or all at once.
//
// Lifetime: a job ends itself after its last report (17 done, 15 held, a forwarded failure, or
// silently after Stop): it first leaves its queue, then drops its own reference, normally on the
// thread of its last connection. The queue only holds weak references, so cancelling never
// touches a job that has gone.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/block_buffer.h"
#include "platform/http_connection.h"
#include "platform/http_listener.h"
#include "platform/listener_gate.h"
#include "platform/locks.h"

class CHttpJob;

// What a queue shares with its jobs; it outlives the queue while any job runs.
struct HttpJobQueueShared {
    CCritSecLock lock;
    std::vector<std::weak_ptr<CHttpJob>> jobs;
    std::shared_ptr<CListenerGate> gate;
};

struct HttpJobParams {
    int id = 0;
    std::string url;
    bool ordered = false;
    const char* body = nullptr;  // copied
    int bodyLength = 0;
    int chunkSize = 102400;
    int maxConnections = 2;
    int startOffset = 0;
    int totalLength = -1;  // -1 while not known
    std::uint64_t deadlineMs = 0;  // tick count at which every connection fails; 0 for none
};

class CHttpJob : public CHttpListener, public std::enable_shared_from_this<CHttpJob> {
public:
    // The next range opens when this much of a running one is left: the larger of a fixed margin
    // and half a range, so that a new connection's set-up overlaps the transfer even on a fast link.
    static constexpr int kPrefetchMargin = 25600;
    int PrefetchMargin() const { return std::max(kPrefetchMargin, m_chunkSize / 2); }
    static constexpr int kTwoConnectionChunk = 204800;

    static std::shared_ptr<CHttpJob> Create(std::shared_ptr<HttpJobQueueShared> queue, const HttpJobParams& params);
    ~CHttpJob() override;

    // Starts the first range; false when no connection could start (the job then never runs).
    bool Start();
    int GetId() const { return m_id; }
    // Drops every block and expects the given offset next.
    void SetOrderedStart(int offset);
    // Clears the owner (no data and no code-12 report reach it once this returns) and stops the
    // running connections; the job ends itself when they have reported.
    void Stop();

    int OnHttpEvent(void* sender, int id, int rangeStart, int rangeEnd, int code, void* info, int extra) override;
    int OnHttpData(void* sender, int id, int rangeStart, int offset, DataChunk* chunk, int remaining) override;

private:
    CHttpJob(std::shared_ptr<HttpJobQueueShared> queue, const HttpJobParams& params);

    enum class Ending { None, Done, Held, Failed, Silent };

    int StartNextRange();  // 0 nothing left, 1 held, 2 started, -1 could not start
    void DeliverBlocks();
    void ForwardEvent(void* sender, int rangeStart, int rangeEnd, int code, void* info, int extra);
    void MoveToFinished(void* connection);
    Ending OnRangeDone(void* connection, int rangeStart, int rangeEnd, RangeHandover* handover);
    int NextRangeLength() const;
    // The next range's start and length; the job moves on past it.
    std::pair<int, int> TakeNextRange();
    void End(Ending ending, int rangeStart, int rangeEnd);
    // Takes the job out of its queue's list.
    void Unlist();
    // Lets go of the job's hold on itself: the last use of `this` by the thread that ends it.
    void ReleaseSelf();
    static void DestroyConnections(std::vector<std::unique_ptr<CHttpConnection>>& connections);

    std::shared_ptr<HttpJobQueueShared> m_queue;
    std::shared_ptr<CListenerGate> m_gate;
    std::shared_ptr<CHttpJob> m_self;  // the job's hold on itself until it ends
    bool m_ownerActive = true;
    std::vector<char> m_body;
    std::vector<std::unique_ptr<CHttpConnection>> m_active;
    std::vector<std::unique_ptr<CHttpConnection>> m_finished;
    bool m_hold = false;
    CBlockBuffer m_blocks;
    CCritSecLock m_jobLock;
    const std::string m_url;
    int m_totalLength;
    int m_nextRangeStart;
    const int m_id;
    int m_maxConnections;
    const int m_chunkSize;
    int m_deliveredInOrder = 0;
    bool m_stopped = false;
    bool m_failed = false;
    const bool m_ordered;
    // A job with a body (a POST) is exactly one exchange: its one reply is the whole answer,
    // however long, and is never asked for again as a further range.
    const bool m_oneExchange;
    bool m_exchangeStarted = false;
    const std::uint64_t m_deadlineMs;
};

class CHttpJobQueue {
public:
    explicit CHttpJobQueue(CHttpListener* owner);
    // DestroyAll.
    ~CHttpJobQueue();
    CHttpJobQueue(const CHttpJobQueue&) = delete;
    CHttpJobQueue& operator=(const CHttpJobQueue&) = delete;

    // Makes and starts a job with this queue's owner; false when it could not start.
    bool Submit(int id, const std::string& url, bool ordered, const char* body, int bodyLength, int chunkSize,
                int maxConnections, int startOffset, int totalLength);
    bool Submit(const HttpJobParams& params);
    // Stops and removes the first job with the id; -1 stops and removes every job.
    void Cancel(int id);
    // Stops every job and waits until none of them is inside a call to the owner (calls on this
    // thread excepted); after it no job calls the owner again. The owner calls it before it goes.
    void DestroyAll();
    // Jobs still listed (tests).
    std::size_t Count() const;

private:
    std::shared_ptr<HttpJobQueueShared> m_shared;
};

#pragma once
// Progressive download of one media file: an ordered GET from a position to the end of the file,
// cut into ranges over up to two connections, the bytes handed to a sink in offset order. It can
// restart at another offset, fetch the head of the file as a separate job in parallel, and lets
// the sink pause it.
#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/http_listener.h"
#include "platform/msg_listener.h"
#include "platform/request_base.h"

// Passed with MSG_STREAM_DATA.
struct RangeDataInfo {
    int mode = 0;      // 1 first block, 2 continuation
    int finished = 0;  // 1 on the job's end notice
    int total = 0;     // total length of the file (0 on the end notice and while not known)
    bool hold = false; // set by the sink to ask for a pause
    // On a continuation's end notice: the tag of the last restart before it (0 before any). An
    // end that names an older restart than the sink asked for ended a job that restart replaced.
    int restart = 0;
};

class CRangeDownload : public CRequestBase {
public:
    static constexpr int kModeFirstBlock = 1;
    static constexpr int kModeContinuation = 2;
    static constexpr int kFirstBlockChunk = 102400;
    static constexpr int kRestartBlockExtra = 51199;
    static constexpr int kDefaultSegmentSize = 300 * 1024;

    CRangeDownload(CMsgListener* sink, int chunkSize, int maxConnections);
    ~CRangeDownload() override;

    // Resets and downloads the URL from offset 0. Returns 1.
    int SetUrl(const std::wstring& url);
    // Continues from the position after the last delivered block. Returns 1 (0 when no job started).
    // From a server that ignores Range, a body still arriving simply goes on; else the file is
    // fetched again from its first byte.
    int Resume();
    // Fetches the first block (range start to range end) as a job of its own; a known end of the
    // file's header (headerEnd > 0, exclusive) moves the range end out to cover it. Returns 1 or 0.
    int Start(int headerEnd = 0);
    // Continues at another offset; a running first-block job keeps running. Returns 1 or 0.
    // From a server that ignores Range, a body still arriving that has not passed the offset goes
    // on to it; else the file is fetched again from its first byte. End notices from then on carry
    // `tag`; those of the jobs it replaced carry the tag before it.
    int RestartAt(int offset, int tag = 0);
    void CancelAll();
    // The first block's length; 0 while no restart has defined one.
    int GetBlockLength() const
    {
        const int end = m_rangeEnd.load();
        return end > 0 ? end - m_rangeStart.load() + 1 : 0;
    }
    int GetPosition() const { return m_position.load(); }
    // The server answered a range with its whole body: no range at another offset is asked of it.
    bool RangesIgnored() const { return m_rangesIgnored.load(); }
    void Reset() override;

    int GetJobMode(int id);
    void RemoveJob(int id);
    void ClearJobs();

    // How long a continuation yields after each block while a first-block job runs (tests: 0).
    void SetFirstBlockYield(std::chrono::milliseconds yield) { m_firstBlockYieldMs = static_cast<int>(yield.count()); }

    int OnHttpEvent(void* sender, int id, int rangeStart, int rangeEnd, int code, void* info, int extra) override;
    int OnHttpOrderedData(void* sender, int id, void* bytes, int length, int offset, int bytesAfter,
                          bool* hold) override;

protected:
    // Runs on the job's thread when a job's end (done, held or failed) is about to be reported.
    virtual void BeforeJobEndReport(int /*id*/, int /*code*/) {}

private:
    int AddJob(int mode);
    bool SubmitJob(int id, int chunkSize, int start, int total);
    // Starts a continuation job at `start`, which becomes the position.
    int StartContinuation(int start);
    // Notes what a reply head says about the server, and which job reads a whole body.
    void NoteReply(int id, const HttpSizeInfo& sizes);
    void ForgetBodyJob(int id);

    const int m_chunkSize;
    const int m_maxConnections;
    std::vector<std::pair<int, int>> m_jobs;  // {mode, id}
    std::wstring m_url;
    CCritSecLock m_jobsLock;  // the job list and the URL
    // Taken before m_jobsLock to drop jobs, and held while a job's event is checked and reported
    // (never by a report made under the job's own lock, which a cancel waits for).
    CCritSecLock m_reportLock;
    std::atomic<int> m_rangeStart{0};
    std::atomic<bool> m_firstBlock{false};
    std::atomic<int> m_rangeEnd{0};
    std::atomic<int> m_position{0};
    std::atomic<bool> m_holdRequested{false};
    std::atomic<int> m_firstBlockYieldMs{200};
    std::atomic<bool> m_rangesIgnored{false};
    std::atomic<int> m_restartTag{0};  // changed under m_reportLock, with the jobs it replaced gone
    int m_bodyJob = 0;  // under m_jobsLock: the continuation job reading a whole body, 0 for none
    CMsgListener* m_sink;
};

#pragma once
// The play session's data path: the download task of an online play, the data it delivers into
// the memory streams, the end of live segments and their errors, the data side of a seek, and when
// the download holds and resumes. The session drives it and hears from it only through return
// values; it asks the session through ISessionDataHost.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/locks.h"
#include "port/win32/types.h"
#include "service/net/download_task_interface.h"

class CSessionDebugLog;
class CSessionStreams;
class ISessionPlayer;
class ISessionDataHost;
struct MemStreamNotice;

namespace decoding {
struct FFGlobals;
}

class CSessionDataPath {
public:
    static constexpr std::int64_t kHoldQueuedBytes = 1277952;
    static constexpr std::int64_t kResumeQueuedBytes = 819200;
    static constexpr int kFirstBlockAfterMs = 180000;
    // A live download is held once more streams than this are queued, and goes on again once
    // no more than kResumeQueuedLiveStreams are.
    static constexpr int kMaxQueuedLiveStreams = 4;
    static constexpr int kResumeQueuedLiveStreams = 2;
    static constexpr int kLiveUnavailableLimitMs = 300000;

    // Posts go to `notifyWindow`; the other objects are the session's and outlive this one.
    CSessionDataPath(ISessionDataHost& host, HWND notifyWindow, decoding::FFGlobals& globals,
                     CSessionStreams& streams, CSessionDebugLog& log);
    CSessionDataPath(const CSessionDataPath&) = delete;
    CSessionDataPath& operator=(const CSessionDataPath&) = delete;

    // The state of a new play (UI thread, no download running).
    void Reset();

    // The download task, or null; read by download and media threads too. The task is never
    // called with a lock held: it may call back into the session from its own threads.
    IDownloadTask* Task();
    void SetTask(std::unique_ptr<IDownloadTask> task);
    void DropTask();

    // Listener messages of the download and the memory streams.
    int OnStreamData(void* data, int length, std::int64_t offset, void* info);
    int OnSegmentData(void* data, int length, std::int64_t offset, void* info);
    int OnMemStreamControl(const MemStreamNotice* notice);
    // A seek of the play is asked for (UI thread, before the player gets it; false when the
    // player refused it)...
    void ExpectSeekAnswer(bool expected) { m_seekUnreported = expected; }
    // ...and the source made its first read after it (media thread). A seek the stream never
    // heard of (the reader still held its bytes) is answered here as found, so that every seek
    // is answered.
    void OnSeekRead();
    // The service result the play ends with, if this live error ends it.
    std::optional<int> OnLiveError(int code, void* info);

    // Starts the file head or resumes a held progressive download, by the play position (ms).
    void UpdateDownloadSuspension(int position);
    // The live resume rule; reason 1 the service waits, 2 a segment ended, 3 a buffer poll.
    bool CheckResumeDownload(int reason);
    // The download waits with all the play will queue for now: a live download held with its
    // queue full or waiting for the server's next segment; a progressive one held with enough
    // queued, finished, or stopped by a network failure while the play goes on. What is buffered
    // then is as much as the buffer will get.
    bool QueueIsFull() const;

    std::int64_t BytesReceived() const { return m_bytesReceived.load(); }
    bool IsDownloadSuspended() const { return m_downloadSuspended.load(); }
    bool IsDownloadFinished() const { return m_downloadFinished.load(); }
    // 1 from a seek past a sample table the header cut until the file head has arrived.
    int SplitRange() const { return m_splitRange.load(); }
    // 0 until the file head is asked for, 1 while it downloads, 2 once it has arrived.
    int DownloadState() const { return m_downloadState.load(); }
    // The last network event code the session kept.
    int NetworkStatus() const { return m_networkStatus.load(); }
    void SetNetworkStatus(int status) { m_networkStatus = status; }
    // Bytes counted since the last call.
    std::int64_t TakeTraffic() { return m_traffic.exchange(0); }
    // A progressive play goes on after a network failure on what it holds.
    void SetHoldAfterNetError() { m_holdAfterNetError = true; }
    bool TakeHoldAfterNetError() { return m_holdAfterNetError.exchange(false); }

private:
    // The seek's data is at hand: the player takes its target and the main window hears of it.
    void AnswerSeekFound(const std::shared_ptr<ISessionPlayer>& player);
    void Post(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    ISessionDataHost& m_host;
    const HWND m_hNotifyWnd;
    decoding::FFGlobals& m_globals;
    CSessionStreams& m_streams;
    CSessionDebugLog& m_log;

    // Guards the pointer only; held for no call into the task.
    std::mutex m_taskLock;
    std::unique_ptr<IDownloadTask> m_task;

    std::atomic<bool> m_holdAfterNetError{false};
    std::atomic<bool> m_downloadFinished{false};
    std::atomic<bool> m_downloadSuspended{false};
    // A seek was asked for and WM_SEEK_DONE has not been posted for it yet.
    std::atomic<bool> m_seekUnreported{false};
    std::atomic<bool> m_liveResumePending{false};
    std::atomic<std::uint64_t> m_firstLiveErrorTick{0};
    std::atomic<int> m_networkStatus{0};
    std::atomic<std::int64_t> m_traffic{0};
    std::atomic<int> m_splitRange{0};
    std::atomic<int> m_downloadState{0};
    // Tags each restart of the task: an end notice with an older tag ended a replaced download.
    // The lock makes a restart's new tag and a download's end one after the other; it is held
    // for no call into the task.
    std::mutex m_restartLock;
    int m_restartTag = 0;
    // 64-bit byte count for the session's rate estimator.
    std::atomic<std::int64_t> m_bytesReceived{0};

    CCritSecLock m_resumeLock;
    std::atomic<int> m_resumeCalls{0};
    std::atomic<int> m_segmentCounter{0};
};

#pragma once
// The one download of an online play: a range download of the media file for a progressive item,
// or the segment fetcher over two live sessions for a live item. Its worker's data and events go
// on to the owner (the play session) unchanged; a fatal network event stops the worker first.
//
// Stop may come from any thread, including from inside the task's own reports, and the owner
// deletes the task right after it: Stop only sets a flag and cancels, and the destructor waits
// until no report of the worker is running. After the owner's Stop nothing starts again; a range
// download stopped by a failure may still be resumed by the owner.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/msg_listener.h"
#include "service/net/download_task_interface.h"

class CRangeDownload;
class CSegmentFetcher;

class CDownloadTask : public IDownloadTask, public CMsgListener {
public:
    CDownloadTask(CMsgListener* owner, int rangeBytes, int maxConnections);
    ~CDownloadTask() override;
    CDownloadTask(const CDownloadTask&) = delete;
    CDownloadTask& operator=(const CDownloadTask&) = delete;

    // Starts once; false for an unknown mode, a second start or a start after Stop.
    bool Start(const std::wstring& url, int mode) override;
    void Stop() override;
    void Resume() override;
    // Offsets the range download cannot address (above INT_MAX) are refused.
    void RestartAt(std::int64_t offset, int tag) override;
    void StartFirstBlock(std::int64_t headerEnd) override;
    std::int64_t GetBlockLength() override;
    void SetDebugLog(CSessionDebugLog* log) override { m_debugLog = log; }

    int OnMessage(int message, void* data, int length, int code, void* info) override;

private:
    // Stops the worker without ending the task (a failure the owner may resume from).
    void StopWorker();

    CMsgListener* const m_owner;
    const int m_rangeBytes;
    const int m_maxConnections;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopped{false};  // by the owner, for good
    CSessionDebugLog* m_debugLog = nullptr;
    // Made by Start, deleted only by the destructor; other threads see them through the atomics.
    std::unique_ptr<CRangeDownload> m_rangeDownloadOwner;
    std::unique_ptr<CSegmentFetcher> m_fetcherOwner;
    std::atomic<CRangeDownload*> m_rangeDownload{nullptr};
    std::atomic<CSegmentFetcher*> m_fetcher{nullptr};
};

// The task the play session uses for online plays.
DownloadTaskFactory DefaultDownloadTaskFactory();

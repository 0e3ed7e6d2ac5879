#pragma once
// A download task over bytes already in memory: it hands them to the play session at a fixed
// rate from a thread of its own, as the progressive range download does over the network — from
// offset 0, again from wherever the session restarts it, the file head as a first block when the
// session asks for one, holding while the session says its queue is full.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "service/net/download_task_interface.h"

class CFileDownloadTask : public IDownloadTask {
public:
    // kbps 0 or less: as fast as the session takes it. `bytesFed` counts every byte handed over,
    // for whoever outlives the task.
    CFileDownloadTask(CMsgListener* owner, std::shared_ptr<const std::string> bytes, int kbps,
                      std::int64_t firstBlockBytes, std::shared_ptr<std::atomic<std::int64_t>> bytesFed);
    ~CFileDownloadTask() override;
    CFileDownloadTask(const CFileDownloadTask&) = delete;
    CFileDownloadTask& operator=(const CFileDownloadTask&) = delete;

    bool Start(const std::wstring& url, int mode) override;
    void Stop() override;
    void Resume() override;
    void RestartAt(std::int64_t offset, int tag) override;
    void StartFirstBlock(std::int64_t headerEnd) override;
    std::int64_t GetBlockLength() override { return m_firstBlockBytes.load(); }

private:
    struct Range {
        int mode = 0;
        std::int64_t position = 0;
        std::int64_t end = 0;
        int restart = 0;  // the tag of the restart the range follows
    };

    void Run();
    // Waits until there is something to send; false when stopped.
    bool NextRange(Range& range);
    // Hands one chunk over; false when the session asked to hold.
    bool SendChunk(const Range& range, int length);
    void SendEnd(const Range& range);
    void SendNetEvent(int code);
    // Waits until the next chunk of `length` bytes is due at the rate.
    void Pace(int length);

    CMsgListener* const m_owner;
    const std::shared_ptr<const std::string> m_bytes;
    const int m_kbps;
    std::atomic<std::int64_t> m_firstBlockBytes;
    const std::shared_ptr<std::atomic<std::int64_t>> m_bytesFed;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_held = false;
    bool m_firstBlockAsked = false;
    std::int64_t m_restartAt = -1;
    int m_restartTag = 0;
    std::int64_t m_position = 0;  // of the continuation
    bool m_continuationDone = false;
    std::chrono::steady_clock::time_point m_nextSend;  // task thread only
    std::thread m_thread;
};

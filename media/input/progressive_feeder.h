#pragma once
// Pushes a file into a memory stream at a fixed rate from a thread of its own, as a progressive
// download would, and restarts at the position of every seek the stream cannot serve (a moov at
// the end, a skipped sample table, a far seek). Construct the stream with the feeder as its
// listener, then Start.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/msg_listener.h"

class CMemStream;

class CProgressiveFeeder : public CMsgListener {
public:
    // kbps 0 or less: as fast as the stream takes it.
    CProgressiveFeeder(std::string bytes, int kbps);
    ~CProgressiveFeeder() override;
    CProgressiveFeeder(const CProgressiveFeeder&) = delete;
    CProgressiveFeeder& operator=(const CProgressiveFeeder&) = delete;

    // Sets the stream's total size and starts feeding it.
    void Start(std::shared_ptr<CMemStream> stream);
    // Stops the thread; stops the stream too, so that a push blocked on a full queue returns.
    void Stop();
    // Bytes pushed so far (restarts count again).
    std::int64_t BytesFed() const { return m_fed; }

    int OnMessage(int message, void* data, int length, int code, void* info) override;

private:
    void Run();
    // Sleeps until the deadline (none: until woken), a restart or a stop.
    void Sleep(const std::chrono::steady_clock::time_point* deadline);

    const std::string m_bytes;
    const int m_kbps;
    std::shared_ptr<CMemStream> m_stream;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_stop{false};
    std::atomic<std::int64_t> m_restartAt{-1};
    std::atomic<std::int64_t> m_fed{0};
};

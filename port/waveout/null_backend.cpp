#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "port/waveout/backend.h"

namespace port::waveout {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(5);
constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// Plays nothing, but takes the sound at the rate a real device would, so the program's audio
// clock and buffer reclaims behave as with a sound card.
class NullBackend : public WaveBackend {
public:
    ~NullBackend() override { Stop(); }

    bool Start(const WAVEFORMATEX& format, WaveQueue& queue, VolumeSource, std::string&) override
    {
        m_bytesPerSecond = format.nAvgBytesPerSec;
        m_blockAlign = format.nBlockAlign ? format.nBlockAlign : 1;
        m_queue = &queue;
        m_thread = std::thread([this] { Run(); });
        return true;
    }

    void Stop() override
    {
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_queue->WakeWaiters();
        m_thread.join();
    }

private:
    void Run()
    {
        // Owed sound in bytes x 1e9, so rounding never loses time.
        std::int64_t owedScaled = 0;
        auto last = Clock::now();
        std::unique_lock lock(m_mutex);
        while (!m_wake.wait_for(lock, kTick, [this] { return m_stopping.load(); })) {
            // Paused or nothing queued: sleep until there is sound to take rather than tick.
            lock.unlock();
            m_queue->WaitUntilPlayable(m_stopping);
            lock.lock();
            const auto now = Clock::now();
            // Only time since the queue last became playable is owed: before it, the device
            // played silence, also when the sound came during a tick rather than a wait.
            const auto from = std::max(last, m_queue->PlayableSince());
            if (from > last)
                owedScaled = 0;
            last = std::max(now, from);
            if (now <= from)
                continue;
            const auto elapsedNs =
                std::chrono::duration_cast<std::chrono::nanoseconds>(now - from).count();
            owedScaled += elapsedNs * static_cast<std::int64_t>(m_bytesPerSecond);
            std::int64_t bytes = owedScaled / kNsPerSecond;
            bytes -= bytes % m_blockAlign;
            if (bytes == 0)
                continue;
            const std::size_t taken = m_queue->Pull(nullptr, static_cast<std::size_t>(bytes));
            // A gap (empty queue, paused) was silence played; it is not made up later.
            if (taken < static_cast<std::size_t>(bytes))
                owedScaled = 0;
            else
                owedScaled -= bytes * kNsPerSecond;
        }
    }

    DWORD m_bytesPerSecond = 0;
    std::int64_t m_blockAlign = 1;
    WaveQueue* m_queue = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

}  // namespace

std::unique_ptr<WaveBackend> MakeNullBackend()
{
    return std::make_unique<NullBackend>();
}

}  // namespace port::waveout

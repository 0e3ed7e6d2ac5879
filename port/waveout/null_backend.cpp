#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "port/waveout/backend.h"

namespace port::waveout {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// Plays nothing, but takes the sound at the rate a real device would, so the program's audio
// clock and buffer reclaims behave as with a sound card. It wakes when the oldest header is due
// to finish, not on a tick: one wake per buffer.
class NullBackend : public WaveBackend {
public:
    ~NullBackend() override { Stop(); }

    bool Start(const WAVEFORMATEX& format, WaveQueue& queue, VolumeSource, std::string& failure) override
    {
        if (format.nAvgBytesPerSec == 0) {
            failure = "no byte rate";
            return false;
        }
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
        m_stopping = true;
        // Wakes a wait in the queue; its lock orders the flag before the waiter's next look.
        m_queue->WakeWaiters();
        m_thread.join();
    }

private:
    void Run()
    {
        // Owed sound in bytes x 1e9, so rounding never loses time.
        std::int64_t owedScaled = 0;
        std::chrono::nanoseconds accounted{0};
        while (!m_stopping) {
            // Paused or nothing queued: sleep until there is sound to take.
            m_queue->WaitUntilPlayable(m_stopping);
            // A closed queue has nothing more to play, ever: end rather than spin until the stop.
            if (m_stopping || m_queue->IsClosed())
                break;
            const std::uint64_t seen = m_queue->Changes();
            const WaveQueue::PlayableClock clock = m_queue->PlayableTime();
            // Time played from headers that have gone since (played out, reset) is owed to none.
            if (clock.atLastEmpty > accounted) {
                accounted = clock.atLastEmpty;
                owedScaled = 0;
            }
            owedScaled += (clock.total - accounted).count() * static_cast<std::int64_t>(m_bytesPerSecond);
            accounted = clock.total;
            std::int64_t bytes = owedScaled / kNsPerSecond;
            bytes -= bytes % m_blockAlign;
            // Also with nothing owed: an empty header finishes as soon as play reaches it.
            const std::size_t taken = m_queue->Pull(nullptr, static_cast<std::size_t>(bytes));
            owedScaled -= static_cast<std::int64_t>(taken) * kNsPerSecond;
            const auto left = static_cast<std::int64_t>(m_queue->FrontBytesLeft());
            // Played past the last header: that was silence, not made up later. (Sound refused
            // by a pause that came meanwhile was played before it: still owed.)
            if (left == 0) {
                owedScaled = 0;
                continue;
            }
            // Sleep until the oldest header is used up, or until something moves that moment.
            // Pulls come in whole sample frames: wait for the frame that holds the last byte.
            const std::int64_t needed = (left + m_blockAlign - 1) / m_blockAlign * m_blockAlign;
            const std::int64_t neededScaled = std::max<std::int64_t>(needed * kNsPerSecond - owedScaled, 0);
            const auto rate = static_cast<std::int64_t>(m_bytesPerSecond);
            const std::chrono::nanoseconds wait{(neededScaled + rate - 1) / rate};
            m_queue->WaitForChange(seen, Clock::now() + wait, m_stopping);
        }
    }

    DWORD m_bytesPerSecond = 0;
    std::int64_t m_blockAlign = 1;
    WaveQueue* m_queue = nullptr;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

}  // namespace

std::unique_ptr<WaveBackend> MakeNullBackend()
{
    return std::make_unique<NullBackend>();
}

}  // namespace port::waveout

/*
 * Feeds a byte string into a memory stream from a worker thread, paced by the steady clock. Run
 * pushes blocks from a moving offset, while OnMessage, called with the stream's notices, leaves a
 * restart position that Run picks up at the top of its loop. The mutex and condition variable
 * serve the sleeps between pushes; stop flag, restart position and byte count are atomics, so they
 * can be read without the lock.
 */
#include "media/input/progressive_feeder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "media/input/mem_stream.h"

namespace {

constexpr std::int64_t kChunkBytes = 8192;
// A rate-limited feed pushes what has come due at most this often, as a download's reads do.
constexpr double kPushIntervalSeconds = 0.010;

}  // namespace

CProgressiveFeeder::CProgressiveFeeder(std::string bytes, int kbps) : m_bytes(std::move(bytes)), m_kbps(kbps) {}

CProgressiveFeeder::~CProgressiveFeeder()
{
    // Destroying a std::thread that is still joinable ends the program, so the join has to happen
    // before the members go.
    Stop();
}

// A second call while the thread exists does nothing. m_stop is not cleared anywhere, so after
// Stop a new thread would leave its loop at once.
void CProgressiveFeeder::Start(std::shared_ptr<CMemStream> stream)
{
    if (!stream || m_thread.joinable())
        return;
    m_stream = std::move(stream);
    m_stream->SetTotalSize(static_cast<std::int64_t>(m_bytes.size()));
    m_thread = std::thread([this] { Run(); });
}

void CProgressiveFeeder::Stop()
{
    {
        // Under the lock: a sleeper either sees the flag or gets the notice.
        std::lock_guard guard(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // This has to precede the join: the worker may be inside a push, where it cannot see the flag.
    if (m_stream)
        m_stream->Stop();
    if (m_thread.joinable())
        m_thread.join();
}

int CProgressiveFeeder::OnMessage(int message, void*, int, int, void* info)
{
    if (message != MSG_MEMSTREAM_SEEK || !info)
        return 0;
    const auto* notice = static_cast<const MemStreamNotice*>(info);
    if (notice->nCode == MEMSTREAM_SEEK_MISS) {
        {
            std::lock_guard guard(m_mutex);
            // Written under the lock so that it cannot slip in between a sleeper's check and its
            // wait. A newer miss replaces one not yet picked up.
            m_restartAt = notice->nPos;
        }
        m_wake.notify_all();
    }
    return static_cast<int>(notice->nPos);
}

void CProgressiveFeeder::Sleep(const std::chrono::steady_clock::time_point* deadline)
{
    std::unique_lock guard(m_mutex);
    const auto woken = [this] { return m_stop || m_restartAt >= 0; };
    if (deadline)
        m_wake.wait_until(guard, *deadline, woken);
    else
        m_wake.wait(guard, woken);
}

void CProgressiveFeeder::Run()
{
    using Clock = std::chrono::steady_clock;
    // Neither this start nor m_fed is reset by a restart, so repeated bytes count against the rate
    // as well.
    const auto start = Clock::now();
    const double bytesPerSecond = m_kbps > 0 ? m_kbps * 1000.0 / 8.0 : 0.0;
    const auto total = static_cast<std::int64_t>(m_bytes.size());
    std::int64_t offset = 0;
    bool endPushed = false;
    while (!m_stop && m_stream->IsRunning()) {
        // Taking the request and clearing it in one step means a miss arriving meanwhile is kept
        // for the next round. A position at or past the end is dropped.
        const std::int64_t restart = m_restartAt.exchange(-1);
        if (restart >= 0 && restart < total) {
            offset = restart;
            endPushed = false;
        }
        if (offset >= total) {
            if (!endPushed) {
                m_stream->Push(offset, nullptr, 0);
                endPushed = true;
            }
            // All pushed: only a restart (or the stop) brings more to do.
            Sleep(nullptr);
            continue;
        }
        std::int64_t room = kChunkBytes;
        if (bytesPerSecond > 0) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            // At 800 kbps, or 100000 bytes a second, 50 ms allow 5000 bytes; with 4000 already
            // fed, 1000 may go now.
            room = std::min<std::int64_t>(room, static_cast<std::int64_t>(elapsed * bytesPerSecond) - m_fed);
            if (room <= 0) {
                // Until the next push interval's worth has come due (a chunk at most, at least a
                // byte), not a tick at a time.
                const auto interval = static_cast<std::int64_t>(bytesPerSecond * kPushIntervalSeconds);
                // The upper limit is at least 1 because offset is below total here, as clamp
                // requires. A very low rate makes the interval 0, which is raised to 1 byte.
                const std::int64_t next = std::clamp<std::int64_t>(interval, 1, std::min(kChunkBytes, total - offset));
                const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                             static_cast<double>(m_fed + next) / bytesPerSecond));
                Sleep(&due);
                continue;
            }
        }
        const auto size = static_cast<std::size_t>(std::min(room, total - offset));
        // The size is at least 1 here. The block is handed to Push and not freed in this function.
        void* block = std::malloc(size);
        if (!block)
            break;
        std::memcpy(block, m_bytes.data() + offset, size);
        m_stream->Push(offset, block, static_cast<int>(size));
        offset += static_cast<std::int64_t>(size);
        m_fed += static_cast<std::int64_t>(size);
    }
}

/*
 * Feeds a byte string held in memory into a CMemStream from its own thread, paced to a bit rate
 * or, with none given, unpaced. Start launches the thread; Stop, which the destructor also runs,
 * ends and joins it. A seek miss reported to OnMessage only leaves a restart offset, which the
 * thread picks up before its next block.
 */
#include "media/progressive_feeder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "media/mem_stream.h"

namespace {

constexpr std::int64_t kChunkBytes = 8192;
constexpr auto kTick = std::chrono::milliseconds(10);

}  // namespace

CProgressiveFeeder::CProgressiveFeeder(std::string bytes, int kbps) : m_bytes(std::move(bytes)), m_kbps(kbps) {}

CProgressiveFeeder::~CProgressiveFeeder()
{
    Stop();
}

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
    // Must precede the join: at the end of the data the loop idles on until stopped.
    m_stop = true;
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
    if (notice->nCode == MEMSTREAM_SEEK_MISS)
        m_restartAt = notice->nPos;
    return static_cast<int>(notice->nPos);
}

void CProgressiveFeeder::Run()
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const double bytesPerSecond = m_kbps > 0 ? m_kbps * 1000.0 / 8.0 : 0.0;
    const auto total = static_cast<std::int64_t>(m_bytes.size());
    std::int64_t offset = 0;
    bool endPushed = false;
    while (!m_stop && m_stream->IsRunning()) {
        // The exchange takes a request once; of several misses between two passes the last wins,
        // and an offset at or past the end is dropped.
        const std::int64_t restart = m_restartAt.exchange(-1);
        if (restart >= 0 && restart < total) {
            offset = restart;
            endPushed = false;
        }
        if (offset >= total) {
            if (!endPushed) {
                // An empty block marks the end, pushed once until a restart rearms it.
                m_stream->Push(offset, nullptr, 0);
                endPushed = true;
            }
            std::this_thread::sleep_for(kTick);
            continue;
        }
        std::int64_t room = kChunkBytes;
        if (bytesPerSecond > 0) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            // Bytes due since the start less those pushed: at 128 kbps (16000 bytes a second), one
            // second in with 12000 fed leaves 4000. Restarts don't reset m_fed, so the pace spans
            // seeks.
            room = std::min<std::int64_t>(room, static_cast<std::int64_t>(elapsed * bytesPerSecond) - m_fed);
            if (room <= 0) {
                std::this_thread::sleep_for(kTick);
                continue;
            }
        }
        const auto size = static_cast<std::size_t>(std::min(room, total - offset));
        void* block = std::malloc(size);
        if (!block)
            break;
        std::memcpy(block, m_bytes.data() + offset, size);
        m_stream->Push(offset, block, static_cast<int>(size));
        offset += static_cast<std::int64_t>(size);
        m_fed += static_cast<std::int64_t>(size);
    }
}

/*
 * Feeds bytes held in memory to a listener as stream messages, from one thread. The thread takes
 * its work from NextRange(), sends it in paced chunks and closes a completed range with an end
 * message. The control calls change flags under m_mutex and wake the thread, which looks at them
 * between chunks. Messages go out with the mutex released, so the listener may call back into the
 * task from OnMessage.
 */
#include "tools/playfile/file_download_task.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/msg_listener.h"
#include "platform/range_download.h"

namespace {

constexpr int kChunkBytes = 8192;
constexpr auto kRateSlack = std::chrono::milliseconds(100);
// Network event codes the session reacts to.
constexpr int kNetEventReceiving = 11;
constexpr int kNetEventJobDone = 17;

}  // namespace

// `bytes` must not be null: its size caps the first block, which relies on m_bytes being declared
// before m_firstBlockBytes.
CFileDownloadTask::CFileDownloadTask(CMsgListener* owner, std::shared_ptr<const std::string> bytes, int kbps,
                                     std::int64_t firstBlockBytes,
                                     std::shared_ptr<std::atomic<std::int64_t>> bytesFed)
    : m_owner(owner),
      m_bytes(std::move(bytes)),
      m_kbps(kbps),
      m_firstBlockBytes(std::min<std::int64_t>(firstBlockBytes, static_cast<std::int64_t>(m_bytes->size()))),
      m_bytesFed(std::move(bytesFed))
{
}

CFileDownloadTask::~CFileDownloadTask()
{
    Stop();
}

// The arguments are ignored, as the bytes are already here. A task serves one start, because
// m_stop stays set after Stop().
bool CFileDownloadTask::Start(const std::wstring&, int)
{
    if (m_thread.joinable() || !m_owner)
        return false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CFileDownloadTask::Stop()
{
    {
        std::lock_guard guard(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // A Stop() from inside OnMessage runs on the task thread, which cannot join itself; it leaves
    // its loop on seeing m_stop.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void CFileDownloadTask::Resume()
{
    {
        std::lock_guard guard(m_mutex);
        m_held = false;
    }
    m_wake.notify_all();
}

void CFileDownloadTask::RestartAt(std::int64_t offset, int tag)
{
    {
        std::lock_guard guard(m_mutex);
        // An offset at or past the end gives an empty range: no data, just the end message and
        // "job done". Zero is a valid target, hence -1 for no restart pending.
        m_restartAt = std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(m_bytes->size()));
        m_restartTag = tag;
        m_held = false;
    }
    m_wake.notify_all();
}

void CFileDownloadTask::StartFirstBlock(std::int64_t headerEnd)
{
    {
        std::lock_guard guard(m_mutex);
        const auto size = static_cast<std::int64_t>(m_bytes->size());
        // The block only grows here, and never past the end of the file.
        if (headerEnd > m_firstBlockBytes.load())
            m_firstBlockBytes = std::min(headerEnd, size);
        m_firstBlockAsked = true;
    }
    m_wake.notify_all();
}

// A pending restart first moves the position; then a first block goes before the continuation. A
// hold stops only the continuation, so a first block is sent even while held. After a wake-up
// everything is tested again, which also covers spurious ones.
bool CFileDownloadTask::NextRange(Range& range)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_stop)
            return false;
        if (m_restartAt >= 0) {
            m_position = m_restartAt;
            m_restartAt = -1;
            m_continuationDone = false;
        }
        // The file head goes first: the session waits for it to hand the index over.
        if (m_firstBlockAsked) {
            m_firstBlockAsked = false;
            range = {CRangeDownload::kModeFirstBlock, 0, m_firstBlockBytes.load()};
            return true;
        }
        if (!m_held && !m_continuationDone) {
            range = {CRangeDownload::kModeContinuation, m_position, static_cast<std::int64_t>(m_bytes->size()),
                     m_restartTag};
            return true;
        }
        m_wake.wait(lock);
    }
}

void CFileDownloadTask::Run()
{
    // As the range download: "receiving" before the first bytes, "job done" after the last.
    SendNetEvent(kNetEventReceiving);
    Range range;
    while (NextRange(range)) {
        bool ended = true;
        while (range.position < range.end) {
            {
                std::lock_guard guard(m_mutex);
                // A restart or a first block takes over from the continuation.
                if (m_stop || (range.mode == CRangeDownload::kModeContinuation &&
                               (m_restartAt >= 0 || m_firstBlockAsked))) {
                    // No end message for an interrupted range; after a first block the
                    // continuation goes on from m_position.
                    ended = false;
                    break;
                }
            }
            const int length = static_cast<int>(std::min<std::int64_t>(kChunkBytes, range.end - range.position));
            Pace(length);
            const bool keepGoing = SendChunk(range, length);
            range.position += length;
            if (range.mode == CRangeDownload::kModeContinuation) {
                std::lock_guard guard(m_mutex);
                // A restart that came during the chunk survives this write, as it waits in
                // m_restartAt until NextRange() applies it.
                m_position = range.position;
                if (!keepGoing)
                    m_held = true;
            }
            if (!keepGoing && range.mode == CRangeDownload::kModeContinuation) {
                // A hold on the last chunk still completes the range. 20000 bytes go as 8192, 8192
                // and 3616: held on the second, the task waits at 16384; held on the third, the
                // end message follows at once.
                ended = range.position >= range.end;
                break;
            }
        }
        if (!ended)
            continue;
        SendEnd(range);
        if (range.mode == CRangeDownload::kModeContinuation) {
            {
                std::lock_guard guard(m_mutex);
                // Keeps NextRange() from offering the finished continuation again until a restart
                // clears it.
                m_continuationDone = true;
            }
            SendNetEvent(kNetEventJobDone);
        }
    }
}

void CFileDownloadTask::SendNetEvent(int code)
{
    m_owner->OnMessage(MSG_NET_EVENT, nullptr, 0, code, nullptr);
}

bool CFileDownloadTask::SendChunk(const Range& range, int length)
{
    // Allocated with malloc because a listener that returns non-zero keeps the block; on zero it
    // is freed here.
    void* block = std::malloc(static_cast<std::size_t>(length));
    if (!block)
        return true;
    std::memcpy(block, m_bytes->data() + range.position, static_cast<std::size_t>(length));
    RangeDataInfo info;
    info.mode = range.mode;
    // Total and position travel as int, so the bytes may not exceed INT32_MAX; RunSession refuses
    // larger files.
    info.total = static_cast<int>(m_bytes->size());
    if (!m_owner->OnMessage(MSG_STREAM_DATA, block, length, static_cast<int>(range.position), &info))
        std::free(block);
    *m_bytesFed += length;
    return !info.hold;
}

void CFileDownloadTask::SendEnd(const Range& range)
{
    RangeDataInfo info;
    info.mode = range.mode;
    info.finished = 1;
    // Tells the listener which restart this end belongs to; a first block carries 0.
    info.restart = range.restart;
    m_owner->OnMessage(MSG_STREAM_DATA, nullptr, 0, 0, &info);
}

void CFileDownloadTask::Pace(int length)
{
    if (m_kbps <= 0)
        return;
    // After a hold the rate starts afresh instead of catching up in a burst.
    const auto now = std::chrono::steady_clock::now();
    // A delay of up to 100 ms is made up by sending the next chunks early.
    if (m_nextSend < now - kRateSlack)
        m_nextSend = now;
    {
        std::unique_lock lock(m_mutex);
        // Resume() and RestartAt() notify too, but only a stop ends this wait before its time. At
        // 800 kbps a chunk of 8192 bytes moves the next time on by 81920 microseconds.
        m_wake.wait_until(lock, m_nextSend, [this] { return m_stop; });
    }
    // kbps kilobits a second is kbps / 8 bytes a millisecond.
    m_nextSend += std::chrono::microseconds(static_cast<std::int64_t>(length) * 8000 / m_kbps);
}

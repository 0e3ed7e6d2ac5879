/*
 * Passes memory streams from the download side to the player side. FillSlot puts one new stream
 * both in a slot and at the back of the queue; PopMemStream takes from the front, and MakeCurrent
 * records the stream being read. Queue, slots, current stream and closed flag share one lock.
 * ClearMemStreams closes the set, after which FillSlot and MakeCurrent refuse until Reopen.
 */
#include "service/session/session_streams.h"

#include "media/input/mem_stream.h"

CSessionStreams::CSessionStreams(CMsgListener* listener, int chunks)
    : m_listener(listener), m_chunks(chunks)
{
}

CSessionStreams::StreamPtr CSessionStreams::NewMemStream()
{
    // Merging: a download in small pieces never fills the chunk limit of a stream nobody reads yet.
    return std::make_shared<CMemStream>(true, m_chunks, m_listener, true);
}

CSessionStreams::StreamPtr CSessionStreams::PopMemStream()
{
    CAutoLock guard(m_queueLock);
    if (m_queue.empty())
        return nullptr;
    StreamPtr front = std::move(m_queue.front());
    m_queue.erase(m_queue.begin());
    return front;
}

void CSessionStreams::ClearMemStreams()
{
    // Declared outside the locked block, so stopping the streams and releasing these references
    // happen without the lock.
    std::vector<StreamPtr> dropped;
    {
        CAutoLock guard(m_queueLock);
        // Set under the same lock that empties the lists, so no FillSlot can add a stream between
        // the two.
        m_streamsClosed = true;
        dropped.swap(m_queue);
        for (StreamPtr& slot : m_slots)
            if (slot)
                dropped.push_back(std::move(slot));
        if (m_currentStream)
            dropped.push_back(std::move(m_currentStream));
    }
    // Wakes a download blocked on a full stream; a stream shared by queue and slot is stopped twice.
    for (StreamPtr& stream : dropped)
        stream->Stop();
}

void CSessionStreams::Reopen()
{
    CAutoLock guard(m_queueLock);
    m_streamsClosed = false;
}

bool CSessionStreams::FillSlot(int slot)
{
    if (slot < 0 || slot > 1)
        return false;
    CAutoLock guard(m_queueLock);
    if (m_streamsClosed || m_slots[slot])
        return false;
    m_slots[slot] = NewMemStream();
    m_queue.push_back(m_slots[slot]);
    return true;
}

bool CSessionStreams::MakeCurrent(const StreamPtr& stream)
{
    {
        CAutoLock guard(m_queueLock);
        if (!m_streamsClosed) {
            m_currentStream = stream;
            return true;
        }
    }
    // A stream popped just before ClearMemStreams ran was in neither queue nor slot and may have
    // missed its Stop, so it is stopped here.
    if (stream)
        stream->Stop();
    return false;
}

void CSessionStreams::SetCurrent(StreamPtr stream)
{
    CAutoLock guard(m_queueLock);
    m_currentStream = std::move(stream);
}

CSessionStreams::StreamPtr CSessionStreams::SlotStream(int slot)
{
    CAutoLock guard(m_queueLock);
    return (slot == 0 || slot == 1) ? m_slots[slot] : nullptr;
}

CSessionStreams::StreamPtr CSessionStreams::TakeSlot(int slot)
{
    CAutoLock guard(m_queueLock);
    // Moving out leaves the slot null, which lets FillSlot use it again.
    return (slot == 0 || slot == 1) ? std::move(m_slots[slot]) : nullptr;
}

void CSessionStreams::ReleaseSlot(int slot, const StreamPtr& stream)
{
    CAutoLock guard(m_queueLock);
    // The comparison protects a slot that has been refilled with another stream in the meantime.
    if ((slot == 0 || slot == 1) && stream && m_slots[slot] == stream)
        m_slots[slot].reset();
}

CSessionStreams::StreamPtr CSessionStreams::TakeLostSlot(int slot, bool* isCurrent)
{
    if (slot < 0 || slot > 1)
        return nullptr;
    CAutoLock guard(m_queueLock);
    StreamPtr lost = std::move(m_slots[slot]);
    // *isCurrent is written only in this case, so the caller must set it to false beforehand. For
    // a stream already popped, the erase below finds nothing and does no harm.
    if (lost && lost == m_currentStream) {
        *isCurrent = true;
    } else if (lost) {
        std::erase(m_queue, lost);
    }
    return lost;
}

bool CSessionStreams::CurrentStreamIndexCut()
{
    CAutoLock guard(m_queueLock);
    return m_currentStream && m_currentStream->SawTableCut();
}

std::int64_t CSessionStreams::CurrentStreamHeaderEnd()
{
    CAutoLock guard(m_queueLock);
    return m_currentStream ? m_currentStream->HeaderEnd() : 0;
}

bool CSessionStreams::CurrentStreamComplete()
{
    CAutoLock guard(m_queueLock);
    return m_currentStream && m_currentStream->IsEOF();
}

int CSessionStreams::GetQueueCount()
{
    CAutoLock guard(m_queueLock);
    return static_cast<int>(m_queue.size());
}

std::int64_t CSessionStreams::GetQueuedBytes()
{
    CAutoLock guard(m_queueLock);
    std::int64_t total = 0;
    for (const StreamPtr& stream : m_queue)
        total += stream->GetQueuedBytes();
    if (m_currentStream) {
        const std::int64_t current = m_currentStream->GetQueuedBytes();
        // An empty, unfinished current stream hides what is queued behind it: with 300 bytes
        // queued the result is 0, but once that stream has ended it is 300.
        if (current == 0 && !m_currentStream->IsEOF())
            return 0;
        total += current;
    }
    return total;
}

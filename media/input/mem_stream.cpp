#include "media/input/mem_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/msg_listener.h"

namespace {

std::uint32_t NextStreamId()
{
    static std::atomic<std::uint32_t> counter{0};
    std::uint32_t id = ++counter;
    if (id == 0)  // wrapped: 0 is never an identity
        id = ++counter;
    return id;
}

}  // namespace

void MemChunk::FreeBlock::operator()(void* block) const
{
    std::free(block);
}

CMemStream::CMemStream(bool bBlockWhenFull, int nMaxChunks, CMsgListener* pListener, bool bMergeContinuing)
    : m_id(NextStreamId()),
      m_nMaxChunks(static_cast<std::size_t>(std::max(nMaxChunks, 1))),
      m_bBlockWhenFull(bBlockWhenFull),
      m_bMergeContinuing(bMergeContinuing),
      m_pListener(pListener)
{
}

CMemStream::~CMemStream()
{
    m_bRunning = false;
    Clear();
}

void CMemStream::Push(std::int64_t nOffset, void* pData, int nSize)
{
    if (nSize == 0) {
        // End of data: wake a reader that waits for bytes that will never come.
        std::free(pData);
        CAutoLock guard(m_lock);
        m_bEOF = true;
        if (m_bOpenEnded)
            SetTotalSize(m_nDataEnd);
        m_evData.Set();
        return;
    }
    if (nSize < 0 || !pData || nOffset < 0) {
        std::free(pData);
        return;
    }

    CAutoLock guard(m_lock);
    m_nDataEnd = std::max(m_nDataEnd, nOffset + nSize);
    for (;;) {
        // Reset before the test: a reader or Stop that signals after it is remembered.
        m_evSpace.Reset();
        if (!m_bRunning) {
            std::free(pData);
            return;
        }
        // A continuing block adds no chunk, so it never waits for room.
        if (AppendToLast(nOffset, pData, nSize))
            return;
        if (!(m_bBlockWhenFull && m_queue.size() > m_nMaxChunks))
            break;
        m_evData.Set();
        m_lock.Unlock();
        m_evSpace.Wait();
        m_lock.Lock();
    }
    MemChunk chunk;
    chunk.data.reset(static_cast<std::uint8_t*>(pData));
    chunk.size = nSize;
    chunk.capacity = nSize;
    chunk.offset = nOffset;
    m_queue.push_back(std::move(chunk));
    m_nQueued += nSize;
    m_evData.Set();
}

bool CMemStream::AppendToLast(std::int64_t nOffset, void* pData, int nSize)
{
    // Only queued chunks are appended to: the reader's chunk has left the queue.
    if (!m_bMergeContinuing || m_queue.empty())
        return false;
    MemChunk& last = m_queue.back();
    if (last.offset + last.size != nOffset || nSize > kMaxMergedChunk - last.size)
        return false;
    const std::int32_t needed = last.size + nSize;
    if (needed > last.capacity) {
        // Grows by doubling so that many small blocks cost few copies.
        const std::int32_t doubled = last.capacity > kMaxMergedChunk / 2 ? kMaxMergedChunk : last.capacity * 2;
        const std::int32_t capacity = std::max(needed, doubled);
        void* grown = std::realloc(last.data.get(), static_cast<std::size_t>(capacity));
        if (!grown)
            return false;  // kept as a chunk of its own
        (void)last.data.release();
        last.data.reset(static_cast<std::uint8_t*>(grown));
        last.capacity = capacity;
    }
    std::memcpy(last.data.get() + last.size, pData, static_cast<std::size_t>(nSize));
    last.size = needed;
    m_nQueued += nSize;
    std::free(pData);
    m_evData.Set();
    return true;
}

bool CMemStream::TakeFront()
{
    if (m_queue.empty())
        return false;
    m_pCur = std::make_unique<MemChunk>(std::move(m_queue.front()));
    m_queue.pop_front();
    m_nQueued -= m_pCur->size;
    m_evSpace.Set();
    return true;
}

int CMemStream::CopyOut(std::uint8_t* dst, int len)
{
    const int count = std::min(len, m_pCur->Unread());
    std::memcpy(dst, m_pCur->data.get() + m_pCur->read, static_cast<std::size_t>(count));
    m_pCur->read += count;
    m_nPos += count;
    if (m_pCur->Unread() == 0)
        m_pCur.reset();
    return count;
}

int CMemStream::Read(void* pDst, int nLen)
{
    if (nLen <= 0 || !pDst)
        return 0;
    auto* dst = static_cast<std::uint8_t*>(pDst);
    if (!m_bRunning)
        return 0;
    CAutoLock guard(m_lock);

    // A read that starts on the current chunk ends with it.
    if (m_pCur && m_pCur->NextPos() == m_nPos && m_pCur->Unread() > 0)
        return CopyOut(dst, nLen);
    m_pCur.reset();

    // Find a chunk that holds the read position, dropping those that do not.
    for (;;) {
        while (!m_pCur || !m_pCur->Holds(m_nPos)) {
            m_pCur.reset();
            if (!TakeFront())
                break;
        }
        if (m_pCur) {
            m_pCur->read = static_cast<std::int32_t>(m_nPos - m_pCur->offset);
            break;
        }
        m_evData.Reset();
        if (!m_bRunning || m_bEOF)
            return 0;
        // Nothing can follow the last byte of a stream of known size.
        const std::int64_t total = m_nTotalSize;
        if (total > 0 && m_nPos >= total)
            return 0;
        m_evSpace.Set();
        // The listener is told with the lock let go: its underrun handling takes other locks.
        // A push during the call sets m_evData, so the wait below does not miss it.
        m_lock.Unlock();
        Notify(MSG_MEMSTREAM_STARVED, MEMSTREAM_NEED_DATA, 0);
        m_evData.Wait();
        m_lock.Lock();
        if (!m_bRunning)
            return 0;
    }

    // Copy, joining later chunks only while they continue the position.
    int delivered = CopyOut(dst, nLen);
    while (delivered < nLen && !m_queue.empty() && m_queue.front().Holds(m_nPos)) {
        TakeFront();
        m_pCur->read = static_cast<std::int32_t>(m_nPos - m_pCur->offset);
        delivered += CopyOut(dst + delivered, nLen - delivered);
    }
    return delivered;
}

int CMemStream::Notify(int message, int code, std::int64_t pos)
{
    MemStreamNotice notice{code, pos};
    return m_pListener ? m_pListener->OnMessage(message, nullptr, 0, 0, &notice) : 0;
}

std::int64_t CMemStream::Seek(std::int64_t nPos, int nWhence)
{
    if (!m_bRunning)
        return MEMSTREAM_STOPPED;
    if (nWhence == MEMSTREAM_SEEK_SIZE)
        return m_nTotalSize;
    if (nWhence == AVSEEK_TABLE_END) {
        m_bTableCut = true;
        Clear();
        return MEMSTREAM_CODE_ACCEPTED;
    }
    if (nWhence == AVSEEK_HEADER_END) {
        if (nPos > m_nHeaderEnd.load())
            m_nHeaderEnd = nPos;
        return MEMSTREAM_CODE_ACCEPTED;
    }
    if (nWhence != 0)
        return MEMSTREAM_CODE_ACCEPTED;

    const std::int64_t total = m_nTotalSize;
    if (nPos < 0 || (total <= 0 && !m_bOpenEnded) || (total > 0 && nPos >= total))
        return MEMSTREAM_OUT_OF_RANGE;

    bool found;
    {
        CAutoLock guard(m_lock);
        if (nPos == m_nPos)
            return nPos;
        m_nPos = nPos;
        found = Locate(nPos);
        if (!found)
            m_bEOF = false;
    }
    if (!m_pListener)
        return nPos;
    const int answer = Notify(MSG_MEMSTREAM_SEEK, found ? MEMSTREAM_SEEK_HIT : MEMSTREAM_SEEK_MISS, nPos);
    // The stream may have been stopped while the listener ran.
    if (!m_bRunning)
        return MEMSTREAM_STOPPED;
    return found ? nPos : answer;
}

bool CMemStream::Locate(std::int64_t nPos)
{
    CAutoLock guard(m_lock);
    if (m_pCur && m_pCur->Holds(nPos)) {
        m_pCur->read = static_cast<std::int32_t>(nPos - m_pCur->offset);
        return true;
    }
    m_pCur.reset();
    if (m_queue.empty())
        return false;
    const MemChunk& back = m_queue.back();
    if (nPos >= m_queue.front().offset && nPos < back.offset + back.size) {
        while (TakeFront()) {
            if (m_pCur->Holds(nPos)) {
                m_pCur->read = static_cast<std::int32_t>(nPos - m_pCur->offset);
                return true;
            }
            m_pCur.reset();
        }
        return false;
    }
    Clear();
    return false;
}

bool CMemStream::HasData(std::int64_t nBytes)
{
    const std::int64_t total = m_nTotalSize;
    if (m_nQueued >= nBytes || (total > 0 && nBytes >= total) || m_bEOF)
        return true;
    Notify(MSG_MEMSTREAM_STARVED, MEMSTREAM_NEED_DATA, 0);
    return false;
}

void CMemStream::ReopenEnd()
{
    CAutoLock guard(m_lock);
    m_bEOF = false;
}

std::int64_t CMemStream::GetPosition()
{
    CAutoLock guard(m_lock);
    return m_nPos;
}

void CMemStream::SetTotalSize(std::int64_t n)
{
    std::int64_t unknown = 0;
    if (n > 0)
        m_nTotalSize.compare_exchange_strong(unknown, n);
}

void CMemStream::Stop()
{
    m_bRunning = false;
    m_evSpace.Set();
    m_evData.Set();
}

void CMemStream::Clear()
{
    CAutoLock guard(m_lock);
    m_pCur.reset();
    for (const MemChunk& chunk : m_queue)
        m_nQueued -= chunk.size;
    m_queue.clear();
    m_evSpace.Set();
}

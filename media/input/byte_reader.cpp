/*
 * Serves reads from two buffered windows that share one protocol. Read empties the current window
 * and calls Refill when nothing is left, while Seek moves within that window or switches to the
 * other. Each window records its own file position and m_protocolPos records the protocol's, so
 * Refill can tell when the protocol must be moved first.
 */
#include "media/input/byte_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "media/input/mem_stream.h"

namespace decoding {
namespace {

// Refill in place while at least this much room is left, so recent bytes stay seekable.
constexpr std::size_t kMinAppend = 4096;

}  // namespace

CByteReader::CByteReader(std::unique_ptr<CUrlProtocol> protocol, std::size_t windowSize)
    : m_protocol(std::move(protocol)), m_windowSize(std::max<std::size_t>(windowSize, kMinAppend))
{
    // Only the first window gets its buffer here; Seek allocates the second when it is first
    // needed.
    m_windows[0].buffer.resize(m_windowSize);
    m_windows[0].valid = true;
}

int CByteReader::Refill(Window& window)
{
    // The positions differ when the other window used the protocol last, or when Seek reused
    // buffered bytes without moving it.
    if (m_protocolPos != window.pos) {
        const std::int64_t size = Size();
        if (size >= 0 && window.pos >= size)
            return 0;  // this window already holds the end of the input
        const std::int64_t result = m_protocol->Seek(window.pos, 0);
        if (result < 0)
            return static_cast<int>(result);
        m_protocolPos = window.pos;
    }
    // Read refills only an emptied window, so restarting at 0 loses no unread bytes. With a
    // 32768-byte buffer this happens once end passes 28672.
    if (window.end + kMinAppend > window.buffer.size()) {
        window.ptr = 0;
        window.end = 0;
    }
    const int room = static_cast<int>(window.buffer.size() - window.end);
    const int count = m_protocol->Read(window.buffer.data() + window.end, room);
    // pos is unchanged here, so Tell still reports the same place after an error or the end of
    // input.
    if (count <= 0)
        return count;
    window.end += static_cast<std::size_t>(count);
    window.pos += count;
    m_protocolPos += count;
    return count;
}

int CByteReader::Read(std::uint8_t* destination, int size)
{
    if (size <= 0)
        return 0;
    Window& window = m_windows[m_current];
    if (window.ptr == window.end) {
        const int result = Refill(window);
        if (result <= 0)
            return result;
    }
    // Returns what is buffered without refilling again: a request for 100 bytes with 40 left gives
    // 40, so callers needing more must loop.
    const std::size_t count = std::min(static_cast<std::size_t>(size), window.end - window.ptr);
    std::memcpy(destination, window.buffer.data() + window.ptr, count);
    window.ptr += count;
    return static_cast<int>(count);
}

std::int64_t CByteReader::Tell() const
{
    return m_windows[m_current].ReadPos();
}

std::int64_t CByteReader::Size()
{
    const std::int64_t size = m_protocol->Seek(0, MEMSTREAM_SEEK_SIZE);
    // A size of 0 is also reported as unknown.
    return size > 0 ? size : -ENOSYS;
}

std::int64_t CByteReader::Seek(std::int64_t offset, int whence)
{
    if (whence == 1)
        offset += Tell();
    else if (whence != 0)
        return -EINVAL;
    if (offset < 0)
        return -EINVAL;

    Window& current = m_windows[m_current];
    // With 1000 bytes held and pos 5000, the window covers 4000 to 4999; offset 4200 sets ptr to
    // 200.
    if (offset >= current.StartPos() && offset < current.pos) {
        current.ptr = static_cast<std::size_t>(offset - current.StartPos());
        return offset;
    }

    // Far seek: continue in the other window.
    m_current ^= 1;
    Window& other = m_windows[m_current];
    if (other.buffer.empty())
        other.buffer.resize(m_windowSize);
    // An offset equal to pos is accepted too: it leaves nothing unread, and the next Read refills
    // from there.
    if (other.valid && offset >= other.ReadPos() && offset <= other.pos) {
        // Its unread bytes hold the target; the protocol is moved when it refills.
        other.ptr = other.end - static_cast<std::size_t>(other.pos - offset);
        return offset;
    }
    const std::int64_t result = m_protocol->Seek(offset, 0);
    if (result < 0) {
        m_current ^= 1;  // stay where we were
        return result;
    }
    other.ptr = other.end = 0;
    other.pos = offset;
    other.valid = true;
    m_protocolPos = offset;
    return offset;
}

}  // namespace decoding

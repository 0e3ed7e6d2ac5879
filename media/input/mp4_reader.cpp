/*
 * Serves positioned reads and big-endian integers from one buffer over a seekable protocol, and
 * implements such a protocol over a byte vector. One member keeps the file position of the
 * buffer's first byte, another where the protocol reads next; comparing them lets a refill or a
 * direct read seek only when the protocol stands elsewhere. The integer readers all go through
 * Read, which drains the buffer before it turns to the protocol.
 */
#include "media/input/mp4_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "media/input/mem_stream.h"

namespace decoding {

CMp4Reader::CMp4Reader(std::unique_ptr<CUrlProtocol> protocol)
    : m_protocol(std::move(protocol)), m_buffer(kBufferSize)
{
}

// Call only when the buffer is drained: the position moves past the whole window, so unread bytes
// would be skipped. On failure the buffer is left empty but Tell() is unchanged, so the same read
// can be tried again.
int CMp4Reader::Refill()
{
    m_bufferPos += static_cast<std::int64_t>(m_end);
    m_ptr = m_end = 0;
    if (m_protocolPos != m_bufferPos) {
        const std::int64_t answer = m_protocol->Seek(m_bufferPos, 0);
        if (answer < 0)
            return static_cast<int>(answer);
        m_protocolPos = m_bufferPos;
    }
    const int count = m_protocol->Read(m_buffer.data(), static_cast<int>(m_buffer.size()));
    if (count <= 0)
        return count;
    m_end = static_cast<std::size_t>(count);
    m_protocolPos += count;
    return count;
}

std::int64_t CMp4Reader::Read(std::uint8_t* destination, std::int64_t size)
{
    std::int64_t done = 0;
    while (done < size) {
        if (m_ptr < m_end) {
            const auto count = std::min<std::int64_t>(size - done, static_cast<std::int64_t>(m_end - m_ptr));
            std::memcpy(destination + done, m_buffer.data() + m_ptr, static_cast<std::size_t>(count));
            m_ptr += static_cast<std::size_t>(count);
            done += count;
            continue;
        }
        // A remainder of 32768 bytes or more bypasses the buffer, in steps of at most 1 MiB. If a
        // request for 100000 gets 80000 here, the last 20000 come through Refill.
        if (size - done >= static_cast<std::int64_t>(m_buffer.size())) {
            // Large reads go straight to the destination.
            m_bufferPos += static_cast<std::int64_t>(m_end);
            m_ptr = m_end = 0;
            if (m_protocolPos != m_bufferPos) {
                if (m_protocol->Seek(m_bufferPos, 0) < 0)
                    break;
                m_protocolPos = m_bufferPos;
            }
            const int want = static_cast<int>(std::min<std::int64_t>(size - done, 1 << 20));
            const int count = m_protocol->Read(destination + done, want);
            if (count <= 0)
                break;
            done += count;
            m_bufferPos += count;
            m_protocolPos += count;
            continue;
        }
        // The error code is dropped here; the caller sees only a short count, and the bytes
        // already copied stay consumed.
        if (Refill() <= 0)
            break;
    }
    return done;
}

bool CMp4Reader::ReadU8(std::uint8_t& value)
{
    return Read(&value, 1) == 1;
}

bool CMp4Reader::ReadU16(std::uint16_t& value)
{
    std::uint8_t bytes[2];
    if (Read(bytes, 2) != 2)
        return false;
    value = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    return true;
}

bool CMp4Reader::ReadU32(std::uint32_t& value)
{
    std::uint8_t b[4];
    if (Read(b, 4) != 4)
        return false;
    // Each byte is widened first, since shifting a promoted byte of 0x80 or more by 24 would
    // overflow a signed int.
    value = std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
    return true;
}

bool CMp4Reader::ReadU64(std::uint64_t& value)
{
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    if (!ReadU32(high) || !ReadU32(low))
        return false;
    value = std::uint64_t{high} << 32 | low;
    return true;
}

std::int64_t CMp4Reader::Seek(std::int64_t position)
{
    if (position < 0)
        return -EINVAL;
    // The end of the window counts as inside. With 500 bytes buffered from 1000, position 1500
    // needs no protocol call and the next read refills from there.
    if (position >= m_bufferPos && position <= m_bufferPos + static_cast<std::int64_t>(m_end)) {
        m_ptr = static_cast<std::size_t>(position - m_bufferPos);
        return 0;
    }
    const std::int64_t answer = m_protocol->Seek(position, 0);
    if (answer < 0)
        return answer;
    m_bufferPos = position;
    m_ptr = m_end = 0;
    m_protocolPos = position;
    return 0;
}

std::int64_t CMp4Reader::Size()
{
    return m_protocol->Seek(0, MEMSTREAM_SEEK_SIZE);
}

std::int64_t CMp4Reader::SendCode(std::int64_t position, int whence)
{
    return m_protocol->Seek(position, whence);
}

void CMp4Reader::Discard()
{
    // Taken before the reset, because Tell() depends on m_ptr.
    const std::int64_t position = Tell();
    m_ptr = m_end = 0;
    m_bufferPos = position;
    m_protocolPos = -1;  // unknown: the next refill seeks
}

int CMemoryProtocol::Read(std::uint8_t* buffer, int size)
{
    if (size <= 0 || m_pos >= m_bytes.size())
        return 0;
    const std::size_t count = std::min(static_cast<std::size_t>(size), m_bytes.size() - m_pos);
    std::memcpy(buffer, m_bytes.data() + m_pos, count);
    m_pos += count;
    return static_cast<int>(count);
}

std::int64_t CMemoryProtocol::Seek(std::int64_t position, int whence)
{
    if (whence == MEMSTREAM_SEEK_SIZE)
        return static_cast<std::int64_t>(m_bytes.size());
    if (whence != 0)
        return -EINVAL;
    // The position just past the last byte is accepted, and reads there return 0.
    if (position < 0 || position > static_cast<std::int64_t>(m_bytes.size()))
        return -EINVAL;
    m_pos = static_cast<std::size_t>(position);
    return position;
}

}  // namespace decoding

#pragma once
// The MP4 demuxer's byte source: one read-ahead buffer over a URL protocol. Unlike the shared
// two-window reader it can drop what it holds (after the table-end query the memory stream has
// thrown the bytes behind the buffer away) and it never seeks backwards on its own, so a sample
// that is read again continues where it stopped instead of asking for bytes already consumed.
#include <cstdint>
#include <memory>
#include <vector>

#include "media/input/url_protocol.h"

namespace decoding {

class CMp4Reader {
public:
    static constexpr std::size_t kBufferSize = 32768;

    explicit CMp4Reader(std::unique_ptr<CUrlProtocol> protocol);

    // Copies up to size bytes; fewer only at the end of the data (or on a stop or an error).
    std::int64_t Read(std::uint8_t* destination, std::int64_t size);
    bool ReadU8(std::uint8_t& value);
    bool ReadU16(std::uint16_t& value);
    bool ReadU32(std::uint32_t& value);
    bool ReadU64(std::uint64_t& value);
    // Moves to an absolute position; a position outside the buffer goes to the protocol, whose
    // negative answer is returned. 0 on success.
    std::int64_t Seek(std::int64_t position);
    std::int64_t Tell() const { return m_bufferPos + static_cast<std::int64_t>(m_ptr); }
    // The protocol's size answer (0 or negative when unknown or stopped).
    std::int64_t Size();
    // Sends a code seek (table end, media-data notices) straight to the protocol.
    std::int64_t SendCode(std::int64_t position, int whence);
    // Forgets the buffered bytes; the next read or seek goes to the protocol.
    void Discard();

private:
    int Refill();

    std::unique_ptr<CUrlProtocol> m_protocol;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_ptr = 0;
    std::size_t m_end = 0;
    std::int64_t m_bufferPos = 0;    // file position of m_buffer[0]
    std::int64_t m_protocolPos = 0;  // where the protocol reads next
};

// A protocol over bytes in memory (the inflated movie header, tests, the fuzz target). Codes
// other than the size query are refused, so nothing is cut in memory.
class CMemoryProtocol : public CUrlProtocol {
public:
    explicit CMemoryProtocol(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    int Read(std::uint8_t* buffer, int size) override;
    std::int64_t Seek(std::int64_t position, int whence) override;
    const char* Name() const override { return "memory"; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
};

}  // namespace decoding

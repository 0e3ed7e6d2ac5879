#pragma once
// MD5 digest (RFC 1321) for the frame checksums the tool prints.

#include <cstddef>
#include <cstdint>
#include <string>

class Md5 {
public:
    Md5();
    void update(const uint8_t* data, size_t size);
    // Lowercase hex digest; the object is spent afterwards.
    std::string hex_digest();

private:
    void block(const uint8_t* p);
    uint32_t m_state[4];
    uint64_t m_length = 0;
    uint8_t m_buffer[64];
    size_t m_buffered = 0;
};

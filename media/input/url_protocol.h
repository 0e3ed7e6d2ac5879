#pragma once
// The URL protocols the inputs read through: "file:" over a local file and "memfile:" over a
// live memory stream named by its identity.
#include <cstdint>
#include <memory>
#include <string_view>

class CMemStream;

namespace decoding {

// Open flags; only reading is supported.
inline constexpr int URL_RDONLY = 0;
inline constexpr int URL_WRONLY = 1;
inline constexpr int URL_RDWR = 2;

class CUrlProtocol {
public:
    virtual ~CUrlProtocol() = default;
    // Bytes read (> 0), 0 at the end (or once stopped), or a negative error.
    virtual int Read(std::uint8_t* buffer, int size) = 0;
    // Whence 0 (set) answers the new position; MEMSTREAM_SEEK_SIZE the size (0 when unknown);
    // a negative answer is an error.
    virtual std::int64_t Seek(std::int64_t position, int whence) = 0;
    virtual const char* Name() const = 0;
};

// Opens "file:PATH" or "memfile:DIGITS[suffix]"; 0 or a negative error (-2 for write access to
// a memory stream).
int url_open(std::string_view url, int flags, std::unique_ptr<CUrlProtocol>& protocol);
int memfile_open(std::string_view url, int flags, std::unique_ptr<CUrlProtocol>& protocol);
int file_open(std::string_view url, int flags, std::unique_ptr<CUrlProtocol>& protocol);

}  // namespace decoding

#pragma once
// A buffered reader over a URL protocol with two read-ahead windows. A seek inside the current
// window moves the read pointer; any other seek switches to the other window, so reading that
// alternates between two distant regions of a file (an MP4 whose index and data lie apart)
// keeps the read-ahead of both. The protocol is only repositioned when a window has to refill
// from a place it is not at.
#include <cstdint>
#include <memory>
#include <vector>

#include "media/input/url_protocol.h"

namespace decoding {

class CByteReader {
public:
    static constexpr std::size_t kDefaultWindowSize = 32768;

    explicit CByteReader(std::unique_ptr<CUrlProtocol> protocol,
                         std::size_t windowSize = kDefaultWindowSize);

    // Bytes copied (> 0), 0 at the end of the input, or a negative error.
    int Read(std::uint8_t* destination, int size);
    // Whence 0 (set) or 1 (current); the new position or a negative error.
    std::int64_t Seek(std::int64_t offset, int whence);
    std::int64_t Tell() const;
    // The protocol's size; negative when unknown.
    std::int64_t Size();

    CUrlProtocol& Protocol() { return *m_protocol; }

private:
    struct Window {
        std::vector<std::uint8_t> buffer;
        std::size_t ptr = 0;  // next byte to read
        std::size_t end = 0;  // bytes held
        std::int64_t pos = 0;  // file position just after the held bytes
        bool valid = false;

        std::int64_t StartPos() const { return pos - static_cast<std::int64_t>(end); }
        std::int64_t ReadPos() const { return pos - static_cast<std::int64_t>(end - ptr); }
    };

    int Refill(Window& window);

    std::unique_ptr<CUrlProtocol> m_protocol;
    std::size_t m_windowSize;
    Window m_windows[2];
    int m_current = 0;
    std::int64_t m_protocolPos = 0;  // where the protocol reads next; -1 when unknown
};

}  // namespace decoding

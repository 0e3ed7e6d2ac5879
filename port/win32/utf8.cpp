/*
 * Converts between code points and UTF-8 with bit arithmetic alone, keeping no state. A caller
 * walks a text by adding each length DecodeOne returns to its position, and has to handle 0
 * itself, since that moves it nowhere.
 */
#include "port/win32/utf8.h"

namespace port::utf8 {
namespace {

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

}  // namespace

void Append(std::string& out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        // For example U+20AC becomes E2 82 AC: the top 4 bits give 2, the middle 6 give 0x02, the
        // low 6 give 0x2C.
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// The code point is built up in place, so it may hold a partial value when 0 is returned.
std::size_t DecodeOne(std::string_view bytes, std::size_t at, char32_t& codePoint)
{
    if (at >= bytes.size())
        return 0;
    const auto lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length = 0;
    // The least value that needs this length: C0 80 would decode to 0, below 0x80, and is refused
    // as overlong.
    char32_t smallest = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        smallest = 0x80;
        codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        smallest = 0x800;
        codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        smallest = 0x10000;
        codePoint = lead & 0x07;
    } else {
        return 0;  // a continuation byte with no lead, or 0xF8..0xFF
    }
    // The check at the top keeps this subtraction from wrapping.
    if (bytes.size() - at < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[at + i]);
        if (!IsContinuation(byte))
            return 0;
        codePoint = (codePoint << 6) | (byte & 0x3F);
    }
    if (codePoint < smallest || !IsScalarValue(codePoint))
        return 0;  // an overlong form, a surrogate, or beyond U+10FFFF
    return length;
}

}  // namespace port::utf8

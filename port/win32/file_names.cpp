#include "port/win32/file_names.h"

#include <cstdint>

// The codec is written out here rather than taken from iconv: iconv refuses the escape
// surrogates, and a file name must never fail to convert.
namespace port {
namespace {

constexpr std::uint32_t kEscapeBase = 0xDC00;  // escaped byte b (0x80..0xFF) is U+DC00 + b
constexpr std::uint32_t kEscapeFirst = 0xDC80;
constexpr std::uint32_t kEscapeLast = 0xDCFF;
constexpr std::uint32_t kSurrogateFirst = 0xD800;
constexpr std::uint32_t kSurrogateLast = 0xDFFF;
constexpr std::uint32_t kLastCodePoint = 0x10FFFF;
constexpr std::uint32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Decodes the UTF-8 sequence at `at`; its length, or 0 when the bytes there are not valid UTF-8.
std::size_t DecodeOne(std::string_view bytes, std::size_t at, std::uint32_t& codePoint)
{
    const auto lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length = 0;
    std::uint32_t smallest = 0;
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
    if (bytes.size() - at < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[at + i]);
        if (!IsContinuation(byte))
            return 0;
        codePoint = (codePoint << 6) | (byte & 0x3F);
    }
    const bool overlong = codePoint < smallest;
    const bool surrogate = codePoint >= kSurrogateFirst && codePoint <= kSurrogateLast;
    if (overlong || surrogate || codePoint > kLastCodePoint)
        return 0;
    return length;
}

void AppendUtf8(std::string& out, std::uint32_t codePoint)
{
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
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

}  // namespace

std::wstring FileNameToWide(std::string_view bytes)
{
    std::wstring out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::uint32_t codePoint = 0;
        if (const std::size_t length = DecodeOne(bytes, at, codePoint)) {
            out += static_cast<wchar_t>(codePoint);
            at += length;
        } else {
            // Only the first byte is escaped: what follows may start a valid sequence.
            out += static_cast<wchar_t>(kEscapeBase + static_cast<unsigned char>(bytes[at]));
            ++at;
        }
    }
    return out;
}

std::string WideToFileName(std::wstring_view text)
{
    static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32 here");
    std::string out;
    out.reserve(text.size());
    for (const wchar_t c : text) {
        const auto value = static_cast<std::uint32_t>(c);
        if (value >= kEscapeFirst && value <= kEscapeLast)
            out += static_cast<char>(value - kEscapeBase);
        else if ((value >= kSurrogateFirst && value <= kSurrogateLast) || value > kLastCodePoint)
            AppendUtf8(out, kReplacement);
        else
            AppendUtf8(out, value);
    }
    return out;
}

std::filesystem::path PathFromWide(std::wstring_view text)
{
    // A path made from a narrow string takes the bytes as they are.
    return std::filesystem::path(WideToFileName(text));
}

std::wstring WideFromPath(const std::filesystem::path& path)
{
    return FileNameToWide(path.native());
}

}  // namespace port

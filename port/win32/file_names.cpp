#include "port/win32/file_names.h"

#include <cstdint>

#include "port/win32/utf8.h"

// The codec is written out here rather than taken from iconv: iconv refuses the escape
// surrogates, and a file name must never fail to convert.
namespace port {
namespace {

constexpr std::uint32_t kEscapeBase = 0xDC00;  // escaped byte b (0x80..0xFF) is U+DC00 + b
constexpr std::uint32_t kEscapeFirst = 0xDC80;
constexpr std::uint32_t kEscapeLast = 0xDCFF;
constexpr std::uint32_t kReplacement = 0xFFFD;

}  // namespace

std::wstring FileNameToWide(std::string_view bytes)
{
    std::wstring out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        char32_t codePoint = 0;
        if (const std::size_t length = utf8::DecodeOne(bytes, at, codePoint)) {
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
        else if (!utf8::IsScalarValue(value))
            utf8::Append(out, kReplacement);
        else
            utf8::Append(out, value);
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

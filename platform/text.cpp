/*
 * Converts text between wide strings, the ANSI code page and UTF-8, and does small jobs on raw
 * bytes and numbers. The conversions pass through the port layer, and one that fails comes back as
 * an empty string, so callers cannot tell it from empty input. The functions keep no state between
 * calls.
 */
#include "platform/text.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "port/win32/codepage.h"

namespace {

constexpr std::string_view kUrlReserved = "!\"#$%&'()*+,/:;<=>?@[]\\^`{}|~";
constexpr wchar_t kByteOrderMark = 0xFEFF;

void AppendPercentByte(std::string& out, unsigned char byte)
{
    // The high half of the byte picks the first digit and the low half the second: 0x2F gives 2
    // and 15, written as %2F.
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

}  // namespace

void* SwapBytes32(void* destination, const void* source)
{
    // All four bytes are read into a local array before the write, so source and destination may
    // be the same block.
    const auto* in = static_cast<const unsigned char*>(source);
    unsigned char swapped[4] = {in[3], in[2], in[1], in[0]};
    std::memcpy(destination, swapped, sizeof swapped);
    return destination;
}

void AsciiToLower(const char* source, std::size_t length, char* destination)
{
    if (!source)
        return;
    // Goes by length alone: a zero byte does not stop it, and no terminator is added.
    for (std::size_t i = 0; i < length; ++i) {
        const char c = source[i];
        destination[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
}

int StrToInt(const char* text)
{
    // Parsing stops at the first character that is not part of the number: "12px" gives 12, "abc"
    // gives 0.
    return text ? static_cast<int>(std::strtol(text, nullptr, 10)) : 0;
}

int WStrToInt(const wchar_t* text)
{
    return text ? static_cast<int>(std::wcstol(text, nullptr, 10)) : 0;
}

std::string UrlEncode(std::string_view source)
{
    std::string out;
    // The worst case is three characters for each byte, so the string never grows while it is
    // filled.
    out.reserve(source.size() * 3);
    for (std::size_t i = 0; i < source.size(); ++i) {
        const auto byte = static_cast<unsigned char>(source[i]);
        if (byte >= 0x80) {
            // A lead byte goes out together with the byte after it, when there is one.
            AppendPercentByte(out, byte);
            // In double-byte code pages the second byte can lie in the ASCII range. It is escaped
            // here and skipped by the loop, so 0x81 0x41 becomes %81%41 and not %81A.
            if (i + 1 < source.size())
                AppendPercentByte(out, static_cast<unsigned char>(source[++i]));
        } else if (byte == ' ') {
            out += '+';
        } else if (kUrlReserved.find(static_cast<char>(byte)) != std::string_view::npos) {
            // The percent sign is in the set, so text that is already encoded gets encoded again:
            // %20 becomes %2520.
            AppendPercentByte(out, byte);
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

int XorScramble(void* buffer, std::size_t length, const char* key)
{
    const std::size_t keyLength = key ? std::strlen(key) : 0;
    // An empty key must stop here, as the loop below divides by its length.
    if (keyLength == 0)
        return 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    // The key repeats: with 3 characters, byte 4 uses key[1]. A second pass with the same key
    // restores the bytes.
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] ^= static_cast<unsigned char>(key[i % keyLength]);
    return 1;
}

std::string WideBufToAnsi(const wchar_t* text)
{
    return text ? WideToAnsi(text) : std::string();
}

std::string WideToAnsi(const std::wstring& text)
{
    if (text.empty())
        return {};
    return port::WideToEncoding(text, port::AnsiCodePage()).value_or(std::string());
}

std::wstring AnsiBufToWide(const char* bytes, long length)
{
    // The length is signed, and a negative one would turn into a huge size in the cast below.
    if (!bytes || length <= 0)
        return {};
    std::wstring wide = port::EncodingToWide({bytes, static_cast<std::size_t>(length)}, port::AnsiCodePage())
                            .value_or(std::wstring());
    // Drops a leading byte order mark, which would otherwise stay as an invisible first character;
    // Utf8BufToWide has no such step.
    if (!wide.empty() && wide.front() == kByteOrderMark)
        wide.erase(0, 1);
    return wide;
}

std::string WideBufToUtf8(const wchar_t* text)
{
    return text ? WideToUtf8(text) : std::string();
}

std::string WideToUtf8(const std::wstring& text)
{
    return port::WideToEncoding(text, "UTF-8").value_or(std::string());
}

std::wstring Utf8BufToWide(const char* bytes, long length)
{
    if (!bytes || length <= 0)
        return {};
    return port::EncodingToWide({bytes, static_cast<std::size_t>(length)}, "UTF-8").value_or(std::wstring());
}

std::wstring Utf8ToWide(const std::string& text)
{
    return Utf8BufToWide(text.data(), static_cast<long>(text.size()));
}

void SafeFree(void* block)
{
    // The block must come from malloc or its relatives, not from new; null is allowed.
    std::free(block);
}

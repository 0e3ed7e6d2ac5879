#pragma once
// UTF-8 one code point at a time, for the converters that must not go through the C locale or
// iconv (file names, the registry file).
#include <cstddef>
#include <string>
#include <string_view>

namespace port::utf8 {

// A Unicode scalar value: a code point that is not a surrogate, at most U+10FFFF.
inline bool IsScalarValue(char32_t c)
{
    return c < 0x110000 && (c < 0xD800 || c > 0xDFFF);
}

// Appends the code point's UTF-8 form; the caller passes a Unicode scalar value.
void Append(std::string& out, char32_t codePoint);

// Decodes the sequence at `at`: its length, or 0 when the bytes there are not valid UTF-8
// (a stray or missing continuation byte, a cut sequence, an overlong form, a surrogate, a value
// above U+10FFFF).
std::size_t DecodeOne(std::string_view bytes, std::size_t at, char32_t& codePoint);

}  // namespace port::utf8

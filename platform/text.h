#pragma once
// Byte, case, number and text helpers shared by the service protocol, the stores and the user
// interface. Wide text is std::wstring; "ANSI" is the handset's code page (a setting, CP936 by
// default).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Writes the four bytes of `source` to `destination` in reverse order (big-endian to host and
// back); returns `destination`.
void* SwapBytes32(void* destination, const void* source);

// Copies `length` bytes, turning A-Z into a-z; a null source does nothing.
void AsciiToLower(const char* source, std::size_t length, char* destination);

// Decimal conversions; 0 when the text does not start with a number.
int StrToInt(const char* text);
int WStrToInt(const wchar_t* text);

// Percent-encodes `source` for a URL query: the reserved characters as %XX, space as "+", and
// every byte of 0x80 or above (with the byte after it) as %XX; letters, digits and - . _ stay.
std::string UrlEncode(std::string_view source);

// XORs the buffer with the key repeated over it; the same call scrambles and unscrambles.
// Returns 1, or 0 (buffer unchanged) when the key is null or empty.
int XorScramble(void* buffer, std::size_t length, const char* key);

// Wide text to the ANSI code page; empty when the text is empty or cannot be converted.
std::string WideBufToAnsi(const wchar_t* text);
std::string WideToAnsi(const std::wstring& text);
// ANSI bytes to wide text; a leading byte-order mark is dropped; empty for a length of 0 or less.
std::wstring AnsiBufToWide(const char* bytes, long length);
// Wide text to UTF-8 and back; a byte-order mark is kept.
std::string WideBufToUtf8(const wchar_t* text);
std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8BufToWide(const char* bytes, long length);
std::wstring Utf8ToWide(const std::string& text);

// Frees a C-allocator block; null is fine.
void SafeFree(void* block);

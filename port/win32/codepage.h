#pragma once
// Conversions between wide text and byte encodings, backed by iconv. The handset's "ANSI" code page
// is one setting (CP936 unless changed); UTF-8 is always available.
#include <optional>
#include <string>
#include <string_view>

namespace port {

// The iconv name of the ANSI code page, "CP936" by default.
std::string AnsiCodePage();
// Changes it for the rest of the run; false (and no change) when iconv does not know the name.
bool SetAnsiCodePage(const std::string& iconvName);

// Wide text to bytes in `encoding`; empty when a character has no form there.
std::optional<std::string> WideToEncoding(std::wstring_view text, const std::string& encoding);
// Bytes in `encoding` to wide text; a byte sequence that is not valid there becomes U+FFFD and the
// conversion goes on. Empty only when the encoding is unknown.
std::optional<std::wstring> EncodingToWide(std::string_view bytes, const std::string& encoding);

}  // namespace port

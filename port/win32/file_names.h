#pragma once
// File names between Linux bytes and the program's wide text. Linux names are bytes, usually but
// not always UTF-8, so the conversion goes through UTF-8 explicitly (never the C locale) and loses
// nothing: each byte that is not part of valid UTF-8 becomes the lone low surrogate U+DC80..U+DCFF
// (U+DC00 + the byte), which valid UTF-8 never yields, and turns back into that byte on the way
// out. Bytes -> wide -> bytes gives the same bytes for every name.
#include <filesystem>
#include <string>
#include <string_view>

namespace port {

// Bytes to wide text: valid UTF-8 as its characters, every other byte escaped. Overlong forms,
// surrogates encoded in UTF-8 and values above U+10FFFF are invalid bytes.
std::wstring FileNameToWide(std::string_view bytes);
// Wide text to bytes: characters as UTF-8, escaped bytes as themselves, any other value that has
// no UTF-8 form (another surrogate, above U+10FFFF) as U+FFFD.
std::string WideToFileName(std::wstring_view text);

std::filesystem::path PathFromWide(std::wstring_view text);
std::wstring WideFromPath(const std::filesystem::path& path);

}  // namespace port

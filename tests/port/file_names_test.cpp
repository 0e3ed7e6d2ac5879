// File names between Linux bytes and wide text: UTF-8 with every other byte escaped as a lone
// surrogate, lossless for any bytes, and never through the C locale.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <filesystem>
#include <random>
#include <string>

#include "port/win32/codepage.h"
#include "port/win32/file_names.h"

namespace {

// Wide text as hex values, so a failure shows which value differs.
std::string Hex(const std::wstring& text)
{
    std::string out;
    char buffer[16];
    for (const wchar_t c : text) {
        std::snprintf(buffer, sizeof buffer, "%s%X", out.empty() ? "" : " ", static_cast<unsigned>(c));
        out += buffer;
    }
    return out;
}

std::string Hex(const std::string& bytes)
{
    std::string out;
    char buffer[8];
    for (const char c : bytes) {
        std::snprintf(buffer, sizeof buffer, "%s%02X", out.empty() ? "" : " ", static_cast<unsigned char>(c));
        out += buffer;
    }
    return out;
}

struct CodecCase {
    const char* what;
    std::string bytes;
    std::wstring wide;
};

TEST(FileNames, BytesAndWideTextConvertBothWays)
{
    const CodecCase cases[] = {
        {"empty", "", L""},
        {"ASCII", "clip one.mp4", L"clip one.mp4"},
        {"accents", "caf\xC3\xA9 Vid\xC3\xA9os", L"caf\u00E9 Vid\u00E9os"},
        {"CJK", "\xE5\x81\x87\xE6\x9C\x9F.mp4", L"\u5047\u671F.mp4"},
        {"emoji", "\xF0\x9F\x8E\xAC.mp4", L"\U0001F3AC.mp4"},
        {"highest code point", "\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
        {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", L"\uD7FF\uE000"},
        {"Latin-1 byte", "caf\xE9.mp4", L"caf\xDCE9.mp4"},
        {"0xFF", "\xFF", L"\xDCFF"},
        {"lone continuation byte", "\x80x", L"\xDC80x"},
        {"cut sequence before ASCII", "\xE5\x81x", L"\xDCE5\xDC81x"},
        {"cut sequence at the end", "a\xF0\x9F\x8E", L"a\xDCF0\xDC9F\xDC8E"},
        {"cut sequence before a whole one", "\xE5\xE5\x81\x87", L"\xDCE5\u5047"},
        {"overlong slash", "\xC0\xAF", L"\xDCC0\xDCAF"},
        {"overlong three bytes", "\xE0\x80\xAF", L"\xDCE0\xDC80\xDCAF"},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", L"\xDCF0\xDC8F\xDCBF\xDCBF"},
        {"encoded surrogate", "\xED\xA0\x80", L"\xDCED\xDCA0\xDC80"},
        {"encoded escape surrogate", "\xED\xB3\xA9", L"\xDCED\xDCB3\xDCA9"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", L"\xDCF4\xDC90\xDC80\xDC80"},
        {"five-byte form", "\xF8\x88\x80\x80\x80", L"\xDCF8\xDC88\xDC80\xDC80\xDC80"},
    };
    for (const CodecCase& c : cases) {
        const std::wstring wide = port::FileNameToWide(c.bytes);
        EXPECT_EQ(wide, c.wide) << c.what << ": " << Hex(wide) << " instead of " << Hex(c.wide);
        const std::string bytes = port::WideToFileName(c.wide);
        EXPECT_EQ(bytes, c.bytes) << c.what << ": " << Hex(bytes) << " instead of " << Hex(c.bytes);
    }
}

TEST(FileNames, WideValuesWithoutAUtf8FormBecomeTheReplacementCharacter)
{
    const std::string replacement = "\xEF\xBF\xBD";
    const struct {
        const char* what;
        std::wstring wide;
        std::string bytes;
    } cases[] = {
        {"high surrogate", std::wstring(1, static_cast<wchar_t>(0xD800)), replacement},
        {"low surrogate below the escapes", std::wstring(1, static_cast<wchar_t>(0xDC7F)), replacement},
        {"low surrogate above the escapes", std::wstring(1, static_cast<wchar_t>(0xDD00)), replacement},
        {"above U+10FFFF", std::wstring(1, static_cast<wchar_t>(0x110000)), replacement},
        {"negative", std::wstring(1, static_cast<wchar_t>(-1)), replacement},
        {"amid text", L"a" + std::wstring(1, static_cast<wchar_t>(0xDBFF)) + L"b", "a" + replacement + "b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(port::WideToFileName(c.wide), c.bytes) << c.what;
}

TEST(FileNames, EveryByteSequenceComesBackExactly)
{
    // All one- and two-byte names, then random longer ones weighted towards UTF-8's own bytes.
    for (int first = 0; first < 256; ++first) {
        for (int second = -1; second < 256; ++second) {
            std::string bytes(1, static_cast<char>(first));
            if (second >= 0)
                bytes += static_cast<char>(second);
            ASSERT_EQ(port::WideToFileName(port::FileNameToWide(bytes)), bytes) << Hex(bytes);
        }
    }
    std::mt19937 random(20240611);
    const unsigned char favoured[] = {0x00, 0x2F, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0,
                                      0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xA0, 0x9F, 0x8F, 0x90};
    for (int round = 0; round < 20000; ++round) {
        std::string bytes(random() % 12, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random() % 2 ? favoured[random() % sizeof favoured] : random() % 256);
        ASSERT_EQ(port::WideToFileName(port::FileNameToWide(bytes)), bytes) << Hex(bytes);
    }
}

TEST(FileNames, CharactersAgreeWithIconvsUtf8)
{
    // Text of characters only (no surrogates): the same bytes as iconv makes, and back unchanged.
    std::mt19937 random(7);
    const std::uint32_t ranges[][2] = {{0x1, 0x7F}, {0x80, 0x7FF}, {0x800, 0xD7FF}, {0xE000, 0xFFFF}, {0x10000, 0x10FFFF}};
    for (int round = 0; round < 5000; ++round) {
        std::wstring wide(1 + random() % 8, L'\0');
        for (wchar_t& c : wide) {
            const auto& range = ranges[random() % std::size(ranges)];
            c = static_cast<wchar_t>(range[0] + random() % (range[1] - range[0] + 1));
        }
        const std::string bytes = port::WideToFileName(wide);
        ASSERT_EQ(bytes, port::WideToEncoding(wide, "UTF-8").value_or("?")) << Hex(wide);
        ASSERT_EQ(port::FileNameToWide(bytes), wide) << Hex(wide);
    }
}

TEST(FileNames, PathsConvertWithoutTheCLocale)
{
    // The tests run in the "C" locale, where std::filesystem's own wide conversions throw on
    // anything that is not ASCII.
    const struct {
        std::string bytes;
        std::wstring wide;
    } cases[] = {
        {"/home/u/Vid\xC3\xA9os/\xE5\x81\x87\xE6\x9C\x9F caf\xC3\xA9.mp4", L"/home/u/Vid\u00E9os/\u5047\u671F caf\u00E9.mp4"},
        {"/tmp/caf\xE9.mp4", L"/tmp/caf\xDCE9.mp4"},
        {"relative/\xF0\x9F\x8E\xAC", L"relative/\U0001F3AC"},
    };
    for (const auto& c : cases) {
        const std::filesystem::path path = port::PathFromWide(c.wide);
        EXPECT_EQ(path.native(), c.bytes);
        EXPECT_EQ(port::WideFromPath(std::filesystem::path(c.bytes)), c.wide);
        // Parts of a path keep their bytes too.
        EXPECT_EQ(port::WideToFileName(port::WideFromPath(path.filename())), std::filesystem::path(c.bytes).filename().native());
    }
    EXPECT_EQ(port::WideFromPath(port::PathFromWide(L"/tmp/caf\xDCE9.mp4").stem()), L"caf\xDCE9");
}

}  // namespace

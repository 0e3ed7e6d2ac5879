/*
 * Pins the text helpers to exact results: URL encoding, XOR scrambling, byte swapping, number
 * parsing, and conversion between wide strings, UTF-8 and a switchable ANSI code page. The code
 * page is process-wide state, so the tests that depend on it share a fixture that puts CP936 back.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "port/win32/codepage.h"

namespace {

// Taking unsigned char lets values above 0x7F stand in the braces; as plain char they would be a
// narrowing error where char is signed.
std::string Bytes(std::initializer_list<unsigned char> bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

struct UrlCase {
    std::string input;
    std::string expected;
};

TEST(UrlEncodeTest, EncodesReservedSpacesAndMultiByteCharacters)
{
    // A high byte takes the byte after it along. E4 B8 and then AD 61 go out as pairs, which is
    // why the letter a becomes %61 there, while in "a b&c" it stays as it is.
    const std::vector<UrlCase> cases = {
        {"a b&c", "a+b%26c"},
        {Bytes({0xE4, 0xB8, 0xAD}), "%E4%B8%AD"},
        {Bytes({0xE4, 0xB8, 0xAD, 0x61}), "%E4%B8%AD%61"},
        {Bytes({0x61, 0xC3}), "a%C3"},  // a lead byte at the very end goes out alone
        {"AZaz09-._", "AZaz09-._"},
        {"!\"#$%&'()*+,/:;<=>?@[]\\^`{}|~", "%21%22%23%24%25%26%27%28%29%2A%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5D%5C%5E%60%7B%7D%7C%7E"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(UrlEncode(input), expected) << "input: " << input;
}

TEST(XorScrambleTest, SameCallRestoresAndBadKeysAreRefused)
{
    const std::string original = "<STRAVO><CMD>1</CMD></STRAVO>";
    std::string buffer = original;
    ASSERT_EQ(XorScramble(buffer.data(), buffer.size(), "0123456789abcdef"), 1);
    EXPECT_NE(buffer, original);
    // '<' is 0x3C and '0' is 0x30, so the first byte becomes 0x0C. The key has 16 characters, so
    // byte 16 meets '0' again.
    EXPECT_EQ(buffer[0], static_cast<char>('<' ^ '0'));
    EXPECT_EQ(buffer[16], static_cast<char>(original[16] ^ '0')) << "the key repeats";
    ASSERT_EQ(XorScramble(buffer.data(), buffer.size(), "0123456789abcdef"), 1);
    EXPECT_EQ(buffer, original);

    // Zero length is a success that changes nothing, whereas an empty or null key is refused with
    // 0 and leaves the buffer alone.
    EXPECT_EQ(XorScramble(buffer.data(), 0, "key"), 1);
    EXPECT_EQ(buffer, original);
    EXPECT_EQ(XorScramble(buffer.data(), buffer.size(), ""), 0);
    EXPECT_EQ(XorScramble(buffer.data(), buffer.size(), nullptr), 0);
    EXPECT_EQ(buffer, original);
}

TEST(ByteHelpersTest, SwapLowerAndNumbers)
{
    const unsigned char bigEndian[4] = {0x00, 0x00, 0x01, 0x02};
    std::uint32_t value = 0;
    SwapBytes32(&value, bigEndian);
    EXPECT_EQ(value, 0x0102u);

    char lowered[8] = {};
    // The byte C4 is outside ASCII and must pass through unchanged. The zero-filled array
    // guarantees the terminator that the string comparison needs.
    AsciiToLower("AbC-\xC4Z", 6, lowered);
    EXPECT_STREQ(lowered, "abc-\xC4z");
    AsciiToLower(nullptr, 3, lowered);

    EXPECT_EQ(StrToInt("42abc"), 42);
    EXPECT_EQ(StrToInt("-7"), -7);
    // Text without a number and a null pointer both give 0, so callers cannot tell them from a
    // real zero.
    EXPECT_EQ(StrToInt("x"), 0);
    EXPECT_EQ(WStrToInt(L"300"), 300);
    EXPECT_EQ(WStrToInt(nullptr), 0);
}

// TearDown also runs after a failed ASSERT, so a test that stops halfway still hands CP936 to the
// next one.
class AnsiCodePageTest : public ::testing::Test {
protected:
    void TearDown() override { port::SetAnsiCodePage("CP936"); }
};

TEST_F(AnsiCodePageTest, DefaultIsCp936AndRoundTrips)
{
    EXPECT_EQ(port::AnsiCodePage(), "CP936");
    const std::wstring chinese = L"\u4E2D\u6587";  // "Chinese" in two characters
    const std::string gbk = Bytes({0xD6, 0xD0, 0xCE, 0xC4});
    EXPECT_EQ(WideToAnsi(chinese), gbk);
    EXPECT_EQ(WideBufToAnsi(chinese.c_str()), gbk);
    EXPECT_EQ(AnsiBufToWide(gbk.data(), static_cast<long>(gbk.size())), chinese);
}

TEST_F(AnsiCodePageTest, FailuresGiveEmptyText)
{
    EXPECT_EQ(WideToAnsi(L""), "");
    // One character that cannot be converted discards the whole text, including the a and b around
    // it.
    EXPECT_EQ(WideToAnsi(L"a\U0001F600b"), "") << "no form in the code page";
    EXPECT_EQ(AnsiBufToWide("abc", 0), L"");
    EXPECT_EQ(AnsiBufToWide("abc", -1), L"");
    EXPECT_EQ(WideBufToAnsi(nullptr), "");
    EXPECT_FALSE(port::SetAnsiCodePage("NO-SUCH-CODEPAGE"));
    EXPECT_EQ(port::AnsiCodePage(), "CP936");
}

TEST_F(AnsiCodePageTest, ByteOrderMarkDroppedFromAnsiKeptFromUtf8)
{
    ASSERT_TRUE(port::SetAnsiCodePage("UTF-8"));
    const std::string withBom = Bytes({0xEF, 0xBB, 0xBF, 'h', 'i'});
    // Both calls decode the same five bytes as UTF-8, so the leading U+FEFF is the only difference
    // between the results.
    EXPECT_EQ(AnsiBufToWide(withBom.data(), static_cast<long>(withBom.size())), L"hi");
    EXPECT_EQ(Utf8BufToWide(withBom.data(), static_cast<long>(withBom.size())), L"\uFEFFhi");
}

TEST(Utf8Test, RoundTripAndInvalidBytes)
{
    const std::wstring text = L"caf\u00E9 \u4E2D";
    const std::string utf8 = WideToUtf8(text);
    EXPECT_EQ(utf8, "caf\xC3\xA9 \xE4\xB8\xAD");
    EXPECT_EQ(WideBufToUtf8(text.c_str()), utf8);
    EXPECT_EQ(Utf8ToWide(utf8), text);
    // FF can never occur in UTF-8 and gives one U+FFFD. E4 B8 is a three-byte character cut short,
    // and each of its two bytes gives its own, so five bytes become five characters.
    const std::string broken = Bytes({'a', 0xFF, 'b', 0xE4, 0xB8});
    EXPECT_EQ(Utf8BufToWide(broken.data(), static_cast<long>(broken.size())), L"a\uFFFDb\uFFFD\uFFFD");
}

TEST(SafeFreeTest, AcceptsNullAndBlocks)
{
    SafeFree(nullptr);
    SafeFree(std::malloc(16));
}

}  // namespace

/*
 * Turns the tree of keys under the predefined roots into REGEDIT4 text and back again. Writing
 * walks each root depth first and emits a bracketed key line followed by that key's values;
 * reading goes line by line, where a key line selects the current key and the value lines after it
 * are stored there. The two directions mirror each other: a value whose bytes would not survive
 * the readable form is written as hex bytes with its type number. Reading fills the caller's roots
 * in place and stops at the first bad line, so after a failure they hold everything read before
 * it.
 */
#include "port/win32/registry_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "port/win32/utf8.h"

namespace port::registry_detail {
namespace {

// UTF-8 (wchar_t holds whole code points on Linux)

std::string ToUtf8(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t unit : text)
        utf8::Append(out, static_cast<char32_t>(unit));
    return out;
}

// Strict: rejects overlong forms, surrogates and truncated sequences.
std::optional<std::wstring> FromUtf8(std::string_view text)
{
    std::wstring out;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        const std::size_t length = utf8::DecodeOne(text, i, c);
        // Zero is the decoder's sign of a bad sequence; going on with it would also leave i where
        // it is and loop forever.
        if (length == 0)
            return std::nullopt;
        out += static_cast<wchar_t>(c);
        i += length;
    }
    return out;
}

constexpr std::string_view kHeaderLine = "REGEDIT4";
constexpr char kHexDigits[] = "0123456789abcdef";

// Escapes just the backslash and the quote, the two escapes ParseQuoted accepts. A line break
// would go out raw and split the line, so the text must be free of control characters beforehand.
void AppendQuoted(std::string& out, std::wstring_view text)
{
    out += '"';
    for (wchar_t unit : text) {
        if (unit == L'\\' || unit == L'"')
            out += '\\';
        utf8::Append(out, static_cast<char32_t>(unit));
    }
    out += '"';
}

// A REG_SZ is written as text only when reading that text back gives the very same bytes.
std::optional<std::wstring> AsCleanString(const std::vector<BYTE>& data)
{
    // With a four-byte wchar_t, "hi" arrives as 12 bytes, three units with the NUL. Empty data has
    // no NUL to drop, and 10 bytes is no whole number of units; both are left to the hex form.
    if (data.size() < sizeof(wchar_t) || data.size() % sizeof(wchar_t) != 0)
        return std::nullopt;
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data(), data.size());
    if (text.back() != L'\0')
        return std::nullopt;
    // Drops the one NUL that ParseValueLine puts back. Any further NUL is still in the text and is
    // refused in the loop below.
    text.pop_back();
    for (wchar_t unit : text) {
        const auto c = static_cast<char32_t>(unit);
        if (c == 0 || IsControl(c) || !IsScalarValue(c))
            return std::nullopt;
    }
    return text;
}

void AppendHexBytes(std::string& out, const std::vector<BYTE>& data)
{
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i != 0)
            out += ',';
        out += kHexDigits[data[i] >> 4];
        out += kHexDigits[data[i] & 0x0F];
    }
}

// Picks the most readable form that keeps type and bytes. A REG_SZ that is not clean falls through
// to "hex(1):", and a REG_DWORD that is not four bytes long ends up as "hex(4):".
void AppendValueLine(std::string& out, const Value& value)
{
    if (value.name.empty())
        out += '@';
    else
        AppendQuoted(out, value.name);
    out += '=';
    if (value.type == REG_SZ) {
        if (auto text = AsCleanString(value.data)) {
            AppendQuoted(out, *text);
            out += '\n';
            return;
        }
    }
    if (value.type == REG_DWORD && value.data.size() == sizeof(DWORD)) {
        DWORD number = 0;
        // Copied in the machine's own byte order, as ParseValueLine copies it back, so the stored
        // bytes return unchanged. On a little-endian machine the bytes 10 00 00 00 give
        // "dword:00000010".
        std::memcpy(&number, value.data.data(), sizeof number);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(number));
        out += "dword:";
        out += digits;
    } else if (value.type == REG_BINARY) {
        out += "hex:";
        AppendHexBytes(out, value.data);
    } else {
        // The longest prefix has eight hex digits: 4 + 8 + 2 characters and the NUL make 15, which
        // fits.
        char prefix[24];
        std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(value.type));
        out += prefix;
        AppendHexBytes(out, value.data);
    }
    out += '\n';
}

void AppendSection(std::string& out, std::string_view path, const Key& key)
{
    out += '[';
    out += path;
    out += "]\n";
    for (const Value& value : key.Values())
        AppendValueLine(out, value);
    out += '\n';
}

// Depth first, subkeys in order, with a stack of its own: no depth of tree overflows the call
// stack. One path is grown and cut back, so a deep chain costs no more than its lines.
void AppendTree(std::string& out, std::string_view rootName, const Key& root)
{
    // One key on the way down: the next subkey to visit, and the length of the shared path at
    // which this key's own name ends. Keys are held by plain pointer, so the tree must not change
    // during the walk.
    struct Frame {
        const Key* key;
        std::size_t nextChild;
        std::size_t pathLength;
    };
    std::string path(rootName);
    // A key with subkeys but no values is implied by its subkeys' lines; so is a root with none.
    if (!root.Values().empty())
        AppendSection(out, path, root);
    std::vector<Frame> stack{{&root, 0, path.size()}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.nextChild == top.key->Children().size()) {
            stack.pop_back();
            continue;
        }
        const Key& child = *top.key->Children()[top.nextChild++];
        // Cuts off whatever the previous subkey and its descendants added. With root "R", after
        // "R\a\b" the path is cut to length 1 and then grows to "R\c".
        path.resize(top.pathLength);
        path += '\\';
        path += ToUtf8(child.name);
        // A key with neither values nor subkeys needs its own line, as nothing else in the file
        // would bring it back.
        if (!child.Values().empty() || child.Children().empty())
            AppendSection(out, path, child);
        // May move the stack's storage and leave `top` dangling, so nothing uses it after this;
        // its nextChild was advanced beforehand.
        stack.push_back({&child, 0, path.size()});
    }
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Takes one to eight digits of either case, so the shifts never push a digit out of the 32 bits:
// "1f" gives 31.
std::optional<std::uint32_t> ParseHexNumber(std::string_view digits)
{
    if (digits.empty() || digits.size() > 8)
        return std::nullopt;
    std::uint32_t number = 0;
    for (char c : digits) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        number = (number << 4) | static_cast<std::uint32_t>(digit);
    }
    return number;
}

std::optional<std::vector<BYTE>> ParseHexBytes(std::string_view list)
{
    std::vector<BYTE> bytes;
    // "hex:" with nothing after it is a value with no data, not an error.
    if (list.empty())
        return bytes;
    while (true) {
        if (list.size() < 2)
            return std::nullopt;
        const int high = HexDigitValue(list[0]);
        const int low = HexDigitValue(list[1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<BYTE>(high << 4 | low));
        list.remove_prefix(2);
        if (list.empty())
            return bytes;
        if (list.front() != ',')
            return std::nullopt;
        // After a comma another pair must follow, so "0a,ff" gives 10 and 255 while "0a," fails
        // the size check on the next turn.
        list.remove_prefix(1);
    }
}

// Reads a quoted text at the start of `line`; on success `line` is left after the closing quote.
std::optional<std::wstring> ParseQuoted(std::string_view& line, std::string& reason)
{
    if (line.empty() || line.front() != '"') {
        reason = "expected a quoted text";
        return std::nullopt;
    }
    // Gathered as bytes and decoded once at the end. Scanning bytewise is sound because every byte
    // of a multi-byte UTF-8 sequence is 0x80 or above and cannot pass for a quote or a backslash.
    std::string raw;
    std::size_t i = 1;
    for (;; ++i) {
        if (i >= line.size()) {
            reason = "unterminated quoted text";
            return std::nullopt;
        }
        const char c = line[i];
        if (c == '"')
            break;
        if (c == '\\') {
            if (i + 1 >= line.size() || (line[i + 1] != '\\' && line[i + 1] != '"')) {
                reason = "bad escape in quoted text";
                return std::nullopt;
            }
            ++i;
            raw += line[i];
        } else {
            raw += c;
        }
    }
    line.remove_prefix(i + 1);
    auto text = FromUtf8(raw);
    if (!text)
        reason = "quoted text is not valid UTF-8";
    return text;
}

// The line must not be empty, since its first character is read unchecked; ParseRegistry calls
// this only for lines starting with a quote or '@'. With '@' the name stays empty, which means the
// default value.
std::optional<Value> ParseValueLine(std::string_view line, std::string& reason)
{
    Value value;
    if (line.front() == '@') {
        line.remove_prefix(1);
    } else {
        auto name = ParseQuoted(line, reason);
        if (!name)
            return std::nullopt;
        if (!IsStorableName(*name)) {
            reason = "value name holds control characters";
            return std::nullopt;
        }
        value.name = std::move(*name);
    }
    if (line.empty() || line.front() != '=') {
        reason = "expected '=' after the value name";
        return std::nullopt;
    }
    line.remove_prefix(1);

    if (!line.empty() && line.front() == '"') {
        auto text = ParseQuoted(line, reason);
        if (!text)
            return std::nullopt;
        if (!line.empty()) {
            reason = "text after the closing quote";
            return std::nullopt;
        }
        // The stored data includes the NUL that the file leaves out, so "hi" becomes three units.
        text->push_back(L'\0');
        value.type = REG_SZ;
        value.data.resize(text->size() * sizeof(wchar_t));
        std::memcpy(value.data.data(), text->data(), value.data.size());
        return value;
    }
    if (line.starts_with("dword:")) {
        line.remove_prefix(6);
        // ParseHexNumber would take fewer digits, but here all eight are required: "dword:10" is
        // refused.
        const auto number = line.size() == 8 ? ParseHexNumber(line) : std::nullopt;
        if (!number) {
            reason = "bad dword";
            return std::nullopt;
        }
        value.type = REG_DWORD;
        value.data.resize(sizeof(DWORD));
        std::memcpy(value.data.data(), &*number, sizeof(DWORD));
        return value;
    }
    if (line.starts_with("hex:")) {
        line.remove_prefix(4);
        value.type = REG_BINARY;
    } else if (line.starts_with("hex(")) {
        line.remove_prefix(4);
        // For "hex(7):01,02" the rest is now "7):01,02": close is 1, the type is 7, and "01,02"
        // remains for ParseHexBytes.
        const std::size_t close = line.find("):");
        const auto type = close == std::string_view::npos ? std::nullopt
                                                            : ParseHexNumber(line.substr(0, close));
        if (!type) {
            reason = "bad value type";
            return std::nullopt;
        }
        value.type = *type;
        line.remove_prefix(close + 2);
    } else {
        reason = "unknown value form";
        return std::nullopt;
    }
    auto bytes = ParseHexBytes(line);
    if (!bytes) {
        reason = "bad hex bytes";
        return std::nullopt;
    }
    value.data = std::move(*bytes);
    return value;
}

std::wstring WidenAscii(std::string_view ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

// The non-empty names in a path, as SplitKeyPath would give them.
std::size_t CountKeyNames(std::wstring_view path)
{
    std::size_t count = 0;
    bool inName = false;
    for (wchar_t unit : path) {
        if (unit == L'\\') {
            inName = false;
        } else if (!inName) {
            // Counts a name at its first character, so doubled or trailing backslashes add
            // nothing: "a\\b\" holds two names.
            inName = true;
            ++count;
        }
    }
    return count;
}

std::shared_ptr<Key> ParseSectionLine(std::string_view line, RootKeys& roots, std::string& reason)
{
    // Only the last character has to be the bracket, so a ']' inside a key name needs no escape,
    // and AppendSection writes none.
    if (line.size() < 2 || line.back() != ']') {
        reason = "unterminated key line";
        return nullptr;
    }
    auto path = FromUtf8(line.substr(1, line.size() - 2));
    if (!path) {
        reason = "key path is not valid UTF-8";
        return nullptr;
    }
    const std::size_t cut = path->find(L'\\');
    const std::wstring rootName = path->substr(0, cut);
    std::shared_ptr<Key> key;
    for (std::size_t i = 0; i < kRoots.size(); ++i) {
        if (NamesEqual(rootName, WidenAscii(kRoots[i].name)))
            key = roots[i];
    }
    if (!key) {
        reason = "unknown root key";
        return nullptr;
    }
    // A root alone is a whole path. Leaving here also keeps cut + 1 below from wrapping round to
    // 0.
    if (cut == std::wstring::npos)
        return key;
    // Counted before splitting, so a line of millions of names is refused without holding them.
    if (CountKeyNames(std::wstring_view(*path).substr(cut + 1)) > Registry::kMaxKeyDepth) {
        reason = "key path deeper than " + std::to_string(Registry::kMaxKeyDepth) + " levels";
        return nullptr;
    }
    const auto components = SplitKeyPath(path->c_str() + cut + 1);
    if (!components) {
        reason = "key name holds control characters";
        return nullptr;
    }
    // Creates whatever is missing along the path, which restores the parent keys AppendTree left
    // without a line. All checks come before this, so a refused line adds no keys. Whether a key
    // was new does not matter here.
    bool added = false;
    for (const auto& component : *components)
        key = key->FindOrAddChild(component, added);
    return key;
}

}  // namespace

// Every entry of roots must point to a key, as each is dereferenced. Roots come out in the order
// of kRoots, and an empty tree gives just the header and a blank line.
std::string FormatRegistry(const RootKeys& roots)
{
    std::string out(kHeaderLine);
    out += "\n\n";
    for (std::size_t i = 0; i < kRoots.size(); ++i)
        AppendTree(out, kRoots[i].name, *roots[i]);
    return out;
}

// Returns nothing on success, otherwise the line number, counted from 1, and the reason. Keys
// already in roots are kept and added to, so a caller wanting exactly the file's content must pass
// empty ones.
std::optional<ParseFailure> ParseRegistry(std::string_view text, RootKeys& roots)
{
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());

    std::shared_ptr<Key> current;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its newline; then end is npos, and end + 1 would wrap to 0,
        // removing nothing and looping forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        // Accepts files with CRLF line ends.
        if (line.ends_with('\r'))
            line.remove_suffix(1);

        if (lineNumber == 1) {
            // Tested before blank lines and comments are skipped, so the header has to be the very
            // first line.
            if (line != kHeaderLine)
                return ParseFailure{lineNumber, "missing REGEDIT4 header"};
            continue;
        }
        // Also guarantees a first character for the tests below.
        if (line.empty() || line.front() == ';')
            continue;

        std::string reason;
        if (line.front() == '[') {
            current = ParseSectionLine(line, roots, reason);
            if (!current)
                return ParseFailure{lineNumber, reason};
        } else if (line.front() == '"' || line.front() == '@') {
            if (!current)
                return ParseFailure{lineNumber, "value before any key line"};
            auto value = ParseValueLine(line, reason);
            if (!value)
                return ParseFailure{lineNumber, reason};
            // A repeated name replaces the earlier value, as a later line would when applied.
            current->PutValue(std::move(*value));
        } else {
            return ParseFailure{lineNumber, "unrecognised line"};
        }
    }
    // Reached with no line read when the text was empty or held just a byte order mark. A header
    // alone is fine and gives no keys.
    if (lineNumber == 0)
        return ParseFailure{0, "empty file"};
    return std::nullopt;
}

}  // namespace port::registry_detail

#include "port/win32/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "port/win32/folders.h"

namespace fs = std::filesystem;

namespace port {
namespace {

// ---------------------------------------------------------------------------------------------
// Names

wchar_t FoldAscii(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool NamesEqual(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return true;
}

bool IsScalarValue(char32_t c)
{
    return c < 0x110000 && (c < 0xD800 || c > 0xDFFF);
}

bool IsControl(char32_t c)
{
    return c < 0x20 || c == 0x7F;
}

// A name must survive the trip through one line of UTF-8 text.
bool IsStorableName(std::wstring_view name)
{
    for (wchar_t unit : name) {
        const auto c = static_cast<char32_t>(unit);
        if (!IsScalarValue(c) || IsControl(c))
            return false;
    }
    return true;
}

std::optional<std::vector<std::wstring>> SplitKeyPath(const wchar_t* path)
{
    std::vector<std::wstring> components;
    if (!path)
        return components;
    std::wstring_view rest(path);
    while (!rest.empty()) {
        const std::size_t cut = rest.find(L'\\');
        const std::wstring_view component = rest.substr(0, cut);
        if (!component.empty()) {
            if (!IsStorableName(component))
                return std::nullopt;
            components.emplace_back(component);
        }
        if (cut == std::wstring_view::npos)
            break;
        rest.remove_prefix(cut + 1);
    }
    return components;
}

// ---------------------------------------------------------------------------------------------
// UTF-8 (wchar_t holds whole code points on Linux)

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string ToUtf8(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t unit : text)
        AppendUtf8(out, static_cast<char32_t>(unit));
    return out;
}

// Strict: rejects overlong forms, surrogates and truncated sequences.
std::optional<std::wstring> FromUtf8(std::string_view text)
{
    std::wstring out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t c = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            c = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            c = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            c = lead & 0x07;
            minimum = 0x10000;
        } else {
            return std::nullopt;
        }
        if (i + length > text.size())
            return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        if (c < minimum || !IsScalarValue(c))
            return std::nullopt;
        out += static_cast<wchar_t>(c);
        i += length;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The tree

struct Value {
    std::wstring name;  // empty: the key's default value
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct Key {
    explicit Key(std::wstring keyName) : name(std::move(keyName)) {}

    std::wstring name;
    std::vector<Value> values;                   // in the order they were first set
    std::vector<std::shared_ptr<Key>> children;  // in the order they were created
    bool deleted = false;                        // open handles to it answer "not found"

    std::shared_ptr<Key> FindChild(std::wstring_view childName) const
    {
        for (const auto& child : children) {
            if (NamesEqual(child->name, childName))
                return child;
        }
        return nullptr;
    }

    std::shared_ptr<Key> FindOrAddChild(std::wstring_view childName, bool& added)
    {
        if (auto child = FindChild(childName))
            return child;
        added = true;
        return children.emplace_back(std::make_shared<Key>(std::wstring(childName)));
    }

    std::vector<Value>::iterator FindValue(std::wstring_view valueName)
    {
        auto it = values.begin();
        while (it != values.end() && !NamesEqual(it->name, valueName))
            ++it;
        return it;
    }

    void MarkDeleted()
    {
        deleted = true;
        for (const auto& child : children)
            child->MarkDeleted();
    }
};

struct RootDefinition {
    std::uintptr_t handle;
    const char* name;
};

constexpr std::array<RootDefinition, 3> kRoots{{
    {0x80000000u, "HKEY_CLASSES_ROOT"},
    {0x80000001u, "HKEY_CURRENT_USER"},
    {0x80000002u, "HKEY_LOCAL_MACHINE"},
}};

using RootKeys = std::array<std::shared_ptr<Key>, kRoots.size()>;

RootKeys MakeEmptyRoots()
{
    RootKeys roots;
    for (std::size_t i = 0; i < kRoots.size(); ++i)
        roots[i] = std::make_shared<Key>(L"");
    return roots;
}

// Handle ids are unique across all Registry objects, so a handle of one is never taken for a
// key of another. They start far from the predefined roots.
std::atomic<std::uintptr_t> g_nextKeyHandle{0x1000};

// ---------------------------------------------------------------------------------------------
// Text form

constexpr std::string_view kHeaderLine = "REGEDIT4";
constexpr char kHexDigits[] = "0123456789abcdef";

void AppendQuoted(std::string& out, std::wstring_view text)
{
    out += '"';
    for (wchar_t unit : text) {
        if (unit == L'\\' || unit == L'"')
            out += '\\';
        AppendUtf8(out, static_cast<char32_t>(unit));
    }
    out += '"';
}

// A REG_SZ is written as text only when reading that text back gives the very same bytes.
std::optional<std::wstring> AsCleanString(const std::vector<BYTE>& data)
{
    if (data.size() < sizeof(wchar_t) || data.size() % sizeof(wchar_t) != 0)
        return std::nullopt;
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data(), data.size());
    if (text.back() != L'\0')
        return std::nullopt;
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
        std::memcpy(&number, value.data.data(), sizeof number);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(number));
        out += "dword:";
        out += digits;
    } else if (value.type == REG_BINARY) {
        out += "hex:";
        AppendHexBytes(out, value.data);
    } else {
        char prefix[24];
        std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(value.type));
        out += prefix;
        AppendHexBytes(out, value.data);
    }
    out += '\n';
}

void AppendKey(std::string& out, const std::string& path, const Key& key, bool isRoot)
{
    // A key with subkeys but no values is implied by its subkeys' lines.
    const bool needsSection = !key.values.empty() || (!isRoot && key.children.empty());
    if (needsSection) {
        out += '[';
        out += path;
        out += "]\n";
        for (const Value& value : key.values)
            AppendValueLine(out, value);
        out += '\n';
    }
    for (const auto& child : key.children)
        AppendKey(out, path + '\\' + ToUtf8(child->name), *child, false);
}

std::string FormatRegistry(const RootKeys& roots)
{
    std::string out(kHeaderLine);
    out += "\n\n";
    for (std::size_t i = 0; i < kRoots.size(); ++i)
        AppendKey(out, kRoots[i].name, *roots[i], true);
    return out;
}

struct ParseFailure {
    std::size_t line = 0;
    std::string reason;
};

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
        text->push_back(L'\0');
        value.type = REG_SZ;
        value.data.resize(text->size() * sizeof(wchar_t));
        std::memcpy(value.data.data(), text->data(), value.data.size());
        return value;
    }
    if (line.starts_with("dword:")) {
        line.remove_prefix(6);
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

std::shared_ptr<Key> ParseSectionLine(std::string_view line, RootKeys& roots, std::string& reason)
{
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
    if (cut == std::wstring::npos)
        return key;
    const auto components = SplitKeyPath(path->c_str() + cut + 1);
    if (!components) {
        reason = "key name holds control characters";
        return nullptr;
    }
    bool added = false;
    for (const auto& component : *components)
        key = key->FindOrAddChild(component, added);
    return key;
}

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
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        if (line.ends_with('\r'))
            line.remove_suffix(1);

        if (lineNumber == 1) {
            if (line != kHeaderLine)
                return ParseFailure{lineNumber, "missing REGEDIT4 header"};
            continue;
        }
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
            auto existing = current->FindValue(value->name);
            if (existing != current->values.end())
                *existing = std::move(*value);
            else
                current->values.push_back(std::move(*value));
        } else {
            return ParseFailure{lineNumber, "unrecognised line"};
        }
    }
    if (lineNumber == 0)
        return ParseFailure{0, "empty file"};
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Files

class UniqueFd {
public:
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Closes now so that a failure to flush on close can be reported.
    bool Close()
    {
        const int fd = std::exchange(m_fd, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

std::string ErrnoText(const char* what, const fs::path& path)
{
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// Creates the folder and any missing parents, each with mode 0700.
bool CreatePrivateFolders(const fs::path& folder, std::string& error)
{
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return true;
    const fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder && !CreatePrivateFolders(parent, error))
        return false;
    if (::mkdir(folder.c_str(), 0700) == 0)
        return true;
    if (errno != EEXIST) {
        error = ErrnoText("cannot create folder", folder);
        return false;
    }
    if (!fs::is_directory(folder, ec)) {
        error = folder.string() + " is in the way of a folder";
        return false;
    }
    return true;
}

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Readers see either the old file or the new one, never a torn one; after return the new one
// survives a power cut.
bool ReplaceFileAtomically(const fs::path& file, std::string_view content, std::string& error)
{
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    if (!CreatePrivateFolders(folder, error))
        return false;

    fs::path temp = file;
    temp += ".tmp";
    const auto fail = [&](const char* what, const fs::path& path) {
        error = ErrnoText(what, path);
        ::unlink(temp.c_str());
        return false;
    };
    {
        UniqueFd fd(::open(temp.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600));
        if (!fd)
            return fail("cannot create", temp);
        // A leftover temporary file keeps its old mode under O_CREAT.
        if (::fchmod(fd.get(), 0600) != 0)
            return fail("cannot set the mode of", temp);
        if (!WriteAll(fd.get(), content))
            return fail("cannot write", temp);
        if (::fsync(fd.get()) != 0)
            return fail("cannot sync", temp);
        if (!fd.Close())
            return fail("cannot close", temp);
    }
    if (::rename(temp.c_str(), file.c_str()) != 0)
        return fail("cannot rename over", file);

    UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd || ::fsync(folderFd.get()) != 0) {
        error = ErrnoText("cannot sync folder", folder);
        return false;
    }
    return true;
}

enum class ReadOutcome { Read, Missing, Failed };

ReadOutcome ReadWholeFile(const fs::path& file, std::string& content, std::string& error)
{
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // A missing folder on the way means no file either; saving creates both.
        if (errno == ENOENT || errno == ENOTDIR)
            return ReadOutcome::Missing;
        error = ErrnoText("cannot open", file);
        return ReadOutcome::Failed;
    }
    char buffer[16384];
    while (true) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = ErrnoText("cannot read", file);
            return ReadOutcome::Failed;
        }
        if (got == 0)
            return ReadOutcome::Read;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

// -------------------------------------------------------------------------------------------------

struct Registry::Impl {
    explicit Impl(fs::path registryFile) : file(std::move(registryFile)), roots(MakeEmptyRoots())
    {
        Load();
    }

    mutable std::mutex mutex;
    fs::path file;  // empty: kept in memory only
    RootKeys roots;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Key>> openKeys;
    std::string loadProblem;
    // Set when the file on disk could neither be read nor moved aside: writing would destroy it.
    bool saveBlocked = false;

    void Load()
    {
        std::string content;
        std::string error;
        switch (ReadWholeFile(file, content, error)) {
        case ReadOutcome::Missing:
            return;
        case ReadOutcome::Failed:
            ReportLoadProblem(error + "; changes will not be saved");
            saveBlocked = true;
            return;
        case ReadOutcome::Read:
            break;
        }
        RootKeys loaded = MakeEmptyRoots();
        const auto failure = ParseRegistry(content, loaded);
        if (!failure) {
            roots = std::move(loaded);
            return;
        }
        std::string problem = file.string() + " line " + std::to_string(failure->line) + ": " +
                              failure->reason;
        fs::path aside = file;
        aside += ".corrupt";
        if (::rename(file.c_str(), aside.c_str()) == 0) {
            problem += "; moved to " + aside.string() + ", starting empty";
        } else {
            problem += "; " + ErrnoText("cannot move it to", aside) + ", changes will not be saved";
            saveBlocked = true;
        }
        ReportLoadProblem(problem);
    }

    void ReportLoadProblem(const std::string& problem)
    {
        loadProblem = problem;
        std::fprintf(stderr, "registry: %s\n", problem.c_str());
    }

    void Reload(fs::path newFile)
    {
        for (const auto& root : roots)
            root->MarkDeleted();
        roots = MakeEmptyRoots();
        file = std::move(newFile);
        loadProblem.clear();
        saveBlocked = false;
        if (!file.empty())
            Load();
    }

    LONG Save()
    {
        if (file.empty())
            return ERROR_SUCCESS;
        if (saveBlocked)
            return ERROR_WRITE_FAULT;
        std::string error;
        if (!ReplaceFileAtomically(file, FormatRegistry(roots), error)) {
            std::fprintf(stderr, "registry: %s\n", error.c_str());
            return ERROR_WRITE_FAULT;
        }
        return ERROR_SUCCESS;
    }

    static std::optional<std::size_t> RootIndex(HKEY key)
    {
        const auto id = reinterpret_cast<std::uintptr_t>(key);
        for (std::size_t i = 0; i < kRoots.size(); ++i) {
            if (kRoots[i].handle == id)
                return i;
        }
        return std::nullopt;
    }

    LONG Resolve(HKEY handle, std::shared_ptr<Key>& key) const
    {
        if (const auto root = RootIndex(handle)) {
            key = roots[*root];
            return ERROR_SUCCESS;
        }
        const auto found = openKeys.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == openKeys.end())
            return ERROR_INVALID_HANDLE;
        if (found->second->deleted)
            return ERROR_FILE_NOT_FOUND;
        key = found->second;
        return ERROR_SUCCESS;
    }

    HKEY OpenHandle(HKEY parent, const std::shared_ptr<Key>& key)
    {
        // The roots are their own handles, as on the platform.
        if (const auto root = RootIndex(parent); root && key == roots[*root])
            return parent;
        const std::uintptr_t id = g_nextKeyHandle.fetch_add(1, std::memory_order_relaxed);
        openKeys.emplace(id, key);
        return reinterpret_cast<HKEY>(id);
    }
};

Registry::Registry(fs::path file) : m_impl(std::make_unique<Impl>(std::move(file))) {}

Registry::~Registry() = default;

namespace {

struct GlobalRegistry {
    std::mutex mutex;
    std::unique_ptr<Registry> registry;
};

GlobalRegistry& TheGlobalRegistry()
{
    static GlobalRegistry global;
    return global;
}

fs::path DefaultRegistryFile()
{
    const fs::path folder = GetProgramFolder(FolderKind::Config);
    return folder.empty() ? fs::path() : folder / "registry.reg";
}

}  // namespace

Registry& Registry::Global()
{
    GlobalRegistry& global = TheGlobalRegistry();
    std::lock_guard lock(global.mutex);
    if (!global.registry)
        global.registry = std::make_unique<Registry>(DefaultRegistryFile());
    return *global.registry;
}

void Registry::SetGlobalFile(const fs::path& file)
{
    GlobalRegistry& global = TheGlobalRegistry();
    std::lock_guard lock(global.mutex);
    if (!global.registry) {
        global.registry = std::make_unique<Registry>(file);
        return;
    }
    // Reloaded in place: references to the global registry stay valid.
    Impl& impl = *global.registry->m_impl;
    std::lock_guard registryLock(impl.mutex);
    impl.Reload(file);
}

fs::path Registry::File() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->file;
}

std::string Registry::LoadProblem() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->loadProblem;
}

LONG Registry::CreateKey(HKEY parent, const wchar_t* subKey, HKEY* result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_impl->mutex);
    std::shared_ptr<Key> key;
    if (const LONG status = m_impl->Resolve(parent, key); status != ERROR_SUCCESS)
        return status;
    const auto components = SplitKeyPath(subKey);
    if (!components)
        return ERROR_INVALID_PARAMETER;
    bool added = false;
    for (const auto& component : *components)
        key = key->FindOrAddChild(component, added);
    // On a failed save the key stays in memory, but no handle is handed out: callers that see
    // an error do not close one.
    if (added) {
        if (const LONG status = m_impl->Save(); status != ERROR_SUCCESS)
            return status;
    }
    *result = m_impl->OpenHandle(parent, key);
    return ERROR_SUCCESS;
}

LONG Registry::OpenKey(HKEY parent, const wchar_t* subKey, HKEY* result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_impl->mutex);
    std::shared_ptr<Key> key;
    if (const LONG status = m_impl->Resolve(parent, key); status != ERROR_SUCCESS)
        return status;
    const auto components = SplitKeyPath(subKey);
    if (!components)
        return ERROR_FILE_NOT_FOUND;  // no such name can exist
    for (const auto& component : *components) {
        key = key->FindChild(component);
        if (!key)
            return ERROR_FILE_NOT_FOUND;
    }
    *result = m_impl->OpenHandle(parent, key);
    return ERROR_SUCCESS;
}

LONG Registry::CloseKey(HKEY key)
{
    std::lock_guard lock(m_impl->mutex);
    if (Impl::RootIndex(key))
        return ERROR_SUCCESS;
    return m_impl->openKeys.erase(reinterpret_cast<std::uintptr_t>(key)) != 0 ? ERROR_SUCCESS
                                                                              : ERROR_INVALID_HANDLE;
}

LONG Registry::QueryValue(HKEY handle, const wchar_t* valueName, DWORD* type, BYTE* data,
                          DWORD* size)
{
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_impl->mutex);
    std::shared_ptr<Key> key;
    if (const LONG status = m_impl->Resolve(handle, key); status != ERROR_SUCCESS)
        return status;
    const auto value = key->FindValue(valueName ? valueName : L"");
    if (value == key->values.end())
        return ERROR_FILE_NOT_FOUND;
    if (type)
        *type = value->type;
    const auto needed = static_cast<DWORD>(value->data.size());
    if (data) {
        if (*size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        if (needed != 0)
            std::memcpy(data, value->data.data(), needed);
    }
    if (size)
        *size = needed;
    return ERROR_SUCCESS;
}

LONG Registry::SetValue(HKEY handle, const wchar_t* valueName, DWORD type, const BYTE* data,
                        DWORD size)
{
    if (!data && size != 0)
        return ERROR_INVALID_PARAMETER;
    const std::wstring_view name = valueName ? valueName : L"";
    if (!IsStorableName(name))
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_impl->mutex);
    std::shared_ptr<Key> key;
    if (const LONG status = m_impl->Resolve(handle, key); status != ERROR_SUCCESS)
        return status;
    std::vector<BYTE> bytes(data, data + size);
    auto value = key->FindValue(name);
    if (value != key->values.end()) {
        // The name keeps the case it was first set with.
        value->type = type;
        value->data = std::move(bytes);
    } else {
        key->values.push_back(Value{std::wstring(name), type, std::move(bytes)});
    }
    return m_impl->Save();
}

LONG Registry::DeleteValue(HKEY handle, const wchar_t* valueName)
{
    std::lock_guard lock(m_impl->mutex);
    std::shared_ptr<Key> key;
    if (const LONG status = m_impl->Resolve(handle, key); status != ERROR_SUCCESS)
        return status;
    const auto value = key->FindValue(valueName ? valueName : L"");
    if (value == key->values.end())
        return ERROR_FILE_NOT_FOUND;
    key->values.erase(value);
    return m_impl->Save();
}

LONG Registry::DeleteKey(HKEY parent, const wchar_t* subKey)
{
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_impl->mutex);
    std::shared_ptr<Key> key;
    if (const LONG status = m_impl->Resolve(parent, key); status != ERROR_SUCCESS)
        return status;
    const auto components = SplitKeyPath(subKey);
    if (!components)
        return ERROR_FILE_NOT_FOUND;
    if (components->empty())
        return ERROR_INVALID_PARAMETER;  // a key is deleted through its parent
    for (std::size_t i = 0; i + 1 < components->size(); ++i) {
        key = key->FindChild((*components)[i]);
        if (!key)
            return ERROR_FILE_NOT_FOUND;
    }
    auto& siblings = key->children;
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
        if (NamesEqual((*it)->name, components->back())) {
            (*it)->MarkDeleted();
            siblings.erase(it);
            return m_impl->Save();
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

LONG Registry::EnumKey(HKEY handle, DWORD index, wchar_t* name, DWORD* nameLength)
{
    if (!name || !nameLength)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(m_impl->mutex);
    std::shared_ptr<Key> key;
    if (const LONG status = m_impl->Resolve(handle, key); status != ERROR_SUCCESS)
        return status;
    if (index >= key->children.size())
        return ERROR_NO_MORE_ITEMS;
    const std::wstring& childName = key->children[index]->name;
    const auto withNul = static_cast<DWORD>(childName.size() + 1);
    if (*nameLength < withNul) {
        *nameLength = withNul;
        return ERROR_MORE_DATA;
    }
    std::copy(childName.begin(), childName.end(), name);
    name[childName.size()] = L'\0';
    *nameLength = withNul - 1;
    return ERROR_SUCCESS;
}

}  // namespace port

LONG RegCreateKeyExW(HKEY parent, const wchar_t* subKey, HKEY* result)
{
    return port::Registry::Global().CreateKey(parent, subKey, result);
}

LONG RegOpenKeyExW(HKEY parent, const wchar_t* subKey, HKEY* result)
{
    return port::Registry::Global().OpenKey(parent, subKey, result);
}

LONG RegCloseKey(HKEY key)
{
    return port::Registry::Global().CloseKey(key);
}

LONG RegQueryValueExW(HKEY key, const wchar_t* valueName, DWORD* type, BYTE* data, DWORD* size)
{
    return port::Registry::Global().QueryValue(key, valueName, type, data, size);
}

LONG RegSetValueExW(HKEY key, const wchar_t* valueName, DWORD type, const BYTE* data, DWORD size)
{
    return port::Registry::Global().SetValue(key, valueName, type, data, size);
}

LONG RegDeleteValueW(HKEY key, const wchar_t* valueName)
{
    return port::Registry::Global().DeleteValue(key, valueName);
}

LONG RegDeleteKeyW(HKEY parent, const wchar_t* subKey)
{
    return port::Registry::Global().DeleteKey(parent, subKey);
}

LONG RegEnumKeyExW(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength)
{
    return port::Registry::Global().EnumKey(key, index, name, nameLength);
}

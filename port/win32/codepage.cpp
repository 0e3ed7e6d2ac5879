/*
 * Converts text between wide characters and named byte encodings through iconv, opening a fresh
 * descriptor for each call. Both directions share one conversion pass that stops at input it
 * cannot convert. Going to bytes, such a stop fails the whole conversion; coming from bytes, the
 * caller puts in a replacement character and resumes. The ANSI code page name is shared state
 * behind a mutex and is handed out as a copy, which callers then pass in as the encoding.
 */
#include "port/win32/codepage.h"

#include <cerrno>
#include <iconv.h>
#include <mutex>

namespace port {
namespace {

// The wide type's own encoding in glibc's iconv (UCS-4 in host byte order).
constexpr const char* kWideEncoding = "WCHAR_T";
constexpr wchar_t kReplacementCharacter = 0xFFFD;

std::mutex g_codePageMutex;
std::string g_ansiCodePage = "CP936";

class IconvHandle {
public:
    IconvHandle(const std::string& to, const std::string& from) : m_handle(iconv_open(to.c_str(), from.c_str())) {}
    ~IconvHandle()
    {
        // iconv_open reports failure as -1 rather than null, and that value must not reach
        // iconv_close.
        if (valid())
            iconv_close(m_handle);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;

    bool valid() const { return m_handle != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_handle; }

private:
    iconv_t m_handle;
};

// One iconv pass over the input. Stops at an invalid or unconvertible sequence and reports it by
// leaving `inLeft` non-zero; output is appended to `out`.
void ConvertChunk(iconv_t handle, char*& in, size_t& inLeft, std::string& out)
{
    char buffer[4096];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t result = iconv(handle, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (result != static_cast<size_t>(-1))
            continue;
        // A full buffer (E2BIG) is no error: its bytes are already in `out`, so the next round
        // continues with an empty one. Other errors leave `in` at the offending sequence.
        if (errno != E2BIG)
            return;
    }
    // Flush any shift state.
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(handle, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
}

}  // namespace

std::string AnsiCodePage()
{
    std::lock_guard guard(g_codePageMutex);
    return g_ansiCodePage;
}

bool SetAnsiCodePage(const std::string& iconvName)
{
    // Opening a descriptor is the test of the name, so a rejected one leaves the setting
    // untouched.
    IconvHandle probe(iconvName, kWideEncoding);
    if (!probe.valid())
        return false;
    std::lock_guard guard(g_codePageMutex);
    g_ansiCodePage = iconvName;
    return true;
}

std::optional<std::string> WideToEncoding(std::wstring_view text, const std::string& encoding)
{
    IconvHandle handle(encoding, kWideEncoding);
    if (!handle.valid())
        return std::nullopt;
    std::string out;
    char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
    size_t inLeft = text.size() * sizeof(wchar_t);
    ConvertChunk(handle.get(), in, inLeft, out);
    if (inLeft != 0)
        return std::nullopt;
    return out;
}

std::optional<std::wstring> EncodingToWide(std::string_view bytes, const std::string& encoding)
{
    IconvHandle handle(kWideEncoding, encoding);
    if (!handle.valid())
        return std::nullopt;
    std::string raw;
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    // In UTF-8, the bytes 41 FF 42 give "A", U+FFFD, "B". A sequence cut off at the end, E4 B8,
    // gives two U+FFFD, one for each byte skipped.
    while (true) {
        ConvertChunk(handle.get(), in, inLeft, raw);
        if (inLeft == 0)
            break;
        // Skip one bad byte and stand a replacement character in its place.
        const wchar_t replacement = kReplacementCharacter;
        raw.append(reinterpret_cast<const char*>(&replacement), sizeof replacement);
        ++in;
        --inLeft;
        // Puts the descriptor back in its initial state, so that nothing kept from before the bad
        // byte affects what follows.
        iconv(handle.get(), nullptr, nullptr, nullptr, nullptr);
    }
    std::wstring out(raw.size() / sizeof(wchar_t), L'\0');
    raw.copy(reinterpret_cast<char*>(out.data()), out.size() * sizeof(wchar_t));
    return out;
}

}  // namespace port

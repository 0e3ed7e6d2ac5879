/*
 * Answers questions about the platform, the program's folder and the time, and wraps process
 * start, debug output and file operations for the other code. Most functions stand alone and turn
 * a failure into a plain return value or ignore it. The state kept between calls is the platform
 * type and the module folder, each stored once it has been read.
 */
#include "platform/system.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/text.h"
#include "port/phone/sms.h"
#include "port/win32/process.h"
#include "port/win32/system_info.h"

namespace {

constexpr std::size_t kTraceBufferSize = 1024;

bool EqualsIgnoringAsciiCase(const std::wstring& a, const std::wstring& b)
{
    // Equal lengths let the loop index both strings by the size of the first.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds only A to Z, so the result does not depend on the locale.
        auto fold = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c; };
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

std::filesystem::path ParentOfExecutable()
{
    return port::ExecutablePath().parent_path();
}

}  // namespace

bool CPlatformTypeCache::IsPocketPC(const Query& query)
{
    // There is no lock here: two early callers may both run the query, and each stores its own
    // answer.
    const int cached = m_value.load();
    if (cached >= 0)
        return cached == 1;
    const std::optional<std::wstring> type = query();
    if (!type)
        return false;
    const bool pocketPc = EqualsIgnoringAsciiCase(*type, L"PocketPC");
    m_value.store(pocketPc ? 1 : 0);
    return pocketPc;
}

bool IsPocketPC()
{
    static CPlatformTypeCache cache;
    return cache.IsPocketPC(port::QueryPlatformType);
}

int OsVersionCodeFor(std::optional<unsigned> majorVersion)
{
    // Version 4 is the exception to the sum below: it gives 2003, not 2004, while 5 gives 2005.
    if (!majorVersion || *majorVersion == 4)
        return 2003;
    return 2000 + static_cast<int>(*majorVersion);
}

int GetOsVersionCode()
{
    return OsVersionCodeFor(port::QueryOsMajorVersion());
}

bool SendSms(const std::wstring& recipient, const std::wstring& body, port::ProcessEndHandler onEnd)
{
    // Without a composer nothing is started and onEnd is not called.
    const std::filesystem::path composer = port::phone::SmsComposer();
    if (composer.empty())
        return false;
    return port::StartProcess(composer.string(),
                              {"-service", "SMS", "-body", WideToUtf8(body), "-to", WideToUtf8(recipient)},
                              port::HelperOutput(), std::move(onEnd))
        .has_value();
}

std::filesystem::path GetModuleDir()
{
    // Covers the test, the fill and the copy handed out, since a path cannot be read while another
    // thread assigns it. An empty result is not kept, so the next call tries again.
    static std::mutex mutex;
    static std::filesystem::path cache;
    std::lock_guard guard(mutex);
    if (cache.empty())
        cache = ParentOfExecutable();
    return cache;
}

void GetProgramDir(std::filesystem::path& out)
{
    out = ParentOfExecutable();
}

int GetUnixTime()
{
    using namespace std::chrono;
    // The cast drops the fraction: 12.9 seconds become 12.
    return static_cast<int>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

void DebugTrace(const char* format, ...)
{
    char buffer[kTraceBufferSize];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    // Only a formatting error is negative. For text that was cut, vsnprintf returns the full
    // length, say 2,000, and the first 1,023 characters still go out.
    if (written < 0)
        return;
    port::OutputDebugText(buffer);
}

int CreateDirIfMissing(const std::filesystem::path& path)
{
    std::error_code ignored;
    // Makes the last folder of the path only; with its parent absent nothing is created, and the
    // result is still 1.
    if (!std::filesystem::exists(path, ignored))
        std::filesystem::create_directory(path, ignored);
    return 1;
}

bool FileExists(const std::filesystem::path& path)
{
    std::error_code ignored;
    // With an error code passed in, a path that cannot be examined gives false instead of an
    // exception.
    return std::filesystem::exists(path, ignored);
}

int DeleteFileIfExists(const std::filesystem::path& path)
{
    std::error_code ignored;
    if (FileExists(path))
        std::filesystem::remove(path, ignored);
    return 1;
}

int CopyFileTo(const std::filesystem::path& source, const std::filesystem::path& destination)
{
    std::error_code ignored;
    // Without the overwrite option an existing destination would make the copy fail.
    std::filesystem::copy_file(source, destination, std::filesystem::copy_options::overwrite_existing, ignored);
    return 1;
}

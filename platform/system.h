#pragma once
// Wrappers over platform services for the rest of the program: platform and version tests, the
// SMS composer, the program's folder, Unix time, debug traces and small file operations.
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "port/win32/process.h"

// True on a Pocket PC. The answer is cached once the platform type could be read; a failed query
// answers false and is asked again next time.
bool IsPocketPC();

// The same test over a cache and a platform-type query of the caller's (tests, and IsPocketPC).
class CPlatformTypeCache {
public:
    using Query = std::function<std::optional<std::wstring>()>;
    bool IsPocketPC(const Query& query);

private:
    std::atomic<int> m_value{-1};  // -1 unread, 1 Pocket PC, 0 other
};

// 2003 for the older platform release (or when the version cannot be read), else 2000 + the
// major version (2005 on version 5). The connection registry picks its key layout by it.
int GetOsVersionCode();
int OsVersionCodeFor(std::optional<unsigned> majorVersion);

// Opens the handset's message composer with the body and recipient filled in; true when it was
// started. The arguments go to the composer as separate strings, never through a shell. `onEnd`
// hears of the composer's end: one that failed took nothing.
bool SendSms(const std::wstring& recipient, const std::wstring& body, port::ProcessEndHandler onEnd = {});

// The folder of the running program (cached after the first call); GetProgramDir does the same
// without the cache. Empty when the program's path cannot be read.
std::filesystem::path GetModuleDir();
void GetProgramDir(std::filesystem::path& out);

// Seconds since 1970-01-01 00:00:00 UTC.
int GetUnixTime();

// printf-style debug line; the text is cut to fit 1,024 bytes.
void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Small file operations; each returns 1 (or the test's answer) and never throws.
int CreateDirIfMissing(const std::filesystem::path& path);
bool FileExists(const std::filesystem::path& path);
int DeleteFileIfExists(const std::filesystem::path& path);
// Copies, overwriting the destination; the outcome is not reported.
int CopyFileTo(const std::filesystem::path& source, const std::filesystem::path& destination);

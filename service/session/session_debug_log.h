#pragma once
// The play session's debug log: one file in the state folder, off by default. The file is opened
// without following a link and must be a regular file; it is capped in size: a line that would
// pass the cap starts the file afresh.
// Live segment lines go into the same file, marked with their segment number.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "port/win32/system_info.h"

class CSessionDebugLog {
public:
    static constexpr std::int64_t kMaxBytes = 1 << 20;
    static constexpr const char* kFileName = port::kDebugLogFileName;

    CSessionDebugLog() = default;
    ~CSessionDebugLog();
    CSessionDebugLog(const CSessionDebugLog&) = delete;
    CSessionDebugLog& operator=(const CSessionDebugLog&) = delete;

    // Opens (on) or closes (off) the file; an empty folder means the state folder. False when
    // switching on failed.
    bool SetEnabled(bool enabled, const std::filesystem::path& folder = {});
    bool IsEnabled();
    void Write(std::string_view line);
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A line about live segment `segment`.
    void SegmentPrintf(int segment, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
    void CloseLocked();

    std::mutex m_mutex;
    int m_fd = -1;
    std::int64_t m_size = 0;
};

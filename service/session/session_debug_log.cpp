/*
 * Appends text to one size-capped file through a raw descriptor. SetEnabled opens or closes it;
 * the two printf-style methods build their text first and hand it to Write. The descriptor and the
 * tracked size are shared under one mutex, and a negative descriptor means the log is off, so
 * writes do nothing.
 */
#include "service/session/session_debug_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "port/win32/folders.h"

namespace {

std::string Format(const char* format, va_list args)
{
    char buffer[512];
    const int written = std::vsnprintf(buffer, sizeof(buffer), format, args);
    if (written < 0)
        return {};
    // vsnprintf returns the full length even when it cuts the text: a 600-character result reports
    // 600, and the 511 characters that fit are kept.
    return std::string(buffer, static_cast<std::size_t>(written) < sizeof(buffer)
                                   ? static_cast<std::size_t>(written)
                                   : sizeof(buffer) - 1);
}

}  // namespace

CSessionDebugLog::~CSessionDebugLog()
{
    std::lock_guard guard(m_mutex);
    CloseLocked();
}

void CSessionDebugLog::CloseLocked()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_size = 0;
}

bool CSessionDebugLog::SetEnabled(bool enabled, const std::filesystem::path& folder)
{
    std::lock_guard guard(m_mutex);
    // Closing first means that a failed switch-on leaves the log off instead of keeping the
    // earlier file open.
    CloseLocked();
    if (!enabled)
        return true;
    const std::filesystem::path dir =
        folder.empty() ? port::EnsureProgramFolder(port::FolderKind::State) : folder;
    if (dir.empty())
        return false;
    const std::filesystem::path file = dir / kFileName;
    // A link planted in place of the log must not redirect our writes.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_size = info.st_size;
    // If emptying fails, m_size keeps the real size, so Write tries again before it adds a line.
    if (m_size >= kMaxBytes && ::ftruncate(m_fd, 0) == 0)
        m_size = 0;
    return true;
}

bool CSessionDebugLog::IsEnabled()
{
    std::lock_guard guard(m_mutex);
    return m_fd >= 0;
}

void CSessionDebugLog::Write(std::string_view line)
{
    std::lock_guard guard(m_mutex);
    // A line longer than the whole cap is dropped here, before it could cost the existing
    // contents.
    if (m_fd < 0 || static_cast<std::int64_t>(line.size()) > kMaxBytes)
        return;
    // Starting afresh keeps the newest lines and the file within its cap.
    if (m_size + static_cast<std::int64_t>(line.size()) > kMaxBytes) {
        if (::ftruncate(m_fd, 0) != 0)
            return;
        m_size = 0;
    }
    const ssize_t written = ::write(m_fd, line.data(), line.size());
    if (written > 0)
        m_size += written;
}

void CSessionDebugLog::Printf(const char* format, ...)
{
    // This only saves the formatting work. The lock is released again on return, so Write repeats
    // the check.
    if (!IsEnabled())
        return;
    va_list args;
    va_start(args, format);
    const std::string line = Format(format, args);
    va_end(args);
    Write(line);
}

void CSessionDebugLog::SegmentPrintf(int segment, const char* format, ...)
{
    if (!IsEnabled())
        return;
    va_list args;
    va_start(args, format);
    const std::string line = "[segment " + std::to_string(segment) + "] " + Format(format, args);
    va_end(args);
    Write(line);
}

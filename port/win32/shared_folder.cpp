/*
 * Orders processes through flock on the folder itself, and reads and sets the write times of its
 * entries without following links.
 */
#include "port/win32/shared_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace fs = std::filesystem;

namespace port {

FolderLock::FolderLock(const fs::path& folder, Kind kind)
{
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid())
        return;
    const int operation = kind == Kind::Exclusive ? LOCK_EX : LOCK_SH;
    int result = 0;
    // A signal can interrupt the wait, so only EINTR tries again; any other error ends it.
    while ((result = ::flock(fd.Get(), operation)) != 0 && errno == EINTR) {
    }
    // The lock lives as long as this descriptor. On failure the local one closes here and Held
    // stays false.
    if (result == 0)
        m_folder = std::move(fd);
}

std::optional<std::chrono::system_clock::time_point> LastWritten(const fs::path& entry)
{
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0)
        return std::nullopt;
    const auto since = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

bool MarkWrittenNow(const fs::path& entry)
{
    // The first slot is the access time, left as it is.
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    return ::utimensat(AT_FDCWD, entry.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace port

#include "port/win32/registry_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "port/win32/atomic_file.h"
#include "port/win32/unique_fd.h"

namespace fs = std::filesystem;

namespace port::registry_detail {
namespace {

// Enough names for any number of bad starts a person would let pass; the loop stays bounded.
constexpr int kMaxKeptCopies = 1000;

const char* KindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISDIR(mode))
        return "a folder";
    return "not a regular file";
}

std::string NotAFileText(const fs::path& file, mode_t mode)
{
    return file.string() + " is " + KindOf(mode) + ", not a settings file";
}

// Moves without replacing; a file system that cannot rename that way gets a hard link and an
// unlink, which never replace either.
bool RenameNoReplace(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    if (::unlink(from.c_str()) == 0)
        return true;
    const int unlinkError = errno;
    ::unlink(to.c_str());
    errno = unlinkError;
    return false;
}

}  // namespace

FileRead ReadRegularFile(const fs::path& file, std::size_t maxBytes, std::string& content,
                         std::string& error)
{
    // Looked at before opening, so that no device is ever opened (opening some has effects);
    // the check on the open descriptor below closes the gap to a swap in between.
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return FileRead::Missing;
        error = ErrnoText("cannot look at", file);
        return FileRead::Failed;
    }
    if (!S_ISREG(info.st_mode)) {
        error = NotAFileText(file, info.st_mode);
        return FileRead::NotAFile;
    }
    // O_NONBLOCK: a FIFO put there after the check must not hold the open up.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.Valid()) {
        if (errno == ENOENT || errno == ENOTDIR)
            return FileRead::Missing;
        error = ErrnoText("cannot open", file);
        return FileRead::Failed;
    }
    if (::fstat(fd.Get(), &info) != 0) {
        error = ErrnoText("cannot look at", file);
        return FileRead::Failed;
    }
    if (!S_ISREG(info.st_mode)) {
        error = NotAFileText(file, info.st_mode);
        return FileRead::NotAFile;
    }
    const auto tooLarge = [&] {
        error = file.string() + " is larger than " + std::to_string(maxBytes) + " bytes";
        return FileRead::TooLarge;
    };
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes)
        return tooLarge();

    // Bounded also when the file grows while it is read.
    content.clear();
    char buffer[16384];
    while (true) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = ErrnoText("cannot read", file);
            return FileRead::Failed;
        }
        if (got == 0)
            return FileRead::Read;
        content.append(buffer, static_cast<std::size_t>(got));
        if (content.size() > maxBytes)
            return tooLarge();
    }
}

std::optional<fs::path> MoveAsideUnderFreeName(const fs::path& file, std::string& error)
{
    for (int copy = 0; copy < kMaxKeptCopies; ++copy) {
        fs::path aside = file;
        aside += ".corrupt";
        if (copy != 0)
            aside += "." + std::to_string(copy);
        if (RenameNoReplace(file, aside))
            return aside;
        if (errno != EEXIST) {
            error = ErrnoText("cannot move it to", aside);
            return std::nullopt;
        }
    }
    error = "every name for a kept copy of " + file.string() + " is taken";
    return std::nullopt;
}

}  // namespace port::registry_detail

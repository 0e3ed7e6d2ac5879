#include "port/win32/corrupt_copy.h"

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

namespace port {
namespace {

// Enough names for any number of bad starts a person would let pass; the loop stays bounded.
constexpr int kMaxKeptCopies = 1000;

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

}  // namespace port

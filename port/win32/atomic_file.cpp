#include "port/win32/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace port {

std::string ErrnoText(const char* what, const fs::path& path)
{
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

namespace {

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

}  // namespace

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
        if (!fd.Valid())
            return fail("cannot create", temp);
        // A leftover temporary file keeps its old mode under O_CREAT.
        if (::fchmod(fd.Get(), 0600) != 0)
            return fail("cannot set the mode of", temp);
        if (!WriteAll(fd.Get(), content))
            return fail("cannot write", temp);
        if (::fsync(fd.Get()) != 0)
            return fail("cannot sync", temp);
        if (!fd.Close())
            return fail("cannot close", temp);
    }
    if (::rename(temp.c_str(), file.c_str()) != 0)
        return fail("cannot rename over", file);

    UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd.Valid() || ::fsync(folderFd.Get()) != 0) {
        error = ErrnoText("cannot sync folder", folder);
        return false;
    }
    return true;
}

ReadOutcome ReadWholeFile(const fs::path& file, std::string& content, std::string& error)
{
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        // A missing folder on the way means no file either; saving creates both.
        if (errno == ENOENT || errno == ENOTDIR)
            return ReadOutcome::Missing;
        error = ErrnoText("cannot open", file);
        return ReadOutcome::Failed;
    }
    char buffer[16384];
    while (true) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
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

}  // namespace port

#include "port/win32/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <optional>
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

namespace {

// A temporary file of its own beside `file`, holding `content` synced; nothing (with `error`
// set, the file gone) when it could not be made whole.
std::optional<fs::path> WriteTemporaryFile(const fs::path& file, std::string_view content, std::string& error)
{
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    if (!CreatePrivateFolders(folder, error))
        return std::nullopt;

    // mkostemp creates the file new (O_CREAT | O_EXCL, mode 0600): it never follows a link and
    // never takes over a file of another writer.
    std::string name = (folder / TemporaryNamePrefix(file)).native() + std::to_string(::getpid()) + "-XXXXXX";
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    fs::path temp(name);
    if (!fd.Valid()) {
        error = ErrnoText("cannot create a temporary file for", file);
        return std::nullopt;
    }
    // The error names the file saved, not the temporary: its random name would make every
    // failure of one kind look new to a caller that says each kind once.
    const auto fail = [&](const char* what) {
        error = ErrnoText(what, file);
        ::unlink(temp.c_str());
        return std::nullopt;
    };
    if (!WriteAll(fd.Get(), content))
        return fail("cannot write");
    if (::fsync(fd.Get()) != 0)
        return fail("cannot sync");
    if (!fd.Close())
        return fail("cannot close");
    return temp;
}

bool SyncFolderOf(const fs::path& file, std::string& error)
{
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd.Valid() || ::fsync(folderFd.Get()) != 0) {
        error = ErrnoText("cannot sync folder", folder);
        return false;
    }
    return true;
}

// Gives `from` the name `to` only when no entry has that name; 0 or the errno (EEXIST: taken).
int RenameToFreeName(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without that rename: a hard link, which never replaces an entry either.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

bool ReplaceFileAtomically(const fs::path& file, std::string_view content, std::string& error)
{
    const std::optional<fs::path> temp = WriteTemporaryFile(file, content, error);
    if (!temp)
        return false;
    if (::rename(temp->c_str(), file.c_str()) != 0) {
        error = ErrnoText("cannot rename over", file);
        ::unlink(temp->c_str());
        return false;
    }
    if (!SyncFolderOf(file, error))
        return false;
    // A save of this file that a kill cut left its temporary file: it goes with the next save.
    RemoveLeftoverTemporaries(file);
    return true;
}

NewFile CreateFileAtomically(const fs::path& file, std::string_view content, std::string& error)
{
    const std::optional<fs::path> temp = WriteTemporaryFile(file, content, error);
    if (!temp)
        return NewFile::Failed;
    if (const int failed = RenameToFreeName(*temp, file)) {
        ::unlink(temp->c_str());
        errno = failed;
        if (failed == EEXIST)
            return NewFile::NameTaken;
        error = ErrnoText("cannot create", file);
        return NewFile::Failed;
    }
    if (!SyncFolderOf(file, error))
        return NewFile::Failed;
    RemoveLeftoverTemporaries(file);
    return NewFile::Created;
}

std::string TemporaryNamePrefix(const fs::path& file)
{
    return file.filename().string() + ".tmp-";
}

std::vector<fs::path> TemporaryFilesOf(const fs::path& file)
{
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const std::string prefix = TemporaryNamePrefix(file);
    const std::string earlier = file.filename().string() + ".tmp";
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == earlier || name.rfind(prefix, 0) == 0)
            found.push_back(it->path());
    }
    return found;
}

namespace {

// `rest` is what follows ".tmp-" in a name: the writer's process id, "-" and the six letters and
// digits mkostemp put in, exactly as a save writes them. The writer, or nothing for any other
// name (another program's file).
std::optional<pid_t> TemporaryFileWriter(std::string_view rest)
{
    constexpr std::string_view kDigits = "0123456789";
    constexpr std::string_view kRandomLetters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    constexpr std::size_t kRandomPart = 6;
    constexpr std::size_t kMaxIdDigits = 10;
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > kMaxIdDigits || rest.front() == '0')
        return std::nullopt;
    const std::string_view id = rest.substr(0, dash);
    const std::string_view random = rest.substr(dash + 1);
    if (id.find_first_not_of(kDigits) != std::string_view::npos || random.size() != kRandomPart ||
        random.find_first_not_of(kRandomLetters) != std::string_view::npos)
        return std::nullopt;
    const long long pid = std::strtoll(std::string(id).c_str(), nullptr, 10);
    if (pid > INT32_MAX)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

bool HasEnded(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Never a folder; a link itself goes, never what it points at.
void RemoveLeftover(const fs::path& temp)
{
    struct stat info {};
    if (::lstat(temp.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
        ::unlink(temp.c_str());
}

}  // namespace

void RemoveLeftoverTemporaries(const fs::path& file)
{
    const std::string prefix = TemporaryNamePrefix(file);
    const std::string earlier = file.filename().string() + ".tmp";
    for (const fs::path& temp : TemporaryFilesOf(file)) {
        const std::string name = temp.filename().string();
        if (name == earlier) {
            RemoveLeftover(temp);
            continue;
        }
        // A save under way elsewhere keeps its file, and a name no save writes is not ours.
        const std::optional<pid_t> writer = TemporaryFileWriter(std::string_view(name).substr(prefix.size()));
        if (writer && HasEnded(*writer))
            RemoveLeftover(temp);
    }
}

void RemoveLeftoverTemporariesIn(const fs::path& folder, std::string_view extension)
{
    constexpr std::string_view marker = ".tmp-";
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::size_t at = name.rfind(marker);
        if (at == std::string::npos)
            continue;
        const fs::path saved = name.substr(0, at);
        if (saved.stem().empty() || saved.extension() != extension)
            continue;
        const std::optional<pid_t> writer = TemporaryFileWriter(std::string_view(name).substr(at + marker.size()));
        if (writer && HasEnded(*writer))
            RemoveLeftover(it->path());
    }
}

namespace {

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

ReadOutcome ReadWholeFile(const fs::path& file, std::string& content, std::string& error)
{
    switch (ReadRegularFile(file, kMaxWholeFileBytes, content, error)) {
    case FileRead::Read:
        return ReadOutcome::Read;
    case FileRead::Missing:
        return ReadOutcome::Missing;
    default:
        return ReadOutcome::Failed;
    }
}

}  // namespace port

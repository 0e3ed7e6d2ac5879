#pragma once
// Private files written so that readers see either the old or the new content, never a torn one.
// Used for the registry file and the program's stores.
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace port {

// Owns a file descriptor.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Closes now so that a failure to flush on close can be reported.
    bool Close()
    {
        const int fd = std::exchange(m_fd, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

// "what path: reason", with the reason from errno.
std::string ErrnoText(const char* what, const std::filesystem::path& path);

// Creates the folder and any missing parents, each with mode 0700.
bool CreatePrivateFolders(const std::filesystem::path& folder, std::string& error);

// Writes `content` to file + ".tmp" (mode 0600), syncs it, renames it over `file` and syncs the
// folder, so the new content survives a power cut once this returns true.
bool ReplaceFileAtomically(const std::filesystem::path& file, std::string_view content, std::string& error);

enum class ReadOutcome { Read, Missing, Failed };
// Reads the whole file; Missing when it (or a folder on the way) does not exist.
ReadOutcome ReadWholeFile(const std::filesystem::path& file, std::string& content, std::string& error);

}  // namespace port

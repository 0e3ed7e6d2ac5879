#pragma once
// Catches what reaches this process's stdout and stderr (its file descriptors, so also what a
// child started meanwhile writes there) into a file for a scope, then puts them back.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/file_text.h"

namespace porttest {

class CapturedOutput {
public:
    explicit CapturedOutput(std::filesystem::path file) : m_file(std::move(file))
    {
        std::fflush(stdout);
        std::fflush(stderr);
        const int fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        m_savedOut = ::dup(STDOUT_FILENO);
        m_savedErr = ::dup(STDERR_FILENO);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CapturedOutput() { Restore(); }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // Puts the descriptors back and answers what was caught.
    std::string Text()
    {
        Restore();
        return testsupport::ReadText(m_file);
    }

private:
    void Restore()
    {
        if (m_savedOut < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(m_savedOut, STDOUT_FILENO);
        ::dup2(m_savedErr, STDERR_FILENO);
        ::close(m_savedOut);
        ::close(m_savedErr);
        m_savedOut = m_savedErr = -1;
    }

    std::filesystem::path m_file;
    int m_savedOut = -1;
    int m_savedErr = -1;
};

}  // namespace porttest

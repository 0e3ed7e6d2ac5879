#pragma once
// The C-runtime file wrapper every store uses. Failures show only in results and the failed flag.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

class CStdFile {
public:
    CStdFile() = default;
    // Opens at once when both the path and the mode are non-empty.
    CStdFile(const std::wstring& path, const std::string& mode);
    CStdFile(const std::filesystem::path& path, const std::string& mode);
    ~CStdFile();
    CStdFile(const CStdFile&) = delete;
    CStdFile& operator=(const CStdFile&) = delete;

    // Opens with the C runtime's mode text ("rb", "wb", ...), closing any file open before.
    // Wide paths become file names as port/win32/file_names.h says. Success clears the failed flag.
    bool Open(const std::wstring& path, const std::string& mode);
    bool Open(const std::filesystem::path& path, const std::string& mode);
    // 1 when a file was open and is now closed, else 0.
    int Close();
    // Size in bytes; the file position is left where it was. 0 without a file.
    std::int64_t GetSize();
    // Seeks to an absolute position; 0 on success, -1 on failure, 0 without a file.
    int Seek(std::int64_t position);
    std::size_t Read(void* buffer, std::size_t length);
    std::size_t Write(const void* buffer, std::size_t length);
    bool IsFailed() const { return m_failed; }
    bool IsOpen() const { return m_file != nullptr; }

private:
    std::FILE* m_file = nullptr;
    bool m_failed = false;
};

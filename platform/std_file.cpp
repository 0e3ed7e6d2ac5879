/*
 * Owns a single C stdio stream: Open replaces it, the destructor closes it, and the calls in
 * between go straight to it or return 0 when there is none.
 */
#include "platform/std_file.h"

#include "port/win32/file_names.h"

CStdFile::CStdFile(const std::wstring& path, const std::string& mode)
{
    if (!path.empty() && !mode.empty())
        Open(path, mode);
}

CStdFile::CStdFile(const std::filesystem::path& path, const std::string& mode)
{
    if (!path.empty() && !mode.empty())
        Open(path, mode);
}

CStdFile::~CStdFile()
{
    Close();
}

bool CStdFile::Open(const std::wstring& path, const std::string& mode)
{
    return Open(port::PathFromWide(path), mode);
}

bool CStdFile::Open(const std::filesystem::path& path, const std::string& mode)
{
    // The old file is closed even if the new one then fails to open.
    Close();
    // "e": the descriptor is not inherited by programs the player starts.
    m_file = path.empty() ? nullptr : std::fopen(path.c_str(), (mode + "e").c_str());
    // An empty path counts as a failure too; Close leaves this flag as it is.
    m_failed = m_file == nullptr;
    return !m_failed;
}

int CStdFile::Close()
{
    if (!m_file)
        return 0;
    std::fclose(m_file);
    m_file = nullptr;
    return 1;
}

std::int64_t CStdFile::GetSize()
{
    if (!m_file)
        return 0;
    // The size is the offset of the end, so the position is saved first and restored afterwards.
    const off_t position = ftello(m_file);
    if (position < 0 || fseeko(m_file, 0, SEEK_END) != 0)
        return 0;
    const off_t size = ftello(m_file);
    fseeko(m_file, position, SEEK_SET);
    return size < 0 ? 0 : size;
}

int CStdFile::Seek(std::int64_t position)
{
    if (!m_file)
        return 0;
    return fseeko(m_file, static_cast<off_t>(position), SEEK_SET);
}

std::size_t CStdFile::Read(void* buffer, std::size_t length)
{
    // Items of one byte make the result a byte count, so a short read shows as a smaller number.
    return m_file ? std::fread(buffer, 1, length, m_file) : 0;
}

std::size_t CStdFile::Write(const void* buffer, std::size_t length)
{
    return m_file ? std::fwrite(buffer, 1, length, m_file) : 0;
}

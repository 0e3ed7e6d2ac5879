/*
 * Turns a URL into an open byte source, with url_open choosing the opener by prefix. A memory
 * stream is looked up by its number in the stream table and shared, while a file is opened as a
 * descriptor that its protocol object owns and closes. The openers return negative codes on
 * failure and assign the protocol only on success, so the caller's pointer is otherwise unchanged.
 */
#include "media/input/url_protocol.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "media/input/mem_stream.h"
#include "media/input/mem_stream_table.h"

namespace decoding {
namespace {

constexpr std::string_view kMemFilePrefix = "memfile:";
constexpr std::string_view kFilePrefix = "file:";
// Ten digits are enough for the largest 32-bit identity, 4294967295; smaller ones are padded with
// zeros.
constexpr std::size_t kIdDigits = 10;

class CMemFileProtocol : public CUrlProtocol {
public:
    explicit CMemFileProtocol(std::shared_ptr<CMemStream> stream) : m_stream(std::move(stream)) {}
    // Closing stops the stream for good: a memory stream is opened once.
    ~CMemFileProtocol() override { m_stream->Stop(); }

    int Read(std::uint8_t* buffer, int size) override { return m_stream->Read(buffer, size); }
    std::int64_t Seek(std::int64_t position, int whence) override
    {
        return m_stream->Seek(position, whence);
    }
    const char* Name() const override { return "memfile"; }

private:
    std::shared_ptr<CMemStream> m_stream;
};

class CFileProtocol : public CUrlProtocol {
public:
    explicit CFileProtocol(int fd) : m_fd(fd) {}
    ~CFileProtocol() override { ::close(m_fd); }

    int Read(std::uint8_t* buffer, int size) override
    {
        // A signal can interrupt a read before any data has come; that is no error, so the call is
        // repeated.
        for (;;) {
            const ssize_t count = ::read(m_fd, buffer, static_cast<std::size_t>(size));
            if (count >= 0)
                return static_cast<int>(count);
            if (errno != EINTR)
                return -errno;
        }
    }
    std::int64_t Seek(std::int64_t position, int whence) override
    {
        if (whence == MEMSTREAM_SEEK_SIZE) {
            struct stat info {};
            return ::fstat(m_fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -errno;
        }
        // Only absolute positions are served. One past the end is accepted by lseek, and the next
        // read then returns 0.
        if (whence != 0 || position < 0)
            return -EINVAL;
        const off_t result = ::lseek(m_fd, static_cast<off_t>(position), SEEK_SET);
        return result < 0 ? -errno : static_cast<std::int64_t>(result);
    }
    const char* Name() const override { return "file"; }

private:
    int m_fd;
};

}  // namespace

int memfile_open(std::string_view url, int flags, std::unique_ptr<CUrlProtocol>& protocol)
{
    if (flags == URL_WRONLY || flags == URL_RDWR)
        return -2;
    if (url.substr(0, kMemFilePrefix.size()) != kMemFilePrefix)
        return -EINVAL;
    // The prefix test guarantees that this start lies within the URL, so substr cannot throw. Text
    // after the ten digits is ignored: "memfile:0000000042.mp4" names stream 42.
    const std::string_view digits = url.substr(kMemFilePrefix.size(), kIdDigits);
    if (digits.size() != kIdDigits)
        return -EINVAL;
    std::uint64_t id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // Parsing must consume all ten characters, which rejects "12345abcde". Ten digits can reach
    // 9999999999, so the value is held in 64 bits and checked before it is narrowed.
    if (error != std::errc() || end != digits.data() + digits.size() || id > UINT32_MAX)
        return -EINVAL;
    std::shared_ptr<CMemStream> stream = memstream_table::Find(static_cast<std::uint32_t>(id));
    if (!stream)
        return -ENOENT;
    protocol = std::make_unique<CMemFileProtocol>(std::move(stream));
    return 0;
}

int file_open(std::string_view url, int flags, std::unique_ptr<CUrlProtocol>& protocol)
{
    if (flags != URL_RDONLY)
        return -EACCES;
    // The prefix is optional here, so a direct caller may pass a bare path; url_open refuses one.
    if (url.substr(0, kFilePrefix.size()) == kFilePrefix)
        url.remove_prefix(kFilePrefix.size());
    // open needs a terminated string, which a string_view does not promise.
    const std::string path(url);
    // Never follow into a device or pipe that could block: regular files only.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -errno;
    struct stat info {};
    // The check uses the open descriptor, so it describes the very file that will be read, even if
    // the path changes meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -EINVAL;
    }
    protocol = std::make_unique<CFileProtocol>(fd);
    return 0;
}

int url_open(std::string_view url, int flags, std::unique_ptr<CUrlProtocol>& protocol)
{
    if (url.substr(0, kMemFilePrefix.size()) == kMemFilePrefix)
        return memfile_open(url, flags, protocol);
    if (url.substr(0, kFilePrefix.size()) == kFilePrefix)
        return file_open(url, flags, protocol);
    return -EPROTONOSUPPORT;
}

}  // namespace decoding

/*
 * Decides by a file lock which start is the primary, and passes a later start's text to it over a
 * Unix socket. Acquire settles the role; SendToPrimary calls it itself, while StartListening needs
 * it called before. The sender writes its text, closes its writing side and waits for a one-byte
 * answer. On the primary, Listen accepts connections on its own thread and Serve handles them one
 * at a time: peer check, reading, text check, callback, answer. The lock guards the socket path,
 * so only its holder removes or binds the socket.
 */
#include "port/instance/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "port/win32/atomic_file.h"
#include "port/win32/file_names.h"
#include "port/win32/folders.h"

namespace fs = std::filesystem;

namespace port {
namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
constexpr char kAccepted = 'A';
constexpr char kRefused = 'R';
constexpr int kListenBacklog = 8;
// A peer gets this long to send its text or read the answer.
constexpr int kPeerTimeoutMs = 2000;
// The primary takes its lock a moment before it listens: a second start tries for this long.
constexpr int kConnectAttempts = 40;
// 40 attempts with 50 ms pauses make about 2 seconds.
constexpr auto kConnectPause = std::chrono::milliseconds(50);

fs::path DefaultFolder()
{
    // A relative value is passed over, as it would name a different folder for each working
    // directory.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        return fs::path(runtime) / "tovalu";
    return GetProgramFolder(FolderKind::State);
}

std::optional<sockaddr_un> SocketAddress(const fs::path& socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = socketPath.native();
    // The terminating zero must fit as well: with Linux's 108-byte sun_path, 107 bytes pass and
    // 108 do not. A cut path would name another socket.
    if (text.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

void SetTimeouts(int socket)
{
    timeval timeout{};
    // Splits milliseconds into seconds and microseconds: 2000 gives 2 and 0, while 1500 would give
    // 1 and 500000.
    timeout.tv_sec = kPeerTimeoutMs / 1000;
    timeout.tv_usec = (kPeerTimeoutMs % 1000) * 1000;
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool WriteAll(int socket, const char* data, std::size_t length)
{
    while (length > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer
        // into an error return instead of a SIGPIPE that would end the process.
        const ssize_t written = ::send(socket, data, length, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

// Reads until the peer ends its side; false on an error, a timeout or more than `limit` bytes.
bool ReadAll(int socket, std::string& out, std::size_t limit)
{
    char buffer[1024];
    for (;;) {
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return true;
        // Checked before appending, so `out` never grows past the limit.
        if (out.size() + static_cast<std::size_t>(got) > limit)
            return false;
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

UniqueFd ConnectTo(const sockaddr_un& address)
{
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        // Each attempt gets a fresh socket, since the state of one whose connect failed is not to
        // be relied on.
        UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!socket.Valid())
            return {};
        if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return socket;
        // ENOENT means the socket is not bound yet, and ECONNREFUSED that nothing listens on it
        // yet; both can pass while the primary starts. Errors outside this list end the attempts
        // at once.
        if (errno != ENOENT && errno != ECONNREFUSED && errno != EAGAIN && errno != EINTR)
            return {};
        std::this_thread::sleep_for(kConnectPause);
    }
    return {};
}

}  // namespace

namespace instance_detail {

bool PreparePrivateFolder(const fs::path& folder)
{
    if (folder.empty() || !folder.is_absolute())
        return false;
    std::string error;
    if (!CreatePrivateFolders(folder, error))
        return false;
    struct stat info {};
    // lstat does not follow a final symbolic link, so a link to a folder fails the S_ISDIR test
    // below.
    if (::lstat(folder.c_str(), &info) != 0)
        return false;
    // No group or other bits may be set: 0700 passes, while 0750 leaves 050 and fails.
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

bool PeerHasUid(int socket, uid_t uid)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The kernel supplies these credentials; the peer does not send them as part of its text.
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials)
        return false;
    return credentials.uid == uid;
}

bool LooksLikeUrl(std::string_view text)
{
    // A scheme (an ASCII letter, then letters, digits, "+", "-" or ".") and "://".
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const std::size_t colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0 || !letter(text[0]))
        return false;
    for (const char c : text.substr(0, colon)) {
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

bool AcceptCommandText(const std::string& bytes, std::wstring& text)
{
    // Cleared first, so a refused text leaves nothing behind, and an empty one is accepted as an
    // empty string.
    text.clear();
    if (bytes.empty())
        return true;
    // An absolute path or a URL: never an option, never relative to the primary's own folder.
    // Whether it names a file the player can open is the player's to find out and say.
    if (bytes.size() > SingleInstance::kMaxTextBytes || bytes.find('\0') != std::string::npos ||
        (bytes.front() != '/' && !LooksLikeUrl(bytes)))
        return false;
    // Any name: one that is not UTF-8 comes back to the same bytes on the primary's side.
    text = FileNameToWide(bytes);
    return true;
}

}  // namespace instance_detail

SingleInstance::SingleInstance() : SingleInstance(DefaultFolder()) {}

SingleInstance::SingleInstance(fs::path folder) : m_folder(std::move(folder)) {}

SingleInstance::~SingleInstance()
{
    // The thread uses the listener and the callback, so it must be gone before either is.
    StopListening();
    if (m_role == InstanceRole::Primary) {
        // Still under the lock: the socket is ours to remove.
        ::unlink((m_folder / kSocketName).c_str());
    }
    m_listener.Reset();
    // Released only after the unlink. Otherwise a new start could take the lock and bind its own
    // socket, which the unlink would then remove.
    m_lock.Reset();
}

InstanceRole SingleInstance::Acquire()
{
    // The role is decided once; later calls return the first result, even when that was Alone.
    if (m_acquired)
        return m_role;
    m_acquired = true;
    m_role = InstanceRole::Alone;
    if (!instance_detail::PreparePrivateFolder(m_folder))
        return m_role;
    const fs::path socketPath = m_folder / kSocketName;
    const auto address = SocketAddress(socketPath);
    if (!address)
        return m_role;
    // The file stays in place after use: what counts is the flock on it, which the kernel drops
    // when the holding process ends, even by a crash.
    UniqueFd lock(::open((m_folder / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.Valid())
        return m_role;
    if (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        // Only EWOULDBLOCK shows that another start holds the lock; after a different error the
        // role stays Alone.
        if (errno == EWOULDBLOCK)
            m_role = InstanceRole::Secondary;
        return m_role;
    }
    // Holding the lock, any socket there belongs to an instance that is gone.
    ::unlink(socketPath.c_str());
    // Non-blocking, so that a connection gone between poll and accept4 cannot hold the listener
    // thread where the wake event would go unseen.
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.Valid() ||
        ::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return m_role;
    if (::listen(listener.Get(), kListenBacklog) != 0) {
        ::unlink(socketPath.c_str());
        return m_role;
    }
    // Lock and listener become members only once both work; on the earlier returns the role stays
    // Alone.
    m_lock = std::move(lock);
    m_listener = std::move(listener);
    m_role = InstanceRole::Primary;
    return m_role;
}

bool SingleInstance::SendToPrimary(const std::wstring& commandLine)
{
    if (Acquire() != InstanceRole::Secondary)
        return false;
    std::string bytes = WideToFileName(commandLine);
    // A relative path is made absolute here, where it means something; a URL goes as it is.
    if (!bytes.empty() && bytes.front() != '/' && !instance_detail::LooksLikeUrl(bytes)) {
        std::error_code error;
        // Started in /home/u, "a.ogg" becomes "/home/u/a.ogg".
        const fs::path absolute = fs::absolute(fs::path(bytes), error);
        if (error)
            return false;
        bytes = absolute.native();
    }
    // Measured after the path is made absolute, since that can lengthen it.
    if (bytes.size() > kMaxTextBytes)
        return false;
    const auto address = SocketAddress(m_folder / kSocketName);
    if (!address)
        return false;
    UniqueFd socket = ConnectTo(*address);
    if (!socket.Valid())
        return false;
    SetTimeouts(socket.Get());
    // Shutting down the writing side marks the end of the text, which the primary's ReadAll waits
    // for. For an empty text it is all that the primary sees.
    if (!WriteAll(socket.Get(), bytes.data(), bytes.size()) || ::shutdown(socket.Get(), SHUT_WR) != 0)
        return false;
    std::string answer;
    // Needs exactly one byte and then the primary's close; a refusal, a timeout or a missing
    // answer all give false.
    return ReadAll(socket.Get(), answer, 1) && answer.size() == 1 && answer[0] == kAccepted;
}

bool SingleInstance::StartListening(std::function<void(const std::wstring&)> callback)
{
    // A joinable thread means listening was already started, so a second call is turned down.
    if (m_role != InstanceRole::Primary || m_thread.joinable())
        return false;
    m_wake = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    if (!m_wake.Valid())
        return false;
    // Stored before the thread starts, because Serve reads it there without a lock.
    m_callback = std::move(callback);
    try {
        m_thread = std::thread(&SingleInstance::Listen, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void SingleInstance::StopListening()
{
    if (!m_thread.joinable())
        return;
    const std::uint64_t one = 1;
    // Repeated when interrupted: without the wake event, the join below could wait forever.
    while (::write(m_wake.Get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    m_thread.join();
}

void SingleInstance::Listen()
{
    for (;;) {
        pollfd watched[2] = {{m_listener.Get(), POLLIN, 0}, {m_wake.Get(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the listener, so stopping takes precedence over connections still
        // waiting.
        if (watched[1].revents != 0)
            return;
        if ((watched[0].revents & POLLIN) == 0)
            continue;
        // The accepted socket does not take over the listener's non-blocking mode on Linux, so
        // Serve's reads wait, up to the timeout it sets.
        const int connection = ::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // A throw out of this thread would end the running player: the peer gets no answer
        // instead, and the listener goes on.
        try {
            Serve(connection);
        } catch (...) {
        }
    }
}

void SingleInstance::Serve(int connection)
{
    UniqueFd peer(connection);
    if (!instance_detail::PeerHasUid(peer.Get(), ::geteuid()))
        return;
    SetTimeouts(peer.Get());
    std::string bytes;
    std::wstring text;
    // The text is checked only after a complete read, so a message cut off by a timeout never
    // reaches the callback.
    const bool accepted = ReadAll(peer.Get(), bytes, kMaxTextBytes) &&
                          instance_detail::AcceptCommandText(bytes, text);
    // Runs before the answer is sent, so the sender learns of acceptance only after the callback
    // has returned; a slow callback delays both the answer and the next peer.
    if (accepted && m_callback)
        m_callback(text);
    const char answer = accepted ? kAccepted : kRefused;
    WriteAll(peer.Get(), &answer, 1);
}

}  // namespace port

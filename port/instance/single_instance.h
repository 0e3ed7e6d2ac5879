#pragma once
// One running instance per user. The first start holds a lock file and listens on a Unix socket,
// both in a private folder of the user; a later start passes its command line (one path or URL, or
// nothing to bring the first to the front) over the socket and ends.
//
// The receiver takes texts only from a peer of the same user, at most kMaxTextBytes long, and
// only when the text is empty, an absolute path (of a file or not: the player says when it cannot
// open it) or a URL; anything else (an option, a relative path) is dropped. Accepted texts reach
// the callback on the listener's own thread; a throw from it ends only that hand-over (the peer
// gets no answer).
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "port/win32/unique_fd.h"

namespace port {

enum class InstanceRole {
    Primary,    // this start holds the lock and listens
    Secondary,  // another start holds it: hand the command line over and end
    Alone,      // no usable private folder: run without hand-over
};

class SingleInstance {
public:
    static constexpr std::size_t kMaxTextBytes = 4096;

    // The folder is $XDG_RUNTIME_DIR/tovalu, else the program's state folder.
    SingleInstance();
    // A folder of the caller's choice (tests).
    explicit SingleInstance(std::filesystem::path folder);
    // Stops and joins the listener; the socket is removed and the lock let go.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock when it is free; the primary starts listening at once (connections wait in
    // the backlog until StartListening). A stale socket left by a dead instance is replaced.
    InstanceRole Acquire();

    // Secondary: hands the text (a file name as port/win32/file_names.h makes it wide) to the
    // primary. A relative path is made absolute first, since the primary runs in another folder.
    // True when the primary accepted it.
    bool SendToPrimary(const std::wstring& commandLine);

    // Primary: hands each accepted text to the callback, on the listener thread. False when this
    // start is not the primary or the thread cannot start.
    bool StartListening(std::function<void(const std::wstring&)> callback);

    const std::filesystem::path& Folder() const { return m_folder; }

private:
    void Listen();
    void Serve(int connection);
    void StopListening();

    std::filesystem::path m_folder;
    InstanceRole m_role = InstanceRole::Alone;
    bool m_acquired = false;
    UniqueFd m_lock;
    UniqueFd m_listener;
    UniqueFd m_wake;  // eventfd: tells the listener to end
    std::function<void(const std::wstring&)> m_callback;
    std::thread m_thread;
};

// Folder checks and the receiver's rules, apart for tests.
namespace instance_detail {

// The folder exists (made with mode 0700 when missing), is a real folder owned by this user and
// open to nobody else.
bool PreparePrivateFolder(const std::filesystem::path& folder);
// The peer of a connected Unix socket runs as `uid`.
bool PeerHasUid(int socket, uid_t uid);
// "scheme://...": a URL, which the sender hands over as it is.
bool LooksLikeUrl(std::string_view text);
// The text as the primary takes it: empty, an absolute path or a URL, whatever its bytes (a name
// that is not UTF-8 keeps them, see port/win32/file_names.h); false for anything else.
bool AcceptCommandText(const std::string& bytes, std::wstring& text);

}  // namespace instance_detail

}  // namespace port

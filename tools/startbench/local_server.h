#pragma once
// Servers of the bench's own, as a desktop session has them, each ended with its object: an Xvfb
// display on a free number, and a D-Bus session bus. Both announce where they listen on a
// descriptor once they are ready.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

class LocalServer {
public:
    // Xvfb; Where() is ":N", for DISPLAY. Empty when Xvfb cannot be found or does not come up
    // within the bound.
    static std::optional<LocalServer> StartVirtualDisplay();
    // dbus-daemon with the session configuration; Where() is the bus address, for
    // DBUS_SESSION_BUS_ADDRESS. Empty when dbus-daemon cannot be found or does not come up.
    static std::optional<LocalServer> StartSessionBus();

    LocalServer(LocalServer&& other) noexcept;
    LocalServer& operator=(LocalServer&&) = delete;
    LocalServer(const LocalServer&) = delete;
    ~LocalServer();

    const std::string& Where() const { return m_where; }

private:
    // Starts `args` with the write end of a pipe on descriptor `announceFd` and reads one line
    // from it: what the server announces.
    static std::optional<LocalServer> Start(std::vector<std::string> args, int announceFd);
    LocalServer(pid_t pid, std::string where) : m_pid(pid), m_where(std::move(where)) {}
    pid_t m_pid = -1;
    std::string m_where;
};

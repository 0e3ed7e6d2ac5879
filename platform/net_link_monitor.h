#pragma once
// Tells whether a LAN or WLAN adapter has a link. Polled by the connection manager from inside
// its own operations (there is no thread here): a poll returns the change it saw and never calls
// back, so the manager applies it under the lock it already holds.
#include "port/phone/conn_platform.h"

enum class LinkChange { None, WentUp, WentDown };

class CNetLinkMonitor {
public:
    explicit CNetLinkMonitor(port::phone::ConnPlatform& platform);

    // Starts watching and takes the first state: WentUp when a link is up already.
    LinkChange Open();
    bool IsOpen() const { return m_open; }
    // Whether any adapter has a link now; every adapter is looked at each time.
    bool QueryLink();
    // The change since the last poll.
    LinkChange Poll();
    // Polls, then whether a link is up; `change` gets what the poll saw.
    bool IsLinkUp(LinkChange* change = nullptr);
    // Stops watching: no link is seen until opened again.
    void Stop();

private:
    port::phone::ConnPlatform& m_platform;
    bool m_open = false;
    bool m_lastState = false;
};

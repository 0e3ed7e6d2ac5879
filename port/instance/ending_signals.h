#pragma once
// Ending the program on SIGTERM, SIGINT and SIGHUP in its own order, as closing its window does.
// The signal handler only writes the signal's number to a pipe; a thread of this object reads it
// and calls the callback there, never in the handler. A second such signal, while the first one's
// close is still under way, ends the process at once by the signal's default action, so that a
// close that hangs can still be broken off.
#include <csignal>
#include <functional>
#include <thread>

#include "port/win32/unique_fd.h"

namespace port {

class EndingSignals {
public:
    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

    // Installs the handlers; at most one object at a time. `onSignal` gets the signal's number.
    explicit EndingSignals(std::function<void(int)> onSignal);
    // Puts the earlier handlers back and joins the thread.
    ~EndingSignals();
    EndingSignals(const EndingSignals&) = delete;
    EndingSignals& operator=(const EndingSignals&) = delete;

    // False when the pipe, the thread or a handler could not be set up (signals then act as
    // before).
    bool Installed() const { return m_installed; }

private:
    void Watch();

    std::function<void(int)> m_onSignal;
    UniqueFd m_readEnd;
    UniqueFd m_writeEnd;
    UniqueFd m_wake;  // eventfd: tells the thread to end
    struct sigaction m_previous[3] {};
    bool m_installed = false;
    std::thread m_thread;
};

}  // namespace port

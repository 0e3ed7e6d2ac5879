#pragma once
// Watches the desktop's URL opener started for the user. The opener can start and still fail (no
// browser, no desktop session), which it says only on its own stderr; the watch lets the window
// say it instead.
#include <optional>
#include <string>
#include <sys/types.h>

class COpenerWatch {
public:
    enum class Outcome {
        Idle,     // nothing watched
        Running,  // still running: ask again at the next tick
        Opened,   // ended well, or ran long enough to be taken as a browser that opened
        Failed,   // ended with an error or was killed
    };

    // Starts the opener with the URL and watches it; false when it could not be started at all.
    bool Start(const std::string& url);
    // Asked once per main tick; after `Opened` or `Failed` the watch is idle again.
    Outcome Poll();

    // Ticks after which a running opener counts as having opened the page.
    static constexpr int kPollsBeforeTrusting = 40;

private:
    std::optional<pid_t> m_pid;
    int m_nPolls = 0;
};

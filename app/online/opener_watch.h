#pragma once
// Watches a program started for the user: the desktop's URL opener, the message composer. Such a
// program can start and still fail (no browser, no desktop session), which it says only on its own
// stderr; the watch lets the window say it instead. The program's end reaches the window as a
// posted message, so nothing waits for it and nothing calls into the window from another thread.
#include <cstdint>
#include <functional>

#include "port/win32/process.h"
#include "port/win32/types.h"

class COpenerWatch {
public:
    enum class Outcome {
        None,    // nothing to say: not the end of the program watched now
        Opened,  // ended well, or ran long enough to be taken as a program that did its work
        Failed,  // ended with an error or was killed
    };

    // How long a program that keeps running is waited for by default: past this it counts as
    // having done its work (a browser the opener runs in the foreground), and its later end says
    // nothing else. An opener that finds no browser can take many seconds to say so on a busy
    // machine, so the time is generous.
    static constexpr std::uint64_t kTrustAfterMs = 300000;

    explicit COpenerWatch(std::uint64_t trustAfterMs = kTrustAfterMs) : m_trustAfterMs(trustAfterMs) {}

    // Starts the program: `start` passes the handler it is given to the start and says whether the
    // program started. The handler posts `message` to `window` when the program ends (wParam: this
    // start's number, lParam: the wait status). False, and nothing watched, when it did not start.
    // A new start takes the place of the one watched before.
    using Starter = std::function<bool(port::ProcessEndHandler onEnd)>;
    bool Start(HWND window, UINT message, const Starter& start);
    // What a posted end means; None unless it is the end of the program watched now, which then
    // is no longer watched.
    Outcome OnEnded(WPARAM start, LPARAM status);
    // Asked on every main tick: Opened once the program watched has run past its time.
    Outcome OnTick();
    bool Watching() const { return m_start != 0; }

private:
    std::uint64_t m_trustAfterMs;
    std::uint64_t m_start = 0;  // the number of the start watched; 0: none
    std::uint64_t m_startedMs = 0;
};

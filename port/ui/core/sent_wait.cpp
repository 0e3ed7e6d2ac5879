// The wait that serves sent messages, over the port loop.
#include "port/ui/core/sent_wait.h"

#include <algorithm>
#include <chrono>

#include "port/win32/messages.h"

namespace ui {

bool WaitServingSentMessages(const std::function<bool()>& done, int timeoutMs)
{
    port::MessageLoop* loop = port::MessageLoop::Current();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (!loop || loop->HasEnded() || now >= deadline)
            return done();
        // A bounded slice, so a condition changed without a wake is still seen.
        const auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(50));
        loop->WaitAndPumpSent(std::chrono::duration_cast<std::chrono::milliseconds>(slice) +
                              std::chrono::milliseconds(1));
    }
    return true;
}

void WakeSentMessageWait()
{
    if (port::MessageLoop* loop = port::MessageLoop::Current())
        loop->Wake();
}

}  // namespace ui

#pragma once
// A wait of the user-interface thread that still serves messages other threads send to it (the
// platform's MsgWaitForMultipleObjects with the sent-message queue): posted messages, timers and
// input stay queued, so no handler runs re-entered, while a worker blocked in SendMessage goes on.
#include <functional>

namespace ui {

// Waits until `done` answers true or `timeoutMs` passed, serving sent messages meanwhile; returns
// done(). The thread that makes `done` true should call Wake so the wait looks again at once.
bool WaitServingSentMessages(const std::function<bool()>& done, int timeoutMs);
// Makes a waiting WaitServingSentMessages look at its condition (any thread).
void WakeSentMessageWait();

}  // namespace ui

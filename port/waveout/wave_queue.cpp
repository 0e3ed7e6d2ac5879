/*
 * Moves written headers through two lists under one mutex. Write puts a header in m_queued; Pull,
 * CompleteFront and Reset finish it through FinishFrontLocked, which passes it to m_finished,
 * where NextCompletion takes it for the callback thread. m_completionReady wakes that thread and
 * m_playable wakes waiting backends. Methods ending in Locked expect m_mutex to be held, and code
 * that changes the pause, closed or queue state samples PlayableLocked first and calls
 * NotePlayableLocked afterwards.
 */
#include "port/waveout/wave_queue.h"

#include <algorithm>
#include <cstring>

namespace port::waveout {

MMRESULT WaveQueue::Write(WAVEHDR* header)
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return MMSYSERR_INVALHANDLE;
    const DWORD flags = WaveHeaderFlags(*header);
    if (!(flags & WHDR_PREPARED))
        return WAVERR_UNPREPARED;
    if (flags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    // Clearing WHDR_DONE lets a finished header be written again without still looking finished to
    // a poller.
    SetHeaderFlags(*header, WHDR_INQUEUE, WHDR_DONE);
    const bool wasPlayable = PlayableLocked();
    m_queued.push_back(header);
    NotePlayableLocked(wasPlayable);
    // Sound behind sound already playing changes no backend's plans: no wake.
    if (!wasPlayable && PlayableLocked()) {
        ++m_changes;
        m_playable.notify_all();
    }
    return MMSYSERR_NOERROR;
}

MMRESULT WaveQueue::Unprepare(WAVEHDR* header)
{
    std::lock_guard lock(m_mutex);
    if (WaveHeaderFlags(*header) & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    SetHeaderFlags(*header, 0, WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

void WaveQueue::SetPaused(bool paused)
{
    std::lock_guard lock(m_mutex);
    const bool wasPlayable = PlayableLocked();
    m_paused = paused;
    NotePlayableLocked(wasPlayable);
    // Counted and signalled even when the value is the same as before; waiters recheck their own
    // conditions.
    ++m_changes;
    m_playable.notify_all();
}

// Sums up ended stretches only: playable from 10 to 30 ms and again from 50 to 60 ms leaves
// m_playableBefore at 20 ms, then at 30 ms. An unchanged state leaves m_playableSince alone, so a
// running stretch keeps its start.
void WaveQueue::NotePlayableLocked(bool wasPlayable)
{
    const bool playable = PlayableLocked();
    if (playable != wasPlayable) {
        const auto now = std::chrono::steady_clock::now();
        if (playable)
            m_playableSince = now;
        else
            m_playableBefore += now - m_playableSince;
    }
    // Not playable while empty, so the sum stands still until the next write.
    if (m_queued.empty())
        m_playableAtLastEmpty = m_playableBefore;
}

WaveQueue::PlayableClock WaveQueue::PlayableTime() const
{
    std::lock_guard lock(m_mutex);
    PlayableClock clock{m_playableBefore, m_playableAtLastEmpty};
    // A stretch still running is added to the copy only; adding it to m_playableBefore would count
    // it again when it ends.
    if (PlayableLocked())
        clock.total += std::chrono::steady_clock::now() - m_playableSince;
    return clock;
}

std::size_t WaveQueue::FrontBytesLeft() const
{
    std::lock_guard lock(m_mutex);
    return m_queued.empty() ? 0 : m_queued.front()->dwBufferLength - m_frontOffset;
}

std::uint64_t WaveQueue::Changes() const
{
    std::lock_guard lock(m_mutex);
    return m_changes;
}

void WaveQueue::WaitForChange(std::uint64_t seen, std::chrono::steady_clock::time_point deadline,
                              const std::atomic<bool>& stop)
{
    std::unique_lock lock(m_mutex);
    // The predicate is tested before sleeping, so a change made between the caller's Changes() and
    // this call returns at once.
    m_playable.wait_until(lock, deadline, [&] { return stop || m_closed || m_changes != seen; });
}

bool WaveQueue::WaitUntilPlayable(const std::atomic<bool>& stop)
{
    std::unique_lock lock(m_mutex);
    bool waited = false;
    // Stop and close end the loop as well, so a true result does not promise sound to pull.
    while (!stop && !m_closed && !PlayableLocked()) {
        m_playable.wait(lock);
        waited = true;
    }
    return waited;
}

void WaveQueue::WakeWaiters()
{
    // Taking the lock orders the caller's stop flag before a waiter's next check of it.
    std::lock_guard lock(m_mutex);
    ++m_changes;
    m_playable.notify_all();
}

bool WaveQueue::IsPaused() const
{
    std::lock_guard lock(m_mutex);
    return m_paused;
}

// Headers finish in play order, however much of them was pulled, and the played count restarts at
// zero. A paused queue stays paused.
void WaveQueue::Reset()
{
    {
        std::lock_guard lock(m_mutex);
        const bool wasPlayable = PlayableLocked();
        while (!m_queued.empty())
            FinishFrontLocked();
        m_playedBytes = 0;
        NotePlayableLocked(wasPlayable);
        ++m_changes;
    }
    m_completionReady.notify_all();
    m_playable.notify_all();
}

MMRESULT WaveQueue::Close(bool force, bool& callbackRunning)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return MMSYSERR_INVALHANDLE;
        if (!m_queued.empty() && !force)
            return WAVERR_STILLPLAYING;
        const bool wasPlayable = PlayableLocked();
        m_closed = true;
        // Headers dropped by force are neither marked WHDR_DONE nor reported.
        m_queued.clear();
        NotePlayableLocked(wasPlayable);
        ++m_changes;
        // Reports not yet delivered are dropped: no callback may start after the close.
        m_finished.clear();
        // Read under the same lock that sets m_closed: NextCompletion either took its header
        // earlier and shows here as running, or finds the queue closed.
        callbackRunning = m_callbackRunning;
    }
    m_completionReady.notify_all();
    m_playable.notify_all();
    return MMSYSERR_NOERROR;
}

bool WaveQueue::IsClosed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

std::size_t WaveQueue::Pull(std::uint8_t* out, std::size_t bytes)
{
    std::size_t copied = 0;
    bool finishedAny = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_paused || m_closed)
            return 0;
        const bool wasPlayable = PlayableLocked();
        const std::size_t finishedBefore = m_finished.size();
        // Rounds the request down to whole blocks: 10 bytes with a block of 4 become 8.
        bytes -= bytes % m_blockAlign;
        // The used-up check comes before the full-request check, so a header emptied by the last
        // copy finishes in this same call. With headers of 6 and 4 bytes and a request of 8, the
        // first gives 6 and finishes, the second gives 2 and stays in front with m_frontOffset at
        // 2.
        while (!m_queued.empty()) {
            WAVEHDR* front = m_queued.front();
            const std::size_t left = front->dwBufferLength - m_frontOffset;
            // An empty or used-up header finishes as soon as play reaches it.
            if (left == 0) {
                FinishFrontLocked();
                continue;
            }
            if (copied == bytes)
                break;
            const std::size_t take = std::min(left, bytes - copied);
            if (out)
                std::memcpy(out + copied, front->lpData + m_frontOffset, take);
            copied += take;
            m_frontOffset += take;
            m_playedBytes += take;
        }
        NotePlayableLocked(wasPlayable);
        // Undelivered headers may already be waiting in m_finished, so only its growth shows that
        // this call finished one.
        finishedAny = m_finished.size() != finishedBefore;
    }
    if (finishedAny)
        m_completionReady.notify_all();
    return copied;
}

bool WaveQueue::CompleteFront()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_paused || m_closed || m_queued.empty())
            return false;
        m_playedBytes += m_queued.front()->dwBufferLength - m_frontOffset;
        FinishFrontLocked();
        // The check above lets only a playable queue through, so the earlier state is known to be
        // true.
        NotePlayableLocked(true);
    }
    m_completionReady.notify_all();
    return true;
}

std::size_t WaveQueue::QueuedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_queued.size();
}

std::size_t WaveQueue::PlayedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_playedBytes;
}

std::optional<WAVEHDR*> WaveQueue::NextCompletion()
{
    std::unique_lock lock(m_mutex);
    m_completionReady.wait(lock, [this] { return m_closed || !m_finished.empty(); });
    if (m_closed)
        return std::nullopt;
    WAVEHDR* header = m_finished.front();
    m_finished.pop_front();
    // Stays set until CompletionDelivered, which must follow each header returned here.
    m_callbackRunning = true;
    return header;
}

void WaveQueue::CompletionDelivered()
{
    std::lock_guard lock(m_mutex);
    m_callbackRunning = false;
}

void WaveQueue::CallbackThreadEnded()
{
    std::lock_guard lock(m_mutex);
    m_callbackThreadEnded = true;
    m_threadEnded.notify_all();
}

bool WaveQueue::CallbackThreadHasEnded() const
{
    std::lock_guard lock(m_mutex);
    return m_callbackThreadEnded;
}

// The flag is never cleared, so a late caller returns at once; if CallbackThreadEnded is never
// called, this blocks for good.
void WaveQueue::WaitForCallbackThread()
{
    std::unique_lock lock(m_mutex);
    m_threadEnded.wait(lock, [this] { return m_callbackThreadEnded; });
}

// Needs a non-empty queue. Both flags change in one store, so a poller never sees this header go
// through a state that is both done and queued. Waking the callback thread and updating the
// playable time are left to the caller, which can finish several headers first.
void WaveQueue::FinishFrontLocked()
{
    WAVEHDR* header = m_queued.front();
    m_queued.pop_front();
    m_frontOffset = 0;
    SetHeaderFlags(*header, WHDR_DONE, WHDR_INQUEUE);
    m_finished.push_back(header);
}

}  // namespace port::waveout

#pragma once
// The queue core of one open wave-out device: the written headers in play order, the finished
// ones waiting for their MM_WOM_DONE report, and the pause and closed states. Backends pull bytes
// from it; the callback thread takes finished headers from it. One mutex guards it all, and it is
// never held while a callback runs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "port/waveout/waveout.h"

namespace port::waveout {

class WaveQueue {
public:
    explicit WaveQueue(std::size_t blockAlign) : m_blockAlign(blockAlign ? blockAlign : 1) {}
    WaveQueue(const WaveQueue&) = delete;
    WaveQueue& operator=(const WaveQueue&) = delete;

    MMRESULT Write(WAVEHDR* header);
    // Fails with WAVERR_STILLPLAYING while the header is queued.
    MMRESULT Unprepare(WAVEHDR* header);
    void SetPaused(bool paused);
    bool IsPaused() const;
    // Every queued header becomes done and leaves the queue before this returns.
    void Reset();
    // Closes unless headers are queued (WAVERR_STILLPLAYING) or it is closed already
    // (MMSYSERR_INVALHANDLE); `force` closes even with headers queued (their owner is gone).
    // `callbackRunning` tells whether the callback thread was inside a callback at that moment.
    MMRESULT Close(bool force, bool& callbackRunning);
    bool IsClosed() const;

    // Backends: copies up to `bytes` of queued sound into `out` (null: discards them), completing
    // each header that is used up. Nothing while paused or closed. Whole sample frames only.
    std::size_t Pull(std::uint8_t* out, std::size_t bytes);
    // Consumes the rest of the oldest header; false when none is queued, or paused.
    bool CompleteFront();

    // Backends: waits while nothing can be pulled (paused, or nothing queued) until that changes,
    // the queue closes, or WakeWaiters is called with `stop` set. True when it waited.
    bool WaitUntilPlayable(const std::atomic<bool>& stop);
    void WakeWaiters();
    // Real-time backends: how long the queue has had sound to pull (not paused, not empty), summed
    // over its life, and that sum when it last ran empty (played out, reset or closed). Sound is
    // owed for playable time only, and none from before the queue last ran empty: a pause plays
    // silence, and time played from headers that are gone is not owed to the ones written since.
    struct PlayableClock {
        std::chrono::nanoseconds total{0};
        std::chrono::nanoseconds atLastEmpty{0};
    };
    PlayableClock PlayableTime() const;
    // Real-time backends: bytes of the oldest header not pulled yet; 0 when none is queued.
    std::size_t FrontBytesLeft() const;
    // Real-time backends: counts the changes that move when the oldest header finishes (a pause,
    // a resume, a reset, a close, sound written to an empty queue, WakeWaiters).
    std::uint64_t Changes() const;
    // Waits until Changes() differs from `seen`, the deadline passes, the queue closes or `stop`
    // is set (with WakeWaiters).
    void WaitForChange(std::uint64_t seen, std::chrono::steady_clock::time_point deadline,
                       const std::atomic<bool>& stop);

    std::size_t QueuedCount() const;
    std::size_t PlayedBytes() const;

    // Callback thread: waits for the next finished header; empty once the queue is closed.
    std::optional<WAVEHDR*> NextCompletion();
    // Callback thread: the report of the header taken last has returned.
    void CompletionDelivered();
    // Callback thread: it has ended and touches nothing more but its share of the queue.
    void CallbackThreadEnded();
    bool CallbackThreadHasEnded() const;
    // Waits until the callback thread has ended.
    void WaitForCallbackThread();

private:
    void FinishFrontLocked();
    bool PlayableLocked() const { return !m_paused && !m_closed && !m_queued.empty(); }
    // Call around every change of what PlayableLocked answers: keeps the playable time.
    void NotePlayableLocked(bool wasPlayable);

    const std::size_t m_blockAlign;
    mutable std::mutex m_mutex;
    std::condition_variable m_completionReady;
    std::condition_variable m_playable;
    std::deque<WAVEHDR*> m_queued;
    std::size_t m_frontOffset = 0;
    std::deque<WAVEHDR*> m_finished;
    std::size_t m_playedBytes = 0;
    bool m_paused = false;
    std::chrono::steady_clock::time_point m_playableSince{};
    std::chrono::nanoseconds m_playableBefore{0};  // up to m_playableSince, or all while not playable
    std::chrono::nanoseconds m_playableAtLastEmpty{0};
    std::uint64_t m_changes = 0;
    bool m_closed = false;
    bool m_callbackRunning = false;
    bool m_callbackThreadEnded = false;
    std::condition_variable m_threadEnded;
};

// Header flags are written atomically: a caller may poll them from another thread.
inline void SetHeaderFlags(WAVEHDR& header, DWORD set, DWORD clear)
{
    std::atomic_ref<DWORD> flags(header.dwFlags);
    DWORD value = flags.load(std::memory_order_relaxed);
    flags.store((value & ~clear) | set, std::memory_order_release);
}

}  // namespace port::waveout

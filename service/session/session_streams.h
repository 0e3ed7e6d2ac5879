#pragma once
// The memory streams of a play: the queue the players take them from, the two slots the download
// fills, and the stream the active player reads, all under one lock. The streams never call back
// into the session through this object; they report to the listener they are made with.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/locks.h"

class CMemStream;
class CMsgListener;

class CSessionStreams {
public:
    using StreamPtr = std::shared_ptr<CMemStream>;

    // New streams hold up to `chunks` chunks and report to `listener`.
    CSessionStreams(CMsgListener* listener, int chunks);
    CSessionStreams(const CSessionStreams&) = delete;
    CSessionStreams& operator=(const CSessionStreams&) = delete;

    StreamPtr PopMemStream();
    // Stops and forgets every stream of the play (queued, in a slot, current) and lets no new one
    // in until Reopen, so no download thread stays blocked in a push or blocks again.
    void ClearMemStreams();
    // Lets new streams in again, for the next play.
    void Reopen();
    // Gives an empty slot a new stream at the back of the queue; a slot still holding a stream
    // keeps it. False when the slot was not empty or the streams are closed.
    bool FillSlot(int slot);
    // Makes the stream the one the active player reads; refused (and the stream stopped) once the
    // streams are closed.
    bool MakeCurrent(const StreamPtr& stream);
    // Sets (or with null, forgets) the current stream whether or not the streams are closed.
    void SetCurrent(StreamPtr stream);
    StreamPtr SlotStream(int slot);
    // Takes the slot's stream out of the slot; the queue keeps it.
    StreamPtr TakeSlot(int slot);
    // Empties the slot when it still holds `stream`.
    void ReleaseSlot(int slot, const StreamPtr& stream);
    // Takes the stream of a lost segment out of its slot, and out of the queue unless the active
    // player reads it (then *isCurrent is set).
    StreamPtr TakeLostSlot(int slot, bool* isCurrent);
    // The stream the active player reads cut a sample table while its header was read.
    bool CurrentStreamIndexCut();
    // Where the header whose tables the current stream cut ends; 0 when not known.
    std::int64_t CurrentStreamHeaderEnd();
    // The stream the active player reads has all its data (its end was pushed).
    bool CurrentStreamComplete();
    int GetQueueCount();
    // Bytes queued for the players; 0 while the current stream is empty but not ended.
    std::int64_t GetQueuedBytes();

private:
    StreamPtr NewMemStream();

    CMsgListener* const m_listener;
    const int m_chunks;
    CCritSecLock m_queueLock;
    std::vector<StreamPtr> m_queue;
    StreamPtr m_slots[2];
    StreamPtr m_currentStream;
    bool m_streamsClosed = false;
};

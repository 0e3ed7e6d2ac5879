#pragma once
// The wake-up line of the flow flags: the synchroniser wakes whoever owns the flags it sets,
// without knowing the media source; a running source enters itself as their owner.
#include <atomic>
#include <chrono>
#include <cstdint>

class CSourceWaker;

// The synchroniser's side of the flow flags. After it sets one it wakes the source that owns
// them; when the picture it holds (or a stalled sound) falls due at a known moment, it asks that
// source to come back then. Nothing happens when no running source owns the flags: a
// synchroniser may outlive its source.
void WakeFlowFlagsOwner(const std::atomic<std::int32_t>* flags);
void WakeFlowFlagsOwnerAt(const std::atomic<std::int32_t>* flags, std::chrono::steady_clock::time_point due);

// Enters a waker as the owner of flow flags for its own life: the wakes above reach it until it
// ends. A media source owns its flags this way while its decode loop runs.
class CFlowFlagsOwner {
public:
    CFlowFlagsOwner(const std::atomic<std::int32_t>* flags, CSourceWaker& waker);
    ~CFlowFlagsOwner();
    CFlowFlagsOwner(const CFlowFlagsOwner&) = delete;
    CFlowFlagsOwner& operator=(const CFlowFlagsOwner&) = delete;

private:
    const std::atomic<std::int32_t>* const m_flags;
    CSourceWaker* const m_waker;
};

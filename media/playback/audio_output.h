#pragma once
// The sound output of a play and its clock: the synchroniser writes 16-bit PCM blocks and reads
// the played position, which paces the pictures.
#include <cstdint>
#include <optional>
#include <vector>

using PcmBuffer = std::vector<std::uint8_t>;

class CAudioOutput {
public:
    virtual ~CAudioOutput() = default;
    virtual void Close() = 0;
    // bufferSeconds is not used; maxQueued is how many buffers are collected before playing.
    virtual bool Open(int sampleRate, int channels, int bitsPerSample, double bufferSeconds,
                      int maxQueued) = 0;
    // Buffers handed to the device and not yet reclaimed.
    virtual int GetQueuedCount() = 0;
    // Takes the block; true while more buffers may be written.
    virtual bool Write(PcmBuffer data, int timeMs) = 0;
    // Takes back the buffers the device has finished.
    virtual void Reclaim() = 0;
    // Played position in ms: the clock that paces the pictures.
    virtual int GetPosition() = 0;
    // The time of the sound being heard, in ms: the played position, but never past the end of
    // the sound written. Nothing until the device has started playing since the open or the last
    // flush (the first buffers are still being collected).
    virtual std::optional<int> GetPlayedPosition() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // Drops everything queued (a seek); the clock restarts from the next written buffer.
    virtual void Flush() = 0;
    // Starts playing what is collected without waiting for more (end of input); only while
    // collecting.
    virtual void StartPrebuffered() = 0;
    // The source has ended: once the sound queued has played, the clock stands at its end
    // instead of running on in silence, until the next buffer written (a live play's next
    // segment) starts it again from that buffer's time.
    virtual void HoldClockAtSoundEnd() = 0;
};

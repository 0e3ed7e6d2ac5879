#pragma once
// The audio output over the wave-out device. Every operation takes the output's lock; the
// device's buffer-done callback only tells the listener (MSG_AUDIO_DONE), without the lock, so the
// listener may call straight back in. When the device cannot be opened or fails, the output moves
// to the null device, which consumes at real time, so the play goes on without sound rather than
// stalling.
#include <atomic>
#include <cstdint>
#include <list>

#include "media/playback/audio_output.h"
#include "platform/locks.h"
#include "port/waveout/waveout.h"
#include "port/win32/types.h"

class CMsgListener;

class CWaveAudioOutput : public CAudioOutput {
public:
    enum State : int { Created = 0, Opened = 1, Prebuffering = 2, Paused = 3, Playing = 4, Flushed = 5, Closed = 6 };

    CWaveAudioOutput(HWND notifyWindow, CMsgListener* listener);
    ~CWaveAudioOutput() override;
    CWaveAudioOutput(const CWaveAudioOutput&) = delete;
    CWaveAudioOutput& operator=(const CWaveAudioOutput&) = delete;

    void Close() override;
    bool Open(int sampleRate, int channels, int bitsPerSample, double bufferSeconds,
              int maxQueued) override;
    int GetQueuedCount() override;
    bool Write(PcmBuffer data, int timeMs) override;
    void Reclaim() override;
    int GetPosition() override;
    std::optional<int> GetPlayedPosition() override;
    void Pause() override;
    void Resume() override;
    void Flush() override;
    void StartPrebuffered() override;
    void HoldClockAtSoundEnd() override;

    State GetState();
    int MaxQueued();
    // Bytes the device accepted since the output was created.
    std::uint64_t BytesWritten() const { return m_bytesWritten; }

private:
    struct Buffer {
        WAVEHDR header{};
        PcmBuffer data;
        int timeMs = 0;
    };

    static void WaveOutCallback(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR,
                                DWORD_PTR);
    bool OpenDevice(UINT deviceId);
    bool MoveToNullDevice();
    void ReclaimLocked();
    void ReleaseAllLocked();
    std::int64_t PositionLocked() const;
    void StartClockAtOldest();
    void StartPlaying();
    bool WriteToDevice(Buffer& buffer);

    CMsgListener* const m_listener;
    CCritSecLock m_lock;
    std::list<Buffer> m_buffers;  // in device order; a list keeps each header where the device saw it
    HWAVEOUT m_device = nullptr;
    bool m_onNullDevice = false;
    bool m_rebasePending = false;
    int m_clockBase = 0;
    DWORD m_clockStart = 0;
    bool m_clockRunning = false;
    // The device has played since the open or the last flush: the clock tells what is heard.
    bool m_played = false;
    // Where the sound written so far ends (ms).
    std::int64_t m_writtenEndMs = 0;
    // The clock stops at m_writtenEndMs until the next buffer is written.
    bool m_holdAtSoundEnd = false;
    int m_maxQueued = 0;
    int m_channels = 0;
    int m_sampleRate = 0;
    int m_bitsPerSample = 0;
    State m_state = Created;
    std::atomic<std::uint64_t> m_bytesWritten{0};
};

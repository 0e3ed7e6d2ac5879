#pragma once
// What the platform's wave-out calls cannot say: which backend plays the sound, driving the
// manual device by hand, one-shot faults, and a look into an open device. For the program's
// settings, the developer tools and tests.
#include <cstddef>
#include <optional>

#include "port/waveout/waveout.h"

namespace port {

enum class WaveBackendKind {
    FromEnvironment,  // TOVALU_AUDIO = null | sdl | manual; sdl when unset
    Sdl,              // real playback; falls back to Null when no SDL audio device opens
    Null,             // consumes at real time from the steady clock, plays nothing
    Manual,           // consumes only when told to (ManualWaveOutConsume, ManualWaveOutCompleteNext)
};

// A device id for waveOutOpen that always opens the null device, whatever the backend choice:
// where a player falls back when the real device fails.
constexpr UINT kNullWaveDeviceId = 1;

// The backend that later opens use (device 0 and WAVE_MAPPER); devices already open keep theirs.
void SetWaveBackend(WaveBackendKind kind);
// The choice as it stands now, with FromEnvironment resolved.
WaveBackendKind ResolvedWaveBackend();

// Readies the sound system ahead of the first open, from any thread: while SDL is the choice,
// its audio subsystem starts (driver libraries, sound server connection) and stays started for
// the run, so the first play does not wait for it. Nothing for the other backends, nor once no
// SDL device opened. True when SDL's audio subsystem runs afterwards.
bool PrepareWaveOutput();

// Sets the backend for the life of a scope (tests), then restores the previous choice.
class ScopedWaveBackend {
public:
    explicit ScopedWaveBackend(WaveBackendKind kind);
    ~ScopedWaveBackend();
    ScopedWaveBackend(const ScopedWaveBackend&) = delete;
    ScopedWaveBackend& operator=(const ScopedWaveBackend&) = delete;

private:
    WaveBackendKind m_previous;
};

// The backend an open device really uses (Null after a fallback); empty for a closed handle.
std::optional<WaveBackendKind> WaveBackendOf(HWAVEOUT device);

// The device opened last, or null; lets a test reach the device that the code under test opened.
HWAVEOUT LastOpenedWaveOut();

// Introspection of an open device; false / 0 for a closed handle.
bool WaveOutIsOpen(HWAVEOUT device);
bool WaveOutIsPaused(HWAVEOUT device);
std::size_t WaveOutQueuedCount(HWAVEOUT device);
// Bytes the backend has taken from written headers since the open or the last reset.
std::size_t WaveOutPlayedBytes(HWAVEOUT device);

// Manual backend: consumes up to `bytes` of the queued headers in order (nothing while paused),
// completing each header that is used up. Returns the bytes consumed.
std::size_t ManualWaveOutConsume(HWAVEOUT device, std::size_t bytes);
// Manual backend: consumes the rest of the oldest queued header. False when none is queued or the
// device is paused.
bool ManualWaveOutCompleteNext(HWAVEOUT device);

// Waits until no callback of a closed device is still running (a close does not wait for one, as
// it may be blocked on a lock the closer holds). Call it before freeing what callbacks use, holding
// no lock they take; never from a callback.
void WaitForWaveOutCallbacks();

// Makes the next call of that kind (any device) fail with the result, once.
enum class WaveOutCall { Open, Prepare, Write };
void FailNextWaveOutCall(WaveOutCall call, MMRESULT result);

}  // namespace port

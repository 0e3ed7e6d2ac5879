#pragma once
// The sound sinks behind an open wave-out device. A backend pulls bytes from the device's queue
// core at its own pace; the queue does the ordering, completion and reporting.
#include <memory>
#include <string>

#include "port/waveout/control.h"
#include "port/waveout/wave_queue.h"

namespace port::waveout {

// Volumes as the platform writes them: left channel in the low word, right in the high word.
struct VolumeSource {
    const std::atomic<DWORD>* stream = nullptr;  // the open device's own volume
    const std::atomic<DWORD>* device = nullptr;  // the output device's volume
};

class WaveBackend {
public:
    virtual ~WaveBackend() = default;
    // Starts pulling from the queue. False (with the reason) when the sink cannot open.
    virtual bool Start(const WAVEFORMATEX& format, WaveQueue& queue, VolumeSource volume,
                       std::string& failure) = 0;
    // Stops pulling; after it returns the backend never touches the queue again.
    virtual void Stop() = 0;
};

std::unique_ptr<WaveBackend> MakeNullBackend();
std::unique_ptr<WaveBackend> MakeSdlBackend();
// Starts SDL's audio subsystem once and keeps it started for the run; false when it cannot start.
bool KeepSdlAudioStarted();
// Pulls nothing by itself: tests drive the queue through the manual calls.
std::unique_ptr<WaveBackend> MakeManualBackend();

}  // namespace port::waveout

#pragma once
// The table of open wave-out devices: a handle is an id into it, so a stale handle is refused
// rather than followed. Each entry owns the device's queue core, its backend and the thread that
// reports finished headers.
#include <atomic>
#include <memory>
#include <thread>

#include "port/waveout/backend.h"
#include "port/waveout/control.h"
#include "port/waveout/wave_queue.h"

namespace port::waveout {

constexpr DWORD kFullVolume = 0xFFFFFFFF;

class OpenDevice {
public:
    explicit OpenDevice(std::size_t blockAlign) : queue(std::make_shared<WaveQueue>(blockAlign)) {}
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;
    ~OpenDevice();

    void StartCallbackThread(HWAVEOUT handle, WAVEOUTPROC callback, DWORD_PTR instance);
    // After a successful queue close: stops the backend and lets the callback thread go.
    void Shutdown(bool callbackRunning);

    std::atomic<DWORD> volume{kFullVolume};
    std::shared_ptr<WaveQueue> queue;
    std::unique_ptr<WaveBackend> backend;
    WaveBackendKind kind = WaveBackendKind::Null;
    std::thread callbackThread;
};

// Adds the device; answers its new handle.
HWAVEOUT RegisterDevice(std::shared_ptr<OpenDevice> device);
std::shared_ptr<OpenDevice> FindDevice(HWAVEOUT handle);
void ForgetDevice(HWAVEOUT handle);
// The output device's own volume (device id 0).
std::atomic<DWORD>& OutputDeviceVolume();
// Callback threads a close left running: waits for those of other threads.
void WaitForLeftCallbackThreads();

// Backend choice (backend_choice.cpp): starts the chosen backend for the device, falling back to
// the null device when SDL has none. False when not even that starts.
bool StartBackend(OpenDevice& device, const WAVEFORMATEX& format, UINT deviceId);
// One-shot faults (control.cpp): the injected result for this call, or MMSYSERR_NOERROR.
MMRESULT TakeInjectedFault(WaveOutCall call);
void NoteOpened(HWAVEOUT handle);

}  // namespace port::waveout

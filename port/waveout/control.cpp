// The look into open devices, the manual backend's controls and the one-shot faults.
#include "port/waveout/control.h"

#include <atomic>

#include "port/waveout/open_device.h"

namespace port {
namespace {

// Answers questions about a device by looking its handle up in the table and holding the shared
// pointer for the call, so a close on another thread cannot free the device meanwhile. A handle
// not in the table gives an empty, false or zero answer. Beside that lookup stand the last noted
// handle and one pending fault for each kind of call.
std::atomic<HWAVEOUT> g_lastOpened{nullptr};
// Indexed by WaveOutCall, so a new enumerator needs another slot.
std::atomic<MMRESULT> g_failNext[3] = {0, 0, 0};

}  // namespace

namespace waveout {

MMRESULT TakeInjectedFault(WaveOutCall call)
{
    // Reads and clears in one step, so two threads cannot both take the same fault.
    return g_failNext[static_cast<int>(call)].exchange(MMSYSERR_NOERROR);
}

void NoteOpened(HWAVEOUT handle)
{
    g_lastOpened = handle;
}

}  // namespace waveout

using waveout::FindDevice;

std::optional<WaveBackendKind> WaveBackendOf(HWAVEOUT device)
{
    const auto open = FindDevice(device);
    if (!open)
        return std::nullopt;
    return open->kind;
}

HWAVEOUT LastOpenedWaveOut()
{
    return g_lastOpened;
}

bool WaveOutIsOpen(HWAVEOUT device)
{
    return FindDevice(device) != nullptr;
}

bool WaveOutIsPaused(HWAVEOUT device)
{
    const auto open = FindDevice(device);
    return open && open->queue->IsPaused();
}

std::size_t WaveOutQueuedCount(HWAVEOUT device)
{
    const auto open = FindDevice(device);
    return open ? open->queue->QueuedCount() : 0;
}

std::size_t WaveOutPlayedBytes(HWAVEOUT device)
{
    const auto open = FindDevice(device);
    return open ? open->queue->PlayedBytes() : 0;
}

std::size_t ManualWaveOutConsume(HWAVEOUT device, std::size_t bytes)
{
    const auto open = FindDevice(device);
    if (!open || open->kind != WaveBackendKind::Manual)
        return 0;
    // The null destination takes bytes without copying them out.
    return open->queue->Pull(nullptr, bytes);
}

bool ManualWaveOutCompleteNext(HWAVEOUT device)
{
    const auto open = FindDevice(device);
    return open && open->kind == WaveBackendKind::Manual && open->queue->CompleteFront();
}

void WaitForWaveOutCallbacks()
{
    waveout::WaitForLeftCallbackThreads();
}

void FailNextWaveOutCall(WaveOutCall call, MMRESULT result)
{
    // A fault not yet taken is replaced, and MMSYSERR_NOERROR cancels it.
    g_failNext[static_cast<int>(call)] = result;
}

}  // namespace port

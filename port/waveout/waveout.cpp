/*
 * Checks the arguments of each wave-out call, finds the open device behind the handle and hands
 * the work to that device's queue. Opening builds the device, starts its backend and registers it
 * before the caller gets a handle; closing goes the other way, starting with the queue. Injected
 * faults are asked for only after the argument checks, so a call refused for its arguments never
 * reaches them.
 */
#include "port/waveout/waveout.h"

#include <memory>

#include "port/waveout/control.h"
#include "port/waveout/open_device.h"

namespace {

// Cuts the callback mode out of the open flags: 0x00030001 gives 0x00030000, CALLBACK_FUNCTION,
// with the WAVE_FORMAT_QUERY bit left out.
constexpr DWORD kCallbackTypeMask = 0x00070000;

// A null handle counts as device id 0, so the volume calls accept it instead of answering
// MMSYSERR_INVALHANDLE.
bool IsDeviceId(HWAVEOUT handle)
{
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    return value == 0 || value == WAVE_MAPPER;
}

// The derived fields must agree with the basic ones: 2 channels of 16 bits at 44100 Hz need a
// block of 2 * 16 / 8 = 4 bytes and 176400 bytes a second. cbSize is not looked at.
MMRESULT CheckFormat(const WAVEFORMATEX& format)
{
    const bool supported = format.wFormatTag == WAVE_FORMAT_PCM &&
                           (format.nChannels == 1 || format.nChannels == 2) &&
                           (format.wBitsPerSample == 8 || format.wBitsPerSample == 16) &&
                           format.nSamplesPerSec >= 1000 && format.nSamplesPerSec <= 192000;
    if (!supported)
        return WAVERR_BADFORMAT;
    const DWORD blockAlign = format.nChannels * format.wBitsPerSample / 8u;
    if (format.nBlockAlign != blockAlign || format.nAvgBytesPerSec != format.nSamplesPerSec * blockAlign)
        return WAVERR_BADFORMAT;
    return MMSYSERR_NOERROR;
}

}  // namespace

using namespace port;
using namespace port::waveout;

MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, const WAVEFORMATEX* format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
{
    if (!format)
        return MMSYSERR_INVALPARAM;
    if (deviceId != 0 && deviceId != WAVE_MAPPER && deviceId != kNullWaveDeviceId)
        return MMSYSERR_BADDEVICEID;
    const DWORD callbackType = flags & kCallbackTypeMask;
    if (callbackType != CALLBACK_NULL && callbackType != CALLBACK_FUNCTION)
        return MMSYSERR_NOTSUPPORTED;
    if (callbackType == CALLBACK_FUNCTION && callback == 0)
        return MMSYSERR_INVALPARAM;
    if (const MMRESULT bad = CheckFormat(*format))
        return bad;
    // A query ends here, before the device pointer is needed and before anything is started.
    if (flags & WAVE_FORMAT_QUERY)
        return MMSYSERR_NOERROR;
    if (!device)
        return MMSYSERR_INVALPARAM;
    if (const MMRESULT fault = TakeInjectedFault(WaveOutCall::Open))
        return fault;

    auto open = std::make_shared<OpenDevice>(format->nBlockAlign);
    // On failure no handle has been registered yet and *device is left as it was.
    if (!StartBackend(*open, *format, deviceId))
        return MMSYSERR_NODRIVER;
    // The callback thread is given the handle, so registration has to come before its start.
    const HWAVEOUT handle = RegisterDevice(open);
    if (callbackType == CALLBACK_FUNCTION)
        open->StartCallbackThread(handle, reinterpret_cast<WAVEOUTPROC>(callback), instance);
    *device = handle;
    NoteOpened(handle);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT device)
{
    const auto open = FindDevice(device);
    if (!open)
        return MMSYSERR_INVALHANDLE;
    bool callbackRunning = false;
    // A refusal leaves the handle registered and usable. Of two closes racing on one handle, the
    // queue lets just one through, so Shutdown below is not reached twice.
    if (const MMRESULT refused = open->queue->Close(/*force=*/false, callbackRunning))
        return refused;
    ForgetDevice(device);
    open->Shutdown(callbackRunning);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize)
{
    if (!FindDevice(device))
        return MMSYSERR_INVALHANDLE;
    // A null lpData is refused here; waveOutWrite does not test for it and relies on
    // WHDR_PREPARED.
    if (!header || headerSize != sizeof(WAVEHDR) || !header->lpData)
        return MMSYSERR_INVALPARAM;
    if (const MMRESULT fault = TakeInjectedFault(WaveOutCall::Prepare))
        return fault;
    waveout::SetHeaderFlags(*header, WHDR_PREPARED, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize)
{
    const auto open = FindDevice(device);
    if (!open)
        return MMSYSERR_INVALHANDLE;
    if (!header || headerSize != sizeof(WAVEHDR))
        return MMSYSERR_INVALPARAM;
    return open->queue->Unprepare(header);
}

MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT headerSize)
{
    const auto open = FindDevice(device);
    if (!open)
        return MMSYSERR_INVALHANDLE;
    if (!header || headerSize != sizeof(WAVEHDR))
        return MMSYSERR_INVALPARAM;
    if (const MMRESULT fault = TakeInjectedFault(WaveOutCall::Write))
        return fault;
    // The header's own state is judged inside the queue, under its lock, so two writes of one
    // header to this device cannot both pass.
    return open->queue->Write(header);
}

MMRESULT waveOutPause(HWAVEOUT device)
{
    const auto open = FindDevice(device);
    if (!open)
        return MMSYSERR_INVALHANDLE;
    // The queued headers and the position in the front one are kept, so waveOutRestart goes on
    // from the same byte.
    open->queue->SetPaused(true);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutRestart(HWAVEOUT device)
{
    const auto open = FindDevice(device);
    if (!open)
        return MMSYSERR_INVALHANDLE;
    open->queue->SetPaused(false);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT device)
{
    const auto open = FindDevice(device);
    if (!open)
        return MMSYSERR_INVALHANDLE;
    // Does not lift a pause: sound written afterwards waits for waveOutRestart.
    open->queue->Reset();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetVolume(HWAVEOUT device, DWORD* volume)
{
    if (!volume)
        return MMSYSERR_INVALPARAM;
    // Ids are sorted out before the lookup, which is meant for handles of open devices.
    if (IsDeviceId(device)) {
        *volume = OutputDeviceVolume();
        return MMSYSERR_NOERROR;
    }
    const auto open = FindDevice(device);
    if (!open)
        return MMSYSERR_INVALHANDLE;
    *volume = open->volume;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume)
{
    if (IsDeviceId(device)) {
        // Sets the device's volume only; the volume stored with each open stream is not written
        // here.
        OutputDeviceVolume() = volume;
        return MMSYSERR_NOERROR;
    }
    const auto open = FindDevice(device);
    if (!open)
        return MMSYSERR_INVALHANDLE;
    open->volume = volume;
    return MMSYSERR_NOERROR;
}

#pragma once
// The wave-out audio device with the handset platform's calls, names and result codes.
//
// One output device (id 0; WAVE_MAPPER means it too; control.h adds the null device as id 1). An open device plays 8- or 16-bit PCM from
// the headers written to it, in order. Each finished header is marked WHDR_DONE and reported once
// as MM_WOM_DONE to the callback function, on a callback thread of the device's own, with no lock
// of the device held: the callback may call back in (write, unprepare, reset, close).
// waveOutReset is synchronous: when it returns every queued header is marked done and out of the
// device; their MM_WOM_DONE reports follow on the callback thread. waveOutClose fails with
// WAVERR_STILLPLAYING while headers are queued; after it returns no callback starts (one already
// running is not waited for, since it may be blocked on a lock the closing thread holds;
// port::WaitForWaveOutCallbacks in control.h waits for it).
// Only MM_WOM_DONE is reported; CALLBACK_NULL and CALLBACK_FUNCTION are the supported modes.
//
// The device's dwFlags writes are atomic; a caller polling WHDR_DONE from a thread other than the
// callback thread should read them with WaveHeaderFlags.
#include <atomic>
#include <cstdint>

#include "port/win32/types.h"

using DWORD_PTR = std::uintptr_t;
using MMRESULT = UINT;

struct HWAVEOUT__;
using HWAVEOUT = HWAVEOUT__*;
using LPHWAVEOUT = HWAVEOUT*;

constexpr UINT WAVE_MAPPER = static_cast<UINT>(-1);

constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;
constexpr DWORD WAVE_FORMAT_QUERY = 0x00000001;

constexpr UINT MM_WOM_OPEN = 0x3BB;
constexpr UINT MM_WOM_CLOSE = 0x3BC;
constexpr UINT MM_WOM_DONE = 0x3BD;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

constexpr DWORD WHDR_DONE = 0x00000001;
constexpr DWORD WHDR_PREPARED = 0x00000002;
constexpr DWORD WHDR_BEGINLOOP = 0x00000004;
constexpr DWORD WHDR_ENDLOOP = 0x00000008;
constexpr DWORD WHDR_INQUEUE = 0x00000010;

constexpr WORD WAVE_FORMAT_PCM = 1;

struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};

struct WAVEHDR {
    char* lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    WAVEHDR* lpNext;
    DWORD_PTR reserved;
};
using PWAVEHDR = WAVEHDR*;
using LPWAVEHDR = WAVEHDR*;

// (device, message, instance data, parameter 1 = the WAVEHDR* for MM_WOM_DONE, parameter 2)
using WAVEOUTPROC = void (*)(HWAVEOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, const WAVEFORMATEX* format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT waveOutClose(HWAVEOUT device);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize);
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize);
MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT headerSize);
MMRESULT waveOutPause(HWAVEOUT device);
MMRESULT waveOutRestart(HWAVEOUT device);
MMRESULT waveOutReset(HWAVEOUT device);
// The device may be an open handle (that stream's volume) or a device id cast to HWAVEOUT (the
// device's volume). Left channel in the low word, right in the high word; 0xFFFFFFFF at start.
MMRESULT waveOutGetVolume(HWAVEOUT device, DWORD* volume);
MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume);

// The typed form of the open, so callers need no cast of their callback.
inline MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, const WAVEFORMATEX* format,
                            WAVEOUTPROC callback, DWORD_PTR instance, DWORD flags)
{
    return waveOutOpen(device, deviceId, format, reinterpret_cast<DWORD_PTR>(callback), instance,
                       flags);
}

// Reads a header's flags as the device writes them: atomically.
inline DWORD WaveHeaderFlags(const WAVEHDR& header)
{
    // atomic_ref needs a mutable object; the load does not write.
    return std::atomic_ref<DWORD>(const_cast<DWORD&>(header.dwFlags)).load(std::memory_order_acquire);
}

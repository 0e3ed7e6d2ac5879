// Which backend plays an open device, and the fallback from SDL to the null device.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "port/waveout/open_device.h"
#include "port/win32/never_destroyed.h"

namespace port {
namespace {

// Keeps one process-wide choice, which SetWaveBackend and ScopedWaveBackend write and
// ResolvedWaveBackend reads, asking the environment when no kind is set. StartBackend turns that
// choice into a backend, starts it on the device's queue and puts the null backend in its place
// when the start fails. A failed SDL start is remembered with the driver setting it happened
// under, so StartBackend and PrepareWaveOutput pass SDL by until that setting changes.
std::atomic<WaveBackendKind> g_backendChoice{WaveBackendKind::FromEnvironment};
std::atomic<bool> g_fallbackNoticeGiven{false};

// SDL's driver setting under which no device opened: later opens skip SDL (and its driver's
// complaints on stderr) while the setting stays the same.
struct SdlFailure {
    std::mutex mutex;
    // Holds no value until SDL first fails, so before then SdlKnownToFail is false under every
    // setting.
    std::optional<std::string> driverSetting;
};

SdlFailure& TheSdlFailure()
{
    static NeverDestroyed<SdlFailure> failure;
    return failure.Get();
}

std::string SdlDriverSetting()
{
    const char* value = std::getenv("SDL_AUDIODRIVER");
    return value ? value : "";
}

bool SdlKnownToFail()
{
    auto& failure = TheSdlFailure();
    std::lock_guard lock(failure.mutex);
    return failure.driverSetting == SdlDriverSetting();
}

void RememberSdlFailure()
{
    auto& failure = TheSdlFailure();
    std::lock_guard lock(failure.mutex);
    failure.driverSetting = SdlDriverSetting();
}

void NoteFallbackOnce(const std::string& reason)
{
    // The exchange lets one caller print, even when two opens fall back at the same moment.
    if (!g_fallbackNoticeGiven.exchange(true))
        std::fprintf(stderr, "waveout: no SDL audio device (%s); playing to the null device\n", reason.c_str());
}

std::unique_ptr<waveout::WaveBackend> MakeBackend(WaveBackendKind kind)
{
    switch (kind) {
    case WaveBackendKind::Sdl: return waveout::MakeSdlBackend();
    case WaveBackendKind::Manual: return waveout::MakeManualBackend();
    default: return waveout::MakeNullBackend();
    }
}

}  // namespace

void SetWaveBackend(WaveBackendKind kind)
{
    g_backendChoice = kind;
}

WaveBackendKind ResolvedWaveBackend()
{
    const WaveBackendKind choice = g_backendChoice;
    if (choice != WaveBackendKind::FromEnvironment)
        return choice;
    const char* value = std::getenv("TOVALU_AUDIO");
    const std::string_view name = value ? value : "";
    if (name == "null")
        return WaveBackendKind::Null;
    if (name == "manual")
        return WaveBackendKind::Manual;
    // An unset variable and an unrecognised name both end here, so a misspelt name selects SDL.
    return WaveBackendKind::Sdl;
}

bool PrepareWaveOutput()
{
    if (ResolvedWaveBackend() != WaveBackendKind::Sdl || SdlKnownToFail())
        return false;
    return waveout::KeepSdlAudioStarted();
}

ScopedWaveBackend::ScopedWaveBackend(WaveBackendKind kind) : m_previous(g_backendChoice.exchange(kind)) {}

ScopedWaveBackend::~ScopedWaveBackend()
{
    // Overwrites a SetWaveBackend made inside the scope; nested scopes must end in reverse order
    // to restore the right choice.
    g_backendChoice = m_previous;
}

namespace waveout {

bool StartBackend(OpenDevice& device, const WAVEFORMATEX& format, UINT deviceId)
{
    device.kind = deviceId == kNullWaveDeviceId ? WaveBackendKind::Null : ResolvedWaveBackend();
    // The kind is corrected before the backend is made, because WaveBackendOf reports it and the
    // manual controls check it.
    if (device.kind == WaveBackendKind::Sdl && SdlKnownToFail())
        device.kind = WaveBackendKind::Null;
    device.backend = MakeBackend(device.kind);
    // The backend gets pointers, so a volume changed during play still takes effect; the device
    // must therefore outlive the backend's pulling.
    const VolumeSource volume{&device.volume, &OutputDeviceVolume()};
    std::string failure;
    if (device.backend->Start(format, *device.queue, volume, failure))
        return true;
    if (device.kind == WaveBackendKind::Sdl)
        RememberSdlFailure();
    NoteFallbackOnce(failure);
    device.kind = WaveBackendKind::Null;
    device.backend = MakeNullBackend();
    return device.backend->Start(format, *device.queue, volume, failure);
}

}  // namespace waveout
}  // namespace port

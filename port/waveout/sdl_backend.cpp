#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "port/deferred/deferred_library.h"
#include "port/waveout/backend.h"
#include "port/waveout/volume_gain.h"
#include "port/win32/never_destroyed.h"

namespace port::waveout {
namespace {

// SDL's subsystem start and stop are not safe to call from two threads at once.
std::mutex& SdlInitMutex()
{
    static std::mutex mutex;
    return mutex;
}

// libasound's error handler type (alsa/error.h).
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error, const char* format, ...);

void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// Without a sound card ALSA prints its own errors (eight lines) to stderr each time SDL asks it
// for a device; the fallback notice already says what matters. ALSA's error handler is set to a
// silent one in the same libasound that SDL uses, looked up at run time so ALSA stays out of the
// build. SDL's driver order is left as it is: ALSA still plays where it is the only sound system.
class AlsaErrorsSilenced {
public:
    AlsaErrorsSilenced() : m_library(deferred::OpenShared("libasound.so.2", RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_library)
            return;
        using SetHandler = int (*)(AlsaErrorHandler);
        if (auto set = reinterpret_cast<SetHandler>(::dlsym(m_library, "snd_lib_error_set_handler")))
            set(&IgnoreAlsaError);
    }
    ~AlsaErrorsSilenced()
    {
        deferred::CloseShared(m_library);
    }
    AlsaErrorsSilenced(const AlsaErrorsSilenced&) = delete;
    AlsaErrorsSilenced& operator=(const AlsaErrorsSilenced&) = delete;

private:
    void* m_library;
};

void SilenceAlsaErrors()
{
    // Kept loaded for the run, so the silent handler stays in place between devices; never
    // unloaded at exit, where a device of SDL's may still be closing.
    static const NeverDestroyed<AlsaErrorsSilenced> silenced;
}

class SdlBackend : public WaveBackend {
public:
    ~SdlBackend() override { Stop(); }

    bool Start(const WAVEFORMATEX& format, WaveQueue& queue, VolumeSource volume,
               std::string& failure) override
    {
        m_queue = &queue;
        m_volume = volume;
        m_channels = format.nChannels;
        m_bits = format.wBitsPerSample;
        SilenceAlsaErrors();
        std::lock_guard lock(SdlInitMutex());
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            failure = SDL_GetError();
            return false;
        }
        SDL_AudioSpec wanted{};
        wanted.freq = static_cast<int>(format.nSamplesPerSec);
        wanted.format = format.wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
        wanted.channels = static_cast<Uint8>(format.nChannels);
        wanted.samples = 1024;
        wanted.callback = &SdlBackend::Fill;
        wanted.userdata = this;
        SDL_AudioSpec obtained{};
        // No changes allowed: SDL converts to whatever the hardware takes.
        m_device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
        if (m_device == 0) {
            failure = SDL_GetError();
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        m_silence = obtained.silence;
        SDL_PauseAudioDevice(m_device, 0);
        return true;
    }

    void Stop() override
    {
        if (m_device == 0)
            return;
        std::lock_guard lock(SdlInitMutex());
        // Waits for a running fill to end, so the queue is not touched afterwards.
        SDL_CloseAudioDevice(m_device);
        m_device = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

private:
    static void SDLCALL Fill(void* self, Uint8* stream, int length)
    {
        static_cast<SdlBackend*>(self)->FillStream(stream, static_cast<std::size_t>(length));
    }

    void FillStream(Uint8* stream, std::size_t length)
    {
        const std::size_t taken = m_queue->Pull(stream, length);
        std::memset(stream + taken, m_silence, length - taken);
        ApplyVolume(stream, taken);
    }

    void ApplyVolume(Uint8* stream, std::size_t bytes) const
    {
        const DWORD streamVolume = m_volume.stream ? m_volume.stream->load() : 0xFFFFFFFF;
        const DWORD deviceVolume = m_volume.device ? m_volume.device->load() : 0xFFFFFFFF;
        waveout::ApplyVolume(stream, bytes, m_bits, m_channels, streamVolume, deviceVolume);
    }

    WaveQueue* m_queue = nullptr;
    VolumeSource m_volume;
    int m_channels = 0;
    int m_bits = 16;
    Uint8 m_silence = 0;
    SDL_AudioDeviceID m_device = 0;
};

}  // namespace

std::unique_ptr<WaveBackend> MakeSdlBackend()
{
    return std::make_unique<SdlBackend>();
}

bool KeepSdlAudioStarted()
{
    // One reference to the subsystem held to the end of the run: the devices' own start and
    // stop then no longer start and stop it each time. The process's end lets it go: an exit
    // handler that quit SDL's audio could close a device under a play that has not ended.
    struct KeptStarted {
        KeptStarted()
        {
            SilenceAlsaErrors();
            std::lock_guard lock(SdlInitMutex());
            started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        }
        bool started = false;
    };
    static const NeverDestroyed<KeptStarted> kept;
    return kept.Get().started;
}

}  // namespace port::waveout

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "port/waveout/backend.h"
#include "port/waveout/volume_gain.h"

namespace port::waveout {
namespace {

// SDL's subsystem start and stop are not safe to call from two threads at once.
std::mutex& SdlInitMutex()
{
    static std::mutex mutex;
    return mutex;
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

}  // namespace port::waveout

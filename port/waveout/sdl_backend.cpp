#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "port/waveout/backend.h"

namespace port::waveout {
namespace {

// SDL's subsystem start and stop are not safe to call from two threads at once.
std::mutex& SdlInitMutex()
{
    static std::mutex mutex;
    return mutex;
}

// 0..65536 gain of one channel from a platform volume word.
std::uint32_t ChannelGain(DWORD streamVolume, DWORD deviceVolume, int shift)
{
    const std::uint32_t stream = (streamVolume >> shift) & 0xFFFF;
    const std::uint32_t device = (deviceVolume >> shift) & 0xFFFF;
    return static_cast<std::uint32_t>((std::uint64_t{stream} * device * 65536) / (65535u * 65535u));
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
        if (streamVolume == 0xFFFFFFFF && deviceVolume == 0xFFFFFFFF)
            return;
        const std::uint32_t gains[2] = {ChannelGain(streamVolume, deviceVolume, 0),
                                        ChannelGain(streamVolume, deviceVolume, 16)};
        const int channels = std::max(1, m_channels);
        if (m_bits == 8) {
            for (std::size_t i = 0; i < bytes; ++i) {
                const int centred = static_cast<int>(stream[i]) - 128;
                const std::uint32_t gain = gains[std::min<std::size_t>(i % channels, 1)];
                stream[i] = static_cast<Uint8>(128 + (centred * static_cast<int>(gain)) / 65536);
            }
            return;
        }
        for (std::size_t i = 0; i + 1 < bytes; i += 2) {
            std::int16_t sample;
            std::memcpy(&sample, stream + i, 2);
            const std::uint32_t gain = gains[std::min<std::size_t>((i / 2) % channels, 1)];
            sample = static_cast<std::int16_t>((sample * static_cast<std::int64_t>(gain)) / 65536);
            std::memcpy(stream + i, &sample, 2);
        }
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

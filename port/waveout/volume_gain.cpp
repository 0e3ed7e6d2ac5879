/*
 * Scales samples by fixed-point gains in which 65536 leaves a sample unchanged. ApplyVolume gets
 * the left and right gains from ChannelGain once per buffer, then multiplies each sample and
 * divides by 65536, rounding toward zero.
 */
#include "port/waveout/volume_gain.h"

#include <algorithm>
#include <cstring>

namespace port::waveout {

std::uint32_t ChannelGain(DWORD streamVolume, DWORD deviceVolume, int shift)
{
    const std::uint32_t stream = (streamVolume >> shift) & 0xFFFF;
    const std::uint32_t device = (deviceVolume >> shift) & 0xFFFF;
    // The product needs 64 bits. A stream word of 32768 with a full device word gives 32768, half
    // gain.
    return static_cast<std::uint32_t>((std::uint64_t{stream} * device * 65536) / (65535u * 65535u));
}

void ApplyVolume(std::uint8_t* samples, std::size_t bytes, int bitsPerSample, int channels,
                 DWORD streamVolume, DWORD deviceVolume)
{
    if (streamVolume == 0xFFFFFFFF && deviceVolume == 0xFFFFFFFF)
        return;
    const std::uint32_t gains[2] = {ChannelGain(streamVolume, deviceVolume, 0),
                                    ChannelGain(streamVolume, deviceVolume, 16)};
    const std::size_t channelCount = static_cast<std::size_t>(std::max(1, channels));
    if (bitsPerSample == 8) {
        for (std::size_t i = 0; i < bytes; ++i) {
            // Unsigned 8-bit silence is 128, so scaling works on the distance from it: 200 at gain
            // 32768 becomes 128 + 36 = 164.
            const int centred = static_cast<int>(samples[i]) - 128;
            const std::uint32_t gain = gains[std::min<std::size_t>(i % channelCount, 1)];
            samples[i] = static_cast<std::uint8_t>(128 + (centred * static_cast<int>(gain)) / 65536);
        }
        return;
    }
    // An odd last byte is left as it is.
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        std::int16_t sample;
        std::memcpy(&sample, samples + i, 2);
        const std::uint32_t gain = gains[std::min<std::size_t>((i / 2) % channelCount, 1)];
        sample = static_cast<std::int16_t>((sample * static_cast<std::int64_t>(gain)) / 65536);
        std::memcpy(samples + i, &sample, 2);
    }
}

}  // namespace port::waveout

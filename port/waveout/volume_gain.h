#pragma once
// The gain of the wave-out device: sound is scaled by the open device's own volume and by the
// output device's volume (left channel in the low word, right in the high word), as it is
// handed to the sink.
#include <cstddef>
#include <cstdint>

#include "port/win32/types.h"

namespace port::waveout {

// 0..65536 gain of one channel (shift 0: left, 16: right); 65536 when both words are full.
std::uint32_t ChannelGain(DWORD streamVolume, DWORD deviceVolume, int shift);

// Scales interleaved PCM in place: unsigned 8-bit or signed 16-bit little-endian samples. The
// first channel takes the left gain, every other channel the right one.
void ApplyVolume(std::uint8_t* samples, std::size_t bytes, int bitsPerSample, int channels,
                 DWORD streamVolume, DWORD deviceVolume);

}  // namespace port::waveout

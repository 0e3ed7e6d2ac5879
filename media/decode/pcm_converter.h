#pragma once
// Turns decoded sound of any sample format, layout and rate into the one PCM format of the
// player: interleaved signed 16-bit, at most 2 channels, at most 48 kHz (so the rate fits the
// 16-bit field of the stream information).
#include <cstdint>
#include <vector>

#include "media/decode/av_resources.h"

namespace decoding {

class CPcmConverter {
public:
    CPcmConverter() = default;
    ~CPcmConverter();
    CPcmConverter(const CPcmConverter&) = delete;
    CPcmConverter& operator=(const CPcmConverter&) = delete;

    static int OutputRate(int inputRate);
    static int OutputChannels(int inputChannels);

    // Fixes the output to the format the stream announced, so frames whose layout or rate differs
    // (a decoder that turns mono into stereo, say) still come out as announced. Until it is
    // called, the output follows each input frame.
    void SetOutputFormat(int channels, int rate);

    // Append the frame's samples to pcm; false when the frame cannot be converted.
    bool Append(const AVFrame& frame, std::vector<std::uint8_t>& pcm);
    // Append interleaved 16-bit samples (frames x channels values).
    bool AppendS16(const std::int16_t* samples, int frames, int channels, int rate,
                   std::vector<std::uint8_t>& pcm);

private:
    bool Convert(const std::uint8_t* const* planes, int frames, AVSampleFormat format,
                 const AVChannelLayout& layout, int rate, std::vector<std::uint8_t>& pcm);

    SwrPtr m_swr;
    AVSampleFormat m_inFormat = AV_SAMPLE_FMT_NONE;
    AVChannelLayout m_inLayout{};
    int m_inRate = 0;
    int m_outChannels = 0;  // 0: follow the input
    int m_outRate = 0;
};

}  // namespace decoding

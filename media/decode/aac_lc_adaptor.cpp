/*
 * Puts an ADTS header before each raw AAC packet, decodes the result and appends converted PCM to
 * the caller's vector. Opening must succeed first, as it reads from the extradata the fields that
 * every header repeats. Framed packets collect in a staging buffer, where m_staged counts the
 * valid bytes; input the decoder leaves is kept for the next call.
 */
#include "media/decode/aac_lc_adaptor.h"

#include <cstring>

namespace decoding {
namespace {

constexpr int kSampleRates[kHighestSamplingIndex + 1] = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
constexpr int kAacLcObjectType = 2;

}  // namespace

int SampleRateOfIndex(int index)
{
    return index >= 0 && index <= kHighestSamplingIndex ? kSampleRates[index] : 0;
}

bool parse_audio_specific_config(AudioSpecificConfig& config, const std::uint8_t* extradata,
                                 int size)
{
    config = AudioSpecificConfig{};
    if (!extradata || size < 2)
        return false;
    // The fields are 5, 4 and 4 bits wide, and the second straddles the bytes. 0x12 0x10 gives
    // object type 2, index 4 (44100 Hz) and 2 channels.
    const int objectType = extradata[0] >> 3;
    const int index = ((extradata[0] & 0x07) << 1) | (extradata[1] >> 7);
    const int channels = (extradata[1] >> 3) & 0x0F;
    if (objectType == 0 || index > kHighestSamplingIndex)
        return false;
    config.objectTypeMinus1 = objectType - 1;
    config.samplingIndex = index;
    config.channelConfig = channels;
    config.parsed = true;
    return true;
}

int write_adts_header(std::uint8_t* out, int rawLength, const AudioSpecificConfig& config)
{
    // The length field counts the header too and spans three bytes. With a 7-byte header, 100 raw
    // bytes give 107: 0 in out[3], 13 in out[4] and 3 in the top bits of out[5].
    const int frameLength = rawLength + kAdtsHeaderSize;
    if (rawLength < 0 || frameLength > kMaxAdtsFrameLength)
        return 0;
    const int profile = config.objectTypeMinus1 & 0x03;
    const int index = config.samplingIndex & 0x0F;
    const int channels = config.channelConfig & 0x07;
    out[0] = 0xFF;
    out[1] = 0xF1;  // MPEG-4, layer 0, no CRC
    out[2] = static_cast<std::uint8_t>((profile << 6) | (index << 2) | (channels >> 2));
    out[3] = static_cast<std::uint8_t>(((channels & 0x03) << 6) | (frameLength >> 11));
    out[4] = static_cast<std::uint8_t>((frameLength >> 3) & 0xFF);
    out[5] = static_cast<std::uint8_t>(((frameLength & 0x07) << 5) | 0x1F);  // fullness 0x7FF
    out[6] = 0xFC;
    return kAdtsHeaderSize;
}

bool CanUseAacLcAdaptor(int objectType, int sbrPresent, int channelConfig, bool hasVideo)
{
    // Only an sbrPresent of exactly 1 is refused, so an unknown state given as another value
    // passes.
    return objectType == kAacLcObjectType && sbrPresent != 1 && channelConfig >= 1 &&
           channelConfig <= 7 && hasVideo;
}

int CAacLcAdaptor::aac_open(const AVCodecParameters& params)
{
    if (!m_kit.Create())
        return -1;
    // Bytes staged under an earlier configuration must not precede the new stream.
    m_staged = 0;
    if (!params.extradata ||
        !parse_audio_specific_config(m_config, params.extradata, params.extradata_size))
        return -1;
    m_sampleRate = CPcmConverter::OutputRate(SampleRateOfIndex(m_config.samplingIndex));
    m_channels = CPcmConverter::OutputChannels(m_config.channelConfig);
    m_converter.SetOutputFormat(m_channels, m_sampleRate);
    m_open = true;
    return 0;
}

int CAacLcAdaptor::aac_decode_packet(const std::uint8_t* data, int size,
                                     std::vector<std::uint8_t>& pcm)
{
    if (size <= 0)
        return 0;
    if (!m_open)
        return -1;
    const std::size_t framed = static_cast<std::size_t>(size) + kAdtsHeaderSize;
    if (size + kAdtsHeaderSize > kMaxAdtsFrameLength || framed > m_staging.size())
        return size;  // cannot be framed: skip the packet
    // The check above ensures that the packet fits once the buffer is emptied.
    if (m_staged + framed > m_staging.size())
        m_staged = 0;  // stale bytes that never decoded: drop them rather than overflow
    write_adts_header(m_staging.data() + m_staged, size, m_config);
    std::memcpy(m_staging.data() + m_staged + kAdtsHeaderSize, data, static_cast<std::size_t>(size));
    m_staged += framed;

    const std::uint8_t* input = m_staging.data();
    int count = static_cast<int>(m_staged);
    // The decoder moves input forward and lowers count to the bytes left, which is how consumption
    // is detected.
    const int result = m_kit.Decode(&input, &count, m_samples.data(),
                                    static_cast<int>(m_samples.size()));
    const bool consumed = count < static_cast<int>(m_staged);
    // The decoder needs more data: the bytes stay staged and the packet counts as accepted, with
    // no PCM yet.
    if (result == CAacLcKit::kUnderflow && !consumed)
        return size;
    if (result != 0)
        return -1;
    if (!consumed)
        return size;
    // Keep what was left (whole frames with their headers) at the start.
    std::memmove(m_staging.data(), input, static_cast<std::size_t>(count));
    m_staged = static_cast<std::size_t>(count);
    const int channels = m_kit.LastChannels();
    // The sample total covers all channels, so 2048 samples in stereo are 1024 per channel.
    if (m_kit.LastOutputSamples() > 0 && channels > 0) {
        if (!m_converter.AppendS16(m_samples.data(), m_kit.LastOutputSamples() / channels,
                                   channels, m_kit.LastSampleRate(), pcm))
            return -1;
    }
    return size;
}

}  // namespace decoding

#include "media/decode/faad_decoder.h"

#include <neaacdec.h>

#include "media/decode/ff_globals.h"

namespace decoding {
namespace {

constexpr unsigned long kDefaultSampleRate = 44100;

}  // namespace

CFaadDecoder::~CFaadDecoder()
{
    if (m_handle)
        NeAACDecClose(m_handle);
}

int CFaadDecoder::Open(const AVCodecParameters& params)
{
    m_handle = NeAACDecOpen();
    if (!m_handle)
        return -1;
    NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(m_handle);
    config->outputFormat = FAAD_FMT_16BIT;
    config->defObjectType = LC;
    config->defSampleRate =
        params.sample_rate > 0 ? static_cast<unsigned long>(params.sample_rate) : kDefaultSampleRate;
    config->downMatrix = 1;
    NeAACDecSetConfiguration(m_handle, config);
    m_sampleRate = CPcmConverter::OutputRate(params.sample_rate);
    m_channels = CPcmConverter::OutputChannels(params.ch_layout.nb_channels);
    const int result = faac_init_mp4(params);
    // The stream is announced with this format; FAAD2 may still hand out stereo for a mono stream.
    m_converter.SetOutputFormat(m_channels, m_sampleRate);
    return result;
}

int CFaadDecoder::faac_init_mp4(const AVCodecParameters& params)
{
    if (!params.extradata || params.extradata_size <= 0)
        return 0;
    if (params.extradata_size < 2)
        return -1;  // an AudioSpecificConfig has at least two bytes
    unsigned long rate = 0;
    unsigned char channels = 0;
    const char result = NeAACDecInit2(m_handle, params.extradata,
                                      static_cast<unsigned long>(params.extradata_size), &rate,
                                      &channels);
    if (result < 0)
        return result;
    m_sampleRate = CPcmConverter::OutputRate(static_cast<int>(rate));
    // FAAD2 answers two channels for a mono stream (it may add parametric stereo); the stream's
    // own count holds when it is known, and the converter folds FAAD2's stereo back to it.
    m_channels = CPcmConverter::OutputChannels(params.ch_layout.nb_channels > 0 ? params.ch_layout.nb_channels
                                                                                : channels);
    m_initialised = true;

    mp4AudioSpecificConfig config{};
    if (NeAACDecAudioSpecificConfig(params.extradata,
                                    static_cast<unsigned long>(params.extradata_size),
                                    &config) == 0) {
        ff_globals()->aac_sbr_present = static_cast<signed char>(config.sbr_present_flag);
        ff_globals()->aac_object_type = config.objectTypeIndex;
    }
    return 0;
}

int CFaadDecoder::Decode(const std::uint8_t* data, int size, std::vector<std::uint8_t>& pcm)
{
    if (size <= 0)
        return 0;
    if (!m_handle)
        return -1;
    auto* input = const_cast<unsigned char*>(data);
    if (!m_initialised) {
        unsigned long rate = 0;
        unsigned char channels = 0;
        if (NeAACDecInit(m_handle, input, static_cast<unsigned long>(size), &rate, &channels) < 0)
            return -1;
        // Keep the format already announced; the converter adapts what FAAD2 hands out.
        if (m_sampleRate <= 0 || m_channels <= 0) {
            m_sampleRate = CPcmConverter::OutputRate(static_cast<int>(rate));
            m_channels = CPcmConverter::OutputChannels(channels);
            m_converter.SetOutputFormat(m_channels, m_sampleRate);
        }
        m_initialised = true;
    }
    NeAACDecFrameInfo info{};
    void* samples = NeAACDecDecode(m_handle, &info, input, static_cast<unsigned long>(size));
    if (info.error > 0)
        return -static_cast<int>(info.error);
    if (samples && info.samples > 0 && info.channels > 0) {
        const int frames = static_cast<int>(info.samples / info.channels);
        if (!m_converter.AppendS16(static_cast<const std::int16_t*>(samples), frames,
                                   info.channels, static_cast<int>(info.samplerate), pcm))
            return -1;
    }
    // Consuming nothing would stall the caller on the same bytes: count the packet as used.
    if (info.bytesconsumed == 0 || info.bytesconsumed > static_cast<unsigned long>(size))
        return size;
    return static_cast<int>(info.bytesconsumed);
}

}  // namespace decoding

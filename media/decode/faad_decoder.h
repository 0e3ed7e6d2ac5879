#pragma once
// The "aac" decoder of the codec table: FAAD2 (LC and SBR) on raw access units. Opening from an
// AudioSpecificConfig publishes the stream's SBR-present flag and object type in FFGlobals, from
// which the media source decides whether to use the AAC-LC adaptor instead.
#include "media/decode/decoder.h"
#include "media/decode/pcm_converter.h"

namespace decoding {

class CFaadDecoder : public CAudioDecoder {
public:
    CFaadDecoder() = default;
    ~CFaadDecoder() override;
    CFaadDecoder(const CFaadDecoder&) = delete;
    CFaadDecoder& operator=(const CFaadDecoder&) = delete;

    const char* Name() const override { return "aac"; }
    int Open(const AVCodecParameters& params) override;
    int Decode(const std::uint8_t* data, int size, std::vector<std::uint8_t>& pcm) override;
    void Flush() override {}
    int SampleRate() const override { return m_sampleRate; }
    int Channels() const override { return m_channels; }

private:
    int faac_init_mp4(const AVCodecParameters& params);

    void* m_handle = nullptr;
    bool m_initialised = false;
    int m_sampleRate = 0;
    int m_channels = 0;
    CPcmConverter m_converter;
};

}  // namespace decoding

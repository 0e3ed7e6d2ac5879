#pragma once
// The second "aac" record: feeds the AAC-LC kit, which wants ADTS frames, with the raw access
// units of MP4 and FLV files by writing a 7-byte ADTS header in front of each. The media source
// installs it in place of FAAD2 for plain AAC-LC streams (see CanUseAacLcAdaptor).
#include <array>
#include <cstddef>
#include <cstdint>

#include "media/decode/aac_lc_kit.h"
#include "media/decode/decoder.h"
#include "media/decode/pcm_converter.h"

namespace decoding {

inline constexpr int kAdtsHeaderSize = 7;
// The ADTS frame length field has 13 bits and counts the header.
inline constexpr int kMaxAdtsFrameLength = (1 << 13) - 1;
inline constexpr int kHighestSamplingIndex = 11;

struct AudioSpecificConfig {
    bool parsed = false;
    int objectTypeMinus1 = 0;
    int samplingIndex = 0;
    int channelConfig = 0;
};

// Reads object type, sampling-frequency index and channel configuration (no escape values).
// False for fewer than 2 bytes or a sampling index above 11.
bool parse_audio_specific_config(AudioSpecificConfig& config, const std::uint8_t* extradata,
                                 int size);
// Writes the ADTS header of a raw frame of rawLength bytes; answers 7, or 0 when the frame is
// too long for the 13-bit length field.
int write_adts_header(std::uint8_t* out, int rawLength, const AudioSpecificConfig& config);
// The sample rate of a sampling-frequency index, 0 for indices above 11.
int SampleRateOfIndex(int index);
// The install rule: AAC-LC (object type 2) with channel configuration 1 to 7, without an
// explicit SBR layer, in a file with video.
bool CanUseAacLcAdaptor(int objectType, int sbrPresent, int channelConfig, bool hasVideo);

class CAacLcAdaptor : public CAudioDecoder {
public:
    static constexpr std::size_t kStagingSize = 8192;

    const char* Name() const override { return "aac"; }
    int Open(const AVCodecParameters& params) override { return aac_open(params); }
    int Decode(const std::uint8_t* data, int size, std::vector<std::uint8_t>& pcm) override
    {
        return aac_decode_packet(data, size, pcm);
    }
    void Flush() override { m_staged = 0; }
    int SampleRate() const override { return m_sampleRate; }
    int Channels() const override { return m_channels; }

    int aac_open(const AVCodecParameters& params);
    int aac_decode_packet(const std::uint8_t* data, int size, std::vector<std::uint8_t>& pcm);

private:
    CAacLcKit m_kit;
    bool m_open = false;
    AudioSpecificConfig m_config;
    std::array<std::uint8_t, kStagingSize> m_staging{};
    std::size_t m_staged = 0;
    std::array<std::int16_t, 8 * 2048> m_samples{};
    CPcmConverter m_converter;
    int m_sampleRate = 0;
    int m_channels = 0;
};

}  // namespace decoding

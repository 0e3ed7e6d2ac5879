#include "media/decode/amr_nb_decoder.h"

#include <cstring>

#include <opencore-amrnb/interf_dec.h>

namespace decoding {
namespace {

// Payload bytes per mode (4.75 to 12.2 kbit/s, SID, three reserved, no data).
constexpr int kPayloadBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

CAmrNbDecoder::~CAmrNbDecoder()
{
    if (m_state)
        Decoder_Interface_exit(m_state);
}

int CAmrNbDecoder::FrameSize(std::uint8_t header)
{
    return 1 + kPayloadBytes[(header >> 3) & 0x0F];
}

int CAmrNbDecoder::Open(const AVCodecParameters&)
{
    m_state = Decoder_Interface_init();
    return m_state ? 0 : -1;
}

int CAmrNbDecoder::Decode(const std::uint8_t* data, int size, std::vector<std::uint8_t>& pcm)
{
    if (size <= 0)
        return 0;
    if (!m_state)
        return -1;
    int used = 0;
    while (used < size) {
        const int frameSize = FrameSize(data[used]);
        if (frameSize > size - used)
            break;  // a cut frame: dropped
        // The decoder may read up to the largest frame: give it a padded copy.
        std::uint8_t frame[1 + 31 + 8] = {};
        std::memcpy(frame, data + used, static_cast<std::size_t>(frameSize));
        std::int16_t samples[kSamplesPerFrame];
        Decoder_Interface_Decode(m_state, frame, samples, 0);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples);
        pcm.insert(pcm.end(), bytes, bytes + sizeof samples);
        used += frameSize;
    }
    return size;
}

}  // namespace decoding

#pragma once
// The "amr_nb" decoder of the codec table: opencore-amr's 3GPP decoder over AMR-NB frames in
// storage format (a header byte with the mode, then the frame's bits). 8 kHz mono.
#include "media/decode/decoder.h"

namespace decoding {

class CAmrNbDecoder : public CAudioDecoder {
public:
    static constexpr int kSampleRate = 8000;
    static constexpr int kSamplesPerFrame = 160;

    CAmrNbDecoder() = default;
    ~CAmrNbDecoder() override;
    CAmrNbDecoder(const CAmrNbDecoder&) = delete;
    CAmrNbDecoder& operator=(const CAmrNbDecoder&) = delete;

    // Bytes of the frame that starts with this header byte, header included.
    static int FrameSize(std::uint8_t header);

    const char* Name() const override { return "amr_nb"; }
    int Open(const AVCodecParameters& params) override;
    int Decode(const std::uint8_t* data, int size, std::vector<std::uint8_t>& pcm) override;
    void Flush() override {}
    int SampleRate() const override { return kSampleRate; }
    int Channels() const override { return 1; }

private:
    void* m_state = nullptr;
};

}  // namespace decoding

#pragma once
// The fixed-point AAC-LC decoder kit's four operations, which want ADTS frames. The platform's kit
// is not available here; this stand-in decodes the ADTS frames with FAAD2 (core only: an implicit
// SBR layer is not upsampled, as an LC decoder would not).
#include <cstdint>

namespace decoding {

class CAacLcKit {
public:
    static constexpr int kUnderflow = -1;
    static constexpr int kDecodeError = -2;

    CAacLcKit() = default;
    ~CAacLcKit();
    CAacLcKit(const CAacLcKit&) = delete;
    CAacLcKit& operator=(const CAacLcKit&) = delete;

    // Creates the decoder; false when it cannot.
    bool Create();
    // Decodes one ADTS frame from *input (count bytes) into out (capacity 16-bit values),
    // advancing *input and lowering *count by what it used. 0, kUnderflow when the frame is not
    // complete yet (nothing used), or kDecodeError.
    int Decode(const std::uint8_t** input, int* count, std::int16_t* out, int capacity);
    // The last frame's bits per sample, output values (all channels), channels and rate.
    int LastBitsPerSample() const { return 16; }
    int LastOutputSamples() const { return m_lastSamples; }
    int LastChannels() const { return m_lastChannels; }
    int LastSampleRate() const { return m_lastRate; }
    void Free();

private:
    void* m_handle = nullptr;
    bool m_initialised = false;
    int m_lastSamples = 0;
    int m_lastChannels = 0;
    int m_lastRate = 0;
};

}  // namespace decoding

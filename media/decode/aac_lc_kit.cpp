/*
 * Decodes ADTS frames one at a time through a FAAD2 handle. Create must succeed before Decode; the
 * first frame sets the handle up from its own ADTS header, and later frames go straight to
 * decoding. A successful call moves the caller's pointer and count past the frame.
 */
#include "media/decode/aac_lc_kit.h"

#include <algorithm>
#include <cstring>

#include <neaacdec.h>

namespace decoding {
namespace {

constexpr int kAdtsHeaderSize = 7;

// The frame length field of an ADTS header, or 0 when the bytes are not one.
int AdtsFrameLength(const std::uint8_t* header)
{
    // The mask leaves out the MPEG version and CRC bits, so FF F1 and FF F9 both pass.
    if (header[0] != 0xFF || (header[1] & 0xF6) != 0xF0)
        return 0;
    // The 13 bits span three bytes: 0, 32 and 0xE0 in bytes 3 to 5 give 0 + 256 + 7 = 263.
    return ((header[3] & 0x03) << 11) | (header[4] << 3) | (header[5] >> 5);
}

}  // namespace

CAacLcKit::~CAacLcKit()
{
    Free();
}

bool CAacLcKit::Create()
{
    Free();
    m_handle = NeAACDecOpen();
    if (!m_handle)
        return false;
    NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(m_handle);
    config->outputFormat = FAAD_FMT_16BIT;
    config->defObjectType = LC;
    config->downMatrix = 1;
    config->dontUpSampleImplicitSBR = 1;
    NeAACDecSetConfiguration(m_handle, config);
    return true;
}

int CAacLcKit::Decode(const std::uint8_t** input, int* count, std::int16_t* out, int capacity)
{
    // A call that fails or yields no samples must not report the previous frame's count.
    m_lastSamples = 0;
    if (!m_handle || !input || !*input || !count)
        return kDecodeError;
    if (*count < kAdtsHeaderSize)
        return kUnderflow;
    const int frameLength = AdtsFrameLength(*input);
    if (frameLength < kAdtsHeaderSize)
        return kDecodeError;
    if (frameLength > *count)
        return kUnderflow;
    auto* frame = const_cast<unsigned char*>(*input);
    if (!m_initialised) {
        unsigned long rate = 0;
        unsigned char channels = 0;
        if (NeAACDecInit(m_handle, frame, static_cast<unsigned long>(frameLength), &rate,
                         &channels) < 0)
            return kDecodeError;
        m_initialised = true;
    }
    NeAACDecFrameInfo info{};
    void* samples = NeAACDecDecode(m_handle, &info, frame, static_cast<unsigned long>(frameLength));
    if (info.error > 0)
        return kDecodeError;
    // When FAAD2 reports no bytes, or more than the frame holds, the whole frame counts as used,
    // so a successful call always advances.
    const int used = info.bytesconsumed > 0 && info.bytesconsumed <= static_cast<unsigned long>(frameLength)
                         ? static_cast<int>(info.bytesconsumed)
                         : frameLength;
    *input += used;
    *count -= used;
    if (samples && info.samples > 0) {
        const int values = std::min(static_cast<int>(info.samples), capacity);
        std::memcpy(out, samples, static_cast<std::size_t>(values) * sizeof(std::int16_t));
        m_lastSamples = values;
        m_lastChannels = info.channels;
        m_lastRate = static_cast<int>(info.samplerate);
    }
    return 0;
}

void CAacLcKit::Free()
{
    if (m_handle)
        NeAACDecClose(m_handle);
    m_handle = nullptr;
    // The next handle needs its own NeAACDecInit.
    m_initialised = false;
}

}  // namespace decoding

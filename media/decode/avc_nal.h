#pragma once
// The NAL units of H.264 packets and the avcC configuration record, for the program's H.264
// decoders. Pure functions over bytes the caller owns: nothing here writes its input, keeps a
// pointer past the call that made it, or trusts a length it has not checked.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace decoding {

// One NAL unit inside a packet.
struct AvcNal {
    // The unit itself, header byte first, emulation prevention bytes still in (never empty).
    std::span<const std::uint8_t> unit;
    // The unit with what framed it: its length prefix, or the start code and any zero bytes
    // before it.
    std::span<const std::uint8_t> framed;
};

// Walks the NAL units of one packet. A length size of 1 to 4 means each unit follows a
// big-endian length of that many bytes (avcC samples); 0 means Annex B start codes.
class AvcNalIterator {
public:
    enum class Step {
        kUnit,    // `nal` holds the next unit
        kEnd,     // every byte was walked
        kBroken,  // a length prefix or its length does not fit the bytes left, or a length is 0:
                  // nothing more is taken from the packet
    };

    AvcNalIterator(std::span<const std::uint8_t> packet, int lengthSize);
    Step Next(AvcNal& nal);
    // Bytes walked so far, framing included.
    std::size_t Consumed() const { return m_pos; }

private:
    Step NextPrefixed(AvcNal& nal);
    Step NextAnnexB(AvcNal& nal);

    std::span<const std::uint8_t> m_packet;
    int m_lengthSize;
    std::size_t m_pos = 0;
    bool m_broken = false;
};

// An avcC record (AVCDecoderConfigurationRecord): its parameter sets and the length size of
// the samples that follow it.
struct AvcConfig {
    int lengthSize = 4;  // 1 to 4
    std::uint8_t profile = 0;
    std::uint8_t constraints = 0;
    std::uint8_t level = 0;
    // Whole NAL units (header byte first), pointing into the record that was read.
    std::vector<std::span<const std::uint8_t>> sequenceSets;
    std::vector<std::span<const std::uint8_t>> pictureSets;
};

// Whether codec extradata is an avcC record: 7 bytes or more, version 1. Anything else is taken
// for Annex B bytes (or no configuration at all).
bool IsAvcConfigRecord(std::span<const std::uint8_t> extradata);

// Reads an avcC record; false when it is not one or any of its lengths runs past its end.
// Bytes after the picture parameter sets (the High profile extension) are not read.
bool ReadAvcConfig(std::span<const std::uint8_t> record, AvcConfig& config);

// Whether the bytes open with an Annex B start code (00 00 01 after any number of zero bytes).
bool StartsWithStartCode(std::span<const std::uint8_t> bytes);

}  // namespace decoding

// The sample description (stsd) of a track: codec, picture size or sound format, and the codec
// configuration (avcC, esds) that becomes the decoder's extradata.
#include "media/input/mp4_demuxer.h"

#include "media/decode/aac_lc_adaptor.h"
#include "media/input/mp4_atoms.h"

namespace decoding {

using mp4::FourCC;
using mp4::kMaxConfigSize;
using mp4::kMaxDepth;

namespace {

// An unlisted object type keeps the codec already chosen from the entry's format: an mp4a entry
// stays AAC unless, say, 0x6B turns it into MP3.
AVCodecID CodecOfObjectType(std::uint8_t objectType, AVCodecID fallback)
{
    switch (objectType) {
    case 0x20: return AV_CODEC_ID_MPEG4;
    case 0x40: case 0x66: case 0x67: case 0x68: return AV_CODEC_ID_AAC;
    case 0x69: case 0x6B: return AV_CODEC_ID_MP3;
    default: return fallback;
    }
}

// A descriptor's length: up to four bytes of 7 bits.
bool ReadDescriptorLength(const std::uint8_t*& p, const std::uint8_t* end, std::size_t& length)
{
    // The high bit of a byte says that another follows: 0x81 0x10 gives 1 * 128 + 16 = 144. After
    // a fourth byte the length is taken as it stands, so it fits in 28 bits. The result is false
    // only when the bytes run out.
    length = 0;
    for (int i = 0; i < 4; ++i) {
        if (p >= end)
            return false;
        const std::uint8_t byte = *p++;
        length = length << 7 | (byte & 0x7F);
        if (!(byte & 0x80))
            return true;
    }
    return true;
}

}  // namespace

// Fills the track in m_track, which must be set. The codec and sound format from the entry's fixed
// fields are stored before the children are read, because ReadEsds uses that codec as its fallback
// and may then replace the rate and channel count.
int CMp4Demuxer::ReadSampleDescription(CMp4Reader& reader, std::int64_t end, int depth)
{
    std::uint32_t versionAndFlags = 0;
    std::uint32_t entries = 0;
    if (!reader.ReadU32(versionAndFlags) || !reader.ReadU32(entries))
        return AVERROR_INVALIDDATA;
    if (entries == 0)
        return 0;
    // The first description is the one the samples use.
    const std::int64_t entryStart = reader.Tell();
    std::uint32_t entrySize = 0;
    std::uint32_t format = 0;
    if (!reader.ReadU32(entrySize) || !reader.ReadU32(format) || entrySize < 16)
        return AVERROR_INVALIDDATA;
    // Cut to the table's end, so that an oversized entry cannot make the child walk run into the
    // atoms that follow.
    const std::int64_t entryEnd = std::min<std::int64_t>(entryStart + entrySize, end);
    std::uint8_t reserved[8];
    if (reader.Read(reserved, 8) != 8)
        return AVERROR_INVALIDDATA;

    Mp4Track& track = *m_track;
    // The listed picture formats make the track video whatever its type was. A track already
    // marked as video also accepts unlisted formats, whose codecId is then left alone, but mp4a
    // and samr go to the sound branch.
    const bool visual = format == FourCC("avc1") || format == FourCC("mp4v") ||
                        format == FourCC("s263") || format == FourCC("h263") ||
                        (track.type == AVMEDIA_TYPE_VIDEO && format != FourCC("mp4a") &&
                         format != FourCC("samr"));
    if (visual) {
        std::uint8_t skip[50];
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        // These 70 bytes follow the 16 already read, so the children start 86 bytes into the
        // entry. Skipping too few would make the walk read picture fields as an atom size and
        // type.
        if (reader.Read(skip, 16) != 16 || !reader.ReadU16(width) || !reader.ReadU16(height) ||
            reader.Read(skip, 50) != 50)
            return AVERROR_INVALIDDATA;
        track.type = AVMEDIA_TYPE_VIDEO;
        track.width = width;
        track.height = height;
        if (format == FourCC("avc1"))
            track.codecId = AV_CODEC_ID_H264;
        else if (format == FourCC("mp4v"))
            track.codecId = AV_CODEC_ID_MPEG4;
        else if (format == FourCC("s263") || format == FourCC("h263"))
            track.codecId = AV_CODEC_ID_H263;
    } else if (track.type == AVMEDIA_TYPE_AUDIO || format == FourCC("mp4a") ||
               format == FourCC("samr")) {
        std::uint16_t version = 0;
        std::uint16_t channels = 0;
        std::uint16_t bits = 0;
        std::uint32_t rate = 0;
        std::uint8_t skip[36];
        if (!reader.ReadU16(version) || reader.Read(skip, 6) != 6 || !reader.ReadU16(channels) ||
            !reader.ReadU16(bits) || reader.Read(skip, 4) != 4 || !reader.ReadU32(rate))
            return AVERROR_INVALIDDATA;
        // Versions 1 and 2 add fields after the common ones. They must be passed over, or they
        // would be parsed as the first child atom.
        const int extra = version == 1 ? 16 : version == 2 ? 36 : 0;
        if (extra && reader.Read(skip, extra) != extra)
            return AVERROR_INVALIDDATA;
        track.type = AVMEDIA_TYPE_AUDIO;
        track.channels = channels;
        // The rate is 16.16 fixed point and only its whole part is kept: 0xAC440000 gives 44100.
        track.sampleRate = static_cast<int>(rate >> 16);
        if (format == FourCC("mp4a")) {
            track.codecId = AV_CODEC_ID_AAC;
        } else if (format == FourCC("samr")) {
            track.codecId = AV_CODEC_ID_AMR_NB;
            // AMR narrowband is 8000 Hz mono, so the entry's own values are overruled.
            track.sampleRate = 8000;
            track.channels = 1;
        }
    } else {
        return 0;  // text, hint and other tracks: nothing the player decodes
    }
    return ReadSampleEntryChildren(reader, entryEnd, depth + 1);
}

// Walks the atoms from the reader's position to end. Each step seeks to a position worked out from
// the declared sizes, so a child that was skipped or only partly read does not disturb the next
// one. Wave atoms recurse, and the depth check bounds that.
int CMp4Demuxer::ReadSampleEntryChildren(CMp4Reader& reader, std::int64_t end, int depth)
{
    if (depth > kMaxDepth)
        return AVERROR_INVALIDDATA;
    std::int64_t pos = reader.Tell();
    while (end - pos >= 8) {
        if (reader.Seek(pos) < 0)
            return AVERROR(EIO);
        std::uint32_t size = 0;
        std::uint32_t type = 0;
        // Refusing sizes below 8 also keeps the loop moving: a size of 0 would leave pos where it
        // is for good.
        if (!reader.ReadU32(size) || !reader.ReadU32(type) || size < 8)
            return 0;  // padding or damage after the entry: nothing more to learn
        const std::int64_t childEnd = std::min<std::int64_t>(pos + size, end);
        if (type == FourCC("avcC")) {
            // The reader is past the 8-byte header, so this is the body alone. An empty or
            // oversized configuration fails the parse instead of being skipped.
            const std::int64_t length = childEnd - reader.Tell();
            if (length <= 0 || length > kMaxConfigSize)
                return AVERROR_INVALIDDATA;
            m_track->extradata.resize(static_cast<std::size_t>(length));
            if (reader.Read(m_track->extradata.data(), length) != length)
                return AVERROR_INVALIDDATA;
        } else if (type == FourCC("esds")) {
            const int result = ReadEsds(reader, childEnd);
            if (result < 0)
                return result;
        } else if (type == FourCC("wave")) {
            const int result = ReadSampleEntryChildren(reader, childEnd, depth + 1);
            if (result < 0)
                return result;
        }
        pos = childEnd;
    }
    return 0;
}

// Walks the descriptors in one flat loop. For tags 0x03 and 0x04 only their own fields are
// skipped, so the descriptors nested inside come up as the next tags; others are skipped whole.
// Once the bytes are loaded, a truncated descriptor ends the walk with 0 and what was found so far
// is kept.
int CMp4Demuxer::ReadEsds(CMp4Reader& reader, std::int64_t end)
{
    const std::int64_t length = end - reader.Tell();
    if (length < 4 || length > kMaxConfigSize)
        return AVERROR_INVALIDDATA;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    if (reader.Read(bytes.data(), length) != length)
        return AVERROR_INVALIDDATA;
    const std::uint8_t* p = bytes.data() + 4;  // version and flags
    const std::uint8_t* const stop = bytes.data() + bytes.size();
    while (p < stop) {
        const std::uint8_t tag = *p++;
        std::size_t size = 0;
        if (!ReadDescriptorLength(p, stop, size))
            return 0;
        const std::uint8_t* body = p;
        const std::size_t available = static_cast<std::size_t>(stop - body);
        // A length beyond the data is cut to what is left, which keeps body + size within the
        // buffer.
        size = std::min(size, available);
        if (tag == 0x03) {  // ES descriptor: its children follow its own fields
            if (size < 3)
                return 0;
            // The flags follow a two-byte id and announce optional fields: two bytes for 0x80, a
            // string with a length byte for 0x40, two bytes for 0x20. Flags 0xC0 with a 5-byte
            // string give 3 + 2 + 1 + 5 = 11 bytes to skip.
            const std::uint8_t flags = body[2];
            std::size_t skip = 3;
            if (flags & 0x80)
                skip += 2;
            if ((flags & 0x40) && skip < size)
                skip += 1 + body[skip];
            if (flags & 0x20)
                skip += 2;
            if (skip > available)
                return 0;
            p = body + skip;
            continue;
        }
        if (tag == 0x04) {  // decoder configuration: object type, then the specific info
            if (size < 13)
                return 0;
            // Has to happen before tag 0x05 is met, whose handling depends on whether the codec is
            // AAC.
            m_track->codecId = CodecOfObjectType(body[0], m_track->codecId);
            p = body + 13;
            continue;
        }
        if (tag == 0x05) {
            // The bytes become extradata even when they do not parse as an AAC configuration. A
            // parsed one overrides the entry's rate and channels, but only with values above 0.
            // The walk ends here, so later descriptors are not looked at.
            m_track->extradata.assign(body, body + size);
            if (m_track->codecId == AV_CODEC_ID_AAC) {
                AudioSpecificConfig config;
                if (parse_audio_specific_config(config, body, static_cast<int>(size))) {
                    if (const int rate = SampleRateOfIndex(config.samplingIndex); rate > 0)
                        m_track->sampleRate = rate;
                    if (config.channelConfig > 0)
                        m_track->channels = config.channelConfig;
                }
            }
            return 0;
        }
        p = body + size;
    }
    return 0;
}

}  // namespace decoding

#include "media/decode/avc_nal.h"

#include <algorithm>
#include <climits>

#include "h264/avcdec.h"

namespace decoding {
namespace {

constexpr std::uint8_t kAvcConfigVersion = 1;
constexpr std::size_t kAvcConfigHeaderBytes = 6;  // version to the count of sequence sets
constexpr std::size_t kMinAvcConfigBytes = 7;     // the header and the count of picture sets

// Reads `count` entries of a 16-bit length and that many bytes from `record` at `pos`.
bool ReadParameterSets(std::span<const std::uint8_t> record, std::size_t& pos, unsigned count,
                       std::vector<std::span<const std::uint8_t>>& sets)
{
    for (unsigned i = 0; i < count; ++i) {
        if (record.size() - pos < 2)
            return false;
        const std::size_t length = std::size_t{record[pos]} << 8 | record[pos + 1];
        pos += 2;
        // A parameter set is a NAL unit: it has at least its header byte.
        if (length == 0 || length > record.size() - pos)
            return false;
        sets.push_back(record.subspan(pos, length));
        pos += length;
    }
    return true;
}

}  // namespace

AvcNalIterator::AvcNalIterator(std::span<const std::uint8_t> packet, int lengthSize)
    : m_packet(packet), m_lengthSize(lengthSize)
{
}

AvcNalIterator::Step AvcNalIterator::Next(AvcNal& nal)
{
    if (m_broken)
        return Step::kBroken;
    const Step step = m_lengthSize > 0 ? NextPrefixed(nal) : NextAnnexB(nal);
    if (step == Step::kBroken)
        m_broken = true;
    return step;
}

AvcNalIterator::Step AvcNalIterator::NextPrefixed(AvcNal& nal)
{
    const std::size_t remaining = m_packet.size() - m_pos;
    if (remaining == 0)
        return Step::kEnd;
    const auto prefix = static_cast<std::size_t>(m_lengthSize);
    if (m_lengthSize > 4 || remaining < prefix)
        return Step::kBroken;
    // 64-bit: a length near 2^32 plus its prefix must not wrap round to a small number.
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < prefix; ++i)
        length = length << 8 | m_packet[m_pos + i];
    if (length == 0 || length > remaining - prefix)
        return Step::kBroken;
    const auto size = static_cast<std::size_t>(length);
    nal.framed = m_packet.subspan(m_pos, prefix + size);
    nal.unit = m_packet.subspan(m_pos + prefix, size);
    m_pos += prefix + size;
    return Step::kUnit;
}

AvcNalIterator::Step AvcNalIterator::NextAnnexB(AvcNal& nal)
{
    while (m_pos < m_packet.size()) {
        const std::uint8_t* cursor = m_packet.data() + m_pos;
        const std::size_t remaining = m_packet.size() - m_pos;
        // The start-code search counts in 32 bits; packets never come near that.
        auto length = static_cast<std::int32_t>(std::min<std::size_t>(remaining, INT32_MAX));
        const std::uint8_t* start = nullptr;
        const std::int32_t found = avcdec_annexb_next_nal(cursor, &start, &length);
        if (found == 0 || !start || start < cursor || length < 0) {
            m_pos = m_packet.size();
            return Step::kEnd;
        }
        const auto lead = static_cast<std::size_t>(start - cursor);
        const auto size = static_cast<std::size_t>(length);
        if (lead > remaining || size > remaining - lead) {
            m_pos = m_packet.size();
            return Step::kBroken;
        }
        // The last unit runs to the end; zero bytes after it belong to no unit.
        const std::size_t consumed = found == AVCDEC_LAST_NAL ? remaining : lead + size;
        if (consumed == 0) {
            m_pos = m_packet.size();
            return Step::kEnd;
        }
        nal.framed = m_packet.subspan(m_pos, lead + size);
        nal.unit = m_packet.subspan(m_pos + lead, size);
        m_pos += consumed;
        if (size > 0)
            return Step::kUnit;
        // Two start codes in a row: an empty unit, skipped.
    }
    return Step::kEnd;
}

bool IsAvcConfigRecord(std::span<const std::uint8_t> extradata)
{
    return extradata.size() >= kMinAvcConfigBytes && extradata[0] == kAvcConfigVersion;
}

bool ReadAvcConfig(std::span<const std::uint8_t> record, AvcConfig& config)
{
    config = AvcConfig{};
    if (!IsAvcConfigRecord(record))
        return false;
    config.profile = record[1];
    config.constraints = record[2];
    config.level = record[3];
    config.lengthSize = (record[4] & 3) + 1;
    std::size_t pos = kAvcConfigHeaderBytes;
    if (!ReadParameterSets(record, pos, record[5] & 0x1f, config.sequenceSets)) {
        config = AvcConfig{};
        return false;
    }
    // The count of picture sets must be there, even when it is 0.
    bool read = pos < record.size();
    if (read) {
        const unsigned pictureSets = record[pos];
        ++pos;
        read = ReadParameterSets(record, pos, pictureSets, config.pictureSets);
    }
    if (!read)
        config = AvcConfig{};
    return read;
}

bool StartsWithStartCode(std::span<const std::uint8_t> bytes)
{
    std::size_t zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == 0)
        ++zeros;
    return zeros >= 2 && zeros < bytes.size() && bytes[zeros] == 1;
}

}  // namespace decoding

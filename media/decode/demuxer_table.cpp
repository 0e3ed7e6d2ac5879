/*
 * Scores the first bytes of an input against the signature of each container and picks the highest
 * scorer. The probes check the length before they read, keep no state and answer 0 for no match.
 * Full marks go to distinctive signatures, half or a quarter to weaker evidence, so a clear
 * signature beats a likely guess. Registration is a single flag that only RegisteredDemuxers looks
 * at; ProbeDemuxer goes straight to the table.
 */
#include "media/decode/demuxer_table.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>

namespace decoding {
namespace {

const DemuxerEntry kDemuxers[] = {
    {"mov,mp4,m4a,3gp,3g2,mj2", "mov", mov_probe},
    {"avi", "avi", avi_probe},
    {"asf", "asf", asf_probe},
    {"flv", "flv", flv_probe},
    {"matroska,webm", "matroska", matroska_probe},
    {"mp3", "mp3", mp3_probe},
};

std::atomic<bool> g_registered{false};

std::uint32_t ReadBE32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

bool Matches(const std::uint8_t* data, std::size_t size, std::size_t at, std::string_view text)
{
    return size >= at + text.size() && std::memcmp(data + at, text.data(), text.size()) == 0;
}

// The size of an MPEG audio frame starting with this header, 0 when it is not one.
int MpegAudioFrameSize(const std::uint8_t* h)
{
    static const int kBitrates[2][3][16] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
    static const int kRates[3] = {44100, 48000, 32000};
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return 0;
    const int version = (h[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (h[1] >> 1) & 3;    // 3: layer I, 2: II, 1: III
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    // Reserved values, and the free-format and invalid bitrate indexes. Leaving here also keeps
    // the table lookups below in range: layer 0 would ask for a fourth row of three, and rate
    // index 3 would read past kRates.
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    const bool mpeg1 = version == 3;
    const int bitrate = kBitrates[mpeg1 ? 0 : 1][3 - layer] [bitrateIndex] * 1000;
    int rate = kRates[rateIndex];
    if (version == 2)
        rate /= 2;
    else if (version == 0)
        rate /= 4;
    const int padding = (h[2] >> 1) & 1;
    if (layer == 3)
        return (12 * bitrate / rate + padding) * 4;
    if (layer == 1 && !mpeg1)
        return 72 * bitrate / rate + padding;
    // FF FB 90 is MPEG-1 layer III, 128 kbit/s at 44100 Hz without padding: 144 * 128000 / 44100
    // gives 417 bytes.
    return 144 * bitrate / rate + padding;
}

}  // namespace

int mov_probe(const std::uint8_t* data, std::size_t size)
{
    if (size < 8)
        return 0;
    static const char* const kStrong[] = {"ftyp", "moov", "mdat"};
    static const char* const kWeak[] = {"free", "skip", "wide", "pnot", "uuid"};
    for (const char* type : kStrong) {
        if (Matches(data, size, 4, type))
            return kProbeScoreMax;
    }
    for (const char* type : kWeak) {
        // These types prove less, so the size field in front must also be plausible: a box cannot
        // be shorter than its own 8-byte header.
        if (Matches(data, size, 4, type) && ReadBE32(data) >= 8)
            return kProbeScoreMax / 2;
    }
    return 0;
}

int avi_probe(const std::uint8_t* data, std::size_t size)
{
    if (Matches(data, size, 0, "RIFF") &&
        (Matches(data, size, 8, "AVI ") || Matches(data, size, 8, "AVIX")))
        return kProbeScoreMax;
    return 0;
}

int asf_probe(const std::uint8_t* data, std::size_t size)
{
    static const std::uint8_t kHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    return size >= 16 && std::memcmp(data, kHeaderGuid, 16) == 0 ? kProbeScoreMax : 0;
}

int flv_probe(const std::uint8_t* data, std::size_t size)
{
    if (size >= 9 && Matches(data, size, 0, "FLV") && data[3] < 5 && data[5] == 0 &&
        ReadBE32(data + 5) > 8)
        return kProbeScoreMax;
    return 0;
}

int matroska_probe(const std::uint8_t* data, std::size_t size)
{
    if (size < 4 || ReadBE32(data) != 0x1A45DFA3)
        return 0;
    const std::string_view head(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 64));
    if (head.find("matroska") != std::string_view::npos || head.find("webm") != std::string_view::npos)
        return kProbeScoreMax;
    // An EBML file whose first 64 bytes name neither type may still be Matroska.
    return kProbeScoreMax / 2;
}

int mp3_probe(const std::uint8_t* data, std::size_t size)
{
    std::size_t at = 0;
    if (Matches(data, size, 0, "ID3") && size >= 10) {
        // Skip the tag: its size is four 7-bit bytes.
        at = 10 + ((std::size_t{data[6]} & 0x7F) << 21 | (std::size_t{data[7]} & 0x7F) << 14 |
                   (std::size_t{data[8]} & 0x7F) << 7 | (std::size_t{data[9]} & 0x7F));
        if (at + 4 > size)
            return kProbeScoreMax / 4;  // a tag longer than the probe: likely, not certain
    }
    // Three frames in a row make it MPEG audio.
    int frames = 0;
    while (at + 4 <= size && frames < 3) {
        const int length = MpegAudioFrameSize(data + at);
        if (length <= 4)
            break;
        ++frames;
        at += static_cast<std::size_t>(length);
    }
    // Fewer than three frames count only when they run to the end of the buffer: 800 bytes of
    // 417-byte frames stop at 834 after two, and that is enough.
    if (frames >= 3 || (frames >= 1 && at >= size))
        return kProbeScoreMax / 2;
    return 0;
}

void register_demuxers()
{
    g_registered = true;
}

void release_demuxers()
{
    // No count is kept: one release undoes any number of registrations.
    g_registered = false;
}

std::vector<DemuxerEntry> RegisteredDemuxers()
{
    if (!g_registered)
        return {};
    return {std::begin(kDemuxers), std::end(kDemuxers)};
}

const DemuxerEntry* ProbeDemuxer(const std::uint8_t* data, std::size_t size)
{
    const DemuxerEntry* best = nullptr;
    int bestScore = 0;
    for (const DemuxerEntry& entry : kDemuxers) {
        const int score = entry.probe(data, size);
        // A score of 0 never gets in, so unknown bytes leave null. The pointer is into the static
        // table and needs no freeing.
        if (score > bestScore) {
            best = &entry;
            bestScore = score;
        }
    }
    return best;
}

}  // namespace decoding

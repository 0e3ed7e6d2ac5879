#pragma once
// One MP4 track's sample tables as read from its stbl, the progressive table bound, and the
// 64-bit index built from the tables.
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/avutil.h>
}

namespace decoding {

// Samples kept when a track's time scale or time rate is unknown.
inline constexpr std::int64_t kDefaultTableBound = 12000;
// The bound covers this much playing time.
inline constexpr std::int64_t kTableBoundSeconds = 1800;

struct Mp4TimeEntry {
    std::uint32_t count = 0;
    std::int64_t delta = 0;  // stts duration, or ctts offset (signed in version 1)
};

struct Mp4ChunkRun {
    std::uint32_t firstChunk = 0;  // 1-based
    std::uint32_t samplesPerChunk = 0;
};

struct Mp4IndexEntry {
    std::int64_t pos = 0;
    std::int64_t dts = 0;        // in the track's time base (time rate / time scale)
    std::int32_t ctsOffset = 0;  // pts - dts, same base
    std::uint32_t size = 0;
    bool key = false;
};

struct Mp4Track {
    std::uint32_t trackId = 0;
    AVMediaType type = AVMEDIA_TYPE_DATA;
    std::uint32_t timeScale = 0;
    std::uint64_t duration = 0;  // in time-scale units
    std::int64_t timeRate = 0;   // gcd of the durations and offsets read so far

    // Decoder parameters from stsd.
    AVCodecID codecId = AV_CODEC_ID_NONE;
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    int channels = 0;
    std::vector<std::uint8_t> extradata;

    std::vector<Mp4TimeEntry> stts;
    std::vector<Mp4TimeEntry> ctts;
    std::vector<std::uint32_t> stss;
    std::vector<Mp4ChunkRun> stsc;
    std::uint32_t sampleSize = 0;   // non-zero: every sample has this size
    std::int64_t sampleCount = 0;   // from stsz, possibly cut
    std::vector<std::uint32_t> sizes;
    std::int64_t chunkCount = 0;    // from stco/co64, possibly cut
    std::vector<std::uint64_t> chunkOffsets;
    bool haveStts = false;
    bool haveStsc = false;
    bool haveChunks = false;
    bool haveStsz = false;

    std::vector<Mp4IndexEntry> index;

    void AddToTimeRate(std::int64_t value);
    bool HasMandatoryTables() const;
    // Samples per chunk of the first stsc entry (1 when there is none or it says 0).
    std::int64_t FirstSamplesPerChunk() const;
    // Frees the tables once the index is built.
    void FreeTables();
};

// The samples of kTableBoundSeconds: rounded to nearest when both values are known.
std::int64_t SampleBound(std::int64_t timeScale, std::int64_t timeRate);
// Entries kept of a table of `entries` against `bound`: all, or a quarter of the bound.
std::int64_t EntriesToKeep(std::int64_t entries, std::int64_t bound);

// Builds the index from the tables (dts and offsets divided by the time rate). Stops quietly
// when the samples or the chunks run out. Never holds more than the sample count.
void BuildIndex(Mp4Track& track);

}  // namespace decoding

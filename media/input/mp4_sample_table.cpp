/*
 * Flattens a track's sample tables into an index with the position, size, decode time, composition
 * offset and key flag of each sample, and works out how many entries of a long table to keep. The
 * index is built in one pass over the chunks, with a cursor in each run-length or sync table that
 * only moves forward. The tables must still be loaded at that point, so they can be freed only
 * afterwards.
 */
#include "media/input/mp4_sample_table.h"

#include <algorithm>
#include <numeric>

namespace decoding {
namespace {

constexpr std::uint64_t kMaxChunkOffset = std::uint64_t{1} << 62;

}  // namespace

void Mp4Track::AddToTimeRate(std::int64_t value)
{
    if (value < 0)
        value = -value;
    // The rate is the largest step that divides the values added: 3000 and then 4500 give 1500.
    timeRate = std::gcd(timeRate, value);
}

bool Mp4Track::HasMandatoryTables() const
{
    // A fixed sample size makes the size table unnecessary; sync and composition tables are
    // optional.
    return haveStts && haveChunks && haveStsc && (sampleSize != 0 || haveStsz);
}

std::int64_t Mp4Track::FirstSamplesPerChunk() const
{
    if (stsc.empty() || stsc.front().samplesPerChunk == 0)
        return 1;
    return stsc.front().samplesPerChunk;
}

void Mp4Track::FreeTables()
{
    // Swapping with a temporary releases the memory, which clear() would keep.
    std::vector<Mp4TimeEntry>().swap(stts);
    std::vector<Mp4TimeEntry>().swap(ctts);
    std::vector<std::uint32_t>().swap(stss);
    std::vector<Mp4ChunkRun>().swap(stsc);
    std::vector<std::uint32_t>().swap(sizes);
    std::vector<std::uint64_t>().swap(chunkOffsets);
}

std::int64_t SampleBound(std::int64_t timeScale, std::int64_t timeRate)
{
    if (timeScale <= 0 || timeRate <= 0)
        return kDefaultTableBound;
    // Adding half the divisor rounds to nearest. A scale of 90000 and a rate of 3000 give 30
    // entries per second of the bound.
    return (timeScale * kTableBoundSeconds + timeRate / 2) / timeRate;
}

std::int64_t EntriesToKeep(std::int64_t entries, std::int64_t bound)
{
    // A table over the bound drops to a quarter of it, not to the bound: with 1000, 1000 entries
    // are all kept but 1001 become 250.
    return entries <= bound ? entries : bound / 4;
}

void BuildIndex(Mp4Track& track)
{
    track.index.clear();
    const std::int64_t rate = track.timeRate > 0 ? track.timeRate : 1;
    // A cut table holds fewer entries than its declared count, so the smaller number limits the
    // walk.
    const std::int64_t samples =
        track.sampleSize != 0 ? track.sampleCount
                              : std::min<std::int64_t>(track.sampleCount,
                                                       static_cast<std::int64_t>(track.sizes.size()));
    const auto chunks = std::min<std::int64_t>(track.chunkCount,
                                               static_cast<std::int64_t>(track.chunkOffsets.size()));
    if (samples <= 0 || chunks <= 0 || track.stsc.empty())
        return;
    track.index.reserve(static_cast<std::size_t>(samples));

    std::size_t sttsAt = 0;
    std::uint32_t sttsLeft = track.stts.empty() ? 0 : track.stts[0].count;
    std::size_t cttsAt = 0;
    std::uint32_t cttsLeft = track.ctts.empty() ? 0 : track.ctts[0].count;
    std::size_t stssAt = 0;
    // A sync table starting with 1 counts from 1, so {1, 31} marks indexes 0 and 30. With any
    // other start its numbers are compared with the index directly.
    const std::int64_t firstNumber = !track.stss.empty() && track.stss[0] == 1 ? 1 : 0;
    std::size_t stscAt = 0;
    std::int64_t dts = 0;

    for (std::int64_t chunk = 0; chunk < chunks; ++chunk) {
        if (static_cast<std::int64_t>(track.index.size()) >= samples)
            break;
        // firstChunk counts from 1 and chunk from 0. With runs starting at 1 and 4, chunks 0 to 2
        // use the first and chunk 3 the second.
        while (stscAt + 1 < track.stsc.size() && track.stsc[stscAt + 1].firstChunk <= chunk + 1)
            ++stscAt;
        // Offsets past any real file are damage; capped so that adding sizes cannot overflow.
        std::int64_t position = static_cast<std::int64_t>(
            std::min<std::uint64_t>(track.chunkOffsets[static_cast<std::size_t>(chunk)], kMaxChunkOffset));
        const std::uint32_t perChunk = track.stsc[stscAt].samplesPerChunk;
        for (std::uint32_t k = 0; k < perChunk; ++k) {
            const auto number = static_cast<std::int64_t>(track.index.size());
            if (number >= samples)
                break;  // the tables disagree (or were cut): the index ends here
            Mp4IndexEntry entry;
            entry.pos = position;
            entry.size = track.sampleSize != 0 ? track.sampleSize : track.sizes[static_cast<std::size_t>(number)];
            // The sum stays in undivided units and is divided per sample, so rounding does not
            // build up.
            entry.dts = dts / rate;
            if (track.stss.empty()) {
                entry.key = true;
            } else {
                const std::int64_t sampleNumber = number + firstNumber;
                while (stssAt < track.stss.size() && track.stss[stssAt] < sampleNumber)
                    ++stssAt;
                if (stssAt < track.stss.size() && track.stss[stssAt] == sampleNumber) {
                    entry.key = true;
                    ++stssAt;
                }
            }
            // A loop, so that entries with a count of 0 are passed over.
            while (cttsLeft == 0 && cttsAt + 1 < track.ctts.size())
                cttsLeft = track.ctts[++cttsAt].count;
            if (cttsLeft > 0) {
                entry.ctsOffset = static_cast<std::int32_t>(track.ctts[cttsAt].delta / rate);
                --cttsLeft;
            }
            track.index.push_back(entry);
            position += entry.size;

            // Advances to the next sample's time. Entries of 2 samples at 10 and 1 at 20 give
            // times 0, 10 and 20, with 40 for a following sample.
            while (sttsLeft == 0 && sttsAt + 1 < track.stts.size())
                sttsLeft = track.stts[++sttsAt].count;
            if (!track.stts.empty()) {
                dts += track.stts[sttsAt].delta;  // past the table: the last duration again
                if (sttsLeft > 0)
                    --sttsLeft;
            }
        }
    }
    // From here on the count matches the index, even where the tables promised more.
    track.sampleCount = static_cast<std::int64_t>(track.index.size());
}

}  // namespace decoding

// The sample tables of a track (stts, ctts, stss, stsc, stsz, stco, co64): every count is
// checked against its atom before anything is allocated, long tables are cut after the
// table-end query in progressive mode, and the parse progress is published.
#include "media/input/mp4_demuxer.h"

#include "media/decode/ff_globals.h"
#include "media/input/mem_stream.h"
#include "media/input/mp4_atoms.h"

namespace decoding {

using mp4::FitsIn;

// Each table gets a quarter of the scale: sizes then chunks of the first track fill 0 to 50, and
// those of any later track fill 50 to 100. For the first track's chunk table at 500 of 1000
// entries, 50000 / 4000 + 25 gives 37.5.
void CMp4Demuxer::SetProgress(std::int64_t read, std::int64_t total, bool chunkTable)
{
    // A kept count of 0 would divide by zero below, so nothing is published then.
    if (total <= 0)
        return;
    const bool firstTrack = !m_tracks.empty() && m_track == &m_tracks.front();
    const float base = (firstTrack ? 0.0f : 50.0f) + (chunkTable ? 25.0f : 0.0f);
    const float value = static_cast<float>(100 * read) / static_cast<float>(4 * total) + base;
    // Callers pass the kept count as the total. When a cut is refused and the table is read whole,
    // read runs past total, so the sum can pass 100 and is capped.
    ff_globals()->mov_parse_progress = std::min(value, 100.0f);
}

// Serves both stts and ctts, which share the layout of a run count and a 32-bit value; offsets
// selects the target table and how the value is widened.
int CMp4Demuxer::ReadTimeTable(CMp4Reader& reader, std::int64_t end, bool offsets)
{
    std::uint32_t versionAndFlags = 0;
    std::uint32_t entries = 0;
    if (!reader.ReadU32(versionAndFlags) || !reader.ReadU32(entries))
        return AVERROR_INVALIDDATA;
    // The count comes from the file, so it must fit the atom at 8 bytes an entry before reserve
    // trusts it with memory.
    if (!FitsIn(reader, end, entries, 8))
        return AVERROR_INVALIDDATA;
    std::vector<Mp4TimeEntry>& table = offsets ? m_track->ctts : m_track->stts;
    table.clear();
    table.reserve(entries);
    for (std::uint32_t i = 0; i < entries; ++i) {
        std::uint32_t count = 0;
        std::uint32_t value = 0;
        if (!reader.ReadU32(count) || !reader.ReadU32(value))
            return AVERROR_INVALIDDATA;
        // Durations are unsigned; composition offsets signed (both versions in practice).
        const std::int64_t delta = offsets ? static_cast<std::int64_t>(static_cast<std::int32_t>(value))
                                           : static_cast<std::int64_t>(value);
        table.push_back({count, delta});
        // The size and chunk tables derive their progressive bound from this rate, so it reflects
        // just the time tables that were read before them.
        m_track->AddToTimeRate(delta);
    }
    // Set after the last entry, so a table that breaks off midway leaves the flag alone. The
    // composition offsets have no such flag.
    if (!offsets)
        m_track->haveStts = true;
    return 0;
}

int CMp4Demuxer::ReadSyncTable(CMp4Reader& reader, std::int64_t end)
{
    std::uint32_t versionAndFlags = 0;
    std::uint32_t entries = 0;
    if (!reader.ReadU32(versionAndFlags) || !reader.ReadU32(entries))
        return AVERROR_INVALIDDATA;
    if (!FitsIn(reader, end, entries, 4))
        return AVERROR_INVALIDDATA;
    m_track->stss.clear();
    m_track->stss.reserve(entries);
    for (std::uint32_t i = 0; i < entries; ++i) {
        std::uint32_t number = 0;
        if (!reader.ReadU32(number))
            return AVERROR_INVALIDDATA;
        // Sample numbers are stored as the file gives them; the MP4 format counts them from 1.
        m_track->stss.push_back(number);
    }
    return 0;
}

int CMp4Demuxer::ReadChunkRuns(CMp4Reader& reader, std::int64_t end)
{
    std::uint32_t versionAndFlags = 0;
    std::uint32_t entries = 0;
    if (!reader.ReadU32(versionAndFlags) || !reader.ReadU32(entries))
        return AVERROR_INVALIDDATA;
    if (!FitsIn(reader, end, entries, 12))
        return AVERROR_INVALIDDATA;
    m_track->stsc.clear();
    m_track->stsc.reserve(entries);
    for (std::uint32_t i = 0; i < entries; ++i) {
        std::uint32_t first = 0;
        std::uint32_t perChunk = 0;
        std::uint32_t description = 0;
        // The description index is not kept, but it has to be read to bring the reader to the next
        // 12-byte entry.
        if (!reader.ReadU32(first) || !reader.ReadU32(perChunk) || !reader.ReadU32(description))
            return AVERROR_INVALIDDATA;
        m_track->stsc.push_back({first, perChunk});
    }
    m_track->haveStsc = true;
    return 0;
}

// Answers 1 when the rest of the table was skipped and the reader stands at tableEnd, 0 when the
// caller must go on reading entries, and a negative error when the stream was stopped.
int CMp4Demuxer::AskTableEnd(CMp4Reader& reader, std::int64_t tableEnd)
{
    // The file head that later replaces the cut index must hold the whole movie header.
    if (m_moovEnd > 0)
        reader.SendCode(m_moovEnd, AVSEEK_HEADER_END);
    const std::int64_t answer = reader.SendCode(tableEnd, AVSEEK_TABLE_END);
    // Tested first, so that a stop ends the parse with an error and is not handled as a refusal or
    // a cut.
    if (answer == MEMSTREAM_STOPPED)
        return AVERROR_EXIT;
    if (answer < 0)
        return 0;  // refused: the table is read whole
    // The memory stream has dropped its queue: nothing buffered here continues it.
    reader.Discard();
    reader.Seek(tableEnd);  // a far seek: the download restarts at the table's end
    return 1;
}

int CMp4Demuxer::ReadSampleSizes(CMp4Reader& reader, std::int64_t end)
{
    Mp4Track& track = *m_track;
    std::uint32_t versionAndFlags = 0;
    std::uint32_t sampleSize = 0;
    std::uint32_t entries = 0;
    if (!reader.ReadU32(versionAndFlags) || !reader.ReadU32(sampleSize) || !reader.ReadU32(entries))
        return AVERROR_INVALIDDATA;
    // The first non-zero uniform size stays; a later stsz atom for the same track does not replace
    // it.
    if (sampleSize != 0 && track.sampleSize == 0)
        track.sampleSize = sampleSize;
    if (entries >= 1073741823u)
        return AVERROR_INVALIDDATA;
    track.haveStsz = true;
    if (sampleSize != 0) {
        // No table: the samples must still lie inside the file.
        const std::int64_t fitting = m_fileSize > 0 ? m_fileSize / sampleSize : 0;
        // With a file of 1000000 bytes and samples of 400, at most 2500 samples are counted,
        // whatever the atom claims. A file size of 0 gives a count of 0.
        track.sampleCount = std::min<std::int64_t>({entries, fitting, kMaxIndexEntries});
        return 0;
    }
    track.sampleCount = entries;
    if (!FitsIn(reader, end, entries, 4) || entries > kMaxIndexEntries)
        return AVERROR_INVALIDDATA;
    const std::int64_t tableStart = reader.Tell();
    // By the header's rule, time scale 90000 and time rate 3000 give 54000 samples in 1800
    // seconds, and a table that is cut keeps a quarter of that, 13500.
    const std::int64_t keep =
        m_progressive ? EntriesToKeep(entries, SampleBound(track.timeScale, track.timeRate)) : entries;
    track.sizes.clear();
    track.sizes.reserve(static_cast<std::size_t>(keep));
    bool asked = false;
    for (std::int64_t i = 0; i < entries; ++i) {
        // Reached just when the table is longer than keep. The flag limits this to one query a
        // table: after a refusal the loop reads the remaining entries and the vector grows beyond
        // its reservation.
        if (m_progressive && i >= keep && !asked) {
            asked = true;
            const int cut = AskTableEnd(reader, tableStart + std::int64_t{entries} * 4);
            if (cut < 0)
                return cut;
            if (cut == 1) {
                // The count must match the sizes stored so far, i of them, because the rest of the
                // table has been skipped.
                track.sampleCount = i;
                return 0;
            }
        }
        std::uint32_t size = 0;
        if (!reader.ReadU32(size))
            return AVERROR_INVALIDDATA;
        track.sizes.push_back(size);
        SetProgress(i + 1, keep, false);
    }
    return 0;
}

int CMp4Demuxer::ReadChunkOffsets(CMp4Reader& reader, std::int64_t end, bool wide)
{
    Mp4Track& track = *m_track;
    std::uint32_t versionAndFlags = 0;
    std::uint32_t entries = 0;
    if (!reader.ReadU32(versionAndFlags) || !reader.ReadU32(entries))
        return AVERROR_INVALIDDATA;
    const std::int64_t entrySize = wide ? 8 : 4;
    if (entries >= 536870911u || !FitsIn(reader, end, entries, entrySize))
        return AVERROR_INVALIDDATA;
    track.chunkCount = entries;
    track.haveChunks = true;
    const std::int64_t tableStart = reader.Tell();
    // The bound counts samples, so it is divided into chunks: 54000 samples at 10 a chunk make
    // 5400. FirstSamplesPerChunk answers at least 1 for a missing or zero entry, so an stsc that
    // comes later in the file is harmless to the division but leaves the estimate at one sample a
    // chunk.
    const std::int64_t keep =
        m_progressive ? EntriesToKeep(entries, SampleBound(track.timeScale, track.timeRate) /
                                                   track.FirstSamplesPerChunk())
                      : entries;
    track.chunkOffsets.clear();
    track.chunkOffsets.reserve(static_cast<std::size_t>(keep));
    bool asked = false;
    for (std::int64_t i = 0; i < entries; ++i) {
        if (m_progressive && i >= keep && !asked) {
            asked = true;
            // The end is computed from the full entry count: a table of 1000 wide entries starting
            // at 5000 ends at 13000, wherever the loop stands.
            const int cut = AskTableEnd(reader, tableStart + std::int64_t{entries} * entrySize);
            if (cut < 0)
                return cut;
            if (cut == 1) {
                // As with the sizes, the count shrinks to the offsets really held.
                track.chunkCount = i;
                return 0;
            }
        }
        std::uint64_t offset = 0;
        std::uint32_t narrow = 0;
        // co64 holds 8-byte offsets and stco 4-byte ones; the narrow value is unsigned, so it
        // widens without a sign and reaches up to 4 GiB.
        if (wide ? !reader.ReadU64(offset) : !reader.ReadU32(narrow))
            return AVERROR_INVALIDDATA;
        track.chunkOffsets.push_back(wide ? offset : narrow);
        SetProgress(i + 1, keep, true);
    }
    return 0;
}

}  // namespace decoding

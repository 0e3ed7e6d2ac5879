// The program's MP4 demuxer against a scripted protocol: the table cut, the codes it sends,
// damaged headers, samples not yet arrived, seeks and the index hand-over.
#include <algorithm>
#include <cstring>
#include <zlib.h>

#include <gtest/gtest.h>

#include "media/decode/ff_globals.h"
#include "media/input/mem_stream.h"
#include "media/input/mp4_demuxer.h"
#include "tests/media/input/mp4_progressive_mode.h"
#include "tests/media/media_fixtures.h"
#include "tests/media/mp4_box_writer.h"

using namespace decoding;
using mediatest::CBoxWriter;
using mediatest::TrackLayout;
using mp4test::ProgressiveMode;

namespace {

// What the demuxer sent to its protocol, and how the protocol answers.
struct ProtocolScript {
    std::vector<std::uint8_t> bytes;
    std::int64_t available = INT64_MAX;  // reads stop here, as at the end of the downloaded data
    std::int64_t tableEndAnswer = MEMSTREAM_CODE_ACCEPTED;
    bool sizeKnown = true;
    std::vector<std::pair<int, std::int64_t>> codes;  // (whence, position) of every code seek
};

// The script is shared with the test, because the demuxer takes the protocol over: a test can
// still raise the available limit between reads and look through the recorded codes after the
// open.
class CScriptedProtocol : public CUrlProtocol {
public:
    explicit CScriptedProtocol(std::shared_ptr<ProtocolScript> script) : m_script(std::move(script)) {}
    int Read(std::uint8_t* buffer, int size) override
    {
        // The limit is read again on each call, so raising it in the script makes the next read
        // deliver more without a new protocol.
        const auto end = std::min<std::int64_t>(m_script->available,
                                                static_cast<std::int64_t>(m_script->bytes.size()));
        // A position past the limit also gives 0, since Seek checks against the whole file and not
        // against what has arrived.
        if (m_pos >= end)
            return 0;
        const int count = static_cast<int>(std::min<std::int64_t>(size, end - m_pos));
        std::memcpy(buffer, m_script->bytes.data() + m_pos, static_cast<std::size_t>(count));
        m_pos += count;
        return count;
    }
    std::int64_t Seek(std::int64_t position, int whence) override
    {
        // A size query answers without moving the read position. An unknown length is reported as
        // 0, not as an error code.
        if (whence == MEMSTREAM_SEEK_SIZE)
            return m_script->sizeKnown ? static_cast<std::int64_t>(m_script->bytes.size()) : 0;
        // Whence 0 alone moves the position. Other values are recorded and answered, so the codes
        // keep their order and a query never disturbs the next read.
        if (whence != 0) {
            m_script->codes.emplace_back(whence, position);
            return whence == AVSEEK_TABLE_END ? m_script->tableEndAnswer : MEMSTREAM_CODE_ACCEPTED;
        }
        // The position just past the last byte is refused too: in a file of 100 bytes, 99 is the
        // last that can be sought.
        if (position < 0 || position >= static_cast<std::int64_t>(m_script->bytes.size()))
            return MEMSTREAM_OUT_OF_RANGE;
        m_pos = position;
        return position;
    }
    const char* Name() const override { return "scripted"; }

private:
    std::shared_ptr<ProtocolScript> m_script;
    std::int64_t m_pos = 0;
};

// The demuxer comes back even when ReadHeader fails, so a test can inspect what a failed open left
// behind; the outcome itself is only in result.
std::unique_ptr<CMp4Demuxer> Open(const std::shared_ptr<ProtocolScript>& script, int& result)
{
    auto demuxer = std::make_unique<CMp4Demuxer>(std::make_unique<CScriptedProtocol>(script));
    result = demuxer->ReadHeader();
    return demuxer;
}

std::shared_ptr<ProtocolScript> ScriptOf(std::vector<std::uint8_t> bytes)
{
    auto script = std::make_shared<ProtocolScript>();
    script->bytes = std::move(bytes);
    return script;
}

int CodeCount(const ProtocolScript& script, int whence)
{
    return static_cast<int>(std::count_if(script.codes.begin(), script.codes.end(),
                                          [&](const auto& code) { return code.first == whence; }));
}

TEST(Mp4TableBoundTest, BoundAndKeepFollowTheTimeScaleAndRate)
{
    struct Case {
        std::int64_t timeScale, timeRate, entries, bound, keep;
    };
    // The bound is 1800 times timeScale / timeRate: 25000 / 1000 gives 25, and 25 * 1800 = 45000.
    // When either is zero it is 12000. A table within the bound is kept whole; a longer one keeps
    // bound / 4 entries, so 90000 entries against 45000 leave 11250, not 45000.
    const Case cases[] = {
        {25000, 1000, 30000, 45000, 30000},  // the whole table fits
        {25000, 1000, 90000, 45000, 11250},  // a quarter of the bound is kept
        {0, 1000, 20000, 12000, 3000},       // no time scale
        {44100, 0, 100, 12000, 100},         // no time rate
        {3, 2, 10000, 2700, 675},            // rounded to nearest: 2700 exactly
        {1, 3, 10000, 600, 150},             // (1800 + 1) / 3 = 600
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SampleBound(c.timeScale, c.timeRate), c.bound) << c.timeScale << "/" << c.timeRate;
        EXPECT_EQ(EntriesToKeep(c.entries, c.bound), c.keep) << c.entries;
    }
}

// One layout with the protocol's answer to the table-end query and the state expected after the
// open. On an expected failure the two counts are not checked.
struct CutCase {
    const char* name;
    TrackLayout track;
    std::int64_t tableEndAnswer;
    int progressive;
    int headerResult;          // 0 or "fails" (-1)
    std::int64_t sampleCount;  // after the cut
    std::int64_t chunkCount;
    int tableEndQueries;
};

class Mp4CutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(Mp4CutTest, LongTablesAreCutAfterTheTableEndQuery)
{
    const CutCase& c = GetParam();
    // The mode has to be set before Open, because the cut is decided while the header is read.
    ProgressiveMode mode(c.progressive);
    auto script = ScriptOf(mediatest::MakeMp4(c.track));
    script->tableEndAnswer = c.tableEndAnswer;
    int result = 0;
    auto demuxer = Open(script, result);
    EXPECT_EQ(CodeCount(*script, AVSEEK_TABLE_END), c.tableEndQueries);
    // The number of queries is checked before this return, so a failing open is also held to the
    // query it stopped at.
    if (c.headerResult != 0) {
        EXPECT_LT(result, 0);
        return;
    }
    ASSERT_EQ(result, 0);
    ASSERT_EQ(demuxer->Tracks().size(), 1u);
    const Mp4Track& track = demuxer->Tracks()[0];
    EXPECT_EQ(track.chunkCount, c.chunkCount);
    EXPECT_EQ(track.sampleCount, c.sampleCount);
    if (c.track.withStts) {
        EXPECT_EQ(static_cast<std::int64_t>(track.index.size()), c.sampleCount);
    } else {
        EXPECT_TRUE(track.index.empty());  // no stts: the track is ignored
    }
    const auto& bytes = script->bytes;
    // Gives the offset of a box's type, four bytes after the box starts. The end pointer is name +
    // 4, which leaves the string's terminator out of the match.
    const auto find = [&bytes](const char* name) {
        return std::search(bytes.begin(), bytes.end(), name, name + 4) - bytes.begin();
    };
    // The query names the table's end: the first one is the sample-size table.
    const auto firstQuery = std::find_if(script->codes.begin(), script->codes.end(),
                                         [](const auto& code) { return code.first == AVSEEK_TABLE_END; });
    // With 90000 samples the table ends 4 + 12 + 360000 = 360016 bytes after the start of its
    // type.
    if (firstQuery != script->codes.end() && c.track.withMdhd) {
        // stsz payload: 12 bytes of fields, then 4 bytes an entry.
        EXPECT_EQ(firstQuery->second, find("stsz") + 4 + 12 + std::int64_t{c.track.samples} * 4);
    }
    // Each query is told first where the movie header ends, which a head fetched to replace the
    // cut index must reach.
    const std::int64_t moov = find("moov") - 4;
    // The box size is a big-endian 32-bit number. The top byte is widened first, as shifting it by
    // 24 in a plain int could reach the sign bit.
    const std::int64_t moovEnd = moov + (std::int64_t{bytes[moov]} << 24 | bytes[moov + 1] << 16 |
                                         bytes[moov + 2] << 8 | bytes[moov + 3]);
    for (std::size_t i = 0; i < script->codes.size(); ++i) {
        if (script->codes[i].first != AVSEEK_TABLE_END)
            continue;
        // The code before each query is looked at next, so a query in first place has to stop the
        // test here rather than index before the vector.
        ASSERT_GT(i, 0u);
        EXPECT_EQ(script->codes[i - 1], std::make_pair(AVSEEK_HEADER_END, moovEnd)) << "query " << i;
    }
}

// One sample makes one chunk in this layout, as the expected chunk counts show, so both tables
// pass the bound together and are cut to the same length.
TrackLayout LongVideo(std::uint32_t samples)
{
    TrackLayout t;
    t.samples = samples;
    t.keyEvery = 0;
    return t;
}

// 20000 samples in fours make 5000 chunks. Both tables are then over their default bounds, and the
// 750 chunks kept hold exactly the 3000 samples kept.
TrackLayout WithoutMdhd()
{
    TrackLayout t;
    t.samples = 20000;
    t.samplesPerChunk = 4;
    t.keyEvery = 0;
    t.withMdhd = false;
    return t;
}

TrackLayout WithoutStts()
{
    TrackLayout t = WithoutMdhd();
    t.withStts = false;
    return t;
}

// Sample sizes and chunk offsets ask separately, so a long file sends two queries. A refusal does
// not end the open: the second table still asks. A stopped stream ends it at the first query,
// hence one. Outside progressive mode, or within the bound, nothing is asked.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mp4CutTest,
    ::testing::Values(
        CutCase{"short_table_kept", LongVideo(30000), 32, 1, 0, 30000, 30000, 0},
        CutCase{"long_table_cut", LongVideo(90000), 32, 1, 0, 11250, 11250, 2},
        CutCase{"query_refused_reads_whole", LongVideo(90000), MEMSTREAM_OUT_OF_RANGE, 1, 0, 90000, 90000, 2},
        CutCase{"stopped_stream_fails", LongVideo(90000), MEMSTREAM_STOPPED, 1, -1, 0, 0, 1},
        CutCase{"not_progressive_no_cut", LongVideo(90000), 32, 0, 0, 90000, 90000, 0},
        // No mdhd: bound 12,000 samples, 3,000 chunks of 4; 5,000 chunks keep 750.
        CutCase{"no_mdhd_default_bound", WithoutMdhd(), 32, 1, 0, 3000, 750, 2},
        CutCase{"no_stts_default_bound", WithoutStts(), 32, 1, 0, 0, 750, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Mp4DemuxerTest, MdatBeforeMoovIsAnnouncedOnceWithItsPayload)
{
    ProgressiveMode mode(1);
    TrackLayout t;
    t.moovFirst = false;
    auto script = ScriptOf(mediatest::MakeMp4(t));
    int result = 0;
    auto demuxer = Open(script, result);
    ASSERT_EQ(result, 0);
    // The mdat follows ftyp directly, and its payload starts after its own 8 bytes of size and
    // type.
    const std::int64_t payload = static_cast<std::int64_t>(mediatest::MakeFtyp().size()) + 8;
    const std::int64_t end = payload + t.samples * t.sampleBytes;
    // Exactly two codes: the table is short, so no table-end query may be mixed in, and the mdat
    // must not be announced a second time.
    ASSERT_EQ(script->codes.size(), 2u);
    EXPECT_EQ(script->codes[0], std::make_pair(AVSEEK_MDAT_START, payload));
    EXPECT_EQ(script->codes[1], std::make_pair(AVSEEK_MDAT_END, end));
    EXPECT_EQ(demuxer->Tracks()[0].index.size(), t.samples);
}

TEST(Mp4DemuxerTest, WithoutProgressiveModeNoCodeIsSentButTheProgressRises)
{
    ProgressiveMode mode(0);
    TrackLayout t;
    t.moovFirst = false;
    auto script = ScriptOf(mediatest::MakeMp4(t));
    int result = 0;
    auto demuxer = Open(script, result);
    ASSERT_EQ(result, 0);
    EXPECT_TRUE(script->codes.empty());
    // One track: its sizes take the progress to 25, its chunk offsets to 50.
    EXPECT_FLOAT_EQ(ff_globals()->mov_parse_progress, 50.0f);
}

TEST(Mp4DemuxerTest, WhatTheFileHoldsDecidesWhetherItOpens)
{
    TrackLayout t;
    const auto mdat = mediatest::MakeMdat(t);
    auto ftyp = mediatest::MakeFtyp();
    std::vector<std::uint8_t> mdatOnly = ftyp;
    mdatOnly.insert(mdatOnly.end(), mdat.begin(), mdat.end());

    int result = 0;
    // Media data without a movie header still opens, with no streams. A caller therefore can't
    // take a result of 0 to mean that there is something to play.
    auto noMoov = Open(ScriptOf(mdatOnly), result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(noMoov->Format()->nb_streams, 0u);

    Open(ScriptOf(ftyp), result);
    EXPECT_LT(result, 0);  // neither moov nor mdat

    // A file whose server gave no length is walked until its data ends.
    auto unknownSize = ScriptOf(mediatest::MakeMp4(t));
    // The size query now answers 0, which must be taken as "not known" and not as an empty file.
    unknownSize->sizeKnown = false;
    auto walked = Open(unknownSize, result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(walked->Tracks().size(), 1u);

    auto unknownSizeNoMoov = ScriptOf(ftyp);
    unknownSizeNoMoov->sizeKnown = false;
    Open(unknownSizeNoMoov, result);
    EXPECT_LT(result, 0);
}

TEST(Mp4DemuxerTest, ASampleNotFullyArrivedIsAskedForAgainAndComesWhole)
{
    ProgressiveMode mode(1);
    TrackLayout t;
    t.sampleBytes = 100;
    auto script = ScriptOf(mediatest::MakeMp4(t));
    // The media data is last in this layout, so its payload starts at the file size less all the
    // sample bytes.
    const std::int64_t mdatPayload = static_cast<std::int64_t>(script->bytes.size()) - t.samples * t.sampleBytes;
    // Only the head, the first sample and half the second have arrived.
    script->available = mdatPayload + 150;
    int result = 0;
    auto demuxer = Open(script, result);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(demuxer->FindStreamInfo(), 0);

    PacketPtr packet(av_packet_alloc());
    ASSERT_EQ(demuxer->ReadPacket(packet.get()), 0);
    EXPECT_EQ(packet->size, 100);
    av_packet_unref(packet.get());
    // A failed read must leave the current sample at 1, however often it is repeated. Moving on
    // would lose the sample whose first 50 bytes are already there.
    for (int retry = 0; retry < 3; ++retry) {
        EXPECT_EQ(demuxer->ReadPacket(packet.get()), AVERROR(EAGAIN));
        EXPECT_EQ(demuxer->CurrentSample(0), 1);
    }
    script->available = INT64_MAX;
    ASSERT_EQ(demuxer->ReadPacket(packet.get()), 0);
    ASSERT_EQ(packet->size, 100);
    EXPECT_EQ(packet->pos, mdatPayload + 100);
    // The second sample is filled with the value 1, so this shows that the retry began at the
    // sample's first byte and didn't join the tail to another sample.
    EXPECT_TRUE(std::all_of(packet->data, packet->data + 100, [](std::uint8_t b) { return b == 1; }));
    EXPECT_EQ(demuxer->CurrentSample(0), 2);

    // Outside progressive mode the same shortage is the end of the input.
    ff_globals()->progressive_mode = 0;
    // The same bytes go into a script of their own, since the first one's limit has been lifted
    // and its protocol has already read on.
    auto shortScript = ScriptOf(script->bytes);
    shortScript->available = mdatPayload + 150;
    auto plain = Open(shortScript, result);
    ASSERT_EQ(result, 0);
    // The packet still holds the last sample and has to be released before it is filled again.
    av_packet_unref(packet.get());
    ASSERT_EQ(plain->ReadPacket(packet.get()), 0);
    av_packet_unref(packet.get());
    EXPECT_EQ(plain->ReadPacket(packet.get()), AVERROR_EOF);
}

TEST(Mp4DemuxerTest, PositionsAndTimestampsAre64Bit)
{
    TrackLayout t;
    t.wideOffsets = true;
    // The bias alone is past 2^32 = 4,294,967,296, so a position held in 32 bits would wrap and
    // fail the check below.
    t.offsetBias = 5'000'000'000ull;
    t.samples = 3;
    auto file = mediatest::MakeMp4(t);
    // Durations 0xFFFFFFFF and 1 (time rate 1) put the third sample past 2^32 ticks.
    const std::uint8_t tag[] = {'s', 't', 't', 's'};
    const auto at = std::search(file.begin(), file.end(), std::begin(tag), std::end(tag));
    CBoxWriter stts;
    // Version and flags, one entry, three samples, and the duration of each. The 16 bytes
    // overwrite those after the type in place, so no box size has to change. The third sample then
    // starts at 2 * 4,294,967,295 = 8,589,934,590.
    stts.U32(0); stts.U32(1); stts.U32(3); stts.U32(0xFFFFFFFF);
    std::copy(stts.Bytes().begin(), stts.Bytes().end(), at + 4);
    int result = 0;
    auto demuxer = Open(ScriptOf(file), result);
    ASSERT_EQ(result, 0);
    const auto& index = demuxer->Tracks()[0].index;
    ASSERT_EQ(index.size(), 3u);
    EXPECT_GT(index[0].pos, std::int64_t{1} << 32);
    EXPECT_EQ(index[2].dts, 2 * std::int64_t{0xFFFFFFFF});
}

// Damage that must end the open with an error (or an empty track), never a crash or a
// giant allocation.
TEST(Mp4DemuxerTest, HostileTablesEndTheOpenWithAnError)
{
    struct Case {
        const char* name;
        const char* table;
        // The count is 12 bytes from the type in stsz, after the type, version and flags, and the
        // constant sample size. The other tables have no such size, so theirs is at 8.
        std::size_t fieldOffset;  // from the table's type
        std::uint32_t value;
    };
    const Case cases[] = {
        {"stsz_count_beyond_atom", "stsz", 12, 0x10000000},
        {"stsz_count_limit", "stsz", 12, 1073741823},
        {"stco_count_limit", "stco", 8, 536870911},
        {"stco_count_beyond_atom", "stco", 8, 0x01000000},
        {"stts_count_beyond_atom", "stts", 8, 0x7FFFFFFF},
        {"stsc_count_beyond_atom", "stsc", 8, 0x7FFFFFFF},
        {"stss_count_beyond_atom", "stss", 8, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        TrackLayout t;
        auto file = mediatest::MakeMp4(t);
        const auto at = std::search(file.begin(), file.end(), c.table, c.table + 4);
        ASSERT_NE(at, file.end()) << c.name;
        // Writes the value big-endian over the count alone: 0x01000000 becomes the bytes 1, 0, 0,
        // 0. The box sizes stay as they were, so the count and the box contradict each other.
        for (int i = 0; i < 4; ++i)
            at[static_cast<std::ptrdiff_t>(c.fieldOffset) + i] = static_cast<std::uint8_t>(c.value >> (24 - 8 * i));
        int result = 0;
        Open(ScriptOf(file), result);
        EXPECT_LT(result, 0) << c.name;
    }

    // A constant sample size claiming a billion samples in a small file indexes what fits.
    TrackLayout t;
    auto file = mediatest::MakeMp4(t);
    const char* stsz = "stsz";
    const auto at = std::search(file.begin(), file.end(), stsz, stsz + 4);
    // A constant sample size of 1 and a count of 0x3FFFFFF0 = 1,073,741,808. They go 8 bytes after
    // the type, past version and flags.
    const std::uint8_t constant[] = {0, 0, 0, 1, 0x3F, 0xFF, 0xFF, 0xF0};
    std::copy(std::begin(constant), std::end(constant), at + 8);
    int result = 0;
    auto demuxer = Open(ScriptOf(file), result);
    ASSERT_EQ(result, 0);
    // A sample takes at least one byte, so an index limited to what the file holds can't have more
    // entries than the file has bytes.
    EXPECT_LE(demuxer->Tracks()[0].index.size(), file.size());
}

std::vector<std::uint8_t> CompressedMoov(const std::vector<std::uint8_t>& moov, const char* method,
                                         std::uint32_t claimedSize, bool damage)
{
    // compress needs room for the worst case, which can be larger than the input. It takes the
    // capacity in packedSize and puts the real length there, to which the buffer is then cut.
    std::vector<std::uint8_t> packed(compressBound(moov.size()));
    uLongf packedSize = packed.size();
    compress(packed.data(), &packedSize, moov.data(), moov.size());
    packed.resize(packedSize);
    // The first two bytes, the zlib header, are kept. The stream is thus accepted at its start and
    // fails only once inflating is under way.
    if (damage)
        std::fill(packed.begin() + 2, packed.end(), 0xA5);
    CBoxWriter w;
    w.Begin("moov");
    w.Begin("cmov");
    w.Begin("dcom"); w.Text(method); w.End();
    // The claimed size stands before the packed data and is written as given, so a test can make
    // it differ from what the data inflates to.
    w.Begin("cmvd"); w.U32(claimedSize); w.Append(packed); w.End();
    w.End();
    w.End();
    return w.Bytes();
}

TEST(Mp4DemuxerTest, ACompressedMovieHeaderIsInflatedWithinItsCap)
{
    TrackLayout t;
    t.moovFirst = false;
    const auto ftyp = mediatest::MakeFtyp();
    const auto mdat = mediatest::MakeMdat(t);
    // The chunk offsets are fixed before the header is packed. They hold because the media data
    // comes before the header, so the packed length does not move it.
    const auto moov = mediatest::MakeMoov(t, ftyp.size() + 8);
    struct Case {
        const char* name;
        const char* method;
        std::uint32_t claimed;
        bool damage;
        bool opens;
    };
    const auto exact = static_cast<std::uint32_t>(moov.size());
    const Case cases[] = {
        {"zlib", "zlib", exact, false, true},
        {"claims_more_than_the_cap", "zlib", CMp4Demuxer::kMaxInflatedHeader + 1, false, false},
        {"claims_less_than_it_holds", "zlib", exact / 2, false, false},
        {"damaged_stream", "zlib", exact, true, false},
        {"unknown_compression", "lzma", exact, false, false},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> file = ftyp;
        file.insert(file.end(), mdat.begin(), mdat.end());
        const auto cmov = CompressedMoov(moov, c.method, c.claimed, c.damage);
        file.insert(file.end(), cmov.begin(), cmov.end());
        int result = 0;
        auto demuxer = Open(ScriptOf(file), result);
        if (!c.opens) {
            // Either an error or an open without tracks counts as refused. The demuxer is never
            // null here, so its tracks can be asked for after a failure.
            EXPECT_TRUE(result < 0 || demuxer->Tracks().empty()) << c.name;
            continue;
        }
        ASSERT_EQ(result, 0) << c.name;
        ASSERT_EQ(demuxer->Tracks().size(), 1u);
        EXPECT_EQ(demuxer->Tracks()[0].index.size(), t.samples);
        EXPECT_EQ(demuxer->Tracks()[0].index[0].pos, static_cast<std::int64_t>(ftyp.size()) + 8);
    }
}

TEST(Mp4DemuxerTest, SeeksLandOnKeySamplesAndTheSwapLiftsTheCut)
{
    TrackLayout t;
    t.samples = 90000;
    t.keyEvery = 25;
    // Declared outside the block so that it outlives the progressive mode: the cut is made in the
    // block, while the seeks and the second open run after the mode has ended.
    std::unique_ptr<CMp4Demuxer> running;
    int result = 0;
    {
        ProgressiveMode mode(1);
        running = Open(ScriptOf(mediatest::MakeMp4(t)), result);
        ASSERT_EQ(result, 0);
    }
    ASSERT_EQ(running->Tracks()[0].index.size(), 11250u);
    ASSERT_EQ(running->FindStreamInfo(), 0);

    // 10.5 s at 25 pictures a second: backward to the key sample of 10 s, forward to 11 s.
    struct SeekCase {
        std::int64_t target;
        int flags;
        std::int64_t sample;
    };
    // Key samples are 25 apart, so 262 lies between 250 and 275. The ANY flag takes 262 itself
    // though it is no key sample, and a target before the start lands on sample 0.
    for (const SeekCase& s : {SeekCase{262, AVSEEK_FLAG_BACKWARD, 250}, SeekCase{262, 0, 275},
                              SeekCase{262, AVSEEK_FLAG_ANY, 262}, SeekCase{-5, 0, 0}}) {
        ASSERT_EQ(running->Seek(0, s.target, s.flags), 0) << s.target;
        EXPECT_EQ(running->CurrentSample(0), s.sample) << s.target << " " << s.flags;
    }
    // Past the cut index the last kept key sample is as far as a seek gets.
    ASSERT_EQ(running->Seek(0, 20000, AVSEEK_FLAG_BACKWARD), 0);
    // 11225 = 449 * 25 is the last key sample below 11250.
    EXPECT_EQ(running->CurrentSample(0), 11225);
    PacketPtr packet(av_packet_alloc());
    // The seek and one read put the current sample at 251, a value that the swap below must keep.
    ASSERT_EQ(running->Seek(0, 250, AVSEEK_FLAG_BACKWARD), 0);
    ASSERT_EQ(running->ReadPacket(packet.get()), 0);

    CMp4Demuxer head(std::make_unique<CScriptedProtocol>(ScriptOf(mediatest::MakeMp4(t))));
    ASSERT_EQ(head.ReadHeader(), 0);  // progressive mode ended: read whole
    ASSERT_TRUE(running->SwapIndex(head));
    EXPECT_EQ(running->Tracks()[0].index.size(), 90000u);
    EXPECT_EQ(running->Tracks()[0].sampleCount, 90000);
    EXPECT_EQ(running->CurrentSample(0), 251);  // reading goes on where it was
    ASSERT_EQ(running->Seek(0, 20000, AVSEEK_FLAG_BACKWARD), 0);
    // The seek that stopped at 11225 before the swap now gets to its target: 20000 = 800 * 25 is a
    // key sample itself.
    EXPECT_EQ(running->CurrentSample(0), 20000);
}

// Two tracks, the second with no picture size: its parameters are incomplete.
std::vector<std::uint8_t> TwoTracksOneIncomplete()
{
    TrackLayout t;
    std::vector<std::uint8_t> file = mediatest::MakeMp4(t);
    const char* trak = "trak";
    const auto at = std::search(file.begin(), file.end(), trak, trak + 4) - 4;
    const std::size_t trakSize = std::size_t{at[0]} << 24 | std::size_t{at[1]} << 16 | std::size_t{at[2]} << 8 | at[3];
    // The copy is taken before anything is inserted, so it holds the track as written and the
    // change below leaves the first track whole.
    std::vector<std::uint8_t> second(at, at + static_cast<std::ptrdiff_t>(trakSize));
    const char* avc1 = "avc1";
    const auto entry = std::search(second.begin(), second.end(), avc1, avc1 + 4);
    // Skips the type, the 8 bytes that start every sample entry and 16 bytes of the video entry.
    // Width and height follow, two bytes each. They are zeroed in place, so the track's size still
    // holds.
    std::fill(entry + 4 + 8 + 16, entry + 4 + 8 + 20, 0);  // width and height
    const char* moov = "moov";
    const auto moovAt = std::search(file.begin(), file.end(), moov, moov + 4) - 4;
    const std::size_t moovSize = std::size_t{moovAt[0]} << 24 | std::size_t{moovAt[1]} << 16 |
                                 std::size_t{moovAt[2]} << 8 | moovAt[3];
    const std::size_t moovEnd = static_cast<std::size_t>(moovAt - file.begin()) + moovSize;
    const std::size_t newSize = moovSize + second.size();
    // The movie header's size is rewritten before the insertion, which may move the vector's
    // storage and leave moovAt pointing at nothing. No other size changes, as the track is a
    // direct child of the header.
    for (int i = 0; i < 4; ++i)
        moovAt[i] = static_cast<std::uint8_t>(newSize >> (24 - 8 * i));
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(moovEnd), second.begin(), second.end());
    // Only the header matters here: the chunk offsets no longer point at the media data.
    return file;
}

TEST(Mp4DemuxerTest, StreamAnalysisInProgressiveModeNeedsEveryStreamsParameters)
{
    for (const int progressive : {1, 0}) {
        ProgressiveMode mode(progressive);
        int result = 0;
        auto demuxer = Open(ScriptOf(TwoTracksOneIncomplete()), result);
        ASSERT_EQ(result, 0);
        ASSERT_EQ(demuxer->Format()->nb_streams, 2u);
        // The same file must fail in progressive mode and pass outside it, so the comparison
        // expects a failure exactly when the mode is 1.
        EXPECT_EQ(demuxer->FindStreamInfo() < 0, progressive == 1) << progressive;
    }
}

}  // namespace

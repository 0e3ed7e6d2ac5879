#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <thread>
#include <zlib.h>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "media/decode/ff_globals.h"
#include "media/playback/media_sink.h"
#include "media/playback/media_source.h"
#include "media/input/mem_stream.h"
#include "media/input/mp4_demuxer.h"
#include "media/input/progressive_feeder.h"
#include "platform/msg_listener.h"
#include "port/win32/process.h"
#include "tests/media/media_fixtures.h"
#include "tests/media/mp4_box_writer.h"
#include "tests/media/recording_sink.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;
using namespace decoding;
using mediatest::CBoxWriter;
using mediatest::TrackLayout;

namespace {

// What the demuxer sent to its protocol, and how the protocol answers.
struct ProtocolScript {
    std::vector<std::uint8_t> bytes;
    std::int64_t available = INT64_MAX;  // reads stop here, as at the end of the downloaded data
    std::int64_t tableEndAnswer = MEMSTREAM_CODE_ACCEPTED;
    bool sizeKnown = true;
    std::vector<std::pair<int, std::int64_t>> codes;  // (whence, position) of every code seek
};

class CScriptedProtocol : public CUrlProtocol {
public:
    explicit CScriptedProtocol(std::shared_ptr<ProtocolScript> script) : m_script(std::move(script)) {}
    int Read(std::uint8_t* buffer, int size) override
    {
        const auto end = std::min<std::int64_t>(m_script->available,
                                                static_cast<std::int64_t>(m_script->bytes.size()));
        if (m_pos >= end)
            return 0;
        const int count = static_cast<int>(std::min<std::int64_t>(size, end - m_pos));
        std::memcpy(buffer, m_script->bytes.data() + m_pos, static_cast<std::size_t>(count));
        m_pos += count;
        return count;
    }
    std::int64_t Seek(std::int64_t position, int whence) override
    {
        if (whence == MEMSTREAM_SEEK_SIZE)
            return m_script->sizeKnown ? static_cast<std::int64_t>(m_script->bytes.size()) : 0;
        if (whence != 0) {
            m_script->codes.emplace_back(whence, position);
            return whence == AVSEEK_TABLE_END ? m_script->tableEndAnswer : MEMSTREAM_CODE_ACCEPTED;
        }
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

class ProgressiveMode {
public:
    explicit ProgressiveMode(int mode) { ff_globals()->progressive_mode = mode; }
    ~ProgressiveMode() { ff_globals()->progressive_mode = 0; }
};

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
    ProgressiveMode mode(c.progressive);
    auto script = ScriptOf(mediatest::MakeMp4(c.track));
    script->tableEndAnswer = c.tableEndAnswer;
    int result = 0;
    auto demuxer = Open(script, result);
    EXPECT_EQ(CodeCount(*script, AVSEEK_TABLE_END), c.tableEndQueries);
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
    // The query names the table's end: the first one is the sample-size table.
    if (!script->codes.empty() && c.track.withMdhd) {
        // stsz payload: 12 bytes of fields, then 4 bytes an entry.
        const auto& first = script->codes.front();
        EXPECT_EQ(first.first, AVSEEK_TABLE_END);
        const auto& bytes = script->bytes;
        const std::uint8_t tag[] = {'s', 't', 's', 'z'};
        const auto at = std::search(bytes.begin(), bytes.end(), std::begin(tag), std::end(tag)) - bytes.begin();
        EXPECT_EQ(first.second, at + 4 + 12 + std::int64_t{c.track.samples} * 4);
    }
}

TrackLayout LongVideo(std::uint32_t samples)
{
    TrackLayout t;
    t.samples = samples;
    t.keyEvery = 0;
    return t;
}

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
    const std::int64_t payload = static_cast<std::int64_t>(mediatest::MakeFtyp().size()) + 8;
    const std::int64_t end = payload + t.samples * t.sampleBytes;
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
    auto noMoov = Open(ScriptOf(mdatOnly), result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(noMoov->Format()->nb_streams, 0u);

    Open(ScriptOf(ftyp), result);
    EXPECT_LT(result, 0);  // neither moov nor mdat

    // A file whose server gave no length is walked until its data ends.
    auto unknownSize = ScriptOf(mediatest::MakeMp4(t));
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
    for (int retry = 0; retry < 3; ++retry) {
        EXPECT_EQ(demuxer->ReadPacket(packet.get()), AVERROR(EAGAIN));
        EXPECT_EQ(demuxer->CurrentSample(0), 1);
    }
    script->available = INT64_MAX;
    ASSERT_EQ(demuxer->ReadPacket(packet.get()), 0);
    ASSERT_EQ(packet->size, 100);
    EXPECT_EQ(packet->pos, mdatPayload + 100);
    EXPECT_TRUE(std::all_of(packet->data, packet->data + 100, [](std::uint8_t b) { return b == 1; }));
    EXPECT_EQ(demuxer->CurrentSample(0), 2);

    // Outside progressive mode the same shortage is the end of the input.
    ff_globals()->progressive_mode = 0;
    auto shortScript = ScriptOf(script->bytes);
    shortScript->available = mdatPayload + 150;
    auto plain = Open(shortScript, result);
    ASSERT_EQ(result, 0);
    av_packet_unref(packet.get());
    ASSERT_EQ(plain->ReadPacket(packet.get()), 0);
    av_packet_unref(packet.get());
    EXPECT_EQ(plain->ReadPacket(packet.get()), AVERROR_EOF);
}

TEST(Mp4DemuxerTest, PositionsAndTimestampsAre64Bit)
{
    TrackLayout t;
    t.wideOffsets = true;
    t.offsetBias = 5'000'000'000ull;
    t.samples = 3;
    auto file = mediatest::MakeMp4(t);
    // Durations 0xFFFFFFFF and 1 (time rate 1) put the third sample past 2^32 ticks.
    const std::uint8_t tag[] = {'s', 't', 't', 's'};
    const auto at = std::search(file.begin(), file.end(), std::begin(tag), std::end(tag));
    CBoxWriter stts;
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
    const std::uint8_t constant[] = {0, 0, 0, 1, 0x3F, 0xFF, 0xFF, 0xF0};
    std::copy(std::begin(constant), std::end(constant), at + 8);
    int result = 0;
    auto demuxer = Open(ScriptOf(file), result);
    ASSERT_EQ(result, 0);
    EXPECT_LE(demuxer->Tracks()[0].index.size(), file.size());
}

std::vector<std::uint8_t> CompressedMoov(const std::vector<std::uint8_t>& moov, const char* method,
                                         std::uint32_t claimedSize, bool damage)
{
    std::vector<std::uint8_t> packed(compressBound(moov.size()));
    uLongf packedSize = packed.size();
    compress(packed.data(), &packedSize, moov.data(), moov.size());
    packed.resize(packedSize);
    if (damage)
        std::fill(packed.begin() + 2, packed.end(), 0xA5);
    CBoxWriter w;
    w.Begin("moov");
    w.Begin("cmov");
    w.Begin("dcom"); w.Text(method); w.End();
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
    for (const SeekCase& s : {SeekCase{262, AVSEEK_FLAG_BACKWARD, 250}, SeekCase{262, 0, 275},
                              SeekCase{262, AVSEEK_FLAG_ANY, 262}, SeekCase{-5, 0, 0}}) {
        ASSERT_EQ(running->Seek(0, s.target, s.flags), 0) << s.target;
        EXPECT_EQ(running->CurrentSample(0), s.sample) << s.target << " " << s.flags;
    }
    // Past the cut index the last kept key sample is as far as a seek gets.
    ASSERT_EQ(running->Seek(0, 20000, AVSEEK_FLAG_BACKWARD), 0);
    EXPECT_EQ(running->CurrentSample(0), 11225);
    PacketPtr packet(av_packet_alloc());
    ASSERT_EQ(running->Seek(0, 250, AVSEEK_FLAG_BACKWARD), 0);
    ASSERT_EQ(running->ReadPacket(packet.get()), 0);

    CMp4Demuxer head(std::make_unique<CScriptedProtocol>(ScriptOf(mediatest::MakeMp4(t))));
    ASSERT_EQ(head.ReadHeader(), 0);  // progressive mode ended: read whole
    ASSERT_TRUE(running->SwapIndex(head));
    EXPECT_EQ(running->Tracks()[0].index.size(), 90000u);
    EXPECT_EQ(running->Tracks()[0].sampleCount, 90000);
    EXPECT_EQ(running->CurrentSample(0), 251);  // reading goes on where it was
    ASSERT_EQ(running->Seek(0, 20000, AVSEEK_FLAG_BACKWARD), 0);
    EXPECT_EQ(running->CurrentSample(0), 20000);
}

// ---- real files, against FFmpeg's own index ----

struct OraclePacket {
    int stream;
    std::int64_t pos;
    int size;
    std::int64_t dtsUs;
    bool key;
    bool operator==(const OraclePacket&) const = default;
};

std::vector<std::vector<OraclePacket>> FFmpegPackets(const std::string& path)
{
    AVFormatContext* format = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "ignore_editlist", "1", 0);
    const int opened = avformat_open_input(&format, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0)
        return {};
    std::vector<std::vector<OraclePacket>> streams(format->nb_streams);
    PacketPtr packet(av_packet_alloc());
    while (av_read_frame(format, packet.get()) >= 0) {
        const AVStream* st = format->streams[packet->stream_index];
        streams[static_cast<std::size_t>(packet->stream_index)].push_back(
            {packet->stream_index, packet->pos, packet->size,
             av_rescale_q(packet->dts, st->time_base, AVRational{1, 1000000}),
             (packet->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(packet.get());
    }
    avformat_close_input(&format);
    return streams;
}

std::vector<std::vector<OraclePacket>> OwnPackets(CPacketSource& source, std::vector<OraclePacket>* order = nullptr)
{
    AVFormatContext* format = source.Format();
    std::vector<std::vector<OraclePacket>> streams(format->nb_streams);
    PacketPtr packet(av_packet_alloc());
    while (source.ReadPacket(packet.get()) >= 0) {
        const AVStream* st = format->streams[packet->stream_index];
        const OraclePacket record{packet->stream_index, packet->pos, packet->size,
                                  av_rescale_q(packet->dts, st->time_base, AVRational{1, 1000000}),
                                  (packet->flags & AV_PKT_FLAG_KEY) != 0};
        streams[static_cast<std::size_t>(packet->stream_index)].push_back(record);
        if (order)
            order->push_back(record);
        av_packet_unref(packet.get());
    }
    return streams;
}

// Runs the ffmpeg CLI with these arguments; true when it made its output.
bool RunFfmpeg(const std::vector<std::string>& args)
{
    const auto pid = port::StartProcess("ffmpeg", args);
    if (!pid)
        return false;
    const auto status = port::WaitForProcessExit(*pid, std::chrono::seconds(60));
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// The two seconds of H.263 at 176 x 144 that the 3GP files carry, as ffmpeg input arguments.
const std::vector<std::string> kH263Input = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                             "-f", "lavfi", "-i", "testsrc=size=176x144:rate=15:duration=2"};

// 3GP: H.263 with AAC, made once per test process.
std::filesystem::path Make3gp()
{
    static testsupport::ScopedTempDir dir;
    static const std::filesystem::path made = [] {
        const auto out = dir / "h263_aac.3gp";
        std::vector<std::string> args = kH263Input;
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=2",
                                 "-c:v", "h263", "-g", "15", "-c:a", "aac", "-b:a", "24k", "-ac", "1",
                                 out.string()});
        return RunFfmpeg(args) ? out : std::filesystem::path();
    }();
    return made;
}

// 3GP: H.263 with AMR-NB (samr); the sound is encoded here and muxed by the ffmpeg CLI.
std::filesystem::path Make3gpAmr()
{
    static testsupport::ScopedTempDir dir;
    static const std::filesystem::path made = [] {
        const auto amr = dir / "tone.amr";
        {
            std::ofstream out(amr, std::ios::binary);
            const std::vector<std::uint8_t> frames = mediatest::EncodeAmrNb(100);  // 2 s
            out << "#!AMR\n";
            out.write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size()));
        }
        const auto out = dir / "h263_amr.3gp";
        std::vector<std::string> args = kH263Input;
        args.insert(args.end(), {"-i", amr.string(), "-c:v", "h263", "-g", "15", "-c:a", "copy", out.string()});
        return RunFfmpeg(args) ? out : std::filesystem::path();
    }();
    return made;
}

TEST(Mp4OracleTest, IndexMatchesFFmpegForRealFiles)
{
    ProgressiveMode mode(0);
    const std::filesystem::path files[] = {mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst),
                                           mediatest::FixturePath(mediatest::Fixture::Mp4MoovLast),
                                           Make3gp(), Make3gpAmr()};
    for (const auto& path : files) {
        ASSERT_FALSE(path.empty());
        const auto expected = FFmpegPackets(path.string());
        ASSERT_FALSE(expected.empty()) << path;
        std::unique_ptr<CUrlProtocol> protocol;
        ASSERT_EQ(file_open("file:" + path.string(), URL_RDONLY, protocol), 0);
        CMp4Demuxer demuxer(std::move(protocol));
        ASSERT_EQ(demuxer.ReadHeader(), 0) << path;
        ASSERT_EQ(demuxer.FindStreamInfo(), 0) << path;
        std::vector<OraclePacket> order;
        EXPECT_EQ(OwnPackets(demuxer, &order), expected) << path;
        // Interleaved as stored: within a second, the lower file position comes first.
        for (std::size_t i = 1; i < order.size(); ++i) {
            if (std::llabs(order[i].dtsUs - order[i - 1].dtsUs) < 1000000) {
                EXPECT_GT(order[i].pos, order[i - 1].pos) << path << " packet " << i;
            }
        }
        // Decoder parameters for the codec table's decoders.
        AVFormatContext* format = demuxer.Format();
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVCodecParameters* params = format->streams[i]->codecpar;
            EXPECT_NE(params->codec_id, AV_CODEC_ID_NONE);
            if (params->codec_type == AVMEDIA_TYPE_VIDEO) {
                EXPECT_EQ(params->width, 176);
                EXPECT_EQ(params->height, 144);
            } else if (params->codec_id == AV_CODEC_ID_AMR_NB) {
                EXPECT_EQ(params->sample_rate, 8000);
                EXPECT_EQ(params->ch_layout.nb_channels, 1);
            } else {
                EXPECT_GT(params->sample_rate, 0);
                EXPECT_GT(params->extradata_size, 0);  // the AAC configuration
            }
        }
    }
}

// ---- through a memory stream that fills while it plays ----

// Pushes a file in random chunks with short pauses, restarting wherever the stream misses a seek.
class CPausingFeeder : public CMsgListener {
public:
    CPausingFeeder(const std::string& bytes, unsigned seed) : m_bytes(bytes), m_random(seed) {}

    int OnMessage(int message, void*, int, int, void* info) override
    {
        if (message != MSG_MEMSTREAM_SEEK)
            return 0;
        const auto* notice = static_cast<const MemStreamNotice*>(info);
        if (notice->nCode == MEMSTREAM_SEEK_MISS)
            m_restartAt = notice->nPos;
        return static_cast<int>(notice->nPos);
    }

    void Run(CMemStream& stream)
    {
        std::uniform_int_distribution<int> chunkSize(1, 6000);
        std::uniform_int_distribution<int> pause(0, 9);
        std::int64_t offset = 0;
        bool endPushed = false;
        while (!m_done && stream.IsRunning()) {
            const std::int64_t restart = m_restartAt.exchange(-1);
            if (restart >= 0) {
                offset = restart;
                endPushed = false;
            }
            const auto total = static_cast<std::int64_t>(m_bytes.size());
            if (offset < total) {
                const auto size = static_cast<std::size_t>(std::min<std::int64_t>(total - offset, chunkSize(m_random)));
                void* block = std::malloc(size);
                std::memcpy(block, m_bytes.data() + offset, size);
                stream.Push(offset, block, static_cast<int>(size));
                offset += static_cast<std::int64_t>(size);
                if (pause(m_random) == 0)
                    std::this_thread::sleep_for(2ms);
            } else if (!endPushed) {
                stream.Push(offset, nullptr, 0);
                endPushed = true;
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
    }
    void Finish() { m_done = true; }

private:
    const std::string& m_bytes;
    std::mt19937 m_random;
    std::atomic<std::int64_t> m_restartAt{-1};
    std::atomic<bool> m_done{false};
};

TEST(Mp4ProgressiveTest, FilesPlayToTheEndFromAFillingMemoryStream)
{
    for (const auto fixture : {mediatest::Fixture::Mp4MoovFirst, mediatest::Fixture::Mp4MoovLast}) {
        ProgressiveMode mode(1);
        ff_globals()->mov_parse_progress = 0.0f;
        const std::string bytes = mediatest::ReadFileBytes(mediatest::FixturePath(fixture));
        CPausingFeeder feeding(bytes, 99u);
        auto stream = std::make_shared<CMemStream>(true, 1024, &feeding);
        stream->SetTotalSize(static_cast<std::int64_t>(bytes.size()));
        std::thread feeder([&] { feeding.Run(*stream); });

        mediatest::CRecordingSink sink;
        auto* source = new CMediaSource(&sink);
        ASSERT_EQ(source->OpenMemStream(stream, ".mp4", 0), 1);
        ASSERT_TRUE(sink.WaitForEnd());
        feeding.Finish();
        stream->Stop();
        feeder.join();
        EXPECT_EQ(sink.EndCode(), AVSRC_OK) << mediatest::FixtureName(fixture);
        EXPECT_GE(sink.Pictures().size(), 25u);
        EXPECT_GE(sink.AudioBytes(), 2 * 44100 * 2 * 2 * 9 / 10);
        EXPECT_FLOAT_EQ(ff_globals()->mov_parse_progress, 100.0f);
    }
}

TEST(Mp4ProgressiveTest, TheFeederKeepsItsRateAndServesSeekMisses)
{
    ProgressiveMode mode(1);
    const std::string bytes =
        mediatest::ReadFileBytes(mediatest::FixturePath(mediatest::Fixture::Mp4MoovLast));
    // A rate that takes about half a second for the whole file.
    const int kbps = static_cast<int>(bytes.size() * 8 / 500) + 1;
    CProgressiveFeeder feeder(bytes, kbps);
    auto stream = std::make_shared<CMemStream>(true, 1024, &feeder);
    const auto start = std::chrono::steady_clock::now();
    feeder.Start(stream);

    mediatest::CRecordingSink sink;
    auto* source = new CMediaSource(&sink);
    ASSERT_EQ(source->OpenMemStream(stream, ".mp4", 0), 1);
    ASSERT_TRUE(sink.WaitForEnd());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    feeder.Stop();
    EXPECT_EQ(sink.EndCode(), AVSRC_OK);
    EXPECT_GE(sink.Pictures().size(), 25u);
    // The moov at the end is fetched by a restart, the media data again after it.
    EXPECT_GT(feeder.BytesFed(), static_cast<std::int64_t>(bytes.size()));
    EXPECT_GE(elapsed, 400ms);
}

TEST(Mp4ProgressiveTest, TheNextStreamsIndexIsTakenOverWhilePlaying)
{
    ProgressiveMode mode(1);
    const std::string bytes =
        mediatest::ReadFileBytes(mediatest::FixturePath(mediatest::Fixture::Mp4MoovFirst));
    CProgressiveFeeder feeder(bytes, 0);
    auto stream = std::make_shared<CMemStream>(true, 1024, &feeder);
    feeder.Start(stream);
    auto head = std::make_shared<CMemStream>(true, 1024, nullptr);
    head->SetTotalSize(static_cast<std::int64_t>(bytes.size()));
    void* block = std::malloc(bytes.size());
    std::memcpy(block, bytes.data(), bytes.size());
    head->Push(0, block, static_cast<int>(bytes.size()));

    mediatest::CRecordingSink sink;
    auto* source = new CMediaSource(&sink);
    int switched = 0;
    sink.onFirstAudio = [&] {
        ff_globals()->progressive_mode = 0;  // as the play session does before the hand-over
        switched = source->SetNextMemStream(head, ".mp4");
    };
    ASSERT_EQ(source->OpenMemStream(stream, ".mp4", 0), 1);
    ASSERT_TRUE(sink.WaitForEnd());
    feeder.Stop();
    EXPECT_EQ(switched, 1);
    EXPECT_EQ(sink.EndCode(), AVSRC_OK);
    EXPECT_GE(sink.Pictures().size(), 29u);  // every picture of the 2 s at 15 a second
    EXPECT_FALSE(head->IsRunning());         // the head was read and let go
}

// Other containers in a memory stream still go to FFmpeg's demuxers, after the probe's bytes
// are served a second time.
TEST(Mp4ProgressiveTest, OtherContainersInAMemoryStreamPlayThroughFFmpeg)
{
    for (const auto fixture : {mediatest::Fixture::FlvKeyframes, mediatest::Fixture::AviMpeg4Mp3}) {
        const std::string bytes = mediatest::ReadFileBytes(mediatest::FixturePath(fixture));
        CProgressiveFeeder feeder(bytes, 0);
        auto stream = std::make_shared<CMemStream>(true, 1024, &feeder);
        feeder.Start(stream);
        mediatest::CRecordingSink sink;
        auto* source = new CMediaSource(&sink);
        ASSERT_EQ(source->OpenMemStream(stream, ".mp4", 0), 1);
        ASSERT_TRUE(sink.WaitForEnd());
        feeder.Stop();
        EXPECT_EQ(sink.EndCode(), AVSRC_OK) << mediatest::FixtureName(fixture);
        EXPECT_GE(sink.Pictures().size(), 25u) << mediatest::FixtureName(fixture);
    }
}

// Two tracks, the second with no picture size: its parameters are incomplete.
std::vector<std::uint8_t> TwoTracksOneIncomplete()
{
    TrackLayout t;
    std::vector<std::uint8_t> file = mediatest::MakeMp4(t);
    const char* trak = "trak";
    const auto at = std::search(file.begin(), file.end(), trak, trak + 4) - 4;
    const std::size_t trakSize = std::size_t{at[0]} << 24 | std::size_t{at[1]} << 16 | std::size_t{at[2]} << 8 | at[3];
    std::vector<std::uint8_t> second(at, at + static_cast<std::ptrdiff_t>(trakSize));
    const char* avc1 = "avc1";
    const auto entry = std::search(second.begin(), second.end(), avc1, avc1 + 4);
    std::fill(entry + 4 + 8 + 16, entry + 4 + 8 + 20, 0);  // width and height
    const char* moov = "moov";
    const auto moovAt = std::search(file.begin(), file.end(), moov, moov + 4) - 4;
    const std::size_t moovSize = std::size_t{moovAt[0]} << 24 | std::size_t{moovAt[1]} << 16 |
                                 std::size_t{moovAt[2]} << 8 | moovAt[3];
    const std::size_t moovEnd = static_cast<std::size_t>(moovAt - file.begin()) + moovSize;
    const std::size_t newSize = moovSize + second.size();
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
        EXPECT_EQ(demuxer->FindStreamInfo() < 0, progressive == 1) << progressive;
    }
}

}  // namespace

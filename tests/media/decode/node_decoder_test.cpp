// The MPEG-4 family's decoder nodes and the H.264 node decoder, against fake framework nodes that
// decode with FFmpeg: FFmpeg decoding the same packets directly is the oracle.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/md5.h>
}

#include "media/playback/av_resources.h"
#include "media/decode/avc_nal.h"
#include "media/decode/avc_node_decoder.h"
#include "media/decode/codec_table.h"
#include "media/decode/ff_globals.h"
#include "media/decode/ffmpeg_decoders.h"
#include "media/playback/media_source.h"
#include "media/decode/node_video_decoder.h"
#include "port/framework/decoder_node.h"
#include "tests/media/avc_test_clips.h"
#include "tests/media/media_fixtures.h"
#include "tests/media/recording_sink.h"
#include "tests/support/fake_decoder_nodes.h"

using decoding::CodecID;
using decoding::CVideoDecoder;
using decoding::DecodedPicture;
using mediatest::Fixture;
using testsupport::CFakeDecoderNodes;
using testsupport::FakeNodeKnobs;

namespace {

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kPaddedPitch = kWidth + 32;  // the fake's default pitch

// ------------------------------------------------------------------ packets and pictures

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

struct Stream {
    decoding::CodecParametersPtr params;
    AVRational timeBase{0, 1};
    std::vector<decoding::PacketPtr> packets;
};

Stream ReadVideo(Fixture fixture)
{
    Stream stream;
    AVFormatContext* raw = nullptr;
    const std::string path = mediatest::FixturePath(fixture).string();
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0)
        return stream;
    std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0)
        return stream;
    const int index = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        return stream;
    stream.params.reset(avcodec_parameters_alloc());
    avcodec_parameters_copy(stream.params.get(), raw->streams[index]->codecpar);
    stream.timeBase = raw->streams[index]->time_base;
    decoding::PacketPtr packet(av_packet_alloc());
    while (av_read_frame(raw, packet.get()) >= 0) {
        if (packet->stream_index == index) {
            decoding::PacketPtr kept(av_packet_alloc());
            av_packet_move_ref(kept.get(), packet.get());
            stream.packets.push_back(std::move(kept));
        }
        av_packet_unref(packet.get());
    }
    return stream;
}

struct Md5Freer {
    void operator()(AVMD5* md5) const { av_free(md5); }
};

// The MD5 of the visible planes, row by row through the pitches.
std::string PictureMd5(const DecodedPicture& picture)
{
    std::unique_ptr<AVMD5, Md5Freer> md5(av_md5_alloc());
    av_md5_init(md5.get());
    for (int plane = 0; plane < 3; ++plane) {
        const int width = plane == 0 ? picture.width : (picture.width + 1) / 2;
        const int height = plane == 0 ? picture.height : (picture.height + 1) / 2;
        for (int row = 0; row < height; ++row)
            av_md5_update(md5.get(), picture.planes[plane] + static_cast<std::ptrdiff_t>(row) * picture.pitches[plane],
                          static_cast<std::size_t>(width));
    }
    std::uint8_t digest[16];
    av_md5_final(md5.get(), digest);
    std::string text;
    for (const std::uint8_t byte : digest) {
        static const char kHex[] = "0123456789abcdef";
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

struct Seen {
    int packet;  // the packet whose Decode handed the picture up (packets.size() when drained)
    std::string md5;
    int pitches[3];
    int width;
    int height;
    bool operator==(const Seen& other) const { return packet == other.packet && md5 == other.md5; }
};

void PrintTo(const Seen& seen, std::ostream* out)
{
    *out << "{packet " << seen.packet << ", " << seen.md5 << "}";
}

// Decodes every packet (beforeEach runs before each Decode) and drains.
std::vector<Seen> DecodeAll(CVideoDecoder& decoder, const Stream& stream,
                            const std::function<void(int)>& beforeEach = {})
{
    std::vector<Seen> seen;
    const auto take = [&](int packet) {
        const DecodedPicture& picture = decoder.Picture();
        seen.push_back({packet, PictureMd5(picture),
                        {picture.pitches[0], picture.pitches[1], picture.pitches[2]},
                        picture.width, picture.height});
    };
    for (std::size_t i = 0; i < stream.packets.size(); ++i) {
        if (beforeEach)
            beforeEach(static_cast<int>(i));
        bool got = false;
        EXPECT_GE(decoder.Decode(stream.packets[i].get(), got), 0) << "packet " << i;
        if (got)
            take(static_cast<int>(i));
    }
    for (int drained = 0; drained < 64; ++drained) {
        bool got = false;
        if (decoder.Decode(nullptr, got) < 0 || !got)
            break;
        take(static_cast<int>(stream.packets.size()));
    }
    return seen;
}

std::vector<Seen> FFmpegPictures(const char* name, const Stream& stream)
{
    decoding::CFFmpegVideoDecoder oracle(name);
    EXPECT_EQ(oracle.Open(*stream.params), 0);
    return DecodeAll(oracle, stream);
}

// The oracle's pictures without those of the packets in [from, from + count).
std::vector<Seen> Without(std::vector<Seen> pictures, int from, int count)
{
    std::erase_if(pictures, [&](const Seen& seen) { return seen.packet >= from && seen.packet < from + count; });
    return pictures;
}

// Whether `wanted` appears in `calls` in this order (other calls may come between).
bool InOrder(const std::vector<std::string>& calls, const std::vector<std::string>& wanted)
{
    std::size_t next = 0;
    for (const std::string& call : calls)
        if (next < wanted.size() && call == wanted[next])
            ++next;
    return next == wanted.size();
}

decoding::CodecParametersPtr SyntheticParams(const char* ffmpegName)
{
    decoding::CodecParametersPtr params(avcodec_parameters_alloc());
    params->codec_type = AVMEDIA_TYPE_VIDEO;
    params->codec_id = avcodec_find_decoder_by_name(ffmpegName)->id;
    params->width = kWidth;
    params->height = kHeight;
    return params;
}

// ------------------------------------------------------------------ test frame

std::mutex g_stagesMutex;
std::vector<int> g_stages;

int RecordStage(int stage)
{
    std::lock_guard lock(g_stagesMutex);
    g_stages.push_back(stage);
    return 0;
}

std::vector<int> Stages()
{
    std::lock_guard lock(g_stagesMutex);
    return g_stages;
}

// A framework context for the test and clean process-wide words around it.
class NodeDecoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Context()) {
            ASSERT_NE(Context_Init("node_decoder_test", "1", 0, "", 0), 0);
            m_madeContext = true;
        }
        decoding::FFGlobals* globals = decoding::ff_globals();
        globals->decoder_suspended = 0;
        globals->node_decoder_active = 0;
        globals->decoder_node = nullptr;
        m_previousHook = globals->decoder_probe_hook.exchange(&RecordStage);
        std::lock_guard lock(g_stagesMutex);
        g_stages.clear();
    }
    void TearDown() override
    {
        decoding::ff_globals()->decoder_suspended = 0;
        decoding::ff_globals()->decoder_probe_hook = m_previousHook;
        EXPECT_EQ(NodeEnumObject(nullptr, MPEG4_MARKER_CLASS), nullptr);
        EXPECT_EQ(NodeEnumObject(nullptr, AVC_MARKER_CLASS), nullptr);
        if (m_madeContext)
            Context_Done();
    }

private:
    bool m_madeContext = false;
    decoding::DecoderProbeHook m_previousHook = nullptr;
};

// ------------------------------------------------------------------ the MPEG-4 family

struct ChoiceCase {
    const char* name;
    CodecID id;
    const char* nodeClass;  // the decoder class created, or null for none
    bool triesNode;         // false: no framework call at all
};

void PrintTo(const ChoiceCase& c, std::ostream* out)
{
    *out << c.name;
}

class FamilyNodeChoiceTest : public NodeDecoderTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(FamilyNodeChoiceTest, TheCodecAsksForItsClassAndFallsBackToFFmpegWithoutOne)
{
    const ChoiceCase& c = GetParam();
    CFakeDecoderNodes fake;
    const auto params = SyntheticParams(c.name);
    {
        decoding::CFamilyVideoDecoder decoder(c.name, c.id);
        ASSERT_EQ(decoder.Open(*params), 0);
        EXPECT_STREQ(decoder.Name(), c.name);
        EXPECT_EQ(decoder.UsesNode(), c.nodeClass != nullptr);
        EXPECT_EQ(decoding::FamilyTriesNode(c.id), c.triesNode);
        const std::string asked = testsupport::FourCCText(decoding::FamilyNodeFourCC(c.id));
        std::vector<std::string> created;
        for (const std::string& call : fake.Calls())
            if (call.starts_with("create ") && call != "create SIDC")
                created.push_back(call.substr(7));
        if (c.nodeClass) {
            EXPECT_EQ(asked, c.nodeClass);
            EXPECT_EQ(created, std::vector<std::string>{c.nodeClass});
            EXPECT_NE(NodeEnumObject(nullptr, MPEG4_MARKER_CLASS), nullptr);
        } else {
            EXPECT_EQ(decoding::FamilyNodeFourCC(c.id), 0u);
            EXPECT_TRUE(fake.Calls().empty());
        }
    }
    EXPECT_EQ(fake.LiveNodes(), 0);
    EXPECT_EQ(decoding::ff_globals()->node_decoder_active, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, FamilyNodeChoiceTest,
    ::testing::Values(ChoiceCase{"h263", decoding::CODEC_ID_H263, "H263", true},
                      ChoiceCase{"h263i", decoding::CODEC_ID_H263I, "I263", true},
                      ChoiceCase{"mpeg4", decoding::CODEC_ID_MPEG4, "DIVX", true},
                      ChoiceCase{"msmpeg4v1", decoding::CODEC_ID_MSMPEG4V1, "MP43", true},
                      ChoiceCase{"msmpeg4v2", decoding::CODEC_ID_MSMPEG4V2, "MP43", true},
                      ChoiceCase{"msmpeg4", decoding::CODEC_ID_MSMPEG4V3, "MP43", true},
                      ChoiceCase{"flv", decoding::CODEC_ID_FLV1, nullptr, true},
                      ChoiceCase{"wmv1", decoding::CODEC_ID_WMV1, nullptr, false},
                      ChoiceCase{"wmv2", decoding::CODEC_ID_WMV2, nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct DivxCase {
    Fixture fixture;
    bool ownOutputNode;
};

void PrintTo(const DivxCase& c, std::ostream* out)
{
    *out << mediatest::FixtureName(c.fixture) << (c.ownOutputNode ? "" : " (framework SIDC)");
}

class DivxNodeTest : public NodeDecoderTest, public ::testing::WithParamInterface<DivxCase> {};

TEST_P(DivxNodeTest, PicturesEqualFFmpegsAndTheNodeIsSetUpInOrder)
{
    const DivxCase& c = GetParam();
    const Stream stream = ReadVideo(c.fixture);
    ASSERT_FALSE(stream.packets.empty());
    const std::vector<Seen> expected = FFmpegPictures("mpeg4", stream);
    ASSERT_FALSE(expected.empty());

    FakeNodeKnobs knobs;
    knobs.ownOutputNode = c.ownOutputNode;
    CFakeDecoderNodes fake(knobs);
    {
        decoding::CFamilyVideoDecoder decoder("mpeg4", decoding::CODEC_ID_MPEG4);
        decoder.SetStreamTimeBase(stream.timeBase);
        ASSERT_EQ(decoder.Open(*stream.params), 0);
        ASSERT_TRUE(decoder.UsesNode());
        EXPECT_EQ(decoding::ff_globals()->node_decoder_active, 1);
        const FrameworkContext* context = Context();
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->markerObject, NodeEnumObject(nullptr, MPEG4_MARKER_CLASS));

        const std::vector<Seen> pictures = DecodeAll(decoder, stream);
        EXPECT_EQ(pictures, expected);
        for (const Seen& seen : pictures) {
            EXPECT_EQ(seen.pitches[0], kPaddedPitch);
            EXPECT_EQ(seen.pitches[1], kPaddedPitch / 2);
            EXPECT_EQ(seen.pitches[2], kPaddedPitch / 2);
        }
        EXPECT_TRUE(InOrder(fake.Calls(), {"create DIVX", "set DIVX 0x101", "set DIVX 0x10100",
                                           "get DIVX 0x20100", "decode DIVX"}));
        const auto formats = fake.Formats();
        ASSERT_EQ(formats.size(), 1u);
        const NodeStreamFormat& format = formats[0].format;
        EXPECT_EQ(format.fourcc, FOURCC('D', 'I', 'V', 'X'));
        EXPECT_EQ(format.width, kWidth);
        EXPECT_EQ(format.height, kHeight);
        EXPECT_EQ(format.rateNumerator, stream.timeBase.den);
        EXPECT_EQ(format.rateDenominator, stream.timeBase.num);
        EXPECT_EQ(formats[0].extradata.size(), static_cast<std::size_t>(stream.params->extradata_size));
    }
    EXPECT_EQ(fake.LiveNodes(), 0);
    EXPECT_EQ(decoding::ff_globals()->node_decoder_active, 0);
    if (c.ownOutputNode) {
        EXPECT_TRUE(InOrder(fake.Calls(), {"delete DIVX", "delete SIDC"}))
            << ::testing::PrintToString(fake.Calls());
    }
}

INSTANTIATE_TEST_SUITE_P(MediaFixtures, DivxNodeTest,
                         ::testing::Values(DivxCase{Fixture::AviMpeg4Mp3, true},
                                           DivxCase{Fixture::MkvMpeg4Mp3, true},
                                           DivxCase{Fixture::AviMpeg4Mp3, false}));

struct KnobCase {
    const char* name;
    FakeNodeKnobs knobs;
    bool skip;           // every packet is decoded with the skip flag
    bool usesNode;
    int pitch;           // 0: FFmpeg's own
    int withheldFrom;    // packets whose pictures are missing
    int withheldCount;   // -1: every picture
};

void PrintTo(const KnobCase& c, std::ostream* out)
{
    *out << c.name;
}

FakeNodeKnobs Knobs(std::function<void(FakeNodeKnobs&)> change)
{
    FakeNodeKnobs knobs;
    change(knobs);
    return knobs;
}

class DivxNodeKnobTest : public NodeDecoderTest, public ::testing::WithParamInterface<KnobCase> {};

TEST_P(DivxNodeKnobTest, OnlyPicturesTheNodeDeliveredWholeAreHandedUp)
{
    const KnobCase& c = GetParam();
    const Stream stream = ReadVideo(Fixture::AviMpeg4Mp3);
    ASSERT_FALSE(stream.packets.empty());
    const std::vector<Seen> oracle = FFmpegPictures("mpeg4", stream);
    CFakeDecoderNodes fake(c.knobs);
    {
        decoding::CFamilyVideoDecoder decoder("mpeg4", decoding::CODEC_ID_MPEG4);
        ASSERT_EQ(decoder.Open(*stream.params), 0);
        EXPECT_EQ(decoder.UsesNode(), c.usesNode);
        if (!c.usesNode) {
            // Nothing of the attempt is left.
            EXPECT_EQ(fake.LiveNodes(), 0);
            EXPECT_EQ(NodeEnumObject(nullptr, MPEG4_MARKER_CLASS), nullptr);
            EXPECT_EQ(decoding::ff_globals()->node_decoder_active, 0);
        }
        const std::vector<Seen> pictures =
            DecodeAll(decoder, stream, [&](int) { decoder.SetSkipPicture(c.skip); });
        if (c.withheldCount < 0)
            EXPECT_TRUE(pictures.empty());
        else
            EXPECT_EQ(pictures, Without(oracle, c.withheldFrom, c.withheldCount));
        for (const Seen& seen : pictures) {
            if (c.pitch == 0)
                break;
            EXPECT_EQ(seen.pitches[0], c.pitch);
            EXPECT_EQ(seen.pitches[1], c.pitch / 2);
            EXPECT_EQ(seen.pitches[2], c.pitch / 2);
        }
        if (c.skip) {
            for (const auto& unit : fake.Units())
                EXPECT_EQ(unit.skip, 1);
        }
    }
    EXPECT_EQ(fake.LiveNodes(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Knobs, DivxNodeKnobTest,
    ::testing::Values(
        KnobCase{"Accepted", {}, false, true, kPaddedPitch, 0, 0},
        KnobCase{"NoPitchMeansTheCodedWidth", Knobs([](auto& k) { k.reportNoPitch = true; }), false, true,
                 kWidth, 0, 0},
        KnobCase{"RefusedFormatFallsBackToFFmpeg", Knobs([](auto& k) { k.refuseFormat = true; }), false,
                 false, 0, 0, 0},
        KnobCase{"PitchBelowTheWidthFallsBackToFFmpeg", Knobs([](auto& k) { k.reportedPitch = kWidth - 16; }),
                 false, false, 0, 0, 0},
        KnobCase{"NoStaleRepeatWhileTheNodeDeliversNothing",
                 Knobs([](auto& k) { k.noPictureAfter = 1; k.noPictureCalls = 3; }), false, true,
                 kPaddedPitch, 1, 3},
        KnobCase{"NothingBeforeTheFirstDelivery", Knobs([](auto& k) { k.noPictureCalls = 4; }), false,
                 true, kPaddedPitch, 0, 4},
        KnobCase{"NullLumaPlane", Knobs([](auto& k) { k.nullY = true; }), false, true, 0, 0, -1},
        KnobCase{"SkippedPackets", {}, true, true, 0, 0, -1},
        KnobCase{"SkipClearedByTheNode", Knobs([](auto& k) { k.clearSkip = true; }), true, true,
                 kPaddedPitch, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NodeDecoderTest, PicturesComeBackAfterSkippedPacketsWithoutAStaleOne)
{
    const Stream stream = ReadVideo(Fixture::AviMpeg4Mp3);
    const std::vector<Seen> oracle = FFmpegPictures("mpeg4", stream);
    CFakeDecoderNodes fake;
    decoding::CFamilyVideoDecoder decoder("mpeg4", decoding::CODEC_ID_MPEG4);
    ASSERT_EQ(decoder.Open(*stream.params), 0);
    const std::vector<Seen> pictures = DecodeAll(decoder, stream, [&](int i) { decoder.SetSkipPicture(i < 5); });
    EXPECT_EQ(pictures, Without(oracle, 0, 5));
}

TEST_F(NodeDecoderTest, ASecondDecoderUsesFFmpegAndLeavesTheFirstNodeAlone)
{
    const Stream stream = ReadVideo(Fixture::AviMpeg4Mp3);
    ASSERT_GE(stream.packets.size(), 10u);
    const std::vector<Seen> oracle = FFmpegPictures("mpeg4", stream);
    CFakeDecoderNodes fake;
    decoding::CFamilyVideoDecoder first("mpeg4", decoding::CODEC_ID_MPEG4);
    ASSERT_EQ(first.Open(*stream.params), 0);
    ASSERT_TRUE(first.UsesNode());
    const std::vector<FrameworkNode*> nodes = fake.LiveDecoderNodes();
    ASSERT_EQ(nodes.size(), 1u);

    std::vector<Seen> firstPictures;
    std::vector<Seen> secondPictures;
    const auto decode = [&](CVideoDecoder& decoder, std::size_t i, std::vector<Seen>& into) {
        bool got = false;
        ASSERT_GE(decoder.Decode(stream.packets[i].get(), got), 0);
        if (got)
            into.push_back({static_cast<int>(i), PictureMd5(decoder.Picture()), {}, 0, 0});
    };
    {
        decoding::CFamilyVideoDecoder second("mpeg4", decoding::CODEC_ID_MPEG4);
        ASSERT_EQ(second.Open(*stream.params), 0);
        EXPECT_FALSE(second.UsesNode());
        for (std::size_t i = 0; i < stream.packets.size(); ++i) {
            decode(first, i, firstPictures);
            decode(second, i, secondPictures);
        }
        EXPECT_EQ(secondPictures, Without(oracle, static_cast<int>(stream.packets.size()), 1));
        EXPECT_EQ(NodeEnumObject(nullptr, MPEG4_MARKER_CLASS) != nullptr, true);
    }
    // The second one's end took nothing of the first's.
    EXPECT_EQ(fake.LiveDecoderNodes(), nodes);
    EXPECT_NE(NodeEnumObject(nullptr, MPEG4_MARKER_CLASS), nullptr);
    EXPECT_EQ(decoding::ff_globals()->node_decoder_active, 1);
    const int callsBefore = fake.DecodeCalls(nodes[0]);
    firstPictures.clear();
    for (std::size_t i = 0; i < stream.packets.size(); ++i)
        decode(first, i, firstPictures);
    EXPECT_EQ(fake.DecodeCalls(nodes[0]), callsBefore + static_cast<int>(stream.packets.size()));
    EXPECT_FALSE(firstPictures.empty());
    const std::vector<std::string> calls = fake.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("create DIVX")), 1);
}

// ------------------------------------------------------------------ H.264 through "AVC_"

// The NAL units of each packet, with their 4-byte prefixes.
std::vector<std::vector<std::uint8_t>> PrefixedUnits(const Stream& stream, std::vector<int>* perPacket = nullptr)
{
    std::vector<std::vector<std::uint8_t>> units;
    for (const auto& packet : stream.packets) {
        decoding::AvcNalIterator walk({packet->data, static_cast<std::size_t>(packet->size)}, 4);
        decoding::AvcNal nal;
        int count = 0;
        while (walk.Next(nal) == decoding::AvcNalIterator::Step::kUnit) {
            units.emplace_back(nal.framed.begin(), nal.framed.end());
            ++count;
        }
        if (perPacket)
            perPacket->push_back(count);
    }
    return units;
}

// Process calls made for the packets before `packet`.
int UnitsBefore(const std::vector<int>& perPacket, int packet)
{
    int units = 0;
    for (int i = 0; i < packet && i < static_cast<int>(perPacket.size()); ++i)
        units += perPacket[i];
    return units;
}

class AvcNodeTest : public NodeDecoderTest {
protected:
    void SetUp() override
    {
        NodeDecoderTest::SetUp();
        m_stream = ReadVideo(Fixture::Mp4VideoOnly);
        ASSERT_FALSE(m_stream.packets.empty());
        ASSERT_TRUE(decoding::IsAvcConfigRecord(
            {m_stream.params->extradata, static_cast<std::size_t>(m_stream.params->extradata_size)}));
    }
    Stream m_stream;
};

TEST_F(AvcNodeTest, EachNalUnitReachesTheNodeWithItsPrefixAndPicturesEqualFFmpegs)
{
    const std::vector<Seen> expected = FFmpegPictures("h264", m_stream);
    ASSERT_FALSE(expected.empty());
    CFakeDecoderNodes fake;
    {
        decoding::CAvcNodeDecoder decoder;
        decoder.SetStreamTimeBase(m_stream.timeBase);
        ASSERT_EQ(decoder.Open(*m_stream.params), 0);
        EXPECT_EQ(Stages(), (std::vector<int>{1, 2}));
        EXPECT_NE(NodeEnumObject(nullptr, AVC_MARKER_CLASS), nullptr);
        EXPECT_EQ(Context()->markerObject, NodeEnumObject(nullptr, AVC_MARKER_CLASS));

        const auto formats = fake.Formats();
        ASSERT_EQ(formats.size(), 1u);
        const NodeStreamFormat& format = formats[0].format;
        EXPECT_EQ(format.mediaType, 1);
        EXPECT_EQ(format.fourcc, FOURCC('A', 'V', 'C', '1'));
        EXPECT_EQ(format.rateNumerator, m_stream.timeBase.den);
        EXPECT_EQ(format.rateDenominator, m_stream.timeBase.num);
        EXPECT_EQ(format.extradata, m_stream.params->extradata);
        EXPECT_EQ(format.extradataSize, m_stream.params->extradata_size);
        EXPECT_EQ(format.aspect, 0x10000);
        EXPECT_EQ(format.width, kWidth);
        EXPECT_EQ(format.height, kHeight);
        EXPECT_EQ(format.one, 1);
        EXPECT_EQ(format.bitsPerPixel, 24);

        const std::vector<Seen> pictures = DecodeAll(decoder, m_stream);
        EXPECT_EQ(pictures, expected);
        for (const Seen& seen : pictures) {
            EXPECT_EQ(seen.pitches[0], kPaddedPitch);
            EXPECT_EQ(seen.pitches[1], kPaddedPitch / 2);
        }
        const auto units = fake.Units();
        const auto wanted = PrefixedUnits(m_stream);
        ASSERT_EQ(units.size(), wanted.size());
        for (std::size_t i = 0; i < units.size(); ++i) {
            EXPECT_EQ(units[i].bytes, wanted[i]) << "unit " << i;
            EXPECT_EQ(units[i].singleUnit, 1);
            EXPECT_EQ(units[i].skip, 0);
        }
    }
    EXPECT_EQ(fake.LiveNodes(), 0);
    EXPECT_TRUE(InOrder(fake.Calls(), {"create AVC_", "set AVC_ 0x10100", "process AVC_", "delete AVC_"}));
}

TEST_F(AvcNodeTest, ParameterSetsAloneGiveNoPicture)
{
    const std::vector<Seen> expected = FFmpegPictures("h264", m_stream);
    decoding::AvcConfig config;
    ASSERT_TRUE(decoding::ReadAvcConfig(
        {m_stream.params->extradata, static_cast<std::size_t>(m_stream.params->extradata_size)}, config));
    std::vector<std::uint8_t> bytes;
    for (const auto& sets : {config.sequenceSets, config.pictureSets})
        for (const auto& set : sets) {
            const auto size = static_cast<std::uint32_t>(set.size());
            bytes.insert(bytes.end(), {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                                       static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)});
            bytes.insert(bytes.end(), set.begin(), set.end());
        }
    decoding::PacketPtr sets(av_packet_alloc());
    ASSERT_EQ(av_new_packet(sets.get(), static_cast<int>(bytes.size())), 0);
    std::copy(bytes.begin(), bytes.end(), sets->data);

    CFakeDecoderNodes fake;
    decoding::CAvcNodeDecoder decoder;
    ASSERT_EQ(decoder.Open(*m_stream.params), 0);
    bool got = true;
    EXPECT_EQ(decoder.Decode(sets.get(), got), 0);
    EXPECT_FALSE(got);
    EXPECT_EQ(fake.Units().size(), config.sequenceSets.size() + config.pictureSets.size());
    EXPECT_EQ(DecodeAll(decoder, m_stream), expected);
}

// A configuration that changes mid-stream comes as the packet's new extradata. Its sets reach
// the node, and units of the new framing (here 2-byte prefixes) reach it framed as the node was
// told at open, so it decodes them as before.
TEST_F(AvcNodeTest, ANewConfigurationReachesTheNodeFramedAsItWasOpened)
{
    const std::vector<Seen> expected = FFmpegPictures("h264", m_stream);
    const std::vector<std::uint8_t> avcc(m_stream.params->extradata,
                                         m_stream.params->extradata + m_stream.params->extradata_size);
    decoding::AvcConfig config;
    ASSERT_TRUE(decoding::ReadAvcConfig(avcc, config));
    ASSERT_EQ(config.lengthSize, 4);
    std::vector<std::uint8_t> shortPrefixes = avcc;
    shortPrefixes[4] = static_cast<std::uint8_t>((shortPrefixes[4] & ~3) | 1);

    Stream changed;
    changed.params = mediatest::WithExtradata(*m_stream.params, avcc);
    changed.timeBase = m_stream.timeBase;
    for (const auto& packet : m_stream.packets) {
        const std::vector<std::uint8_t> bytes(packet->data, packet->data + packet->size);
        const auto units = mediatest::SplitPrefixed(bytes, 4);
        for (const auto& unit : units)
            ASSERT_LT(unit.size(), 0x10000u);
        decoding::PacketPtr copy = mediatest::MakePacket(mediatest::JoinPrefixed(units, 2));
        ASSERT_EQ(av_packet_copy_props(copy.get(), packet.get()), 0);
        changed.packets.push_back(std::move(copy));
    }
    std::uint8_t* side = av_packet_new_side_data(changed.packets[0].get(), AV_PKT_DATA_NEW_EXTRADATA,
                                                 shortPrefixes.size());
    ASSERT_NE(side, nullptr);
    std::copy(shortPrefixes.begin(), shortPrefixes.end(), side);

    CFakeDecoderNodes fake;
    decoding::CAvcNodeDecoder decoder;
    ASSERT_EQ(decoder.Open(*changed.params), 0);
    EXPECT_EQ(DecodeAll(decoder, changed), expected);

    std::vector<std::vector<std::uint8_t>> wanted;
    for (const auto* sets : {&config.sequenceSets, &config.pictureSets})
        for (const auto& set : *sets)
            wanted.push_back(mediatest::JoinPrefixed({{set.begin(), set.end()}}, 4));
    const auto packetUnits = PrefixedUnits(m_stream);
    wanted.insert(wanted.end(), packetUnits.begin(), packetUnits.end());
    const auto units = fake.Units();
    ASSERT_EQ(units.size(), wanted.size());
    for (std::size_t i = 0; i < units.size(); ++i)
        EXPECT_EQ(units[i].bytes, wanted[i]) << "unit " << i;
}

struct AvcKnobCase {
    const char* name;
    FakeNodeKnobs knobs;
    bool skip;
    int withheldFrom;   // packets whose pictures the node withholds
    int withheldCount;  // -1: every picture is missing
};

void PrintTo(const AvcKnobCase& c, std::ostream* out)
{
    *out << c.name;
}

class AvcNodeKnobTest : public AvcNodeTest, public ::testing::WithParamInterface<AvcKnobCase> {};

TEST_P(AvcNodeKnobTest, OnlyNewWholePicturesAreHandedUp)
{
    const AvcKnobCase& c = GetParam();
    const std::vector<Seen> oracle = FFmpegPictures("h264", m_stream);
    std::vector<int> perPacket;
    const auto units = PrefixedUnits(m_stream, &perPacket);
    FakeNodeKnobs knobs = c.knobs;
    if (c.withheldCount > 0) {
        knobs.noPictureAfter = UnitsBefore(perPacket, c.withheldFrom);
        knobs.noPictureCalls = UnitsBefore(perPacket, c.withheldFrom + c.withheldCount) - knobs.noPictureAfter;
    }
    CFakeDecoderNodes fake(knobs);
    decoding::CAvcNodeDecoder decoder;
    ASSERT_EQ(decoder.Open(*m_stream.params), 0);
    const std::vector<Seen> pictures = DecodeAll(decoder, m_stream, [&](int) { decoder.SetSkipPicture(c.skip); });
    if (c.withheldCount < 0)
        EXPECT_TRUE(pictures.empty());
    else
        EXPECT_EQ(pictures, Without(oracle, c.withheldFrom, c.withheldCount));
    // Whatever is shown, the node hears every unit.
    EXPECT_EQ(fake.Units().size(), units.size());
    if (c.skip) {
        for (const auto& unit : fake.Units())
            EXPECT_EQ(unit.skip, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Knobs, AvcNodeKnobTest,
    ::testing::Values(AvcKnobCase{"NothingBeforeTheFirstPicture", {}, false, 0, 3},
                      AvcKnobCase{"NoStaleRepeat", {}, false, 4, 3},
                      AvcKnobCase{"SkippedPackets", {}, true, 0, -1},
                      AvcKnobCase{"SkipWordClearedStillSkips", Knobs([](auto& k) { k.clearSkip = true; }), true,
                                  0, -1},
                      AvcKnobCase{"NoPitch", Knobs([](auto& k) { k.reportNoPitch = true; }), false, 0, -1},
                      AvcKnobCase{"PitchBelowTheWidth", Knobs([](auto& k) { k.reportedPitch = kWidth - 16; }),
                                  false, 0, -1},
                      AvcKnobCase{"NullLumaPlane", Knobs([](auto& k) { k.nullY = true; }), false, 0, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AvcNodeTest, ARefusedFormatFailsTheOpenAndUndoesEveryStep)
{
    FakeNodeKnobs knobs;
    knobs.refuseFormat = true;
    CFakeDecoderNodes fake(knobs);
    {
        decoding::CAvcNodeDecoder decoder;
        EXPECT_LT(decoder.Open(*m_stream.params), 0);
        EXPECT_EQ(Stages(), std::vector<int>{1});
        EXPECT_EQ(fake.LiveNodes(), 0);
        EXPECT_EQ(NodeEnumObject(nullptr, AVC_MARKER_CLASS), nullptr);
        EXPECT_EQ(Context()->markerObject, nullptr);
        bool got = true;
        EXPECT_LT(decoder.Decode(m_stream.packets[0].get(), got), 0);
        EXPECT_FALSE(got);
    }
    EXPECT_TRUE(InOrder(fake.Calls(), {"create AVC_", "set AVC_ 0x10100", "delete AVC_"}));
}

TEST_F(AvcNodeTest, WithoutAnAvcClassTheOpenFailsAndLeavesNothing)
{
    decoding::CAvcNodeDecoder decoder;
    EXPECT_LT(decoder.Open(*m_stream.params), 0);
    EXPECT_EQ(Stages(), std::vector<int>{1});
    EXPECT_EQ(NodeEnumObject(nullptr, AVC_MARKER_CLASS), nullptr);
}

TEST_F(AvcNodeTest, BrokenLengthPrefixIsInvalidData)
{
    CFakeDecoderNodes fake;
    decoding::CAvcNodeDecoder decoder;
    ASSERT_EQ(decoder.Open(*m_stream.params), 0);
    const std::uint8_t broken[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x65, 0x88};
    decoding::PacketPtr packet(av_packet_alloc());
    ASSERT_EQ(av_new_packet(packet.get(), sizeof broken), 0);
    std::copy(std::begin(broken), std::end(broken), packet->data);
    bool got = true;
    EXPECT_EQ(decoder.Decode(packet.get(), got), AVERROR_INVALIDDATA);
    EXPECT_FALSE(got);
    EXPECT_TRUE(fake.Units().empty());
}

// ------------------------------------------------------------------ while the next segment opens

TEST_F(NodeDecoderTest, WhileSuspendedAnOpenMakesNoNode)
{
    CFakeDecoderNodes fake;
    const Stream avc = ReadVideo(Fixture::Mp4VideoOnly);
    const auto params = SyntheticParams("mpeg4");
    decoding::ff_globals()->decoder_suspended = 1;
    decoding::CFamilyVideoDecoder family("mpeg4", decoding::CODEC_ID_MPEG4);
    EXPECT_EQ(family.Open(*params), 0);
    EXPECT_FALSE(family.UsesNode());
    decoding::CAvcNodeDecoder node;
    EXPECT_LT(node.Open(*avc.params), 0);
    EXPECT_TRUE(Stages().empty());
    EXPECT_TRUE(fake.Calls().empty());
    decoding::ff_globals()->decoder_suspended = 0;
}

// A node kept at a close while suspended stays for the rest of the process: checked in a child.
TEST_F(NodeDecoderTest, WhileSuspendedACloseDeletesNothing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto keptAtClose = [](bool avc) {
        CFakeDecoderNodes fake;
        const Stream stream = ReadVideo(avc ? Fixture::Mp4VideoOnly : Fixture::AviMpeg4Mp3);
        std::unique_ptr<CVideoDecoder> decoder;
        if (avc)
            decoder = std::make_unique<decoding::CAvcNodeDecoder>();
        else
            decoder = decoding::MakeFamilyVideoDecoder("mpeg4", decoding::CODEC_ID_MPEG4);
        if (decoder->Open(*stream.params) != 0 || fake.LiveNodes() == 0)
            std::_Exit(2);
        const int live = fake.LiveNodes();
        decoding::ff_globals()->decoder_suspended = 1;
        decoder.reset();
        const bool kept = fake.LiveNodes() == live &&
                          NodeEnumObject(nullptr, avc ? AVC_MARKER_CLASS : MPEG4_MARKER_CLASS) != nullptr;
        std::_Exit(kept ? 0 : 1);
    };
    EXPECT_EXIT(keptAtClose(false), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(keptAtClose(true), ::testing::ExitedWithCode(0), "");
}

// ------------------------------------------------------------------ through the media source

class AvcNodeSourceTest : public NodeDecoderTest {
protected:
    void SetUp() override
    {
        NodeDecoderTest::SetUp();
        decoding::ff_globals()->h264_use_node = 1;
        decoding::ff_reset_globals(decoding::ff_globals());
        decoding::ff_globals()->decoder_probe_hook = &RecordStage;
        decoding::SetProgramH264Factory([] { return std::make_unique<decoding::CAvcNodeDecoder>(); });
    }
    void TearDown() override
    {
        decoding::SetProgramH264Factory(nullptr);
        decoding::ff_globals()->h264_use_node = 0;
        decoding::ff_reset_globals(decoding::ff_globals());
        NodeDecoderTest::TearDown();
    }
};

TEST_F(AvcNodeSourceTest, ARefusedFormatEndsTheSourceWithTheVideoCodecError)
{
    FakeNodeKnobs knobs;
    knobs.refuseFormat = true;
    CFakeDecoderNodes fake(knobs);
    mediatest::CRecordingSink sink;
    auto* source = new CMediaSource(&sink);
    ASSERT_EQ(source->OpenFile(mediatest::FixturePath(Fixture::Mp4MoovFirst).string()), 1);
    ASSERT_TRUE(sink.WaitForEnd());
    EXPECT_EQ(sink.EndCode(), AVSRC_ERR_VIDEOCODEC);
    EXPECT_EQ(Stages(), std::vector<int>{1});
    EXPECT_EQ(fake.LiveNodes(), 0);
}

// A sound clock standing still at 1 s with sound queued until `played` says the sound is out:
// pictures up to 30 ms past the clock are late.
class CStillClockSink : public mediatest::CRecordingSink {
public:
    static constexpr int kClockMs = 1000;
    explicit CStillClockSink(std::function<bool()> played) : m_played(std::move(played)) {}
    int GetAudioClock(int* positionMs, int* queued) override
    {
        *positionMs = kClockMs;
        *queued = m_played() ? 0 : 2;
        return 0;
    }

private:
    std::function<bool()> m_played;
};

TEST_F(AvcNodeSourceTest, LatePacketsReachTheNodeWithTheSourcesSkipFlag)
{
    const std::size_t total = PrefixedUnits(ReadVideo(Fixture::Mp4MoovFirst)).size();
    CFakeDecoderNodes fake;
    CStillClockSink sink([&] { return fake.Units().size() >= total; });
    auto* source = new CMediaSource(&sink);
    ASSERT_EQ(source->OpenFile(mediatest::FixturePath(Fixture::Mp4MoovFirst).string()), 1);
    ASSERT_TRUE(sink.WaitForEnd());
    EXPECT_EQ(sink.EndCode(), AVSRC_OK);
    EXPECT_EQ(Stages(), (std::vector<int>{1, 2}));
    const auto units = fake.Units();
    EXPECT_EQ(units.size(), total);
    const auto skipped = std::count_if(units.begin(), units.end(), [](const auto& unit) { return unit.skip == 1; });
    EXPECT_GT(skipped, 0);
    EXPECT_LT(skipped, static_cast<long>(units.size()));
    const auto pictures = sink.Pictures();
    ASSERT_FALSE(pictures.empty());
    for (const auto& picture : pictures)
        EXPECT_GT(picture.time, CStillClockSink::kClockMs + 30);
    EXPECT_EQ(fake.LiveNodes(), 0);
}

}  // namespace

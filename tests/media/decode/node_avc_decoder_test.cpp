// The H.264 node decoder against fake framework nodes that decode with FFmpeg: every NAL unit
// reaches the node, and FFmpeg decoding the same packets directly is the oracle.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/decode/avc_nal.h"
#include "media/decode/avc_node_decoder.h"
#include "port/framework/decoder_node.h"
#include "tests/media/avc_test_clips.h"
#include "tests/media/decode/node_decoder_fixtures.h"
#include "tests/media/media_fixtures.h"
#include "tests/support/fake_decoder_nodes.h"

using mediatest::Fixture;
using testsupport::CFakeDecoderNodes;
using testsupport::FakeNodeKnobs;
using namespace nodetest;

namespace {

// ------------------------------------------------------------------ H.264 through "AVC_"

// Process calls made for the packets before `packet`.
int UnitsBefore(const std::vector<int>& perPacket, int packet)
{
    // Adds up the counts of the packets in front: with {3, 1, 2} and packet 2 the result is 4. A
    // packet number past the end gives the total.
    int units = 0;
    for (int i = 0; i < packet && i < static_cast<int>(perPacket.size()); ++i)
        units += perPacket[i];
    return units;
}

class AvcNodeTest : public NodeDecoderTest {
protected:
    void SetUp() override
    {
        // The base goes first: it makes sure a context exists and clears the recorded stages
        // before a decoder is opened.
        NodeDecoderTest::SetUp();
        m_stream = ReadVideo(Fixture::Mp4VideoOnly);
        // ReadVideo hands back an empty stream when the file can't be read, and its params are
        // then null. This check therefore has to stand before the lines that read the extradata.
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
    // Lives outside the inner block, so it is there before Open looks for the node class and still
    // there to be asked once the decoder has been destroyed.
    CFakeDecoderNodes fake;
    {
        decoding::CAvcNodeDecoder decoder;
        // Comes before Open because the time base goes into the format that Open sends to the
        // node.
        decoder.SetStreamTimeBase(m_stream.timeBase);
        ASSERT_EQ(decoder.Open(*m_stream.params), 0);
        // The probe hook notes each stage that Open reaches; the tests where Open fails see only
        // stage 1.
        EXPECT_EQ(Stages(), (std::vector<int>{1, 2}));
        EXPECT_NE(NodeEnumObject(nullptr, AVC_MARKER_CLASS), nullptr);
        EXPECT_EQ(Context()->markerObject, NodeEnumObject(nullptr, AVC_MARKER_CLASS));

        const auto formats = fake.Formats();
        ASSERT_EQ(formats.size(), 1u);
        const NodeStreamFormat& format = formats[0].format;
        EXPECT_EQ(format.mediaType, 1);
        EXPECT_EQ(format.fourcc, FOURCC('A', 'V', 'C', '1'));
        // The time base is seconds per tick and the rate is ticks per second, so the two numbers
        // change places: 1/12800 becomes 12800 over 1.
        EXPECT_EQ(format.rateNumerator, m_stream.timeBase.den);
        EXPECT_EQ(format.rateDenominator, m_stream.timeBase.num);
        // Compared as a pointer: the node is given the caller's own buffer, not a copy of it.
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
            // The digest covers only the visible part of each row, so the node's wider rows hash
            // like FFmpeg's. That the padding is really there has to be checked separately.
            EXPECT_EQ(seen.pitches[0], kPaddedPitch);
            EXPECT_EQ(seen.pitches[1], kPaddedPitch / 2);
        }
        const auto units = fake.Units();
        const auto wanted = PrefixedUnits(m_stream);
        // Stops the test if the counts differ, since the loop indexes both lists with one counter.
        ASSERT_EQ(units.size(), wanted.size());
        for (std::size_t i = 0; i < units.size(); ++i) {
            EXPECT_EQ(units[i].bytes, wanted[i]) << "unit " << i;
            EXPECT_EQ(units[i].singleUnit, 1);
            EXPECT_EQ(units[i].skip, 0);
        }
    }
    // The decoder has gone out of scope here, so its node must have been deleted with it.
    EXPECT_EQ(fake.LiveNodes(), 0);
    // Asks only for this order; other calls, such as the many further process calls, may lie in
    // between.
    EXPECT_TRUE(InOrder(fake.Calls(), {"create AVC_", "set AVC_ 0x10100", "process AVC_", "delete AVC_"}));
}

TEST_F(AvcNodeTest, ParameterSetsAloneGiveNoPicture)
{
    const std::vector<Seen> expected = FFmpegPictures("h264", m_stream);
    decoding::AvcConfig config;
    ASSERT_TRUE(decoding::ReadAvcConfig(
        {m_stream.params->extradata, static_cast<std::size_t>(m_stream.params->extradata_size)}, config));
    // Builds one packet out of the parameter sets, each behind a 4-byte big-endian length: a set
    // of 25 bytes starts with 00 00 00 19.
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
    // Starts as true so that the false below can only have been written by Decode.
    bool got = true;
    EXPECT_EQ(decoder.Decode(sets.get(), got), 0);
    EXPECT_FALSE(got);
    // One packet, but a call for each set in it: the node hears them although no picture results.
    EXPECT_EQ(fake.Units().size(), config.sequenceSets.size() + config.pictureSets.size());
    // The same decoder goes on with the whole clip, which shows that the sets sent early did not
    // upset it.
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
    // The test splits the packets with 4-byte prefixes and expects the node to get 4-byte
    // prefixes, so a clip framed otherwise would not fit.
    ASSERT_EQ(config.lengthSize, 4);
    std::vector<std::uint8_t> shortPrefixes = avcc;
    // The low two bits of this byte hold the prefix length less one. They become 1, for two bytes,
    // and the other six bits stay: 0xFF turns into 0xFD.
    shortPrefixes[4] = static_cast<std::uint8_t>((shortPrefixes[4] & ~3) | 1);

    Stream changed;
    // The decoder is opened with the old configuration, which says 4 bytes, while the packets
    // already carry 2-byte prefixes. Only the side data added below tells it of the change.
    changed.params = mediatest::WithExtradata(*m_stream.params, avcc);
    changed.timeBase = m_stream.timeBase;
    for (const auto& packet : m_stream.packets) {
        const std::vector<std::uint8_t> bytes(packet->data, packet->data + packet->size);
        const auto units = mediatest::SplitPrefixed(bytes, 4);
        // A 2-byte prefix can count no further than 65535.
        for (const auto& unit : units)
            ASSERT_LT(unit.size(), 0x10000u);
        decoding::PacketPtr copy = mediatest::MakePacket(mediatest::JoinPrefixed(units, 2));
        // Brings over timestamps and flags, which the rebuilt packet lacks; without them the
        // pictures might not come out as the oracle's do.
        ASSERT_EQ(av_packet_copy_props(copy.get(), packet.get()), 0);
        changed.packets.push_back(std::move(copy));
    }
    // The packet owns this buffer and frees it, so the bytes are copied in. It sits on the first
    // packet, so the change applies before any unit is decoded.
    std::uint8_t* side = av_packet_new_side_data(changed.packets[0].get(), AV_PKT_DATA_NEW_EXTRADATA,
                                                 shortPrefixes.size());
    ASSERT_NE(side, nullptr);
    std::copy(shortPrefixes.begin(), shortPrefixes.end(), side);

    CFakeDecoderNodes fake;
    decoding::CAvcNodeDecoder decoder;
    ASSERT_EQ(decoder.Open(*changed.params), 0);
    EXPECT_EQ(DecodeAll(decoder, changed), expected);

    // The node must see the new configuration's sets first, then the packets' units, all with the
    // 4-byte prefixes announced at open.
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

// One way for the node to misbehave, or for the caller to skip, and which of the oracle's pictures
// must then be missing.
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
    // The fake counts Process calls, not packets, so the range is converted. With two units in
    // each packet, from 4 and count 3 give noPictureAfter 8 and noPictureCalls 14 - 8 = 6.
    if (c.withheldCount > 0) {
        knobs.noPictureAfter = UnitsBefore(perPacket, c.withheldFrom);
        knobs.noPictureCalls = UnitsBefore(perPacket, c.withheldFrom + c.withheldCount) - knobs.noPictureAfter;
    }
    CFakeDecoderNodes fake(knobs);
    decoding::CAvcNodeDecoder decoder;
    ASSERT_EQ(decoder.Open(*m_stream.params), 0);
    // Sets the skip choice again before every packet, as a player would while it is running.
    const std::vector<Seen> pictures = DecodeAll(decoder, m_stream, [&](int) { decoder.SetSkipPicture(c.skip); });
    // The remaining pictures must keep their packet numbers. A stale picture handed up again
    // during the gap would show as an extra entry and fail the comparison.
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

// The first two cases withhold pictures for three packets, once before any picture exists and once
// when an older one could be repeated by mistake. In the others no picture may come up at all,
// because it is skipped or because its planes can't be read: no pitch, rows shorter than the
// width, or no luma pointer.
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
        // Checked while the decoder still exists, so the cleanup has to be done by the failing
        // Open and can't be left to the destructor.
        EXPECT_EQ(fake.LiveNodes(), 0);
        EXPECT_EQ(NodeEnumObject(nullptr, AVC_MARKER_CLASS), nullptr);
        EXPECT_EQ(Context()->markerObject, nullptr);
        bool got = true;
        // A decoder that did not open must answer with an error and still set the flag to false.
        EXPECT_LT(decoder.Decode(m_stream.packets[0].get(), got), 0);
        EXPECT_FALSE(got);
    }
    EXPECT_TRUE(InOrder(fake.Calls(), {"create AVC_", "set AVC_ 0x10100", "delete AVC_"}));
}

TEST_F(AvcNodeTest, WithoutAnAvcClassTheOpenFailsAndLeavesNothing)
{
    // No fake nodes are set up here, so the framework has no AVC_ class to create from and Open
    // ends at stage 1.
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
    // The prefix claims 4294967295 bytes where only two follow. Decode must notice this before it
    // passes anything on, which is why the node's list stays empty.
    const std::uint8_t broken[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x65, 0x88};
    decoding::PacketPtr packet(av_packet_alloc());
    ASSERT_EQ(av_new_packet(packet.get(), sizeof broken), 0);
    std::copy(std::begin(broken), std::end(broken), packet->data);
    bool got = true;
    EXPECT_EQ(decoder.Decode(packet.get(), got), AVERROR_INVALIDDATA);
    EXPECT_FALSE(got);
    EXPECT_TRUE(fake.Units().empty());
}

}  // namespace

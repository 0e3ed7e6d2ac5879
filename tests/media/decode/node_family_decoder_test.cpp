// The MPEG-4 family's decoder nodes against fake framework nodes that decode with FFmpeg: FFmpeg
// decoding the same packets directly is the oracle.
#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/decode/codec_table.h"
#include "media/decode/ff_globals.h"
#include "media/decode/node_video_decoder.h"
#include "port/framework/decoder_node.h"
#include "tests/media/decode/node_decoder_fixtures.h"
#include "tests/media/media_fixtures.h"
#include "tests/support/fake_decoder_nodes.h"

using decoding::CodecID;
using decoding::CVideoDecoder;
using mediatest::Fixture;
using testsupport::CFakeDecoderNodes;
using testsupport::FakeNodeKnobs;
using namespace nodetest;

namespace {

// ------------------------------------------------------------------ the MPEG-4 family

struct ChoiceCase {
    const char* name;
    // The rows fall into three groups: a codec with a class gets its node, flv1 counts as trying
    // but has no class code, and wmv1 and wmv2 do not try.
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
    // Parameters made from the codec name alone are enough here, as the test opens decoders and
    // decodes nothing.
    const auto params = SyntheticParams(c.name);
    {
        decoding::CFamilyVideoDecoder decoder(c.name, c.id);
        // Open succeeds in each row, with a node or without, since FFmpeg stands behind the ones
        // that get none.
        ASSERT_EQ(decoder.Open(*params), 0);
        EXPECT_STREQ(decoder.Name(), c.name);
        EXPECT_EQ(decoder.UsesNode(), c.nodeClass != nullptr);
        EXPECT_EQ(decoding::FamilyTriesNode(c.id), c.triesNode);
        const std::string asked = testsupport::FourCCText(decoding::FamilyNodeFourCC(c.id));
        std::vector<std::string> created;
        // Keeps the class from each creation: "create DIVX" gives "DIVX" once the seven characters
        // of "create " are cut. SIDC is left out because it is the output node, not a decoder.
        for (const std::string& call : fake.Calls())
            if (call.starts_with("create ") && call != "create SIDC")
                created.push_back(call.substr(7));
        if (c.nodeClass) {
            EXPECT_EQ(asked, c.nodeClass);
            // A list of one: the codec asks for its own class once and does not go on to try
            // others.
            EXPECT_EQ(created, std::vector<std::string>{c.nodeClass});
            EXPECT_NE(NodeEnumObject(nullptr, MPEG4_MARKER_CLASS), nullptr);
        } else {
            // For flv1 the code 0 is what stops the attempt, so even a codec that tries leaves the
            // call list empty.
            EXPECT_EQ(decoding::FamilyNodeFourCC(c.id), 0u);
            EXPECT_TRUE(fake.Calls().empty());
        }
    }
    // Checked outside the block, after the decoder's destructor has run, so it covers what closing
    // gives back.
    EXPECT_EQ(fake.LiveNodes(), 0);
    EXPECT_EQ(decoding::ff_globals()->node_decoder_active, 0);
}

// The three Microsoft MPEG-4 variants share the class MP43. The codec names hold only letters and
// digits, so they serve as test names too.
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

// One fixture and the choice of output node. With ownOutputNode false the order of deletion at the
// end is not checked, as SIDC is then the framework's.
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
    // The oracle is decoded before the fake nodes are set up, so it cannot pass through them.
    const std::vector<Seen> expected = FFmpegPictures("mpeg4", stream);
    ASSERT_FALSE(expected.empty());

    FakeNodeKnobs knobs;
    knobs.ownOutputNode = c.ownOutputNode;
    CFakeDecoderNodes fake(knobs);
    {
        decoding::CFamilyVideoDecoder decoder("mpeg4", decoding::CODEC_ID_MPEG4);
        // Must come before Open: the format handed to the node takes its rate from the time base,
        // and Open is what hands it over.
        decoder.SetStreamTimeBase(stream.timeBase);
        ASSERT_EQ(decoder.Open(*stream.params), 0);
        ASSERT_TRUE(decoder.UsesNode());
        EXPECT_EQ(decoding::ff_globals()->node_decoder_active, 1);
        const FrameworkContext* context = Context();
        ASSERT_NE(context, nullptr);
        // The context and the lookup by class have to name the same marker object, not merely hold
        // one each.
        EXPECT_EQ(context->markerObject, NodeEnumObject(nullptr, MPEG4_MARKER_CLASS));

        const std::vector<Seen> pictures = DecodeAll(decoder, stream);
        // Equality looks at the packet number and the MD5 only. The MD5 follows the visible rows,
        // so the node's wider rows and FFmpeg's own compare equal; the pitches need the loop
        // below.
        EXPECT_EQ(pictures, expected);
        for (const Seen& seen : pictures) {
            // The rows are 176 + 32 = 208 bytes apart in the luma plane, and 104 in each chroma
            // plane.
            EXPECT_EQ(seen.pitches[0], kPaddedPitch);
            EXPECT_EQ(seen.pitches[1], kPaddedPitch / 2);
            EXPECT_EQ(seen.pitches[2], kPaddedPitch / 2);
        }
        // Other calls may lie between these. What matters is that the node exists before it is set
        // up, and that the setting and the query are done before the first decode.
        EXPECT_TRUE(InOrder(fake.Calls(), {"create DIVX", "set DIVX 0x101", "set DIVX 0x10100",
                                           "get DIVX 0x20100", "decode DIVX"}));
        const auto formats = fake.Formats();
        // One format for the whole stream: decoding the packets did not set it again.
        ASSERT_EQ(formats.size(), 1u);
        const NodeStreamFormat& format = formats[0].format;
        EXPECT_EQ(format.fourcc, FOURCC('D', 'I', 'V', 'X'));
        EXPECT_EQ(format.width, kWidth);
        EXPECT_EQ(format.height, kHeight);
        // The rate is the time base turned over: a time base of 1/25 s becomes 25 over 1.
        EXPECT_EQ(format.rateNumerator, stream.timeBase.den);
        EXPECT_EQ(format.rateDenominator, stream.timeBase.num);
        // Only the length of the codec configuration is compared, against what the container gave.
        EXPECT_EQ(formats[0].extradata.size(), static_cast<std::size_t>(stream.params->extradata_size));
    }
    EXPECT_EQ(fake.LiveNodes(), 0);
    EXPECT_EQ(decoding::ff_globals()->node_decoder_active, 0);
    if (c.ownOutputNode) {
        // The decoder node goes before the output node it delivers into.
        EXPECT_TRUE(InOrder(fake.Calls(), {"delete DIVX", "delete SIDC"}))
            << ::testing::PrintToString(fake.Calls());
    }
}

// The same codec from two containers, and the AVI once more with the framework's output node.
INSTANTIATE_TEST_SUITE_P(MediaFixtures, DivxNodeTest,
                         ::testing::Values(DivxCase{Fixture::AviMpeg4Mp3, true},
                                           DivxCase{Fixture::MkvMpeg4Mp3, true},
                                           DivxCase{Fixture::AviMpeg4Mp3, false}));

// One change to the fake and what must come of it. The withheld range counts packets from 0: from
// 1 with a count of 3 means packets 1, 2 and 3. A pitch of 0 also serves rows in which no picture
// comes.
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

class DivxNodeKnobTest : public NodeDecoderTest, public ::testing::WithParamInterface<KnobCase> {};

TEST_P(DivxNodeKnobTest, OnlyPicturesTheNodeDeliveredWholeAreHandedUp)
{
    const KnobCase& c = GetParam();
    const Stream stream = ReadVideo(Fixture::AviMpeg4Mp3);
    ASSERT_FALSE(stream.packets.empty());
    // The oracle holds the pictures of all packets; each row takes away what the node withholds
    // and compares the rest.
    const std::vector<Seen> oracle = FFmpegPictures("mpeg4", stream);
    CFakeDecoderNodes fake(c.knobs);
    {
        decoding::CFamilyVideoDecoder decoder("mpeg4", decoding::CODEC_ID_MPEG4);
        ASSERT_EQ(decoder.Open(*stream.params), 0);
        EXPECT_EQ(decoder.UsesNode(), c.usesNode);
        // Open itself must clear up after a refused node, so this is checked while the decoder is
        // still open and about to decode with FFmpeg.
        if (!c.usesNode) {
            // Nothing of the attempt is left.
            EXPECT_EQ(fake.LiveNodes(), 0);
            EXPECT_EQ(NodeEnumObject(nullptr, MPEG4_MARKER_CLASS), nullptr);
            EXPECT_EQ(decoding::ff_globals()->node_decoder_active, 0);
        }
        // The flag is set again before each packet, so a node that clears it for one packet does
        // not change the request for the next.
        const std::vector<Seen> pictures =
            DecodeAll(decoder, stream, [&](int) { decoder.SetSkipPicture(c.skip); });
        // A negative count cannot be given to Without as a range, so the rows that expect nothing
        // are checked on their own.
        if (c.withheldCount < 0)
            EXPECT_TRUE(pictures.empty());
        else
            EXPECT_EQ(pictures, Without(oracle, c.withheldFrom, c.withheldCount));
        for (const Seen& seen : pictures) {
            // FFmpeg chooses its own row width, so there is nothing fixed to compare after a
            // fallback.
            if (c.pitch == 0)
                break;
            EXPECT_EQ(seen.pitches[0], c.pitch);
            EXPECT_EQ(seen.pitches[1], c.pitch / 2);
            EXPECT_EQ(seen.pitches[2], c.pitch / 2);
        }
        // The flag has to arrive with each unit. This holds for the node that clears it too: the
        // record shows what was handed in, and the pictures show what the node answered.
        if (c.skip) {
            for (const auto& unit : fake.Units())
                EXPECT_EQ(unit.skip, 1);
        }
    }
    EXPECT_EQ(fake.LiveNodes(), 0);
}

// A missing pitch stands for the coded width, 176 and 88. A pitch of 176 - 16 = 160 cannot hold a
// row, so the node is given up for FFmpeg. With noPictureAfter 1 and three empty calls, packet 0
// gives a picture, 1 to 3 give none and 4 goes on. A null luma plane keeps the node but hands up
// nothing. A skipped packet yields a picture only when the node clears the flag.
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
    // Packets 0 to 4 are decoded with the flag and the rest without. The result must be the
    // oracle's list from packet 5 on, so the switch neither brings up an old picture nor loses the
    // first new one.
    const std::vector<Seen> pictures = DecodeAll(decoder, stream, [&](int i) { decoder.SetSkipPicture(i < 5); });
    EXPECT_EQ(pictures, Without(oracle, 0, 5));
}

TEST_F(NodeDecoderTest, ASecondDecoderUsesFFmpegAndLeavesTheFirstNodeAlone)
{
    const Stream stream = ReadVideo(Fixture::AviMpeg4Mp3);
    // Enough packets for the two decoders to take turns for a while.
    ASSERT_GE(stream.packets.size(), 10u);
    const std::vector<Seen> oracle = FFmpegPictures("mpeg4", stream);
    CFakeDecoderNodes fake;
    decoding::CFamilyVideoDecoder first("mpeg4", decoding::CODEC_ID_MPEG4);
    ASSERT_EQ(first.Open(*stream.params), 0);
    ASSERT_TRUE(first.UsesNode());
    // The node pointers are kept to compare identity later; a count alone would miss a node that
    // was deleted and made again.
    const std::vector<FrameworkNode*> nodes = fake.LiveDecoderNodes();
    ASSERT_EQ(nodes.size(), 1u);

    std::vector<Seen> firstPictures;
    std::vector<Seen> secondPictures;
    // An ASSERT in a lambda leaves only the lambda, not the test. The pitches and sizes are filled
    // with zeros because equality does not look at them.
    const auto decode = [&](CVideoDecoder& decoder, std::size_t i, std::vector<Seen>& into) {
        bool got = false;
        ASSERT_GE(decoder.Decode(stream.packets[i].get(), got), 0);
        if (got)
            into.push_back({static_cast<int>(i), PictureMd5(decoder.Picture()), {}, 0, 0});
    };
    {
        decoding::CFamilyVideoDecoder second("mpeg4", decoding::CODEC_ID_MPEG4);
        ASSERT_EQ(second.Open(*stream.params), 0);
        // The one node is taken, so the second decoder opens all the same but on FFmpeg.
        EXPECT_FALSE(second.UsesNode());
        // The two take turns packet by packet, so anything they shared by mistake would show in
        // the second one's pictures.
        for (std::size_t i = 0; i < stream.packets.size(); ++i) {
            decode(first, i, firstPictures);
            decode(second, i, secondPictures);
        }
        // The lambda does not drain, so the picture that only draining gives, which the oracle
        // numbers packets.size(), is taken out of the comparison.
        EXPECT_EQ(secondPictures, Without(oracle, static_cast<int>(stream.packets.size()), 1));
        EXPECT_EQ(NodeEnumObject(nullptr, MPEG4_MARKER_CLASS) != nullptr, true);
    }
    // The second one's end took nothing of the first's.
    EXPECT_EQ(fake.LiveDecoderNodes(), nodes);
    // The marker and the active word belong to the first decoder; the second one's destructor has
    // just run and must not have cleared them.
    EXPECT_NE(NodeEnumObject(nullptr, MPEG4_MARKER_CLASS), nullptr);
    EXPECT_EQ(decoding::ff_globals()->node_decoder_active, 1);
    // The packets are sent a second time without a reset in between, so the check is on the number
    // of calls the node receives, one for each packet, and on pictures coming at all.
    const int callsBefore = fake.DecodeCalls(nodes[0]);
    firstPictures.clear();
    for (std::size_t i = 0; i < stream.packets.size(); ++i)
        decode(first, i, firstPictures);
    EXPECT_EQ(fake.DecodeCalls(nodes[0]), callsBefore + static_cast<int>(stream.packets.size()));
    EXPECT_FALSE(firstPictures.empty());
    const std::vector<std::string> calls = fake.Calls();
    // Counted over the whole test: the second decoder did not even ask for a DIVX node.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("create DIVX")), 1);
}

}  // namespace

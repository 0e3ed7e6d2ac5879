// Decoder nodes while the next segment opens, and the H.264 node decoder through the media
// source, against fake framework nodes.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "media/decode/avc_node_decoder.h"
#include "media/decode/codec_table.h"
#include "media/decode/ff_globals.h"
#include "media/decode/node_video_decoder.h"
#include "media/playback/media_source.h"
#include "port/framework/decoder_node.h"
#include "tests/media/decode/node_decoder_fixtures.h"
#include "tests/media/media_fixtures.h"
#include "tests/media/recording_sink.h"
#include "tests/support/fake_decoder_nodes.h"

using decoding::CVideoDecoder;
using mediatest::Fixture;
using testsupport::CFakeDecoderNodes;
using testsupport::FakeNodeKnobs;
using namespace nodetest;

namespace {

// ------------------------------------------------------------------ while the next segment opens

TEST_F(NodeDecoderTest, WhileSuspendedAnOpenMakesNoNode)
{
    // The fake is declared first and so is destroyed last, after both decoders below have closed
    // against it.
    CFakeDecoderNodes fake;
    const Stream avc = ReadVideo(Fixture::Mp4VideoOnly);
    const auto params = SyntheticParams("mpeg4");
    // The word is process-wide and read by both decoders' Open, so it is set before either is
    // opened and put back as the last step, before the two destructors run.
    decoding::ff_globals()->decoder_suspended = 1;
    decoding::CFamilyVideoDecoder family("mpeg4", decoding::CODEC_ID_MPEG4);
    // The family decoder has FFmpeg to fall back on, so its Open still succeeds without a node.
    // The H.264 node decoder below has no such second way and must answer with a negative code.
    EXPECT_EQ(family.Open(*params), 0);
    EXPECT_FALSE(family.UsesNode());
    decoding::CAvcNodeDecoder node;
    EXPECT_LT(node.Open(*avc.params), 0);
    // No stage reported and no framework call recorded: the refusal comes before the framework is
    // touched, not after a failed attempt.
    EXPECT_TRUE(Stages().empty());
    EXPECT_TRUE(fake.Calls().empty());
    decoding::ff_globals()->decoder_suspended = 0;
}

// A node kept at a close while suspended stays for the rest of the process: checked in a child.
TEST_F(NodeDecoderTest, WhileSuspendedACloseDeletesNothing)
{
    // In this style the child process runs the test again from its start instead of going on from
    // a fork, so threads of the parent cannot leave locks held in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs wholly in the child and reports by exit code: 0 when the node was kept, 1 when it went,
    // 2 when there was no node to keep. It leaves through _Exit, so neither the fake's destructor
    // nor TearDown touches the kept node.
    const auto keptAtClose = [](bool avc) {
        CFakeDecoderNodes fake;
        const Stream stream = ReadVideo(avc ? Fixture::Mp4VideoOnly : Fixture::AviMpeg4Mp3);
        std::unique_ptr<CVideoDecoder> decoder;
        if (avc)
            decoder = std::make_unique<decoding::CAvcNodeDecoder>();
        else
            decoder = decoding::MakeFamilyVideoDecoder("mpeg4", decoding::CODEC_ID_MPEG4);
        // Without the live node check, a decoder that had fallen back to FFmpeg would pass below
        // by comparing 0 with 0.
        if (decoder->Open(*stream.params) != 0 || fake.LiveNodes() == 0)
            std::_Exit(2);
        const int live = fake.LiveNodes();
        // Set only now: an Open while suspended would have made no node.
        decoding::ff_globals()->decoder_suspended = 1;
        decoder.reset();
        // Both halves count: the nodes are still live, and the marker object that stands for the
        // node in use is still found by its class.
        const bool kept = fake.LiveNodes() == live &&
                          NodeEnumObject(nullptr, avc ? AVC_MARKER_CLASS : MPEG4_MARKER_CLASS) != nullptr;
        std::_Exit(kept ? 0 : 1);
    };
    // Each EXPECT_EXIT has a child of its own, so what the first decoder leaves behind cannot
    // disturb the second.
    EXPECT_EXIT(keptAtClose(false), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(keptAtClose(true), ::testing::ExitedWithCode(0), "");
}

// ------------------------------------------------------------------ through the media source

class AvcNodeSourceTest : public NodeDecoderTest {
protected:
    void SetUp() override
    {
        // The base goes first, as it makes the framework context. The switch is set before the
        // reset and the hook after it, so whatever the reset does to the hook's word, RecordStage
        // is what the test runs with.
        NodeDecoderTest::SetUp();
        decoding::ff_globals()->h264_use_node = 1;
        decoding::ff_reset_globals(decoding::ff_globals());
        decoding::ff_globals()->decoder_probe_hook = &RecordStage;
        decoding::SetProgramH264Factory([] { return std::make_unique<decoding::CAvcNodeDecoder>(); });
    }
    void TearDown() override
    {
        // Undone from the outside in: no new decoder can come from the factory, then the switch
        // goes off and the globals are reset, and the context goes last.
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
    // Opening the file succeeds even though the node will refuse the format; the failure reaches
    // the player only through the sink's end code.
    ASSERT_EQ(source->OpenFile(mediatest::FixturePath(Fixture::Mp4MoovFirst).string()), 1);
    ASSERT_TRUE(sink.WaitForEnd());
    EXPECT_EQ(sink.EndCode(), AVSRC_ERR_VIDEOCODEC);
    // Stage 1 alone marks an open that stopped at the refusal; a play that works reports 1 and 2,
    // as the next test shows.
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
        // The caller may pass null for the queue. Otherwise 2 stands for sound still waiting and 0
        // for none, which frees the source from a clock that does not move.
        if (queued)
            *queued = m_played() ? 0 : 2;
        return 0;
    }

private:
    std::function<bool()> m_played;
};

TEST_F(AvcNodeSourceTest, LatePacketsReachTheNodeWithTheSourcesSkipFlag)
{
    // Counted in NAL units, not packets, because that is what the fake records and one packet can
    // hold several.
    const std::size_t total = PrefixedUnits(ReadVideo(Fixture::Mp4MoovFirst)).size();
    CFakeDecoderNodes fake;
    CStillClockSink sink([&] { return fake.Units().size() >= total; });
    auto* source = new CMediaSource(&sink);
    ASSERT_EQ(source->OpenFile(mediatest::FixturePath(Fixture::Mp4MoovFirst).string()), 1);
    ASSERT_TRUE(sink.WaitForEnd());
    EXPECT_EQ(sink.EndCode(), AVSRC_OK);
    EXPECT_EQ(Stages(), (std::vector<int>{1, 2}));
    const auto units = fake.Units();
    // Late packets are marked, not dropped: the node gets as many units as the fixture holds.
    EXPECT_EQ(units.size(), total);
    const auto skipped = std::count_if(units.begin(), units.end(), [](const auto& unit) { return unit.skip == 1; });
    // Some units but not all carry the flag, which shows that it follows the clock and is not
    // simply left on or off.
    EXPECT_GT(skipped, 0);
    EXPECT_LT(skipped, static_cast<long>(units.size()));
    const auto pictures = sink.Pictures();
    ASSERT_FALSE(pictures.empty());
    // Late means up to 1000 + 30 ms here, so a picture at 1030 must not come out, and one at 1031
    // may.
    for (const auto& picture : pictures)
        EXPECT_GT(picture.time, CStillClockSink::kClockMs + 30);
    EXPECT_EQ(fake.LiveNodes(), 0);
}

}  // namespace

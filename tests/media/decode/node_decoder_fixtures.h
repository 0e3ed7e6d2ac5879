#pragma once
// Shared by the decoder-node tests: the video packets of a media fixture, FFmpeg's pictures of
// them as the oracle, and the test frame that gives each test a framework context and clean
// process-wide words.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/decode/av_resources.h"
#include "media/decode/decoder.h"
#include "media/decode/ff_globals.h"
#include "tests/media/media_fixtures.h"
#include "tests/support/fake_decoder_nodes.h"

namespace nodetest {

inline constexpr int kWidth = 176;
inline constexpr int kHeight = 144;
inline constexpr int kPaddedPitch = kWidth + 32;  // the fake's default pitch

// ------------------------------------------------------------------ packets and pictures

struct Stream {
    decoding::CodecParametersPtr params;
    AVRational timeBase{0, 1};
    std::vector<decoding::PacketPtr> packets;
};

// The video packets of a fixture, read with libavformat.
Stream ReadVideo(mediatest::Fixture fixture);

// The MD5 of the visible planes, row by row through the pitches.
std::string PictureMd5(const decoding::DecodedPicture& picture);

struct Seen {
    int packet;  // the packet whose Decode handed the picture up (packets.size() when drained)
    std::string md5;
    int pitches[3];
    int width;
    int height;
    bool operator==(const Seen& other) const { return packet == other.packet && md5 == other.md5; }
};

void PrintTo(const Seen& seen, std::ostream* out);

// Decodes every packet (beforeEach runs before each Decode) and drains.
std::vector<Seen> DecodeAll(decoding::CVideoDecoder& decoder, const Stream& stream,
                            const std::function<void(int)>& beforeEach = {});
std::vector<Seen> FFmpegPictures(const char* name, const Stream& stream);
// The oracle's pictures without those of the packets in [from, from + count).
std::vector<Seen> Without(std::vector<Seen> pictures, int from, int count);
// Whether `wanted` appears in `calls` in this order (other calls may come between).
bool InOrder(const std::vector<std::string>& calls, const std::vector<std::string>& wanted);
decoding::CodecParametersPtr SyntheticParams(const char* ffmpegName);
// The NAL units of each packet, with their 4-byte prefixes.
std::vector<std::vector<std::uint8_t>> PrefixedUnits(const Stream& stream, std::vector<int>* perPacket = nullptr);
// The fake's default knobs with one change.
testsupport::FakeNodeKnobs Knobs(std::function<void(testsupport::FakeNodeKnobs&)> change);

// ------------------------------------------------------------------ test frame

// The probe hook of the tests: records each stage the decoder reports.
int RecordStage(int stage);
std::vector<int> Stages();

// A framework context for the test and clean process-wide words around it.
class NodeDecoderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    bool m_madeContext = false;
    decoding::DecoderProbeHook m_previousHook = nullptr;
};

}  // namespace nodetest

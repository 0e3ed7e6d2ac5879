/*
 * Fills the decoder and demuxer tables through av_register_all and reads them back by list, by
 * codec id and by probing bytes. The codec tables hang off one shared globals block, so the
 * fixture sets the H.264 node choice, clears the block and registers again in each of its tests,
 * then clears it once more at teardown. A lookup returns a record, and the record's factory builds
 * the decoder whose name is checked. The id mapping and the demuxer probes run without that
 * fixture, on fixed ids and small buffers built in memory.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/decode/codec_table.h"
#include "media/decode/demuxer_table.h"
#include "media/decode/ff_globals.h"

using namespace decoding;

namespace {

// Each test starts from an empty block with the node choice it wants.
class CodecTableTest : public ::testing::Test {
protected:
    void Register(int useNode)
    {
        // Set before the reset, which keeps this one field, so registration already finds the
        // choice in an otherwise cleared block.
        ff_globals()->h264_use_node = useNode;
        ff_reset_globals(ff_globals());
        av_register_all();
    }
    void TearDown() override
    {
        // The reset would carry a 1 over to whatever test runs next, so the choice is put back to
        // 0 by hand first.
        ff_globals()->h264_use_node = 0;
        ff_reset_globals(ff_globals());
    }
};

TEST_F(CodecTableTest, ListOrderAndSecondRegistrationChangesNothing)
{
    Register(0);
    const std::vector<std::string> expected = {
        "flv",  "h263", "h263i", "mpeg4", "msmpeg4v1", "msmpeg4v2", "msmpeg4",
        "wmav1", "wmav2", "wmv1", "wmv2", "wmv3", "h264", "h264b", "aac", "mp3", "mp2",
        "vp6",  "vp6f", "amr_nb"};
    EXPECT_EQ(RegisteredDecoderNames(), expected);
    // The table is already full here: appending again would give 40 names in place of 20.
    av_register_all();
    EXPECT_EQ(RegisteredDecoderNames(), expected);
    // Has to stop the test on failure, because index 5 below is read only if six entries exist.
    ASSERT_EQ(RegisteredDemuxers().size(), 6u);
    EXPECT_STREQ(RegisteredDemuxers()[0].name, "mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_STREQ(RegisteredDemuxers()[5].name, "mp3");
}

TEST_F(CodecTableTest, H264RecordsFollowTheNodeChoice)
{
    struct Case {
        int useNode;
        CodecID id;
        const char* name;
        const char* decoder;  // what the record makes; null: nothing
    };
    // In the last row the two names differ: with the node chosen, the h264b record keeps its own
    // name but makes a decoder that calls itself h264.
    const Case cases[] = {
        {0, CODEC_ID_H264, "h264", "h264"},
        {0, CODEC_ID_H264B, "h264b", "h264b"},  // the program's software decoder
        {1, CODEC_ID_H264, "h264", "h264"},     // the framework's decoder node
        {1, CODEC_ID_H264B, "h264b", "h264"},
    };
    for (const Case& c : cases) {
        // Registers afresh for each row, so no record made under the previous node choice is left
        // to be found.
        Register(c.useNode);
        const auto record = avcodec_find_decoder(c.id);
        ASSERT_TRUE(record) << c.useNode;
        EXPECT_EQ(record->name, c.name);
        const auto decoder = record->makeVideo();
        // Compares only whether both are null, so that Name() is called on a decoder that exists.
        ASSERT_EQ(decoder != nullptr, c.decoder != nullptr) << c.useNode << " " << c.name;
        if (decoder) {
            EXPECT_STREQ(decoder->Name(), c.decoder) << c.useNode << " " << c.name;
        }
    }
}

TEST_F(CodecTableTest, ProgramH264FactoryIsTheSeam)
{
    // The least a video decoder can be: every call succeeds and no picture ever comes out.
    class CStandIn : public CVideoDecoder {
    public:
        const char* Name() const override { return "stand-in"; }
        int Open(const AVCodecParameters&) override { return 0; }
        int Decode(const AVPacket*, bool& got) override
        {
            got = false;
            return 0;
        }
        const DecodedPicture& Picture() const override { return m_picture; }
        void Flush() override {}

    private:
        DecodedPicture m_picture;
    };
    SetProgramH264Factory([] { return std::make_unique<CStandIn>(); });
    Register(0);
    const auto record = avcodec_find_decoder(CODEC_ID_H264B);
    ASSERT_TRUE(record);
    EXPECT_NE(record->makeVideo(), nullptr);
    SetProgramH264Factory(nullptr);
}

TEST_F(CodecTableTest, ResetKeepsOnlyTheNodeChoice)
{
    Register(1);
    FFGlobals* g = ff_globals();
    // Values other than zero, so that the zeros read after the reset can only come from the reset.
    g->progressive_mode = 1;
    g->aac_object_type = 2;
    g->mov_parse_progress = 50.0f;
    ff_reset_globals(g);
    EXPECT_EQ(g->h264_use_node, 1);
    EXPECT_EQ(g->progressive_mode, 0);
    EXPECT_EQ(g->aac_object_type, 0);
    EXPECT_EQ(g->mov_parse_progress, 0.0f);
    EXPECT_EQ(g->formats_registered, 0);
    // The reset empties the table as well as the flag, so even a codec registered a moment ago is
    // no longer found.
    EXPECT_TRUE(RegisteredDecoderNames().empty());
    EXPECT_FALSE(avcodec_find_decoder(CODEC_ID_AAC));
}

TEST_F(CodecTableTest, AacFindsFaadAndTheAdaptorIsNeverLinked)
{
    Register(0);
    const auto record = avcodec_find_decoder(CODEC_ID_AAC);
    ASSERT_TRUE(record);
    auto decoder = record->makeAudio();
    ASSERT_TRUE(decoder);
    int aacRecords = 0;
    for (const std::string& name : RegisteredDecoderNames())
        aacRecords += name == "aac";
    EXPECT_EQ(aacRecords, 1);
    // The alternative record carries the same id as the listed one. The count of one above shows
    // that it stays out of the list, where a lookup by id could otherwise meet two candidates.
    EXPECT_EQ(alt_aac_record().id, CODEC_ID_AAC);
}

TEST(CodecIdTest, MapsFFmpegIdsByCodec)
{
    EXPECT_EQ(CodecIdFromFFmpeg(AV_CODEC_ID_MSMPEG4V3), CODEC_ID_MSMPEG4V3);
    EXPECT_EQ(CodecIdFromFFmpeg(AV_CODEC_ID_FLV1), CODEC_ID_FLV1);
    EXPECT_EQ(CodecIdFromFFmpeg(AV_CODEC_ID_AMR_NB), CODEC_ID_AMR_NB);
    EXPECT_EQ(CodecIdFromFFmpeg(AV_CODEC_ID_AC3), CODEC_ID_NONE);
}

struct ProbeCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* expected;  // null: nothing
};

// Pads short text with zero bytes and never cuts long text: the 12-byte MP4 header becomes 64
// bytes. Text with zero bytes inside is passed as a std::string with its length, since a bare
// literal would end at the first zero.
std::vector<std::uint8_t> Bytes(std::string_view text, std::size_t padTo = 64)
{
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    if (bytes.size() < padTo)
        bytes.resize(padTo, 0);
    return bytes;
}

std::vector<std::uint8_t> Mp3Frames()
{
    // MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417-byte frames.
    std::vector<std::uint8_t> bytes(417 * 3 + 4, 0);
    for (int i = 0; i < 4; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * 417;
        // The buffer has 417 * 3 + 4 = 1255 bytes and the fourth header starts at 1251, so it just
        // fits: three whole frames and the header that confirms the third.
        if (at + 4 > bytes.size())
            break;
        bytes[at] = 0xFF;
        bytes[at + 1] = 0xFB;
        bytes[at + 2] = 0x90;
        bytes[at + 3] = 0x00;
    }
    return bytes;
}

void PrintTo(const ProbeCase& c, std::ostream* os)
{
    *os << c.name;
}

class DemuxerProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(DemuxerProbeTest, ChoosesTheFormat)
{
    const ProbeCase& c = GetParam();
    const DemuxerEntry* entry = ProbeDemuxer(c.bytes.data(), c.bytes.size());
    // A null expectation means the probe must refuse the bytes, and there is then no entry whose
    // format could be compared.
    if (!c.expected) {
        EXPECT_EQ(entry, nullptr);
        return;
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->ffmpegFormat, c.expected);
}

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores. WeakMp4Box has no ftyp box, only a 16-byte free box, and still has to be taken for
// mov.
INSTANTIATE_TEST_SUITE_P(
    DemuxerProbes, DemuxerProbeTest,
    ::testing::Values(
        ProbeCase{"Mp4", Bytes(std::string("\0\0\0\x18" "ftypisom", 12)), "mov"},
        ProbeCase{"Avi", Bytes(std::string("RIFF\x10\0\0\0AVI LIST", 16)), "avi"},
        ProbeCase{"Asf", {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA,
                          0x00, 0x62, 0xCE, 0x6C},
                  "asf"},
        ProbeCase{"Flv", Bytes(std::string("FLV\x01\x05\0\0\0\x09", 9)), "flv"},
        ProbeCase{"Matroska", Bytes(std::string("\x1A\x45\xDF\xA3\x9F\x42\x82\x88matroska", 16)),
                  "matroska"},
        ProbeCase{"Mp3Frames", Mp3Frames(), "mp3"},
        ProbeCase{"Text", Bytes("hello, this is not a media file"), nullptr},
        ProbeCase{"Empty", {}, nullptr},
        ProbeCase{"WeakMp4Box", Bytes(std::string("\0\0\0\x10" "free", 8)), "mov"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

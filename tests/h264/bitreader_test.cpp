// Bit reader, Exp-Golomb codes, emulation prevention and start-code search.

#include <gtest/gtest.h>

#include <vector>

#include "h264/bitreader.h"
#include "h264/avcdec.h"
#include "tests/h264/h264_harness.h"

namespace {

// A reader over `bytes` with the zero padding the decoder's own buffer carries.
struct Reader {
    explicit Reader(std::vector<uint8_t> bytes) : data(std::move(bytes))
    {
        size = int32_t(data.size());
        data.resize(data.size() + kReaderPadding, 0);
        avcdec_reader_attach(&reader, data.data(), size);
    }
    std::vector<uint8_t> data;
    int32_t size;
    AvcBitReader reader{};
};

std::vector<uint8_t> rbsp_of(h264test::BitWriter& w)
{
    std::vector<uint8_t> nal = w.nal(0x01);
    std::vector<uint8_t> rbsp(nal.size());
    rbsp.resize(size_t(avcdec_ebsp_to_rbsp(nal.data() + 1, int32_t(nal.size() - 1), rbsp.data())));
    return rbsp;
}

TEST(h264ExpGolomb, ReadsCodesOfEveryLength)
{
    const uint32_t values[] = {0, 1, 2, 7, 254, 65534, 65535, 1u << 20, 0x7FFFFFFFu, 0xFFFFFFFEu};
    h264test::BitWriter w;
    for (uint32_t v : values)
        w.ue(v);
    w.se(-5);
    w.se(2147483647);
    w.se(-2147483647);
    Reader r(rbsp_of(w));
    for (uint32_t v : values)
        EXPECT_EQ(avcdec_read_ue(&r.reader), v);
    EXPECT_EQ(avcdec_read_se(&r.reader), -5);
    EXPECT_EQ(avcdec_read_se(&r.reader), 2147483647);
    EXPECT_EQ(avcdec_read_se(&r.reader), -2147483647);
    EXPECT_EQ(r.reader.error, 0);
}

TEST(h264ExpGolomb, TooManyLeadingZerosIsAnErrorNotAValue)
{
    Reader r(std::vector<uint8_t>(8, 0));
    const uint32_t v = avcdec_read_ue(&r.reader);
    EXPECT_EQ(r.reader.error, 1);
    EXPECT_GT(v, 65535u);  // no caller's range check accepts it
}

TEST(h264ExpGolomb, TruncatedCodeEndsWithoutHang)
{
    // 20 leading zeros and then the payload ends: the long form must stop, not spin.
    Reader r({0x00, 0x00, 0x08});
    for (int i = 0; i < 100; ++i)
        avcdec_read_ue_long(&r.reader);
    EXPECT_TRUE(avcdec_reader_overrun(&r.reader));
}

TEST(h264ExpGolomb, TruncatedElementCodesRead)
{
    Reader one({0x40});  // 01 0... : te with cMax 1 reads one inverted bit
    EXPECT_EQ(avcdec_read_te(&one.reader, 1), 1u);
    Reader many({0x40});  // 010 as ue(v) = 1
    EXPECT_EQ(avcdec_read_te(&many.reader, 4), 1u);
}

TEST(h264BitReader, ByteAlignSkipsToTheNextBoundaryAcrossWords)
{
    Reader r({0xFF, 0xFF, 0xFF, 0xFF, 0xA5, 0x00});
    avcdec_read_bits(&r.reader, 29);
    avcdec_byte_align(&r.reader);
    EXPECT_EQ(r.reader.pos, 32u);
    EXPECT_EQ(avcdec_read_bits(&r.reader, 8), 0xA5u);
    avcdec_byte_align(&r.reader);  // already aligned: no move
    EXPECT_EQ(r.reader.pos, 40u);
}

TEST(h264BitReader, MoreRbspDataStopsAtTheStopBitDespiteTrailingZeros)
{
    struct Case {
        std::vector<uint8_t> bytes;
        int bits_read;
        int expected;
    };
    const Case cases[] = {
        {{0xA0}, 2, 0},                    // 10 then stop bit 1
        {{0xA0}, 1, 1},                    // a 0 is still to be read
        {{0xAB, 0x80}, 8, 0},              // last byte is only the stop bit
        {{0xAB, 0x80, 0x00, 0x00}, 8, 0},  // trailing zero bytes do not count as data
        {{0xAB, 0x80, 0x00, 0x00}, 7, 1},
        {{0x00, 0x00}, 0, 0},              // no stop bit at all
    };
    for (const Case& c : cases) {
        Reader r(c.bytes);
        avcdec_skip_bits(&r.reader, c.bits_read);
        EXPECT_EQ(avcdec_more_rbsp_data(&r.reader), c.expected) << "after " << c.bits_read << " bits";
    }
}

TEST(h264BitReader, ReadsZerosPastTheEnd)
{
    Reader r({0xFF});
    EXPECT_EQ(avcdec_read_bits(&r.reader, 8), 0xFFu);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(avcdec_read_bits(&r.reader, 32), 0u);
    EXPECT_TRUE(avcdec_reader_overrun(&r.reader));
}

TEST(h264EmulationPrevention, RemovesOnlyThePreventionBytes)
{
    struct Case {
        std::vector<uint8_t> in, out;
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03}, {0x00, 0x00, 0x00, 0x00}},
        {{0x00, 0x00, 0x03, 0x03}, {0x00, 0x00, 0x03}},
        {{0x00, 0x00, 0x03}, {0x00, 0x00}},
        {{0x00, 0x03, 0x00}, {0x00, 0x03, 0x00}},
        {{0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x02}, {0x00, 0x00, 0x01, 0x00, 0x00, 0x02}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(c.in.size());
        out.resize(size_t(avcdec_ebsp_to_rbsp(c.in.data(), int32_t(c.in.size()), out.data())));
        EXPECT_EQ(out, c.out);
    }
}

TEST(h264StartCodes, FindsUnitsWithoutTheirStartCodesOrTrailingZeros)
{
    const std::vector<uint8_t> stream = {0x67, 0x11,                    // no start code in front
                                         0x00, 0x00, 0x00, 0x01, 0x68, 0x22, 0x00, 0x00,  // trailing zeros
                                         0x00, 0x00, 0x01, 0x65, 0x33, 0x00, 0x00};
    std::vector<std::vector<uint8_t>> units;
    const uint8_t* cursor = stream.data();
    int32_t remaining = int32_t(stream.size());
    for (int guard = 0; guard < 10 && remaining > 0; ++guard) {
        const uint8_t* nal;
        int32_t length = remaining;
        int32_t r = avcdec_annexb_next_nal(cursor, &nal, &length);
        if (!r)
            break;
        units.emplace_back(nal, nal + length);
        const int32_t used = int32_t(nal - cursor) + length;
        if (r == AVCDEC_LAST_NAL)
            break;
        cursor += used;
        remaining -= used;
    }
    const std::vector<std::vector<uint8_t>> expected = {{0x67, 0x11}, {0x68, 0x22}, {0x65, 0x33}};
    EXPECT_EQ(units, expected);
}

TEST(h264StartCodes, AllZeroBufferHasNoUnit)
{
    const std::vector<uint8_t> zeros(16, 0);
    const uint8_t* nal;
    int32_t length = int32_t(zeros.size());
    EXPECT_EQ(avcdec_annexb_next_nal(zeros.data(), &nal, &length), 0);
}

}  // namespace

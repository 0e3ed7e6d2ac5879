// Bit reader, Exp-Golomb codes, emulation prevention and start-code search.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "h264/bitreader.h"
#include "h264/avcdec.h"
#include "tests/h264/h264_harness.h"

namespace {

// A reader over `bytes` with the zero padding the decoder's own buffer carries.
struct Reader {
    explicit Reader(std::vector<uint8_t> bytes) : data(std::move(bytes))
    {
        // The payload size is taken before the padding is appended, so the reader is told only of
        // the real bytes and the zeros after them count as past the end.
        size = int32_t(data.size());
        data.resize(data.size() + kReaderPadding, 0);
        // Attach comes last because the resize can move the vector's storage, and a pointer taken
        // earlier would dangle.
        avcdec_reader_attach(&reader, data.data(), size);
    }
    std::vector<uint8_t> data;
    int32_t size;
    AvcBitReader reader{};
};

// Turns what the writer holds into a payload the reader can take. The first byte of the unit is
// the header and is skipped; the rest goes through the decoder's own removal of prevention bytes.
// That step never lengthens the data, so a buffer of the unit's size is enough and is then cut to
// the returned length.
std::vector<uint8_t> rbsp_of(h264test::BitWriter& w)
{
    std::vector<uint8_t> nal = w.nal(0x01);
    std::vector<uint8_t> rbsp(nal.size());
    rbsp.resize(size_t(avcdec_ebsp_to_rbsp(nal.data() + 1, int32_t(nal.size() - 1), rbsp.data())));
    return rbsp;
}

TEST(h264ExpGolomb, ReadsCodesOfEveryLength)
{
    // The values sit at the edges of code lengths. 65534 is the last with 15 leading zeros, 65535
    // the first with 16, and 0xFFFFFFFE has 31 zeros and 63 bits in all, the longest code that
    // still fits 32 bits.
    const uint32_t values[] = {0, 1, 2, 7, 254, 65534, 65535, 1u << 20, 0x7FFFFFFFu, 0xFFFFFFFEu};
    h264test::BitWriter w;
    for (uint32_t v : values)
        w.ue(v);
    // Signed values map to unsigned codes, v > 0 to 2v - 1 and v <= 0 to -2v, so -5 is code 10 and
    // -2147483647 is 0xFFFFFFFE, the largest code tested above.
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
    // 64 zero bits, twice the 32 leading zeros at which a code can no longer fit a 32-bit value.
    Reader r(std::vector<uint8_t>(8, 0));
    const uint32_t v = avcdec_read_ue(&r.reader);
    EXPECT_EQ(r.reader.error, 1);
    EXPECT_GT(v, 65535u);  // no caller's range check accepts it
}

TEST(h264ExpGolomb, TruncatedCodeEndsWithoutHang)
{
    // 20 leading zeros and then the payload ends: the long form must stop, not spin.
    Reader r({0x00, 0x00, 0x08});
    // The first code already needs 41 bits (20 zeros, a one, 20 suffix bits) of a 24-bit payload,
    // so the later calls all start past the end.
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
    // 29 bits leave 3 before the boundary at 32, so the align ends one 32-bit word and the next
    // read starts in the fifth byte.
    avcdec_read_bits(&r.reader, 29);
    avcdec_byte_align(&r.reader);
    EXPECT_EQ(avcdec_reader_pos(&r.reader), 32u);
    EXPECT_EQ(avcdec_read_bits(&r.reader, 8), 0xA5u);
    avcdec_byte_align(&r.reader);  // already aligned: no move
    EXPECT_EQ(avcdec_reader_pos(&r.reader), 40u);
}

TEST(h264BitReader, MoreRbspDataStopsAtTheStopBitDespiteTrailingZeros)
{
    struct Case {
        // The payload, how many bits are skipped first, and the answer then expected: 1 while data
        // precedes the stop bit, 0 otherwise.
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
        // With AB 80, skipping 8 bits leaves only the stop bit and its zeros; skipping 7 leaves
        // the last bit of AB in front of it, which is data.
        avcdec_skip_bits(&r.reader, c.bits_read);
        EXPECT_EQ(avcdec_more_rbsp_data(&r.reader), c.expected) << "after " << c.bits_read << " bits";
    }
}

TEST(h264BitReader, ReadsZerosPastTheEnd)
{
    Reader r({0xFF});
    EXPECT_EQ(avcdec_read_bits(&r.reader, 8), 0xFFu);
    // 32000 bits are asked for after an 8-bit payload, so the zeros and the overrun state must
    // both hold however far the reading goes on.
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(avcdec_read_bits(&r.reader, 32), 0u);
    EXPECT_TRUE(avcdec_reader_overrun(&r.reader));
}

// The payload in a block of exactly its size plus the padding, so the address sanitizer sees
// any load beyond what the reader may touch.
struct ExactReader {
    // The empty parentheses zero the whole block, which gives the padding its zeros; the copy then
    // fills only the payload.
    explicit ExactReader(const std::vector<uint8_t>& bytes) : data(new uint8_t[bytes.size() + kReaderPadding]())
    {
        std::copy(bytes.begin(), bytes.end(), data.get());
        avcdec_reader_attach(&reader, data.get(), int32_t(bytes.size()));
    }
    // A plain array rather than a vector, whose spare capacity could hide a load past the end.
    std::unique_ptr<uint8_t[]> data;
    AvcBitReader reader{};
};

// One bit at a time, zeros past the end: what every read must agree with.
struct PlainReader {
    // Held by reference, so the vector must outlive this reader.
    const std::vector<uint8_t>& bytes;
    // Keeps counting past the end, which lets the test tell an overrun by comparing it with the
    // payload size.
    uint64_t pos = 0;
    bool error = false;
    uint32_t bit()
    {
        // Bits come highest first: position 10 is byte 1 shifted right by 5.
        const uint64_t at = pos++;
        return at < bytes.size() * 8 ? (bytes[at >> 3] >> (7 - (at & 7))) & 1 : 0;
    }
    uint32_t bits(int n)
    {
        // The first bit read ends up highest. A count of 0 gives 0, which ue() relies on for the
        // one-bit code of value 0.
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 1 | bit();
        return v;
    }
    uint32_t ue()
    {
        // The loop also consumes the one that ends the zeros. For 00101 it counts 2 zeros, then
        // adds the suffix 01 to 3, giving 4. At 32 zeros it stops without reading another bit, so
        // a failed code takes exactly 32 bits, and the decoder's position must match that.
        int zeros = 0;
        while (zeros < 32 && bit() == 0)
            ++zeros;
        if (zeros == 32) {
            error = true;
            return 0xFFFFFFFFu;
        }
        return uint32_t((uint64_t(1) << zeros) - 1 + bits(zeros));
    }
};

TEST(h264BitReader, EveryReadAgreesWithABitAtATimeReader)
{
    // A fixed seed makes a failing round repeatable.
    std::mt19937 rng(7);
    for (int round = 0; round < 400; ++round) {
        // Sparse bits make long Exp-Golomb codes; dense ones short codes.
        const int size = int(rng() % 48);
        // Each bit is set with a chance of 1, 3, 5 or 7 in 8.
        const uint32_t density = rng() % 4;
        std::vector<uint8_t> bytes(size_t(size), 0);
        for (uint8_t& b : bytes)
            for (int i = 0; i < 8; ++i)
                if (rng() % 8 < 1 + 2 * density)
                    b |= uint8_t(1 << i);
        ExactReader fast(bytes);
        PlainReader plain{bytes};
        for (int op = 0; op < 60; ++op) {
            const int kind = int(rng() % 6);
            const int n = 1 + int(rng() % 32);
            SCOPED_TRACE(::testing::Message() << "round " << round << " op " << op << " kind " << kind << " n " << n);
            switch (kind) {
            case 0:
                ASSERT_EQ(avcdec_read_bits(&fast.reader, n), plain.bits(n));
                break;
            case 1: {
                const uint32_t peeked = avcdec_peek_bits(&fast.reader, n);
                // A peek must not move the reader, so the plain position is put back and the
                // checks after the switch compare both at the old place.
                const uint64_t at = plain.pos;
                ASSERT_EQ(peeked, plain.bits(n));
                plain.pos = at;
                break;
            }
            case 2:
                avcdec_skip_bits(&fast.reader, n * 3);  // also beyond what the word holds
                plain.pos += uint64_t(n) * 3;
                break;
            case 3:
            case 4:
                ASSERT_EQ(avcdec_read_ue(&fast.reader), plain.ue());
                break;
            default:
                avcdec_byte_align(&fast.reader);
                // Rounds up to a multiple of 8: 29 becomes 32, and 32 stays.
                plain.pos = (plain.pos + 7) & ~uint64_t(7);
                break;
            }
            // Strictly greater, since consuming the very last payload bit is no overrun.
            const bool overrun = plain.pos > uint64_t(size) * 8;
            ASSERT_EQ(avcdec_reader_overrun(&fast.reader), overrun);
            // Past the end only the overrun state has to agree, not the exact position.
            if (!overrun) {
                ASSERT_EQ(avcdec_reader_pos(&fast.reader), plain.pos);
            }
            // The plain error flag is never cleared, so the decoder's must also stay set through
            // later good reads.
            ASSERT_EQ(fast.reader.error != 0, plain.error);
        }
    }
}

TEST(h264BitReader, CodesThatEndExactlyAtThePayloadEndAreNoOverrun)
{
    for (int size = 1; size <= 24; ++size) {
        // ue(v) codes of 3 bits, then the payload ends on the last one.
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        // The 24-bit pattern is eight codes of 010, taken as bytes 49, 24, 92 in turn, so codes
        // straddle byte boundaries.
        for (int i = 0; i < size; ++i)
            bytes[size_t(i)] = uint8_t(0x492492 >> (16 - 8 * (i % 3)));  // 010 repeated
        ExactReader r(bytes);
        const int codes = size * 8 / 3;
        for (int i = 0; i < codes; ++i)
            ASSERT_EQ(avcdec_read_ue(&r.reader), 1u) << "size " << size << " code " << i;
        // Skips the 0 to 2 bits left over; a size of 4 has 10 codes and 2 spare bits.
        avcdec_skip_bits(&r.reader, size * 8 - codes * 3);
        EXPECT_FALSE(avcdec_reader_overrun(&r.reader));
        // One bit more is what must turn the exact end into an overrun.
        EXPECT_EQ(avcdec_read_bit(&r.reader), 0u);
        EXPECT_TRUE(avcdec_reader_overrun(&r.reader));
    }
}

TEST(h264EmulationPrevention, RemovesOnlyThePreventionBytes)
{
    struct Case {
        std::vector<uint8_t> in, out;
    };
    // Covered are a prevention byte at the very end, a second 3 that stays because the zero count
    // restarts after the first, and a 3 after a single zero, which is plain data.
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

TEST(h264EmulationPrevention, LongPayloadsMatchAByteAtATimeCopyInPlaceToo)
{
    // Zeros and threes are common so that prevention sequences fall anywhere, also across the
    // eight-byte steps of the copy.
    const auto reference = [](const std::vector<uint8_t>& in) {
        std::vector<uint8_t> out;
        int zeros = 0;
        for (uint8_t b : in) {
            if (zeros >= 2 && b == 3) {
                // Two new zeros are needed before another 3 may be dropped.
                zeros = 0;
                continue;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    };
    std::mt19937 rng(11);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> in(rng() % 80);
        // The share of zeros runs from 4 in 8 down to 4 in 31.
        const uint32_t plain_run = rng() % 24;  // long stretches without zeros take the fast path
        for (size_t i = 0; i < in.size(); ++i) {
            const uint32_t pick = rng() % (8 + plain_run);
            in[i] = pick < 4 ? 0 : (pick < 6 ? 3 : uint8_t(1 + rng() % 255));
        }
        const std::vector<uint8_t> expected = reference(in);
        std::vector<uint8_t> out(in.size());
        out.resize(size_t(avcdec_ebsp_to_rbsp(in.data(), int32_t(in.size()), out.data())));
        ASSERT_EQ(out, expected) << "round " << round;
        std::vector<uint8_t> same = in;
        // Source and destination are the same buffer, so the copy must never write ahead of what
        // it has still to read.
        same.resize(size_t(avcdec_ebsp_to_rbsp(same.data(), int32_t(same.size()), same.data())));
        ASSERT_EQ(same, expected) << "in place, round " << round;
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
        // Goes in as the bytes left and comes back as the length of the unit.
        int32_t length = remaining;
        int32_t r = avcdec_annexb_next_nal(cursor, &nal, &length);
        if (!r)
            break;
        units.emplace_back(nal, nal + length);
        // Counts the start code in front of the unit as well. Zeros behind it are left for the
        // next call: the second unit uses 4 + 2 bytes and its two trailing zeros stay.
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

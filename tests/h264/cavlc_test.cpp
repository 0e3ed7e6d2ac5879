// The variable-length code tables, the lookup tables made from them, and residual blocks read
// back from an encoder written from the code tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "h264/avc_internal.h"
#include "h264/cavlc_tables.h"

namespace {

// Puts scan position k at output position k, so a block can be compared with what was written
// without undoing a zigzag.
constexpr uint8_t kIdentity[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// A code word, right-aligned: the low `len` bits of `value`, sent highest bit first.
struct Code {
    int len;
    int value;
};

// True when no code is a prefix of another and the lengths fit (Kraft sum at most 1).
::testing::AssertionResult is_prefix_code(const std::vector<Code>& codes)
{
    double kraft = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        // A code of n bits takes 1/2^n of the code space; lengths 1, 2 and 2 fill it exactly.
        kraft += 1.0 / double(1 << codes[i].len);
        for (size_t j = 0; j < codes.size(); ++j) {
            // Each pair is tested from its shorter member. Equal lengths are compared too, which
            // catches duplicates.
            if (i == j || codes[i].len > codes[j].len)
                continue;
            // Cutting the longer code to the shorter length shows a prefix: 0110 shifted right by
            // 2 is 01.
            if ((codes[j].value >> (codes[j].len - codes[i].len)) == codes[i].value)
                return ::testing::AssertionFailure() << "code " << i << " is a prefix of code " << j;
        }
    }
    // No tolerance is needed, since sums of such powers of two are exact in a double.
    if (kraft > 1.0)
        return ::testing::AssertionFailure() << "Kraft sum " << kraft;
    return ::testing::AssertionSuccess();
}

template <int Rows, int Cols>
std::vector<Code> row_codes(const uint8_t (&len)[Rows][Cols], const uint8_t (&code)[Rows][Cols], int row)
{
    std::vector<Code> codes;
    // A length of 0 marks a column that has no code in this row, so the count of codes returned is
    // itself something to test.
    for (int c = 0; c < Cols; ++c)
        if (len[row][c])
            codes.push_back({len[row][c], code[row][c]});
    return codes;
}

TEST(h264CavlcTables, CoeffTokenTablesArePrefixCodes)
{
    for (int nc = 0; nc < 3; ++nc) {
        std::vector<Code> codes;
        for (int t1 = 0; t1 < 4; ++t1)
            for (int tc = 0; tc < 17; ++tc)
                if (kCoeffTokenLen[nc][t1][tc])
                    codes.push_back({kCoeffTokenLen[nc][t1][tc], kCoeffTokenCode[nc][t1][tc]});
        // Trailing ones cannot outnumber coefficients, so 6 of the 4 x 17 pairs have no code and
        // 62 remain.
        EXPECT_EQ(codes.size(), 62u) << "nC class " << nc;
        EXPECT_TRUE(is_prefix_code(codes)) << "nC class " << nc;
    }
    std::vector<Code> chroma;
    for (int t1 = 0; t1 < 4; ++t1)
        for (int tc = 0; tc < 5; ++tc)
            if (kCoeffTokenChromaDcLen[t1][tc])
                chroma.push_back({kCoeffTokenChromaDcLen[t1][tc], kCoeffTokenChromaDcCode[t1][tc]});
    // The same 6 impossible pairs leave 14 of 4 x 5.
    EXPECT_EQ(chroma.size(), 14u);
    EXPECT_TRUE(is_prefix_code(chroma));
}

TEST(h264CavlcTables, TotalZerosAndRunBeforeTablesArePrefixCodes)
{
    for (int tc = 0; tc < 15; ++tc) {
        const auto codes = row_codes(kTotalZerosLen, kTotalZerosCode, tc);
        // With tc + 1 of 16 positions taken, 0 to 15 - tc zeros can precede the last coefficient,
        // which makes 16 - tc codes.
        EXPECT_EQ(int(codes.size()), 16 - tc) << "TotalCoeff " << tc + 1;
        EXPECT_TRUE(is_prefix_code(codes)) << "TotalCoeff " << tc + 1;
    }
    for (int tc = 0; tc < 3; ++tc) {
        const auto codes = row_codes(kTotalZerosChromaDcLen, kTotalZerosChromaDcCode, tc);
        EXPECT_EQ(int(codes.size()), 4 - tc);
        EXPECT_TRUE(is_prefix_code(codes));
    }
    for (int z = 0; z < 7; ++z) {
        const auto codes = row_codes(kRunBeforeLen, kRunBeforeCode, z);
        // With z + 1 zeros left the run is 0 to z + 1, hence z + 2 codes. The last row serves
        // every count above 6 and has runs 0 to 14.
        EXPECT_EQ(int(codes.size()), z < 6 ? z + 2 : 15);
        EXPECT_TRUE(is_prefix_code(codes)) << "zerosLeft " << z + 1;
    }
}

TEST(h264CavlcTables, CodedBlockPatternMapsArePermutations)
{
    for (const uint8_t* table : {kCbpIntra, kCbpInter}) {
        // Once sorted, 48 entries equal to 0 to 47 leave no room for a duplicate or a missing
        // pattern.
        std::vector<int> seen(table, table + 48);
        std::sort(seen.begin(), seen.end());
        for (int i = 0; i < 48; ++i)
            EXPECT_EQ(seen[i], i);
    }
}

// Every code of a (length, code) table looked up with any bits after it gives its length and
// value; bit patterns that start no code give 0.
template <int Size, int Cols>
void check_token_vlc(const TokenVlc<Size>& t, const uint8_t (&len)[4][Cols], const uint8_t (&code)[4][Cols])
{
    // Two steps, as the table is laid out. The top 8 bits index the first part; a nonzero entry
    // whose low 5 bits are 0 is a link, with the start of a second part in units of 8 from bit 9
    // up and the number of further index bits in bits 5 to 8. With 4 further bits, a low byte of
    // B0 gives index 11.
    const auto lookup = [&](uint32_t bits16) {
        TokenEntry e = t.entries[bits16 >> 8];
        if (e && !(e & 31))
            e = t.entries[(e >> 9) * 8 + (((bits16 << 8) & 0xFFFF) >> (16 - ((e >> 5) & 15)))];
        return e;
    };
    std::vector<int> owner(1 << 16, -1);  // which code each 16-bit window starts with
    for (int t1 = 0; t1 < 4; ++t1)
        for (int tc = 0; tc < Cols; ++tc) {
            const int l = len[t1][tc];
            if (!l)
                continue;
            // A code of l bits owns all 2^(16 - l) windows that begin with it; code 1 of one bit
            // would own 8000 to FFFF hex. The owner packs both numbers, which works because tc
            // stays below 32.
            for (uint32_t rest = 0; rest < (1u << (16 - l)); ++rest)
                owner[(uint32_t(code[t1][tc]) << (16 - l)) | rest] = t1 * 32 + tc;
        }
    for (uint32_t bits = 0; bits < (1u << 16); ++bits) {
        const TokenEntry e = lookup(bits);
        // A window no code claims must give 0, so damaged input is told apart from a real token.
        if (owner[bits] < 0) {
            ASSERT_EQ(e, 0) << "window " << bits;
            continue;
        }
        const int t1 = owner[bits] / 32, tc = owner[bits] % 32;
        // A final entry holds the code length in bits 0 to 4, the trailing ones in bits 5 and 6
        // and the coefficient count above them.
        ASSERT_EQ(e & 31, len[t1][tc]) << "window " << bits;
        ASSERT_EQ((e >> 5) & 3, t1) << "window " << bits;
        ASSERT_EQ(e >> 7, tc) << "window " << bits;
    }
}

TEST(h264CavlcTables, TokenLookupsGiveEveryCodeAndNothingElse)
{
    // Being constexpr, the tables are built by the compiler, and each one's size is worked out
    // from the same codes first because it is a template argument.
    constexpr auto t0 =
        make_token_vlc<token_vlc_size(kCoeffTokenLen[0], kCoeffTokenCode[0])>(kCoeffTokenLen[0], kCoeffTokenCode[0]);
    constexpr auto t1 =
        make_token_vlc<token_vlc_size(kCoeffTokenLen[1], kCoeffTokenCode[1])>(kCoeffTokenLen[1], kCoeffTokenCode[1]);
    constexpr auto t2 =
        make_token_vlc<token_vlc_size(kCoeffTokenLen[2], kCoeffTokenCode[2])>(kCoeffTokenLen[2], kCoeffTokenCode[2]);
    constexpr auto dc = make_token_vlc<token_vlc_size(kCoeffTokenChromaDcLen, kCoeffTokenChromaDcCode)>(
        kCoeffTokenChromaDcLen, kCoeffTokenChromaDcCode);
    check_token_vlc(t0, kCoeffTokenLen[0], kCoeffTokenCode[0]);
    check_token_vlc(t1, kCoeffTokenLen[1], kCoeffTokenCode[1]);
    check_token_vlc(t2, kCoeffTokenLen[2], kCoeffTokenCode[2]);
    check_token_vlc(dc, kCoeffTokenChromaDcLen, kCoeffTokenChromaDcCode);
}

TEST(h264CavlcTables, RowLookupsGiveEveryCodeAndNothingElse)
{
    // total_zeros: one lookup of the row's longest code.
    const auto check_rows = [](const auto& set, const auto& len, const auto& code, int rows, int codes) {
        for (int row = 0; row < rows; ++row) {
            // Each row has its own index width, so all windows of that width are tried.
            const int bits = set.row[row].bits;
            for (int window = 0; window < (1 << bits); ++window) {
                int expected = 0;
                // The rows are prefix codes, so at most one value matches a window; none leaves
                // the expected entry 0. A match packs value and length: 5 zeros in a 3-bit code is
                // 5 * 16 + 3 = 83.
                for (int v = 0; v < codes; ++v) {
                    const int l = len[row][v];
                    if (l && (window >> (bits - l)) == code[row][v])
                        expected = v << 4 | l;
                }
                ASSERT_EQ(set.entries[set.row[row].offset + window], expected) << "row " << row << " window " << window;
            }
        }
    };
    check_rows(make_direct_vlc<15, 1100>(kTotalZerosLen, kTotalZerosCode), kTotalZerosLen, kTotalZerosCode, 15, 16);
    check_rows(make_direct_vlc<3, 16>(kTotalZerosChromaDcLen, kTotalZerosChromaDcCode), kTotalZerosChromaDcLen,
               kTotalZerosChromaDcCode, 3, 4);

    // run_before: 3 bits per number of zeros left, giving the zeros left after the run; the
    // long codes of more than 6 zeros left marked, and no zeros left a run of 0 from no bits.
    constexpr RunBeforeVlc runs = make_run_before_vlc();
    for (int window = 0; window < 8; ++window)
        EXPECT_EQ(runs.entries[0][window], 0) << "no zeros left, window " << window;
    for (int zeros = 1; zeros <= 14; ++zeros)
        for (int window = 0; window < 8; ++window) {
            // Counts above 6 share one row of codes, but their entries still differ because each
            // holds the zeros left after the run.
            const int row = zeros < 7 ? zeros - 1 : 6;
            int expected = zeros > 6 && window == 0 ? kRunBeforeLong : 0;
            for (int run = 0; run < 15; ++run) {
                // Longer codes cannot be told from 3 bits and are left to the marker. With 9 zeros
                // left, a run of 2 in 3 bits gives 7 * 16 + 3 = 115.
                const int l = kRunBeforeLen[row][run];
                if (l && l <= 3 && (window >> (3 - l)) == kRunBeforeCode[row][run])
                    expected = (zeros - run) << 4 | l;
            }
            ASSERT_NE(expected, 0) << "every 3-bit window starts a code or a long code";
            EXPECT_EQ(runs.entries[zeros][window], expected) << "zerosLeft " << zeros << " window " << window;
        }
}

// Writes residual blocks with the code tables, as an encoder would.
class BlockWriter {
public:
    // Appends the low `bits` bits, highest first, opening a zeroed byte whenever the last is full.
    // Unused bits of the final byte therefore stay 0.
    void put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            if (m_bits % 8 == 0)
                m_bytes.push_back(0);
            if ((value >> i) & 1)
                m_bytes.back() |= uint8_t(0x80 >> (m_bits % 8));
            ++m_bits;
        }
    }
    // The test notes this after each block and compares it with the reader's position.
    uint64_t bits() const { return m_bits; }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

    // `coeffs` in scan order, max_coeff of them; nc -1 is chroma DC.
    void block(const std::vector<int>& coeffs, int nc)
    {
        const int max_coeff = int(coeffs.size());
        std::vector<int> levels;  // highest frequency first
        std::vector<int> where;
        for (int k = max_coeff - 1; k >= 0; --k)
            if (coeffs[size_t(k)]) {
                levels.push_back(coeffs[size_t(k)]);
                where.push_back(k);
            }
        const int total = int(levels.size());
        // Trailing ones are the levels of +-1 met first from the high end, at most 3. For
        // coefficients 5, 0, -1, 1 the levels are 1, -1, 5 and two count.
        int ones = 0;
        while (ones < total && ones < 3 && (levels[size_t(ones)] == 1 || levels[size_t(ones)] == -1))
            ++ones;
        token(nc, total, ones);
        if (!total)
            return;
        // A trailing one is known to be +-1, so only its sign is written.
        for (int i = 0; i < ones; ++i)
            put(levels[size_t(i)] < 0 ? 1 : 0, 1);
        int suffix_length = total > 10 && ones < 3 ? 1 : 0;
        for (int i = ones; i < total; ++i) {
            const int v = levels[size_t(i)];
            // Positive levels take even codes and negative ones odd: 1, -1, 2, -2 become 0, 1, 2,
            // 3.
            int code = v > 0 ? 2 * v - 2 : -2 * v - 1;
            // With fewer than 3 trailing ones the next level cannot be +-1, or it would have been
            // counted. Codes 0 and 1 are free, so 2 is sent as 0.
            if (i == ones && ones < 3)
                code -= 2;
            level(code, suffix_length);
            // This step comes before the threshold test, so a first level above 3 takes the length
            // from 0 to 2 at once. The reader must adapt in the same order or lose its place.
            if (suffix_length == 0)
                suffix_length = 1;
            if (std::abs(v) > (3 << (suffix_length - 1)) && suffix_length < 6)
                ++suffix_length;
        }
        // The zeros below the highest coefficient: positions 3, 2 and 0 give 3 + 1 - 3 = 1.
        int zeros = where[0] + 1 - total;
        // A full block has no zeros to tell of, and no table row for it either.
        if (total < max_coeff) {
            if (nc < 0)
                put(kTotalZerosChromaDcCode[total - 1][zeros], kTotalZerosChromaDcLen[total - 1][zeros]);
            else
                put(kTotalZerosCode[total - 1][zeros], kTotalZerosLen[total - 1][zeros]);
        }
        // The lowest coefficient gets no run, as whatever zeros remain lie below it; once none
        // remain, nothing more is written.
        for (int i = 0; i + 1 < total && zeros > 0; ++i) {
            const int run = where[size_t(i)] - where[size_t(i) + 1] - 1;
            const int row = zeros < 7 ? zeros - 1 : 6;
            put(kRunBeforeCode[row][run], kRunBeforeLen[row][run]);
            zeros -= run;
        }
    }

    void token(int nc, int total, int ones)
    {
        if (nc < 0) {
            put(kCoeffTokenChromaDcCode[ones][total], kCoeffTokenChromaDcLen[ones][total]);
        } else if (nc >= 8) {
            // Six fixed bits: count minus 1 in the upper four, trailing ones in the lower two. An
            // empty block is 3, which would otherwise mean one coefficient with 3 trailing ones
            // and so is free.
            put(total ? uint32_t((total - 1) << 2 | ones) : 3u, 6);
        } else {
            // nC 0 and 1 use the first table, 2 and 3 the second, 4 to 7 the third.
            const int t = nc < 2 ? 0 : (nc < 4 ? 1 : 2);
            put(kCoeffTokenCode[t][ones][total], kCoeffTokenLen[t][ones][total]);
        }
    }

private:
    void level(int code, int suffix_length)
    {
        // Without a suffix length, codes below 14 are all prefix, 14 to 29 add 4 bits and the rest
        // escape with 12. With one, the low bits form the suffix: length 2 and code 13 give prefix
        // 3 and suffix 1. From 15 << suffix_length on, the escape is used.
        int prefix, suffix, suffix_bits;
        if (suffix_length == 0 && code < 14) {
            prefix = code, suffix = 0, suffix_bits = 0;
        } else if (suffix_length == 0 && code < 30) {
            prefix = 14, suffix = code - 14, suffix_bits = 4;
        } else if (suffix_length == 0) {
            prefix = 15, suffix = code - 30, suffix_bits = 12;
        } else if (code < (15 << suffix_length)) {
            prefix = code >> suffix_length, suffix = code & ((1 << suffix_length) - 1), suffix_bits = suffix_length;
        } else {
            prefix = 15, suffix = code - (15 << suffix_length), suffix_bits = 12;
        }
        ASSERT_LT(suffix, 1 << 12) << "level out of the Baseline range";
        // The prefix is that many zeros closed by a one.
        put(1, prefix + 1);
        if (suffix_bits)
            put(uint32_t(suffix), suffix_bits);
    }

    std::vector<uint8_t> m_bytes;
    uint64_t m_bits = 0;
};

// A decoder object whose reader is over `bytes`, in a block of exactly their size plus padding.
struct BlockReader {
    explicit BlockReader(const std::vector<uint8_t>& bytes) : data(new uint8_t[bytes.size() + kReaderPadding]())
    {
        std::copy(bytes.begin(), bytes.end(), data.get());
        avcdec_reader_attach(&reader, data.get(), int32_t(bytes.size()));
        // The decoder points at the member beside it, so this object must stay where it was built.
        dec.reader = &reader;
    }
    std::unique_ptr<uint8_t[]> data;
    AvcBitReader reader{};
    AvcDecoder dec{};
};

struct BlockShape {
    const char* name;
    int max_coeff;
    bool chroma_dc;
};

// Levels from +-1 to the largest the Baseline escape codes carry, with long runs of zeros.
std::vector<int> random_block(std::mt19937& rng, int max_coeff)
{
    std::vector<int> coeffs(static_cast<size_t>(max_coeff), 0);
    // From 0 to max_coeff inclusive, so empty and full blocks both occur.
    const int total = int(rng() % uint32_t(max_coeff + 1));
    std::vector<int> slots(static_cast<size_t>(max_coeff));
    for (int k = 0; k < max_coeff; ++k)
        slots[size_t(k)] = k;
    // Shuffling all positions and taking the first `total` keeps them distinct, so the block
    // really has that many coefficients.
    std::shuffle(slots.begin(), slots.end(), rng);
    for (int i = 0; i < total; ++i) {
        int magnitude;
        switch (rng() % 4) {
        case 0:
        case 1: magnitude = 1; break;
        case 2: magnitude = 2 + int(rng() % 20); break;
        // 2000 keeps within the 12-bit escape: -2000 is code 3999, at most 3969 after the escape's
        // offset of 30.
        default: magnitude = 1 + int(rng() % 2000); break;
        }
        coeffs[size_t(slots[size_t(i)])] = rng() % 2 ? magnitude : -magnitude;
    }
    return coeffs;
}

TEST(h264CavlcBlocks, EncodedBlocksReadBackExactly)
{
    const BlockShape shapes[] = {{"4x4", 16, false}, {"AC", 15, false}, {"chroma DC", 4, true}};
    std::mt19937 rng(3);
    int32_t scale[16];
    // Every position has its own factor, so a level scaled with a neighbour's factor shows up.
    for (int k = 0; k < 16; ++k)
        scale[k] = 3 + 7 * k;  // products beyond 16 bits wrap as the decoder's do
    for (const BlockShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        struct Written {
            std::vector<int> coeffs;
            int nc;
            uint64_t end;
        };
        std::vector<Written> written;
        BlockWriter w;
        for (int i = 0; i < 3000; ++i) {
            // 0 to 16 reaches the three tables and the six-bit code.
            const int nc = shape.chroma_dc ? -1 : int(rng() % 17);
            written.push_back({random_block(rng, shape.max_coeff), nc, 0});
            w.block(written.back().coeffs, nc);
            written.back().end = w.bits();
        }
        w.put(0x5A, 8);  // what follows the blocks stays unread
        BlockReader r(w.bytes());
        // A 15-coefficient block leaves position 0 alone and fills 1 to 15, taking the factors
        // from 1 on as well.
        const int start = shape.max_coeff == 15 ? 1 : 0;
        for (size_t i = 0; i < written.size(); ++i) {
            const Written& b = written[i];
            int16_t out[16] = {};
            // Chroma DC is read without scan or factors and must come out as plain levels in coded
            // order.
            const uint8_t* scan = shape.chroma_dc ? nullptr : kIdentity;
            const int32_t* factors = shape.chroma_dc ? nullptr : scale;
            const int32_t n = avcdec_residual_block_cavlc(&r.dec, b.nc, shape.max_coeff, out, scan, factors);
            int total = 0;
            int16_t expected[16] = {};
            for (int k = 0; k < shape.max_coeff; ++k) {
                total += b.coeffs[size_t(k)] != 0;
                const int32_t factor = shape.chroma_dc ? 1 : scale[k + start];
                expected[k + start] = int16_t(b.coeffs[size_t(k)] * factor);
            }
            ASSERT_EQ(n, total) << "block " << i << " nC " << b.nc;
            for (int k = 0; k < 16; ++k)
                ASSERT_EQ(out[k], expected[k]) << "block " << i << " nC " << b.nc << " position " << k;
            // The blocks lie back to back, so a wrong length is caught here, at its own block,
            // rather than as nonsense in the next.
            ASSERT_EQ(avcdec_reader_pos(&r.reader), b.end) << "block " << i;
        }
        EXPECT_EQ(avcdec_read_bits(&r.reader, 8), 0x5Au);
    }
}

TEST(h264CavlcBlocks, CodesThatDoNotFitTheBlockAreRefused)
{
    struct Case {
        std::string name;
        int nc, max_coeff;
        std::function<void(BlockWriter&)> write;
    };
    // Of the six-bit tokens, 2 is one coefficient with 2 trailing ones and 7 is two with 3; both
    // claim more ones than coefficients.
    std::vector<Case> cases = {
        {"coeff_token of 16 zeros", 0, 16, [](BlockWriter& w) { w.put(0, 16); }},
        {"six-bit coeff_token with 2 trailing ones of 1", 8, 16, [](BlockWriter& w) { w.put(2, 6); }},
        {"six-bit coeff_token with 3 trailing ones of 2", 8, 16, [](BlockWriter& w) { w.put(7, 6); }},
        {"16 coefficients in an AC block", 0, 15, [](BlockWriter& w) { w.token(0, 16, 0); }},
        {"level_prefix 16", 0, 16,
         [](BlockWriter& w) {
             w.token(0, 1, 0);
             // 16 zeros and a one, a prefix one longer than the escape of 15 that the writer uses
             // at most.
             w.put(1, 17);
         }},
        // One coefficient with 15 zeros before it: the 16th position of an AC block.
        {"total_zeros beyond an AC block", 0, 15,
         [](BlockWriter& w) {
             w.token(0, 1, 1);
             w.put(0, 1);
             w.put(kTotalZerosCode[0][15], kTotalZerosLen[0][15]);
         }},
    };
    // Two trailing ones with `zeros` zeros before them, then a long run_before code claiming
    // more zeros than there are: the second coefficient would land before the block.
    for (int zeros = 7; zeros <= 13; ++zeros)
        for (int run = zeros + 1; run <= 14; ++run)
            cases.push_back({"run " + std::to_string(run) + " of " + std::to_string(zeros) + " zeros", 0, 16,
                             [zeros, run](BlockWriter& w) {
                                 // With 7 zeros the first coefficient is at position 8; a run of 8
                                 // would put the second at 8 - 8 - 1 = -1. Zeros stop at 13
                                 // because 14 is the longest run that has a code.
                                 w.token(0, 2, 2);
                                 w.put(0, 2);
                                 w.put(kTotalZerosCode[1][zeros], kTotalZerosLen[1][zeros]);
                                 w.put(kRunBeforeCode[6][run], kRunBeforeLen[6][run]);
                             }});
    for (const Case& c : cases) {
        BlockWriter w;
        c.write(w);
        w.put(0xFFFFFFFF, 32);  // ones read as short valid codes: only the refusal can fail the block
        BlockReader r(w.bytes());
        int16_t out[16] = {};
        EXPECT_EQ(avcdec_residual_block_cavlc(&r.dec, c.nc, c.max_coeff, out, kIdentity, nullptr), -1) << c.name;
    }
}

TEST(h264CavlcBlocks, DamagedBitsAreRefusedOrReadWithinTheBlock)
{
    std::mt19937 rng(5);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes(rng() % 64);
        for (uint8_t& b : bytes)
            b = uint8_t(rng() % 4 ? rng() : 0);  // zero bytes make the longest codes
        BlockReader r(bytes);
        for (int block = 0; block < 40; ++block) {
            // -1 to 16, so chroma DC is tried as well as each kind of token.
            const int nc = int(rng() % 18) - 1;
            const int max_coeff = nc < 0 ? 4 : (rng() % 2 ? 16 : 15);
            // 16 places for the block with a guard on each side. The fill is nonzero, so even a
            // stray zero would be noticed.
            int16_t out[18];
            std::fill(out, out + 18, int16_t(0x7777));
            const int32_t n = avcdec_residual_block_cavlc(&r.dec, nc, max_coeff, out + 1, kIdentity, nullptr);
            ASSERT_EQ(out[0], 0x7777) << "written before the block";
            ASSERT_EQ(out[17], 0x7777) << "written after the block";
            ASSERT_LE(n, max_coeff);
            // After a refusal the position is no longer the start of a block, and past the end
            // only zeros follow, so the next payload is taken.
            if (n < 0 || avcdec_reader_overrun(&r.reader))
                break;
        }
    }
}

}  // namespace

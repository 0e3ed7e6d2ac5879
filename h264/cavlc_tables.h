#pragma once
// Variable-length code tables of CAVLC residual coding, as (length, code) pairs, and the
// lookup tables built from them at compile time.

#include <cstdint>

// coeff_token by [nC class][TrailingOnes][TotalCoeff]; nC classes 0..1, 2..3, 4..7.
inline constexpr uint8_t kCoeffTokenLen[3][4][17] = {
    {
        {1, 6, 8, 9, 10, 11, 13, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16},
        {0, 2, 6, 8, 9, 10, 11, 13, 13, 14, 14, 15, 15, 15, 16, 16, 16},
        {0, 0, 3, 7, 8, 9, 10, 11, 13, 13, 14, 14, 15, 15, 16, 16, 16},
        {0, 0, 0, 5, 6, 7, 8, 9, 10, 11, 13, 14, 14, 15, 15, 16, 16},
    },
    {
        {2, 6, 6, 7, 8, 8, 9, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14},
        {0, 2, 5, 6, 6, 7, 8, 9, 11, 11, 12, 12, 13, 13, 14, 14, 14},
        {0, 0, 3, 6, 6, 7, 8, 9, 11, 11, 12, 12, 13, 13, 13, 14, 14},
        {0, 0, 0, 4, 4, 5, 6, 6, 7, 9, 11, 11, 12, 13, 13, 13, 14},
    },
    {
        {4, 6, 6, 6, 7, 7, 7, 7, 8, 8, 9, 9, 9, 10, 10, 10, 10},
        {0, 4, 5, 5, 5, 5, 6, 6, 7, 8, 8, 9, 9, 9, 10, 10, 10},
        {0, 0, 4, 5, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 10},
        {0, 0, 0, 4, 4, 4, 4, 4, 5, 6, 7, 8, 8, 9, 10, 10, 10},
    },
};

inline constexpr uint8_t kCoeffTokenCode[3][4][17] = {
    {
        {1, 5, 7, 7, 7, 7, 15, 11, 8, 15, 11, 15, 11, 15, 11, 7, 4},
        {0, 1, 4, 6, 6, 6, 6, 14, 10, 14, 10, 14, 10, 1, 14, 10, 6},
        {0, 0, 1, 5, 5, 5, 5, 5, 13, 9, 13, 9, 13, 9, 13, 9, 5},
        {0, 0, 0, 3, 3, 4, 4, 4, 4, 4, 12, 12, 8, 12, 8, 12, 8},
    },
    {
        {3, 11, 7, 7, 7, 4, 7, 15, 11, 15, 11, 8, 15, 11, 7, 9, 7},
        {0, 2, 7, 10, 6, 6, 6, 6, 14, 10, 14, 10, 14, 10, 11, 8, 6},
        {0, 0, 3, 9, 5, 5, 5, 5, 13, 9, 13, 9, 13, 9, 6, 10, 5},
        {0, 0, 0, 5, 4, 6, 8, 4, 4, 4, 12, 8, 12, 12, 8, 1, 4},
    },
    {
        {15, 15, 11, 8, 15, 11, 9, 8, 15, 11, 15, 11, 8, 13, 9, 5, 1},
        {0, 14, 15, 12, 10, 8, 14, 10, 14, 14, 10, 14, 10, 7, 12, 8, 4},
        {0, 0, 13, 14, 11, 9, 13, 9, 13, 10, 13, 9, 13, 9, 11, 7, 3},
        {0, 0, 0, 12, 11, 10, 9, 8, 13, 12, 12, 12, 8, 12, 10, 6, 2},
    },
};

// coeff_token of chroma DC (nC = -1) by [TrailingOnes][TotalCoeff].
inline constexpr uint8_t kCoeffTokenChromaDcLen[4][5] = {
    {2, 6, 6, 6, 6},
    {0, 1, 6, 7, 8},
    {0, 0, 3, 7, 8},
    {0, 0, 0, 6, 7},
};
inline constexpr uint8_t kCoeffTokenChromaDcCode[4][5] = {
    {1, 7, 4, 3, 2},
    {0, 1, 6, 3, 3},
    {0, 0, 1, 2, 2},
    {0, 0, 0, 5, 0},
};

// total_zeros of 4x4 blocks by [TotalCoeff - 1][total_zeros].
inline constexpr uint8_t kTotalZerosLen[15][16] = {
    {1, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 9},
    {3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 6, 6, 6, 6},
    {4, 3, 3, 3, 4, 4, 3, 3, 4, 5, 5, 6, 5, 6},
    {5, 3, 4, 4, 3, 3, 3, 4, 3, 4, 5, 5, 5},
    {4, 4, 4, 3, 3, 3, 3, 3, 4, 5, 4, 5},
    {6, 5, 3, 3, 3, 3, 3, 3, 4, 3, 6},
    {6, 5, 3, 3, 3, 2, 3, 4, 3, 6},
    {6, 4, 5, 3, 2, 2, 3, 3, 6},
    {6, 6, 4, 2, 2, 3, 2, 5},
    {5, 5, 3, 2, 2, 2, 4},
    {4, 4, 3, 3, 1, 3},
    {4, 4, 2, 1, 3},
    {3, 3, 1, 2},
    {2, 2, 1},
    {1, 1},
};
inline constexpr uint8_t kTotalZerosCode[15][16] = {
    {1, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 1},
    {7, 6, 5, 4, 3, 5, 4, 3, 2, 3, 2, 3, 2, 1, 0},
    {5, 7, 6, 5, 4, 3, 4, 3, 2, 3, 2, 1, 1, 0},
    {3, 7, 5, 4, 6, 5, 4, 3, 3, 2, 2, 1, 0},
    {5, 4, 3, 7, 6, 5, 4, 3, 2, 1, 1, 0},
    {1, 1, 7, 6, 5, 4, 3, 2, 1, 1, 0},
    {1, 1, 5, 4, 3, 3, 2, 1, 1, 0},
    {1, 1, 1, 3, 3, 2, 2, 1, 0},
    {1, 0, 1, 3, 2, 1, 1, 1},
    {1, 0, 1, 3, 2, 1, 1},
    {0, 1, 1, 2, 1, 3},
    {0, 1, 1, 1, 1},
    {0, 1, 1, 1},
    {0, 1, 1},
    {0, 1},
};

// total_zeros of chroma DC by [TotalCoeff - 1][total_zeros].
inline constexpr uint8_t kTotalZerosChromaDcLen[3][4] = {{1, 2, 3, 3}, {1, 2, 2}, {1, 1}};
inline constexpr uint8_t kTotalZerosChromaDcCode[3][4] = {{1, 1, 1, 0}, {1, 1, 0}, {1, 0}};

// run_before by [Min(zerosLeft, 7) - 1][run_before].
inline constexpr uint8_t kRunBeforeLen[7][15] = {
    {1, 1},
    {1, 2, 2},
    {2, 2, 2, 2},
    {2, 2, 2, 3, 3},
    {2, 2, 3, 3, 3, 3},
    {2, 3, 3, 3, 3, 3, 3},
    {3, 3, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11},
};
inline constexpr uint8_t kRunBeforeCode[7][15] = {
    {1, 0},
    {1, 1, 0},
    {3, 2, 1, 0},
    {3, 2, 1, 1, 0},
    {3, 2, 3, 2, 1, 0},
    {3, 0, 1, 3, 2, 5, 4},
    {7, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1},
};

// coded_block_pattern by codeNum: Intra_4x4 column and Inter column.
inline constexpr uint8_t kCbpIntra[48] = {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,
                                   16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,
                                   8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};
inline constexpr uint8_t kCbpInter[48] = {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,
                                   14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
                                   17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41};

// Lookup tables. Every entry gives the code's length and its value from the next bits; an
// entry of 0 marks a bit pattern that starts no code.

// coeff_token: the next 8 bits index the first 256 entries. A final entry holds
// length | TrailingOnes << 5 | TotalCoeff << 7. A code longer than 8 bits leads to a second
// table: its entry has length 0, the second table's width (1..8) in bits 5..8 and its start / 8
// in bits 9..15, and is indexed by the bits after the first 8.
using TokenEntry = uint16_t;
constexpr int kTokenFirstBits = 8;

constexpr TokenEntry token_entry(int len, int total_coeff, int trailing_ones)
{
    return TokenEntry(len | trailing_ones << 5 | total_coeff << 7);
}

template <int Cols>
constexpr int token_second_width(const uint8_t (&len)[4][Cols], const uint8_t (&code)[4][Cols], int prefix)
{
    int width = 0;
    for (int t1 = 0; t1 < 4; ++t1)
        for (int tc = 0; tc < Cols; ++tc) {
            const int l = len[t1][tc];
            if (l > kTokenFirstBits && (code[t1][tc] >> (l - kTokenFirstBits)) == prefix && l - kTokenFirstBits > width)
                width = l - kTokenFirstBits;
        }
    return width;
}

// Second tables start on multiples of 8 entries.
constexpr int token_second_size(int width)
{
    return width ? ((1 << width) + 7) / 8 * 8 : 0;
}

template <int Cols>
constexpr int token_vlc_size(const uint8_t (&len)[4][Cols], const uint8_t (&code)[4][Cols])
{
    int size = 1 << kTokenFirstBits;
    for (int prefix = 0; prefix < (1 << kTokenFirstBits); ++prefix)
        size += token_second_size(token_second_width(len, code, prefix));
    return size;
}

template <int Size>
struct TokenVlc {
    TokenEntry entries[Size];
};

template <int Size, int Cols>
constexpr TokenVlc<Size> make_token_vlc(const uint8_t (&len)[4][Cols], const uint8_t (&code)[4][Cols])
{
    TokenVlc<Size> t{};
    int start[1 << kTokenFirstBits] = {};
    int width[1 << kTokenFirstBits] = {};
    int offset = 1 << kTokenFirstBits;
    for (int prefix = 0; prefix < (1 << kTokenFirstBits); ++prefix) {
        width[prefix] = token_second_width(len, code, prefix);
        if (!width[prefix])
            continue;
        start[prefix] = offset;
        t.entries[prefix] = TokenEntry(width[prefix] << 5 | (offset / 8) << 9);
        offset += token_second_size(width[prefix]);
    }
    for (int t1 = 0; t1 < 4; ++t1)
        for (int tc = 0; tc < Cols; ++tc) {
            const int l = len[t1][tc];
            if (!l)
                continue;
            const int c = code[t1][tc];
            if (l <= kTokenFirstBits) {
                const int first = c << (kTokenFirstBits - l);
                for (int k = 0; k < (1 << (kTokenFirstBits - l)); ++k)
                    t.entries[first + k] = token_entry(l, tc, t1);
            } else {
                const int rest_len = l - kTokenFirstBits;
                const int prefix = c >> rest_len;
                const int w = width[prefix];
                const int first = start[prefix] + ((c & ((1 << rest_len) - 1)) << (w - rest_len));
                for (int k = 0; k < (1 << (w - rest_len)); ++k)
                    t.entries[first + k] = token_entry(l, tc, t1);
            }
        }
    return t;
}

// coeff_token for nC >= 8: six bits, TotalCoeff - 1 and then TrailingOnes; 000011 is no
// coefficient at all.
constexpr TokenVlc<256> make_fixed_token_vlc()
{
    TokenVlc<256> t{};
    for (int i = 0; i < 256; ++i) {
        const int v = i >> 2;
        const int tc = v == 3 ? 0 : (v >> 2) + 1;
        const int t1 = v == 3 ? 0 : v & 3;
        if (t1 <= tc)
            t.entries[i] = token_entry(6, tc, t1);
    }
    return t;
}

// total_zeros: (value << 4) | length, one lookup per table row of the row's longest code.
struct DirectVlc {
    uint16_t offset;
    uint8_t bits;
};

template <int Rows, int Capacity>
struct DirectVlcSet {
    DirectVlc row[Rows];
    uint8_t entries[Capacity];
};

template <int Rows, int Capacity, int Codes>
constexpr DirectVlcSet<Rows, Capacity> make_direct_vlc(const uint8_t (&len)[Rows][Codes],
                                                       const uint8_t (&code)[Rows][Codes])
{
    DirectVlcSet<Rows, Capacity> set{};
    int offset = 0;
    for (int t = 0; t < Rows; ++t) {
        int bits = 0;
        for (int v = 0; v < Codes; ++v)
            if (len[t][v] > bits)
                bits = len[t][v];
        set.row[t].offset = uint16_t(offset);
        set.row[t].bits = uint8_t(bits);
        for (int v = 0; v < Codes; ++v) {
            const int l = len[t][v];
            if (!l)
                continue;
            const int first = code[t][v] << (bits - l);
            for (int k = 0; k < (1 << (bits - l)); ++k)
                set.entries[offset + first + k] = uint8_t(v << 4 | l);
        }
        offset += 1 << bits;
    }
    return set;
}

// run_before by zerosLeft (0..14) and the next 3 bits: the zeros left after the run and the
// code's length, (zerosLeft - run_before) << 4 | length, so that the zeros left come out of
// the lookup itself. With no zeros left every entry is a run of 0 from no bits. The codes of
// zerosLeft > 6 that start with 000 (runs 7 to 14) are a count of leading zeros; their entry
// is kRunBeforeLong.
constexpr uint8_t kRunBeforeLong = 0xFF;

struct RunBeforeVlc {
    uint8_t entries[15][8];
};

constexpr RunBeforeVlc make_run_before_vlc()
{
    RunBeforeVlc t{};
    for (int zeros = 1; zeros < 15; ++zeros) {
        const int z = zeros < 7 ? zeros - 1 : 6;
        for (int run = 0; run < 15; ++run) {
            const int l = kRunBeforeLen[z][run];
            if (!l || l > 3)
                continue;
            const int first = kRunBeforeCode[z][run] << (3 - l);
            for (int k = 0; k < (1 << (3 - l)); ++k)
                t.entries[zeros][first + k] = uint8_t((zeros - run) << 4 | l);
        }
        if (zeros > 6)
            t.entries[zeros][0] = kRunBeforeLong;
    }
    return t;
}

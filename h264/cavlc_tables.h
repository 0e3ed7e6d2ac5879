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

// A lookup entry: (value << 5) | code length; 0 marks a bit pattern that is no code.
using VlcEntry = uint16_t;

// Direct lookup: index by the next `bits` bits.
struct DirectVlc {
    uint16_t offset;
    uint8_t bits;
};

template <int Tables, int Capacity>
struct DirectVlcSet {
    DirectVlc table[Tables];
    VlcEntry entries[Capacity];
};

template <int Tables, int Capacity, int Codes>
constexpr DirectVlcSet<Tables, Capacity> make_direct_vlc(const uint8_t (&len)[Tables][Codes], const uint8_t (&code)[Tables][Codes])
{
    DirectVlcSet<Tables, Capacity> set{};
    int offset = 0;
    for (int t = 0; t < Tables; ++t) {
        int bits = 0;
        for (int v = 0; v < Codes; ++v)
            if (len[t][v] > bits)
                bits = len[t][v];
        set.table[t].offset = uint16_t(offset);
        set.table[t].bits = uint8_t(bits);
        for (int v = 0; v < Codes; ++v) {
            const int l = len[t][v];
            if (!l)
                continue;
            const int first = code[t][v] << (bits - l);
            for (int k = 0; k < (1 << (bits - l)); ++k)
                set.entries[offset + first + k] = VlcEntry((v << 5) | l);
        }
        offset += 1 << bits;
    }
    return set;
}

// coeff_token lookup for one nC class: split by the count of leading zeros of a 16-bit window,
// then indexed by the bits after the first 1.
struct CoeffTokenVlc {
    uint16_t offset[16];
    uint8_t bits[16];
    VlcEntry entries[512];
};

constexpr CoeffTokenVlc make_coeff_token_vlc(int nc_class)
{
    CoeffTokenVlc vlc{};
    int suffix[16] = {};
    for (int t1 = 0; t1 < 4; ++t1)
        for (int tc = 0; tc < 17; ++tc) {
            const int l = kCoeffTokenLen[nc_class][t1][tc];
            if (!l)
                continue;
            const int c = kCoeffTokenCode[nc_class][t1][tc];
            int width = 0;
            while ((1 << width) <= c)
                ++width;
            const int lz = l - width;
            if (l - lz - 1 > suffix[lz])
                suffix[lz] = l - lz - 1;
        }
    int offset = 0;
    for (int lz = 0; lz < 16; ++lz) {
        vlc.offset[lz] = uint16_t(offset);
        vlc.bits[lz] = uint8_t(suffix[lz]);
        offset += 1 << suffix[lz];
    }
    for (int t1 = 0; t1 < 4; ++t1)
        for (int tc = 0; tc < 17; ++tc) {
            const int l = kCoeffTokenLen[nc_class][t1][tc];
            if (!l)
                continue;
            const int c = kCoeffTokenCode[nc_class][t1][tc];
            int width = 0;
            while ((1 << width) <= c)
                ++width;
            const int lz = l - width;
            const int rest_len = l - lz - 1;
            const int rest = c & ((1 << rest_len) - 1);
            const int s = suffix[lz];
            const int first = rest << (s - rest_len);
            for (int k = 0; k < (1 << (s - rest_len)); ++k)
                vlc.entries[vlc.offset[lz] + first + k] = VlcEntry(((tc * 4 + t1) << 5) | l);
        }
    return vlc;
}

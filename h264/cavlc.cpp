// CAVLC residual decoding: one 4x4 block at a time, and the residual of a macroblock.
//
// The macroblock's blocks are read from a local copy of the reader's bit cache, so the cache
// lives in registers across all of them; every code is one table lookup on the cache's top bits
// (two for the longest coeff_token codes) or a count of leading zeros.

#include "h264/avc_internal.h"
#include "h264/cavlc_tables.h"

namespace {

constexpr auto kToken0 =
    make_token_vlc<token_vlc_size(kCoeffTokenLen[0], kCoeffTokenCode[0])>(kCoeffTokenLen[0], kCoeffTokenCode[0]);
constexpr auto kToken1 =
    make_token_vlc<token_vlc_size(kCoeffTokenLen[1], kCoeffTokenCode[1])>(kCoeffTokenLen[1], kCoeffTokenCode[1]);
constexpr auto kToken2 =
    make_token_vlc<token_vlc_size(kCoeffTokenLen[2], kCoeffTokenCode[2])>(kCoeffTokenLen[2], kCoeffTokenCode[2]);
constexpr auto kTokenChromaDc = make_token_vlc<token_vlc_size(kCoeffTokenChromaDcLen, kCoeffTokenChromaDcCode)>(
    kCoeffTokenChromaDcLen, kCoeffTokenChromaDcCode);
constexpr auto kTokenFixed = make_fixed_token_vlc();

// coeff_token table by nC + 1: chroma DC (-1), 0..1, 2..3, 4..7, and 8 up to 16.
constexpr const TokenEntry* kTokenByNc[18] = {
    kTokenChromaDc.entries, kToken0.entries,     kToken0.entries,     kToken1.entries,     kToken1.entries,
    kToken2.entries,        kToken2.entries,     kToken2.entries,     kToken2.entries,     kTokenFixed.entries,
    kTokenFixed.entries,    kTokenFixed.entries, kTokenFixed.entries, kTokenFixed.entries, kTokenFixed.entries,
    kTokenFixed.entries,    kTokenFixed.entries, kTokenFixed.entries,
};

constexpr auto kTotalZeros = make_direct_vlc<15, 1100>(kTotalZerosLen, kTotalZerosCode);
constexpr auto kTotalZerosChromaDc = make_direct_vlc<3, 16>(kTotalZerosChromaDcLen, kTotalZerosChromaDcCode);
constexpr RunBeforeVlc kRunBefore = make_run_before_vlc();

// Frame zig-zag scan: raster position inside the 4x4 block of each scan index.
constexpr uint8_t kZigZag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr uint8_t kIdentity[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr int32_t kUnscaled[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// What differs between the kinds of block.
struct BlockKind {
    int32_t max_coeff;
    const DirectVlc* total_zeros_rows;  // by TotalCoeff - 1
    const uint8_t* total_zeros;
};

constexpr BlockKind kLumaBlock = {16, kTotalZeros.row, kTotalZeros.entries};
constexpr BlockKind kAcBlock = {15, kTotalZeros.row, kTotalZeros.entries};
constexpr BlockKind kChromaDcBlock = {4, kTotalZerosChromaDc.row, kTotalZerosChromaDc.entries};

// Reads one block's coefficients; coefficient n of the scan lands at out[scan[n]] multiplied by
// scale[scan[n]]. Returns TotalCoeff, or -1 for a bit pattern that is no code or a count that
// does not fit the block.
__attribute__((always_inline)) inline int32_t read_block(AvcBitCache& c, const TokenEntry* token, const BlockKind& kind,
                                                         const uint8_t* scan, const int32_t* scale, int16_t* out)
{
    // Refills are unconditional where a test would often go either way: a mispredicted test
    // costs more than the load. After one, 56 bits or more are in the word.
    avcdec_cache_refill(c);
    TokenEntry e = token[c.word >> (64 - kTokenFirstBits)];
    if (!(e & 31)) {
        if (!e)
            return -1;
        const int width = (e >> 5) & 15;
        e = token[(e >> 9) * 8 + uint32_t((c.word << kTokenFirstBits) >> (64 - width))];
        if (!e)
            return -1;
    }
    avcdec_cache_skip(c, e & 31);
    const int32_t total = e >> 7;
    const int32_t ones = (e >> 5) & 3;
    if (total == 0)
        return 0;
    if (total > kind.max_coeff)
        return -1;

    // Levels, highest frequency first. Trailing ones are a sign bit each.
    int32_t level[16];
    const uint64_t signs = c.word;
    level[0] = 1 - int32_t((signs >> 62) & 2);
    level[1] = 1 - int32_t((signs >> 61) & 2);
    level[2] = 1 - int32_t((signs >> 60) & 2);
    avcdec_cache_skip(c, ones);
    // The first level after the trailing ones: suffix_length 0 or 1, and after fewer than 3
    // trailing ones it is not +-1, so it is coded 2 less.
    int32_t suffix_length = total > 10 && ones < 3 ? 1 : 0;
    if (ones < total) {
        avcdec_cache_refill(c);  // the longest level code is 28 bits
        const uint64_t w = c.word;
        if (w < (uint64_t(1) << 48))
            return -1;  // level_prefix above 15 belongs to profiles this decoder does not read
        const int32_t prefix = __builtin_clzll(w);
        int32_t code;
        if (prefix < 14 || (prefix == 14 && suffix_length)) {
            const int32_t len = prefix + 1 + suffix_length;  // the suffix follows the prefix's 1
            code = (prefix << suffix_length) + int32_t(w >> (64 - len)) - (1 << suffix_length);
            avcdec_cache_skip(c, len);
        } else if (prefix == 14) {
            code = 14 + int32_t((w << 15) >> 60);
            avcdec_cache_skip(c, 19);
        } else {
            code = (15 << suffix_length) + int32_t((w << 16) >> 52) + (suffix_length ? 0 : 15);
            avcdec_cache_skip(c, 28);
        }
        code += ones < 3 ? 2 : 0;
        const int32_t sign = -(code & 1);
        level[ones] = (((code >> 1) + 1) ^ sign) - sign;
        // |level| = (code >> 1) + 1 exceeds 3 << (suffix_length - 1) exactly when code >= 3 << suffix_length.
        suffix_length += suffix_length == 0;
        suffix_length += code >= (3 << suffix_length);
    }
    // The rest, with suffix_length 1 to 6. There code >= 3 << suffix_length is prefix >= 3, which
    // is known before the suffix is read; an escape (prefix 15) always counts.
    for (int32_t i = ones + 1; i < total; ++i) {
        avcdec_cache_refill(c);
        const uint64_t w = c.word;
        if (w < (uint64_t(1) << 48))
            return -1;
        const int32_t prefix = __builtin_clzll(w);
        int32_t code, longer;
        if (prefix < 15) {
            const int32_t len = prefix + 1 + suffix_length;
            code = (prefix << suffix_length) + int32_t(w >> (64 - len)) - (1 << suffix_length);
            avcdec_cache_skip(c, len);
            longer = prefix >= 3;
        } else {
            code = (15 << suffix_length) + int32_t((w << 16) >> 52);
            avcdec_cache_skip(c, 28);
            longer = 1;
        }
        const int32_t sign = -(code & 1);
        level[i] = (((code >> 1) + 1) ^ sign) - sign;
        suffix_length += longer & (suffix_length < 6);
    }

    int32_t zeros = 0;
    if (total < kind.max_coeff) {
        avcdec_cache_refill(c);
        const DirectVlc row = kind.total_zeros_rows[total - 1];
        const uint32_t z = kind.total_zeros[row.offset + uint32_t(c.word >> (64 - row.bits))];
        if (!z)
            return -1;
        avcdec_cache_skip(c, int(z & 15));
        zeros = int32_t(z >> 4);
        if (zeros + total > kind.max_coeff)
            return -1;
    }

    // Coefficients from the last one backwards, each run_before zeros before the next. With no
    // zeros left the table reads a run of 0 from no bits, so one loop with one exit places them.
    int32_t pos = total + zeros - 1;
    out[scan[pos]] = int16_t(level[0] * scale[scan[pos]]);
    for (int32_t i = 1; i < total; ++i) {
        if (c.count < 11)
            avcdec_cache_refill(c);  // rare: 47 bits were there after total_zeros
        const uint32_t r = kRunBefore.entries[zeros][c.word >> 61];
        int32_t left;
        if (r == kRunBeforeLong) {
            // More than 6 zeros left and 000: runs 7 to 14 are 0..01 of run - 3 bits.
            if (c.word < (uint64_t(1) << 53))
                return -1;
            const int32_t lz = __builtin_clzll(c.word);
            left = zeros - (lz + 4);
            if (left < 0)
                return -1;
            avcdec_cache_skip(c, lz + 1);
        } else {
            left = int32_t(r >> 4);
            avcdec_cache_skip(c, int(r & 15));
        }
        pos -= zeros - left + 1;
        zeros = left;
        out[scan[pos]] = int16_t(level[i] * scale[scan[pos]]);
    }
    return total;
}

}  // namespace

int32_t avcdec_residual_block_cavlc(AvcDecoder* dec, int32_t nc, int32_t max_coeff, int16_t* coeff_out,
                                    const uint8_t* scan, const int32_t* scale)
{
    AvcBitReader* r = dec->reader;
    const BlockKind& kind = nc < 0 ? kChromaDcBlock : (max_coeff == 15 ? kAcBlock : kLumaBlock);
    const TokenEntry* token = kTokenByNc[nc < 0 ? 0 : (nc > 16 ? 17 : nc + 1)];
    const uint8_t* order = scan ? scan + (max_coeff == 15 ? 1 : 0) : kIdentity;
    AvcBitCache c = r->c;
    const int32_t n = read_block(c, token, kind, order, scale ? scale : kUnscaled, coeff_out);
    r->c = c;
    return n;
}

namespace {

// Dequantisation factors v(QP % 6, position) << (QP / 6) for every QP, by raster position.
struct DequantTable {
    int32_t v[52][16];
};

constexpr DequantTable make_dequant()
{
    constexpr int32_t kNormAdjust[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                           {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
    DequantTable t{};
    for (int qp = 0; qp < 52; ++qp)
        for (int pos = 0; pos < 16; ++pos) {
            const int row = pos / 4, col = pos % 4;
            const int kind = (row % 2 == 0 && col % 2 == 0) ? 0 : ((row % 2 == 1 && col % 2 == 1) ? 1 : 2);
            t.v[qp][pos] = kNormAdjust[qp % 6][kind] << (qp / 6);
        }
    return t;
}

constexpr DequantTable kDequant = make_dequant();

// TotalCoeff of the blocks in and around the macroblock, for nC: a 5x5 luma grid and a 3x3
// grid per chroma plane whose first row and column hold the neighbouring macroblocks' edge
// blocks, kOutside where that macroblock is not available.
constexpr uint32_t kOutside = 64;

struct CoeffCounts {
    uint8_t luma[25];
    uint8_t chroma[2][9];
};

// The counts of a macroblock that is not available.
constexpr uint8_t kNoCounts[24] = {kOutside, kOutside, kOutside, kOutside, kOutside, kOutside, kOutside, kOutside,
                                   kOutside, kOutside, kOutside, kOutside, kOutside, kOutside, kOutside, kOutside,
                                   kOutside, kOutside, kOutside, kOutside, kOutside, kOutside, kOutside, kOutside};

void load_counts(const AvcStream* s, CoeffCounts& n)
{
    memset(&n, 0, sizeof n);
    const uint8_t* left = s->mb_a ? s->mb_a->total_coeff : kNoCounts;
    const uint8_t* above = s->mb_b ? s->mb_b->total_coeff : kNoCounts;
    for (int32_t i = 0; i < 4; ++i) {
        n.luma[1 + i] = above[12 + i];
        n.luma[5 * (i + 1)] = left[4 * i + 3];
    }
    for (int32_t p = 0; p < 2; ++p) {
        const int32_t base = 16 + 4 * p;
        for (int32_t i = 0; i < 2; ++i) {
            n.chroma[p][1 + i] = above[base + 2 + i];
            n.chroma[p][3 * (i + 1)] = left[base + 2 * i + 1];
        }
    }
}

// nC from the left and upper counts: their rounded mean, the one available, or 0.
inline int32_t nc_of(uint32_t left, uint32_t top)
{
    const uint32_t sum = left + top;
    return int32_t(sum < kOutside ? (sum + 1) >> 1 : sum & (kOutside - 1));
}

// Inlined into its caller so that the cache stays a local there and lives in registers.
__attribute__((always_inline)) inline int32_t decode_blocks(AvcStream* s, AvcMacroblock* mb, AvcBitCache& c)
{
    int16_t* coeff = s->coeff;
    uint32_t mask = 0;
    const int32_t qp = mb->qpy;
    const int32_t* scale = kDequant.v[qp];
    const bool i16 = mb->mb_mode == kMbI16x16;
    const int32_t cbp = mb->cbp;
    CoeffCounts counts;
    load_counts(s, counts);

    if (i16) {
        int16_t dc[16] = {};
        const int32_t nc = nc_of(counts.luma[5], counts.luma[1]);
        const int32_t n = read_block(c, kTokenByNc[nc + 1], kLumaBlock, kZigZag, kUnscaled, dc);
        if (n < 0)
            return AVCDEC_FAIL;
        if (n > 0) {
            avcdec_luma_dc_transform(dc, qp / 6, qp % 6);
            for (int32_t b = 0; b < 16; ++b)
                coeff[b * 16] = dc[b];
            mask = 0xFFFF;
        }
    }
    const BlockKind& luma_kind = i16 ? kAcBlock : kLumaBlock;
    const uint8_t* luma_scan = i16 ? kZigZag + 1 : kZigZag;
    // Only the coded 8x8 blocks, and masks set without tests: the branches would go either way.
    for (uint32_t coded = uint32_t(cbp) & 15; coded; coded &= coded - 1) {
        const int32_t b8 = __builtin_ctz(coded);
        const int32_t x0 = (b8 & 1) * 2, y0 = (b8 >> 1) * 2;
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t bx = x0 + (k & 1), by = y0 + (k >> 1);
            const int32_t blk = by * 4 + bx;
            const int32_t at = (by + 1) * 5 + bx + 1;
            const int32_t nc = nc_of(counts.luma[at - 1], counts.luma[at - 5]);
            const int32_t n = read_block(c, kTokenByNc[nc + 1], luma_kind, luma_scan, scale, coeff + blk * 16);
            if (n < 0)
                return AVCDEC_FAIL;
            counts.luma[at] = uint8_t(n);
            mb->total_coeff[blk] = uint8_t(n);
            mask |= uint32_t(n != 0) << blk;
        }
    }
    const int32_t chroma_cbp = cbp >> 4;
    if (chroma_cbp) {
        const int32_t qpc = mb->qpc;
        for (int32_t plane = 0; plane < 2; ++plane) {
            int16_t dc[4] = {};
            const int32_t n = read_block(c, kTokenByNc[0], kChromaDcBlock, kIdentity, kUnscaled, dc);
            if (n < 0)
                return AVCDEC_FAIL;
            if (n > 0) {
                avcdec_chroma_dc_transform(dc, qpc / 6, qpc % 6);
                const int32_t base = 16 + plane * 4;
                for (int32_t b = 0; b < 4; ++b)
                    coeff[(base + b) * 16] = dc[b];
                mask |= 0xFu << base;
            }
        }
        if (chroma_cbp & 2) {
            const int32_t* cscale = kDequant.v[qpc];
            for (int32_t plane = 0; plane < 2; ++plane) {
                const int32_t base = 16 + plane * 4;
                uint8_t* grid = counts.chroma[plane];
                for (int32_t b = 0; b < 4; ++b) {
                    const int32_t at = ((b >> 1) + 1) * 3 + (b & 1) + 1;
                    const int32_t nc = nc_of(grid[at - 1], grid[at - 3]);
                    int16_t* out = coeff + (base + b) * 16;
                    const int32_t n = read_block(c, kTokenByNc[nc + 1], kAcBlock, kZigZag + 1, cscale, out);
                    if (n < 0)
                        return AVCDEC_FAIL;
                    grid[at] = uint8_t(n);
                    mb->total_coeff[base + b] = uint8_t(n);
                    mask |= uint32_t(n != 0) << (base + b);
                }
            }
        }
    }
    s->coded_mask = mask;
    if (!i16)
        mb->coded_luma = uint16_t(mask & 0xFFFF);  // exactly the luma blocks with coefficients
    return AVCDEC_OK;
}

int32_t decode_with_local_cache(AvcStream* s, AvcMacroblock* mb, AvcBitReader* r)
{
    AvcBitCache c = r->c;
    const int32_t result = decode_blocks(s, mb, c);
    r->c = c;
    return result;
}

}  // namespace

int32_t avcdec_decode_residual(AvcDecoder* dec, AvcMacroblock* mb)
{
    AvcStream* s = dec->stream;
    // The buffer is all zero here: each inverse transform clears the block it used, and a
    // failed residual clears the whole buffer.
    memset(mb->total_coeff, 0, sizeof mb->total_coeff);
    mb->coded_luma = 0;
    s->coded_mask = 0;
    const int32_t result = decode_with_local_cache(s, mb, dec->reader);
    if (result == AVCDEC_OK)
        return AVCDEC_OK;
    memset(s->coeff, 0, sizeof s->coeff);
    s->coded_mask = 0;
    return AVCDEC_FAIL;
}

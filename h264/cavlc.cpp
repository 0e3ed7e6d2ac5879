// CAVLC residual decoding: one 4x4 block at a time, and the residual of a macroblock.

#include "h264/avc_internal.h"
#include "h264/cavlc_tables.h"

namespace {

constexpr CoeffTokenVlc kCoeffToken[3] = {make_coeff_token_vlc(0), make_coeff_token_vlc(1), make_coeff_token_vlc(2)};
constexpr auto kTotalZeros = make_direct_vlc<15, 1100>(kTotalZerosLen, kTotalZerosCode);
constexpr auto kTotalZerosChromaDc = make_direct_vlc<3, 16>(kTotalZerosChromaDcLen, kTotalZerosChromaDcCode);
constexpr auto kRunBefore = make_direct_vlc<7, 2100>(kRunBeforeLen, kRunBeforeCode);

// Frame zig-zag scan: raster position inside the 4x4 block of each scan index.
constexpr uint8_t kZigZag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

inline int32_t read_direct(AvcBitReader* r, const DirectVlc& t, const VlcEntry* entries)
{
    VlcEntry e = entries[t.offset + avcdec_peek_bits(r, t.bits)];
    if (!e)
        return -1;
    avcdec_skip_bits(r, e & 31);
    return e >> 5;
}

}  // namespace

// coeff_token of chroma DC: all four TrailingOnes rows merged into one 8-bit lookup.
namespace {

struct ChromaDcToken {
    VlcEntry entries[256];
};

constexpr ChromaDcToken make_chroma_dc_token()
{
    ChromaDcToken t{};
    for (int t1 = 0; t1 < 4; ++t1)
        for (int tc = 0; tc < 5; ++tc) {
            const int l = kCoeffTokenChromaDcLen[t1][tc];
            if (!l)
                continue;
            const int first = kCoeffTokenChromaDcCode[t1][tc] << (8 - l);
            for (int k = 0; k < (1 << (8 - l)); ++k)
                t.entries[first + k] = VlcEntry(((tc * 4 + t1) << 5) | l);
        }
    return t;
}

constexpr ChromaDcToken kChromaDcToken = make_chroma_dc_token();

}  // namespace

int32_t avcdec_residual_block_cavlc(AvcDecoder* dec, int32_t nc, int32_t max_coeff, int16_t* coeff_out,
                                    const uint8_t* scan, const int32_t* scale)
{
    AvcBitReader* r = dec->reader;
    int32_t total_coeff, trailing_ones;
    if (nc >= 0 && nc < 8) {
        const CoeffTokenVlc& t = kCoeffToken[nc < 2 ? 0 : (nc < 4 ? 1 : 2)];
        uint32_t w = avcdec_peek_bits(r, 16);
        if (!w)
            return -1;
        int lz = __builtin_clz(w) - 16;
        uint32_t rest = (w << (lz + 1)) & 0xFFFF;
        VlcEntry e = t.entries[t.offset[lz] + (t.bits[lz] ? rest >> (16 - t.bits[lz]) : 0)];
        if (!e)
            return -1;
        avcdec_skip_bits(r, e & 31);
        total_coeff = (e >> 5) >> 2;
        trailing_ones = (e >> 5) & 3;
    } else if (nc >= 8) {
        uint32_t v = avcdec_read_bits(r, 6);
        if (v == 3) {
            total_coeff = 0;
            trailing_ones = 0;
        } else {
            total_coeff = int32_t(v >> 2) + 1;
            trailing_ones = int32_t(v & 3);
            if (trailing_ones > total_coeff)
                return -1;
        }
    } else {
        VlcEntry e = kChromaDcToken.entries[avcdec_peek_bits(r, 8)];
        if (!e)
            return -1;
        avcdec_skip_bits(r, e & 31);
        total_coeff = (e >> 5) >> 2;
        trailing_ones = (e >> 5) & 3;
    }
    if (total_coeff == 0)
        return 0;
    if (total_coeff > max_coeff)
        return -1;

    int32_t level[16];
    int32_t i = 0;
    if (trailing_ones) {
        uint32_t signs = avcdec_read_bits(r, trailing_ones);
        for (; i < trailing_ones; ++i)
            level[i] = (signs >> (trailing_ones - 1 - i)) & 1 ? -1 : 1;
    }
    int32_t suffix_length = (total_coeff > 10 && trailing_ones < 3) ? 1 : 0;
    for (; i < total_coeff; ++i) {
        uint32_t w = avcdec_peek_bits(r, 32);
        if (w < 0x00010000u)
            return -1;  // level_prefix above 15 belongs to profiles this decoder does not read
        int32_t prefix = __builtin_clz(w);
        avcdec_skip_bits(r, prefix + 1);
        int32_t level_code;
        if (prefix < 14 || (prefix == 14 && suffix_length > 0)) {
            level_code = (prefix << suffix_length) + (suffix_length ? int32_t(avcdec_read_bits(r, suffix_length)) : 0);
        } else if (prefix == 14) {
            level_code = 14 + int32_t(avcdec_read_bits(r, 4));
        } else {
            level_code = (15 << suffix_length) + int32_t(avcdec_read_bits(r, 12));
            if (suffix_length == 0)
                level_code += 15;
        }
        if (i == trailing_ones && trailing_ones < 3)
            level_code += 2;
        const int32_t value = (level_code & 1) ? -((level_code + 1) >> 1) : ((level_code + 2) >> 1);
        level[i] = value;
        if (suffix_length == 0)
            suffix_length = 1;
        const int32_t magnitude = value < 0 ? -value : value;
        if (magnitude > (3 << (suffix_length - 1)) && suffix_length < 6)
            ++suffix_length;
    }

    int32_t zeros_left = 0;
    if (total_coeff < max_coeff) {
        if (nc == -1)
            zeros_left = read_direct(r, kTotalZerosChromaDc.table[total_coeff - 1], kTotalZerosChromaDc.entries);
        else
            zeros_left = read_direct(r, kTotalZeros.table[total_coeff - 1], kTotalZeros.entries);
        if (zeros_left < 0 || zeros_left + total_coeff > max_coeff)
            return -1;
    }
    int32_t pos = total_coeff + zeros_left - 1;
    const int32_t start = max_coeff == 15 ? 1 : 0;
    for (i = 0; i < total_coeff; ++i) {
        const int32_t k = scan ? scan[pos + start] : pos;
        coeff_out[k] = int16_t(scale ? level[i] * scale[k] : level[i]);
        if (i == total_coeff - 1)
            break;
        int32_t run = 0;
        if (zeros_left > 0) {
            const int32_t t = zeros_left < 7 ? zeros_left - 1 : 6;
            run = read_direct(r, kRunBefore.table[t], kRunBefore.entries);
            if (run < 0 || run > zeros_left)
                return -1;
            zeros_left -= run;
        }
        pos -= run + 1;
    }
    return total_coeff;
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

// total_coeff of the neighbouring 4x4 blocks, by the current macroblock's neighbours.
inline int32_t nc_from(int32_t left, bool has_left, int32_t top, bool has_top)
{
    if (has_left && has_top)
        return (left + top + 1) >> 1;
    if (has_left)
        return left;
    if (has_top)
        return top;
    return 0;
}

inline int32_t avcdec_nc_luma(const AvcStream* s, const AvcMacroblock* mb, int32_t bx, int32_t by)
{
    int32_t left = 0, top = 0;
    bool has_left = true, has_top = true;
    if (bx > 0)
        left = mb->total_coeff[by * 4 + bx - 1];
    else if (s->mb_a)
        left = s->mb_a->total_coeff[by * 4 + 3];
    else
        has_left = false;
    if (by > 0)
        top = mb->total_coeff[(by - 1) * 4 + bx];
    else if (s->mb_b)
        top = s->mb_b->total_coeff[12 + bx];
    else
        has_top = false;
    return nc_from(left, has_left, top, has_top);
}

inline int32_t avcdec_nc_chroma(const AvcStream* s, const AvcMacroblock* mb, int32_t base, int32_t bx, int32_t by)
{
    int32_t left = 0, top = 0;
    bool has_left = true, has_top = true;
    if (bx > 0)
        left = mb->total_coeff[base + by * 2];
    else if (s->mb_a)
        left = s->mb_a->total_coeff[base + by * 2 + 1];
    else
        has_left = false;
    if (by > 0)
        top = mb->total_coeff[base + bx];
    else if (s->mb_b)
        top = s->mb_b->total_coeff[base + 2 + bx];
    else
        has_top = false;
    return nc_from(left, has_left, top, has_top);
}

}  // namespace

namespace {
int32_t decode_blocks(AvcDecoder* dec, AvcMacroblock* mb);
}

int32_t avcdec_decode_residual(AvcDecoder* dec, AvcMacroblock* mb)
{
    AvcStream* s = dec->stream;
    int16_t* coeff = s->coeff;
    // The buffer is all zero here: each inverse transform clears the block it used, and a
    // failed residual clears the whole buffer.
    memset(mb->total_coeff, 0, sizeof mb->total_coeff);
    mb->coded_luma = 0;
    s->coded_mask = 0;
    if (decode_blocks(dec, mb) == AVCDEC_OK)
        return AVCDEC_OK;
    memset(coeff, 0, sizeof s->coeff);
    s->coded_mask = 0;
    return AVCDEC_FAIL;
}

namespace {

int32_t decode_blocks(AvcDecoder* dec, AvcMacroblock* mb)
{
    AvcStream* s = dec->stream;
    int16_t* coeff = s->coeff;
    uint32_t mask = 0;
    const int32_t qp = mb->qpy;
    const int32_t* scale = kDequant.v[qp];
    const bool i16 = mb->mb_mode == kMbI16x16;
    const int32_t cbp = mb->cbp;

    if (i16) {
        int16_t dc[16] = {};
        int32_t n = dec->residual_fn(dec, avcdec_nc_luma(s, mb, 0, 0), 16, dc, kZigZag, nullptr);
        if (n < 0)
            return AVCDEC_FAIL;
        if (n > 0) {
            avcdec_luma_dc_transform(dc, qp / 6, qp % 6);
            for (int32_t b = 0; b < 16; ++b)
                coeff[b * 16] = dc[b];
            mask = 0xFFFF;
        }
    }
    const int32_t max_luma = i16 ? 15 : 16;
    for (int32_t b8 = 0; b8 < 4; ++b8) {
        if (!(cbp & (1 << b8)))
            continue;
        const int32_t x0 = (b8 & 1) * 2, y0 = (b8 >> 1) * 2;
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t bx = x0 + (k & 1), by = y0 + (k >> 1);
            const int32_t blk = by * 4 + bx;
            int32_t n = dec->residual_fn(dec, avcdec_nc_luma(s, mb, bx, by), max_luma, coeff + blk * 16, kZigZag, scale);
            if (n < 0)
                return AVCDEC_FAIL;
            mb->total_coeff[blk] = uint8_t(n);
            if (n)
                mask |= 1u << blk;
        }
    }
    const int32_t chroma_cbp = cbp >> 4;
    if (chroma_cbp) {
        const int32_t qpc = mb->qpc;
        for (int32_t plane = 0; plane < 2; ++plane) {
            int16_t dc[4] = {};
            int32_t n = dec->residual_fn(dec, -1, 4, dc, nullptr, nullptr);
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
                for (int32_t b = 0; b < 4; ++b) {
                    const int32_t bx = b & 1, by = b >> 1;
                    int32_t n = dec->residual_fn(dec, avcdec_nc_chroma(s, mb, base, bx, by), 15,
                                                 coeff + (base + b) * 16, kZigZag, cscale);
                    if (n < 0)
                        return AVCDEC_FAIL;
                    mb->total_coeff[base + b] = uint8_t(n);
                    if (n)
                        mask |= 1u << (base + b);
                }
            }
        }
    }
    s->coded_mask = mask;
    if (!i16)
        mb->coded_luma = uint16_t(mask & 0xFFFF);  // exactly the luma blocks with coefficients
    return AVCDEC_OK;
}

}  // namespace

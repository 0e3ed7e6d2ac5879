// Inverse transforms: 4x4 residual blocks, the Intra 16x16 luma DC and the chroma DC.

#include "h264/avc_internal.h"

// Turns scaled coefficients into residuals and adds them to predicted samples, clipping the sums.
// The init function fills a function table; the two add_residual functions then take their bits of
// coded_mask and call through it for the coded blocks. The shared buffer holds 16 coefficients per
// block: 16 luma blocks, then four U and four V. The adding routines zero what they consume, so
// the next macroblock need only write its nonzero values. The DC transforms work in place and add
// no samples.
void avcdec_idct4x4_add(int16_t* c, uint8_t* dst, int32_t pitch)
{
    int32_t t[16];
    for (int32_t i = 0; i < 4; ++i) {
        const int32_t d0 = c[i * 4], d1 = c[i * 4 + 1], d2 = c[i * 4 + 2], d3 = c[i * 4 + 3];
        const int32_t e0 = d0 + d2, e1 = d0 - d2, e2 = (d1 >> 1) - d3, e3 = d1 + (d3 >> 1);
        t[i * 4] = e0 + e3;
        t[i * 4 + 1] = e1 + e2;
        t[i * 4 + 2] = e1 - e2;
        t[i * 4 + 3] = e0 - e3;
    }
    for (int32_t j = 0; j < 4; ++j) {
        const int32_t d0 = t[j], d1 = t[4 + j], d2 = t[8 + j], d3 = t[12 + j];
        const int32_t e0 = d0 + d2, e1 = d0 - d2, e2 = (d1 >> 1) - d3, e3 = d1 + (d3 >> 1);
        // Adding 32 before the shift by 6 rounds to nearest, and it is done only after both passes
        // to keep precision.
        dst[j] = avcdec_clip1(dst[j] + ((e0 + e3 + 32) >> 6));
        dst[pitch + j] = avcdec_clip1(dst[pitch + j] + ((e1 + e2 + 32) >> 6));
        dst[2 * pitch + j] = avcdec_clip1(dst[2 * pitch + j] + ((e1 - e2 + 32) >> 6));
        dst[3 * pitch + j] = avcdec_clip1(dst[3 * pitch + j] + ((e0 - e3 + 32) >> 6));
    }
    memset(c, 0, 16 * sizeof *c);  // the coefficient buffer is kept zeroed between macroblocks
}

// A block whose only coefficient is the DC adds one value to all 16 samples.
void avcdec_idct4x4_dc_add(int16_t* c, uint8_t* dst, int32_t pitch)
{
    // A lone DC passes through both passes unchanged, so this equals the full transform: 100 gives
    // 132 >> 6 = 2. Only c[0] is cleared, so the others must already be 0.
    const int32_t dc = (c[0] + 32) >> 6;
    c[0] = 0;
    for (int32_t y = 0; y < 4; ++y, dst += pitch)
        for (int32_t x = 0; x < 4; ++x)
            dst[x] = avcdec_clip1(dst[x] + dc);
}

// Sums and differences over rows, then columns. All input is in t before c is overwritten; qp_mod6
// must be 0 to 5.
void avcdec_luma_dc_transform(int16_t* c, int32_t qp_div6, int32_t qp_mod6)
{
    static const int32_t kV0[6] = {10, 11, 13, 14, 16, 18};
    int32_t t[16];
    for (int32_t i = 0; i < 4; ++i) {
        const int32_t a = c[i * 4], b = c[i * 4 + 1], d = c[i * 4 + 2], e = c[i * 4 + 3];
        t[i * 4] = a + b + d + e;
        t[i * 4 + 1] = a + b - d - e;
        t[i * 4 + 2] = a - b - d + e;
        t[i * 4 + 3] = a - b + d - e;
    }
    const int32_t scale = kV0[qp_mod6];
    for (int32_t j = 0; j < 4; ++j) {
        const int32_t a = t[j], b = t[4 + j], d = t[8 + j], e = t[12 + j];
        int32_t f[4] = {a + b + d + e, a + b - d - e, a - b - d + e, a - b + d - e};
        for (int32_t i = 0; i < 4; ++i) {
            int32_t v;
            // The split avoids a negative shift. At qp_div6 0 with scale 10, f = 3 gives (30 + 2)
            // >> 2 = 8.
            if (qp_div6 >= 2)
                v = (f[i] * scale) << (qp_div6 - 2);
            else
                v = (f[i] * scale + (1 << (1 - qp_div6))) >> (2 - qp_div6);
            c[i * 4 + j] = int16_t(v);
        }
    }
}

// Takes the four DC values packed in c[0] to c[3], row by row. Halving here does not round: 33 >>
// 1 is 16.
void avcdec_chroma_dc_transform(int16_t* c, int32_t qp_div6, int32_t qp_mod6)
{
    static const int32_t kV0[6] = {10, 11, 13, 14, 16, 18};
    const int32_t a = c[0], b = c[1], d = c[2], e = c[3];
    const int32_t f[4] = {a + b + d + e, a - b + d - e, a + b - d - e, a - b - d + e};
    const int32_t scale = kV0[qp_mod6];
    for (int32_t i = 0; i < 4; ++i)
        c[i] = int16_t(((f[i] * scale) << qp_div6) >> 1);
}

namespace {

// Ignores c[0], so an all-zero block also passes.
bool only_dc(const int16_t* c)
{
    uint64_t b, d, e;
    memcpy(&b, c + 4, 8);
    memcpy(&d, c + 8, 8);
    memcpy(&e, c + 12, 8);
    return (c[1] | c[2] | c[3]) == 0 && (b | d | e) == 0;
}

// Plain C: each coded block on its own, the DC-only ones by the shortcut.
void luma_add_c(int16_t* coeff, uint32_t mask, uint8_t* dst, int32_t pitch)
{
    while (mask) {
        const int32_t blk = __builtin_ctz(mask);
        // Drops the lowest set bit. Blocks are in raster order: 6 is row 1, column 2.
        mask &= mask - 1;
        int16_t* c = coeff + blk * 16;
        uint8_t* d = dst + (blk >> 2) * 4 * pitch + (blk & 3) * 4;
        if (only_dc(c))
            avcdec_idct4x4_dc_add(c, d, pitch);
        else
            avcdec_idct4x4_add(c, d, pitch);
    }
}

void chroma_add_c(int16_t* coeff, uint32_t mask, uint8_t* u, uint8_t* v, int32_t pitch)
{
    while (mask) {
        const int32_t b = __builtin_ctz(mask);
        mask &= mask - 1;
        int16_t* c = coeff + b * 16;
        // Bits 0 to 3 are U and 4 to 7 are V; bit 6 is V's lower left block.
        uint8_t* base = b < 4 ? u : v;
        const int32_t k = b & 3;
        uint8_t* d = base + (k >> 1) * 4 * pitch + (k & 1) * 4;
        if (only_dc(c))
            avcdec_idct4x4_dc_add(c, d, pitch);
        else
            avcdec_idct4x4_add(c, d, pitch);
    }
}

}  // namespace

void avcdec_add_residual_luma(AvcStream* s, uint8_t* dst, int32_t pitch)
{
    const uint32_t mask = s->coded_mask & 0xFFFF;
    if (mask)
        s->dsp.residual.luma_add(s->coeff, mask, dst, pitch);
}

void avcdec_add_residual_chroma(AvcStream* s, uint8_t* dst_u, uint8_t* dst_v, int32_t pitch)
{
    const uint32_t mask = (s->coded_mask >> 16) & 0xFF;
    if (mask)
        s->dsp.residual.chroma_add(s->coeff + 16 * 16, mask, dst_u, dst_v, pitch);
}

void avcdec_init_residual_dsp(AvcResidualDsp* dsp, int32_t level)
{
    // The C versions go in first, since the x86 setup replaces only what the level permits.
    dsp->idct4x4_add = avcdec_idct4x4_add;
    dsp->idct4x4_dc_add = avcdec_idct4x4_dc_add;
    dsp->luma_add = luma_add_c;
    dsp->chroma_add = chroma_add_c;
#if AVCDEC_RESIDUAL_X86
    avcdec_init_transform_x86(dsp, level);
#endif
    avcdec_init_intra_dsp(dsp, level);
}

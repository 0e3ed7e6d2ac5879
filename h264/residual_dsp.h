#pragma once
// Inverse transforms that add the residual to the prediction, and intra prediction.
//
// Coefficients are 16 per 4x4 block in raster order. The decoder keeps its coefficient buffer
// all zero between macroblocks: blocks outside a mask hold zeros, and every function clears the
// blocks it transformed. The vector transforms work in 16 bits, as a conforming stream allows;
// a stream that breaks that bound may decode differently from one level to another, though never
// out of bounds.
#include <cstdint>

// Transforms one 4x4 block and adds it to dst.
typedef void (*AvcIdctAddFn)(int16_t* coeff, uint8_t* dst, int32_t pitch);
// Adds the residual of the 16 luma blocks (raster order, bit b of mask: block b has
// coefficients) to the 16x16 samples at dst.
typedef void (*AvcLumaAddFn)(int16_t* coeff, uint32_t mask, uint8_t* dst, int32_t pitch);
// Adds the residual of the four U blocks then the four V blocks (mask bits 0..3 and 4..7) to
// the two 8x8 blocks at u and v.
typedef void (*AvcChromaAddFn)(int16_t* coeff, uint32_t mask, uint8_t* u, uint8_t* v, int32_t pitch);
// Predicts a block in place from the decoded samples around it. The caller has checked that
// the mode's neighbours exist; avail (kIntraAvail* bits) says which ones do, and no function
// reads a neighbour outside it.
typedef void (*AvcIntraPredFn)(uint8_t* dst, int32_t pitch, uint32_t avail);

constexpr uint32_t kIntraAvailLeft = 1;
constexpr uint32_t kIntraAvailTop = 2;
constexpr uint32_t kIntraAvailTopLeft = 4;
constexpr uint32_t kIntraAvailTopRight = 8;  // 4x4 blocks only; without it the last sample above repeats

// The plane mode's a, b and c (a already times 16) of a 16x16 luma or an 8x8 chroma block at d,
// from the row above, the column left and the sample above-left.
struct AvcPlaneParams {
    int32_t a, b, c;
};

template <int32_t Size>
inline AvcPlaneParams avcdec_plane_params(const uint8_t* d, int32_t pitch)
{
    static_assert(Size == 16 || Size == 8);
    constexpr int32_t half = Size / 2;
    constexpr int32_t scale = Size == 16 ? 5 : 34;
    const uint8_t* top = d - pitch;
    int32_t h = 0, v = 0;
    for (int32_t k = 0; k < half; ++k) {
        h += (k + 1) * (top[half + k] - top[half - 2 - k]);
        v += (k + 1) * (d[(half + k) * pitch - 1] - d[(half - 2 - k) * pitch - 1]);
    }
    return {16 * (d[(Size - 1) * pitch - 1] + top[Size - 1]), (scale * h + 32) >> 6, (scale * v + 32) >> 6};
}

struct AvcResidualDsp {
    AvcIdctAddFn idct4x4_add;
    AvcIdctAddFn idct4x4_dc_add;  // for blocks whose only coefficient is the DC
    AvcLumaAddFn luma_add;
    AvcChromaAddFn chroma_add;
    AvcIntraPredFn pred4x4[9];      // by Intra4x4PredMode
    AvcIntraPredFn pred16x16[4];    // vertical, horizontal, DC, plane
    AvcIntraPredFn pred_chroma[4];  // 8x8: DC, horizontal, vertical, plane
};

void avcdec_init_residual_dsp(AvcResidualDsp* dsp, int32_t level);
// The intra part of the table; avcdec_init_residual_dsp calls it.
void avcdec_init_intra_dsp(AvcResidualDsp* dsp, int32_t level);

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define AVCDEC_RESIDUAL_X86 1
// Vector versions for a level, over the plain C entries already in the table.
void avcdec_init_transform_x86(AvcResidualDsp* dsp, int32_t level);
void avcdec_init_intra_x86(AvcResidualDsp* dsp, int32_t level);
#endif

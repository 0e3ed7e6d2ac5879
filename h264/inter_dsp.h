#pragma once
// Motion compensation loops of inter prediction.
//
// The kernels read the reference directly. The block functions below first check that every
// sample a kernel reads lies inside the picture; when one does not, they copy the area into a
// small scratch block with coordinates clamped to the picture, and run the kernel on that.
#include <cstdint>

// Luma kernel for one quarter-sample position: a W x h block from src, the integer sample at
// the block's top-left. It reads only what its filters need: two columns before and three after
// when the horizontal fraction is not 0, two rows before and three after when the vertical one
// is not 0.
typedef void (*AvcLumaMcFn)(uint8_t* dst, int32_t dst_pitch, const uint8_t* src, int32_t src_pitch, int32_t h);

// Chroma kernel for both planes of a W x h block at eighth-sample fractions (xf, yf). The table
// entry says which fractions are non-zero; the kernel reads one column more only when xf is not
// 0 and one row more only when yf is not 0.
typedef void (*AvcChromaMcFn)(uint8_t* dst_u, uint8_t* dst_v, int32_t dst_pitch, const uint8_t* src_u,
                              const uint8_t* src_v, int32_t src_pitch, int32_t h, int32_t xf, int32_t yf);

struct AvcInterDsp {
    AvcLumaMcFn luma[3][16];    // [width 4, 8, 16][dy * 4 + dx]; heights W / 2, W or 2 W, at most 16
    AvcChromaMcFn chroma[3][4]; // [width 2, 4, 8][(yf != 0) * 2 + (xf != 0)]; heights 2, 4 or 8
};

void avcdec_init_inter_dsp(AvcInterDsp* dsp, int32_t level);

// Predicts a w x h luma block (w and h 4, 8 or 16) at quarter-sample position (x, y) of a
// width x height plane; samples outside it are taken from the nearest edge.
void avcdec_mc_luma_block(const AvcInterDsp* dsp, const uint8_t* ref, int32_t pitch, int32_t width, int32_t height,
                          int32_t x, int32_t y, uint8_t* dst, int32_t dst_pitch, int32_t w, int32_t h);
// The same for the U and V blocks of a partition (w and h 2, 4 or 8) at eighth-sample position
// (x, y); both planes share pitch and size.
void avcdec_mc_chroma_blocks(const AvcInterDsp* dsp, const uint8_t* ref_u, const uint8_t* ref_v, int32_t pitch,
                             int32_t width, int32_t height, int32_t x, int32_t y, uint8_t* dst_u, uint8_t* dst_v,
                             int32_t dst_pitch, int32_t w, int32_t h);

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define AVCDEC_INTER_X86 1
// Vector kernels, each over the entries the level before it filled.
void avcdec_init_mc_sse2(AvcInterDsp* dsp);
void avcdec_init_mc_ssse3(AvcInterDsp* dsp);
void avcdec_init_mc_avx2(AvcInterDsp* dsp);
#endif

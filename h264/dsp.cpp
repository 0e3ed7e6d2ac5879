/*
 * Finds the best vector level the processor reports, trims it to the caller's limit and fills the
 * tables of inner loops for the level it is given.
 */
#include "h264/dsp.h"

#include "h264/avcdec.h"

int32_t avcdec_cpu_simd_level()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return AVCDEC_SIMD_AVX2;
    if (__builtin_cpu_supports("ssse3"))
        return AVCDEC_SIMD_SSSE3;
    if (__builtin_cpu_supports("sse2"))
        return AVCDEC_SIMD_SSE2;
#endif
    return AVCDEC_SIMD_NONE;
}

int32_t avcdec_simd_level(int32_t simd_limit)
{
    const int32_t cpu = avcdec_cpu_simd_level();
    // A limit above the processor's level is lowered to it, so no unsupported instructions are
    // chosen.
    if (simd_limit <= AVCDEC_SIMD_AUTO || simd_limit > cpu)
        return cpu;
    return simd_limit;
}

void avcdec_init_dsp(AvcDsp* dsp, int32_t level)
{
    avcdec_init_inter_dsp(&dsp->inter, level);
    avcdec_init_deblock_dsp(&dsp->deblock, level);
    avcdec_init_residual_dsp(&dsp->residual, level);
}

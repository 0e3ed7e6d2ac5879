#pragma once
// The decoder's inner loops, chosen once per decoder for the processor and the handle's limit.
// Each has a plain C version, kept and tested, that every vector version must match bit for bit.
// Each group lives with its module: inter prediction, deblocking, residual and intra.
#include <cstdint>

#include "h264/deblock_dsp.h"
#include "h264/inter_dsp.h"
#include "h264/residual_dsp.h"

struct AvcDsp {
    AvcInterDsp inter;
    AvcDeblockDsp deblock;
    AvcResidualDsp residual;
};

// The best level this processor runs (AVCDEC_SIMD_NONE to AVCDEC_SIMD_AVX2).
int32_t avcdec_cpu_simd_level();
// Fills every group for a level from avcdec_simd_level.
void avcdec_init_dsp(AvcDsp* dsp, int32_t level);

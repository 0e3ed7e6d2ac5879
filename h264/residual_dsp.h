#pragma once
// Inverse transforms that add the residual to the prediction.
#include <cstdint>

// Transforms a 4x4 block of coefficients (raster order) and adds it to dst; the coefficients
// are cleared.
typedef void (*AvcIdctAddFn)(int16_t* coeff, uint8_t* dst, int32_t pitch);

struct AvcResidualDsp {
    AvcIdctAddFn idct4x4_add;
    AvcIdctAddFn idct4x4_dc_add;
};

void avcdec_init_residual_dsp(AvcResidualDsp* dsp, int32_t level);

#pragma once
// Edge filters of the deblocking filter.
#include <cstdint>

// Filters one 16-sample luma edge: `across` steps from p0 to q0, `along` to the next sample.
typedef void (*AvcLumaEdgeFn)(uint8_t* pix, int32_t across, int32_t along, const uint8_t bs[4], int32_t index_a,
                              int32_t index_b);

struct AvcDeblockDsp {
    AvcLumaEdgeFn luma_edge;
};

void avcdec_init_deblock_dsp(AvcDeblockDsp* dsp, int32_t level);

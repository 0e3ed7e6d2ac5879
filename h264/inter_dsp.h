#pragma once
// Motion compensation loops of inter prediction.
#include <cstdint>

// Predicts a w x h block at quarter-sample (luma) or eighth-sample (chroma) position (x, y) of a
// width x height reference plane, samples outside it taken from the nearest edge.
typedef void (*AvcMcFn)(const uint8_t* ref, int32_t pitch, int32_t width, int32_t height, int32_t x, int32_t y,
                        uint8_t* dst, int32_t dst_pitch, int32_t w, int32_t h);

struct AvcInterDsp {
    AvcMcFn mc_luma;
    AvcMcFn mc_chroma;
};

void avcdec_init_inter_dsp(AvcInterDsp* dsp, int32_t level);

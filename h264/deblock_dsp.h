#pragma once
// Deblocking loops: boundary strengths of a macroblock and its luma and chroma edge filters.
#include <cstdint>

struct AvcMacroblock;

// One edge of a macroblock as the filters take it, thresholds already looked up.
struct AvcEdgeParams {
    int8_t tc0[4];   // per group of 4 luma (2 chroma) samples along the edge; -1 where bS is 0
    uint8_t alpha;   // 0: the edge is left alone (alpha and beta are then both above 0)
    uint8_t beta;
    uint8_t strong;  // bS 4 on the whole edge (tc0 unused)
    uint8_t unused;
};

// Strengths of a macroblock's edges: bs[0] the vertical edges left to right, bs[1] the horizontal
// ones top to bottom, bs[d][e][g] for group g of four samples along edge e. left and top are
// null where that outer edge is not filtered; its strengths are then 0. Returns the strengths
// above 0 as bits 16d + 4e + g.
typedef uint32_t (*AvcStrengthsFn)(uint8_t bs[2][4][4], const AvcMacroblock* mb, const AvcMacroblock* left,
                                   const AvcMacroblock* top);
// The four luma edges of a macroblock in one direction, the outer one first; y is its top-left
// sample. Reads up to four samples beyond the outer edge.
typedef void (*AvcLumaEdgesFn)(uint8_t* y, int32_t pitch, const AvcEdgeParams edges[4]);
// The outer chroma edge and the one through the middle, on U and V alike.
typedef void (*AvcChromaEdgesFn)(uint8_t* u, uint8_t* v, int32_t pitch, const AvcEdgeParams edges[2]);

struct AvcDeblockDsp {
    AvcStrengthsFn strengths;
    AvcLumaEdgesFn luma_edges[2];      // [0] vertical edges, [1] horizontal edges
    AvcChromaEdgesFn chroma_edges[2];
};

void avcdec_init_deblock_dsp(AvcDeblockDsp* dsp, int32_t level);

// Each vector level replaces what it does better than the level below it.
void avcdec_deblock_dsp_sse2(AvcDeblockDsp* dsp);

// Plain C deblocking loops, sample by sample: what every vector version must match.

#include "h264/avc_internal.h"

namespace {

// Works out how strongly each edge of a macroblock needs smoothing and smooths luma and chroma
// across those edges in place. The functions are reached through the pointers that
// avcdec_init_deblock_dsp stores: the caller first asks for strengths, turns them into
// AvcEdgeParams, then runs the vertical edges before the horizontal ones. That order matters,
// since the horizontal pass reads samples the vertical pass has already changed. Nothing is kept
// between calls; results live in the pixels and the caller's bs array.
inline int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

// One line across a luma edge; q points at q0, `across` steps from p0 to q0.
void filter_luma_line(uint8_t* q, int32_t across, const AvcEdgeParams& e, int32_t tc0)
{
    const int32_t alpha = e.alpha, beta = e.beta;
    const int32_t p0 = q[-across], p1 = q[-2 * across], q0 = q[0], q1 = q[across];
    if (iabs(p0 - q0) >= alpha || iabs(p1 - p0) >= beta || iabs(q1 - q0) >= beta)
        return;
    // The samples are copied to locals before the first write, so both sides are computed from
    // unfiltered values.
    const int32_t p2 = q[-3 * across], q2 = q[2 * across];
    const int32_t ap = iabs(p2 - p0), aq = iabs(q2 - q0);
    if (e.strong) {
        // With alpha 40 the limit is 12, so a step of 11 may still get the long filter and a step
        // of 12 gets the short one, which changes only p0 or q0.
        const bool small_gap = iabs(p0 - q0) < ((alpha >> 2) + 2);
        if (ap < beta && small_gap) {
            const int32_t p3 = q[-4 * across];
            q[-across] = uint8_t((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
            q[-2 * across] = uint8_t((p2 + p1 + p0 + q0 + 2) >> 2);
            q[-3 * across] = uint8_t((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
        } else {
            q[-across] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
        }
        if (aq < beta && small_gap) {
            const int32_t q3 = q[3 * across];
            q[0] = uint8_t((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
            q[across] = uint8_t((p0 + q0 + q1 + q2 + 2) >> 2);
            q[2 * across] = uint8_t((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
        } else {
            q[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
        }
        return;
    }
    // Each smooth side widens the limit by one. With tc0 2 and only ap below beta, tc is 3; p1 58,
    // p0 60, q0 70, q1 72 give (40 - 14 + 4) >> 3 = 3, so p0 becomes 63 and q0 67.
    const int32_t tc = tc0 + (ap < beta) + (aq < beta);
    const int32_t delta = avcdec_clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
    q[-across] = avcdec_clip1(p0 + delta);
    q[0] = avcdec_clip1(q0 - delta);
    // p1 moves by at most tc0, not tc. The result lies between p1 and an average of samples, so it
    // needs no clip to 0..255.
    if (ap < beta)
        q[-2 * across] = uint8_t(p1 + avcdec_clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1));
    if (aq < beta)
        q[across] = uint8_t(q1 + avcdec_clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1));
}

// One luma edge of 16 lines; `along` steps to the next line.
void filter_luma_edge(uint8_t* pix, int32_t across, int32_t along, const AvcEdgeParams& e)
{
    for (int32_t k = 0; k < 16; ++k) {
        const int32_t tc0 = e.tc0[k >> 2];
        // tc0 of 0 still filters, as tc can grow to 2; only a negative value skips the group, and
        // a strong edge ignores it.
        if (e.strong || tc0 >= 0)
            filter_luma_line(pix + k * along, across, e, tc0);
    }
}

// One chroma edge of 8 lines; line pair k takes the strength of luma group k.
void filter_chroma_edge(uint8_t* pix, int32_t across, int32_t along, const AvcEdgeParams& e)
{
    const int32_t alpha = e.alpha, beta = e.beta;
    for (int32_t k = 0; k < 8; ++k) {
        const int32_t tc0 = e.tc0[k >> 1];
        if (!e.strong && tc0 < 0)
            continue;
        uint8_t* q = pix + k * along;
        const int32_t p0 = q[-across], p1 = q[-2 * across], q0 = q[0], q1 = q[across];
        if (iabs(p0 - q0) >= alpha || iabs(p1 - p0) >= beta || iabs(q1 - q0) >= beta)
            continue;
        if (e.strong) {
            q[-across] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
            q[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
        } else {
            // Chroma does not look at p2 or q2: the limit is simply tc0 + 1, and p1 and q1 stay as
            // they are.
            const int32_t tc = tc0 + 1;
            const int32_t delta = avcdec_clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
            q[-across] = avcdec_clip1(p0 + delta);
            q[0] = avcdec_clip1(q0 - delta);
        }
    }
}

void luma_edges_vertical(uint8_t* y, int32_t pitch, const AvcEdgeParams edges[4])
{
    // Edges must go in ascending order: the p3..p1 an edge reads are the q0..q2 the edge before it
    // may have rewritten.
    for (int32_t e = 0; e < 4; ++e)
        if (edges[e].alpha)
            filter_luma_edge(y + e * 4, 1, pitch, edges[e]);
}

void luma_edges_horizontal(uint8_t* y, int32_t pitch, const AvcEdgeParams edges[4])
{
    for (int32_t e = 0; e < 4; ++e)
        if (edges[e].alpha)
            filter_luma_edge(y + e * 4 * pitch, pitch, 1, edges[e]);
}

void chroma_edges_vertical(uint8_t* u, uint8_t* v, int32_t pitch, const AvcEdgeParams edges[2])
{
    for (int32_t e = 0; e < 2; ++e)
        if (edges[e].alpha) {
            filter_chroma_edge(u + e * 4, 1, pitch, edges[e]);
            filter_chroma_edge(v + e * 4, 1, pitch, edges[e]);
        }
}

void chroma_edges_horizontal(uint8_t* u, uint8_t* v, int32_t pitch, const AvcEdgeParams edges[2])
{
    for (int32_t e = 0; e < 2; ++e)
        if (edges[e].alpha) {
            filter_chroma_edge(u + e * 4 * pitch, pitch, 1, edges[e]);
            filter_chroma_edge(v + e * 4 * pitch, pitch, 1, edges[e]);
        }
}

inline int32_t ref_of(const AvcMacroblock* mb, int32_t blk)
{
    // One reference per 8x8 quarter: block 6 (x 2, y 1) gives index 1, block 13 (x 1, y 3) index
    // 2.
    return mb->ref_store[((blk >> 3) << 1) | ((blk & 3) >> 1)];
}

// Strength between 4x4 block bp of macroblock mp and block bq of mq, both inter.
uint8_t inter_strength(const AvcMacroblock* mp, int32_t bp, const AvcMacroblock* mq, int32_t bq)
{
    if (((mp->coded_luma >> bp) | (mq->coded_luma >> bq)) & 1)
        return 2;
    if (ref_of(mp, bp) != ref_of(mq, bq))
        return 1;
    // Vectors are compared only once the references match; a difference of 3 in both components
    // still counts as the same motion.
    if (iabs(mp->mv[bp][0] - mq->mv[bq][0]) >= 4 || iabs(mp->mv[bp][1] - mq->mv[bq][1]) >= 4)
        return 1;
    return 0;
}

// Edge e of one direction; block (x, y) is raster block y * 4 + x, and for vertical edges the
// groups run down the edge.
void edge_strengths(uint8_t bs[4], const AvcMacroblock* mb, const AvcMacroblock* nb, bool vertical, int32_t e)
{
    if (e == 0 && !nb) {
        bs[0] = bs[1] = bs[2] = bs[3] = 0;
        return;
    }
    // nb may be null for inner edges, so it is read only when e is 0. Intra gives all four groups
    // one value, which lets a caller recognise a strong edge from bs[0] alone.
    if (mb->is_intra || (e == 0 && nb->is_intra)) {
        bs[0] = bs[1] = bs[2] = bs[3] = e == 0 ? 4 : 3;
        return;
    }
    for (int32_t g = 0; g < 4; ++g) {
        // Vertical edge 2, group 1 is block 6 against block 5. On edge 0, group 1 is block 4
        // against the left neighbour's block 7, or block 1 against block 13 of the one above.
        const int32_t bq = vertical ? g * 4 + e : e * 4 + g;
        if (e == 0)
            bs[g] = inter_strength(nb, vertical ? bq + 3 : bq + 12, mb, bq);
        else
            bs[g] = inter_strength(mb, vertical ? bq - 1 : bq - 4, mb, bq);
    }
}

uint32_t strengths(uint8_t bs[2][4][4], const AvcMacroblock* mb, const AvcMacroblock* left, const AvcMacroblock* top)
{
    uint32_t nonzero = 0;
    for (int32_t e = 0; e < 4; ++e) {
        edge_strengths(bs[0][e], mb, left, true, e);
        edge_strengths(bs[1][e], mb, top, false, e);
        for (int32_t g = 0; g < 4; ++g) {
            nonzero |= uint32_t(bs[0][e][g] != 0) << (4 * e + g);
            nonzero |= uint32_t(bs[1][e][g] != 0) << (16 + 4 * e + g);
        }
    }
    return nonzero;
}

}  // namespace

void avcdec_init_deblock_dsp(AvcDeblockDsp* dsp, int32_t level)
{
    dsp->strengths = strengths;
    dsp->luma_edges[0] = luma_edges_vertical;
    dsp->luma_edges[1] = luma_edges_horizontal;
    dsp->chroma_edges[0] = chroma_edges_vertical;
    dsp->chroma_edges[1] = chroma_edges_horizontal;
#if defined(__SSE2__)
    // The C functions go in first, so the table is complete at lower levels too; the SSE2 call
    // then overwrites the pointers.
    if (level >= AVCDEC_SIMD_SSE2)
        avcdec_deblock_dsp_sse2(dsp);
#else
    (void)level;
#endif
}

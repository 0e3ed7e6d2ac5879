// In-loop deblocking filter over a whole picture, each macroblock with its own slice's settings.

#include "h264/avc_internal.h"
#include "h264/deblock_tables.h"

namespace {

inline int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

// Filters one luma edge of 16 samples. `across` steps from p0 to q0, `along` to the next line.
void avcdec_filter_luma_edge_c(uint8_t* pix, int32_t across, int32_t along, const uint8_t bs[4], int32_t index_a, int32_t index_b)
{
    const int32_t alpha = kAlpha[index_a], beta = kBeta[index_b];
    if (!alpha || !beta)
        return;
    for (int32_t g = 0; g < 4; ++g) {
        const int32_t strength = bs[g];
        if (!strength)
            continue;
        const int32_t tc0 = strength < 4 ? kTc0[index_a][strength - 1] : 0;
        for (int32_t k = 0; k < 4; ++k) {
            uint8_t* q = pix + (g * 4 + k) * along;
            const int32_t p0 = q[-across], p1 = q[-2 * across], q0 = q[0], q1 = q[across];
            if (iabs(p0 - q0) >= alpha || iabs(p1 - p0) >= beta || iabs(q1 - q0) >= beta)
                continue;
            const int32_t p2 = q[-3 * across], q2 = q[2 * across];
            const int32_t ap = iabs(p2 - p0), aq = iabs(q2 - q0);
            if (strength == 4) {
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
            } else {
                const int32_t tc = tc0 + (ap < beta) + (aq < beta);
                const int32_t delta = avcdec_clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
                q[-across] = avcdec_clip1(p0 + delta);
                q[0] = avcdec_clip1(q0 - delta);
                if (ap < beta)
                    q[-2 * across] = uint8_t(p1 + avcdec_clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1));
                if (aq < beta)
                    q[across] = uint8_t(q1 + avcdec_clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1));
            }
        }
    }
}

namespace {

// Filters one chroma edge of 8 samples; sample pair k takes the strength of luma group k.
void filter_chroma_edge(uint8_t* pix, int32_t across, int32_t along, const uint8_t bs[4], int32_t index_a, int32_t index_b)
{
    const int32_t alpha = kAlpha[index_a], beta = kBeta[index_b];
    if (!alpha || !beta)
        return;
    for (int32_t g = 0; g < 4; ++g) {
        const int32_t strength = bs[g];
        if (!strength)
            continue;
        const int32_t tc = strength < 4 ? kTc0[index_a][strength - 1] + 1 : 0;
        for (int32_t k = 0; k < 2; ++k) {
            uint8_t* q = pix + (g * 2 + k) * along;
            const int32_t p0 = q[-across], p1 = q[-2 * across], q0 = q[0], q1 = q[across];
            if (iabs(p0 - q0) >= alpha || iabs(p1 - p0) >= beta || iabs(q1 - q0) >= beta)
                continue;
            if (strength == 4) {
                q[-across] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
                q[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
            } else {
                const int32_t delta = avcdec_clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
                q[-across] = avcdec_clip1(p0 + delta);
                q[0] = avcdec_clip1(q0 - delta);
            }
        }
    }
}

inline int32_t ref_of(const AvcMacroblock* mb, int32_t blk)
{
    return mb->ref_store[((blk >> 3) << 1) | ((blk & 3) >> 1)];
}

// One vector and one reference for the whole macroblock.
inline bool single_motion(const AvcMacroblock* mb)
{
    return mb->mb_mode == kMbPSkip || mb->mb_mode == kMbP16x16;
}

// Strength between block p of macroblock mp and block q of macroblock mq (both inter, no
// coefficients on either side).
inline uint8_t motion_strength(const AvcMacroblock* mp, int32_t bp, const AvcMacroblock* mq, int32_t bq)
{
    if (ref_of(mp, bp) != ref_of(mq, bq))
        return 1;
    if (iabs(mp->mv[bp][0] - mq->mv[bq][0]) >= 4 || iabs(mp->mv[bp][1] - mq->mv[bq][1]) >= 4)
        return 1;
    return 0;
}

// Strengths of the left (vertical) or top (horizontal) macroblock edge against neighbour nb.
void outer_strengths(const AvcMacroblock* mb, uint32_t coded, const AvcMacroblock* nb, bool vertical, uint8_t bs[4])
{
    if (mb->is_intra || nb->is_intra) {
        bs[0] = bs[1] = bs[2] = bs[3] = 4;
        return;
    }
    const uint32_t nb_coded = nb->coded_luma;
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t bq = vertical ? k * 4 : k;
        const int32_t bp = vertical ? k * 4 + 3 : 12 + k;
        if (((coded >> bq) | (nb_coded >> bp)) & 1)
            bs[k] = 2;
        else
            bs[k] = motion_strength(nb, bp, mb, bq);
    }
}

// Strengths of inner edge e (1..3), vertical or horizontal.
void inner_strengths(const AvcMacroblock* mb, uint32_t coded, int32_t e, bool vertical, uint8_t bs[4])
{
    if (mb->is_intra) {
        bs[0] = bs[1] = bs[2] = bs[3] = 3;
        return;
    }
    const bool single = single_motion(mb);
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t bq = vertical ? k * 4 + e : e * 4 + k;
        const int32_t bp = vertical ? bq - 1 : bq - 4;
        if (((coded >> bq) | (coded >> bp)) & 1)
            bs[k] = 2;
        else
            bs[k] = single ? 0 : motion_strength(mb, bp, mb, bq);
    }
}

inline bool any(const uint8_t bs[4]) { return (bs[0] | bs[1] | bs[2] | bs[3]) != 0; }

void avcdec_deblock_macroblock(AvcStream* s, int32_t mx, int32_t my, uint8_t* y, uint8_t* u, uint8_t* v)
{
    const AvcMacroblock* mb = &s->mbs[my * s->pic_width_in_mbs + mx];
    if (mb->filter_idc == 1)
        return;
    const int32_t pitch = s->pic_width_in_samples_l, cpitch = pitch / 2;
    const int32_t off_a = mb->filter_offset_a, off_b = mb->filter_offset_b;
    const AvcMacroblock* left = mx > 0 ? mb - 1 : nullptr;
    const AvcMacroblock* top = my > 0 ? mb - s->pic_width_in_mbs : nullptr;
    if (mb->filter_idc == 2) {
        if (left && left->slice_num != mb->slice_num)
            left = nullptr;
        if (top && top->slice_num != mb->slice_num)
            top = nullptr;
    }
    uint8_t bs[4][4];
    uint8_t strength[4];
    const uint32_t coded = mb->is_intra ? 0 : mb->coded_luma;
    // Vertical edges, left to right.
    for (int32_t e = 0; e < 4; ++e) {
        if (e == 0) {
            if (left)
                outer_strengths(mb, coded, left, true, bs[0]);
            else
                bs[0][0] = bs[0][1] = bs[0][2] = bs[0][3] = 0;
        } else {
            inner_strengths(mb, coded, e, true, bs[e]);
        }
    }
    for (int32_t e = 0; e < 4; ++e) {
        if (!any(bs[e]))
            continue;
        int32_t qp = mb->qpy, qpc = mb->qpc;
        if (e == 0) {
            qp = (left->qpy + mb->qpy + 1) >> 1;
            qpc = (left->qpc + mb->qpc + 1) >> 1;
        }
        s->dsp.deblock.luma_edge(y + e * 4, 1, pitch, bs[e], avcdec_clip3(0, 51, qp + off_a), avcdec_clip3(0, 51, qp + off_b));
        if (!(e & 1)) {
            const int32_t ia = avcdec_clip3(0, 51, qpc + off_a), ib = avcdec_clip3(0, 51, qpc + off_b);
            filter_chroma_edge(u + e * 2, 1, cpitch, bs[e], ia, ib);
            filter_chroma_edge(v + e * 2, 1, cpitch, bs[e], ia, ib);
        }
    }
    // Horizontal edges, top to bottom.
    for (int32_t e = 0; e < 4; ++e) {
        if (e == 0) {
            if (top)
                outer_strengths(mb, coded, top, false, bs[0]);
            else
                bs[0][0] = bs[0][1] = bs[0][2] = bs[0][3] = 0;
        } else {
            inner_strengths(mb, coded, e, false, bs[e]);
        }
    }
    for (int32_t e = 0; e < 4; ++e) {
        if (!any(bs[e]))
            continue;
        int32_t qp = mb->qpy, qpc = mb->qpc;
        if (e == 0) {
            qp = (top->qpy + mb->qpy + 1) >> 1;
            qpc = (top->qpc + mb->qpc + 1) >> 1;
        }
        memcpy(strength, bs[e], 4);
        s->dsp.deblock.luma_edge(y + e * 4 * pitch, pitch, 1, strength, avcdec_clip3(0, 51, qp + off_a), avcdec_clip3(0, 51, qp + off_b));
        if (!(e & 1)) {
            const int32_t ia = avcdec_clip3(0, 51, qpc + off_a), ib = avcdec_clip3(0, 51, qpc + off_b);
            filter_chroma_edge(u + e * 2 * cpitch, cpitch, 1, strength, ia, ib);
            filter_chroma_edge(v + e * 2 * cpitch, cpitch, 1, strength, ia, ib);
        }
    }
}

}  // namespace

int32_t avcdec_deblock_picture(AvcStream* s)
{
    if (s->pic_height_in_mbs == 0 || !s->cur_pic)
        return AVCDEC_OK;
    AvcPicture* pic = s->cur_pic;
    const int32_t pitch = pic->pitch, cpitch = pitch / 2;
    for (int32_t my = 0; my < s->pic_height_in_mbs; ++my)
        for (int32_t mx = 0; mx < s->pic_width_in_mbs; ++mx)
            avcdec_deblock_macroblock(s, mx, my, pic->y + my * 16 * pitch + mx * 16, pic->u + my * 8 * cpitch + mx * 8,
                                      pic->v + my * 8 * cpitch + mx * 8);
    return AVCDEC_OK;
}

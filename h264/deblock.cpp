// In-loop deblocking filter over a whole picture, each macroblock with its own slice's settings.
// Strengths come for a whole macroblock at once; edges whose strength is 0 everywhere, or whose
// thresholds are 0, are never handed to the filters.

#include "h264/avc_internal.h"
#include "h264/deblock_tables.h"

namespace {

// tC0 by indexA and bS 0..4: -1 marks groups that are left alone; bS 4 never reads it.
struct Tc0ByStrength {
    int8_t v[52][5];
};

constexpr Tc0ByStrength make_tc0_by_strength()
{
    Tc0ByStrength t{};
    for (int32_t i = 0; i < 52; ++i) {
        t.v[i][0] = -1;
        for (int32_t s = 1; s < 4; ++s)
            t.v[i][s] = int8_t(kTc0[i][s - 1]);
        t.v[i][4] = int8_t(kTc0[i][2]);
    }
    return t;
}

constexpr Tc0ByStrength kTc0ByStrength = make_tc0_by_strength();

// Thresholds of one qP with the macroblock's offsets; alpha 0 when the edges are left alone.
struct Thresholds {
    uint8_t alpha, beta;
    const int8_t* tc0;  // by bS
};

inline Thresholds thresholds(int32_t qp, int32_t off_a, int32_t off_b)
{
    const int32_t ia = avcdec_clip3(0, 51, qp + off_a), ib = avcdec_clip3(0, 51, qp + off_b);
    const uint8_t beta = kBeta[ib];
    return {beta ? kAlpha[ia] : uint8_t(0), beta, kTc0ByStrength.v[ia]};
}

// Fills one edge (its strengths above 0 in bits 0..3 of `nonzero`); false when it is left alone.
inline bool set_edge(AvcEdgeParams* e, const uint8_t bs[4], uint32_t nonzero, const Thresholds& t)
{
    e->alpha = nonzero & 0xF ? t.alpha : 0;
    if (!e->alpha)
        return false;
    e->beta = t.beta;
    e->strong = bs[0] == 4;
    for (int32_t g = 0; g < 4; ++g)
        e->tc0[g] = t.tc0[bs[g]];
    return true;
}

void deblock_macroblock(AvcStream* s, const AvcMacroblock* mb, const AvcMacroblock* left, const AvcMacroblock* top,
                        uint8_t* y, uint8_t* u, uint8_t* v, int32_t pitch)
{
    if (mb->filter_idc == 2) {
        if (left && left->slice_num != mb->slice_num)
            left = nullptr;
        if (top && top->slice_num != mb->slice_num)
            top = nullptr;
    }
    const AvcDeblockDsp& dsp = s->dsp.deblock;
    alignas(16) uint8_t bs[2][4][4];
    const uint32_t nonzero = dsp.strengths(bs, mb, left, top);
    if (!nonzero)
        return;
    const int32_t off_a = mb->filter_offset_a, off_b = mb->filter_offset_b;
    const Thresholds inner_luma = thresholds(mb->qpy, off_a, off_b);
    const Thresholds inner_chroma = thresholds(mb->qpc, off_a, off_b);
    for (int32_t dir = 0; dir < 2; ++dir) {
        const uint32_t nz = nonzero >> (16 * dir);
        if (!(nz & 0xFFFF))
            continue;
        AvcEdgeParams luma[4], chroma[2];
        bool any_luma = false, any_chroma = false;
        luma[0].alpha = chroma[0].alpha = 0;
        if (nz & 0xF) {
            const AvcMacroblock* nb = dir ? top : left;
            any_luma = set_edge(&luma[0], bs[dir][0], nz, thresholds((nb->qpy + mb->qpy + 1) >> 1, off_a, off_b));
            any_chroma = set_edge(&chroma[0], bs[dir][0], nz, thresholds((nb->qpc + mb->qpc + 1) >> 1, off_a, off_b));
        }
        for (int32_t e = 1; e < 4; ++e)
            any_luma |= set_edge(&luma[e], bs[dir][e], nz >> (4 * e), inner_luma);
        // The chroma edge through the middle lies on luma edge 2.
        any_chroma |= set_edge(&chroma[1], bs[dir][2], nz >> 8, inner_chroma);
        if (any_luma)
            dsp.luma_edges[dir](y, pitch, luma);
        if (any_chroma)
            dsp.chroma_edges[dir](u, v, pitch / 2, chroma);
    }
}

}  // namespace

int32_t avcdec_deblock_picture(AvcStream* s)
{
    if (s->pic_height_in_mbs == 0 || !s->cur_pic)
        return AVCDEC_OK;
    AvcPicture* pic = s->cur_pic;
    const int32_t pitch = pic->pitch, cpitch = pitch / 2, width = s->pic_width_in_mbs;
    for (int32_t my = 0; my < s->pic_height_in_mbs; ++my) {
        const AvcMacroblock* row = s->mbs + my * width;
        for (int32_t mx = 0; mx < width; ++mx) {
            const AvcMacroblock* mb = row + mx;
            if (mb->filter_idc == 1)
                continue;
            deblock_macroblock(s, mb, mx > 0 ? mb - 1 : nullptr, my > 0 ? mb - width : nullptr,
                               pic->y + my * 16 * pitch + mx * 16, pic->u + my * 8 * cpitch + mx * 8,
                               pic->v + my * 8 * cpitch + mx * 8, pitch);
        }
    }
    return AVCDEC_OK;
}

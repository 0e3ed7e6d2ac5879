// In-loop deblocking filter, row by row, each macroblock with its own slice's settings.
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

// One vector and reference for the whole macroblock and no coefficients: no inner edge is
// filtered.
inline bool uniform_still(const AvcMacroblock* mb)
{
    return (mb->mb_mode == kMbPSkip || mb->mb_mode == kMbP16x16) && mb->coded_luma == 0;
}

// Most macroblocks of a moving picture are skipped next to skipped ones with the same motion:
// every strength is 0 then, which this tells without working the strengths out.
inline bool still_between(const AvcMacroblock* mb, const AvcMacroblock* nb)
{
    if (!uniform_still(mb))
        return false;
    if (!nb)
        return true;
    const int32_t dx = mb->mv[0][0] - nb->mv[0][0], dy = mb->mv[0][1] - nb->mv[0][1];
    return uniform_still(nb) && nb->ref_store[0] == mb->ref_store[0] && dx > -4 && dx < 4 && dy > -4 && dy < 4;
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
    if (still_between(mb, left) && still_between(mb, top))
        return;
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

// Rows from s->rows_deblocked up to `end_row`, in raster order.
void deblock_rows(AvcStream* s, int32_t end_row)
{
    AvcPicture* pic = s->cur_pic;
    const int32_t pitch = pic->pitch, cpitch = pitch / 2, width = s->pic_width_in_mbs;
    for (int32_t my = s->rows_deblocked; my < end_row; ++my) {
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
    if (end_row > s->rows_deblocked)
        s->rows_deblocked = end_row;
}

}  // namespace

constexpr int32_t kDeblockBatchBytes = 24 * 1024;

// Filtering a row while it is still in cache saves reading the whole picture back at its end.
// Only rows whose macroblocks and all those before them are decoded qualify, so slices in any
// order (slice groups, arbitrary order) give exactly what filtering after the picture gives:
// no macroblock of those rows or the row below them changes again, and the macroblocks still
// to come predict from unfiltered rows only. (A broken stream whose slices overlap decodes
// macroblocks twice; those of rows filtered already then land on filtered neighbours.)
void avcdec_deblock_ready_rows(AvcStream* s)
{
    if (!s->cur_pic || s->pic_width_in_mbs == 0)
        return;
    int32_t n = s->mbs_in_order;
    while (n < s->pic_size_in_mbs && s->mbs[n].slice_num >= s->pic_first_slice_num)
        ++n;
    s->mbs_in_order = n;
    const int32_t ready = n / s->pic_width_in_mbs - 1;  // the last decoded row waits for the next
    // Rows go in batches of about kDeblockBatchBytes of luma: a small picture stays in cache
    // anyway and is filtered when it ends, as switching between decoding and filtering costs.
    const int32_t batch = 1 + kDeblockBatchBytes / (16 * s->pic_width_in_samples_l);
    if (ready - s->rows_deblocked >= batch)
        deblock_rows(s, ready);
}

int32_t avcdec_deblock_picture(AvcStream* s)
{
    if (s->pic_height_in_mbs == 0 || !s->cur_pic)
        return AVCDEC_OK;
    deblock_rows(s, s->pic_height_in_mbs);
    return AVCDEC_OK;
}

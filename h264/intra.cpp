// Intra prediction (4x4, 16x16, chroma) and the reconstruction of intra macroblocks.
//
// Samples are predicted in place in the current picture and each block's residual is added at
// once, since the next block predicts from it. The plain C predictors below are the reference
// for the vector ones (intra_x86.cpp).

#include "h264/avc_internal.h"

namespace {

// Whether the top-right samples of each 4x4 luma block (raster order) are decoded already,
// for blocks below the first row; the first row depends on macroblocks B and C.
constexpr bool kTopRightInside[16] = {false, false, false, false, true, false, true, false,
                                      true,  true,  true,  false, true, false, true, false};

// Rounds to nearest with halves going up: avg2(1, 2) gives 2. A mean of 8-bit samples stays within
// 0 to 255, so neither this nor avg3 has to clip.
inline uint8_t avg2(int32_t a, int32_t b) { return uint8_t((a + b + 1) >> 1); }
inline uint8_t avg3(int32_t a, int32_t b, int32_t c) { return uint8_t((a + 2 * b + c + 2) >> 2); }

// Edge of a 4x4 block: e[4] top-left, e[5 + x] the row above (x = 0..7), e[3 - y] the left column.
struct Edge4 {
    // Runs from the bottom of the left column (e[0]) through the corner to the far end of the row
    // above (e[12]), so samples adjacent along the edge are adjacent here and a filter can cross
    // the corner by index alone.
    int32_t e[13];
    int32_t top(int32_t x) const { return e[5 + x]; }
    int32_t left(int32_t y) const { return e[3 - y]; }
};

// Reads only the neighbours in avail; without the top-right ones the last sample above repeats.
Edge4 load_edge4(const uint8_t* d, int32_t pitch, uint32_t avail)
{
    // Entries of missing neighbours stay 0 and carry no mark, so a predictor must either be called
    // only when its neighbours exist or test avail itself, as pred4x4_dc does.
    Edge4 p{};
    if (avail & kIntraAvailTop) {
        for (int32_t x = 0; x < 4; ++x)
            p.e[5 + x] = d[x - pitch];
        // e[8] is the fourth sample above, so the loop before must have filled it already.
        for (int32_t x = 4; x < 8; ++x)
            p.e[5 + x] = (avail & kIntraAvailTopRight) ? d[x - pitch] : p.e[8];
    }
    if (avail & kIntraAvailLeft)
        for (int32_t y = 0; y < 4; ++y)
            p.e[3 - y] = d[y * pitch - 1];
    if (avail & kIntraAvailTopLeft)
        p.e[4] = d[-pitch - 1];
    return p;
}

void pred4x4_vertical(uint8_t* d, int32_t pitch, uint32_t)
{
    for (int32_t y = 0; y < 4; ++y)
        memcpy(d + y * pitch, d - pitch, 4);
}

void pred4x4_horizontal(uint8_t* d, int32_t pitch, uint32_t)
{
    for (int32_t y = 0; y < 4; ++y)
        memset(d + y * pitch, d[y * pitch - 1], 4);
}

// Averages whichever edges exist, so it works for any avail. The rounding term is half the sample
// count: left samples 10, 10, 11, 11 alone give (42 + 2) >> 2 = 11. With no neighbour the block
// becomes mid-grey, 128.
void pred4x4_dc(uint8_t* d, int32_t pitch, uint32_t avail)
{
    const Edge4 p = load_edge4(d, pitch, avail);
    const bool has_top = avail & kIntraAvailTop, has_left = avail & kIntraAvailLeft;
    int32_t v = 128;
    if (has_top && has_left)
        v = (p.top(0) + p.top(1) + p.top(2) + p.top(3) + p.left(0) + p.left(1) + p.left(2) + p.left(3) + 4) >> 3;
    else if (has_left)
        v = (p.left(0) + p.left(1) + p.left(2) + p.left(3) + 2) >> 2;
    else if (has_top)
        v = (p.top(0) + p.top(1) + p.top(2) + p.top(3) + 2) >> 2;
    for (int32_t y = 0; y < 4; ++y)
        memset(d + y * pitch, v, 4);
}

void pred4x4_diag_down_left(uint8_t* d, int32_t pitch, uint32_t avail)
{
    const Edge4 p = load_edge4(d, pitch, avail);
    // Each sample depends only on x + y, so values repeat along the down-left diagonals. The
    // corner x = y = 3 would need top(8), one past the end of the array, so top(7) is counted
    // again in its place.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            d[y * pitch + x] = (x == 3 && y == 3) ? uint8_t((p.top(6) + 3 * p.top(7) + 2) >> 2)
                                                  : avg3(p.top(x + y), p.top(x + y + 1), p.top(x + y + 2));
}

void pred4x4_diag_down_right(uint8_t* d, int32_t pitch, uint32_t avail)
{
    const Edge4 p = load_edge4(d, pitch, avail);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            // k is the edge sample met by going up-left from (x, y): 4, the corner, on the main
            // diagonal, larger above it, smaller below. The extremes, x = 3, y = 0 (k = 7) and x =
            // 0, y = 3 (k = 1), keep k - 1 and k + 1 inside the array.
            const int32_t k = 4 + x - y;
            d[y * pitch + x] = avg3(p.e[k - 1], p.e[k], p.e[k + 1]);
        }
}

// p[k, -1] for k >= -1 and p[-1, k] for k >= -1, both through the edge array.
inline int32_t pt(const Edge4& p, int32_t k) { return p.e[5 + k]; }
// With k = -1 this and pt both give e[4], the corner, which lets the formulas below run up to it
// without a special case.
inline int32_t pl(const Edge4& p, int32_t k) { return p.e[3 - k]; }

void pred4x4_vertical_right(uint8_t* d, int32_t pitch, uint32_t avail)
{
    const Edge4 p = load_edge4(d, pitch, avail);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            // z picks the filter: even values from 0 up fall halfway between two samples above,
            // odd ones use three samples, and negative ones reach the left column. Two rows down
            // the pattern repeats one column to the right: (1, 2) gets the same value as (0, 0).
            const int32_t z = 2 * x - y;
            uint8_t v;
            // The sign is tested before the parity because -2 is even too but belongs to the last
            // branch. There x = 0, y = 2 reads left(1), left(0) and the corner, and x = 0, y = 3
            // reads left(2), left(1) and left(0).
            if (z >= 0 && !(z & 1))
                v = avg2(pt(p, x - (y >> 1) - 1), pt(p, x - (y >> 1)));
            else if (z >= 0)
                v = avg3(pt(p, x - (y >> 1) - 2), pt(p, x - (y >> 1) - 1), pt(p, x - (y >> 1)));
            else if (z == -1)
                v = avg3(pl(p, 0), pl(p, -1), pt(p, 0));
            else
                v = avg3(pl(p, y - 1), pl(p, y - 2), pl(p, y - 3));
            d[y * pitch + x] = v;
        }
}

// Mirrors pred4x4_vertical_right with rows and columns, and the left column and the row above,
// exchanged. For example x = 3, y = 0 gives z = -3 and filters top(2), top(1) and top(0).
void pred4x4_horizontal_down(uint8_t* d, int32_t pitch, uint32_t avail)
{
    const Edge4 p = load_edge4(d, pitch, avail);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            const int32_t z = 2 * y - x;
            uint8_t v;
            if (z >= 0 && !(z & 1))
                v = avg2(pl(p, y - (x >> 1) - 1), pl(p, y - (x >> 1)));
            else if (z >= 0)
                v = avg3(pl(p, y - (x >> 1) - 2), pl(p, y - (x >> 1) - 1), pl(p, y - (x >> 1)));
            else if (z == -1)
                v = avg3(pl(p, 0), pl(p, -1), pt(p, 0));
            else
                v = avg3(pt(p, x - 1), pt(p, x - 2), pt(p, x - 3));
            d[y * pitch + x] = v;
        }
}

void pred4x4_vertical_left(uint8_t* d, int32_t pitch, uint32_t avail)
{
    const Edge4 p = load_edge4(d, pitch, avail);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            // The position above moves half a sample per row: even rows average two samples, odd
            // rows filter three. The largest k is 4, so top(6) is the last sample read, and
            // top-right samples matter here.
            const int32_t k = x + (y >> 1);
            d[y * pitch + x] = (y & 1) ? avg3(p.top(k), p.top(k + 1), p.top(k + 2)) : avg2(p.top(k), p.top(k + 1));
        }
}

void pred4x4_horizontal_up(uint8_t* d, int32_t pitch, uint32_t avail)
{
    const Edge4 p = load_edge4(d, pitch, avail);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            // z counts half-sample steps down the left column. From 5 on the filter would run past
            // left(3), the last sample there is, so z = 5 counts it three times and larger values
            // simply copy it. At z = 4, k is 2 and the average of left(2) and left(3) still fits.
            const int32_t z = x + 2 * y;
            const int32_t k = y + (x >> 1);
            uint8_t v;
            if (z > 5)
                v = uint8_t(p.left(3));
            else if (z == 5)
                v = uint8_t((p.left(2) + 3 * p.left(3) + 2) >> 2);
            else if (z & 1)
                v = avg3(p.left(k), p.left(k + 1), p.left(k + 2));
            else
                v = avg2(p.left(k), p.left(k + 1));
            d[y * pitch + x] = v;
        }
}

// 16x16 luma.

void pred16x16_vertical(uint8_t* d, int32_t pitch, uint32_t)
{
    for (int32_t y = 0; y < 16; ++y)
        memcpy(d + y * pitch, d - pitch, 16);
}

void pred16x16_horizontal(uint8_t* d, int32_t pitch, uint32_t)
{
    for (int32_t y = 0; y < 16; ++y)
        memset(d + y * pitch, d[y * pitch - 1], 16);
}

void pred16x16_dc(uint8_t* d, int32_t pitch, uint32_t avail)
{
    const bool a = avail & kIntraAvailLeft, b = avail & kIntraAvailTop;
    int32_t sum = 0, v = 128;
    if (a)
        for (int32_t y = 0; y < 16; ++y)
            sum += d[y * pitch - 1];
    if (b)
        for (int32_t x = 0; x < 16; ++x)
            sum += d[x - pitch];
    // Both edges make 32 samples, hence the shift by 5; one edge makes 16, hence 4. With neither,
    // v keeps its initial 128.
    if (a && b)
        v = (sum + 16) >> 5;
    else if (a || b)
        v = (sum + 8) >> 4;
    for (int32_t y = 0; y < 16; ++y)
        memset(d + y * pitch, v, 16);
}

void pred16x16_plane(uint8_t* d, int32_t pitch, uint32_t)
{
    const auto [aa, bb, cc] = avcdec_plane_params<16>(d, pitch);
    for (int32_t y = 0; y < 16; ++y) {
        // Value of the plane at x = 0, scaled by 32, with 16 added to round the later shift; the
        // inner loop then only adds bb per column. With aa = 3200, bb = 32 and cc = 0 it starts at
        // 2992, giving 93, then 94, and 100 at x = 7.
        int32_t acc = aa + bb * (0 - 7) + cc * (y - 7) + 16;
        for (int32_t x = 0; x < 16; ++x, acc += bb)
            d[y * pitch + x] = avcdec_clip1(acc >> 5);
    }
}

// 8x8 chroma.

void pred_chroma_dc(uint8_t* d, int32_t pitch, uint32_t avail)
{
    const bool a = avail & kIntraAvailLeft, b = avail & kIntraAvailTop;
    // DC per 4x4 block; the top-right block prefers the row above, the bottom-left the left column.
    for (int32_t blk = 0; blk < 4; ++blk) {
        // Sample offset of the 4x4 block in the 8x8 one: blk 1 is top-right (4, 0), blk 2
        // bottom-left (0, 4).
        const int32_t xo = (blk & 1) * 4, yo = (blk >> 1) * 4;
        int32_t st = 0, sl = 0;
        if (b)
            for (int32_t x = 0; x < 4; ++x)
                st += d[xo + x - pitch];
        if (a)
            for (int32_t y = 0; y < 4; ++y)
                sl += d[(yo + y) * pitch - 1];
        int32_t v = 128;
        // The blocks on the diagonal use both edges. With 40 everywhere above and 200 everywhere
        // on the left they become (160 + 800 + 4) >> 3 = 120, while the top-right block becomes 40
        // and the bottom-left one 200.
        if (xo == yo) {
            if (a && b)
                v = (st + sl + 4) >> 3;
            else if (a)
                v = (sl + 2) >> 2;
            else if (b)
                v = (st + 2) >> 2;
        } else if (xo > 0) {
            // The left column is only a fallback here, used when there is no row above.
            if (b)
                v = (st + 2) >> 2;
            else if (a)
                v = (sl + 2) >> 2;
        } else {
            if (a)
                v = (sl + 2) >> 2;
            else if (b)
                v = (st + 2) >> 2;
        }
        for (int32_t y = 0; y < 4; ++y)
            memset(d + (yo + y) * pitch + xo, v, 4);
    }
}

void pred_chroma_horizontal(uint8_t* d, int32_t pitch, uint32_t)
{
    for (int32_t y = 0; y < 8; ++y)
        memset(d + y * pitch, d[y * pitch - 1], 8);
}

void pred_chroma_vertical(uint8_t* d, int32_t pitch, uint32_t)
{
    for (int32_t y = 0; y < 8; ++y)
        memcpy(d + y * pitch, d - pitch, 8);
}

void pred_chroma_plane(uint8_t* d, int32_t pitch, uint32_t)
{
    const auto [aa, bb, cc] = avcdec_plane_params<8>(d, pitch);
    for (int32_t y = 0; y < 8; ++y) {
        // Same stepping as in pred16x16_plane, but the 8x8 plane is centred on sample 3 instead of
        // 7.
        int32_t acc = aa + bb * (0 - 3) + cc * (y - 3) + 16;
        for (int32_t x = 0; x < 8; ++x, acc += bb)
            d[y * pitch + x] = avcdec_clip1(acc >> 5);
    }
}

// The neighbours each mode reads; a mode whose neighbours are missing is an error in the stream.
constexpr uint32_t kEdges = kIntraAvailLeft | kIntraAvailTop | kIntraAvailTopLeft;
// Indexed by mode, in the order of the function table k4x4. DC needs nothing because it adapts to
// avail. The modes that read top-right samples list only the top edge, since load_edge4
// substitutes those when they are missing.
constexpr uint32_t kNeeds4x4[9] = {kIntraAvailTop, kIntraAvailLeft, 0, kIntraAvailTop, kEdges, kEdges, kEdges,
                                   kIntraAvailTop, kIntraAvailLeft};
constexpr uint32_t kNeeds16x16[4] = {kIntraAvailTop, kIntraAvailLeft, 0, kEdges};
// Chroma numbers its modes differently from luma: DC is 0 and vertical is 2.
constexpr uint32_t kNeedsChroma[4] = {0, kIntraAvailLeft, kIntraAvailTop, kEdges};

// The neighbouring macroblocks usable for intra prediction: A (left), B (above), C (above right)
// and D (above left) as bits 0 to 3.
uint32_t neighbour_macroblocks(const AvcStream* s)
{
    // The result is below 16 and serves directly as the first index of kBlockEdges.
    return (s->intra_avail_a ? 1u : 0u) | (s->intra_avail_b ? 2u : 0u) | (s->intra_avail_c ? 4u : 0u) |
           (s->intra_avail_d ? 8u : 0u);
}

// The edges of a whole macroblock (16x16 luma, chroma) from those bits.
uint32_t macroblock_edges(uint32_t mbs)
{
    // Bit 2, macroblock C, is left out because no whole-macroblock predictor reads samples above
    // right.
    return ((mbs & 1) ? kIntraAvailLeft : 0) | ((mbs & 2) ? kIntraAvailTop : 0) | ((mbs & 8) ? kIntraAvailTopLeft : 0);
}

// The edges of each 4x4 luma block (raster order) for each set of neighbouring macroblocks.
struct BlockEdges {
    uint8_t avail[16][16];
};

// Runs at compile time. With only B present (mbs = 2), block 0 gets top and top-right, block 3
// gets left, top and top-left but no top-right, and block 4 gets top and top-right from inside the
// macroblock.
constexpr BlockEdges make_block_edges()
{
    BlockEdges t{};
    for (uint32_t mbs = 0; mbs < 16; ++mbs) {
        const bool a = mbs & 1, b = mbs & 2, c = mbs & 4, d = mbs & 8;
        for (int32_t blk = 0; blk < 16; ++blk) {
            const int32_t bx = blk & 3, by = blk >> 2;
            uint32_t v = 0;
            if (bx > 0 || a)
                v |= kIntraAvailLeft;
            if (by > 0 || b)
                v |= kIntraAvailTop;
            // Away from the left column, the corner sample lies in the row above. In the left
            // column it belongs to A, except for block 0, where it belongs to D.
            if (bx > 0 ? (by > 0 || b) : (by > 0 ? a : d))
                v |= kIntraAvailTopLeft;
            if (by == 0 ? (bx < 3 ? b : c) : kTopRightInside[blk])
                v |= kIntraAvailTopRight;
            // The availability flags have to fit in 8 bits to survive this cast.
            t.avail[mbs][blk] = uint8_t(v);
        }
    }
    return t;
}

constexpr BlockEdges kBlockEdges = make_block_edges();

// Checks the mode before using it as an index; the unsigned cast turns a negative mode into a
// large one, so one comparison rejects both. It fails without writing a sample if a needed
// neighbour is missing, as for vertical prediction in the first row without B.
int32_t predict_4x4(AvcStream* s, int32_t blk, uint32_t mbs, uint8_t* d, int32_t pitch)
{
    const uint32_t mode = uint32_t(s->cur_mb->intra4x4_pred_mode[blk]);
    const uint32_t avail = kBlockEdges.avail[mbs][blk];
    if (mode > 8 || (kNeeds4x4[mode] & ~avail))
        return AVCDEC_FAIL;
    s->dsp.residual.pred4x4[mode](d, pitch, avail);
    return AVCDEC_OK;
}

// Raster index of each 4x4 block in decoding order: 8x8 blocks in raster order, 4x4 blocks in
// raster order inside each.
constexpr uint8_t kDecodingOrder[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

}  // namespace

// Predicts one block, at column bx and row by (0 to 3 each), without adding a residual. d points
// at the block inside the picture, since its neighbours are read around it.
int32_t avcdec_predict_intra4x4(AvcStream* s, int32_t bx, int32_t by, uint8_t* d)
{
    return predict_4x4(s, by * 4 + bx, neighbour_macroblocks(s), d, s->pic_width_in_samples_l);
}

int32_t avcdec_reconstruct_intra_mb(AvcStream* s)
{
    AvcMacroblock* mb = s->cur_mb;
    AvcPicture* pic = s->cur_pic;
    const AvcResidualDsp& dsp = s->dsp.residual;
    const int32_t pitch = pic->pitch;
    const uint32_t mbs = neighbour_macroblocks(s);
    const uint32_t edges = macroblock_edges(mbs);
    uint8_t* y = pic->y + s->mb_y * 16 * pitch + s->mb_x * 16;
    if (mb->mb_mode == kMbI16x16) {
        const uint32_t mode = uint32_t(mb->intra16x16_pred_mode);
        if (mode > 3 || (kNeeds16x16[mode] & ~edges))
            return AVCDEC_FAIL;
        dsp.pred16x16[mode](y, pitch, edges);
        avcdec_add_residual_luma(s, y, pitch);
    } else {
        // The order matters: block 6 takes its top-right samples from block 3, which must be
        // predicted and have its residual added first. kTopRightInside holds for this order only.
        for (const int32_t blk : kDecodingOrder) {
            uint8_t* d = y + (blk >> 2) * 4 * pitch + (blk & 3) * 4;
            if (predict_4x4(s, blk, mbs, d, pitch) != AVCDEC_OK)
                return AVCDEC_FAIL;
            // Both the mask bit and the 16 coefficients of a block are found by raster index, not
            // by decoding position.
            if (s->coded_mask & (1u << blk))
                dsp.idct4x4_add(s->coeff + blk * 16, d, pitch);
        }
    }
    // Luma is already written at this point, so a failure here leaves the macroblock partly
    // reconstructed.
    const uint32_t chroma_mode = uint32_t(mb->intra_chroma_pred_mode);
    if (chroma_mode > 3 || (kNeedsChroma[chroma_mode] & ~edges))
        return AVCDEC_FAIL;
    // Chroma planes have half the luma pitch, and each macroblock covers 8x8 samples in them.
    const int32_t cpitch = pitch / 2;
    const int32_t coff = s->mb_y * 8 * cpitch + s->mb_x * 8;
    uint8_t* u = pic->u + coff;
    uint8_t* v = pic->v + coff;
    dsp.pred_chroma[chroma_mode](u, cpitch, edges);
    dsp.pred_chroma[chroma_mode](v, cpitch, edges);
    avcdec_add_residual_chroma(s, u, v, cpitch);
    return AVCDEC_OK;
}

void avcdec_init_intra_dsp(AvcResidualDsp* dsp, int32_t level)
{
    // The position in each table is the mode number, so the order must match kNeeds4x4,
    // kNeeds16x16 and kNeedsChroma.
    static const AvcIntraPredFn k4x4[9] = {pred4x4_vertical,        pred4x4_horizontal,     pred4x4_dc,
                                           pred4x4_diag_down_left,  pred4x4_diag_down_right, pred4x4_vertical_right,
                                           pred4x4_horizontal_down, pred4x4_vertical_left,  pred4x4_horizontal_up};
    static const AvcIntraPredFn k16x16[4] = {pred16x16_vertical, pred16x16_horizontal, pred16x16_dc, pred16x16_plane};
    static const AvcIntraPredFn kChroma[4] = {pred_chroma_dc, pred_chroma_horizontal, pred_chroma_vertical,
                                              pred_chroma_plane};
    memcpy(dsp->pred4x4, k4x4, sizeof k4x4);
    memcpy(dsp->pred16x16, k16x16, sizeof k16x16);
    memcpy(dsp->pred_chroma, kChroma, sizeof kChroma);
#if AVCDEC_RESIDUAL_X86
    // Must follow the copies above, which would otherwise overwrite the entries it sets.
    avcdec_init_intra_x86(dsp, level);
#else
    (void)level;
#endif
}

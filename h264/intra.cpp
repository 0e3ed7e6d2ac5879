// Intra prediction (4x4, 16x16, chroma) and the reconstruction of intra macroblocks.
//
// Samples are predicted in place in the current picture and each block's residual is added at
// once, since the next block predicts from it.

#include "h264/avc_internal.h"

namespace {

// Whether the top-right samples of each 4x4 luma block (raster order) are decoded already,
// for blocks below the first row; the first row depends on macroblocks B and C.
constexpr bool kTopRightInside[16] = {false, false, false, false, true, false, true, false,
                                      true,  true,  true,  false, true, false, true, false};

inline uint8_t avg2(int32_t a, int32_t b) { return uint8_t((a + b + 1) >> 1); }
inline uint8_t avg3(int32_t a, int32_t b, int32_t c) { return uint8_t((a + 2 * b + c + 2) >> 2); }

// Edge of a 4x4 block: e[4] top-left, e[5 + x] the row above (x = 0..7), e[3 - y] the left column.
struct Edge4 {
    int32_t e[13];
    int32_t top(int32_t x) const { return e[5 + x]; }
    int32_t left(int32_t y) const { return e[3 - y]; }
};

void avcdec_pred4x4_dc(uint8_t* d, int32_t pitch, const Edge4& p, bool has_top, bool has_left)
{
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

void avcdec_pred4x4_diag_down_left(uint8_t* d, int32_t pitch, const Edge4& p)
{
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            d[y * pitch + x] = (x == 3 && y == 3) ? uint8_t((p.top(6) + 3 * p.top(7) + 2) >> 2)
                                                  : avg3(p.top(x + y), p.top(x + y + 1), p.top(x + y + 2));
}

void avcdec_pred4x4_diag_down_right(uint8_t* d, int32_t pitch, const Edge4& p)
{
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            const int32_t k = 4 + x - y;
            d[y * pitch + x] = avg3(p.e[k - 1], p.e[k], p.e[k + 1]);
        }
}

// p[k, -1] for k >= -1 and p[-1, k] for k >= -1, both through the edge array.
inline int32_t pt(const Edge4& p, int32_t k) { return p.e[5 + k]; }
inline int32_t pl(const Edge4& p, int32_t k) { return p.e[3 - k]; }

void avcdec_pred4x4_vertical_right(uint8_t* d, int32_t pitch, const Edge4& p)
{
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            const int32_t z = 2 * x - y;
            uint8_t v;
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

void avcdec_pred4x4_horizontal_down(uint8_t* d, int32_t pitch, const Edge4& p)
{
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

void avcdec_pred4x4_vertical_left(uint8_t* d, int32_t pitch, const Edge4& p)
{
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            const int32_t k = x + (y >> 1);
            d[y * pitch + x] = (y & 1) ? avg3(p.top(k), p.top(k + 1), p.top(k + 2)) : avg2(p.top(k), p.top(k + 1));
        }
}

void avcdec_pred4x4_horizontal_up(uint8_t* d, int32_t pitch, const Edge4& p)
{
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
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

}  // namespace

int32_t avcdec_predict_intra4x4(AvcStream* s, int32_t bx, int32_t by, uint8_t* d)
{
    const int32_t pitch = s->pic_width_in_samples_l;
    const int32_t blk = by * 4 + bx;
    const int32_t mode = s->cur_mb->intra4x4_pred_mode[blk];
    const bool has_left = bx > 0 || s->intra_avail_a;
    const bool has_top = by > 0 || s->intra_avail_b;
    bool has_top_left;
    if (bx > 0 && by > 0)
        has_top_left = true;
    else if (bx > 0)
        has_top_left = s->intra_avail_b;
    else if (by > 0)
        has_top_left = s->intra_avail_a;
    else
        has_top_left = s->intra_avail_d;
    bool has_top_right;
    if (by == 0)
        has_top_right = bx < 3 ? s->intra_avail_b : s->intra_avail_c;
    else
        has_top_right = kTopRightInside[blk];

    Edge4 p;
    if (has_top) {
        for (int32_t x = 0; x < 4; ++x)
            p.e[5 + x] = d[x - pitch];
        if (has_top_right)
            for (int32_t x = 4; x < 8; ++x)
                p.e[5 + x] = d[x - pitch];
        else
            for (int32_t x = 4; x < 8; ++x)
                p.e[5 + x] = p.e[8];
    }
    if (has_left)
        for (int32_t y = 0; y < 4; ++y)
            p.e[3 - y] = d[y * pitch - 1];
    if (has_top_left)
        p.e[4] = d[-pitch - 1];

    switch (mode) {
    case 0:
        if (!has_top)
            return AVCDEC_FAIL;
        for (int32_t y = 0; y < 4; ++y)
            memcpy(d + y * pitch, d - pitch, 4);
        break;
    case 1:
        if (!has_left)
            return AVCDEC_FAIL;
        for (int32_t y = 0; y < 4; ++y)
            memset(d + y * pitch, p.left(y), 4);
        break;
    case 2:
        avcdec_pred4x4_dc(d, pitch, p, has_top, has_left);
        break;
    case 3:
        if (!has_top)
            return AVCDEC_FAIL;
        avcdec_pred4x4_diag_down_left(d, pitch, p);
        break;
    case 4:
    case 5:
    case 6:
        if (!has_top || !has_left || !has_top_left)
            return AVCDEC_FAIL;
        if (mode == 4)
            avcdec_pred4x4_diag_down_right(d, pitch, p);
        else if (mode == 5)
            avcdec_pred4x4_vertical_right(d, pitch, p);
        else
            avcdec_pred4x4_horizontal_down(d, pitch, p);
        break;
    case 7:
        if (!has_top)
            return AVCDEC_FAIL;
        avcdec_pred4x4_vertical_left(d, pitch, p);
        break;
    case 8:
        if (!has_left)
            return AVCDEC_FAIL;
        avcdec_pred4x4_horizontal_up(d, pitch, p);
        break;
    default:
        return AVCDEC_FAIL;
    }
    return AVCDEC_OK;
}

namespace {

int32_t avcdec_pred16x16(AvcStream* s, uint8_t* d, int32_t pitch)
{
    const bool a = s->intra_avail_a, b = s->intra_avail_b, dd = s->intra_avail_d;
    switch (s->cur_mb->intra16x16_pred_mode) {
    case 0:
        if (!b)
            return AVCDEC_FAIL;
        for (int32_t y = 0; y < 16; ++y)
            memcpy(d + y * pitch, d - pitch, 16);
        return AVCDEC_OK;
    case 1:
        if (!a)
            return AVCDEC_FAIL;
        for (int32_t y = 0; y < 16; ++y)
            memset(d + y * pitch, d[y * pitch - 1], 16);
        return AVCDEC_OK;
    case 2: {
        int32_t sum = 0, v = 128;
        if (a)
            for (int32_t y = 0; y < 16; ++y)
                sum += d[y * pitch - 1];
        if (b)
            for (int32_t x = 0; x < 16; ++x)
                sum += d[x - pitch];
        if (a && b)
            v = (sum + 16) >> 5;
        else if (a || b)
            v = (sum + 8) >> 4;
        for (int32_t y = 0; y < 16; ++y)
            memset(d + y * pitch, v, 16);
        return AVCDEC_OK;
    }
    case 3: {
        if (!a || !b || !dd)
            return AVCDEC_FAIL;
        const uint8_t* top = d - pitch;
        int32_t h = 0, v = 0;
        for (int32_t k = 0; k < 8; ++k) {
            h += (k + 1) * (top[8 + k] - top[6 - k]);
            v += (k + 1) * (d[(8 + k) * pitch - 1] - d[(6 - k) * pitch - 1]);
        }
        const int32_t aa = 16 * (d[15 * pitch - 1] + top[15]);
        const int32_t bb = (5 * h + 32) >> 6;
        const int32_t cc = (5 * v + 32) >> 6;
        for (int32_t y = 0; y < 16; ++y) {
            int32_t acc = aa + bb * (0 - 7) + cc * (y - 7) + 16;
            for (int32_t x = 0; x < 16; ++x, acc += bb)
                d[y * pitch + x] = avcdec_clip1(acc >> 5);
        }
        return AVCDEC_OK;
    }
    default:
        return AVCDEC_FAIL;
    }
}

int32_t avcdec_pred_chroma(AvcStream* s, uint8_t* d, int32_t pitch)
{
    const bool a = s->intra_avail_a, b = s->intra_avail_b, dd = s->intra_avail_d;
    switch (s->cur_mb->intra_chroma_pred_mode) {
    case 0: {
        // DC per 4x4 block; the top-right block prefers the row above, the bottom-left the left column.
        for (int32_t blk = 0; blk < 4; ++blk) {
            const int32_t xo = (blk & 1) * 4, yo = (blk >> 1) * 4;
            int32_t st = 0, sl = 0;
            if (b)
                for (int32_t x = 0; x < 4; ++x)
                    st += d[xo + x - pitch];
            if (a)
                for (int32_t y = 0; y < 4; ++y)
                    sl += d[(yo + y) * pitch - 1];
            int32_t v = 128;
            if (xo == yo) {
                if (a && b)
                    v = (st + sl + 4) >> 3;
                else if (a)
                    v = (sl + 2) >> 2;
                else if (b)
                    v = (st + 2) >> 2;
            } else if (xo > 0) {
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
        return AVCDEC_OK;
    }
    case 1:
        if (!a)
            return AVCDEC_FAIL;
        for (int32_t y = 0; y < 8; ++y)
            memset(d + y * pitch, d[y * pitch - 1], 8);
        return AVCDEC_OK;
    case 2:
        if (!b)
            return AVCDEC_FAIL;
        for (int32_t y = 0; y < 8; ++y)
            memcpy(d + y * pitch, d - pitch, 8);
        return AVCDEC_OK;
    case 3: {
        if (!a || !b || !dd)
            return AVCDEC_FAIL;
        const uint8_t* top = d - pitch;
        int32_t h = 0, v = 0;
        for (int32_t k = 0; k < 4; ++k) {
            h += (k + 1) * (top[4 + k] - top[2 - k]);
            v += (k + 1) * (d[(4 + k) * pitch - 1] - d[(2 - k) * pitch - 1]);
        }
        const int32_t aa = 16 * (d[7 * pitch - 1] + top[7]);
        const int32_t bb = (34 * h + 32) >> 6;
        const int32_t cc = (34 * v + 32) >> 6;
        for (int32_t y = 0; y < 8; ++y) {
            int32_t acc = aa + bb * (0 - 3) + cc * (y - 3) + 16;
            for (int32_t x = 0; x < 8; ++x, acc += bb)
                d[y * pitch + x] = avcdec_clip1(acc >> 5);
        }
        return AVCDEC_OK;
    }
    default:
        return AVCDEC_FAIL;
    }
}

}  // namespace

int32_t avcdec_reconstruct_intra_mb(AvcStream* s)
{
    AvcMacroblock* mb = s->cur_mb;
    AvcPicture* pic = s->cur_pic;
    const int32_t pitch = pic->pitch;
    uint8_t* y = pic->y + s->mb_y * 16 * pitch + s->mb_x * 16;
    if (mb->mb_mode == kMbI16x16) {
        if (avcdec_pred16x16(s, y, pitch) != AVCDEC_OK)
            return AVCDEC_FAIL;
        avcdec_add_residual_luma(s, y, pitch);
    } else {
        for (int32_t i = 0; i < 16; ++i) {
            // Decoding order: 8x8 blocks in raster order, 4x4 blocks in raster order inside each.
            const int32_t bx = ((i >> 2) & 1) * 2 + (i & 1);
            const int32_t by = (i >> 3) * 2 + ((i >> 1) & 1);
            uint8_t* d = y + by * 4 * pitch + bx * 4;
            if (avcdec_predict_intra4x4(s, bx, by, d) != AVCDEC_OK)
                return AVCDEC_FAIL;
            const int32_t blk = by * 4 + bx;
            if (s->coded_mask & (1u << blk)) {
                int16_t* c = s->coeff + blk * 16;
                s->dsp.residual.idct4x4_add(c, d, pitch);
            }
        }
    }
    const int32_t cpitch = pitch / 2;
    const int32_t coff = s->mb_y * 8 * cpitch + s->mb_x * 8;
    uint8_t* u = pic->u + coff;
    uint8_t* v = pic->v + coff;
    if (avcdec_pred_chroma(s, u, cpitch) != AVCDEC_OK || avcdec_pred_chroma(s, v, cpitch) != AVCDEC_OK)
        return AVCDEC_FAIL;
    avcdec_add_residual_chroma(s, u, v, cpitch);
    return AVCDEC_OK;
}

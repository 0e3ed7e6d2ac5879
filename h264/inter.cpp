// Inter prediction: motion vector prediction and motion compensation from list 0.
//
// Frames have no border: a block whose filter taps would leave the picture is first copied into
// a scratch area with its coordinates clamped to the picture.

#include <utility>

#include "h264/avc_internal.h"

namespace {

constexpr int32_t kUnavailable = -2;

// Motion data around the current macroblock: position (x, y) for x = -1..4, y = -1..3.
struct MvCache {
    int32_t ref[5 * 6];
    int32_t mvx[5 * 6];
    int32_t mvy[5 * 6];
    static int32_t at(int32_t x, int32_t y) { return (y + 1) * 6 + (x + 1); }
};

inline void load_neighbour(MvCache& c, int32_t pos, const AvcMacroblock* mb, int32_t blk)
{
    if (!mb) {
        c.ref[pos] = kUnavailable;
        c.mvx[pos] = 0;
        c.mvy[pos] = 0;
    } else if (mb->is_intra) {
        c.ref[pos] = -1;
        c.mvx[pos] = 0;
        c.mvy[pos] = 0;
    } else {
        c.ref[pos] = mb->ref_idx[((blk >> 3) << 1) | ((blk & 3) >> 1)];
        c.mvx[pos] = mb->mv[blk][0];
        c.mvy[pos] = mb->mv[blk][1];
    }
}

// Loads the neighbours' motion for a macroblock of several partitions; the positions inside
// the macroblock and to its right start unavailable (not decoded yet).
void fill_cache(const AvcStream* s, MvCache& c)
{
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) {
            const int32_t pos = MvCache::at(x, y);
            c.ref[pos] = kUnavailable;
            c.mvx[pos] = 0;
            c.mvy[pos] = 0;
        }
    for (int32_t x = 0; x < 4; ++x)
        load_neighbour(c, MvCache::at(x, -1), s->mb_b, 12 + x);
    for (int32_t y = 0; y < 4; ++y)
        load_neighbour(c, MvCache::at(-1, y), s->mb_a, y * 4 + 3);
    load_neighbour(c, MvCache::at(4, -1), s->mb_c, 12);
    load_neighbour(c, MvCache::at(-1, -1), s->mb_d, 15);
}

inline int32_t median3(int32_t a, int32_t b, int32_t c)
{
    int32_t mx = a > b ? a : b;
    int32_t mn = a < b ? a : b;
    return c > mx ? mx : (c < mn ? mn : c);
}

// The motion of one neighbouring 4x4 block.
struct Neighbour {
    int32_t ref, mvx, mvy;
};

// The rule of the three neighbours A, B and C: A alone when only A exists, the one with the
// same reference when exactly one has it, else the median of each component.
inline void median_rule(const Neighbour& a, const Neighbour& b, const Neighbour& c, int32_t ref, int32_t& px,
                        int32_t& py)
{
    if (b.ref == kUnavailable && c.ref == kUnavailable && a.ref != kUnavailable) {
        px = a.mvx;
        py = a.mvy;
        return;
    }
    const int32_t matches = (a.ref == ref) + (b.ref == ref) + (c.ref == ref);
    if (matches == 1) {
        const Neighbour& m = a.ref == ref ? a : (b.ref == ref ? b : c);
        px = m.mvx;
        py = m.mvy;
        return;
    }
    px = median3(a.mvx, b.mvx, c.mvx);
    py = median3(a.mvy, b.mvy, c.mvy);
}

// Predicted vector of a partition at (x, y), w x h in 4x4 blocks. shape: 0 other, 1 16x8, 2 8x16.
void predict_mv(const MvCache& c, int32_t x, int32_t y, int32_t w, int32_t ref, int32_t shape, int32_t& px, int32_t& py)
{
    const int32_t a = MvCache::at(x - 1, y);
    const int32_t b = MvCache::at(x, y - 1);
    int32_t cc = MvCache::at(x + w, y - 1);
    if (c.ref[cc] == kUnavailable)
        cc = MvCache::at(x - 1, y - 1);
    if (shape == 1) {
        if (y == 0 && c.ref[b] == ref) {
            px = c.mvx[b];
            py = c.mvy[b];
            return;
        }
        if (y != 0 && c.ref[a] == ref) {
            px = c.mvx[a];
            py = c.mvy[a];
            return;
        }
    } else if (shape == 2) {
        if (x == 0 && c.ref[a] == ref) {
            px = c.mvx[a];
            py = c.mvy[a];
            return;
        }
        if (x != 0 && c.ref[cc] == ref) {
            px = c.mvx[cc];
            py = c.mvy[cc];
            return;
        }
    }
    median_rule({c.ref[a], c.mvx[a], c.mvy[a]}, {c.ref[b], c.mvx[b], c.mvy[b]}, {c.ref[cc], c.mvx[cc], c.mvy[cc]}, ref,
                px, py);
}

inline Neighbour neighbour_of(const AvcMacroblock* mb, int32_t blk)
{
    if (!mb)
        return {kUnavailable, 0, 0};
    if (mb->is_intra)
        return {-1, 0, 0};
    return {mb->ref_idx[((blk >> 3) << 1) | ((blk & 3) >> 1)], mb->mv[blk][0], mb->mv[blk][1]};
}

// Predicted vector of a 16x16 partition: only the blocks left of, above, above right of and
// above left of the macroblock count, so they are read straight from the neighbours.
void predict_whole_mv(const AvcStream* s, int32_t ref, int32_t& px, int32_t& py)
{
    const Neighbour a = neighbour_of(s->mb_a, 3), b = neighbour_of(s->mb_b, 12);
    const Neighbour c = s->mb_c ? neighbour_of(s->mb_c, 12) : neighbour_of(s->mb_d, 15);
    median_rule(a, b, c, ref, px, py);
}

// The vector of P_Skip: zero at the picture's or slice's top or left edge, or when the block
// left or above stands still on reference 0; else the prediction for reference 0.
inline void skip_mv(const AvcStream* s, int32_t& mvx, int32_t& mvy)
{
    mvx = mvy = 0;
    const Neighbour a = neighbour_of(s->mb_a, 3), b = neighbour_of(s->mb_b, 12);
    const bool zero = !s->mb_a || !s->mb_b || (a.ref == 0 && a.mvx == 0 && a.mvy == 0) ||
                      (b.ref == 0 && b.mvx == 0 && b.mvy == 0);
    if (!zero)
        predict_whole_mv(s, 0, mvx, mvy);
}

// Vectors outside the 16-bit range a stream may carry are refused instead of wrapped.
inline bool store_mv(MvCache& c, AvcMacroblock* mb, int32_t x, int32_t y, int32_t w, int32_t h, int32_t ref,
                     int32_t mvx, int32_t mvy)
{
    if (mvx < -32768 || mvx > 32767 || mvy < -32768 || mvy > 32767)
        return false;
    if (w == 4 && h == 4) {  // the whole macroblock: no later partition reads the cache
        for (int32_t b = 0; b < 16; ++b) {
            mb->mv[b][0] = int16_t(mvx);
            mb->mv[b][1] = int16_t(mvy);
        }
        return true;
    }
    for (int32_t j = y; j < y + h; ++j)
        for (int32_t i = x; i < x + w; ++i) {
            const int32_t pos = MvCache::at(i, j);
            c.ref[pos] = ref;
            c.mvx[pos] = mvx;
            c.mvy[pos] = mvy;
            mb->mv[j * 4 + i][0] = int16_t(mvx);
            mb->mv[j * 4 + i][1] = int16_t(mvy);
        }
    return true;
}

}  // namespace

int32_t avcdec_predict_mvs(AvcStream* s)
{
    AvcMacroblock* mb = s->cur_mb;
    bool ok = true;
    MvCache c;
    switch (mb->mb_mode) {
    case kMbP16x16: {
        int32_t px, py;
        predict_whole_mv(s, mb->ref_idx[0], px, py);
        ok = store_mv(c, mb, 0, 0, 4, 4, mb->ref_idx[0], px + s->mvd[0][0], py + s->mvd[0][1]);
        break;
    }
    case kMbP16x8:
        fill_cache(s, c);
        for (int32_t p = 0; p < 2; ++p) {
            int32_t px, py;
            const int32_t ref = mb->ref_idx[p * 2];
            predict_mv(c, 0, p * 2, 4, ref, 1, px, py);
            ok = ok && store_mv(c, mb, 0, p * 2, 4, 2, ref, px + s->mvd[p][0], py + s->mvd[p][1]);
        }
        break;
    case kMbP8x16:
        fill_cache(s, c);
        for (int32_t p = 0; p < 2; ++p) {
            int32_t px, py;
            const int32_t ref = mb->ref_idx[p];
            predict_mv(c, p * 2, 0, 2, ref, 2, px, py);
            ok = ok && store_mv(c, mb, p * 2, 0, 2, 4, ref, px + s->mvd[p][0], py + s->mvd[p][1]);
        }
        break;
    default: {  // P_8x8, P_8x8ref0
        fill_cache(s, c);
        int32_t k = 0;
        for (int32_t b8 = 0; b8 < 4; ++b8) {
            const int32_t x0 = (b8 & 1) * 2, y0 = (b8 >> 1) * 2;
            const int32_t ref = mb->ref_idx[b8];
            const int32_t type = mb->sub_mb_type[b8];
            const int32_t sw = (type == 0 || type == 1) ? 2 : 1;
            const int32_t sh = (type == 0 || type == 2) ? 2 : 1;
            for (int32_t y = y0; y < y0 + 2; y += sh)
                for (int32_t x = x0; x < x0 + 2; x += sw, ++k) {
                    int32_t px, py;
                    predict_mv(c, x, y, sw, ref, 0, px, py);
                    ok = ok && store_mv(c, mb, x, y, sw, sh, ref, px + s->mvd[k][0], py + s->mvd[k][1]);
                }
        }
        break;
    }
    }
    return ok ? AVCDEC_OK : AVCDEC_FAIL;
}

namespace {

inline int32_t tap6(const uint8_t* p, int32_t step)
{
    return p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
}

template <int W>
void luma_h(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, int32_t h)
{
    for (int32_t y = 0; y < h; ++y, src += sp, dst += dp)
        for (int32_t x = 0; x < W; ++x)
            dst[x] = avcdec_clip1((tap6(src + x, 1) + 16) >> 5);
}

template <int W>
void luma_v(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, int32_t h)
{
    for (int32_t y = 0; y < h; ++y, src += sp, dst += dp)
        for (int32_t x = 0; x < W; ++x)
            dst[x] = avcdec_clip1((tap6(src + x, sp) + 16) >> 5);
}

template <int W>
void luma_hv(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, int32_t h)
{
    int16_t tmp[21 * 16];
    // Vertical 6-tap at full precision for columns x - 2 .. x + W + 2.
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src + y * sp - 2;
        int16_t* t = tmp + y * (W + 5);
        for (int32_t x = 0; x < W + 5; ++x)
            t[x] = int16_t(tap6(s + x, sp));
    }
    for (int32_t y = 0; y < h; ++y, dst += dp) {
        const int16_t* t = tmp + y * (W + 5) + 2;
        for (int32_t x = 0; x < W; ++x) {
            const int32_t v = t[x - 2] - 5 * t[x - 1] + 20 * t[x] + 20 * t[x + 1] - 5 * t[x + 2] + t[x + 3];
            dst[x] = avcdec_clip1((v + 512) >> 10);
        }
    }
}

template <int W>
void copy_block(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, int32_t h)
{
    for (int32_t y = 0; y < h; ++y, src += sp, dst += dp)
        memcpy(dst, src, W);
}

template <int W>
void average_into(uint8_t* dst, int32_t dp, const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp, int32_t h)
{
    for (int32_t y = 0; y < h; ++y, dst += dp, a += ap, b += bp)
        for (int32_t x = 0; x < W; ++x)
            dst[x] = uint8_t((a[x] + b[x] + 1) >> 1);
}

template <int W>
void mc_luma_fraction(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, int32_t h, int32_t dx, int32_t dy)
{
    uint8_t t1[16 * 16], t2[16 * 16];
    switch (dy * 4 + dx) {
    case 0:
        copy_block<W>(src, sp, dst, dp, h);
        break;
    case 1:  // a
        luma_h<W>(src, sp, t1, 16, h);
        average_into<W>(dst, dp, src, sp, t1, 16, h);
        break;
    case 2:  // b
        luma_h<W>(src, sp, dst, dp, h);
        break;
    case 3:  // c
        luma_h<W>(src, sp, t1, 16, h);
        average_into<W>(dst, dp, src + 1, sp, t1, 16, h);
        break;
    case 4:  // d
        luma_v<W>(src, sp, t1, 16, h);
        average_into<W>(dst, dp, src, sp, t1, 16, h);
        break;
    case 8:  // h
        luma_v<W>(src, sp, dst, dp, h);
        break;
    case 12:  // n
        luma_v<W>(src, sp, t1, 16, h);
        average_into<W>(dst, dp, src + sp, sp, t1, 16, h);
        break;
    case 10:  // j
        luma_hv<W>(src, sp, dst, dp, h);
        break;
    case 6:  // f: b and j
        luma_h<W>(src, sp, t1, 16, h);
        luma_hv<W>(src, sp, t2, 16, h);
        average_into<W>(dst, dp, t1, 16, t2, 16, h);
        break;
    case 14:  // q: s and j
        luma_h<W>(src + sp, sp, t1, 16, h);
        luma_hv<W>(src, sp, t2, 16, h);
        average_into<W>(dst, dp, t1, 16, t2, 16, h);
        break;
    case 9:  // i: h and j
        luma_v<W>(src, sp, t1, 16, h);
        luma_hv<W>(src, sp, t2, 16, h);
        average_into<W>(dst, dp, t1, 16, t2, 16, h);
        break;
    case 11:  // k: m and j
        luma_v<W>(src + 1, sp, t1, 16, h);
        luma_hv<W>(src, sp, t2, 16, h);
        average_into<W>(dst, dp, t1, 16, t2, 16, h);
        break;
    case 5:  // e: b and h
        luma_h<W>(src, sp, t1, 16, h);
        luma_v<W>(src, sp, t2, 16, h);
        average_into<W>(dst, dp, t1, 16, t2, 16, h);
        break;
    case 7:  // g: b and m
        luma_h<W>(src, sp, t1, 16, h);
        luma_v<W>(src + 1, sp, t2, 16, h);
        average_into<W>(dst, dp, t1, 16, t2, 16, h);
        break;
    case 13:  // p: s and h
        luma_h<W>(src + sp, sp, t1, 16, h);
        luma_v<W>(src, sp, t2, 16, h);
        average_into<W>(dst, dp, t1, 16, t2, 16, h);
        break;
    case 15:  // r: s and m
        luma_h<W>(src + sp, sp, t1, 16, h);
        luma_v<W>(src + 1, sp, t2, 16, h);
        average_into<W>(dst, dp, t1, 16, t2, 16, h);
        break;
    default:
        break;
    }
}

// Copies a w x h area at (x, y) with every coordinate clamped into the plane.
void avcdec_copy_clamped(const uint8_t* plane, int32_t pitch, int32_t width, int32_t height, int32_t x, int32_t y,
                         uint8_t* out, int32_t out_pitch, int32_t w, int32_t h)
{
    for (int32_t j = 0; j < h; ++j) {
        const int32_t yy = avcdec_clip3(0, height - 1, y + j);
        const uint8_t* row = plane + int64_t(yy) * pitch;
        for (int32_t i = 0; i < w; ++i)
            out[j * out_pitch + i] = row[avcdec_clip3(0, width - 1, x + i)];
    }
}

}  // namespace

// The plain whole-block predictions: every table entry and block function must match them.
void avcdec_mc_luma(const uint8_t* ref, int32_t pitch, int32_t width, int32_t height, int32_t x, int32_t y,
                    uint8_t* dst, int32_t dst_pitch, int32_t w, int32_t h)
{
    const int32_t ix = x >> 2, iy = y >> 2, dx = x & 3, dy = y & 3;
    uint8_t scratch[24 * 24];
    const uint8_t* src;
    int32_t sp;
    if (ix - 2 < 0 || iy - 2 < 0 || ix + w + 3 > width || iy + h + 3 > height) {
        avcdec_copy_clamped(ref, pitch, width, height, ix - 2, iy - 2, scratch, 24, w + 5, h + 5);
        src = scratch + 2 * 24 + 2;
        sp = 24;
    } else {
        src = ref + iy * pitch + ix;
        sp = pitch;
    }
    if (w == 16)
        mc_luma_fraction<16>(src, sp, dst, dst_pitch, h, dx, dy);
    else if (w == 8)
        mc_luma_fraction<8>(src, sp, dst, dst_pitch, h, dx, dy);
    else
        mc_luma_fraction<4>(src, sp, dst, dst_pitch, h, dx, dy);
}

namespace {

template <int W>
void chroma_block(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, int32_t h, int32_t xf, int32_t yf)
{
    if (!xf && !yf) {
        copy_block<W>(src, sp, dst, dp, h);
        return;
    }
    const int32_t a = (8 - xf) * (8 - yf), b = xf * (8 - yf), c = (8 - xf) * yf, d = xf * yf;
    for (int32_t y = 0; y < h; ++y, src += sp, dst += dp)
        for (int32_t x = 0; x < W; ++x)
            dst[x] = uint8_t((a * src[x] + b * src[x + 1] + c * src[x + sp] + d * src[x + sp + 1] + 32) >> 6);
}

}  // namespace

void avcdec_mc_chroma(const uint8_t* ref, int32_t pitch, int32_t width, int32_t height, int32_t x, int32_t y,
                      uint8_t* dst, int32_t dst_pitch, int32_t w, int32_t h)
{
    const int32_t ix = x >> 3, iy = y >> 3, xf = x & 7, yf = y & 7;
    uint8_t scratch[16 * 16];
    const uint8_t* src;
    int32_t sp;
    if (ix < 0 || iy < 0 || ix + w + 1 > width || iy + h + 1 > height) {
        avcdec_copy_clamped(ref, pitch, width, height, ix, iy, scratch, 16, w + 1, h + 1);
        src = scratch;
        sp = 16;
    } else {
        src = ref + iy * pitch + ix;
        sp = pitch;
    }
    if (w == 8)
        chroma_block<8>(src, sp, dst, dst_pitch, h, xf, yf);
    else if (w == 4)
        chroma_block<4>(src, sp, dst, dst_pitch, h, xf, yf);
    else
        chroma_block<2>(src, sp, dst, dst_pitch, h, xf, yf);
}

namespace {

// Plain kernels of the table: the same filters as above, one entry per position.
template <int W, int Pos>
void luma_c(uint8_t* dst, int32_t dst_pitch, const uint8_t* src, int32_t src_pitch, int32_t h)
{
    mc_luma_fraction<W>(src, src_pitch, dst, dst_pitch, h, Pos & 3, Pos >> 2);
}

template <int W, int... Pos>
void fill_luma_c(AvcLumaMcFn* row, std::integer_sequence<int, Pos...>)
{
    ((row[Pos] = luma_c<W, Pos>), ...);
}

// Reads the sample to the right only with a horizontal fraction and the row below only with a
// vertical one: the block function leaves the others out of its bounds check.
template <int W, bool FX, bool FY>
void chroma_plane_c(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, int32_t h, int32_t xf, int32_t yf)
{
    const int32_t a = (8 - xf) * (8 - yf), b = xf * (8 - yf), c = (8 - xf) * yf, d = xf * yf;
    for (int32_t y = 0; y < h; ++y, src += sp, dst += dp)
        for (int32_t x = 0; x < W; ++x) {
            int32_t v = a * src[x];
            if constexpr (FX)
                v += b * src[x + 1];
            if constexpr (FY)
                v += c * src[x + sp];
            if constexpr (FX && FY)
                v += d * src[x + sp + 1];
            dst[x] = uint8_t((v + 32) >> 6);
        }
}

template <int W, bool FX, bool FY>
void chroma_c(uint8_t* dst_u, uint8_t* dst_v, int32_t dst_pitch, const uint8_t* src_u, const uint8_t* src_v,
              int32_t src_pitch, int32_t h, int32_t xf, int32_t yf)
{
    chroma_plane_c<W, FX, FY>(src_u, src_pitch, dst_u, dst_pitch, h, xf, yf);
    chroma_plane_c<W, FX, FY>(src_v, src_pitch, dst_v, dst_pitch, h, xf, yf);
}

template <int W>
void fill_chroma_c(AvcChromaMcFn* row)
{
    row[0] = chroma_c<W, false, false>;
    row[1] = chroma_c<W, true, false>;
    row[2] = chroma_c<W, false, true>;
    row[3] = chroma_c<W, true, true>;
}

// avcdec_copy_clamped for the block functions: whole rows at a time, the parts left and right
// of the plane filled with its edge samples.
void copy_area_clamped(const uint8_t* plane, int32_t pitch, int32_t width, int32_t height, int32_t x, int32_t y,
                       uint8_t* out, int32_t out_pitch, int32_t w, int32_t h)
{
    const int32_t before = avcdec_clip3(0, w, -x);              // columns left of the plane
    const int32_t after = avcdec_clip3(before, w, width - x);   // first column right of it
    for (int32_t j = 0; j < h; ++j, out += out_pitch) {
        const uint8_t* row = plane + int64_t(avcdec_clip3(0, height - 1, y + j)) * pitch;
        memset(out, row[0], size_t(before));
        if (after > before)
            memcpy(out + before, row + x + before, size_t(after - before));
        memset(out + after, row[width - 1], size_t(w - after));
    }
}

constexpr int32_t kLumaScratchPitch = 32;
constexpr int32_t kChromaScratchPitch = 16;

// Blocks whose filters reach outside the picture, out of line: they are few, and the scratch
// blocks stay off the common path's stack.
__attribute__((noinline)) void luma_from_clamped_copy(AvcLumaMcFn kernel, const uint8_t* ref, int32_t pitch,
                                                      int32_t width, int32_t height, int32_t ix, int32_t iy,
                                                      uint8_t* dst, int32_t dst_pitch, int32_t w, int32_t h)
{
    alignas(16) uint8_t scratch[kLumaScratchPitch * 21];
    copy_area_clamped(ref, pitch, width, height, ix - 2, iy - 2, scratch, kLumaScratchPitch, w + 5, h + 5);
    kernel(dst, dst_pitch, scratch + 2 * kLumaScratchPitch + 2, kLumaScratchPitch, h);
}

__attribute__((noinline)) void chroma_from_clamped_copy(AvcChromaMcFn kernel, const uint8_t* ref_u,
                                                        const uint8_t* ref_v, int32_t pitch, int32_t width,
                                                        int32_t height, int32_t ix, int32_t iy, int32_t xf, int32_t yf,
                                                        uint8_t* dst_u, uint8_t* dst_v, int32_t dst_pitch, int32_t w,
                                                        int32_t h)
{
    alignas(16) uint8_t scratch_u[kChromaScratchPitch * 9], scratch_v[kChromaScratchPitch * 9];
    copy_area_clamped(ref_u, pitch, width, height, ix, iy, scratch_u, kChromaScratchPitch, w + 1, h + 1);
    copy_area_clamped(ref_v, pitch, width, height, ix, iy, scratch_v, kChromaScratchPitch, w + 1, h + 1);
    kernel(dst_u, dst_v, dst_pitch, scratch_u, scratch_v, kChromaScratchPitch, h, xf, yf);
}

inline void mc_luma(const AvcInterDsp* dsp, const uint8_t* ref, int32_t pitch, int32_t width, int32_t height,
                    int32_t x, int32_t y, uint8_t* dst, int32_t dst_pitch, int32_t w, int32_t h)
{
    const int32_t ix = x >> 2, iy = y >> 2, dx = x & 3, dy = y & 3;
    // The 6-tap filter reads two samples before the block and three after, in the directions
    // with a fraction only.
    const int32_t bx = dx ? 2 : 0, ax = dx ? 3 : 0, by = dy ? 2 : 0, ay = dy ? 3 : 0;
    const AvcLumaMcFn kernel = dsp->luma[w >> 3][dy * 4 + dx];
    if (ix - bx < 0 || iy - by < 0 || ix + w + ax > width || iy + h + ay > height)
        luma_from_clamped_copy(kernel, ref, pitch, width, height, ix, iy, dst, dst_pitch, w, h);
    else
        kernel(dst, dst_pitch, ref + int64_t(iy) * pitch + ix, pitch, h);
}

inline void mc_chroma(const AvcInterDsp* dsp, const uint8_t* ref_u, const uint8_t* ref_v, int32_t pitch,
                      int32_t width, int32_t height, int32_t x, int32_t y, uint8_t* dst_u, uint8_t* dst_v,
                      int32_t dst_pitch, int32_t w, int32_t h)
{
    const int32_t ix = x >> 3, iy = y >> 3, xf = x & 7, yf = y & 7;
    const int32_t fx = xf != 0, fy = yf != 0;
    const AvcChromaMcFn kernel = dsp->chroma[w >> 2][fy * 2 + fx];
    if (ix < 0 || iy < 0 || ix + w + fx > width || iy + h + fy > height) {
        chroma_from_clamped_copy(kernel, ref_u, ref_v, pitch, width, height, ix, iy, xf, yf, dst_u, dst_v, dst_pitch,
                                 w, h);
    } else {
        const int64_t offset = int64_t(iy) * pitch + ix;
        kernel(dst_u, dst_v, dst_pitch, ref_u + offset, ref_v + offset, pitch, h, xf, yf);
    }
}

}  // namespace

void avcdec_mc_luma_block(const AvcInterDsp* dsp, const uint8_t* ref, int32_t pitch, int32_t width, int32_t height,
                          int32_t x, int32_t y, uint8_t* dst, int32_t dst_pitch, int32_t w, int32_t h)
{
    mc_luma(dsp, ref, pitch, width, height, x, y, dst, dst_pitch, w, h);
}

void avcdec_mc_chroma_blocks(const AvcInterDsp* dsp, const uint8_t* ref_u, const uint8_t* ref_v, int32_t pitch,
                             int32_t width, int32_t height, int32_t x, int32_t y, uint8_t* dst_u, uint8_t* dst_v,
                             int32_t dst_pitch, int32_t w, int32_t h)
{
    mc_chroma(dsp, ref_u, ref_v, pitch, width, height, x, y, dst_u, dst_v, dst_pitch, w, h);
}

namespace {

void predict_partition(AvcStream* s, const AvcMacroblock* mb, int32_t x, int32_t y, int32_t w, int32_t h)
{
    const AvcPicture* ref = s->ref_list0[mb->ref_idx[(y >> 1) * 2 + (x >> 1)]];
    AvcPicture* cur = s->cur_pic;
    const int32_t blk = y * 4 + x;
    const int32_t mvx = mb->mv[blk][0], mvy = mb->mv[blk][1];
    const int32_t pitch = cur->pitch;
    const int32_t px = s->mb_x * 16 + x * 4, py = s->mb_y * 16 + y * 4;
    mc_luma(&s->dsp.inter, ref->y, pitch, cur->width, cur->height, px * 4 + mvx, py * 4 + mvy, cur->y + py * pitch + px,
            pitch, w * 4, h * 4);
    const int32_t cpitch = pitch / 2;
    const int32_t cx = px / 2, cy = py / 2;
    const int32_t coff = cy * cpitch + cx;
    mc_chroma(&s->dsp.inter, ref->u, ref->v, cpitch, cur->width / 2, cur->height / 2, cx * 8 + mvx, cy * 8 + mvy,
              cur->u + coff, cur->v + coff, cpitch, w * 2, h * 2);
}

// Macroblocks go left to right and a cache line holds four of them: fetch the reference lines
// the macroblock four places on will read (with this one's vector), a quarter of its rows each
// time, so that it does not wait for them.
void prefetch_reference(const AvcStream* s, const AvcMacroblock* mb)
{
    const AvcPicture* ref = s->ref_list0[mb->ref_idx[0]];
    const AvcPicture* cur = s->cur_pic;
    const int32_t quarter = s->mb_x & 3;
    const int32_t x = avcdec_clip3(0, cur->width - 1, s->mb_x * 16 + (mb->mv[0][0] >> 2) + 64);
    const int32_t y = s->mb_y * 16 + (mb->mv[0][1] >> 2) + quarter * 4;
    for (int32_t j = 0; j < 4; ++j)
        __builtin_prefetch(ref->y + int64_t(avcdec_clip3(0, cur->height - 1, y + j)) * cur->pitch + x);
    const int32_t cpitch = cur->pitch / 2;
    const int64_t c = int64_t(avcdec_clip3(0, cur->height / 2 - 1, y / 2)) * cpitch + x / 2;
    __builtin_prefetch(ref->u + c);
    __builtin_prefetch(ref->v + c);
    __builtin_prefetch(ref->u + c + cpitch);
    __builtin_prefetch(ref->v + c + cpitch);
}

}  // namespace

void avcdec_predict_inter(AvcStream* s)
{
    const AvcMacroblock* mb = s->cur_mb;
    prefetch_reference(s, mb);
    switch (mb->mb_mode) {
    case kMbP16x16:
        predict_partition(s, mb, 0, 0, 4, 4);
        break;
    case kMbP16x8:
        predict_partition(s, mb, 0, 0, 4, 2);
        predict_partition(s, mb, 0, 2, 4, 2);
        break;
    case kMbP8x16:
        predict_partition(s, mb, 0, 0, 2, 4);
        predict_partition(s, mb, 2, 0, 2, 4);
        break;
    default:
        for (int32_t b8 = 0; b8 < 4; ++b8) {
            const int32_t x0 = (b8 & 1) * 2, y0 = (b8 >> 1) * 2;
            const int32_t type = mb->sub_mb_type[b8];
            const int32_t sw = (type == 0 || type == 1) ? 2 : 1;
            const int32_t sh = (type == 0 || type == 2) ? 2 : 1;
            for (int32_t y = y0; y < y0 + 2; y += sh)
                for (int32_t x = x0; x < x0 + 2; x += sw)
                    predict_partition(s, mb, x, y, sw, sh);
        }
        break;
    }
}

// Most macroblocks of a moving picture are skipped: the path for them leaves out the choices
// by type and the residual. Their predicted vector is made of stored ones, so it is in range.
int32_t avcdec_reconstruct_skip_mb(AvcStream* s)
{
    AvcMacroblock* mb = s->cur_mb;
    int32_t mvx, mvy;
    skip_mv(s, mvx, mvy);
    for (int32_t b = 0; b < 16; ++b) {
        mb->mv[b][0] = int16_t(mvx);
        mb->mv[b][1] = int16_t(mvy);
    }
    prefetch_reference(s, mb);
    predict_partition(s, mb, 0, 0, 4, 4);
    return AVCDEC_OK;
}

int32_t avcdec_reconstruct_inter_mb(AvcStream* s)
{
    if (avcdec_predict_mvs(s) != AVCDEC_OK)
        return AVCDEC_FAIL;
    avcdec_predict_inter(s);
    AvcPicture* cur = s->cur_pic;
    const int32_t pitch = cur->pitch;
    avcdec_add_residual_luma(s, cur->y + s->mb_y * 16 * pitch + s->mb_x * 16, pitch);
    const int32_t cpitch = pitch / 2;
    const int32_t coff = s->mb_y * 8 * cpitch + s->mb_x * 8;
    avcdec_add_residual_chroma(s, cur->u + coff, cur->v + coff, cpitch);
    return AVCDEC_OK;
}

void avcdec_init_inter_dsp(AvcInterDsp* dsp, int32_t level)
{
    fill_luma_c<4>(dsp->luma[0], std::make_integer_sequence<int, 16>());
    fill_luma_c<8>(dsp->luma[1], std::make_integer_sequence<int, 16>());
    fill_luma_c<16>(dsp->luma[2], std::make_integer_sequence<int, 16>());
    fill_chroma_c<2>(dsp->chroma[0]);
    fill_chroma_c<4>(dsp->chroma[1]);
    fill_chroma_c<8>(dsp->chroma[2]);
#if defined(AVCDEC_INTER_X86)
    if (level >= AVCDEC_SIMD_SSE2)
        avcdec_init_mc_sse2(dsp);
    if (level >= AVCDEC_SIMD_SSSE3)
        avcdec_init_mc_ssse3(dsp);
    if (level >= AVCDEC_SIMD_AVX2)
        avcdec_init_mc_avx2(dsp);
#else
    (void)level;
#endif
}

// Vector intra prediction, SSE2. A 4x4 mode filters the whole edge at once, (a + 2b + c + 2) >> 2
// and (a + b + 1) >> 1 on 16 bytes, then takes each line of the block as four bytes of the
// result; the plane modes step a line of 16-bit lanes down the block. The neighbours are read
// one by one where they form a column, so nothing outside the available edge is touched.

#include "h264/residual_dsp.h"

#if AVCDEC_RESIDUAL_X86
#include <immintrin.h>

#include <cstring>

#include "h264/avcdec.h"

namespace {

inline __m128i load32(const uint8_t* p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline uint32_t word(__m128i v) { return uint32_t(_mm_cvtsi128_si32(v)); }

inline void put32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

template <int Offset>
inline void store_line(uint8_t* p, __m128i v)
{
    put32(p, word(_mm_srli_si128(v, Offset)));
}

// (l + 2c + r + 2) >> 2 in bytes: the floor of (l + r) / 2, then averaged with c rounding up.
inline __m128i avg3(__m128i l, __m128i c, __m128i r)
{
    const __m128i lr = _mm_sub_epi8(_mm_avg_epu8(l, r), _mm_and_si128(_mm_xor_si128(l, r), _mm_set1_epi8(1)));
    return _mm_avg_epu8(lr, c);
}

// Byte k of the result filters bytes k, k + 1 and k + 2 of v.
inline __m128i avg3_run(__m128i v) { return avg3(v, _mm_srli_si128(v, 1), _mm_srli_si128(v, 2)); }
inline __m128i avg2_run(__m128i v) { return _mm_avg_epu8(v, _mm_srli_si128(v, 1)); }

inline uint32_t left4(const uint8_t* d, int32_t pitch)
{
    return uint32_t(d[-1]) | uint32_t(d[pitch - 1]) << 8 | uint32_t(d[2 * pitch - 1]) << 16 |
           uint32_t(d[3 * pitch - 1]) << 24;
}

// The row above as t0..t7 then t7 again; without the top-right samples t3 stands in for them.
inline __m128i top_run(const uint8_t* d, int32_t pitch, uint32_t avail)
{
    __m128i t;
    if (avail & kIntraAvailTopRight) {
        t = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d - pitch));
    } else {
        const uint32_t w = word(load32(d - pitch));
        t = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(w)), _mm_cvtsi32_si128(int32_t((w >> 24) * 0x01010101u)));
    }
    return _mm_or_si128(t, _mm_slli_si128(_mm_srli_si128(t, 7), 8));
}

// Left column bottom up, the corner, then the row above: l3 l2 l1 l0 tl t0 t1 t2 t3.
inline __m128i corner_run(const uint8_t* d, int32_t pitch)
{
    const uint32_t l = left4(d, pitch);
    const uint32_t up = __builtin_bswap32(l);
    const __m128i left_corner = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(up)), _mm_cvtsi32_si128(d[-pitch - 1]));
    return _mm_or_si128(left_corner, _mm_slli_si128(load32(d - pitch), 5));
}

void pred4x4_dc(uint8_t* d, int32_t pitch, uint32_t avail)
{
    uint32_t v = 128;
    const bool top = avail & kIntraAvailTop, left = avail & kIntraAvailLeft;
    const uint32_t st = top ? word(_mm_sad_epu8(load32(d - pitch), _mm_setzero_si128())) : 0;
    const uint32_t sl = left ? uint32_t(d[-1] + d[pitch - 1] + d[2 * pitch - 1] + d[3 * pitch - 1]) : 0;
    if (top && left)
        v = (st + sl + 4) >> 3;
    else if (top || left)
        v = (st + sl + 2) >> 2;
    v *= 0x01010101u;
    for (int32_t y = 0; y < 4; ++y)
        put32(d + y * pitch, v);
}

void pred4x4_diag_down_left(uint8_t* d, int32_t pitch, uint32_t avail)
{
    const __m128i r = avg3_run(top_run(d, pitch, avail));
    store_line<0>(d, r);
    store_line<1>(d + pitch, r);
    store_line<2>(d + 2 * pitch, r);
    store_line<3>(d + 3 * pitch, r);
}

void pred4x4_vertical_left(uint8_t* d, int32_t pitch, uint32_t avail)
{
    const __m128i t = top_run(d, pitch, avail);
    const __m128i a2 = avg2_run(t), a3 = avg3_run(t);
    store_line<0>(d, a2);
    store_line<0>(d + pitch, a3);
    store_line<1>(d + 2 * pitch, a2);
    store_line<1>(d + 3 * pitch, a3);
}

// With the corner run e (e4 the corner): a3 byte k filters e[k..k+2], a2 byte k averages e[k..k+1].

void pred4x4_diag_down_right(uint8_t* d, int32_t pitch, uint32_t)
{
    const __m128i a3 = avg3_run(corner_run(d, pitch));
    store_line<3>(d, a3);
    store_line<2>(d + pitch, a3);
    store_line<1>(d + 2 * pitch, a3);
    store_line<0>(d + 3 * pitch, a3);
}

void pred4x4_vertical_right(uint8_t* d, int32_t pitch, uint32_t)
{
    const __m128i e = corner_run(d, pitch);
    const __m128i a2 = avg2_run(e), a3 = avg3_run(e);
    store_line<4>(d, a2);
    store_line<3>(d + pitch, a3);
    // The lower lines repeat the upper ones a sample to the right, led by the left column.
    put32(d + 2 * pitch, (word(_mm_srli_si128(a2, 3)) & ~0xFFu) | (word(_mm_srli_si128(a3, 2)) & 0xFFu));
    put32(d + 3 * pitch, (word(_mm_srli_si128(a3, 2)) & ~0xFFu) | (word(_mm_srli_si128(a3, 1)) & 0xFFu));
}

void pred4x4_horizontal_down(uint8_t* d, int32_t pitch, uint32_t)
{
    const __m128i e = corner_run(d, pitch);
    const __m128i a3 = avg3_run(e);
    const __m128i i = _mm_unpacklo_epi8(avg2_run(e), a3);  // pairs (a2[k], a3[k])
    put32(d, (word(_mm_srli_si128(i, 6)) & 0xFFFFu) | (word(_mm_srli_si128(a3, 2)) & 0xFFFF0000u));
    store_line<4>(d + pitch, i);
    store_line<2>(d + 2 * pitch, i);
    store_line<0>(d + 3 * pitch, i);
}

void pred4x4_horizontal_up(uint8_t* d, int32_t pitch, uint32_t)
{
    // l0 l1 l2 l3 and l3 repeated: past the column every filter gives l3.
    const uint32_t l = left4(d, pitch);
    const __m128i run = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(l)), _mm_cvtsi32_si128(int32_t((l >> 24) * 0x01010101u)));
    const __m128i i = _mm_unpacklo_epi8(avg2_run(run), avg3_run(run));
    store_line<0>(d, i);
    store_line<2>(d + pitch, i);
    store_line<4>(d + 2 * pitch, i);
    store_line<6>(d + 3 * pitch, i);
}

// ---- 16x16 luma ----

inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

void pred16x16_vertical(uint8_t* d, int32_t pitch, uint32_t)
{
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d - pitch));
    for (int32_t y = 0; y < 16; ++y)
        store16(d + y * pitch, t);
}

void pred16x16_horizontal(uint8_t* d, int32_t pitch, uint32_t)
{
    for (int32_t y = 0; y < 16; ++y)
        store16(d + y * pitch, _mm_set1_epi8(char(d[y * pitch - 1])));
}

inline uint32_t sum_top16(const uint8_t* top)
{
    const __m128i s = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top)), _mm_setzero_si128());
    return word(_mm_add_epi32(s, _mm_srli_si128(s, 8)));
}

void pred16x16_dc(uint8_t* d, int32_t pitch, uint32_t avail)
{
    const bool top = avail & kIntraAvailTop, left = avail & kIntraAvailLeft;
    uint32_t sum = top ? sum_top16(d - pitch) : 0;
    if (left)
        for (int32_t y = 0; y < 16; ++y)
            sum += d[y * pitch - 1];
    uint32_t v = 128;
    if (top && left)
        v = (sum + 16) >> 5;
    else if (top || left)
        v = (sum + 8) >> 4;
    const __m128i fill = _mm_set1_epi8(char(v));
    for (int32_t y = 0; y < 16; ++y)
        store16(d + y * pitch, fill);
}

// The plane modes keep a + b * (x - xc) + c * (y - yc) + 16 per lane and add c a line; every value
// fits 16 bits for 8-bit samples.
inline __m128i plane_line(__m128i acc) { return _mm_srai_epi16(acc, 5); }

void pred16x16_plane(uint8_t* d, int32_t pitch, uint32_t)
{
    const auto [aa, bb, cc] = avcdec_plane_params<16>(d, pitch);
    const __m128i b = _mm_set1_epi16(int16_t(bb));
    const __m128i c = _mm_set1_epi16(int16_t(cc));
    __m128i lo = _mm_add_epi16(_mm_set1_epi16(int16_t(aa - 7 * cc + 16)),
                               _mm_mullo_epi16(b, _mm_setr_epi16(-7, -6, -5, -4, -3, -2, -1, 0)));
    __m128i hi = _mm_add_epi16(lo, _mm_slli_epi16(b, 3));
    for (int32_t y = 0; y < 16; ++y) {
        store16(d + y * pitch, _mm_packus_epi16(plane_line(lo), plane_line(hi)));
        lo = _mm_add_epi16(lo, c);
        hi = _mm_add_epi16(hi, c);
    }
}

// ---- 8x8 chroma ----

inline void put64(uint8_t* p, uint64_t v) { memcpy(p, &v, 8); }

void pred_chroma_dc(uint8_t* d, int32_t pitch, uint32_t avail)
{
    const bool top = avail & kIntraAvailTop, left = avail & kIntraAvailLeft;
    uint32_t st0 = 0, st1 = 0, sl0 = 0, sl1 = 0;
    if (top) {
        // The two halves of the row above summed apart.
        const __m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d - pitch));
        const __m128i halves = _mm_sad_epu8(_mm_unpacklo_epi32(t, _mm_setzero_si128()), _mm_setzero_si128());
        st0 = word(halves);
        st1 = word(_mm_srli_si128(halves, 8));
    }
    if (left) {
        for (int32_t y = 0; y < 4; ++y) {
            sl0 += d[y * pitch - 1];
            sl1 += d[(y + 4) * pitch - 1];
        }
    }
    // Each 4x4 block's DC: both edges for the diagonal blocks, the nearer edge first for the others.
    uint32_t dc00 = 128, dc01 = 128, dc10 = 128, dc11 = 128;
    if (top && left) {
        dc00 = (st0 + sl0 + 4) >> 3;
        dc01 = (st1 + 2) >> 2;
        dc10 = (sl1 + 2) >> 2;
        dc11 = (st1 + sl1 + 4) >> 3;
    } else if (top) {
        dc00 = dc10 = (st0 + 2) >> 2;
        dc01 = dc11 = (st1 + 2) >> 2;
    } else if (left) {
        dc00 = dc01 = (sl0 + 2) >> 2;
        dc10 = dc11 = (sl1 + 2) >> 2;
    }
    const uint64_t upper = uint64_t(dc00 * 0x01010101u) | uint64_t(dc01 * 0x01010101u) << 32;
    const uint64_t lower = uint64_t(dc10 * 0x01010101u) | uint64_t(dc11 * 0x01010101u) << 32;
    for (int32_t y = 0; y < 4; ++y) {
        put64(d + y * pitch, upper);
        put64(d + (y + 4) * pitch, lower);
    }
}

void pred_chroma_horizontal(uint8_t* d, int32_t pitch, uint32_t)
{
    for (int32_t y = 0; y < 8; ++y)
        put64(d + y * pitch, d[y * pitch - 1] * 0x0101010101010101ull);
}

void pred_chroma_vertical(uint8_t* d, int32_t pitch, uint32_t)
{
    const __m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d - pitch));
    for (int32_t y = 0; y < 8; ++y)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + y * pitch), t);
}

void pred_chroma_plane(uint8_t* d, int32_t pitch, uint32_t)
{
    const auto [aa, bb, cc] = avcdec_plane_params<8>(d, pitch);
    const __m128i c2 = _mm_set1_epi16(int16_t(2 * cc));
    // Two lines per register: line y in the lower half, y + 1 in the upper.
    __m128i acc = _mm_add_epi16(_mm_set1_epi16(int16_t(aa - 3 * cc + 16)),
                                _mm_mullo_epi16(_mm_set1_epi16(int16_t(bb)), _mm_setr_epi16(-3, -2, -1, 0, 1, 2, 3, 4)));
    __m128i next = _mm_add_epi16(acc, _mm_set1_epi16(int16_t(cc)));
    for (int32_t y = 0; y < 8; y += 2) {
        const __m128i out = _mm_packus_epi16(plane_line(acc), plane_line(next));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + y * pitch), out);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + (y + 1) * pitch), _mm_unpackhi_epi64(out, out));
        acc = _mm_add_epi16(acc, c2);
        next = _mm_add_epi16(next, c2);
    }
}

}  // namespace

void avcdec_init_intra_x86(AvcResidualDsp* dsp, int32_t level)
{
    if (level < AVCDEC_SIMD_SSE2)
        return;
    // Vertical and horizontal 4x4 are a copy and a fill either way: the plain ones stay.
    dsp->pred4x4[2] = pred4x4_dc;
    dsp->pred4x4[3] = pred4x4_diag_down_left;
    dsp->pred4x4[4] = pred4x4_diag_down_right;
    dsp->pred4x4[5] = pred4x4_vertical_right;
    dsp->pred4x4[6] = pred4x4_horizontal_down;
    dsp->pred4x4[7] = pred4x4_vertical_left;
    dsp->pred4x4[8] = pred4x4_horizontal_up;
    dsp->pred16x16[0] = pred16x16_vertical;
    dsp->pred16x16[1] = pred16x16_horizontal;
    dsp->pred16x16[2] = pred16x16_dc;
    dsp->pred16x16[3] = pred16x16_plane;
    dsp->pred_chroma[0] = pred_chroma_dc;
    dsp->pred_chroma[1] = pred_chroma_horizontal;
    dsp->pred_chroma[2] = pred_chroma_vertical;
    dsp->pred_chroma[3] = pred_chroma_plane;
}

#endif

// SSE2 motion compensation. Samples are widened to 16-bit lanes, eight to a register: one row
// of an 8-wide block or two rows of a 4-wide one. 16-wide luma blocks run as two 8-wide halves.
// Every load takes exactly the samples the filters need, so nothing past the block's reach is
// read.

#include "h264/inter_dsp.h"

#if defined(AVCDEC_INTER_X86)
#include <emmintrin.h>

#include <cstring>
#include <utility>

#include "h264/simd_io.h"

namespace {

using avcdec_simd::load2;
using avcdec_simd::load4;
using avcdec_simd::store2;
using avcdec_simd::store4;

// Eight samples of a W-wide block from p in the low half: one row (W 8) or rows p and p + pitch.
template <int W>
inline __m128i load8(const uint8_t* p, int32_t pitch)
{
    if constexpr (W == 8)
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    else
        return _mm_unpacklo_epi32(load4(p), load4(p + pitch));
}

template <int W>
inline void store8(uint8_t* p, int32_t pitch, __m128i v)
{
    if constexpr (W == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    } else {
        store4(p, v);
        store4(p + pitch, _mm_srli_si128(v, 4));
    }
}

inline __m128i widen(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }

// a - 5b + 20c + 20d - 5e + f of samples; fits 16 bits.
inline __m128i tap6(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f)
{
    __m128i t = _mm_sub_epi16(_mm_slli_epi16(_mm_add_epi16(c, d), 2), _mm_add_epi16(b, e));
    t = _mm_add_epi16(t, _mm_slli_epi16(t, 2));
    return _mm_add_epi16(t, _mm_add_epi16(a, f));
}

// Unrounded 6-tap sums of the eight samples at p, along `step` (1 across, pitch down).
template <int W>
inline __m128i taps(const uint8_t* p, int32_t pitch, int32_t step)
{
    return tap6(widen(load8<W>(p - 2 * step, pitch)), widen(load8<W>(p - step, pitch)), widen(load8<W>(p, pitch)),
                widen(load8<W>(p + step, pitch)), widen(load8<W>(p + 2 * step, pitch)),
                widen(load8<W>(p + 3 * step, pitch)));
}

// Half sample from a 6-tap sum, packed into the low eight bytes.
inline __m128i half(__m128i sum)
{
    const __m128i v = _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(16)), 5);
    return _mm_packus_epi16(v, v);
}

// The centre sample from 6-tap sums t0..t5 of the first pass, (a - 5b + 20c + 512) >> 10 with
// a = t0 + t5, b = t1 + t4, c = t2 + t3 in 16 bits: ((((a - b) >> 2) - b + c) >> 2) + c is the
// same sum divided by 16 and floored, then (+ 32) >> 6. The one step that can leave 16 bits
// saturates, and only where the result clips to 0 or 255 either way.
inline __m128i centre(__m128i t0, __m128i t1, __m128i t2, __m128i t3, __m128i t4, __m128i t5)
{
    const __m128i a = _mm_add_epi16(t0, t5), b = _mm_add_epi16(t1, t4), c = _mm_add_epi16(t2, t3);
    __m128i v = _mm_sub_epi16(_mm_srai_epi16(_mm_sub_epi16(a, b), 2), b);
    v = _mm_add_epi16(_mm_srai_epi16(_mm_adds_epi16(v, c), 2), c);
    return _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(32)), 6);
}

inline __m128i load16(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Positions with a half sample in both directions (f, i, j, k, q): horizontal sums of every row
// first, then the centre filter down them.
template <int W, int DX, int DY>
void luma_centre(uint8_t* dst, int32_t dp, const uint8_t* src, int32_t sp, int32_t h)
{
    constexpr int32_t kRows = 8 / W;
    alignas(16) int16_t sums[(16 + 5) * 8];
    for (int32_t i = 0; i < h + 5; ++i) {
        const __m128i t = taps<W>(src + (i - 2) * sp, 0, 1);  // pitch 0: a 4-wide row fills both halves
        if constexpr (W == 8)
            _mm_store_si128(reinterpret_cast<__m128i*>(sums + i * 8), t);
        else
            _mm_storel_epi64(reinterpret_cast<__m128i*>(sums + i * 4), t);
    }
    for (int32_t r = 0; r < h; r += kRows) {
        const int16_t* t = sums + r * W;  // W-sample rows lie back to back: eight lanes span kRows rows
        const __m128i v = centre(load16(t), load16(t + W), load16(t + 2 * W), load16(t + 3 * W),
                                 load16(t + 4 * W), load16(t + 5 * W));
        __m128i out = _mm_packus_epi16(v, v);
        if constexpr (DX == 2 && DY != 2)  // f, q: with the horizontal half sample above or below
            out = _mm_avg_epu8(out, half(load16(t + (2 + DY / 2) * W)));
        else if constexpr (DX != 2)  // i, k: with the vertical half sample left or right
            out = _mm_avg_epu8(out, half(taps<W>(src + r * sp + DX / 2, sp, sp)));
        store8<W>(dst + r * dp, dp, out);
    }
}

template <int W, int DX, int DY>
void luma_sse2(uint8_t* dst, int32_t dp, const uint8_t* src, int32_t sp, int32_t h)
{
    constexpr int32_t kRows = 8 / W;
    if constexpr ((DX == 2 && DY != 0) || (DY == 2 && DX != 0)) {
        luma_centre<W, DX, DY>(dst, dp, src, sp, h);
    } else {
        for (int32_t r = 0; r < h; r += kRows, src += kRows * sp, dst += kRows * dp) {
            __m128i out;
            if constexpr (DX == 0 && DY == 0) {
                out = load8<W>(src, sp);
            } else if constexpr (DY == 0) {
                out = half(taps<W>(src, sp, 1));
                if constexpr (DX != 2)
                    out = _mm_avg_epu8(out, load8<W>(src + DX / 2, sp));
            } else if constexpr (DX == 0) {
                out = half(taps<W>(src, sp, sp));
                if constexpr (DY != 2)
                    out = _mm_avg_epu8(out, load8<W>(src + DY / 2 * sp, sp));
            } else {  // e, g, p, r: the nearest horizontal and vertical half samples
                out = _mm_avg_epu8(half(taps<W>(src + DY / 2 * sp, sp, 1)), half(taps<W>(src + DX / 2, sp, sp)));
            }
            store8<W>(dst, dp, out);
        }
    }
}

template <int DX, int DY>
void luma16_sse2(uint8_t* dst, int32_t dp, const uint8_t* src, int32_t sp, int32_t h)
{
    if constexpr (DX == 0 && DY == 0) {
        for (int32_t r = 0; r < h; ++r, src += sp, dst += dp)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
    } else {
        luma_sse2<8, DX, DY>(dst, dp, src, sp, h);
        luma_sse2<8, DX, DY>(dst + 8, dp, src + 8, sp, h);
    }
}

template <int... Pos>
void fill_luma(AvcInterDsp* dsp, std::integer_sequence<int, Pos...>)
{
    ((dsp->luma[0][Pos] = luma_sse2<4, Pos & 3, Pos / 4>), ...);
    ((dsp->luma[1][Pos] = luma_sse2<8, Pos & 3, Pos / 4>), ...);
    ((dsp->luma[2][Pos] = luma16_sse2<Pos & 3, Pos / 4>), ...);
}

// Chroma: eight samples of both planes at a time. A 2-wide block takes rows r and r + 1 of U,
// then of V; a 4-wide one row r of U, then of V; an 8-wide one row r of a single plane (the
// kernel runs once per plane).
template <int W>
inline __m128i chroma_load(const uint8_t* u, const uint8_t* v, int32_t pitch)
{
    if constexpr (W == 8) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u));
    } else if constexpr (W == 4) {
        return _mm_unpacklo_epi32(load4(u), load4(v));
    } else {
        const int32_t lu = int32_t(load2(u) | load2(u + pitch) << 16), lv = int32_t(load2(v) | load2(v + pitch) << 16);
        return _mm_unpacklo_epi32(_mm_cvtsi32_si128(lu), _mm_cvtsi32_si128(lv));
    }
}

template <int W>
inline void chroma_store(uint8_t* u, uint8_t* v, int32_t pitch, __m128i x)
{
    if constexpr (W == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u), x);
    } else if constexpr (W == 4) {
        store4(u, x);
        store4(v, _mm_srli_si128(x, 4));
    } else {
        const uint32_t lu = uint32_t(_mm_cvtsi128_si32(x)), lv = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(x, 4)));
        store2(u, lu);
        store2(u + pitch, lu >> 16);
        store2(v, lv);
        store2(v + pitch, lv >> 16);
    }
}

template <int W, bool FX, bool FY>
void chroma_pass(uint8_t* du, uint8_t* dv, int32_t dp, const uint8_t* su, const uint8_t* sv, int32_t sp, int32_t h,
                 int32_t xf, int32_t yf)
{
    constexpr int32_t kRows = W == 2 ? 2 : 1;
    const __m128i a = _mm_set1_epi16(int16_t((8 - xf) * (8 - yf))), b = _mm_set1_epi16(int16_t(xf * (8 - yf)));
    const __m128i c = _mm_set1_epi16(int16_t((8 - xf) * yf)), d = _mm_set1_epi16(int16_t(xf * yf));
    for (int32_t r = 0; r < h; r += kRows, su += kRows * sp, sv += kRows * sp, du += kRows * dp, dv += kRows * dp) {
        __m128i out;
        if constexpr (!FX && !FY) {
            out = chroma_load<W>(su, sv, sp);
        } else {
            __m128i v = _mm_mullo_epi16(widen(chroma_load<W>(su, sv, sp)), a);
            if constexpr (FX)
                v = _mm_add_epi16(v, _mm_mullo_epi16(widen(chroma_load<W>(su + 1, sv + 1, sp)), b));
            if constexpr (FY)
                v = _mm_add_epi16(v, _mm_mullo_epi16(widen(chroma_load<W>(su + sp, sv + sp, sp)), c));
            if constexpr (FX && FY)
                v = _mm_add_epi16(v, _mm_mullo_epi16(widen(chroma_load<W>(su + sp + 1, sv + sp + 1, sp)), d));
            v = _mm_srli_epi16(_mm_add_epi16(v, _mm_set1_epi16(32)), 6);
            out = _mm_packus_epi16(v, v);
        }
        chroma_store<W>(du, dv, dp, out);
    }
}

template <int W, bool FX, bool FY>
void chroma_sse2(uint8_t* du, uint8_t* dv, int32_t dp, const uint8_t* su, const uint8_t* sv, int32_t sp, int32_t h,
                 int32_t xf, int32_t yf)
{
    if constexpr (W == 8) {
        chroma_pass<8, FX, FY>(du, du, dp, su, su, sp, h, xf, yf);
        chroma_pass<8, FX, FY>(dv, dv, dp, sv, sv, sp, h, xf, yf);
    } else {
        chroma_pass<W, FX, FY>(du, dv, dp, su, sv, sp, h, xf, yf);
    }
}

template <int W>
void fill_chroma(AvcChromaMcFn* row)
{
    row[0] = chroma_sse2<W, false, false>;
    row[1] = chroma_sse2<W, true, false>;
    row[2] = chroma_sse2<W, false, true>;
    row[3] = chroma_sse2<W, true, true>;
}

}  // namespace

void avcdec_init_mc_sse2(AvcInterDsp* dsp)
{
    fill_luma(dsp, std::make_integer_sequence<int, 16>());
    fill_chroma<2>(dsp->chroma[0]);
    fill_chroma<4>(dsp->chroma[1]);
    fill_chroma<8>(dsp->chroma[2]);
}

#endif

// SSSE3 motion compensation: pmaddubsw multiplies pairs of neighbouring samples by pairs of
// weights, so the 6-tap filter is three of them on interleaved samples (1, -5), (20, 20),
// (-5, 1), and a chroma sample one per row pair. 8- and 16-wide luma blocks and all chroma
// blocks; 4-wide luma stays with SSE2. Loads take exactly the samples the filters need.

#include "h264/inter_dsp.h"

#if defined(AVCDEC_INTER_X86)
#include <immintrin.h>

#include <cstring>
#include <utility>

#include "h264/simd_io.h"

#define AVCDEC_SSSE3 __attribute__((target("ssse3")))

namespace {

// --- luma ---

template <int W>
AVCDEC_SSSE3 inline __m128i load_row(const uint8_t* p)
{
    if constexpr (W == 16)
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    else
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

template <int W>
AVCDEC_SSSE3 inline void store_row(uint8_t* p, __m128i v)
{
    if constexpr (W == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// 6-tap sums of eight samples from their interleaved neighbour pairs (-2, -1), (0, 1), (2, 3).
AVCDEC_SSSE3 inline __m128i pair_taps(__m128i p01, __m128i p23, __m128i p45)
{
    const __m128i k01 = _mm_set1_epi16(int16_t(0xFB01)), k23 = _mm_set1_epi16(0x1414);
    const __m128i k45 = _mm_set1_epi16(int16_t(0x01FB));
    return _mm_add_epi16(_mm_add_epi16(_mm_maddubs_epi16(p01, k01), _mm_maddubs_epi16(p23, k23)),
                         _mm_maddubs_epi16(p45, k45));
}

// Unrounded 6-tap sums of the W samples at p along `step`: samples 0..7 in lo, 8..15 in hi.
template <int W>
AVCDEC_SSSE3 inline void taps(const uint8_t* p, int32_t step, __m128i& lo, __m128i& hi)
{
    const __m128i l0 = load_row<W>(p - 2 * step), l1 = load_row<W>(p - step), l2 = load_row<W>(p);
    const __m128i l3 = load_row<W>(p + step), l4 = load_row<W>(p + 2 * step), l5 = load_row<W>(p + 3 * step);
    lo = pair_taps(_mm_unpacklo_epi8(l0, l1), _mm_unpacklo_epi8(l2, l3), _mm_unpacklo_epi8(l4, l5));
    if constexpr (W == 16)
        hi = pair_taps(_mm_unpackhi_epi8(l0, l1), _mm_unpackhi_epi8(l2, l3), _mm_unpackhi_epi8(l4, l5));
    else
        hi = lo;
}

AVCDEC_SSSE3 inline __m128i round5(__m128i sum) { return _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(16)), 5); }

// W half samples at p along `step`, packed.
template <int W>
AVCDEC_SSSE3 inline __m128i half(const uint8_t* p, int32_t step)
{
    __m128i lo, hi;
    taps<W>(p, step, lo, hi);
    return _mm_packus_epi16(round5(lo), round5(hi));
}

// The centre filter over first-pass sums, as in the SSE2 file: the sum divided by 16 and
// floored in 16 bits, then (+ 32) >> 6; the saturating step only touches results that clip.
AVCDEC_SSSE3 inline __m128i centre(__m128i t0, __m128i t1, __m128i t2, __m128i t3, __m128i t4, __m128i t5)
{
    const __m128i a = _mm_add_epi16(t0, t5), b = _mm_add_epi16(t1, t4), c = _mm_add_epi16(t2, t3);
    __m128i v = _mm_sub_epi16(_mm_srai_epi16(_mm_sub_epi16(a, b), 2), b);
    v = _mm_add_epi16(_mm_srai_epi16(_mm_adds_epi16(v, c), 2), c);
    return _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(32)), 6);
}

AVCDEC_SSSE3 inline __m128i load_sums(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

AVCDEC_SSSE3 inline __m128i centre_at(const int16_t* t, int32_t pitch)
{
    return centre(load_sums(t), load_sums(t + pitch), load_sums(t + 2 * pitch), load_sums(t + 3 * pitch),
                  load_sums(t + 4 * pitch), load_sums(t + 5 * pitch));
}

// f, i, j, k, q: horizontal sums of rows -2 .. h + 2, then the centre filter down them.
template <int W, int DX, int DY>
AVCDEC_SSSE3 void luma_centre(uint8_t* dst, int32_t dp, const uint8_t* src, int32_t sp, int32_t h)
{
    alignas(16) int16_t sums[(16 + 5) * W];
    for (int32_t i = 0; i < h + 5; ++i) {
        __m128i lo, hi;
        taps<W>(src + (i - 2) * sp, 1, lo, hi);
        _mm_store_si128(reinterpret_cast<__m128i*>(sums + i * W), lo);
        if constexpr (W == 16)
            _mm_store_si128(reinterpret_cast<__m128i*>(sums + i * W + 8), hi);
    }
    for (int32_t r = 0; r < h; ++r, src += sp, dst += dp) {
        const int16_t* t = sums + r * W;
        const __m128i lo = centre_at(t, W);
        __m128i out = _mm_packus_epi16(lo, W == 16 ? centre_at(t + 8, W) : lo);
        if constexpr (DX == 2 && DY != 2) {  // f, q: with the horizontal half sample above or below
            const int16_t* b = t + (2 + DY / 2) * W;
            const __m128i b_lo = round5(load_sums(b));
            out = _mm_avg_epu8(out, _mm_packus_epi16(b_lo, W == 16 ? round5(load_sums(b + 8)) : b_lo));
        } else if constexpr (DX != 2) {  // i, k: with the vertical half sample left or right
            out = _mm_avg_epu8(out, half<W>(src + DX / 2, sp));
        }
        store_row<W>(dst, out);
    }
}

template <int W, int DX, int DY>
AVCDEC_SSSE3 void luma_ssse3(uint8_t* dst, int32_t dp, const uint8_t* src, int32_t sp, int32_t h)
{
    if constexpr ((DX == 2 && DY != 0) || (DY == 2 && DX != 0)) {
        luma_centre<W, DX, DY>(dst, dp, src, sp, h);
    } else {
        for (int32_t r = 0; r < h; ++r, src += sp, dst += dp) {
            __m128i out;
            if constexpr (DX == 0 && DY == 0) {
                out = load_row<W>(src);
            } else if constexpr (DY == 0) {
                out = half<W>(src, 1);
                if constexpr (DX != 2)
                    out = _mm_avg_epu8(out, load_row<W>(src + DX / 2));
            } else if constexpr (DX == 0) {
                out = half<W>(src, sp);
                if constexpr (DY != 2)
                    out = _mm_avg_epu8(out, load_row<W>(src + DY / 2 * sp));
            } else {  // e, g, p, r
                out = _mm_avg_epu8(half<W>(src + DY / 2 * sp, 1), half<W>(src + DX / 2, sp));
            }
            store_row<W>(dst, out);
        }
    }
}

template <int... Pos>
void fill_luma(AvcInterDsp* dsp, std::integer_sequence<int, Pos...>)
{
    ((dsp->luma[1][Pos] = luma_ssse3<8, Pos & 3, Pos / 4>), ...);
    ((dsp->luma[2][Pos] = luma_ssse3<16, Pos & 3, Pos / 4>), ...);
}

// --- chroma ---

using avcdec_simd::load2;
using avcdec_simd::load4;
using avcdec_simd::store2;
using avcdec_simd::store4;

// Eight samples of both planes: rows r and r + 1 of U then V (2 wide), row r of U then V
// (4 wide), row r of U and row r of V in the two halves (8 wide: sixteen samples).
template <int W>
AVCDEC_SSSE3 inline __m128i chroma_load(const uint8_t* u, const uint8_t* v, int32_t pitch)
{
    if constexpr (W == 8) {
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)));
    } else if constexpr (W == 4) {
        return _mm_unpacklo_epi32(load4(u), load4(v));
    } else {
        const int32_t lu = int32_t(load2(u) | load2(u + pitch) << 16), lv = int32_t(load2(v) | load2(v + pitch) << 16);
        return _mm_unpacklo_epi32(_mm_cvtsi32_si128(lu), _mm_cvtsi32_si128(lv));
    }
}

template <int W>
AVCDEC_SSSE3 inline void chroma_store(uint8_t* u, uint8_t* v, int32_t pitch, __m128i x)
{
    if constexpr (W == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u), x);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_srli_si128(x, 8));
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

// Weighted sums of a group and its neighbours `step` away: (w0 * near + w1 * far) per sample,
// the 8-wide group in two registers.
struct ChromaSums {
    __m128i a, b;
};

template <int W>
AVCDEC_SSSE3 inline ChromaSums chroma_pairs(const uint8_t* u, const uint8_t* v, int32_t pitch, int32_t step)
{
    const __m128i near = chroma_load<W>(u, v, pitch), far = chroma_load<W>(u + step, v + step, pitch);
    return {_mm_unpacklo_epi8(near, far), _mm_unpackhi_epi8(near, far)};
}

AVCDEC_SSSE3 inline ChromaSums weigh(const ChromaSums& p, __m128i k)
{
    return {_mm_maddubs_epi16(p.a, k), _mm_maddubs_epi16(p.b, k)};
}

template <int W>
AVCDEC_SSSE3 inline __m128i chroma_round(const ChromaSums& s)
{
    const __m128i bias = _mm_set1_epi16(32);
    const __m128i a = _mm_srli_epi16(_mm_add_epi16(s.a, bias), 6);
    // Below 8 wide the group is eight samples: only a holds results.
    return _mm_packus_epi16(a, W == 8 ? _mm_srli_epi16(_mm_add_epi16(s.b, bias), 6) : a);
}

inline __m128i weight_pair(int32_t near, int32_t far) { return _mm_set1_epi16(int16_t(far << 8 | near)); }

template <int W, bool FX, bool FY>
AVCDEC_SSSE3 void chroma_ssse3(uint8_t* du, uint8_t* dv, int32_t dp, const uint8_t* su, const uint8_t* sv, int32_t sp,
                               int32_t h, int32_t xf, int32_t yf)
{
    constexpr int32_t kRows = W == 2 ? 2 : 1;
    if constexpr (!FX && !FY) {
        for (int32_t r = 0; r < h; r += kRows, su += kRows * sp, sv += kRows * sp, du += kRows * dp, dv += kRows * dp)
            chroma_store<W>(du, dv, dp, chroma_load<W>(su, sv, sp));
    } else if constexpr (!FX || !FY) {
        // One fraction: ((8 - f) A + f B + 4) >> 3 is the general sum with weights 8 (8 - f), 8 f.
        const int32_t f = FX ? xf : yf, step = FX ? 1 : sp;
        const __m128i k = weight_pair(8 * (8 - f), 8 * f);
        for (int32_t r = 0; r < h; r += kRows, su += kRows * sp, sv += kRows * sp, du += kRows * dp, dv += kRows * dp)
            chroma_store<W>(du, dv, dp, chroma_round<W>(weigh(chroma_pairs<W>(su, sv, sp, step), k)));
    } else {
        const __m128i kab = weight_pair((8 - xf) * (8 - yf), xf * (8 - yf)), kcd = weight_pair((8 - xf) * yf, xf * yf);
        // With one row per group the next group's upper rows are this one's lower rows.
        ChromaSums top = chroma_pairs<W>(su, sv, sp, 1);
        for (int32_t r = 0; r < h; r += kRows, su += kRows * sp, sv += kRows * sp, du += kRows * dp, dv += kRows * dp) {
            if constexpr (kRows == 2)
                top = chroma_pairs<W>(su, sv, sp, 1);
            const ChromaSums bottom = chroma_pairs<W>(su + sp, sv + sp, sp, 1);
            const ChromaSums t = weigh(top, kab), b = weigh(bottom, kcd);
            chroma_store<W>(du, dv, dp, chroma_round<W>({_mm_add_epi16(t.a, b.a), _mm_add_epi16(t.b, b.b)}));
            top = bottom;
        }
    }
}

template <int W>
void fill_chroma(AvcChromaMcFn* row)
{
    row[0] = chroma_ssse3<W, false, false>;
    row[1] = chroma_ssse3<W, true, false>;
    row[2] = chroma_ssse3<W, false, true>;
    row[3] = chroma_ssse3<W, true, true>;
}

}  // namespace

void avcdec_init_mc_ssse3(AvcInterDsp* dsp)
{
    fill_luma(dsp, std::make_integer_sequence<int, 16>());
    fill_chroma<2>(dsp->chroma[0]);
    fill_chroma<4>(dsp->chroma[1]);
    fill_chroma<8>(dsp->chroma[2]);
}

#endif

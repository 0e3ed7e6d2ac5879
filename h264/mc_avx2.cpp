// AVX2 motion compensation for 16-wide luma blocks: two rows at a time, row r in the low lane
// and row r + 1 in the high one, so the in-lane unpacks and packs of the SSSE3 filter need no
// lane crossing. Narrower blocks keep the SSSE3 kernels.

#include "h264/inter_dsp.h"

#if defined(AVCDEC_INTER_X86)
#include <immintrin.h>

#include <utility>

#define AVCDEC_AVX2 __attribute__((target("avx2")))

namespace {

// Rows p and p + pitch (pitch 0: the one row in both lanes).
AVCDEC_AVX2 inline __m256i load_rows(const uint8_t* p, int32_t pitch)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(a), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pitch)), 1);
}

AVCDEC_AVX2 inline void store_rows(uint8_t* p, int32_t pitch, __m256i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + pitch), _mm256_extracti128_si256(v, 1));
}

AVCDEC_AVX2 inline __m256i pair_taps(__m256i p01, __m256i p23, __m256i p45)
{
    const __m256i k01 = _mm256_set1_epi16(int16_t(0xFB01)), k23 = _mm256_set1_epi16(0x1414);
    const __m256i k45 = _mm256_set1_epi16(int16_t(0x01FB));
    return _mm256_add_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(p01, k01), _mm256_maddubs_epi16(p23, k23)),
                            _mm256_maddubs_epi16(p45, k45));
}

// Unrounded 6-tap sums along `step` of rows p and p + pitch: samples 0..7 of each row in lo,
// 8..15 in hi.
AVCDEC_AVX2 inline void taps(const uint8_t* p, int32_t pitch, int32_t step, __m256i& lo, __m256i& hi)
{
    const __m256i l0 = load_rows(p - 2 * step, pitch), l1 = load_rows(p - step, pitch), l2 = load_rows(p, pitch);
    const __m256i l3 = load_rows(p + step, pitch), l4 = load_rows(p + 2 * step, pitch);
    const __m256i l5 = load_rows(p + 3 * step, pitch);
    lo = pair_taps(_mm256_unpacklo_epi8(l0, l1), _mm256_unpacklo_epi8(l2, l3), _mm256_unpacklo_epi8(l4, l5));
    hi = pair_taps(_mm256_unpackhi_epi8(l0, l1), _mm256_unpackhi_epi8(l2, l3), _mm256_unpackhi_epi8(l4, l5));
}

AVCDEC_AVX2 inline __m256i round5(__m256i sum)
{
    return _mm256_srai_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(16)), 5);
}

// Half samples of rows p and p + pitch, packed back into one row per lane.
AVCDEC_AVX2 inline __m256i half(const uint8_t* p, int32_t pitch, int32_t step)
{
    __m256i lo, hi;
    taps(p, pitch, step, lo, hi);
    return _mm256_packus_epi16(round5(lo), round5(hi));
}

AVCDEC_AVX2 inline __m256i at(const int16_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }

// The centre filter of the SSE2 file on sixteen sums of one row.
AVCDEC_AVX2 inline __m256i centre(const int16_t* t)
{
    const __m256i a = _mm256_add_epi16(at(t), at(t + 5 * 16)), b = _mm256_add_epi16(at(t + 16), at(t + 4 * 16));
    const __m256i c = _mm256_add_epi16(at(t + 2 * 16), at(t + 3 * 16));
    __m256i v = _mm256_sub_epi16(_mm256_srai_epi16(_mm256_sub_epi16(a, b), 2), b);
    v = _mm256_add_epi16(_mm256_srai_epi16(_mm256_adds_epi16(v, c), 2), c);
    return _mm256_srai_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(32)), 6);
}

// Two rows of sixteen 16-bit results packed to bytes, row by lane.
AVCDEC_AVX2 inline __m256i pack_rows(__m256i r0, __m256i r1)
{
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(r0, r1), 0xD8);
}

template <int DX, int DY>
AVCDEC_AVX2 void luma_centre(uint8_t* dst, int32_t dp, const uint8_t* src, int32_t sp, int32_t h)
{
    alignas(32) int16_t sums[(16 + 5) * 16];
    __m256i lo, hi;
    for (int32_t i = 0; i + 1 < h + 5; i += 2) {
        taps(src + (i - 2) * sp, sp, 1, lo, hi);
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums + i * 16), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums + (i + 1) * 16), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    taps(src + (h + 2) * sp, 0, 1, lo, hi);  // h + 5 rows: the last one alone
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums + (h + 4) * 16), _mm256_permute2x128_si256(lo, hi, 0x20));
    for (int32_t r = 0; r < h; r += 2, src += 2 * sp, dst += 2 * dp) {
        const int16_t* t = sums + r * 16;
        __m256i out = pack_rows(centre(t), centre(t + 16));
        if constexpr (DX == 2 && DY != 2) {  // f, q: with the horizontal half sample above or below
            const int16_t* b = t + (2 + DY / 2) * 16;
            out = _mm256_avg_epu8(out, pack_rows(round5(at(b)), round5(at(b + 16))));
        } else if constexpr (DX != 2) {  // i, k: with the vertical half sample left or right
            out = _mm256_avg_epu8(out, half(src + DX / 2, sp, sp));
        }
        store_rows(dst, dp, out);
    }
}

template <int DX, int DY>
AVCDEC_AVX2 void luma16_avx2(uint8_t* dst, int32_t dp, const uint8_t* src, int32_t sp, int32_t h)
{
    if constexpr ((DX == 2 && DY != 0) || (DY == 2 && DX != 0)) {
        luma_centre<DX, DY>(dst, dp, src, sp, h);
    } else {
        for (int32_t r = 0; r < h; r += 2, src += 2 * sp, dst += 2 * dp) {
            __m256i out;
            if constexpr (DX == 0 && DY == 0) {
                out = load_rows(src, sp);
            } else if constexpr (DY == 0) {
                out = half(src, sp, 1);
                if constexpr (DX != 2)
                    out = _mm256_avg_epu8(out, load_rows(src + DX / 2, sp));
            } else if constexpr (DX == 0) {
                out = half(src, sp, sp);
                if constexpr (DY != 2)
                    out = _mm256_avg_epu8(out, load_rows(src + DY / 2 * sp, sp));
            } else {  // e, g, p, r
                out = _mm256_avg_epu8(half(src + DY / 2 * sp, sp, 1), half(src + DX / 2, sp, sp));
            }
            store_rows(dst, dp, out);
        }
    }
}

template <int... Pos>
void fill_luma(AvcInterDsp* dsp, std::integer_sequence<int, Pos...>)
{
    ((dsp->luma[2][Pos] = luma16_avx2<Pos & 3, Pos / 4>), ...);
}

}  // namespace

void avcdec_init_mc_avx2(AvcInterDsp* dsp)
{
    fill_luma(dsp, std::make_integer_sequence<int, 16>());
}

#endif

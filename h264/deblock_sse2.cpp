// SSE2 luma edge filter: the 16 samples along an edge are filtered side by side, in two halves
// of eight 16-bit lanes. Vertical edges are transposed in and out.

#include "h264/avc_internal.h"
#include "h264/deblock_tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

inline __m128i abs_diff16(__m128i a, __m128i b)
{
    const __m128i d = _mm_sub_epi16(a, b);
    return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
}

inline __m128i select(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

inline __m128i clip3(__m128i lo, __m128i hi, __m128i v) { return _mm_min_epi16(_mm_max_epi16(v, lo), hi); }

// Eight lanes of one edge, samples widened to 16 bits; results written back into p and q.
struct Lanes {
    __m128i p[4], q[4];
};

void filter_lanes(Lanes& l, __m128i alpha, __m128i beta, __m128i tc0, __m128i active, __m128i strong)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i p0 = l.p[0], p1 = l.p[1], p2 = l.p[2], p3 = l.p[3];
    const __m128i q0 = l.q[0], q1 = l.q[1], q2 = l.q[2], q3 = l.q[3];
    const __m128i ad = abs_diff16(p0, q0);
    __m128i mask = _mm_and_si128(_mm_cmplt_epi16(ad, alpha),
                                 _mm_and_si128(_mm_cmplt_epi16(abs_diff16(p1, p0), beta),
                                               _mm_cmplt_epi16(abs_diff16(q1, q0), beta)));
    mask = _mm_and_si128(mask, active);
    if (_mm_movemask_epi8(mask) == 0)
        return;
    const __m128i ap_small = _mm_cmplt_epi16(abs_diff16(p2, p0), beta);
    const __m128i aq_small = _mm_cmplt_epi16(abs_diff16(q2, q0), beta);
    const __m128i one = _mm_set1_epi16(1), two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
    const __m128i max = _mm_set1_epi16(255);

    // bS below 4.
    const __m128i tc = _mm_sub_epi16(_mm_sub_epi16(tc0, ap_small), aq_small);  // masks are -1
    const __m128i ntc = _mm_sub_epi16(zero, tc);
    __m128i delta = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
    delta = clip3(ntc, tc, _mm_srai_epi16(_mm_add_epi16(delta, four), 3));
    const __m128i p0n = clip3(zero, max, _mm_add_epi16(p0, delta));
    const __m128i q0n = clip3(zero, max, _mm_sub_epi16(q0, delta));
    const __m128i avg = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p0, q0), one), 1);
    const __m128i ntc0 = _mm_sub_epi16(zero, tc0);
    const __m128i dp1 = clip3(ntc0, tc0, _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, avg), _mm_slli_epi16(p1, 1)), 1));
    const __m128i dq1 = clip3(ntc0, tc0, _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, avg), _mm_slli_epi16(q1, 1)), 1));
    const __m128i p1n = select(ap_small, _mm_add_epi16(p1, dp1), p1);
    const __m128i q1n = select(aq_small, _mm_add_epi16(q1, dq1), q1);

    // bS 4.
    const __m128i small_gap = _mm_cmplt_epi16(ad, _mm_add_epi16(_mm_srai_epi16(alpha, 2), two));
    const __m128i sp = _mm_and_si128(ap_small, small_gap);
    const __m128i sq = _mm_and_si128(aq_small, small_gap);
    const __m128i p0q0 = _mm_add_epi16(p0, q0);
    const __m128i p0s_strong = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(p2, _mm_slli_epi16(_mm_add_epi16(p1, p0q0), 1)), _mm_add_epi16(q1, four)), 3);
    const __m128i p0s_weak = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, two)), 2);
    const __m128i p1s = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p2, p1), _mm_add_epi16(p0q0, two)), 2);
    const __m128i p2s = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p3, 1), _mm_add_epi16(_mm_slli_epi16(p2, 1), p2)),
                      _mm_add_epi16(_mm_add_epi16(p1, p0q0), four)),
        3);
    const __m128i q0s_strong = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(q2, _mm_slli_epi16(_mm_add_epi16(q1, p0q0), 1)), _mm_add_epi16(p1, four)), 3);
    const __m128i q0s_weak = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), _mm_add_epi16(p1, two)), 2);
    const __m128i q1s = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(q2, q1), _mm_add_epi16(p0q0, two)), 2);
    const __m128i q2s = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q3, 1), _mm_add_epi16(_mm_slli_epi16(q2, 1), q2)),
                      _mm_add_epi16(_mm_add_epi16(q1, p0q0), four)),
        3);

    const __m128i ms = _mm_and_si128(mask, strong);
    const __m128i mn = _mm_andnot_si128(strong, mask);
    l.p[0] = select(ms, select(sp, p0s_strong, p0s_weak), select(mn, p0n, p0));
    l.p[1] = select(ms, select(sp, p1s, p1), select(mn, p1n, p1));
    l.p[2] = select(_mm_and_si128(ms, sp), p2s, p2);
    l.q[0] = select(ms, select(sq, q0s_strong, q0s_weak), select(mn, q0n, q0));
    l.q[1] = select(ms, select(sq, q1s, q1), select(mn, q1n, q1));
    l.q[2] = select(_mm_and_si128(ms, sq), q2s, q2);
}

// Rows of eight bytes p3 p2 p1 p0 q0 q1 q2 q3 of 16 lines, transposed into 8 rows of 16.
inline void transpose_in(const uint8_t* pix, int32_t pitch, __m128i out[8])
{
    __m128i r[16];
    for (int i = 0; i < 16; ++i)
        r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pix + i * pitch - 4));
    __m128i a[8], b[8], c[8];
    for (int i = 0; i < 8; ++i)
        a[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
    for (int i = 0; i < 4; ++i) {
        b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
        b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
    }
    for (int i = 0; i < 2; ++i) {
        c[4 * i + 0] = _mm_unpacklo_epi32(b[4 * i + 0], b[4 * i + 2]);
        c[4 * i + 1] = _mm_unpackhi_epi32(b[4 * i + 0], b[4 * i + 2]);
        c[4 * i + 2] = _mm_unpacklo_epi32(b[4 * i + 1], b[4 * i + 3]);
        c[4 * i + 3] = _mm_unpackhi_epi32(b[4 * i + 1], b[4 * i + 3]);
    }
    // c[0..3] hold columns 0-1, 2-3, 4-5, 6-7 of lines 0-7; c[4..7] the same of lines 8-15.
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = _mm_unpacklo_epi64(c[i], c[4 + i]);
        out[2 * i + 1] = _mm_unpackhi_epi64(c[i], c[4 + i]);
    }
}

inline void transpose_out(uint8_t* pix, int32_t pitch, const __m128i in[8])
{
    __m128i a[8], b[8], c[8];
    for (int i = 0; i < 4; ++i) {
        a[2 * i] = _mm_unpacklo_epi8(in[2 * i], in[2 * i + 1]);
        a[2 * i + 1] = _mm_unpackhi_epi8(in[2 * i], in[2 * i + 1]);
    }
    // a[2i] holds columns 2i, 2i+1 interleaved for lines 0-7, a[2i+1] for lines 8-15.
    for (int h = 0; h < 2; ++h) {
        b[4 * h + 0] = _mm_unpacklo_epi16(a[0 + h], a[2 + h]);
        b[4 * h + 1] = _mm_unpackhi_epi16(a[0 + h], a[2 + h]);
        b[4 * h + 2] = _mm_unpacklo_epi16(a[4 + h], a[6 + h]);
        b[4 * h + 3] = _mm_unpackhi_epi16(a[4 + h], a[6 + h]);
    }
    for (int h = 0; h < 2; ++h) {
        c[4 * h + 0] = _mm_unpacklo_epi32(b[4 * h + 0], b[4 * h + 2]);
        c[4 * h + 1] = _mm_unpackhi_epi32(b[4 * h + 0], b[4 * h + 2]);
        c[4 * h + 2] = _mm_unpacklo_epi32(b[4 * h + 1], b[4 * h + 3]);
        c[4 * h + 3] = _mm_unpackhi_epi32(b[4 * h + 1], b[4 * h + 3]);
    }
    for (int h = 0; h < 2; ++h)
        for (int i = 0; i < 4; ++i) {
            uint8_t* line = pix + (8 * h + 2 * i) * pitch - 4;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(line), c[4 * h + i]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(line + pitch), _mm_srli_si128(c[4 * h + i], 8));
        }
}

}  // namespace

void avcdec_filter_luma_edge_sse2(uint8_t* pix, int32_t across, int32_t along, const uint8_t bs[4], int32_t index_a,
                                  int32_t index_b)
{
    const int32_t alpha_v = kAlpha[index_a], beta_v = kBeta[index_b];
    if (!alpha_v || !beta_v)
        return;
    int16_t tc0_lanes[16], active_lanes[16], strong_lanes[16];
    for (int i = 0; i < 16; ++i) {
        const int32_t strength = bs[i >> 2];
        tc0_lanes[i] = int16_t(strength > 0 && strength < 4 ? kTc0[index_a][strength - 1] : 0);
        active_lanes[i] = int16_t(strength ? -1 : 0);
        strong_lanes[i] = int16_t(strength == 4 ? -1 : 0);
    }
    __m128i rows[8];  // p3 p2 p1 p0 q0 q1 q2 q3, 16 samples each
    if (along == 1) {
        for (int i = 0; i < 8; ++i)
            rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pix + (i - 4) * across));
    } else {
        transpose_in(pix, along, rows);
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha = _mm_set1_epi16(int16_t(alpha_v)), beta = _mm_set1_epi16(int16_t(beta_v));
    Lanes half[2];
    for (int h = 0; h < 2; ++h) {
        for (int i = 0; i < 4; ++i) {
            const __m128i p = rows[3 - i], q = rows[4 + i];
            half[h].p[i] = h ? _mm_unpackhi_epi8(p, zero) : _mm_unpacklo_epi8(p, zero);
            half[h].q[i] = h ? _mm_unpackhi_epi8(q, zero) : _mm_unpacklo_epi8(q, zero);
        }
        filter_lanes(half[h], alpha, beta, _mm_loadu_si128(reinterpret_cast<const __m128i*>(tc0_lanes + 8 * h)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(active_lanes + 8 * h)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(strong_lanes + 8 * h)));
    }
    for (int i = 0; i < 4; ++i) {
        rows[3 - i] = _mm_packus_epi16(half[0].p[i], half[1].p[i]);
        rows[4 + i] = _mm_packus_epi16(half[0].q[i], half[1].q[i]);
    }
    if (along == 1) {
        for (int i = 1; i < 7; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pix + (i - 4) * across), rows[i]);
    } else {
        transpose_out(pix, along, rows);
    }
}

#endif

void avcdec_init_deblock_dsp(AvcDeblockDsp* dsp, int32_t level)
{
    dsp->luma_edge = avcdec_filter_luma_edge_c;
#if defined(__SSE2__)
    if (level >= AVCDEC_SIMD_SSE2)
        dsp->luma_edge = avcdec_filter_luma_edge_sse2;
#else
    (void)level;
#endif
}

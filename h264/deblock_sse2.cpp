// SSE2 deblocking: a whole edge at a time in byte lanes (16 luma lines, or 8 U lines beside 8 V
// lines), with saturating arithmetic and averages corrected to the exact rounding. Vertical
// edges are filtered in a transposed copy of the macroblock, made and written back once.

#include "h264/avc_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline __m128i load16(const void* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(void* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline uint32_t load4(const void* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

inline __m128i ones8() { return _mm_set1_epi8(1); }

inline __m128i absdiff(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }

// All ones where v <= limit.
inline __m128i at_most(__m128i v, __m128i limit)
{
    return _mm_cmpeq_epi8(_mm_subs_epu8(v, limit), _mm_setzero_si128());
}

inline __m128i select(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// (a + b) >> 1.
inline __m128i avg_down(__m128i a, __m128i b)
{
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), ones8()));
}

// `approx` is the exact result or one above it; bit 0 of the exact result is bit `shift` of
// `sum` (the rounded sum, kept modulo 256 in each byte).
template <int shift>
inline __m128i fix_rounding(__m128i approx, __m128i sum)
{
    return _mm_sub_epi8(approx, _mm_and_si128(_mm_xor_si128(approx, _mm_srli_epi16(sum, shift)), ones8()));
}

// |p0 - q0| < alpha, |p1 - p0| < beta and |q1 - q0| < beta (limits passed less one).
inline __m128i edge_mask(__m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i alpha1, __m128i beta1)
{
    return _mm_and_si128(at_most(absdiff(p0, q0), alpha1),
                         _mm_and_si128(at_most(absdiff(p1, p0), beta1), at_most(absdiff(q1, q0), beta1)));
}

// p0 + delta and q0 - delta with delta = Clip3(-tc, tc, ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3), in
// bytes: the sum is built biased by 0xA1 from averages, then split into its two signs.
inline void filter_p0_q0(__m128i& p0, __m128i& q0, __m128i p1, __m128i q1, __m128i tc)
{
    const __m128i all = _mm_cmpeq_epi8(tc, tc);
    __m128i t = _mm_avg_epu8(_mm_xor_si128(q1, all), p1);                 // (p1 - q1 + 256) >> 1
    t = _mm_avg_epu8(t, _mm_set1_epi8(3));                               // ((p1 - q1) >> 2) + 66
    const __m128i odd = _mm_and_si128(_mm_xor_si128(p0, q0), ones8());
    const __m128i half = _mm_avg_epu8(_mm_xor_si128(p0, all), q0);        // (q0 - p0 + 256) >> 1
    t = _mm_adds_epu8(_mm_avg_epu8(t, odd), half);
    const __m128i bias = _mm_set1_epi8(char(0xA1));
    const __m128i neg = _mm_min_epu8(_mm_subs_epu8(bias, t), tc);
    const __m128i pos = _mm_min_epu8(_mm_subs_epu8(t, bias), tc);
    p0 = _mm_adds_epu8(_mm_subs_epu8(p0, neg), pos);
    q0 = _mm_adds_epu8(_mm_subs_epu8(q0, pos), neg);
}

// Luma edges work on r[0..7] = p3 p2 p1 p0 q0 q1 q2 q3, one line of the edge per lane.

// bS below 4; tc0 per lane, -1 in lanes left alone. Reads and writes r[1..6].
inline void luma_normal(__m128i* r, __m128i alpha1, __m128i beta1, __m128i tc0)
{
    const __m128i p2 = r[1], p1 = r[2], p0 = r[3], q0 = r[4], q1 = r[5], q2 = r[6];
    const __m128i mask =
        _mm_and_si128(edge_mask(p1, p0, q0, q1, alpha1, beta1), _mm_cmpgt_epi8(tc0, _mm_set1_epi8(-1)));
    if (!_mm_movemask_epi8(mask))
        return;
    const __m128i tcm = _mm_and_si128(tc0, mask);
    const __m128i ap = _mm_and_si128(at_most(absdiff(p2, p0), beta1), mask);
    const __m128i aq = _mm_and_si128(at_most(absdiff(q2, q0), beta1), mask);
    const __m128i tc = _mm_sub_epi8(_mm_sub_epi8(tcm, ap), aq);  // masks are -1
    // p1 + Clip3(-tC0, tC0, ((p2 + ((p0 + q0 + 1) >> 1)) >> 1) - p1), tC0 0 where p1 stays.
    const __m128i pq = _mm_avg_epu8(p0, q0);
    const __m128i tcp = _mm_and_si128(tcm, ap), tcq = _mm_and_si128(tcm, aq);
    const __m128i p1t = avg_down(p2, pq), q1t = avg_down(q2, pq);
    r[2] = _mm_min_epu8(_mm_max_epu8(p1t, _mm_subs_epu8(p1, tcp)), _mm_adds_epu8(p1, tcp));
    r[5] = _mm_min_epu8(_mm_max_epu8(q1t, _mm_subs_epu8(q1, tcq)), _mm_adds_epu8(q1, tcq));
    filter_p0_q0(r[3], r[4], p1, q1, tc);
}

// One side of the bS 4 filter: p2 p1 p0 from p3..p0 and q0 q1 (or the mirror).
inline void luma_strong_side(__m128i& p2, __m128i& p1, __m128i& p0, __m128i p3, __m128i q0, __m128i q1,
                             __m128i pq, __m128i strong, __m128i mask)
{
    const __m128i two = _mm_set1_epi8(2);
    const __m128i weak = _mm_avg_epu8(p1, avg_down(p0, q1));  // (2p1 + p0 + q1 + 2) >> 2, exact
    const __m128i sum = _mm_add_epi8(_mm_add_epi8(p2, p1), _mm_add_epi8(p0, q0));
    const __m128i p1s = fix_rounding<2>(_mm_avg_epu8(_mm_avg_epu8(p2, p1), pq), _mm_add_epi8(sum, two));
    const __m128i four = _mm_set1_epi8(4);
    const __m128i sum0 = _mm_add_epi8(_mm_sub_epi8(_mm_add_epi8(sum, sum), p2), _mm_add_epi8(q1, four));
    const __m128i p0s = fix_rounding<3>(_mm_avg_epu8(_mm_avg_epu8(avg_down(p2, q1), p1), pq), sum0);
    const __m128i p32 = _mm_add_epi8(p3, p2);
    const __m128i sum2 = _mm_add_epi8(_mm_add_epi8(p32, p32), _mm_add_epi8(sum, four));
    const __m128i p2s = fix_rounding<3>(_mm_avg_epu8(_mm_avg_epu8(p3, p2), p1s), sum2);
    p0 = select(strong, p0s, select(mask, weak, p0));
    p1 = select(strong, p1s, p1);
    p2 = select(strong, p2s, p2);
}

// bS 4; gap1 is (alpha >> 2) + 1.
inline void luma_strong(__m128i* r, __m128i alpha1, __m128i beta1, __m128i gap1)
{
    const __m128i p3 = r[0], p2 = r[1], p1 = r[2], p0 = r[3], q0 = r[4], q1 = r[5], q2 = r[6], q3 = r[7];
    const __m128i mask = edge_mask(p1, p0, q0, q1, alpha1, beta1);
    if (!_mm_movemask_epi8(mask))
        return;
    const __m128i small_gap = _mm_and_si128(at_most(absdiff(p0, q0), gap1), mask);
    const __m128i sp = _mm_and_si128(at_most(absdiff(p2, p0), beta1), small_gap);
    const __m128i sq = _mm_and_si128(at_most(absdiff(q2, q0), beta1), small_gap);
    const __m128i pq = _mm_avg_epu8(p0, q0);
    luma_strong_side(r[1], r[2], r[3], p3, q0, q1, pq, sp, mask);
    luma_strong_side(r[6], r[5], r[4], q3, p0, p1, pq, sq, mask);
}

// tC0 of four groups spread over the lanes: four lines each for luma, two (of U and of V) for chroma.
inline __m128i spread_luma(const int8_t tc0[4])
{
    __m128i t = _mm_cvtsi32_si128(int32_t(load4(tc0)));
    t = _mm_unpacklo_epi8(t, t);
    return _mm_unpacklo_epi16(t, t);
}

inline __m128i spread_chroma(const int8_t tc0[4])
{
    __m128i t = _mm_cvtsi32_si128(int32_t(load4(tc0)));
    t = _mm_unpacklo_epi8(t, t);
    return _mm_unpacklo_epi64(t, t);
}

inline void filter_luma(__m128i* r, const AvcEdgeParams& e)
{
    const __m128i alpha1 = _mm_set1_epi8(char(e.alpha - 1)), beta1 = _mm_set1_epi8(char(e.beta - 1));
    if (e.strong)
        luma_strong(r, alpha1, beta1, _mm_set1_epi8(char((e.alpha >> 2) + 1)));
    else
        luma_normal(r, alpha1, beta1, spread_luma(e.tc0));
}

// Chroma: p1 p0 q0 q1, U lines in the low half, V lines in the high one.
inline void filter_chroma(__m128i& p0, __m128i& q0, __m128i p1, __m128i q1, const AvcEdgeParams& e)
{
    const __m128i alpha1 = _mm_set1_epi8(char(e.alpha - 1)), beta1 = _mm_set1_epi8(char(e.beta - 1));
    const __m128i mask = edge_mask(p1, p0, q0, q1, alpha1, beta1);
    if (e.strong) {
        p0 = select(mask, _mm_avg_epu8(p1, avg_down(p0, q1)), p0);
        q0 = select(mask, _mm_avg_epu8(q1, avg_down(q0, p1)), q0);
        return;
    }
    // tC = tC0 + 1, which leaves lanes of bS 0 (tC0 -1) alone.
    const __m128i tc = _mm_and_si128(_mm_add_epi8(spread_chroma(e.tc0), ones8()), mask);
    filter_p0_q0(p0, q0, p1, q1, tc);
}

// 16 lines of eight bytes, 8 from `top` and 8 from `bottom`, as 8 columns of 16 lines.
inline void transpose_in(const uint8_t* top, const uint8_t* bottom, int32_t pitch, __m128i out[8])
{
    __m128i a[8], b[8], c[8];
    for (int i = 0; i < 8; ++i) {
        const uint8_t* line = (i < 4 ? top : bottom) + 2 * (i & 3) * pitch;
        a[i] = _mm_unpacklo_epi8(load8(line), load8(line + pitch));
    }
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

inline void transpose_out(uint8_t* top, uint8_t* bottom, int32_t pitch, const __m128i in[8])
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
            uint8_t* line = (h ? bottom : top) + 2 * i * pitch;
            store8(line, c[4 * h + i]);
            store8(line + pitch, _mm_srli_si128(c[4 * h + i], 8));
        }
}

inline void transpose_in(const uint8_t* pix, int32_t pitch, __m128i out[8])
{
    transpose_in(pix, pix + 8 * pitch, pitch, out);
}

inline void transpose_out(uint8_t* pix, int32_t pitch, const __m128i in[8])
{
    transpose_out(pix, pix + 8 * pitch, pitch, in);
}

void luma_edges_vertical(uint8_t* y, int32_t pitch, const AvcEdgeParams edges[4])
{
    uint32_t active = 0;
    for (int32_t e = 0; e < 4; ++e)
        active |= uint32_t(edges[e].alpha != 0) << e;
    if (!active)
        return;
    __m128i t[20];  // t[i] is column i - 4 of the 16 lines: 4 beyond the left edge

    if (!(active & (active - 1))) {
        // One edge: its own eight columns only.
        const int32_t e = __builtin_ctz(active);
        transpose_in(y + 4 * e - 4, pitch, t + 4 * e);
        filter_luma(t + 4 * e, edges[e]);
        transpose_out(y + 4 * e - 4, pitch, t + 4 * e);
        return;
    }
    // Blocks of eight columns; the last overlaps the one before it.
    const int32_t first = active & 1 ? -4 : 0;
    transpose_in(y + first, pitch, t + (first + 4));
    if (first < 0)
        transpose_in(y + 4, pitch, t + 8);
    transpose_in(y + 8, pitch, t + 12);
    for (int32_t e = 0; e < 4; ++e)
        if (active & (1u << e))
            filter_luma(t + 4 * e, edges[e]);
    transpose_out(y + first, pitch, t + (first + 4));
    if (first < 0)
        transpose_out(y + 4, pitch, t + 8);
    transpose_out(y + 8, pitch, t + 12);
}

void luma_edges_horizontal(uint8_t* y, int32_t pitch, const AvcEdgeParams edges[4])
{
    for (int32_t e = 0; e < 4; ++e) {
        if (!edges[e].alpha)
            continue;
        uint8_t* q = y + 4 * e * pitch;
        __m128i r[8];
        // p3 and q3 only matter to bS 4.
        const int32_t lo = edges[e].strong ? 0 : 1, hi = edges[e].strong ? 8 : 7;
        for (int32_t i = lo; i < hi; ++i)
            r[i] = load16(q + (i - 4) * pitch);
        filter_luma(r, edges[e]);
        for (int32_t i = 1; i < 7; ++i)
            store16(q + (i - 4) * pitch, r[i]);
    }
}

void chroma_edges_vertical(uint8_t* u, uint8_t* v, int32_t pitch, const AvcEdgeParams edges[2])
{
    // Eight columns of the 8 U and 8 V lines, transposed once for both edges: from column -2
    // when the outer edge is filtered, else from column 0 (there may be no column -2).
    if (!edges[0].alpha && !edges[1].alpha)
        return;
    const int32_t first = edges[0].alpha ? -2 : 0;
    __m128i t[8];
    transpose_in(u + first, v + first, pitch, t);
    for (int32_t e = 0; e < 2; ++e) {
        if (!edges[e].alpha)
            continue;
        __m128i* c = t + 4 * e - 2 - first;  // p1 p0 q0 q1
        filter_chroma(c[1], c[2], c[0], c[3], edges[e]);
    }
    transpose_out(u + first, v + first, pitch, t);
}

void chroma_edges_horizontal(uint8_t* u, uint8_t* v, int32_t pitch, const AvcEdgeParams edges[2])
{
    for (int32_t e = 0; e < 2; ++e) {
        if (!edges[e].alpha)
            continue;
        uint8_t* qu = u + 4 * e * pitch;
        uint8_t* qv = v + 4 * e * pitch;
        const __m128i p1 = _mm_unpacklo_epi64(load8(qu - 2 * pitch), load8(qv - 2 * pitch));
        __m128i p0 = _mm_unpacklo_epi64(load8(qu - pitch), load8(qv - pitch));
        __m128i q0 = _mm_unpacklo_epi64(load8(qu), load8(qv));
        const __m128i q1 = _mm_unpacklo_epi64(load8(qu + pitch), load8(qv + pitch));
        filter_chroma(p0, q0, p1, q1, edges[e]);
        store8(qu - pitch, p0);
        store8(qv - pitch, _mm_srli_si128(p0, 8));
        store8(qu, q0);
        store8(qv, _mm_srli_si128(q0, 8));
    }
}

// Byte lanes, all ones where bit i of `bits` is set.
inline __m128i bits_to_bytes(uint32_t bits)
{
    __m128i x = _mm_cvtsi32_si128(int32_t(bits));
    x = _mm_unpacklo_epi8(x, x);
    x = _mm_unpacklo_epi16(x, x);
    x = _mm_unpacklo_epi32(x, x);
    const __m128i sel = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    return _mm_cmpeq_epi8(_mm_and_si128(x, sel), sel);
}

// Per 4x4 block (32-bit lane): all ones where neither vector component differs by 4 or more.
inline __m128i same_motion(__m128i a, __m128i b)
{
    const __m128i d = _mm_add_epi16(_mm_subs_epi16(a, b), _mm_set1_epi16(3));
    return _mm_cmpeq_epi32(_mm_subs_epu16(d, _mm_set1_epi16(6)), _mm_setzero_si128());
}

// Four 32-bit lane masks of four rows into bytes, row by row.
inline __m128i pack_rows(__m128i r0, __m128i r1, __m128i r2, __m128i r3)
{
    return _mm_packs_epi16(_mm_packs_epi32(r0, r1), _mm_packs_epi32(r2, r3));
}

// 4x4 bytes: byte 4i + j to byte 4j + i.
inline __m128i transpose4x4(__m128i v)
{
    v = _mm_unpacklo_epi8(v, _mm_srli_si128(v, 8));
    return _mm_unpacklo_epi8(v, _mm_srli_si128(v, 8));
}

inline uint32_t differ(int32_t a, int32_t b, uint32_t mask) { return a != b ? mask : 0; }

// bS 2 where coefficients, else 1 where motion or references differ, else 0.
inline __m128i inter_strengths(__m128i coded, __m128i moved)
{
    return _mm_max_epu8(_mm_and_si128(coded, _mm_set1_epi8(2)), _mm_and_si128(moved, ones8()));
}

// Strengths across an outer edge of inter macroblocks, from four block pairs: the vectors in the
// 32-bit lanes of nb_mv and cur_mv, `coded` bits 0..3 where the neighbour's block has
// coefficients, `refs` 0xFF bytes where the references differ. One byte per group.
inline uint32_t outer_edge(__m128i nb_mv, __m128i cur_mv, uint32_t coded, uint32_t refs)
{
    const __m128i still = same_motion(nb_mv, cur_mv);
    const uint32_t still_bytes = uint32_t(_mm_cvtsi128_si32(_mm_packs_epi16(_mm_packs_epi32(still, still), still)));
    const uint32_t coded_bytes = ((coded * 0x00204081u) & 0x01010101u) * 0xFF;  // bit i to byte i
    const uint32_t moved = ~still_bytes | refs;
    return (coded_bytes & 0x02020202u) | (moved & ~coded_bytes & 0x01010101u);
}

// Stores both directions; bit 16d + 4e + g of the result is set where bs[d][e][g] is above 0.
inline uint32_t store_strengths(uint8_t bs[2][4][4], __m128i vertical, __m128i horizontal)
{
    store16(bs[0], vertical);
    store16(bs[1], horizontal);
    const __m128i zero = _mm_setzero_si128();
    const uint32_t zeros = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(vertical, zero))) |
                           uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(horizontal, zero))) << 16;
    return ~zeros;
}

// The outer edge (first four bytes) of one direction: 0 without a neighbour, 4 against intra.
inline __m128i outer_fix(__m128i edges, const AvcMacroblock* nb)
{
    if (!nb)
        return _mm_slli_si128(_mm_srli_si128(edges, 4), 4);
    if (nb->is_intra)
        return _mm_or_si128(_mm_slli_si128(_mm_srli_si128(edges, 4), 4), _mm_cvtsi32_si128(0x04040404));
    return edges;
}

uint32_t strengths(uint8_t bs[2][4][4], const AvcMacroblock* mb, const AvcMacroblock* left, const AvcMacroblock* top)
{
    if (mb->is_intra) {
        const __m128i inner = _mm_slli_si128(_mm_set1_epi8(3), 4), four = _mm_cvtsi32_si128(0x04040404);
        return store_strengths(bs, left ? _mm_or_si128(inner, four) : inner, top ? _mm_or_si128(inner, four) : inner);
    }
    // Missing neighbours are stood in by the macroblock itself, their edge cleared afterwards.
    const AvcMacroblock* l = left ? left : mb;
    const AvcMacroblock* t = top ? top : mb;
    const uint32_t coded = mb->coded_luma;
    const int8_t* r = mb->ref_store;
    __m128i row[4];
    for (int32_t i = 0; i < 4; ++i)
        row[i] = load16(mb->mv[4 * i]);

    // Most macroblocks have no coefficients and one vector and reference throughout: their inner
    // edges are all 0, and each outer edge compares one vector with the neighbour's four.
    const __m128i mv0 = _mm_shuffle_epi32(row[0], 0);
    const __m128i one_vector = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi32(row[0], mv0), _mm_cmpeq_epi32(row[1], mv0)),
                                             _mm_and_si128(_mm_cmpeq_epi32(row[2], mv0), _mm_cmpeq_epi32(row[3], mv0)));
    const uint32_t refs = load4(r);
    if (coded == 0 && refs == (refs & 0xFF) * 0x01010101u && _mm_movemask_epi8(one_vector) == 0xFFFF) {
        uint32_t outer_left = 0, outer_top = 0;
        if (left && left->is_intra) {
            outer_left = 0x04040404u;
        } else if (left) {
            const uint32_t c = left->coded_luma;
            const __m128i l01 = _mm_unpackhi_epi32(load16(left->mv[0]), load16(left->mv[4]));
            const __m128i l23 = _mm_unpackhi_epi32(load16(left->mv[8]), load16(left->mv[12]));
            const uint32_t column3 = ((c >> 3) & 1) | ((c >> 6) & 2) | ((c >> 9) & 4) | ((c >> 12) & 8);
            outer_left = outer_edge(_mm_unpackhi_epi64(l01, l23), mv0, column3,
                                    differ(r[0], left->ref_store[1], 0xFFFFu) |
                                        differ(r[0], left->ref_store[3], 0xFFFF0000u));
        }
        if (top && top->is_intra) {
            outer_top = 0x04040404u;
        } else if (top) {
            outer_top = outer_edge(load16(top->mv[12]), mv0, uint32_t(top->coded_luma) >> 12,
                                   differ(r[0], top->ref_store[2], 0xFFFFu) |
                                       differ(r[0], top->ref_store[3], 0xFFFF0000u));
        }
        return store_strengths(bs, _mm_cvtsi32_si128(int32_t(outer_left)), _mm_cvtsi32_si128(int32_t(outer_top)));
    }

    // Horizontal edges: row e against row e - 1, edge 0 against the top's last row.
    const uint32_t coded_h = (coded | (coded << 4) | (uint32_t(t->coded_luma) >> 12)) & 0xFFFF;
    const uint32_t ref_h0 = differ(r[0], t->ref_store[2], 0xFFFFu) | differ(r[1], t->ref_store[3], 0xFFFF0000u);
    const uint32_t ref_h2 = differ(r[2], r[0], 0xFFFFu) | differ(r[3], r[1], 0xFFFF0000u);
    const __m128i still_h =
        pack_rows(same_motion(row[0], load16(t->mv[12])), same_motion(row[1], row[0]), same_motion(row[2], row[1]),
                  same_motion(row[3], row[2]));
    const __m128i moved_h = _mm_or_si128(_mm_andnot_si128(still_h, _mm_set1_epi8(-1)),
                                         _mm_set_epi32(0, int32_t(ref_h2), 0, int32_t(ref_h0)));
    const __m128i horizontal = inter_strengths(bits_to_bytes(coded_h), moved_h);

    // Vertical edges, worked out line by line (block x against x - 1, the left's column 3 for
    // x 0), then transposed to edge by edge.
    const uint32_t coded_v = coded | ((coded << 1) & 0xEEEE) | ((uint32_t(l->coded_luma) >> 3) & 0x1111);
    __m128i still_rows[4];
    for (int32_t i = 0; i < 4; ++i) {
        const __m128i shifted = _mm_or_si128(_mm_slli_si128(row[i], 4), _mm_srli_si128(load16(l->mv[4 * i]), 12));
        still_rows[i] = same_motion(row[i], shifted);
    }
    const __m128i still_v = pack_rows(still_rows[0], still_rows[1], still_rows[2], still_rows[3]);
    const __m128i moved_v = _mm_andnot_si128(still_v, _mm_set1_epi8(-1));
    const uint32_t ref_v0 = differ(r[0], l->ref_store[1], 0xFFFFu) | differ(r[2], l->ref_store[3], 0xFFFF0000u);
    const uint32_t ref_v2 = differ(r[1], r[0], 0xFFFFu) | differ(r[3], r[2], 0xFFFF0000u);
    const __m128i lines_v = inter_strengths(bits_to_bytes(coded_v), moved_v);
    const __m128i ref_v = _mm_set_epi32(0, int32_t(ref_v2), 0, int32_t(ref_v0));
    const __m128i vertical = _mm_max_epu8(transpose4x4(lines_v), _mm_and_si128(ref_v, ones8()));

    return store_strengths(bs, outer_fix(vertical, left), outer_fix(horizontal, top));
}

}  // namespace

void avcdec_deblock_dsp_sse2(AvcDeblockDsp* dsp)
{
    dsp->strengths = strengths;
    dsp->luma_edges[0] = luma_edges_vertical;
    dsp->luma_edges[1] = luma_edges_horizontal;
    dsp->chroma_edges[0] = chroma_edges_vertical;
    dsp->chroma_edges[1] = chroma_edges_horizontal;
}

#endif

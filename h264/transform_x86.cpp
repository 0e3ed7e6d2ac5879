// Vector inverse transforms. SSE2 takes two 4x4 blocks side by side in eight 16-bit lanes, AVX2
// four in sixteen, so a row of blocks is transformed and added to whole lines of samples.
//
// 16-bit lanes give the plain C results: the standard keeps every intermediate value of a
// conforming stream's transform within 16 bits. The final (x + 32) >> 6 is taken as
// ((x >> 1) + 16) >> 5, which is the same and cannot overflow.

#include "h264/residual_dsp.h"

#if AVCDEC_RESIDUAL_X86
#include <immintrin.h>

#include <cstring>

#include "h264/avcdec.h"

#define AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace {

// ---- SSE2 ----

inline __m128i load128(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline __m128i load32(const uint8_t* p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline void store32(uint8_t* p, __m128i v)
{
    const int32_t w = _mm_cvtsi128_si32(v);
    memcpy(p, &w, 4);
}

inline void clear_pair(int16_t* c)
{
    const __m128i zero = _mm_setzero_si128();
    for (int32_t i = 0; i < 32; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i), zero);
}

// One 1-D transform, lane by lane, over four registers.
inline void idct_1d(__m128i& a0, __m128i& a1, __m128i& a2, __m128i& a3)
{
    const __m128i e0 = _mm_add_epi16(a0, a2);
    const __m128i e1 = _mm_sub_epi16(a0, a2);
    const __m128i e2 = _mm_sub_epi16(_mm_srai_epi16(a1, 1), a3);
    const __m128i e3 = _mm_add_epi16(a1, _mm_srai_epi16(a3, 1));
    a0 = _mm_add_epi16(e0, e3);
    a1 = _mm_add_epi16(e1, e2);
    a2 = _mm_sub_epi16(e1, e2);
    a3 = _mm_sub_epi16(e0, e3);
}

inline __m128i round6(__m128i h)
{
    return _mm_srai_epi16(_mm_add_epi16(_mm_srai_epi16(h, 1), _mm_set1_epi16(16)), 5);
}

// Blocks a and b given as rows 0-1 and rows 2-3; out: row i of a, then row i of b, each as
// the residual to add.
inline void idct_pair(__m128i a01, __m128i a23, __m128i b01, __m128i b23, __m128i r[4])
{
    // Columns: c[j] holds column j of a, then of b, for the horizontal pass.
    const __m128i a0 = _mm_unpacklo_epi16(a01, a23);
    const __m128i a1 = _mm_unpackhi_epi16(a01, a23);
    const __m128i b0 = _mm_unpacklo_epi16(b01, b23);
    const __m128i b1 = _mm_unpackhi_epi16(b01, b23);
    const __m128i ac01 = _mm_unpacklo_epi16(a0, a1);
    const __m128i ac23 = _mm_unpackhi_epi16(a0, a1);
    const __m128i bc01 = _mm_unpacklo_epi16(b0, b1);
    const __m128i bc23 = _mm_unpackhi_epi16(b0, b1);
    __m128i c0 = _mm_unpacklo_epi64(ac01, bc01);
    __m128i c1 = _mm_unpackhi_epi64(ac01, bc01);
    __m128i c2 = _mm_unpacklo_epi64(ac23, bc23);
    __m128i c3 = _mm_unpackhi_epi64(ac23, bc23);
    idct_1d(c0, c1, c2, c3);
    // Back to rows for the vertical pass.
    const __m128i p0 = _mm_unpacklo_epi16(c0, c1);
    const __m128i p1 = _mm_unpackhi_epi16(c0, c1);
    const __m128i p2 = _mm_unpacklo_epi16(c2, c3);
    const __m128i p3 = _mm_unpackhi_epi16(c2, c3);
    const __m128i ar01 = _mm_unpacklo_epi32(p0, p2);
    const __m128i ar23 = _mm_unpackhi_epi32(p0, p2);
    const __m128i br01 = _mm_unpacklo_epi32(p1, p3);
    const __m128i br23 = _mm_unpackhi_epi32(p1, p3);
    __m128i r0 = _mm_unpacklo_epi64(ar01, br01);
    __m128i r1 = _mm_unpackhi_epi64(ar01, br01);
    __m128i r2 = _mm_unpacklo_epi64(ar23, br23);
    __m128i r3 = _mm_unpackhi_epi64(ar23, br23);
    idct_1d(r0, r1, r2, r3);
    r[0] = round6(r0);
    r[1] = round6(r1);
    r[2] = round6(r2);
    r[3] = round6(r3);
}

// Two blocks side by side (b right of a, 16 coefficients further on) added to 8 x 4 samples.
inline void pair_add(int16_t* a, uint8_t* dst, int32_t pitch)
{
    __m128i r[4];
    idct_pair(load128(a), load128(a + 8), load128(a + 16), load128(a + 24), r);
    clear_pair(a);
    const __m128i zero = _mm_setzero_si128();
    for (int32_t i = 0; i < 4; i += 2) {
        uint8_t* d0 = dst + i * pitch;
        uint8_t* d1 = d0 + pitch;
        const __m128i p0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d0)), zero);
        const __m128i p1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d1)), zero);
        const __m128i out = _mm_packus_epi16(_mm_add_epi16(p0, r[i]), _mm_add_epi16(p1, r[i + 1]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d0), out);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d1), _mm_unpackhi_epi64(out, out));
    }
}

// Adds a 4x4 residual given as rows 0-1 and rows 2-3.
inline void add4x4(uint8_t* dst, int32_t pitch, __m128i r01, __m128i r23)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i p01 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(load32(dst), load32(dst + pitch)), zero);
    const __m128i p23 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(load32(dst + 2 * pitch), load32(dst + 3 * pitch)), zero);
    const __m128i out = _mm_packus_epi16(_mm_add_epi16(p01, r01), _mm_add_epi16(p23, r23));
    store32(dst, out);
    store32(dst + pitch, _mm_srli_si128(out, 4));
    store32(dst + 2 * pitch, _mm_srli_si128(out, 8));
    store32(dst + 3 * pitch, _mm_srli_si128(out, 12));
}

// One block: the left half of a pair whose right block is zero.
void idct4x4_add_sse2(int16_t* c, uint8_t* dst, int32_t pitch)
{
    __m128i r[4];
    const __m128i zero = _mm_setzero_si128();
    idct_pair(load128(c), load128(c + 8), zero, zero, r);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c + 8), zero);
    add4x4(dst, pitch, _mm_unpacklo_epi64(r[0], r[1]), _mm_unpacklo_epi64(r[2], r[3]));
}

void idct4x4_dc_add_sse2(int16_t* c, uint8_t* dst, int32_t pitch)
{
    const __m128i dc = _mm_set1_epi16(int16_t((c[0] + 32) >> 6));
    c[0] = 0;
    add4x4(dst, pitch, dc, dc);
}

void luma_add_sse2(int16_t* coeff, uint32_t mask, uint8_t* dst, int32_t pitch)
{
    for (int32_t row = 0; row < 4; ++row, mask >>= 4, coeff += 64, dst += 4 * pitch) {
        if (mask & 3)
            pair_add(coeff, dst, pitch);
        if (mask & 12)
            pair_add(coeff + 32, dst + 8, pitch);
    }
}

void chroma_add_sse2(int16_t* coeff, uint32_t mask, uint8_t* u, uint8_t* v, int32_t pitch)
{
    if (mask & 0x03)
        pair_add(coeff, u, pitch);
    if (mask & 0x0C)
        pair_add(coeff + 32, u + 4 * pitch, pitch);
    if (mask & 0x30)
        pair_add(coeff + 64, v, pitch);
    if (mask & 0xC0)
        pair_add(coeff + 96, v + 4 * pitch, pitch);
}

// ---- AVX2: the same steps on two pairs at once, one in each 128-bit half ----

AVX2_INLINE void idct_1d(__m256i& a0, __m256i& a1, __m256i& a2, __m256i& a3)
{
    const __m256i e0 = _mm256_add_epi16(a0, a2);
    const __m256i e1 = _mm256_sub_epi16(a0, a2);
    const __m256i e2 = _mm256_sub_epi16(_mm256_srai_epi16(a1, 1), a3);
    const __m256i e3 = _mm256_add_epi16(a1, _mm256_srai_epi16(a3, 1));
    a0 = _mm256_add_epi16(e0, e3);
    a1 = _mm256_add_epi16(e1, e2);
    a2 = _mm256_sub_epi16(e1, e2);
    a3 = _mm256_sub_epi16(e0, e3);
}

// pmulhrsw by 512 is (x * 512 + 2^14) >> 15, that is (x + 32) >> 6.
AVX2_INLINE __m256i round6(__m256i h) { return _mm256_mulhrs_epi16(h, _mm256_set1_epi16(512)); }

AVX2_INLINE __m256i load_halves(const int16_t* lo, const int16_t* hi)
{
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo));
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(l), h, 1);
}

// Four blocks; out: row i of c0, c1 | row i of c2, c3. The blocks are cleared.
AVX2_INLINE void idct_quad(int16_t* q0, int16_t* q1, int16_t* q2, int16_t* q3, __m256i r[4])
{
    // a: q0 | q2, b: q1 | q3, as rows 0-1 and rows 2-3.
    const __m256i a01 = load_halves(q0, q2), a23 = load_halves(q0 + 8, q2 + 8);
    const __m256i b01 = load_halves(q1, q3), b23 = load_halves(q1 + 8, q3 + 8);
    const __m256i zero = _mm256_setzero_si256();
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q0), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q1), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q2), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q3), zero);
    const __m256i a0 = _mm256_unpacklo_epi16(a01, a23);
    const __m256i a1 = _mm256_unpackhi_epi16(a01, a23);
    const __m256i b0 = _mm256_unpacklo_epi16(b01, b23);
    const __m256i b1 = _mm256_unpackhi_epi16(b01, b23);
    const __m256i ac01 = _mm256_unpacklo_epi16(a0, a1);
    const __m256i ac23 = _mm256_unpackhi_epi16(a0, a1);
    const __m256i bc01 = _mm256_unpacklo_epi16(b0, b1);
    const __m256i bc23 = _mm256_unpackhi_epi16(b0, b1);
    __m256i c0 = _mm256_unpacklo_epi64(ac01, bc01);
    __m256i c1 = _mm256_unpackhi_epi64(ac01, bc01);
    __m256i c2 = _mm256_unpacklo_epi64(ac23, bc23);
    __m256i c3 = _mm256_unpackhi_epi64(ac23, bc23);
    idct_1d(c0, c1, c2, c3);
    const __m256i p0 = _mm256_unpacklo_epi16(c0, c1);
    const __m256i p1 = _mm256_unpackhi_epi16(c0, c1);
    const __m256i p2 = _mm256_unpacklo_epi16(c2, c3);
    const __m256i p3 = _mm256_unpackhi_epi16(c2, c3);
    const __m256i ar01 = _mm256_unpacklo_epi32(p0, p2);
    const __m256i ar23 = _mm256_unpackhi_epi32(p0, p2);
    const __m256i br01 = _mm256_unpacklo_epi32(p1, p3);
    const __m256i br23 = _mm256_unpackhi_epi32(p1, p3);
    __m256i r0 = _mm256_unpacklo_epi64(ar01, br01);
    __m256i r1 = _mm256_unpackhi_epi64(ar01, br01);
    __m256i r2 = _mm256_unpacklo_epi64(ar23, br23);
    __m256i r3 = _mm256_unpackhi_epi64(ar23, br23);
    idct_1d(r0, r1, r2, r3);
    r[0] = round6(r0);
    r[1] = round6(r1);
    r[2] = round6(r2);
    r[3] = round6(r3);
}

__attribute__((target("avx2"))) void luma_add_avx2(int16_t* coeff, uint32_t mask, uint8_t* dst, int32_t pitch)
{
    for (int32_t row = 0; row < 4; ++row, mask >>= 4, coeff += 64, dst += 4 * pitch) {
        if (!(mask & 15))
            continue;
        __m256i r[4];
        idct_quad(coeff, coeff + 16, coeff + 32, coeff + 48, r);
        for (int32_t i = 0; i < 4; i += 2) {
            uint8_t* d0 = dst + i * pitch;
            uint8_t* d1 = d0 + pitch;
            const __m256i p0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d0)));
            const __m256i p1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d1)));
            // packus works per half: [d0 0-7, d1 0-7 | d0 8-15, d1 8-15], put back in line order.
            const __m256i out = _mm256_permute4x64_epi64(
                _mm256_packus_epi16(_mm256_add_epi16(p0, r[i]), _mm256_add_epi16(p1, r[i + 1])), 0xD8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d0), _mm256_castsi256_si128(out));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d1), _mm256_extracti128_si256(out, 1));
        }
    }
}

__attribute__((target("avx2"))) void chroma_add_avx2(int16_t* coeff, uint32_t mask, uint8_t* u, uint8_t* v,
                                                       int32_t pitch)
{
    // Two U blocks and the two V blocks of the same rows at once: U in the lower half, V in the upper.
    for (int32_t half = 0; half < 2; ++half, mask >>= 2, coeff += 32, u += 4 * pitch, v += 4 * pitch) {
        if (!(mask & 0x33))
            continue;
        __m256i r[4];
        idct_quad(coeff, coeff + 16, coeff + 64, coeff + 80, r);
        for (int32_t i = 0; i < 4; i += 2) {
            uint8_t* u0 = u + i * pitch;
            uint8_t* v0 = v + i * pitch;
            const __m128i s0 = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u0)),
                                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v0)));
            const __m128i s1 = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u0 + pitch)),
                                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v0 + pitch)));
            // [u line i, u line i+1 | v line i, v line i+1]
            const __m256i out = _mm256_packus_epi16(_mm256_add_epi16(_mm256_cvtepu8_epi16(s0), r[i]),
                                                    _mm256_add_epi16(_mm256_cvtepu8_epi16(s1), r[i + 1]));
            const __m128i lo = _mm256_castsi256_si128(out), hi = _mm256_extracti128_si256(out, 1);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(u0), lo);
            _mm_storeh_pd(reinterpret_cast<double*>(u0 + pitch), _mm_castsi128_pd(lo));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(v0), hi);
            _mm_storeh_pd(reinterpret_cast<double*>(v0 + pitch), _mm_castsi128_pd(hi));
        }
    }
}

}  // namespace

void avcdec_init_transform_x86(AvcResidualDsp* dsp, int32_t level)
{
    if (level >= AVCDEC_SIMD_SSE2) {
        dsp->idct4x4_add = idct4x4_add_sse2;
        dsp->idct4x4_dc_add = idct4x4_dc_add_sse2;
        dsp->luma_add = luma_add_sse2;
        dsp->chroma_add = chroma_add_sse2;
    }
    if (level >= AVCDEC_SIMD_AVX2) {
        dsp->luma_add = luma_add_avx2;
        dsp->chroma_add = chroma_add_avx2;
    }
}

#endif

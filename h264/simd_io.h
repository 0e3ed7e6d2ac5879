#pragma once
// Unaligned loads and stores of 2 and 4 bytes for the x86 kernels: a block of 2 or 4 samples
// may start at any byte of a row.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace avcdec_simd {

inline __m128i load4(const uint8_t* p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline void store4(uint8_t* p, __m128i v)
{
    const int32_t x = _mm_cvtsi128_si32(v);
    memcpy(p, &x, 4);
}

inline uint32_t load2(const uint8_t* p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

inline void store2(uint8_t* p, uint32_t v)
{
    const uint16_t x = uint16_t(v);
    memcpy(p, &x, 2);
}

}  // namespace avcdec_simd

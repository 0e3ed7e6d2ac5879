/*
 * Builds a magnified, turned 32-bit picture from 16-bit RGB565 rows. MakeShownPicture sets the
 * output size, then has WidenRow expand one source row at a time, both in colour depth and in
 * horizontal repeats. With no turn, the widened row lands directly in the output and is copied
 * down for the vertical repeats. With a turn, it lands in a scratch line whose pixels are then
 * placed one by one. WidenRow's vector and scalar paths must give the same colours, since one row
 * may use both.
 */
#include "port/framework/shown_picture.h"

#include <algorithm>
#include <cstring>

#include "port/framework/framework.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace port::framework {
namespace {

// One row widened, each pixel `factor` times.
void WidenRow(const std::uint16_t* in, int width, int factor, std::uint32_t* out)
{
    // Shared by both loops, so the scalar one carries on where the vector one stopped: at width 21
    // the vectors do pixels 0 to 15, the scalar loop 16 to 20.
    int x = 0;
#if defined(__SSE2__)
    // Only factors 1 and 2 have vector stores below; larger ones go wholly through the scalar
    // loop.
    if (factor <= 2) {
        const __m128i fiveBits = _mm_set1_epi16(0x1F);
        const __m128i sixBits = _mm_set1_epi16(0x3F);
        const __m128i opaque = _mm_set1_epi16(static_cast<short>(0xFF00));
        for (; x + 8 <= width; x += 8) {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
            __m128i r = _mm_srli_epi16(pixels, 11);
            __m128i g = _mm_and_si128(_mm_srli_epi16(pixels, 5), sixBits);
            __m128i b = _mm_and_si128(pixels, fiveBits);
            // Repeating the high bits keeps full intensity full: 31 becomes 248 | 7 = 255, and 16
            // becomes 128 | 4 = 132.
            r = _mm_or_si128(_mm_slli_epi16(r, 3), _mm_srli_epi16(r, 2));
            g = _mm_or_si128(_mm_slli_epi16(g, 2), _mm_srli_epi16(g, 4));
            b = _mm_or_si128(_mm_slli_epi16(b, 3), _mm_srli_epi16(b, 2));
            // Little-endian 0xAARRGGBB: the bytes B, G, R, A.
            const __m128i blueGreen = _mm_or_si128(b, _mm_slli_epi16(g, 8));
            const __m128i redAlpha = _mm_or_si128(r, opaque);
            // Interleaving the 16-bit halves joins each pixel's blue-green with its red-alpha:
            // pixels 0 to 3 here, 4 to 7 in the next.
            const __m128i first = _mm_unpacklo_epi16(blueGreen, redAlpha);
            const __m128i second = _mm_unpackhi_epi16(blueGreen, redAlpha);
            auto* to = reinterpret_cast<__m128i*>(out + static_cast<std::ptrdiff_t>(x) * factor);
            if (factor == 1) {
                _mm_storeu_si128(to, first);
                _mm_storeu_si128(to + 1, second);
            } else {
                // Interleaving a vector with itself doubles each pixel: p0 p0 p1 p1, then p2 p2 p3
                // p3.
                _mm_storeu_si128(to, _mm_unpacklo_epi32(first, first));
                _mm_storeu_si128(to + 1, _mm_unpackhi_epi32(first, first));
                _mm_storeu_si128(to + 2, _mm_unpacklo_epi32(second, second));
                _mm_storeu_si128(to + 3, _mm_unpackhi_epi32(second, second));
            }
        }
    }
#endif
    for (; x < width; ++x)
        std::fill_n(out + static_cast<std::ptrdiff_t>(x) * factor, factor, WidenRgb565(in[x]));
}

}  // namespace

void MakeShownPicture(const std::uint16_t* picture, int pitch, int width, int height, int factor, int direction,
                      ShownPicture& shown)
{
    factor = std::max(factor, 1);
    const int wide = width * factor;
    const int tall = height * factor;
    const bool swap = direction & DIR_SWAPXY;
    shown.width = swap ? tall : wide;
    shown.height = swap ? wide : tall;
    // Leftover pixels from an earlier picture do no harm, because both paths below write every
    // position.
    shown.pixels.resize(static_cast<std::size_t>(wide) * tall);
    if (direction == 0) {
        // Whole rows: each widened once, then repeated.
        for (int y = 0; y < height; ++y) {
            std::uint32_t* row = shown.pixels.data() + static_cast<std::ptrdiff_t>(y) * factor * wide;
            // The source advances by pitch, not width, so padding at the end of a row is skipped.
            WidenRow(picture + static_cast<std::ptrdiff_t>(y) * pitch, width, factor, row);
            for (int copy = 1; copy < factor; ++copy)
                std::memcpy(row + static_cast<std::ptrdiff_t>(copy) * wide, row, sizeof(std::uint32_t) * wide);
        }
        return;
    }
    // Turned: the desktop turned one way and the picture not the other; a pixel at a time.
    const bool mirrorX = direction & DIR_MIRRORLEFTRIGHT;
    const bool mirrorY = direction & DIR_MIRRORUPDOWN;
    std::vector<std::uint32_t> line(static_cast<std::size_t>(wide));
    for (int y = 0; y < tall; ++y) {
        // With factor 3, output rows 3, 4 and 5 all read source row 1.
        WidenRow(picture + static_cast<std::ptrdiff_t>(y / factor) * pitch, width, factor, line.data());
        const int turnedY = mirrorY ? tall - 1 - y : y;
        for (int x = 0; x < wide; ++x) {
            const int turnedX = mirrorX ? wide - 1 - x : x;
            // Mirroring acts on the picture's own axes, before the swap. For a 4 x 2 picture with
            // swap and left-right mirror, pixel (0, 1) turns to (3, 1), then lands at column 1,
            // row 3 of the 2-wide result: index 7.
            const int shownX = swap ? turnedY : turnedX;
            const int shownY = swap ? turnedX : turnedY;
            shown.pixels[static_cast<std::size_t>(shownY) * shown.width + shownX] = line[x];
        }
    }
}

}  // namespace port::framework

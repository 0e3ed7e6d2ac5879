/*
 * Scales planar YUV 4:2:0 to a target size and converts it to RGB565, one target row at a time.
 * Convert checks the input, has Prepare rebuild the sampling tables and buffers when a size
 * changes, then works from top to bottom. For a target row, ScaleRow obtains one or two source
 * rows, averaged if the picture shrinks enough, blends them and scales the result across;
 * ConvertRow turns the luma and chroma rows into dithered pixels. The plain loops give the same
 * values as the vector ones, so a row can switch between them partway.
 */
#include "port/framework/picture_scaler.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace port::framework {
namespace {

// Rows padded to 32 bytes, so every row starts aligned for whoever copies them on.
constexpr int kRowAlignBytes = 32;
// Target pixels scaled across together.
constexpr int kGroup = 8;

// BT.601, limited range, in the 16-bit fixed point of the conversion below: luma x 1.164, and
// per chroma step the red, green and blue terms. Each factor is scaled so that its product with
// the shifted sample fits 16 bits; the sums carry 6 bits of fraction.
constexpr int kLumaFactor = 19071;       // (Y - 16) << 7, high half, doubled: x 1.164 x 64
constexpr int kRedFromV = 26148;          // (V - 128) << 8, high half: x 1.596 x 64
constexpr int kGreenFromU = 6406;         // x 0.391 x 64
constexpr int kGreenFromV = 13320;        // x 0.813 x 64
// The full factor, 2.018 x 64 x 256, is about 33063 and does not fit a signed 16-bit lane, so the
// 2 is done by a shift and just the remainder by a multiplication.
constexpr int kBlueFromUExtra = 295;      // x (2.018 - 2) x 64, with (U - 128) << 7 for the 2 x 64
// Half of 64, so dropping the 6 fraction bits rounds to nearest.
constexpr int kRounding = 32;

// 2 x 2 ordered dither, added to the 8-bit channels before they lose their low bits: for the
// five-bit channels and the six-bit green, by row and column parity.
constexpr std::uint8_t kDither5[2][2] = {{0, 4}, {6, 2}};
// Offsets stay below the step the channel loses: 8 for five bits, 4 for green. A value of 100 in a
// five-bit channel becomes 100, 104, 106 and 102 over the four positions, then 12, 13, 13 and 12,
// whose mean of 12.5 is exactly 100 / 8.
constexpr std::uint8_t kDither6[2][2] = {{0, 2}, {3, 1}};

// Scalar twin of _mm_mulhi_epi16. The shift keeps the sign, so negative products round down: -1 x
// 1 gives -1, not 0.
int HighSigned(int a, int b)
{
    return (a * b) >> 16;
}

// Scalar twin of the saturating vector adds and subtracts. It matters for bright blue: Y = 255 and
// U = 255 give 17804 + 16256 = 34060, which a 16-bit lane holds as 32767.
int Saturate16(int value)
{
    return std::clamp(value, -32768, 32767);
}

// One pixel, with the same steps as the vector code, so both give the same result.
std::uint16_t ConvertPixel(int y, int u, int v, int parityY, int parityX)
{
    // Luma is multiplied at half size and doubled, because the full factor of 38142 would not fit
    // 16 signed bits. White, Y = 235 with neutral chroma, gives 2 x 8157 = 16314; adding 32 and
    // shifting by 6 leaves 255. Y = 16 gives 0.
    const int luma = 2 * HighSigned((y - 16) * 128, kLumaFactor);
    const int d = u - 128;
    const int e = v - 128;
    const int red = Saturate16(luma + HighSigned(e * 256, kRedFromV));
    // Saturates after each subtraction, in the vector code's order; clamping once at the end could
    // give another result.
    const int green =
        Saturate16(Saturate16(luma - HighSigned(d * 256, kGreenFromU)) - HighSigned(e * 256, kGreenFromV));
    const int blue = Saturate16(Saturate16(luma + d * 128) + HighSigned(d * 256, kBlueFromUExtra));
    auto channel = [](int value, int dither) {
        // The clamp mirrors the unsigned pack of the vector code. The dither is added after it and
        // capped again, so white stays white instead of wrapping.
        const int eight = std::clamp((Saturate16(value + kRounding)) >> 6, 0, 255);
        return std::min(eight + dither, 255);
    };
    const int r = channel(red, kDither5[parityY][parityX]);
    const int g = channel(green, kDither6[parityY][parityX]);
    const int b = channel(blue, kDither5[parityY][parityX]);
    return static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// The luma row needs `width` samples and the chroma rows (width + 1) / 2. `rowParity` is the
// target row's lowest bit and picks the dither row.
void ConvertRow(const std::uint8_t* luma, const std::uint8_t* u, const std::uint8_t* v, int width, int rowParity,
                std::uint16_t* out)
{
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i sixteen = _mm_set1_epi16(16);
    const __m128i half = _mm_set1_epi16(128);
    const __m128i rounding = _mm_set1_epi16(kRounding);
    const __m128i lumaFactor = _mm_set1_epi16(kLumaFactor);
    const __m128i redFromV = _mm_set1_epi16(kRedFromV);
    const __m128i greenFromU = _mm_set1_epi16(kGreenFromU);
    const __m128i greenFromV = _mm_set1_epi16(kGreenFromV);
    const __m128i blueFromU = _mm_set1_epi16(kBlueFromUExtra);
    // Puts the even column's offset in the low byte and the odd column's in the high one, the
    // order in which pixels lie in the packed register.
    const auto pair = [](std::uint8_t even, std::uint8_t odd) {
        return _mm_set1_epi16(static_cast<short>(even | odd << 8));
    };
    const __m128i dither5 = pair(kDither5[rowParity][0], kDither5[rowParity][1]);
    const __m128i dither6 = pair(kDither6[rowParity][0], kDither6[rowParity][1]);
    const __m128i redMask = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i greenMask = _mm_set1_epi16(0x07E0);
    for (; x + 8 <= width; x += 8) {
        // Eight pixels need four chroma bytes. Copying exactly four keeps the read inside the row,
        // and memcpy imposes no alignment.
        std::int32_t u4 = 0, v4 = 0;
        std::memcpy(&u4, u + x / 2, 4);
        std::memcpy(&v4, v + x / 2, 4);
        const __m128i uBytes = _mm_cvtsi32_si128(u4);
        const __m128i vBytes = _mm_cvtsi32_si128(v4);
        // Each chroma sample serves two pixels side by side.
        const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_unpacklo_epi8(uBytes, uBytes), zero), half);
        const __m128i e = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_unpacklo_epi8(vBytes, vBytes), zero), half);
        const __m128i y16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(luma + x)), zero);
        // After subtracting 16, the shift by 7 reaches at most 239 x 128 = 30592, which fits a
        // signed lane; a shift by 8 would overflow.
        const __m128i lumaHalf = _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(y16, sixteen), 7), lumaFactor);
        const __m128i lumaTerm = _mm_add_epi16(lumaHalf, lumaHalf);
        const __m128i d256 = _mm_slli_epi16(d, 8);
        const __m128i e256 = _mm_slli_epi16(e, 8);
        const __m128i red = _mm_adds_epi16(lumaTerm, _mm_mulhi_epi16(e256, redFromV));
        const __m128i green = _mm_subs_epi16(_mm_subs_epi16(lumaTerm, _mm_mulhi_epi16(d256, greenFromU)),
                                             _mm_mulhi_epi16(e256, greenFromV));
        const __m128i blue = _mm_adds_epi16(_mm_adds_epi16(lumaTerm, _mm_slli_epi16(d, 7)),
                                            _mm_mulhi_epi16(d256, blueFromU));
        const auto eightBits = [&](__m128i value, __m128i dither) {
            // The pack clamps to 0..255, and the unsigned saturating add below it does the same as
            // min(eight + dither, 255).
            const __m128i bytes = _mm_packus_epi16(_mm_srai_epi16(_mm_adds_epi16(value, rounding), 6), zero);
            return _mm_unpacklo_epi8(_mm_adds_epu8(bytes, dither), zero);
        };
        const __m128i r = eightBits(red, dither5);
        const __m128i g = eightBits(green, dither6);
        const __m128i b = eightBits(blue, dither5);
        // Shifting and masking equals the scalar packing: r << 8 under 0xF800 is (r >> 3) << 11,
        // and g << 3 under 0x07E0 is (g >> 2) << 5.
        const __m128i pixels = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_slli_epi16(r, 8), redMask),
                                                         _mm_and_si128(_mm_slli_epi16(g, 3), greenMask)),
                                            _mm_srli_epi16(b, 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), pixels);
    }
#endif
    // Takes the pixels left after the groups of eight, or the whole row without SSE2. x starts
    // even here, so x / 2 and the dither column carry on in step.
    for (; x < width; ++x)
        out[x] = ConvertPixel(luma[x], u[x / 2], v[x / 2], rowParity, x & 1);
}

// Builds the sampling table for one direction. Both sizes must be positive, since the target is a
// divisor.
PictureScaler::Axis MakeAxis(int source, int target)
{
    PictureScaler::Axis axis;
    // Strong shrinking first averages blocks of whole source pixels, which leaves fewer than two
    // blocks per target pixel for the mix of neighbours. From 640 to 240, shrink is 2 and 320
    // blocks remain. Enlarging keeps shrink at 1, so a block is one pixel.
    axis.shrink = std::max(1, source / target);
    // Rounded up, so a last partial block still counts: 5 pixels with shrink 2 make 3 blocks.
    axis.blocks = (source + axis.shrink - 1) / axis.shrink;
    axis.first.resize(static_cast<std::size_t>(target));
    axis.second.resize(static_cast<std::size_t>(target));
    axis.weight.resize(static_cast<std::size_t>(target));
    // Positions are 16.16 fixed point. Clamping to the last block's centre gives weight 0 there,
    // so a weight other than 0 guarantees that block first + 1 exists. ScaleRow relies on this.
    const std::int64_t last = static_cast<std::int64_t>(axis.blocks - 1) << 16;
    for (int i = 0; i < target; ++i) {
        // Centres line up: target pixel i covers source (i + 1/2) x blocks / target - 1/2.
        const std::int64_t position = std::clamp<std::int64_t>(
            (static_cast<std::int64_t>(2 * i + 1) * axis.blocks << 16) / (2 * target) - (1 << 15), 0, last);
        const auto first = static_cast<std::int32_t>(position >> 16);
        axis.first[static_cast<std::size_t>(i)] = first;
        axis.second[static_cast<std::size_t>(i)] = std::min(first + 1, axis.blocks - 1);
        // The top 8 fraction bits, so the weight is 0..255 out of 256.
        axis.weight[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(position >> 8 & 0xFF);
    }
    // Tables for the byte shuffle, for whole groups of eight. The columns left over go through the
    // plain loop and have no entry.
    for (int group = 0; group + kGroup <= target; group += kGroup) {
        const std::int32_t start = axis.first[static_cast<std::size_t>(group)];
        // Positions do not decrease along the row, so the last second neighbour is the farthest
        // byte needed. The shuffle picks from 16 bytes, so the distance must stay below 16; -1
        // marks a group that must use the plain loop.
        const bool fits = axis.second[static_cast<std::size_t>(group + kGroup - 1)] - start < 16;
        axis.groupStart.push_back(fits ? start : -1);
        // Sixteen picks per group: eight first neighbours, then eight second ones.
        // ScaleAcrossShuffled depends on this layout.
        for (int side = 0; side < 2; ++side)
            for (int i = group; i < group + kGroup; ++i) {
                const auto& from = side == 0 ? axis.first : axis.second;
                const auto pick = from[static_cast<std::size_t>(i)] - start;
                axis.groupPicks.push_back(fits ? static_cast<std::uint8_t>(pick) : 0);
            }
        // Sixteen entries per group again: eight weights of the second neighbour, then eight
        // complements to 256.
        for (int i = group; i < group + kGroup; ++i)
            axis.weight16.push_back(axis.weight[static_cast<std::size_t>(i)]);
        for (int i = group; i < group + kGroup; ++i)
            axis.weight16.push_back(static_cast<std::uint16_t>(256 - axis.weight[static_cast<std::size_t>(i)]));
    }
    return axis;
}

// The across pass of one row: each target pixel from the two pixels of `line` around it.
void ScaleAcrossPlain(const PictureScaler::Axis& axis, const std::uint8_t* line, int from, int to, std::uint8_t* out)
{
    const std::int32_t* firsts = axis.first.data();
    const std::int32_t* seconds = axis.second.data();
    const std::uint8_t* weights = axis.weight.data();
    for (int x = from; x < to; ++x) {
        const int left = line[firsts[x]];
        const int right = line[seconds[x]];
        // The same as (left x (256 - w) + right x w + 128) >> 8. For 10 and 20 with weight 64: 10
        // + ((640 + 128) >> 8) = 13.
        out[x] = static_cast<std::uint8_t>(left + (((right - left) * weights[x] + 128) >> 8));
    }
}

#if defined(__SSE2__) && defined(__GNUC__)
// Eight target pixels at a time, picked out of 16 source bytes with one byte shuffle. `limit` is
// how many bytes of `line` may be read.
__attribute__((target("ssse3"))) void ScaleAcrossShuffled(const PictureScaler::Axis& axis, const std::uint8_t* line,
                                                          int limit, int width, std::uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i rounding = _mm_set1_epi16(128);
    int x = 0;
    for (std::size_t group = 0; x + kGroup <= width; ++group, x += kGroup) {
        const std::int32_t start = axis.groupStart[group];
        // The load below takes 16 bytes whatever the group needs, so a group close to the end of
        // the line goes to the plain loop instead of reading past `limit`.
        if (start < 0 || start + 16 > limit) {
            ScaleAcrossPlain(axis, line, x, x + kGroup, out);
            continue;
        }
        const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + start));
        const __m128i picks = _mm_loadu_si128(reinterpret_cast<const __m128i*>(axis.groupPicks.data() + 16 * group));
        // The low half now holds the first neighbours and the high half the second ones, in target
        // order.
        const __m128i picked = _mm_shuffle_epi8(source, picks);
        const __m128i weights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(axis.weight16.data() + 16 * group));
        const __m128i keeps = _mm_loadu_si128(reinterpret_cast<const __m128i*>(axis.weight16.data() + 16 * group + 8));
        // left x (256 - w) + right x w fits 16 bits unsigned.
        const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(picked, zero), keeps),
                                          _mm_mullo_epi16(_mm_unpackhi_epi8(picked, zero), weights));
        // The sum is at most 255 x 256 + 128 = 65408, hence an unsigned shift; a signed one would
        // turn large values negative.
        const __m128i mixed = _mm_srli_epi16(_mm_add_epi16(sum, rounding), 8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(mixed, mixed));
    }
    // Finishes the last width % 8 pixels.
    ScaleAcrossPlain(axis, line, x, width, out);
}

// Must be asked before ScaleAcrossShuffled runs, because that function is compiled for SSSE3 even
// when the rest of the program is not. The answer is kept after the first call.
bool HasByteShuffle()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

void ScaleAcross(const PictureScaler::Axis& axis, const std::uint8_t* line, int limit, int width, std::uint8_t* out)
{
#if defined(__SSE2__) && defined(__GNUC__)
    if (HasByteShuffle()) {
        ScaleAcrossShuffled(axis, line, limit, width, out);
        return;
    }
#endif
    (void)limit;
    ScaleAcrossPlain(axis, line, 0, width, out);
}

// Averages whole blocks of `across` x `down` source pixels into one row of `blocks` pixels.
void AverageRow(const std::uint8_t* pixels, int pitch, int sourceWidth, int sourceHeight, int across, int down,
                int blocks, int row, std::uint8_t* out)
{
    const int top = row * down;
    // Rows past the bottom repeat the last one, so a partial block at the edge still averages a
    // full count of samples.
    const auto rowAt = [&](int r) {
        return pixels + static_cast<std::ptrdiff_t>(std::min(r, sourceHeight - 1)) * pitch;
    };
    int b = 0;
#if defined(__SSE2__)
    // Fast path for halving both ways. It stops while 16 source bytes remain available, and the
    // loop below finishes the row, including a partial last block.
    if (across == 2 && down == 2) {
        const std::uint8_t* upper = rowAt(top);
        const std::uint8_t* lower = rowAt(top + 1);
        const __m128i lowBytes = _mm_set1_epi16(0xFF);
        const __m128i two = _mm_set1_epi16(2);
        for (; 2 * b + 16 <= sourceWidth; b += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + 2 * b));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + 2 * b));
            // Masking takes the even pixels and shifting the odd ones, so a lane adds one 2x2
            // block: at most 4 x 255 = 1020, with no overflow.
            const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(a, lowBytes), _mm_srli_epi16(a, 8)),
                                              _mm_add_epi16(_mm_and_si128(c, lowBytes), _mm_srli_epi16(c, 8)));
            const __m128i mean = _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + b), _mm_packus_epi16(mean, mean));
        }
    }
#endif
    const int count = across * down;
    for (; b < blocks; ++b) {
        unsigned sum = 0;
        for (int dy = 0; dy < down; ++dy) {
            const std::uint8_t* line = rowAt(top + dy);
            for (int dx = 0; dx < across; ++dx)
                sum += line[std::min(b * across + dx, sourceWidth - 1)];
        }
        // Adding half the count rounds to nearest, which for four samples equals the + 2 and >> 2
        // above.
        out[b] = static_cast<std::uint8_t>((sum + static_cast<unsigned>(count) / 2) / static_cast<unsigned>(count));
    }
}

// An averaged row of the plane, kept for the next target row that needs it.
const std::uint8_t* AveragedRow(PictureScaler::Plane& plane, const std::uint8_t* pixels, int pitch, int row)
{
    // Without averaging, the result points straight into the caller's plane. A block is then one
    // pixel, so the row holds across.blocks bytes as well.
    if (plane.across.shrink == 1 && plane.down.shrink == 1)
        return pixels + static_cast<std::ptrdiff_t>(row) * pitch;
    // Two neighbouring rows differ in parity and so occupy both slots. The returned pointer holds
    // until another row of the same parity is asked for.
    const int slot = row & 1;
    if (plane.averagedRow[slot] != row) {
        AverageRow(pixels, pitch, plane.sourceWidth, plane.sourceHeight, plane.across.shrink, plane.down.shrink,
                   plane.across.blocks, row, plane.averaged[slot].data());
        plane.averagedRow[slot] = row;
    }
    return plane.averaged[slot].data();
}

// Mixes two rows: `weight` (of 256) of the second.
void BlendRows(const std::uint8_t* upper, const std::uint8_t* lower, int weight, int count, std::uint8_t* out)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i weightLower = _mm_set1_epi16(static_cast<short>(weight));
    const __m128i weightUpper = _mm_set1_epi16(static_cast<short>(256 - weight));
    const __m128i rounding = _mm_set1_epi16(128);
    const auto mix = [&](__m128i a, __m128i b) {
        const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(a, weightUpper), _mm_mullo_epi16(b, weightLower));
        return _mm_srli_epi16(_mm_add_epi16(sum, rounding), 8);
    };
    for (; i + 16 <= count; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + i));
        const __m128i low = mix(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i high = mix(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
    }
#endif
    // The same formula and rounding as the vector loop, so the point where the loops meet does not
    // show.
    const auto keep = static_cast<unsigned>(256 - weight);
    for (; i < count; ++i)
        out[i] = static_cast<std::uint8_t>((upper[i] * keep + lower[i] * static_cast<unsigned>(weight) + 128) >> 8);
}

PictureScaler::Plane MakePlane(int sourceWidth, int sourceHeight, int width, int height)
{
    PictureScaler::Plane plane;
    plane.sourceWidth = sourceWidth;
    plane.sourceHeight = sourceHeight;
    plane.width = width;
    plane.height = height;
    plane.across = MakeAxis(sourceWidth, width);
    plane.down = MakeAxis(sourceHeight, height);
    for (auto& row : plane.averaged)
        row.resize(static_cast<std::size_t>(plane.across.blocks));
    // Averaged and blended rows are as wide as the block count, since scaling across comes last;
    // `row` alone has the target width.
    plane.blended.resize(static_cast<std::size_t>(plane.across.blocks));
    plane.row.resize(static_cast<std::size_t>(width) + 8);
    return plane;
}

}  // namespace

void PictureScaler::Prepare(int sourceWidth, int sourceHeight, int width, int height)
{
    m_luma = MakePlane(sourceWidth, sourceHeight, width, height);
    // Halves round up so that odd sizes keep a chroma sample for their last column and row: width
    // 5 needs 3, and x = 4 reads sample 2.
    const int chromaSourceWidth = (sourceWidth + 1) / 2, chromaSourceHeight = (sourceHeight + 1) / 2;
    const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    m_chromaU = MakePlane(chromaSourceWidth, chromaSourceHeight, chromaWidth, chromaHeight);
    m_chromaV = MakePlane(chromaSourceWidth, chromaSourceHeight, chromaWidth, chromaHeight);
    // Width 100 takes 200 bytes, padded to 224, which makes a pitch of 112 pixels.
    m_pitchPixels = (width * 2 + kRowAlignBytes - 1) / kRowAlignBytes * kRowAlignBytes / 2;
    m_pixels.assign(static_cast<std::size_t>(m_pitchPixels) * height, 0);
    // Convert compares these with the next request. Pitches are not remembered, because they do
    // not affect the tables and are passed in for every row.
    m_sourceWidth = sourceWidth;
    m_sourceHeight = sourceHeight;
    m_width = width;
    m_height = height;
}

void PictureScaler::ScaleRow(Plane& plane, const std::uint8_t* pixels, int pitch, int y)
{
    const int first = plane.down.first[static_cast<std::size_t>(y)];
    const int downWeight = plane.down.weight[static_cast<std::size_t>(y)];
    const std::uint8_t* line = AveragedRow(plane, pixels, pitch, first);
    // With weight 0 the next row is neither needed nor, at the bottom edge, certain to exist.
    // Otherwise MakeAxis guarantees that first + 1 is within the plane.
    if (downWeight != 0) {
        // Rows of either parity have a slot of their own, so both stay.
        const std::uint8_t* next = AveragedRow(plane, pixels, pitch, first + 1);
        BlendRows(line, next, downWeight, plane.across.blocks, plane.blended.data());
        line = plane.blended.data();
    }
    ScaleAcross(plane.across, line, plane.across.blocks, plane.width, plane.row.data());
}

// Overwrites the scaler's buffers, so calls on one scaler must not overlap. On false the previous
// pixels are untouched.
bool PictureScaler::Convert(const OutputPlanes& planes, const OutputFrame& source, int width, int height)
{
    if (source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0 || !planes.y || !planes.u ||
        !planes.v || source.pitchY < source.width || source.pitchU < (source.width + 1) / 2 ||
        source.pitchV < (source.width + 1) / 2)
        return false;
    // Rebuilding is skipped for a stream of equal sizes, so the tables and buffers carry over from
    // picture to picture.
    if (source.width != m_sourceWidth || source.height != m_sourceHeight || width != m_width || height != m_height)
        Prepare(source.width, source.height, width, height);
    // A new picture: nothing averaged is still good.
    for (Plane* plane : {&m_luma, &m_chromaU, &m_chromaV})
        plane->averagedRow[0] = plane->averagedRow[1] = -1;
    for (int y = 0; y < height; ++y) {
        ScaleRow(m_luma, planes.y, source.pitchY, y);
        // One chroma row serves two target rows. Starting at row 0 ensures the even row has filled
        // it before the odd row uses it again.
        if ((y & 1) == 0) {
            ScaleRow(m_chromaU, planes.u, source.pitchU, y / 2);
            ScaleRow(m_chromaV, planes.v, source.pitchV, y / 2);
        }
        ConvertRow(m_luma.row.data(), m_chromaU.row.data(), m_chromaV.row.data(), width, y & 1,
                   m_pixels.data() + static_cast<std::ptrdiff_t>(y) * m_pitchPixels);
    }
    return true;
}

}  // namespace port::framework

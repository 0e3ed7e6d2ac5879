// Motion compensation at every vector level against the plain whole-block prediction: every
// fractional position and block size, blocks inside, across and far outside the picture, and
// pictures that drive the filters to their extremes.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#include "h264/avc_internal.h"
#include "tests/h264/dsp_level_test.h"

namespace {

struct Size {
    int w, h;
};
const Size kLumaSizes[] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
const Size kChromaSizes[] = {{8, 8}, {8, 4}, {4, 8}, {4, 4}, {4, 2}, {2, 4}, {2, 2}};

enum class Fill { Random, Extremes, Lattice, InvertedLattice };
const Fill kFills[] = {Fill::Random, Fill::Extremes, Fill::Lattice, Fill::InvertedLattice};

// Rows (and columns) of class 0, 2, 3, 5 modulo 6 against the others. Where both agree the
// sample is 255 (the inverted lattice: where they differ), so at the right phase the first
// pass of the centre filter reaches its largest and smallest sums side by side, and its second
// pass leaves 16 bits in either direction.
bool lattice_class(int v)
{
    const int m = ((v % 6) + 6) % 6;
    return m == 0 || m == 2 || m == 3 || m == 5;
}

// `phase` shifts the lattice.
std::vector<uint8_t> make_plane(Fill fill, int width, int height, uint32_t seed, int phase = 0)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> p(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t& v = p[size_t(y) * size_t(width) + size_t(x)];
            switch (fill) {
            case Fill::Random: v = uint8_t(random()); break;
            case Fill::Extremes: v = (random() & 1) ? 255 : 0; break;
            case Fill::Lattice: v = lattice_class(x + phase) == lattice_class(y + phase) ? 255 : 0; break;
            case Fill::InvertedLattice: v = lattice_class(x + phase) != lattice_class(y + phase) ? 255 : 0; break;
            }
        }
    return p;
}

// Integer block positions along a side of n samples for a block of b: far outside, across the
// first and last samples, at every phase of the lattice inside.
std::vector<int> positions(int n, int b)
{
    std::vector<int> out = {-40, -b - 3, -4, -3, -2, -1};
    for (int i = 0; i <= 6; ++i)
        out.push_back(i);
    for (int i = n - b - 4; i <= n - b + 1; ++i)
        out.push_back(i);
    for (int i : {n - 3, n - 1, n + 2, n + 40})
        out.push_back(i);
    return out;
}

const char* level_name(int32_t level)
{
    switch (level) {
    case AVCDEC_SIMD_NONE: return "C";
    case AVCDEC_SIMD_SSE2: return "SSE2";
    case AVCDEC_SIMD_SSSE3: return "SSSE3";
    default: return "AVX2";
    }
}

// Destination blocks sit inside a larger area of a fixed value: samples outside a block must
// keep it.
constexpr int kDstPitch = 32;
constexpr int kDstOrigin = 4 * kDstPitch + 4;

struct Dst {
    Dst() { memset(pixels, 0xA5, sizeof pixels); }
    uint8_t* block() { return pixels + kDstOrigin; }
    bool operator==(const Dst& o) const { return memcmp(pixels, o.pixels, sizeof pixels) == 0; }
    uint8_t pixels[kDstPitch * 24];
};

// A w x h area whose rows lie apart, the gaps after them poisoned under the address sanitizer:
// a kernel reading one sample outside the area it may read fails there.
class FencedArea {
public:
    FencedArea(int w, int h, Fill fill, uint32_t seed, int phase = 0)
        : m_pitch((w + 7) / 8 * 8 + 16), m_bytes(size_t(m_pitch) * size_t(h))
    {
        const std::vector<uint8_t> content = make_plane(fill, w, h, seed, phase);
        for (int y = 0; y < h; ++y) {
            memcpy(m_bytes.data() + size_t(y) * size_t(m_pitch), content.data() + size_t(y) * size_t(w), size_t(w));
            ASAN_POISON_MEMORY_REGION(m_bytes.data() + size_t(y) * size_t(m_pitch) + size_t(w), size_t(m_pitch - w));
        }
    }
    ~FencedArea() { ASAN_UNPOISON_MEMORY_REGION(m_bytes.data(), m_bytes.size()); }
    FencedArea(const FencedArea&) = delete;
    FencedArea& operator=(const FencedArea&) = delete;
    const uint8_t* at(int x, int y) const { return m_bytes.data() + size_t(y) * size_t(m_pitch) + size_t(x); }
    int pitch() const { return m_pitch; }

private:
    int m_pitch;
    std::vector<uint8_t> m_bytes;
};

using h264MotionCompensation = h264test::DspLevelTest<AvcInterDsp, avcdec_init_inter_dsp>;

TEST_P(h264MotionCompensation, LumaMatchesThePlainPrediction)
{
    constexpr int kWidth = 48, kHeight = 40;
    for (const Fill fill : kFills) {
        const std::vector<uint8_t> ref = make_plane(fill, kWidth, kHeight, 11);
        for (const Size& size : kLumaSizes)
            for (const int ix : positions(kWidth, size.w))
                for (const int iy : positions(kHeight, size.h))
                    for (int frac = 0; frac < 16; ++frac) {
                        const int x = ix * 4 + (frac & 3), y = iy * 4 + (frac >> 2);
                        Dst expected, got;
                        avcdec_mc_luma(ref.data(), kWidth, kWidth, kHeight, x, y, expected.block(), kDstPitch, size.w,
                                       size.h);
                        avcdec_mc_luma_block(&m_vector, ref.data(), kWidth, kWidth, kHeight, x, y, got.block(), kDstPitch,
                                             size.w, size.h);
                        if (!(got == expected)) {
                            ADD_FAILURE() << size.w << "x" << size.h << " at (" << ix << "+" << (frac & 3) << "/4, "
                                          << iy << "+" << (frac >> 2) << "/4), fill " << int(fill);
                            return;
                        }
                    }
    }
}

TEST_P(h264MotionCompensation, ChromaMatchesThePlainPrediction)
{
    constexpr int kWidth = 24, kHeight = 20;
    for (const Fill fill : {Fill::Random, Fill::Extremes}) {
        const std::vector<uint8_t> ref_u = make_plane(fill, kWidth, kHeight, 21);
        const std::vector<uint8_t> ref_v = make_plane(fill, kWidth, kHeight, 22);
        for (const Size& size : kChromaSizes)
            for (const int ix : positions(kWidth, size.w))
                for (const int iy : positions(kHeight, size.h))
                    for (int frac = 0; frac < 64; ++frac) {
                        const int x = ix * 8 + (frac & 7), y = iy * 8 + (frac >> 3);
                        Dst expected_u, expected_v, got_u, got_v;
                        avcdec_mc_chroma(ref_u.data(), kWidth, kWidth, kHeight, x, y, expected_u.block(), kDstPitch,
                                         size.w, size.h);
                        avcdec_mc_chroma(ref_v.data(), kWidth, kWidth, kHeight, x, y, expected_v.block(), kDstPitch,
                                         size.w, size.h);
                        avcdec_mc_chroma_blocks(&m_vector, ref_u.data(), ref_v.data(), kWidth, kWidth, kHeight, x, y,
                                                got_u.block(), got_v.block(), kDstPitch, size.w, size.h);
                        if (!(got_u == expected_u) || !(got_v == expected_v)) {
                            ADD_FAILURE() << size.w << "x" << size.h << " at (" << ix << "+" << (frac & 7) << "/8, "
                                          << iy << "+" << (frac >> 3) << "/8), fill " << int(fill);
                            return;
                        }
                    }
    }
}

// The kernels themselves on areas just large enough for the filters of each position; larger
// strides than the block functions ever pass and content that saturates the centre filter.
TEST_P(h264MotionCompensation, LumaKernelsReadOnlyTheSamplesTheyFilter)
{
    for (const Fill fill : kFills)
        for (const Size& size : kLumaSizes)
            for (int frac = 0; frac < 16; ++frac)
                for (int phase = 0; phase < 6; ++phase) {
                    const int dx = frac & 3, dy = frac >> 2;
                    const int before_x = dx ? 2 : 0, before_y = dy ? 2 : 0;
                    const int w = size.w + (dx ? 5 : 0), h = size.h + (dy ? 5 : 0);
                    const FencedArea area(w, h, fill, uint32_t(frac * 7 + phase), phase);
                    const uint8_t* src = area.at(before_x, before_y);
                    Dst expected, got;
                    m_plain.luma[size.w >> 3][frac](expected.block(), kDstPitch, src, area.pitch(), size.h);
                    m_vector.luma[size.w >> 3][frac](got.block(), kDstPitch, src, area.pitch(), size.h);
                    if (!(got == expected)) {
                        ADD_FAILURE() << size.w << "x" << size.h << " at (" << dx << "/4, " << dy << "/4), fill "
                                      << int(fill) << ", phase " << phase;
                        return;
                    }
                }
}

TEST_P(h264MotionCompensation, ChromaKernelsReadOnlyTheSamplesTheyWeigh)
{
    for (const Size& size : kChromaSizes)
        for (int frac = 0; frac < 64; ++frac) {
            const int xf = frac & 7, yf = frac >> 3;
            const int w = size.w + (xf != 0), h = size.h + (yf != 0);
            const FencedArea u(w, h, Fill::Random, uint32_t(frac)), v(w, h, Fill::Extremes, uint32_t(frac + 64));
            const AvcChromaMcFn plain = m_plain.chroma[size.w >> 2][(yf != 0) * 2 + (xf != 0)];
            const AvcChromaMcFn kernel = m_vector.chroma[size.w >> 2][(yf != 0) * 2 + (xf != 0)];
            Dst expected_u, expected_v, got_u, got_v;
            plain(expected_u.block(), expected_v.block(), kDstPitch, u.at(0, 0), v.at(0, 0), u.pitch(), size.h, xf, yf);
            kernel(got_u.block(), got_v.block(), kDstPitch, u.at(0, 0), v.at(0, 0), u.pitch(), size.h, xf, yf);
            if (!(got_u == expected_u) || !(got_v == expected_v)) {
                ADD_FAILURE() << size.w << "x" << size.h << " at (" << xf << "/8, " << yf << "/8)";
                return;
            }
        }
}

// A vector far outside the picture predicts from its edge: 100 samples to the left, every
// sample is the first of its row; far below, the last row.
TEST_P(h264MotionCompensation, FarOutsideRepeatsTheEdge)
{
    constexpr int kWidth = 32, kHeight = 32;
    const std::vector<uint8_t> ref = make_plane(Fill::Random, kWidth, kHeight, 5);
    for (int dx = 0; dx < 4; ++dx) {
        Dst left, below;
        avcdec_mc_luma_block(&m_vector, ref.data(), kWidth, kWidth, kHeight, -100 * 4 + dx, 8 * 4, left.block(), kDstPitch,
                             16, 16);
        avcdec_mc_luma_block(&m_vector, ref.data(), kWidth, kWidth, kHeight, 8 * 4, (kHeight + 100) * 4 + dx,
                             below.block(), kDstPitch, 16, 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                ASSERT_EQ(left.block()[y * kDstPitch + x], ref[size_t(8 + y) * kWidth]) << dx << ": " << x << "," << y;
                ASSERT_EQ(below.block()[y * kDstPitch + x], ref[size_t(kHeight - 1) * kWidth + 8 + x])
                    << dx << ": " << x << "," << y;
            }
    }
    for (int xf = 0; xf < 8; ++xf) {
        Dst u, v;
        avcdec_mc_chroma_blocks(&m_vector, ref.data(), ref.data() + 16, kWidth, 16, kHeight, -100 * 8 + xf, 4 * 8,
                                u.block(), v.block(), kDstPitch, 8, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                ASSERT_EQ(u.block()[y * kDstPitch + x], ref[size_t(4 + y) * kWidth]) << xf << ": " << x << "," << y;
                ASSERT_EQ(v.block()[y * kDstPitch + x], ref[size_t(4 + y) * kWidth + 16]) << xf << ": " << x << "," << y;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, h264MotionCompensation,
                         testing::Values(AVCDEC_SIMD_NONE, AVCDEC_SIMD_SSE2, AVCDEC_SIMD_SSSE3, AVCDEC_SIMD_AVX2),
                         [](const testing::TestParamInfo<int32_t>& info) { return std::string(level_name(info.param)); });

}  // namespace

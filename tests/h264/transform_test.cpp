// Inverse transforms: the DC transforms on worked examples, and every vector path against the
// plain C one on random and extreme blocks, whole macroblocks and every coded mask shape.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "h264/avc_internal.h"
#include "tests/h264/dsp_level_test.h"

namespace {

TEST(h264Transform, DcTransformsOfWorkedExamples)
{
    // Chroma: 2x2 Hadamard of {1, 2, 3, 4} is {10, -2, -4, 0}; QP 24 scales by 10 << 4, halved.
    int16_t chroma[4] = {1, 2, 3, 4};
    avcdec_chroma_dc_transform(chroma, 4, 0);
    EXPECT_EQ(std::vector<int16_t>(chroma, chroma + 4), (std::vector<int16_t>{800, -160, -320, 0}));

    // Luma: a lone DC spreads evenly; QP 12 (scale 10, no rounding) and QP 6 (rounded down by 2 bits).
    int16_t luma[16] = {3};
    avcdec_luma_dc_transform(luma, 2, 0);
    for (int16_t v : luma)
        EXPECT_EQ(v, 30);
    int16_t rounded[16] = {3};
    avcdec_luma_dc_transform(rounded, 1, 0);
    for (int16_t v : rounded)
        EXPECT_EQ(v, (3 * 10 + 1) >> 1);
    // A lone coefficient at row 0, column 1 gives the second basis row in every row:
    // columns +, +, -, -.
    int16_t basis[16] = {0, 1};
    avcdec_luma_dc_transform(basis, 2, 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::vector<int16_t>(basis + i * 4, basis + i * 4 + 4), (std::vector<int16_t>{10, 10, -10, -10}))
            << "row " << i;
}

TEST(h264Transform, PlainBlockTransformOfWorkedExamples)
{
    struct Case {
        const char* what;
        int16_t coeff[16];
        int base;
        int expect[4];  // per row; every column of these blocks is the same
    };
    const Case cases[] = {
        {"DC 64 adds one", {64}, 100, {101, 101, 101, 101}},
        {"DC rounds half up", {32}, 100, {101, 101, 101, 101}},
        {"DC 31 rounds down", {31}, 100, {100, 100, 100, 100}},
        {"negative DC clips at 0", {-32768}, 100, {0, 0, 0, 0}},
        {"positive DC clips at 255", {32767}, 100, {255, 255, 255, 255}},
        // Coefficient (1, 0) at 64 gives rows +64, +32, -32, -64 before the rounding shift.
        {"first vertical frequency", {0, 0, 0, 0, 64}, 100, {101, 101, 100, 99}},
    };
    for (const Case& c : cases) {
        int16_t coeff[16];
        memcpy(coeff, c.coeff, sizeof coeff);
        uint8_t block[16];
        memset(block, c.base, sizeof block);
        avcdec_idct4x4_add(coeff, block, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(block[y * 4 + x], c.expect[y]) << c.what << " at " << x << "," << y;
        for (int16_t v : coeff)
            EXPECT_EQ(v, 0) << c.what << ": coefficients are cleared";
    }
}

// Whether the transform of a block keeps every intermediate value within 16 bits, as the
// standard requires of a conforming stream (the vector paths rely on it).
bool fits_16_bits(const int16_t* c)
{
    auto fits = [](int32_t v) { return v >= -32768 && v <= 32767; };
    auto pass = [&](const int32_t d[4], int32_t out[4]) {
        const int32_t e[4] = {d[0] + d[2], d[0] - d[2], (d[1] >> 1) - d[3], d[1] + (d[3] >> 1)};
        out[0] = e[0] + e[3];
        out[1] = e[1] + e[2];
        out[2] = e[1] - e[2];
        out[3] = e[0] - e[3];
        for (int i = 0; i < 4; ++i)
            if (!fits(e[i]) || !fits(out[i]))
                return false;
        return true;
    };
    int32_t t[16];
    for (int i = 0; i < 4; ++i) {
        const int32_t d[4] = {c[i * 4], c[i * 4 + 1], c[i * 4 + 2], c[i * 4 + 3]};
        if (!pass(d, t + i * 4))
            return false;
    }
    for (int j = 0; j < 4; ++j) {
        const int32_t d[4] = {t[j], t[4 + j], t[8 + j], t[12 + j]};
        int32_t out[4];
        if (!pass(d, out))
            return false;
    }
    return true;
}

// Blocks a decoder meets: empty, DC only, a few low frequencies, dense; magnitudes from
// small to the largest a conforming stream allows.
class BlockMaker {
public:
    explicit BlockMaker(uint32_t seed) : m_rng(seed) {}

    void make(int16_t* c)
    {
        const int kind = int(m_rng() % 8);
        for (;;) {
            memset(c, 0, 16 * sizeof *c);
            const int32_t range = kRanges[m_rng() % 5];
            std::uniform_int_distribution<int32_t> value(-range, range);
            switch (kind) {
            case 0:  // coded, but every coefficient turned out zero
                break;
            case 1:
            case 2:
                c[0] = int16_t(value(m_rng));
                break;
            case 3:
            case 4:
                for (int k = 0, n = 1 + int(m_rng() % 3); k < n; ++k)
                    c[kLow[m_rng() % 6]] = int16_t(value(m_rng));
                break;
            case 5:  // one extreme coefficient anywhere
                c[m_rng() % 16] = int16_t(m_rng() & 1 ? 32767 : -32768);
                break;
            default:
                for (int k = 0; k < 16; ++k)
                    c[k] = int16_t(value(m_rng));
                break;
            }
            if (fits_16_bits(c))
                return;
        }
    }

    uint8_t sample()
    {
        const uint32_t r = m_rng();
        // Edges of the sample range half the time, so clipping happens on both sides.
        if (r & 1)
            return (r & 2) ? uint8_t(255 - (r >> 2) % 8) : uint8_t((r >> 2) % 8);
        return uint8_t(r >> 8);
    }

    uint32_t next() { return m_rng(); }

private:
    static constexpr int32_t kRanges[5] = {4, 64, 700, 4000, 32767};
    static constexpr int kLow[6] = {0, 1, 4, 5, 2, 8};
    std::mt19937 m_rng;
};

using h264TransformLevel = h264test::DspLevelTest<AvcResidualDsp, avcdec_init_residual_dsp>;

// A plane with room around the area under test, so a write outside it shows.
struct Plane {
    Plane(int w, int h, BlockMaker& maker) : width(w), samples(size_t(w) * h)
    {
        for (uint8_t& s : samples)
            s = maker.sample();
    }
    int width;
    std::vector<uint8_t> samples;
};

TEST_P(h264TransformLevel, SingleBlocksMatchPlainC)
{
    BlockMaker maker(1234 + uint32_t(GetParam()));
    for (int round = 0; round < 20000; ++round) {
        alignas(16) int16_t c1[16];
        maker.make(c1);
        alignas(16) int16_t c2[16];
        memcpy(c2, c1, sizeof c1);
        const int pitch = 4 + int(maker.next() % 3) * 4;
        Plane p1(pitch, 6, maker);
        Plane p2 = p1;
        const bool dc = round & 1;
        if (dc) {
            memset(c1 + 1, 0, 15 * sizeof *c1);
            memset(c2 + 1, 0, 15 * sizeof *c2);
        }
        (dc ? m_plain.idct4x4_dc_add : m_plain.idct4x4_add)(c1, p1.samples.data() + pitch, pitch);
        (dc ? m_vector.idct4x4_dc_add : m_vector.idct4x4_add)(c2, p2.samples.data() + pitch, pitch);
        ASSERT_EQ(p1.samples, p2.samples) << (dc ? "DC only" : "full") << ", round " << round;
        for (int k = 0; k < 16; ++k)
            ASSERT_EQ(c2[k], 0) << "coefficient " << k << " left, round " << round;
    }
}

// Coded masks: none, all, each block alone, each pair, and random shapes.
std::vector<uint32_t> masks(int blocks, BlockMaker& maker)
{
    const uint32_t all = (1u << blocks) - 1;
    std::vector<uint32_t> out = {0, all};
    for (int b = 0; b < blocks; ++b)
        out.push_back(1u << b);
    for (int b = 0; b + 1 < blocks; ++b)
        out.push_back(3u << b);
    for (int k = 0; k < 400; ++k)
        out.push_back(maker.next() & all);
    return out;
}

TEST_P(h264TransformLevel, LumaMacroblocksMatchPlainC)
{
    BlockMaker maker(99 + uint32_t(GetParam()));
    for (uint32_t mask : masks(16, maker)) {
        for (int repeat = 0; repeat < 8; ++repeat) {
            alignas(16) int16_t c1[256] = {};
            for (int b = 0; b < 16; ++b)
                if (mask & (1u << b))
                    maker.make(c1 + b * 16);
            alignas(16) int16_t c2[256];
            memcpy(c2, c1, sizeof c1);
            const int pitch = 16 + int(maker.next() % 3) * 16;
            Plane p1(pitch, 18, maker);
            Plane p2 = p1;
            m_plain.luma_add(c1, mask, p1.samples.data() + pitch, pitch);
            m_vector.luma_add(c2, mask, p2.samples.data() + pitch, pitch);
            ASSERT_EQ(p1.samples, p2.samples) << "mask " << std::hex << mask;
            for (int k = 0; k < 256; ++k)
                ASSERT_EQ(c2[k], 0) << "coefficient " << k << " left, mask " << std::hex << mask;
        }
    }
}

TEST_P(h264TransformLevel, ChromaMacroblocksMatchPlainC)
{
    BlockMaker maker(7 + uint32_t(GetParam()));
    for (uint32_t mask : masks(8, maker)) {
        for (int repeat = 0; repeat < 16; ++repeat) {
            alignas(16) int16_t c1[128] = {};
            for (int b = 0; b < 8; ++b)
                if (mask & (1u << b))
                    maker.make(c1 + b * 16);
            alignas(16) int16_t c2[128];
            memcpy(c2, c1, sizeof c1);
            const int pitch = 8 + int(maker.next() % 3) * 8;
            // U and V in one plane, V below U, as separate planes would be.
            Plane p1(pitch, 20, maker);
            Plane p2 = p1;
            m_plain.chroma_add(c1, mask, p1.samples.data() + pitch, p1.samples.data() + 11 * pitch, pitch);
            m_vector.chroma_add(c2, mask, p2.samples.data() + pitch, p2.samples.data() + 11 * pitch, pitch);
            ASSERT_EQ(p1.samples, p2.samples) << "mask " << std::hex << mask;
            for (int k = 0; k < 128; ++k)
                ASSERT_EQ(c2[k], 0) << "coefficient " << k << " left, mask " << std::hex << mask;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, h264TransformLevel,
                         ::testing::Values(AVCDEC_SIMD_SSE2, AVCDEC_SIMD_SSSE3, AVCDEC_SIMD_AVX2),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             switch (info.param) {
                             case AVCDEC_SIMD_SSE2: return "SSE2";
                             case AVCDEC_SIMD_SSSE3: return "SSSE3";
                             default: return "AVX2";
                             }
                         });

}  // namespace

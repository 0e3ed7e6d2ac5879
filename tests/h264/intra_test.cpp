// Intra prediction: the chroma DC rules for missing neighbours, and every vector predictor
// against the plain C one for every mode and every set of available neighbours, never reading
// a neighbour that is not there (the block sits at the edge of its buffer where one is missing,
// and the others are changed between runs).

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "h264/avc_internal.h"
#include "tests/h264/dsp_level_test.h"

namespace {

constexpr uint32_t kL = kIntraAvailLeft, kT = kIntraAvailTop, kTL = kIntraAvailTopLeft, kTR = kIntraAvailTopRight;

struct Predictor {
    const char* name;
    int kind;  // 0: 4x4, 1: 16x16, 2: 8x8 chroma
    int mode;
    uint32_t needs;
};

const Predictor kPredictors[] = {
    {"4x4 vertical", 0, 0, kT},
    {"4x4 horizontal", 0, 1, kL},
    {"4x4 DC", 0, 2, 0},
    {"4x4 diagonal down left", 0, 3, kT},
    {"4x4 diagonal down right", 0, 4, kL | kT | kTL},
    {"4x4 vertical right", 0, 5, kL | kT | kTL},
    {"4x4 horizontal down", 0, 6, kL | kT | kTL},
    {"4x4 vertical left", 0, 7, kT},
    {"4x4 horizontal up", 0, 8, kL},
    {"16x16 vertical", 1, 0, kT},
    {"16x16 horizontal", 1, 1, kL},
    {"16x16 DC", 1, 2, 0},
    {"16x16 plane", 1, 3, kL | kT | kTL},
    {"chroma DC", 2, 0, 0},
    {"chroma horizontal", 2, 1, kL},
    {"chroma vertical", 2, 2, kT},
    {"chroma plane", 2, 3, kL | kT | kTL},
};

AvcIntraPredFn function(const AvcResidualDsp& dsp, const Predictor& p)
{
    if (p.kind == 0)
        return dsp.pred4x4[p.mode];
    return p.kind == 1 ? dsp.pred16x16[p.mode] : dsp.pred_chroma[p.mode];
}

// A block at the lower right of a buffer just big enough for the neighbours in `avail` (and,
// for 4x4 blocks, room for the top-right ones), so a read of a missing row or column above or
// to the left of the buffer leaves it.
struct Frame {
    Frame(const Predictor& p, uint32_t avail)
    {
        size = p.kind == 0 ? 4 : (p.kind == 1 ? 16 : 8);
        ox = (avail & (kL | kTL)) ? 1 : 0;
        oy = (avail & (kT | kTL | kTR)) ? 1 : 0;
        pitch = ox + size + (p.kind == 0 ? 4 : 0);
        samples.resize(size_t(pitch) * (oy + size));
    }
    uint8_t* block() { return samples.data() + oy * pitch + ox; }
    size_t at(int x, int y) const { return size_t((oy + y) * pitch + ox + x); }
    std::vector<uint8_t> block_samples() const
    {
        std::vector<uint8_t> out;
        for (int y = 0; y < size; ++y)
            out.insert(out.end(), samples.begin() + long(at(0, y)), samples.begin() + long(at(size, y)));
        return out;
    }
    // Positions of neighbours outside `avail` that lie in the buffer.
    std::vector<size_t> missing(const Predictor& p, uint32_t avail) const
    {
        std::vector<size_t> out;
        if (ox && !(avail & kL))
            for (int y = 0; y < size; ++y)
                out.push_back(at(-1, y));
        if (oy && !(avail & kT))
            for (int x = 0; x < size; ++x)
                out.push_back(at(x, -1));
        if (ox && oy && !(avail & kTL))
            out.push_back(at(-1, -1));
        if (p.kind == 0 && oy && !(avail & kTR))
            for (int x = 4; x < 8; ++x)
                out.push_back(at(x, -1));
        return out;
    }
    int size, ox, oy, pitch;
    std::vector<uint8_t> samples;
};

void fill(std::vector<uint8_t>& samples, int pattern, std::mt19937& rng)
{
    for (size_t i = 0; i < samples.size(); ++i) {
        switch (pattern) {
        case 0: samples[i] = 0; break;
        case 1: samples[i] = 255; break;
        case 2: samples[i] = (rng() & 1) ? 255 : 0; break;  // the largest plane gradients
        case 3: samples[i] = uint8_t(i * 7); break;
        default: samples[i] = uint8_t(rng()); break;
        }
    }
}

// The chroma DC of each 4x4 quarter with the row above 10 | 20 and the left column 30 / 40.
TEST(h264IntraPrediction, ChromaDcTakesEachQuarterFromItsOwnNeighbours)
{
    struct Case {
        uint32_t avail;
        uint8_t expect[4];  // upper left, upper right, lower left, lower right
    };
    const Case cases[] = {
        {kL | kT, {20, 20, 40, 30}},  // the off-diagonal quarters use only the nearer edge
        {kT, {10, 20, 10, 20}},
        {kL, {30, 30, 40, 40}},
        {0, {128, 128, 128, 128}},
    };
    std::vector<int32_t> levels = {AVCDEC_SIMD_NONE};
    for (int32_t level = AVCDEC_SIMD_SSE2; level <= avcdec_simd_level(AVCDEC_SIMD_AUTO); ++level)
        levels.push_back(level);
    for (int32_t level : levels) {
        AvcResidualDsp dsp{};
        avcdec_init_residual_dsp(&dsp, level);
        for (const Case& c : cases) {
            const int pitch = 9;
            std::vector<uint8_t> frame(size_t(pitch) * 9, 0);
            for (int x = 0; x < 8; ++x)
                frame[size_t(1 + x)] = x < 4 ? 10 : 20;
            for (int y = 0; y < 8; ++y)
                frame[size_t((1 + y) * pitch)] = y < 4 ? 30 : 40;
            uint8_t* d = frame.data() + pitch + 1;
            dsp.pred_chroma[0](d, pitch, c.avail);
            for (int q = 0; q < 4; ++q)
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x)
                        ASSERT_EQ(d[((q >> 1) * 4 + y) * pitch + (q & 1) * 4 + x], c.expect[q])
                            << "level " << level << ", edges " << c.avail << ", quarter " << q;
        }
    }
}

// Without the top-right samples a 4x4 block predicts as if the last sample above repeated.
TEST(h264IntraPrediction, MissingTopRightRepeatsTheLastSampleAbove)
{
    AvcResidualDsp dsp{};
    avcdec_init_residual_dsp(&dsp, AVCDEC_SIMD_NONE);
    std::mt19937 rng(5);
    for (int mode : {3, 7}) {
        for (int round = 0; round < 50; ++round) {
            uint8_t with[5 * 9], without[5 * 9];
            for (uint8_t& s : with)
                s = uint8_t(rng());
            memcpy(without, with, sizeof with);
            for (int x = 5; x < 9; ++x) {
                with[x] = with[4];
                without[x] = uint8_t(rng());
            }
            dsp.pred4x4[mode](with + 9 + 1, 9, kL | kT | kTL | kTR);
            dsp.pred4x4[mode](without + 9 + 1, 9, kL | kT | kTL);
            for (int y = 1; y < 5; ++y)
                ASSERT_EQ(memcmp(with + y * 9 + 1, without + y * 9 + 1, 4), 0) << "mode " << mode;
        }
    }
}

using h264IntraLevel = h264test::DspLevelTest<AvcResidualDsp, avcdec_init_residual_dsp>;

TEST_P(h264IntraLevel, EveryModeMatchesPlainCWithEveryNeighbourSet)
{
    std::mt19937 rng(77 + uint32_t(GetParam()));
    for (const Predictor& p : kPredictors) {
        for (uint32_t avail = 0; avail < 16; ++avail) {
            if ((p.needs & ~avail) || (p.kind != 0 && (avail & kTR)))
                continue;
            for (int round = 0; round < 60; ++round) {
                Frame plain(p, avail);
                fill(plain.samples, round % 8, rng);
                Frame vector = plain;
                function(m_plain, p)(plain.block(), plain.pitch, avail);
                function(m_vector, p)(vector.block(), vector.pitch, avail);
                ASSERT_EQ(plain.samples, vector.samples) << p.name << ", edges " << avail << ", round " << round;

                // Changing the missing neighbours changes nothing, in either version.
                for (const AvcResidualDsp* dsp : {&m_plain, &m_vector}) {
                    Frame again = vector;
                    for (size_t i : again.missing(p, avail))
                        again.samples[i] = uint8_t(again.samples[i] ^ 0x5A);
                    for (int y = 0; y < again.size; ++y)
                        memset(again.block() + y * again.pitch, 0xEE, size_t(again.size));
                    function(*dsp, p)(again.block(), again.pitch, avail);
                    ASSERT_EQ(again.block_samples(), plain.block_samples())
                        << p.name << " read a missing neighbour (" << (dsp == &m_plain ? "plain C" : "vector")
                        << "), edges " << avail;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, h264IntraLevel,
                         ::testing::Values(AVCDEC_SIMD_SSE2, AVCDEC_SIMD_SSSE3, AVCDEC_SIMD_AVX2),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             switch (info.param) {
                             case AVCDEC_SIMD_SSE2: return "SSE2";
                             case AVCDEC_SIMD_SSSE3: return "SSSE3";
                             default: return "AVX2";
                             }
                         });

}  // namespace

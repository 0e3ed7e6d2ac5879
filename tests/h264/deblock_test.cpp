// Deblocking: each macroblock's own slice settings, the boundary strength rules, and every vector
// path against the plain C one (strengths, luma and chroma edges, whole pictures).

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "h264/avc_internal.h"
#include "h264/deblock_tables.h"
#include "tests/h264/dsp_level_test.h"

namespace {

// Two intra macroblocks side by side (32x16) with a vertical step at every 4th column.
struct TwoMacroblocks {
    // Sets up by hand the stream fields for a deblocking run, without decoding anything. The
    // stream points at this object's own mbs, pic and planes, so a copied or moved instance would
    // still refer to the old one.
    TwoMacroblocks()
    {
        memset(&stream, 0, sizeof stream);
        memset(mbs, 0, sizeof mbs);
        // 4:2:0 layout in one buffer: 512 luma samples, then 128 for each chroma plane, 768 in
        // all. The size must be final before pic.y is taken from it.
        planes.resize(32 * 16 * 3 / 2);
        // Columns 0 to 3 hold 100, 4 to 7 hold 106, and so on. Each 4x4 block is flat and the step
        // is only 6, so at QP 40 the filter takes it for a coding artefact and smooths it.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x)
                planes[y * 32 + x] = uint8_t(100 + ((x / 4) & 1) * 6);
        for (int i = 32 * 16; i < int(planes.size()); ++i)
            planes[i] = uint8_t(128 + (i & 4));
        memset(&pic, 0, sizeof pic);
        pic.y = planes.data();
        pic.u = pic.y + 32 * 16;
        pic.v = pic.u + 16 * 8;
        pic.width = 32;
        pic.height = 16;
        pic.pitch = 32;
        for (int i = 0; i < 2; ++i) {
            mbs[i].is_intra = 1;
            mbs[i].mb_mode = kMbI16x16;
            mbs[i].qpy = 40;
            mbs[i].qpc = 36;
            // Each macroblock is a slice of its own, which makes column 16 a slice boundary as
            // well as a macroblock edge.
            mbs[i].slice_num = i;
        }
        stream.mbs = mbs;
        stream.cur_pic = &pic;
        stream.pic_width_in_mbs = 2;
        stream.pic_height_in_mbs = 1;
        stream.pic_size_in_mbs = 2;
        stream.pic_width_in_samples_l = 32;
        avcdec_init_dsp(&stream.dsp, avcdec_simd_level(AVCDEC_SIMD_AUTO));
    }
    // Returns a copy of the 256 luma samples of one macroblock, so that a picture taken before
    // filtering stays valid for comparison afterwards.
    std::vector<uint8_t> luma_of(int mb) const
    {
        std::vector<uint8_t> out;
        for (int y = 0; y < 16; ++y)
            out.insert(out.end(), planes.begin() + y * 32 + mb * 16, planes.begin() + y * 32 + mb * 16 + 16);
        return out;
    }
    AvcStream stream;
    AvcMacroblock mbs[2];
    AvcPicture pic;
    std::vector<uint8_t> planes;
};

TEST(h264Deblocking, EachMacroblockUsesItsOwnSliceSettings)
{
    struct Case {
        int idc_first, idc_second;
        bool first_changes, second_changes;
    };
    // An edge between two macroblocks is filtered under the settings of the right-hand one. With
    // 0/1 the first changes only through its inner edges at columns 4, 8 and 12. With 1/0 the
    // first has no filtering of its own, but the second's left edge at column 16 has strength 4
    // and rewrites samples on both sides.
    const Case cases[] = {
        {0, 1, true, false},   // the later slice switched the filter off only for itself
        {1, 0, true, true},    // the second filters its left edge into the first
        {1, 1, false, false},
        {0, 2, true, true},    // inner edges only; the edge between the slices stays
    };
    for (const Case& c : cases) {
        TwoMacroblocks two;
        two.mbs[0].filter_idc = int8_t(c.idc_first);
        two.mbs[1].filter_idc = int8_t(c.idc_second);
        const auto before0 = two.luma_of(0), before1 = two.luma_of(1);
        avcdec_deblock_picture(&two.stream);
        EXPECT_EQ(two.luma_of(0) != before0, c.first_changes) << c.idc_first << "/" << c.idc_second;
        EXPECT_EQ(two.luma_of(1) != before1, c.second_changes) << c.idc_first << "/" << c.idc_second;
    }
}

// The inner edges have strength 3, which alters at most two luma samples on each side. The edge at
// column 12 therefore reaches column 13 and the one at column 20 reaches back to 18, so a change
// in 14 to 17 can only come from the edge at 16.
TEST(h264Deblocking, SliceBoundaryIsKeptWithIdcTwo)
{
    TwoMacroblocks two;
    two.mbs[0].filter_idc = 2;
    two.mbs[1].filter_idc = 2;
    const auto before = two.planes;
    avcdec_deblock_picture(&two.stream);
    // Columns 14 to 17 lie next to the slice boundary, out of reach of the inner edges.
    for (int y = 0; y < 16; ++y)
        for (int x = 14; x < 18; ++x)
            EXPECT_EQ(two.planes[y * 32 + x], before[y * 32 + x]) << x << "," << y;
    // Without this check the test would also pass if the filter did nothing at all.
    EXPECT_NE(two.planes, before);
}

// The filter offsets are zero, so QP 15 is used directly as the table index. In the H.264 tables
// alpha and beta are 0 below index 16, which turns off every edge, even the strength 4 edge
// between these intra macroblocks.
TEST(h264Deblocking, LowQpLeavesSamplesAlone)
{
    TwoMacroblocks two;
    two.mbs[0].qpy = two.mbs[1].qpy = 15;
    two.mbs[0].qpc = two.mbs[1].qpc = 15;
    const auto before = two.planes;
    avcdec_deblock_picture(&two.stream);
    EXPECT_EQ(two.planes, before);
}

// ---- Boundary strengths, on every level this processor runs.

constexpr int32_t kAllLevels[] = {AVCDEC_SIMD_NONE, AVCDEC_SIMD_SSE2, AVCDEC_SIMD_SSSE3, AVCDEC_SIMD_AVX2};
// The plain level is left out because the tests using this list compare against the plain
// functions.
constexpr int32_t kVectorLevels[] = {AVCDEC_SIMD_SSE2, AVCDEC_SIMD_SSSE3, AVCDEC_SIMD_AVX2};

// Test names may hold only letters, digits and underscores. A further level needs its own case
// here: the default would name it AVX2 too, and names within a suite must be unique.
std::string level_name(const ::testing::TestParamInfo<int32_t>& info)
{
    switch (info.param) {
    case AVCDEC_SIMD_NONE: return "PlainC";
    case AVCDEC_SIMD_SSE2: return "SSE2";
    case AVCDEC_SIMD_SSSE3: return "SSSE3";
    default: return "AVX2";
    }
}

using h264DeblockLevel = h264test::DspLevelTest<AvcDeblockDsp, avcdec_init_deblock_dsp>;

using h264DeblockStrengths = h264DeblockLevel;
using h264DeblockVector = h264DeblockLevel;

// All zero means equal vectors, equal references and no coefficients, so still macroblocks next to
// each other give strength 0 on every edge. P8x8 is the mode in which each 8x8 block may have its
// own reference and vectors, as the inner cases need.
AvcMacroblock still_inter_mb()
{
    AvcMacroblock mb;
    memset(&mb, 0, sizeof mb);
    mb.mb_mode = kMbP8x8;
    return mb;
}

// Direction 0 is the vertical edges and 1 the horizontal ones. Edge 0 is the border with the left
// or top neighbour, edges 1 to 3 lie inside, and a group is one 4x4 block along the edge. So {1,
// 0, 2, 1} means strength 1 on the top border above the third block column.
struct Expect {
    int dir, edge, group, bs;
};

// The setup function receives three still macroblocks and changes only what its case is about.
// With neighbours false the function under test gets null for both. The nonzero list holds for an
// inter macroblock only; the test works out the intra strengths itself.
struct StrengthCase {
    const char* what;
    void (*setup)(AvcMacroblock& left, AvcMacroblock& top, AvcMacroblock& mb);
    bool neighbours;
    std::vector<Expect> nonzero;  // every other strength is 0
};

// Vectors and coefficient bits are numbered by 4x4 block in raster order, so the left neighbour
// touches the edge with blocks 3, 7, 11 and 15 and the top one with 12 to 15. References are kept
// per 8x8 block, so one differing reference shows up in two groups. A vector difference counts
// from 4 quarter samples, one full sample.
const StrengthCase kStrengthCases[] = {
    {"same motion everywhere", [](AvcMacroblock&, AvcMacroblock&, AvcMacroblock&) {}, true, {}},
    {"vectors 3 apart", [](AvcMacroblock& l, AvcMacroblock& t, AvcMacroblock&) { l.mv[3][0] = 3; t.mv[12][1] = -3; },
     true, {}},
    {"vectors 4 apart", [](AvcMacroblock& l, AvcMacroblock& t, AvcMacroblock&) { l.mv[3][0] = 4; t.mv[14][1] = -4; },
     true, {{0, 0, 0, 1}, {1, 0, 2, 1}}},
    {"another reference picture across the left edge",
     [](AvcMacroblock& l, AvcMacroblock&, AvcMacroblock&) { l.ref_store[3] = 1; }, true, {{0, 0, 2, 1}, {0, 0, 3, 1}}},
    {"another reference picture across the top edge",
     [](AvcMacroblock&, AvcMacroblock& t, AvcMacroblock&) { t.ref_store[2] = 1; }, true, {{1, 0, 0, 1}, {1, 0, 1, 1}}},
    {"coefficients on either side",
     [](AvcMacroblock& l, AvcMacroblock&, AvcMacroblock& m) {
         // Bit 7 is the left neighbour's block in row 1, column 3, which touches group 1 of the
         // left edge. Bit 5 below is row 1, column 1 of the current macroblock, whose four sides
         // are edges 1 and 2 in each direction.
         l.coded_luma = 1 << 7;
         m.coded_luma = 1 << 5;
     },
     true,
     {{0, 0, 1, 2}, {0, 1, 1, 2}, {0, 2, 1, 2}, {1, 1, 1, 2}, {1, 2, 1, 2}}},
    {"coefficients outweigh motion",
     [](AvcMacroblock& l, AvcMacroblock&, AvcMacroblock& m) {
         // Block 0 has coefficients and also a vector difference of 8 across the left edge: the
         // coefficients win and group 0 gets 2. Group 1 has only the vector difference and gets 1.
         m.coded_luma = 1;
         l.mv[3][0] = 8;
         l.mv[7][0] = 8;
     },
     true,
     {{0, 0, 0, 2}, {0, 0, 1, 1}, {0, 1, 0, 2}, {1, 0, 0, 2}, {1, 1, 0, 2}}},
    {"inner vectors", [](AvcMacroblock&, AvcMacroblock&, AvcMacroblock& m) { m.mv[5][0] = -4; }, true,
     {{0, 1, 1, 1}, {0, 2, 1, 1}, {1, 1, 1, 1}, {1, 2, 1, 1}}},
    {"a reference of its own in the top-right 8x8 block",
     [](AvcMacroblock&, AvcMacroblock&, AvcMacroblock& m) { m.ref_store[1] = 1; }, true,
     {{0, 2, 0, 1}, {0, 2, 1, 1}, {1, 0, 2, 1}, {1, 0, 3, 1}, {1, 2, 2, 1}, {1, 2, 3, 1}}},
    {"intra neighbours", [](AvcMacroblock& l, AvcMacroblock& t, AvcMacroblock&) { l.is_intra = t.is_intra = 1; }, true,
     {{0, 0, 0, 4}, {0, 0, 1, 4}, {0, 0, 2, 4}, {0, 0, 3, 4}, {1, 0, 0, 4}, {1, 0, 1, 4}, {1, 0, 2, 4}, {1, 0, 3, 4}}},
    {"no neighbours", [](AvcMacroblock& l, AvcMacroblock& t, AvcMacroblock&) { l.is_intra = t.is_intra = 1; }, false,
     {}},
};

TEST_P(h264DeblockStrengths, FollowTheRules)
{
    for (const StrengthCase& c : kStrengthCases) {
        for (const bool intra : {false, true}) {
            AvcMacroblock left = still_inter_mb(), top = still_inter_mb(), mb = still_inter_mb();
            c.setup(left, top, mb);
            mb.is_intra = intra;
            uint8_t expected[2][4][4] = {};
            // An intra macroblock has fixed strengths whatever the case set up: 3 on inner edges,
            // 4 on the borders that have a neighbour. The 12 bytes run on from edge 1 through
            // edges 2 and 3.
            if (intra) {
                memset(expected[0][1], 3, 12);
                memset(expected[1][1], 3, 12);
                if (c.neighbours) {
                    memset(expected[0][0], 4, 4);
                    memset(expected[1][0], 4, 4);
                }
            } else {
                for (const Expect& x : c.nonzero)
                    expected[x.dir][x.edge][x.group] = uint8_t(x.bs);
            }
            uint8_t bs[2][4][4];
            // A value that is no strength, so that an entry the function fails to write shows up
            // as a mismatch.
            memset(bs, 0xEE, sizeof bs);
            const uint32_t nonzero = m_vector.strengths(bs, &mb, c.neighbours ? &left : nullptr, c.neighbours ? &top : nullptr);
            for (int d = 0; d < 2; ++d)
                for (int e = 0; e < 4; ++e)
                    for (int g = 0; g < 4; ++g) {
                        const auto where = std::string(c.what) + (intra ? ", intra" : "") + ": direction " +
                                           std::to_string(d) + " edge " + std::to_string(e) + " group " + std::to_string(g);
                        EXPECT_EQ(bs[d][e][g], expected[d][e][g]) << where;
                        // The returned mask has one bit per group, set where the strength is not
                        // 0. Direction 1, edge 2, group 1 is bit 16 + 8 + 1 = 25.
                        EXPECT_EQ((nonzero >> (16 * d + 4 * e + g)) & 1, expected[d][e][g] ? 1u : 0u) << where;
                    }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, h264DeblockStrengths, ::testing::ValuesIn(kAllLevels), level_name);

// Random macroblocks: vectors close to the threshold and at the ends of their range.
void random_mb(std::mt19937& random, AvcMacroblock& mb)
{
    mb = still_inter_mb();
    mb.is_intra = random() % 10 == 0;
    mb.mb_mode = mb.is_intra ? kMbI4x4 : int32_t(kMbP16x16 + random() % 6);
    // Each block has coefficients with a chance of 0 to 3 in 8. At density 0 no block has them,
    // which leaves the strengths to motion and references.
    const uint32_t density = random() % 4;
    for (int b = 0; b < 16; ++b)
        if (random() % 8 < density)
            mb.coded_luma = uint16_t(mb.coded_luma | (1u << b));
    // Kind 0 gives all blocks the same vector. Kind 1 spreads them by up to 5 each way, around the
    // threshold of 4. Kind 2 uses the whole 16-bit range, and kind 3 only its ends, where a
    // difference of 65535 exposes arithmetic that wraps at 16 bits.
    const int16_t base[2] = {int16_t(int(random() % 64) - 32), int16_t(int(random() % 64) - 32)};
    const int kind = int(random() % 4);
    for (int b = 0; b < 16; ++b)
        for (int c = 0; c < 2; ++c) {
            int v = base[c];
            if (kind == 1)
                v += int(random() % 11) - 5;
            else if (kind == 2)
                v = int(random() % 65536) - 32768;
            else if (kind == 3)
                v = random() % 2 ? 32767 : -32768;
            mb.mv[b][c] = int16_t(v);
        }
    // A reference is 0 in about seven of nine draws, so that neighbouring blocks often agree and
    // the vectors get to decide.
    for (int i = 0; i < 4; ++i)
        mb.ref_store[i] = int8_t(random() % 3 == 0 ? random() % 3 : 0);
}

TEST_P(h264DeblockVector, StrengthsMatchThePlainOnes)
{
    std::mt19937 random(11);
    for (int round = 0; round < 20000; ++round) {
        AvcMacroblock left, top, mb;
        random_mb(random, left);
        random_mb(random, top);
        random_mb(random, mb);
        // The horizontal difference across the first group of the left edge becomes -4 to 4, which
        // covers both sides of the limit.
        if (round % 3 == 0)
            mb.mv[0][0] = int16_t(left.mv[3][0] + int(random() % 9) - 4);  // right on the threshold
        // About one macroblock in five lacks its left neighbour, and likewise its top one, as at a
        // picture border.
        const AvcMacroblock* l = random() % 5 ? &left : nullptr;
        const AvcMacroblock* t = random() % 5 ? &top : nullptr;
        // Neither array is filled beforehand, so both versions have to write all 32 strengths,
        // zeros included, to compare equal.
        uint8_t want[2][4][4], got[2][4][4];
        const uint32_t want_nonzero = m_plain.strengths(want, &mb, l, t);
        const uint32_t got_nonzero = m_vector.strengths(got, &mb, l, t);
        ASSERT_EQ(0, memcmp(want, got, sizeof want)) << "round " << round;
        ASSERT_EQ(want_nonzero, got_nonzero) << "round " << round;
    }
}

// ---- Edge filters.

// Thresholds and tC0 of an edge as the deblocking driver sets them.
AvcEdgeParams edge_params(int index_a, int index_b, const uint8_t bs[4])
{
    AvcEdgeParams e{};
    const bool any = bs[0] | bs[1] | bs[2] | bs[3];
    // An edge with nothing to filter stays all zero; alpha 0 is then what tells the filters to
    // leave it alone, whatever tc0 holds.
    if (!any || !kAlpha[index_a] || !kBeta[index_b])
        return e;
    e.alpha = kAlpha[index_a];
    e.beta = kBeta[index_b];
    // The strong filter is chosen for the whole edge from group 0, so strength 4 has to stand in
    // all four groups or in none.
    e.strong = bs[0] == 4;
    // Strengths 1 to 3 pick table columns 0 to 2, and 4 is capped to the last column. A group of
    // strength 0 gets -1, since 0 is a valid tC0 that still allows a small correction: strengths
    // 0, 1, 2, 3 give -1 and then columns 0, 1, 2.
    for (int g = 0; g < 4; ++g)
        e.tc0[g] = bs[g] ? int8_t(kTc0[index_a][std::min<int>(bs[g], 3) - 1]) : int8_t(-1);
    return e;
}

// Samples in 4x4 blocks whose levels differ, with noise inside; some planes sit at 0 or 255,
// some are noise only.
void fill_blocks(std::mt19937& random, std::vector<uint8_t>& plane, int width)
{
    const int kind = int(random() % 5);
    // Kind 3 starts at 2 or 253, so that steps and noise run into the clamp and results near 0 and
    // 255 are tried as well.
    const int base = kind == 3 ? (random() % 2 ? 2 : 253) : int(random() % 256);
    const int step = 1 + int(random() % 24), noise = int(random() % 6);
    const int height = int(plane.size()) / width;
    // The additional column and row keep the lookup in range when a side is not a multiple of 4.
    std::vector<int> levels((width / 4 + 1) * (height / 4 + 1));
    for (int& l : levels)
        l = base + int(random() % uint32_t(2 * step + 1)) - step;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int level = levels[(y / 4) * (width / 4 + 1) + x / 4];
            const int v = kind == 4 ? int(random() % 256) : level + int(random() % uint32_t(2 * noise + 1)) - noise;
            plane[size_t(y * width + x)] = uint8_t(std::clamp(v, 0, 255));
        }
}

// Strengths of one edge: every group alike in the first rounds (bS 0 to 4), then mixed ones.
void pick_strengths(std::mt19937& random, int round, int edge, uint8_t bs[4])
{
    // Round 4 puts strength 4 on inner edges too, so the strong filter is run at every edge
    // position.
    if (round < 5) {
        memset(bs, round, 4);
        return;
    }
    if (random() % 4 == 0) {
        memset(bs, 4, 4);
        return;
    }
    // Mixed groups follow what a picture can contain: 3 occurs only on inner edges, so the border
    // draws from 0 to 2. Strength 4 is kept out because it is only valid for a whole edge, which
    // the branch above provides.
    for (int g = 0; g < 4; ++g)
        bs[g] = uint8_t(random() % (edge == 0 ? 3 : 4));
}

TEST_P(h264DeblockVector, LumaEdgesMatchThePlainOnes)
{
    // A macroblock at (8, 8) of a 32x32 plane: the whole plane must come out the same.
    constexpr int kWidth = 32, kAt = 8 * kWidth + 8;
    std::mt19937 random(5);
    std::vector<uint8_t> want(kWidth * kWidth), got(kWidth * kWidth);
    for (int dir = 0; dir < 2; ++dir)
        for (int index_a = 0; index_a < 52; ++index_a)
            for (int round = 0; round < 12; ++round) {
                fill_blocks(random, want, kWidth);
                got = want;
                // Beta's index stays within 8 of alpha's, so the two thresholds often differ but
                // are seldom far apart.
                const int index_b = std::clamp(index_a + int(random() % 17) - 8, 0, 51);
                AvcEdgeParams edges[4];
                for (int e = 0; e < 4; ++e) {
                    uint8_t bs[4];
                    pick_strengths(random, round, e, bs);
                    // From round 5 on some edges are switched off entirely, which tests skipping
                    // one edge between others that are filtered.
                    if (round >= 5 && random() % 3 == 0)
                        memset(bs, 0, 4);
                    edges[e] = edge_params(index_a, index_b, bs);
                }
                // One call filters all four edges in place. They are 4 samples apart and the
                // filter reads up to 4 on each side, so a later edge sees what an earlier one
                // wrote, and a vector version has to respect that order.
                m_plain.luma_edges[dir](want.data() + kAt, kWidth, edges);
                m_vector.luma_edges[dir](got.data() + kAt, kWidth, edges);
                ASSERT_EQ(want, got) << "direction " << dir << " indexA " << index_a << " round " << round;
            }
}

TEST_P(h264DeblockVector, ChromaEdgesMatchThePlainOnes)
{
    // The 8x8 blocks at (4, 4) of two 16x16 planes.
    constexpr int kWidth = 16, kAt = 4 * kWidth + 4;
    std::mt19937 random(9);
    std::vector<uint8_t> want_u(kWidth * kWidth), want_v(kWidth * kWidth), got_u, got_v;
    for (int dir = 0; dir < 2; ++dir)
        for (int index_a = 0; index_a < 52; ++index_a)
            for (int round = 0; round < 12; ++round) {
                // The two planes get different content, so a mix-up between U and V cannot go
                // unnoticed.
                fill_blocks(random, want_u, kWidth);
                fill_blocks(random, want_v, kWidth);
                got_u = want_u;
                got_v = want_v;
                const int index_b = std::clamp(index_a + int(random() % 17) - 8, 0, 51);
                // A chroma block is 8 samples wide and high and has two edges per direction, 4
                // samples apart; each of the four strengths covers two samples.
                AvcEdgeParams edges[2];
                for (int e = 0; e < 2; ++e) {
                    uint8_t bs[4];
                    pick_strengths(random, round, e, bs);
                    edges[e] = edge_params(index_a, index_b, bs);
                }
                m_plain.chroma_edges[dir](want_u.data() + kAt, want_v.data() + kAt, kWidth, edges);
                m_vector.chroma_edges[dir](got_u.data() + kAt, got_v.data() + kAt, kWidth, edges);
                ASSERT_EQ(want_u, got_u) << "direction " << dir << " indexA " << index_a << " round " << round;
                ASSERT_EQ(want_v, got_v) << "direction " << dir << " indexA " << index_a << " round " << round;
            }
}

// ---- Whole pictures: strengths, thresholds and filters together, planes sized exactly.

struct RandomPicture {
    // Everything random is drawn from the given generator in a fixed order, so two generators in
    // the same state build identical pictures. The DSP table is left zeroed and the caller has to
    // fill it before deblocking.
    RandomPicture(std::mt19937& random, int width_mbs, int height_mbs)
        : width(width_mbs), height(height_mbs), y(size_t(width * height) * 256), u(size_t(width * height) * 64),
          v(u.size()), mbs(size_t(width * height))
    {
        memset(&stream, 0, sizeof stream);
        memset(&pic, 0, sizeof pic);
        fill_blocks(random, y, width * 16);
        fill_blocks(random, u, width * 8);
        fill_blocks(random, v, width * 8);
        int slice = 0;
        for (AvcMacroblock& mb : mbs) {
            random_mb(random, mb);
            // The number only grows along the raster scan, so each slice is an unbroken run of
            // macroblocks that may start or end inside a row.
            if (random() % 8 == 0)
                ++slice;
            mb.slice_num = slice;
            // Three in four macroblocks get a QP of 24 to 51, where the filter has an effect; the
            // rest use the whole range and include edges that stay off.
            mb.qpy = int32_t(random() % 4 == 0 ? random() % 52 : 24 + random() % 28);
            mb.qpc = kChromaQpTable[avcdec_clip3(0, 51, mb.qpy + int32_t(random() % 5) - 2)];
            mb.filter_idc = int8_t(random() % 6 == 0 ? 1 + random() % 2 : 0);
            // Offsets are even numbers from -12 to 12, the range a slice header can express. They
            // are drawn per macroblock, so they vary even within a slice.
            mb.filter_offset_a = int8_t(2 * (int(random() % 13) - 6));
            mb.filter_offset_b = int8_t(2 * (int(random() % 13) - 6));
        }
        pic.y = y.data();
        pic.u = u.data();
        pic.v = v.data();
        pic.width = width * 16;
        pic.height = height * 16;
        pic.pitch = width * 16;
        stream.mbs = mbs.data();
        stream.cur_pic = &pic;
        stream.pic_width_in_mbs = width;
        stream.pic_height_in_mbs = height;
        stream.pic_size_in_mbs = width * height;
        stream.pic_width_in_samples_l = width * 16;
    }
    // Width and height have to be declared before the vectors: members are initialised in
    // declaration order, and the vector sizes are computed from them.
    int width, height;
    std::vector<uint8_t> y, u, v;
    std::vector<AvcMacroblock> mbs;
    AvcPicture pic;
    AvcStream stream;
};

TEST_P(h264DeblockVector, PicturesMatchThePlainOnes)
{
    std::mt19937 random(3);
    for (int round = 0; round < 300; ++round) {
        std::mt19937 same{uint32_t(random())};
        const int width = 1 + int(random() % 5), height = 1 + int(random() % 4);
        // The copy has to be taken before the first picture is built, because building it advances
        // the generator.
        std::mt19937 copy = same;
        RandomPicture want(same, width, height), got(copy, width, height);
        // This comes after construction, since the constructor clears the whole stream. The
        // deblocking functions are the only difference between the two pictures.
        want.stream.dsp.deblock = m_plain;
        got.stream.dsp.deblock = m_vector;
        avcdec_deblock_picture(&want.stream);
        avcdec_deblock_picture(&got.stream);
        ASSERT_EQ(want.y, got.y) << "round " << round;
        ASSERT_EQ(want.u, got.u) << "round " << round;
        ASSERT_EQ(want.v, got.v) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, h264DeblockVector, ::testing::ValuesIn(kVectorLevels), level_name);

}  // namespace

// Deblocking takes each macroblock's settings from its own slice.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "h264/avc_internal.h"

namespace {

// Two intra macroblocks side by side (32x16) with a vertical step at every 4th column.
struct TwoMacroblocks {
    TwoMacroblocks()
    {
        memset(&stream, 0, sizeof stream);
        memset(mbs, 0, sizeof mbs);
        planes.resize(32 * 16 * 3 / 2);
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
    EXPECT_NE(two.planes, before);
}

TEST(h264Deblocking, LowQpLeavesSamplesAlone)
{
    TwoMacroblocks two;
    two.mbs[0].qpy = two.mbs[1].qpy = 15;
    two.mbs[0].qpc = two.mbs[1].qpc = 15;
    const auto before = two.planes;
    avcdec_deblock_picture(&two.stream);
    EXPECT_EQ(two.planes, before);
}

#if defined(__SSE2__)
TEST(h264Deblocking, VectorLumaFilterMatchesThePlainOne)
{
    // Random smooth-ish areas so that every branch is taken: strong and normal filtering, the
    // p1/q1 updates, and samples that stay.
    std::mt19937 random(7);
    for (int round = 0; round < 4000; ++round) {
        const bool vertical = round & 1;
        uint8_t a[16 * 16], b[16 * 16];
        const int base = int(random() % 256), spread = 1 + int(random() % 40);
        for (uint8_t& v : a)
            v = uint8_t(avcdec_clip3(0, 255, base + int(random() % uint32_t(spread)) - spread / 2));
        memcpy(b, a, sizeof a);
        uint8_t bs[4];
        for (uint8_t& s : bs)
            s = uint8_t(random() % 5);
        if (round % 3 == 0)
            bs[0] = bs[1] = bs[2] = bs[3] = 4;
        const int32_t index_a = int32_t(random() % 52), index_b = int32_t(random() % 52);
        uint8_t* pa = vertical ? a + 8 : a + 8 * 16;
        uint8_t* pb = vertical ? b + 8 : b + 8 * 16;
        const int32_t across = vertical ? 1 : 16, along = vertical ? 16 : 1;
        avcdec_filter_luma_edge_c(pa, across, along, bs, index_a, index_b);
        avcdec_filter_luma_edge_sse2(pb, across, along, bs, index_a, index_b);
        ASSERT_EQ(0, memcmp(a, b, sizeof a)) << "round " << round;
    }
}
#endif

}  // namespace

// Sequence and picture parameter sets: what is accepted, refused, and what a refusal leaves.

#include <gtest/gtest.h>

#include <cstring>

#include "tests/h264/h264_harness.h"

using h264test::BitWriter;
using h264test::CountingAllocator;

namespace {

// Builds sequence and picture parameter sets bit by bit and checks the decoder's answer to each: 1
// for accepted, 0 for invalid, -3 for unsupported and -1 when an allocation fails. A test changes
// a few fields of a default SpsFields or PpsFields; the fixture then serialises them and hands the
// bytes to its decoder handle. The handle keeps its state between the calls of one test, so a
// picture set is accepted only after the sequence set it names. After each test, clean-up has to
// bring the counting allocator back to zero blocks.
struct SpsFields {
    int profile = 66, constraint_set0 = 0, level = 30, id = 0;
    int log2_max_frame_num_minus4 = 0, poc_type = 0, log2_max_poc_lsb_minus4 = 0, poc_cycle = 0;
    int num_ref_frames = 1, width_mbs = 11, height_mbs = 9, frame_mbs_only = 1;
    // Left, right, top, bottom, in units of two luma samples for these 4:2:0 frames: 2 on the
    // right removes 4 columns.
    int crop[4] = {0, 0, 0, 0};
    int cpb_cnt_minus1 = -1;  // >= 0: VUI with NAL HRD parameters
};

// Writes the fields in the order the H.264 syntax reads them and checks no value, so a test can
// send one that is out of range. Optional parts are written only when the flag or type before them
// announces them; otherwise every later field would shift.
std::vector<uint8_t> make_sps(const SpsFields& f)
{
    BitWriter w;
    w.u(8, uint32_t(f.profile));
    w.u(1, uint32_t(f.constraint_set0));
    w.u(7, 0);
    w.u(8, uint32_t(f.level));
    w.ue(uint32_t(f.id));
    w.ue(uint32_t(f.log2_max_frame_num_minus4));
    w.ue(uint32_t(f.poc_type));
    if (f.poc_type == 0) {
        w.ue(uint32_t(f.log2_max_poc_lsb_minus4));
    } else if (f.poc_type == 1) {
        // Type 1 carries a flag and two offsets before the cycle length, and that length tells the
        // reader how many further offsets follow.
        w.u(1, 0);
        w.se(-1);
        w.se(0);
        w.ue(uint32_t(f.poc_cycle));
        for (int i = 0; i < f.poc_cycle; ++i)
            w.se(2);
    }
    w.ue(uint32_t(f.num_ref_frames));
    w.u(1, 0);
    w.ue(uint32_t(f.width_mbs - 1));
    w.ue(uint32_t(f.height_mbs - 1));
    w.u(1, uint32_t(f.frame_mbs_only));
    // mb_adaptive_frame_field_flag is present only when frame_mbs_only is 0.
    if (!f.frame_mbs_only)
        w.u(1, 0);
    w.u(1, 1);  // direct_8x8_inference_flag
    const bool crop = f.crop[0] || f.crop[1] || f.crop[2] || f.crop[3];
    w.u(1, crop);
    if (crop)
        for (int c : f.crop)
            w.ue(uint32_t(c));
    w.u(1, f.cpb_cnt_minus1 >= 0);
    if (f.cpb_cnt_minus1 >= 0) {
        w.u(5, 0);  // no aspect, overscan, video signal, chroma location, timing
        w.u(1, 1);  // nal_hrd_parameters_present_flag
        w.ue(uint32_t(f.cpb_cnt_minus1));
        w.u(8, 0);
        // The count is coded minus one, so 31 writes 32 entries. The bound of 40 only keeps larger
        // counts short; the 33 entries of the refused case are still written in full.
        for (int i = 0; i <= f.cpb_cnt_minus1 && i < 40; ++i) {
            w.ue(1000);
            w.ue(1000);
            w.u(1, 0);
        }
        // Four length fields of 5 bits each, which close the HRD parameters.
        w.u(20, 0);
        w.u(1, 0);  // vcl_hrd_parameters_present_flag
        w.u(1, 0);  // low_delay_hrd_flag
        w.u(1, 0);  // pic_struct_present_flag
        w.u(1, 0);  // bitstream_restriction_flag
    }
    return w.nal(0x67);
}

struct PpsFields {
    // 99 map units are the 11 x 9 macroblocks of the default SpsFields; a test that changes one
    // size has to change the other if its type 6 map is to be accepted.
    int id = 0, sps_id = 0, cabac = 0, slice_groups_minus1 = 0, map_type = 0, map_units = 99;
    int weighted = 0;
};

std::vector<uint8_t> make_pps(const PpsFields& f)
{
    BitWriter w;
    w.ue(uint32_t(f.id));
    w.ue(uint32_t(f.sps_id));
    w.u(1, uint32_t(f.cabac));
    w.u(1, 0);
    w.ue(uint32_t(f.slice_groups_minus1));
    if (f.slice_groups_minus1 > 0) {
        w.ue(uint32_t(f.map_type));
        if (f.map_type == 6) {
            w.ue(uint32_t(f.map_units - 1));
            int bits = 0;
            // The reader derives the width of an id from the group count, as Ceil(Log2(groups)).
            // For 3 groups, 1 << 1 is too small and 1 << 2 is enough, so each id takes 2 bits.
            while ((1 << bits) < f.slice_groups_minus1 + 1)
                ++bits;
            for (int i = 0; i < f.map_units; ++i)
                w.u(bits, uint32_t(i % (f.slice_groups_minus1 + 1)));
        } else if (f.map_type == 1) {
        }
    }
    w.ue(0);
    w.ue(0);
    w.u(1, uint32_t(f.weighted));
    w.u(2, 0);
    w.se(0);
    w.se(0);
    w.se(0);
    w.u(1, 1);
    w.u(1, 0);
    w.u(1, 0);
    return w.nal(0x68);
}

class h264ParamSets : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clearing comes first, since it would wipe out the callbacks if they were already set.
        std::memset(&handle, 0, sizeof handle);
        handle.alloc_cb = CountingAllocator::alloc;
        handle.free_cb = CountingAllocator::release;
        handle.alloc_user = &allocator;
    }
    void TearDown() override
    {
        // The count means something only after clean-up has released the decoder. It also covers
        // the tests in which sets are refused or allocations fail.
        avcdec_cleanup(&handle);
        EXPECT_EQ(allocator.live, 0) << "blocks left after clean-up";
    }
    int32_t sps(const SpsFields& f)
    {
        auto nal = make_sps(f);
        return avcdec_seq_param_set(&handle, nal.data(), int32_t(nal.size()));
    }
    int32_t pps(const PpsFields& f)
    {
        auto nal = make_pps(f);
        return avcdec_pic_param_set(&handle, nal.data(), int32_t(nal.size()));
    }
    CountingAllocator allocator;
    AvcHandle handle;
};

// All cases run on one handle in list order, so accepted and refused sets follow one another in
// the same decoder, and each answer must hold whatever came before it.
TEST_F(h264ParamSets, SequenceLimits)
{
    struct Case {
        const char* what;
        SpsFields fields;
        int32_t expected;
    };
    std::vector<Case> cases;
    auto with = [](auto change) {
        SpsFields f;
        change(f);
        return f;
    };
    cases.push_back({"baseline", SpsFields{}, 1});
    cases.push_back({"level 1b as 9", with([](SpsFields& f) { f.level = 9; }), 1});
    // Unknown levels are not treated alike: 0 and 14 are refused, while 53, 70 and 255 are
    // accepted.
    cases.push_back({"unknown level 14", with([](SpsFields& f) { f.level = 14; }), 0});
    cases.push_back({"unknown level 0", with([](SpsFields& f) { f.level = 0; }), 0});
    cases.push_back({"level 5.2", with([](SpsFields& f) { f.level = 52; }), 1});
    cases.push_back({"level 6", with([](SpsFields& f) { f.level = 60; }), 1});
    cases.push_back({"level 6.2", with([](SpsFields& f) { f.level = 62; }), 1});
    cases.push_back({"unknown level 53", with([](SpsFields& f) { f.level = 53; }), 1});
    cases.push_back({"unknown level 255", with([](SpsFields& f) { f.level = 255; }), 1});
    cases.push_back({"id 31", with([](SpsFields& f) { f.id = 31; }), 1});
    cases.push_back({"id 32", with([](SpsFields& f) { f.id = 32; }), 0});
    cases.push_back({"log2_max_frame_num 16", with([](SpsFields& f) { f.log2_max_frame_num_minus4 = 12; }), 1});
    cases.push_back({"log2_max_frame_num 17", with([](SpsFields& f) { f.log2_max_frame_num_minus4 = 13; }), 0});
    cases.push_back({"log2_max_poc_lsb 16", with([](SpsFields& f) { f.log2_max_poc_lsb_minus4 = 12; }), 1});
    cases.push_back({"log2_max_poc_lsb 17", with([](SpsFields& f) { f.log2_max_poc_lsb_minus4 = 13; }), 0});
    cases.push_back({"poc type 3", with([](SpsFields& f) { f.poc_type = 3; }), 0});
    cases.push_back({"poc cycle 255", with([](SpsFields& f) { f.poc_type = 1, f.poc_cycle = 255; }), 1});
    cases.push_back({"poc cycle 256", with([](SpsFields& f) { f.poc_type = 1, f.poc_cycle = 256; }), 0});
    cases.push_back({"16 reference frames", with([](SpsFields& f) { f.num_ref_frames = 16; }), 1});
    cases.push_back({"17 reference frames", with([](SpsFields& f) { f.num_ref_frames = 17; }), 0});
    // Field coding is legal H.264, so the answer is -3 for unsupported and not the 0 given to
    // values out of range.
    cases.push_back({"field coding", with([](SpsFields& f) { f.frame_mbs_only = 0; }), -3});
    cases.push_back({"High profile", with([](SpsFields& f) { f.profile = 100; }), -3});
    // constraint_set0 says that a Main stream also keeps to the Baseline rules, which makes it
    // decodable here.
    cases.push_back({"Main with baseline constraint", with([](SpsFields& f) { f.profile = 77, f.constraint_set0 = 1; }), 1});
    // The level field stays at 30 in this case and the next two, so the limit applied is that of
    // level 5.1 and not the smaller one of level 3. 256 x 144 is exactly 36864 macroblocks; one
    // more row makes 37120.
    cases.push_back({"largest level 5.1 frame", with([](SpsFields& f) { f.width_mbs = 256, f.height_mbs = 144; }), 1});
    cases.push_back({"frame above level 5.1", with([](SpsFields& f) { f.width_mbs = 256, f.height_mbs = 145; }), 0});
    // A side may be at most Sqrt(8 * 36864) macroblocks, about 543.06, so 544 fails although the
    // area is tiny.
    cases.push_back({"width above level 5.1", with([](SpsFields& f) { f.width_mbs = 544, f.height_mbs = 1; }), 0});
    cases.push_back({"frame above level 5.2", with([](SpsFields& f) { f.level = 52, f.width_mbs = 256, f.height_mbs = 145; }), 0});
    // From level 6 on, the limit is 139264 macroblocks, exactly 512 x 272. The longest side is
    // Sqrt(8 * 139264), about 1055.5, hence 1055 passes and 1056 fails below.
    cases.push_back({"largest level 6 frame", with([](SpsFields& f) { f.level = 60, f.width_mbs = 512, f.height_mbs = 272; }), 1});
    cases.push_back({"frame above level 6", with([](SpsFields& f) { f.level = 61, f.width_mbs = 512, f.height_mbs = 273; }), 0});
    cases.push_back({"widest level 6 frame", with([](SpsFields& f) { f.level = 62, f.width_mbs = 1055, f.height_mbs = 1; }), 1});
    cases.push_back({"width above level 6", with([](SpsFields& f) { f.level = 62, f.width_mbs = 1056, f.height_mbs = 1; }), 0});
    cases.push_back({"8K at an unknown level", with([](SpsFields& f) { f.level = 70, f.width_mbs = 512, f.height_mbs = 270; }), 1});
    // 88 units of two samples are 176, the whole width of the picture.
    cases.push_back({"crop leaving nothing", with([](SpsFields& f) { f.crop[0] = 88; }), 0});
    cases.push_back({"crop", with([](SpsFields& f) { f.crop[1] = 2, f.crop[3] = 4; }), 1});
    cases.push_back({"cpb_cnt 32", with([](SpsFields& f) { f.cpb_cnt_minus1 = 31; }), 1});
    cases.push_back({"cpb_cnt 33", with([](SpsFields& f) { f.cpb_cnt_minus1 = 32; }), 0});
    for (const Case& c : cases)
        EXPECT_EQ(sps(c.fields), c.expected) << c.what;
}

TEST_F(h264ParamSets, SequenceInfoComesFromTheLastSet)
{
    AvcSeqInfo info;
    EXPECT_EQ(avcdec_get_seq_info(&handle, &info), 0);
    SpsFields f;
    f.crop[1] = 2;
    f.crop[3] = 4;
    ASSERT_EQ(sps(f), 1);
    ASSERT_EQ(avcdec_get_seq_info(&handle, &info), 1);
    EXPECT_EQ(info.width, 176);
    EXPECT_EQ(info.height, 144);
    EXPECT_EQ(info.crop_left, 0);
    // The crop edges are the last visible column and row, inclusive: 2 units on the right are 4
    // samples, so 171, and 4 at the bottom are 8, so 135. Width and height stay uncropped.
    EXPECT_EQ(info.crop_right, 176 - 4 - 1);
    EXPECT_EQ(info.crop_bottom, 144 - 8 - 1);
    // A refused set leaves the earlier one in place.
    f.level = 14;
    EXPECT_EQ(sps(f), 0);
    ASSERT_EQ(avcdec_get_seq_info(&handle, &info), 1);
    EXPECT_EQ(info.width, 176);
}

// Frame stores are MaxDpbFrames + 1 of the level: MaxDpbMbs / PicSizeInMbs, at most 16.
TEST_F(h264ParamSets, FrameStoresFollowTheLevel)
{
    struct Case {
        const char* what;
        int level, width_mbs, height_mbs;
        int32_t stores;
    };
    // Level 4 allows 32768 macroblocks: 32768 / 8160 gives 4, plus 1 is 5. Level 5.2 allows
    // 184320: 1080p would get 22, is held to 16 and ends at 17, while 36864 macroblocks give 5 +
    // 1. Level 6 allows 696320, and 696320 / 138240 gives 5 + 1; an unknown high level is expected
    // to match it.
    const Case cases[] = {
        {"1080p at level 4", 40, 120, 68, 5},
        {"1080p at level 5.2", 52, 120, 68, 17},
        {"4096x2304 at level 5.2", 52, 256, 144, 6},
        {"4K at level 6.1", 61, 240, 135, 17},
        {"8K at level 6", 60, 512, 270, 6},
        {"8K at an unknown level", 99, 512, 270, 6},
    };
    for (const Case& c : cases) {
        SpsFields f;
        f.level = c.level;
        f.width_mbs = c.width_mbs;
        f.height_mbs = c.height_mbs;
        ASSERT_EQ(sps(f), 1) << c.what;
        AvcSeqInfo info;
        ASSERT_EQ(avcdec_get_seq_info(&handle, &info), 1) << c.what;
        EXPECT_EQ(info.num_frame_stores, c.stores) << c.what;
    }
}

TEST_F(h264ParamSets, PictureSetsNeedTheirSequenceSet)
{
    EXPECT_EQ(pps(PpsFields{}), 0) << "no decoder yet";
    ASSERT_EQ(sps(SpsFields{}), 1);
    PpsFields unknown;
    unknown.sps_id = 5;
    EXPECT_EQ(pps(unknown), 0);
    EXPECT_EQ(pps(PpsFields{}), 1);
}

TEST_F(h264ParamSets, UnsupportedPictureSetsAreRefusedWithMinusThree)
{
    ASSERT_EQ(sps(SpsFields{}), 1);
    PpsFields cabac;
    cabac.cabac = 1;
    EXPECT_EQ(pps(cabac), -3);
    PpsFields weighted;
    weighted.weighted = 1;
    EXPECT_EQ(pps(weighted), -3);
    PpsFields groups;
    // Nine groups are one more than H.264 permits, so this set is invalid and answers 0, unlike
    // the two unsupported ones above.
    groups.slice_groups_minus1 = 8;
    EXPECT_EQ(pps(groups), 0);
}

TEST_F(h264ParamSets, ExplicitSliceGroupMapMustMatchThePicture)
{
    ASSERT_EQ(sps(SpsFields{}), 1);
    PpsFields f;
    f.slice_groups_minus1 = 2;
    f.map_type = 6;
    // One unit short of the 99 in the picture. The set itself is well formed, so only the
    // comparison with its sequence set can refuse it.
    f.map_units = 98;
    EXPECT_EQ(pps(f), 0);
    f.map_units = 99;
    EXPECT_EQ(pps(f), 1);
}

TEST_F(h264ParamSets, ReplacedPictureSetReleasesItsSliceGroupArray)
{
    ASSERT_EQ(sps(SpsFields{}), 1);
    PpsFields f;
    f.slice_groups_minus1 = 3;
    f.map_type = 6;
    ASSERT_EQ(pps(f), 1);
    const long live = allocator.live;
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(pps(f), 1);
    EXPECT_EQ(allocator.live, live);
    // The same id without slice groups: exactly one block fewer shows that the map was the only
    // extra allocation and that it has been released.
    ASSERT_EQ(pps(PpsFields{}), 1);
    EXPECT_EQ(allocator.live, live - 1);
}

// The first failure leaves no decoder, so the second call starts creation again and gets further
// before it fails. Clean-up then has to cope with whatever that attempt left.
TEST_F(h264ParamSets, AllocationFailureAnswersMinusOne)
{
    allocator.fail_from = 0;
    EXPECT_EQ(sps(SpsFields{}), -1);
    EXPECT_EQ(handle.decoder, nullptr);
    allocator.fail_from = 6;  // the decoder is made, its payload buffer is not
    EXPECT_EQ(sps(SpsFields{}), -1);
}

}  // namespace

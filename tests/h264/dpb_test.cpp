// Reference marking, list order, reordering and output order, on synthetic one-macroblock
// streams: intra pictures are I_PCM squares of one grey level, and a P picture that skips its
// macroblock is an exact copy of its first reference, which shows which picture that was.

#include <gtest/gtest.h>

#include <array>

#include "tests/h264/h264_harness.h"

using h264test::BitWriter;

namespace {

struct Picture {
    int grey = -1;        // intra picture of this grey level; -1 for a skipped P picture
    bool idr = false;
    int ref = 1;          // nal_ref_idc
    int frame_num = 0;
    int poc_lsb = 0;
    bool long_term = false;                       // IDR: long_term_reference_flag
    std::vector<std::array<int, 2>> reorder;      // (idc, value) commands of a P picture
    std::vector<std::array<int, 3>> mmco;         // (operation, value, value) of a reference picture
    int num_ref_idx = 0;                          // P picture: override to this count when above 0
    int delta_poc = 0;                            // order count type 1: delta_pic_order_cnt[0]
};

constexpr int kLog2MaxFrameNum = 4;
constexpr int kLog2MaxPocLsb = 8;

std::vector<uint8_t> start_code(std::vector<uint8_t> nal)
{
    nal.insert(nal.begin(), {0, 0, 0, 1});
    return nal;
}

// Order count type 1 cycle: one reference frame step of 2, non-reference pictures one less.
constexpr int kPocCycleStep = 2;
constexpr int kPocNonRefOffset = -1;

std::vector<uint8_t> build_stream(int num_ref_frames, const std::vector<Picture>& pictures, int poc_type = 0)
{
    std::vector<uint8_t> out;
    BitWriter sps;
    sps.u(8, 66);
    sps.u(8, 0);
    sps.u(8, 30);
    sps.ue(0);
    sps.ue(kLog2MaxFrameNum - 4);
    sps.ue(uint32_t(poc_type));
    if (poc_type == 0) {
        sps.ue(kLog2MaxPocLsb - 4);
    } else {
        sps.u(1, 0);  // delta_pic_order_always_zero_flag
        sps.se(kPocNonRefOffset);
        sps.se(0);
        sps.ue(1);
        sps.se(kPocCycleStep);
    }
    sps.ue(uint32_t(num_ref_frames));
    sps.u(1, 0);
    sps.ue(0);  // one macroblock wide
    sps.ue(0);  // and high
    sps.u(1, 1);
    sps.u(1, 1);
    sps.u(1, 0);
    sps.u(1, 0);
    auto nal = start_code(sps.nal(0x67));
    out.insert(out.end(), nal.begin(), nal.end());
    BitWriter pps;
    pps.ue(0);
    pps.ue(0);
    pps.u(1, 0);
    pps.u(1, 0);
    pps.ue(0);
    pps.ue(0);
    pps.ue(0);
    pps.u(1, 0);
    pps.u(2, 0);
    pps.se(0);
    pps.se(0);
    pps.se(0);
    pps.u(1, 1);  // deblocking_filter_control_present_flag
    pps.u(1, 0);
    pps.u(1, 0);
    nal = start_code(pps.nal(0x68));
    out.insert(out.end(), nal.begin(), nal.end());

    for (const Picture& p : pictures) {
        BitWriter w;
        const bool intra = p.grey >= 0;
        w.ue(0);
        w.ue(intra ? 7 : 5);
        w.ue(0);
        w.u(kLog2MaxFrameNum, uint32_t(p.frame_num));
        if (p.idr)
            w.ue(0);
        if (poc_type == 0)
            w.u(kLog2MaxPocLsb, uint32_t(p.poc_lsb));
        else
            w.se(p.delta_poc);
        if (!intra) {
            w.u(1, p.num_ref_idx > 0);
            if (p.num_ref_idx > 0)
                w.ue(uint32_t(p.num_ref_idx - 1));
            w.u(1, !p.reorder.empty());
            if (!p.reorder.empty()) {
                for (const auto& c : p.reorder) {
                    w.ue(uint32_t(c[0]));
                    w.ue(uint32_t(c[1]));
                }
                w.ue(3);
            }
        }
        if (p.ref) {
            if (p.idr) {
                w.u(1, 0);
                w.u(1, p.long_term);
            } else {
                w.u(1, !p.mmco.empty());
                if (!p.mmco.empty()) {
                    for (const auto& m : p.mmco) {
                        w.ue(uint32_t(m[0]));
                        if (m[0] == 1 || m[0] == 2 || m[0] == 3 || m[0] == 4 || m[0] == 6)
                            w.ue(uint32_t(m[1]));
                        if (m[0] == 3)
                            w.ue(uint32_t(m[2]));
                    }
                    w.ue(0);
                }
            }
        }
        w.se(0);   // slice_qp_delta
        w.ue(1);   // no deblocking: the samples stay exactly as predicted
        if (intra) {
            w.ue(25);  // I_PCM
            w.align_with_zeros();
            for (int i = 0; i < 256; ++i)
                w.u(8, uint32_t(p.grey));
            for (int i = 0; i < 128; ++i)
                w.u(8, 128);
        } else {
            w.ue(1);  // mb_skip_run: the only macroblock is skipped
        }
        nal = start_code(w.nal(uint8_t((p.ref << 5) | (p.idr ? 5 : 1))));
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

}  // namespace

namespace {

// Grey level of every output picture, in output order.
std::vector<int> decode_greys(int num_ref_frames, const std::vector<Picture>& pictures, int* errors = nullptr,
                              int poc_type = 0)
{
    const auto result = h264test::decode_annexb(build_stream(num_ref_frames, pictures, poc_type));
    if (errors)
        *errors = result.errors;
    std::vector<int> greys;
    for (const auto& frame : result.frames)
        greys.push_back(frame[0]);
    return greys;
}

Picture intra(int grey, int frame_num, int poc_lsb, int ref = 1)
{
    Picture p;
    p.grey = grey;
    p.frame_num = frame_num;
    p.poc_lsb = poc_lsb;
    p.ref = ref;
    return p;
}

Picture idr(int grey, bool long_term = false)
{
    Picture p = intra(grey, 0, 0);
    p.idr = true;
    p.long_term = long_term;
    return p;
}

Picture skip(int frame_num, int poc_lsb, int ref = 0)
{
    Picture p;
    p.frame_num = frame_num;
    p.poc_lsb = poc_lsb;
    p.ref = ref;
    return p;
}

TEST(h264SyntheticStreams, IntraPcmPicturesComeOutAsCoded)
{
    EXPECT_EQ(decode_greys(1, {idr(40), intra(80, 1, 2), intra(120, 2, 4)}), (std::vector<int>{40, 80, 120}));
}

// Every plane starts on a cache line wherever the caller's allocator puts the picture memory, so
// a macroblock's rows never straddle two lines.
TEST(h264SyntheticStreams, PlanesStartOnACacheLineWhereverTheMemoryComesFrom)
{
    for (const size_t shift : {0, 8, 24, 48}) {
        h264test::CountingAllocator allocator;
        allocator.frame_shift = shift;
        h264test::DecodeOptions options;
        options.allocator = &allocator;
        int pictures = 0;
        options.on_output = [&](const AvcOutputPicture& pic) {
            ++pictures;
            for (const uint8_t* plane : {pic.y, pic.u, pic.v})
                EXPECT_EQ(reinterpret_cast<uintptr_t>(plane) % 64, 0u) << "shift " << shift;
        };
        const auto result = h264test::decode_annexb(build_stream(2, {idr(40), intra(80, 1, 2), skip(2, 4)}), options);
        ASSERT_EQ(result.frames.size(), 3u);
        EXPECT_EQ(pictures, 3);
        EXPECT_EQ(result.frames[1][0], 80);
        EXPECT_EQ(result.frames[2][0], 80) << "the skipped picture copies its reference";
        EXPECT_EQ(allocator.live, 0) << "shift " << shift;
    }
}

TEST(h264SyntheticStreams, OrderCountIsCarriedFromReferencePicturesOnly)
{
    // lsb 100 (reference), 200 (non-reference), 50 (reference). Measured from the reference
    // picture, 50 follows 100 without a wrap (order count 50); measured from the non-reference
    // picture it would look like a wrap (order count 306) and come out last.
    EXPECT_EQ(decode_greys(2, {idr(10), intra(20, 1, 100), intra(30, 2, 200, 0), intra(40, 2, 50)}),
              (std::vector<int>{10, 40, 20, 30}));
}

TEST(h264SyntheticStreams, OrderCountTypeOneFollowsTheCycleAndTheDeltas)
{
    // Reference frame_num 1 counts 2, the non-reference picture after it 2 - 1 = 1, so it
    // comes out first; a delta of +3 moves the next reference picture (4 + 3 = 7) behind the
    // non-reference one after it (4 - 1 = 3).
    Picture late = intra(40, 2, 0);
    late.delta_poc = 3;
    EXPECT_EQ(decode_greys(2, {idr(10), intra(20, 1, 0), intra(30, 2, 0, 0), late, intra(50, 3, 0, 0)}, nullptr, 1),
              (std::vector<int>{10, 30, 20, 50, 40}));
}

TEST(h264SyntheticStreams, ReferenceListStartsWithTheLatestShortTermPicture)
{
    EXPECT_EQ(decode_greys(3, {idr(10), intra(20, 1, 2), intra(30, 2, 4), skip(3, 6)}),
              (std::vector<int>{10, 20, 30, 30}));
}

TEST(h264SyntheticStreams, ReorderingSelectsTheNamedPictures)
{
    struct Case {
        const char* what;
        std::vector<std::array<int, 2>> commands;
        int expected;
    };
    const Case cases[] = {
        {"two back", {{0, 1}}, 20},               // picNum 4 - 2 = 2
        {"three back", {{0, 2}}, 10},             // picNum 1
        {"to the IDR picture", {{0, 3}}, 5},      // picNum 0
        {"back then forward", {{0, 2}, {1, 0}}, 10},  // 1, then 2 in the second entry
        {"forward past MaxFrameNum", {{1, 11}}, 5},   // 4 + 12 wraps to picNum 0
    };
    for (const Case& c : cases) {
        Picture p = skip(4, 8);
        p.reorder = c.commands;
        p.num_ref_idx = 2;
        const auto greys = decode_greys(4, {idr(5), intra(10, 1, 2), intra(20, 2, 4), intra(30, 3, 6), p});
        ASSERT_EQ(greys.size(), 5u) << c.what;
        EXPECT_EQ(greys[4], c.expected) << c.what;
    }
}

TEST(h264SyntheticStreams, LongTermPictureStaysBehindShortTermOnesAndCanBeNamed)
{
    Picture first = skip(2, 4);
    Picture named = skip(2, 6);
    named.reorder = {{2, 0}};  // long_term_pic_num 0
    EXPECT_EQ(decode_greys(2, {idr(10, true), intra(20, 1, 2), first, named}), (std::vector<int>{10, 20, 20, 10}));
}

TEST(h264SyntheticStreams, ReorderingToAMissingPictureFailsTheSlice)
{
    Picture p = skip(2, 4);
    p.reorder = {{2, 3}};  // no long-term picture 3
    int errors = 0;
    decode_greys(2, {idr(10), intra(20, 1, 2), p}, &errors);
    EXPECT_EQ(errors, 1);
}

TEST(h264SyntheticStreams, SlidingWindowDropsTheOldestShortTermPicture)
{
    // Two references allowed: after 10, 20, 30 the picture 10 is gone, so "two back" from
    // frame_num 3 (picNum 1, grey 20) is the oldest that can still be named.
    Picture p = skip(3, 6);
    p.reorder = {{0, 1}};
    p.num_ref_idx = 2;
    EXPECT_EQ(decode_greys(2, {idr(10), intra(20, 1, 2), intra(30, 2, 4), p}), (std::vector<int>{10, 20, 30, 20}));
    Picture gone = skip(3, 6);
    gone.reorder = {{0, 2}};  // picNum 0: unmarked by the sliding window
    int errors = 0;
    decode_greys(2, {idr(10), intra(20, 1, 2), intra(30, 2, 4), gone}, &errors);
    EXPECT_EQ(errors, 1);
}

TEST(h264SyntheticStreams, MarkingOperationsChangeWhatCanBeReferenced)
{
    // Operation 3 makes picture 10 (picNum 0) long-term index 0 while 20 is decoded; the P
    // picture then reaches it as long-term picture 0 although two newer pictures followed.
    Picture to_long = intra(20, 1, 2);
    to_long.mmco = {{4, 1, 0}, {3, 0, 0}};  // max index 0, then picNum 1 - 1 = 0 to long-term 0
    Picture p = skip(3, 6);
    p.reorder = {{2, 0}};
    EXPECT_EQ(decode_greys(3, {idr(10), to_long, intra(30, 2, 4), p}), (std::vector<int>{10, 20, 30, 10}));
}

TEST(h264SyntheticStreams, OperationFiveStartsANewOutputEpoch)
{
    // The picture with operation 5 counts as order 0 afterwards, yet everything decoded
    // before it leaves first.
    Picture reset = intra(30, 2, 40);
    reset.mmco = {{5, 0, 0}};
    EXPECT_EQ(decode_greys(3, {idr(10), intra(20, 1, 60), reset, intra(40, 1, 2)}), (std::vector<int>{10, 20, 30, 40}));
}

TEST(h264SyntheticStreams, IdrPictureOutputsEverythingBeforeIt)
{
    Picture again = idr(50);
    EXPECT_EQ(decode_greys(3, {idr(10), intra(20, 1, 80), intra(30, 2, 40), again, intra(60, 1, 2)}),
              (std::vector<int>{10, 30, 20, 50, 60}));
}

}  // namespace

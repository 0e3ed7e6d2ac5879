// Flexible macroblock ordering: each map type places the macroblocks of a slice where the map
// says. The pictures are 3x3 I_PCM macroblocks whose grey level encodes their address, so a
// macroblock decoded at the wrong place shows.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/h264/h264_harness.h"

using h264test::BitWriter;

namespace {

// Builds a complete Annex B stream for each map type, decodes it and looks at one luma sample per
// macroblock. Each MapCase gives both the fields that describe the map to the decoder and the map
// expected from them. The expected map also decides which macroblocks go into which slice, so a
// decoder that derives another map puts their grey levels elsewhere.
constexpr int kWidthMbs = 3, kHeightMbs = 3, kMbs = kWidthMbs * kHeightMbs;

struct MapCase {
    // Becomes part of the test name and of the seed file name, so it must be unique and hold only
    // letters, digits and underscores.
    const char* name;
    int map_type;
    std::vector<int> pps_fields;  // the map type's own fields, as ue(v) values (type 6: ids)
    int change_cycle;             // types 3 to 5
    std::vector<int> expected;    // slice group of each macroblock, raster order
};

// Runs from 10 to 170 for addresses 0 to 8, so each value is distinct and fits a byte.
int grey_of(int addr) { return 10 + 20 * addr; }

std::vector<uint8_t> with_start_code(std::vector<uint8_t> nal)
{
    nal.insert(nal.begin(), {0, 0, 0, 1});
    return nal;
}

std::vector<uint8_t> build_fmo_stream(const MapCase& c)
{
    std::vector<uint8_t> out;
    BitWriter sps;
    sps.u(8, 66);
    sps.u(8, 0);
    sps.u(8, 30);
    sps.ue(0);
    sps.ue(0);
    // With type 2 the slice headers below carry no order count fields.
    sps.ue(2);  // order count type 2
    sps.ue(1);
    sps.u(1, 0);
    sps.ue(kWidthMbs - 1);
    sps.ue(kHeightMbs - 1);
    sps.u(1, 1);
    sps.u(1, 1);
    sps.u(1, 0);
    sps.u(1, 0);
    auto nal = with_start_code(sps.nal(0x67));
    out.insert(out.end(), nal.begin(), nal.end());

    BitWriter pps;
    pps.ue(0);
    pps.ue(0);
    pps.u(1, 0);
    pps.u(1, 0);
    pps.ue(1);  // two slice groups
    pps.ue(uint32_t(c.map_type));
    if (c.map_type == 6) {
        pps.ue(kMbs - 1);
        // Two groups need one bit per id.
        for (int id : c.pps_fields)
            pps.u(1, uint32_t(id));
    } else if (c.map_type >= 3 && c.map_type <= 5) {
        pps.u(1, uint32_t(c.pps_fields[0]));  // slice_group_change_direction_flag
        pps.ue(uint32_t(c.pps_fields[1]));
    } else {
        for (int v : c.pps_fields)
            pps.ue(uint32_t(v));
    }
    pps.ue(0);
    pps.ue(0);
    pps.u(1, 0);
    pps.u(2, 0);
    pps.se(0);
    pps.se(0);
    pps.se(0);
    pps.u(1, 1);
    pps.u(1, 0);
    pps.u(1, 0);
    nal = with_start_code(pps.nal(0x68));
    out.insert(out.end(), nal.begin(), nal.end());

    // One slice per group, group 1 first: slices may come in any order.
    for (int group : {1, 0}) {
        // A slice header names its first macroblock, which is the lowest address in the group. A
        // group without macroblocks gets no slice.
        int first = -1;
        for (int a = 0; a < kMbs; ++a)
            if (c.expected[size_t(a)] == group && first < 0)
                first = a;
        if (first < 0)
            continue;
        BitWriter w;
        w.ue(uint32_t(first));
        w.ue(7);
        w.ue(0);
        // frame_num takes 4 bits because the sequence set codes log2_max_frame_num_minus4 as 0.
        w.u(4, 0);
        w.ue(0);     // idr_pic_id
        w.u(1, 0);   // no_output_of_prior_pics_flag
        w.u(1, 0);   // long_term_reference_flag
        w.se(0);
        w.ue(1);     // no deblocking
        if (c.map_type >= 3 && c.map_type <= 5)
            w.u(4, uint32_t(c.change_cycle));  // Ceil(Log2(9 / 1 + 1)) bits
        for (int a = first; a < kMbs; ++a) {
            if (c.expected[size_t(a)] != group)
                continue;
            w.ue(25);
            w.align_with_zeros();
            for (int i = 0; i < 256; ++i)
                w.u(8, uint32_t(grey_of(a)));
            for (int i = 0; i < 128; ++i)
                w.u(8, 128);
        }
        nal = with_start_code(w.nal(0x65));
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

// Type 0 codes run lengths minus one, so {1, 0} repeats two macroblocks of group 0 and one of
// group 1. Type 2 gives the corners of a rectangle: {1, 5} covers 1, 2, 4 and 5. In types 3 to 5
// the cycle is the size of group 0, as the rate is 1; reversed raster puts those 4 at the end.
const MapCase kMapCases[] = {
    {"interleaved", 0, {1, 0}, 0, {0, 0, 1, 0, 0, 1, 0, 0, 1}},
    {"dispersed", 1, {}, 0, {0, 1, 0, 1, 0, 1, 0, 1, 0}},
    {"foreground", 2, {4, 4}, 0, {1, 1, 1, 1, 0, 1, 1, 1, 1}},
    {"foreground_box", 2, {1, 5}, 0, {1, 0, 0, 1, 0, 0, 1, 1, 1}},
    {"box_out_one", 3, {0, 0}, 1, {1, 1, 1, 1, 0, 1, 1, 1, 1}},
    {"box_out_two", 3, {0, 0}, 2, {1, 1, 1, 0, 0, 1, 1, 1, 1}},
    {"raster", 4, {0, 0}, 4, {0, 0, 0, 0, 1, 1, 1, 1, 1}},
    {"raster_reversed", 4, {1, 0}, 4, {1, 1, 1, 1, 1, 0, 0, 0, 0}},
    {"wipe", 5, {0, 0}, 4, {0, 0, 1, 0, 1, 1, 0, 1, 1}},
    {"explicit", 6, {1, 0, 1, 0, 1, 0, 1, 1, 0}, 0, {1, 0, 1, 0, 1, 0, 1, 1, 0}},
};

class h264SliceGroups : public ::testing::TestWithParam<MapCase> {};

TEST_P(h264SliceGroups, MacroblocksLandWhereTheMapPutsThem)
{
    const MapCase& c = GetParam();
    const std::vector<uint8_t> stream = build_fmo_stream(c);
    // Optional export of the streams; the test goes on either way, and a file that cannot be
    // written does not fail it.
    if (const char* dir = std::getenv("TOVALU_H264_WRITE_SEEDS")) {
        std::ofstream(std::string(dir) + "/seed_fmo_" + c.name + ".264", std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    }
    h264test::DecodeOptions options;
    options.full = true;
    const auto result = h264test::decode_annexb(stream, options);
    EXPECT_EQ(result.errors, 0);
    ASSERT_EQ(result.frames.size(), 1u);
    const auto& frame = result.frames[0];
    for (int a = 0; a < kMbs; ++a) {
        // Column 7, row 5 inside the macroblock, in rows of 48 samples. Macroblock 4 gives 768 +
        // 16 + 247 = 1031, which is row 21, column 23.
        const size_t at = size_t((a / kWidthMbs) * 16 * 48 + (a % kWidthMbs) * 16 + 5 * 48 + 7);
        EXPECT_EQ(frame[at], grey_of(a)) << "macroblock " << a;
    }
}

INSTANTIATE_TEST_SUITE_P(MapTypes, h264SliceGroups, ::testing::ValuesIn(kMapCases),
                         [](const ::testing::TestParamInfo<MapCase>& info) { return std::string(info.param.name); });

}  // namespace

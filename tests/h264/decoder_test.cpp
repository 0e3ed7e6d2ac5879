// Decoder control: entry-point contracts, loss concealment, frame_num gaps, memory, and
// robustness against damaged input.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "h264/avc_internal.h"
#include "tests/h264/h264_harness.h"
#include "tests/support/temp_dir.h"

using h264test::NalUnit;

namespace {

class h264DecoderStreams : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!h264test::have_program("x264") || !h264test::have_program("ffmpeg"))
            return;
        dir = new testsupport::ScopedTempDir();
        sliced = h264test::read_file(h264test::make_stream(dir->path(), "sliced", 176, 144, 6, "--slices 4 --ref 2"));
        plain = h264test::read_file(h264test::make_stream(dir->path(), "plain", 64, 48, 10, "--ref 3 --keyint 5"));
        small = h264test::read_file(h264test::make_stream(dir->path(), "small", 32, 32, 4, "--ref 2"));
        // Wide enough that rows are deblocked while the picture is decoded; slices end inside rows.
        wide = h264test::read_file(h264test::make_stream(dir->path(), "wide", 1280, 96, 4, "--slices 4 --ref 2"));
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override
    {
        if (sliced.empty() || plain.empty() || small.empty() || wide.empty())
            GTEST_SKIP() << "x264 or ffmpeg is not installed";
    }
    static testsupport::ScopedTempDir* dir;
    static std::vector<uint8_t> sliced, plain, small, wide;
};

testsupport::ScopedTempDir* h264DecoderStreams::dir = nullptr;
std::vector<uint8_t> h264DecoderStreams::sliced;
std::vector<uint8_t> h264DecoderStreams::plain;
std::vector<uint8_t> h264DecoderStreams::small;
std::vector<uint8_t> h264DecoderStreams::wide;

void* plain_alloc(void*, size_t size, int32_t) { return malloc(size); }
void plain_free(void*, void* p) { free(p); }

AvcHandle make_handle()
{
    AvcHandle handle;
    memset(&handle, 0, sizeof handle);
    handle.alloc_cb = plain_alloc;
    handle.free_cb = plain_free;
    return handle;
}

uint32_t first_mb_of(const NalUnit& nal)
{
    std::vector<uint8_t> rbsp(size_t(nal.length) + kReaderPadding, 0);
    const int32_t n = avcdec_ebsp_to_rbsp(nal.data + 1, nal.length - 1, rbsp.data());
    AvcBitReader r{};
    avcdec_reader_attach(&r, rbsp.data(), n);
    return avcdec_read_ue(&r);
}

// The slice with its coded slice_type replaced; every other bit is copied as it stands.
std::vector<uint8_t> with_slice_type(const NalUnit& nal, uint32_t slice_type)
{
    std::vector<uint8_t> rbsp(size_t(nal.length) + kReaderPadding, 0);
    const int32_t n = avcdec_ebsp_to_rbsp(nal.data + 1, nal.length - 1, rbsp.data());
    auto bit = [&](uint32_t at) { return uint32_t(rbsp[at / 8] >> (7 - at % 8)) & 1; };
    uint32_t stop = uint32_t(n) * 8 - 1;  // rbsp_stop_one_bit: the last 1 of the payload
    while (stop > 0 && !bit(stop))
        --stop;
    AvcBitReader r{};
    avcdec_reader_attach(&r, rbsp.data(), n);
    const uint32_t first_mb = avcdec_read_ue(&r);
    avcdec_read_ue(&r);
    h264test::BitWriter w;
    w.ue(first_mb);
    w.ue(slice_type);
    for (uint32_t at = avcdec_reader_pos(&r); at < stop; ++at)
        w.u(1, bit(at));
    return w.nal(nal.data[0]);
}

uint32_t slice_type_of(const NalUnit& nal)
{
    std::vector<uint8_t> rbsp(size_t(nal.length) + kReaderPadding, 0);
    const int32_t n = avcdec_ebsp_to_rbsp(nal.data + 1, nal.length - 1, rbsp.data());
    AvcBitReader r{};
    avcdec_reader_attach(&r, rbsp.data(), n);
    avcdec_read_ue(&r);
    return avcdec_read_ue(&r);
}

std::vector<uint8_t> annexb_of(const std::vector<std::vector<uint8_t>>& units)
{
    std::vector<uint8_t> stream;
    for (const auto& unit : units) {
        stream.insert(stream.end(), {0, 0, 0, 1});
        stream.insert(stream.end(), unit.begin(), unit.end());
    }
    return stream;
}

TEST_F(h264DecoderStreams, EntryPointsAnswerAsDocumented)
{
    AvcHandle handle = make_handle();
    int32_t pictures = 0;
    const auto units = h264test::split_annexb(plain);
    const NalUnit* slice = nullptr;
    for (const auto& u : units)
        if (u.type == 5) {
            slice = &u;
            break;
        }
    ASSERT_NE(slice, nullptr);
    EXPECT_EQ(avcdec_decode_slice(&handle, slice->data, slice->length, &pictures), 0) << "slice before any parameter set";
    for (const auto& u : units) {
        if (u.type == 7) {
            ASSERT_EQ(avcdec_seq_param_set(&handle, u.data, u.length), 1);
        } else if (u.type == 8) {
            ASSERT_EQ(avcdec_pic_param_set(&handle, u.data, u.length), 1);
        }
    }
    const uint8_t delimiter[] = {0x09, 0xF0};
    EXPECT_EQ(avcdec_decode_slice(&handle, delimiter, 2, &pictures), 1);
    const uint8_t partition[] = {0x02, 0x80};
    EXPECT_EQ(avcdec_decode_slice(&handle, partition, 2, &pictures), -3);
    const uint8_t forbidden[] = {0x85, 0x80};
    EXPECT_EQ(avcdec_decode_slice(&handle, forbidden, 2, &pictures), 0);
    EXPECT_EQ(avcdec_decode_slice(&handle, slice->data, slice->length, &pictures), 3);
    EXPECT_EQ(pictures, 1);
    avcdec_cleanup(&handle);
    EXPECT_EQ(handle.decoder, nullptr);
}

TEST_F(h264DecoderStreams, PicturesLeaveAsSoonAsTheOrderAllowsIt)
{
    // x264's Baseline streams use order count type 2: output order is decoding order, so each
    // picture is handed out when the next one starts, not when the buffer is full.
    AvcHandle handle = make_handle();
    int32_t pictures = 0, outputs = 0;
    for (const auto& u : h264test::split_annexb(plain)) {
        if (u.type == 7) {
            ASSERT_EQ(avcdec_seq_param_set(&handle, u.data, u.length), 1);
        } else if (u.type == 8) {
            ASSERT_EQ(avcdec_pic_param_set(&handle, u.data, u.length), 1);
        } else if (u.type == 1 || u.type == 5) {
            int32_t status = avcdec_decode_slice(&handle, u.data, u.length, &pictures);
            while (status == 2) {
                AvcOutputPicture pic;
                int32_t index, released;
                ASSERT_EQ(avcdec_get_output(&handle, &index, &released, &pic), 1);
                ++outputs;
                status = avcdec_decode_slice(&handle, u.data, u.length, &pictures);
            }
            EXPECT_EQ(status, 3);
            EXPECT_EQ(outputs, pictures - 1);
        }
    }
    EXPECT_EQ(pictures, 10);
    avcdec_cleanup(&handle);
}

TEST_F(h264DecoderStreams, NewPictureSizeRebuildsTheBuffersAfterTheOldPicturesLeave)
{
    // Two sequences of different sizes back to back, both with parameter set id 0.
    std::vector<uint8_t> both = plain;
    both.insert(both.end(), small.begin(), small.end());
    both.insert(both.end(), plain.begin(), plain.end());
    const auto first = h264test::decode_annexb(plain);
    const auto second = h264test::decode_annexb(small);
    const auto result = h264test::decode_annexb(both);
    std::vector<std::string> expected = first.md5;
    expected.insert(expected.end(), second.md5.begin(), second.md5.end());
    expected.insert(expected.end(), first.md5.begin(), first.md5.end());
    EXPECT_EQ(result.errors, 0);
    EXPECT_EQ(result.md5, expected);
}

TEST_F(h264DecoderStreams, InputBufferIsLeftUntouched)
{
    const std::vector<uint8_t> copy = plain;
    h264test::decode_annexb(plain);
    EXPECT_EQ(plain, copy);
}

TEST_F(h264DecoderStreams, LostMiddleSliceIsConcealedWhereItWas)
{
    const auto units = h264test::split_annexb(sliced);
    // The second slice of the first picture goes missing.
    size_t lost = 0;
    int slices_seen = 0;
    for (size_t i = 0; i < units.size(); ++i)
        if (units[i].type == 5 && ++slices_seen == 2) {
            lost = i;
            break;
        }
    ASSERT_GT(lost, 0u);
    const uint32_t lost_first = first_mb_of(units[lost]);
    const uint32_t lost_end = first_mb_of(units[lost + 1]);
    ASSERT_GT(lost_end, lost_first);

    const auto reference = h264test::decode_annexb(sliced);
    h264test::DecodeOptions options;
    options.keep = [&](size_t index, const NalUnit&) { return index != lost; };
    const auto damaged = h264test::decode_annexb(sliced, options);
    ASSERT_EQ(damaged.md5.size(), reference.md5.size());
    EXPECT_NE(damaged.md5[0], reference.md5[0]);

    // Macroblocks more than one row away from the lost ones are decoded, not concealed.
    const int width_mbs = 11;
    const int lost_top = int(lost_first) / width_mbs, lost_bottom = int(lost_end - 1) / width_mbs;
    const auto& got = damaged.frames[0];
    const auto& want = reference.frames[0];
    int compared = 0;
    for (int mb = 0; mb < 99; ++mb) {
        const int row = mb / width_mbs;
        if (row >= lost_top - 1 && row <= lost_bottom + 1)
            continue;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const size_t at = size_t(row * 16 + y) * 176 + size_t(mb % width_mbs) * 16 + size_t(x);
                ASSERT_EQ(got[at], want[at]) << "macroblock " << mb;
                ++compared;
            }
    }
    EXPECT_GT(compared, 0);
}

// Rows are deblocked while the picture is decoded, once they and the row below them are all
// there: slices arriving out of raster order (here with boundaries inside rows and filtering
// across them) must give exactly the pictures of the ordered stream.
TEST_F(h264DecoderStreams, SlicesOutOfOrderDecodeAsInOrder)
{
    const auto units = h264test::split_annexb(wide);
    // Each picture's slices, in stream order; other units stay where they are.
    std::vector<std::vector<size_t>> pictures;
    std::vector<std::vector<size_t>> before;  // units ahead of each picture
    std::vector<size_t> pending;
    for (size_t i = 0; i < units.size(); ++i) {
        const bool slice = units[i].type == 1 || units[i].type == 5;
        if (slice && first_mb_of(units[i]) == 0) {
            pictures.push_back({});
            before.push_back(pending);
            pending.clear();
        }
        if (slice && !pictures.empty())
            pictures.back().push_back(i);
        else
            pending.push_back(i);
    }
    ASSERT_GE(pictures.size(), 2u);
    for (const auto& p : pictures)
        ASSERT_EQ(p.size(), 4u);

    const auto in_order = h264test::decode_annexb(wide);
    ASSERT_EQ(in_order.errors, 0);
    const std::vector<std::vector<size_t>> orders = {{3, 2, 1, 0}, {2, 0, 3, 1}, {1, 0, 3, 2}, {0, 2, 1, 3}};
    for (const auto& order : orders) {
        std::vector<uint8_t> stream;
        auto put = [&](size_t unit) {
            stream.insert(stream.end(), {0, 0, 0, 1});
            stream.insert(stream.end(), units[unit].data, units[unit].data + units[unit].length);
        };
        for (size_t p = 0; p < pictures.size(); ++p) {
            for (size_t unit : before[p])
                put(unit);
            for (size_t k : order)
                put(pictures[p][k]);
        }
        for (size_t unit : pending)
            put(unit);
        const std::string name = std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]) +
                                 std::to_string(order[3]);
        for (const int32_t level : h264test::simd_levels_here()) {
            h264test::DecodeOptions options;
            options.simd_limit = level;
            const auto result = h264test::decode_annexb(stream, options);
            EXPECT_EQ(result.errors, 0) << name;
            EXPECT_EQ(result.md5, in_order.md5) << "slice order " << name << ", level " << level;
        }
    }
}

// A coded slice_type of 5 or more promises the type of every slice of the picture: a later slice
// that breaks the promise is refused and its macroblocks are concealed, exactly as if it had
// been lost; a promise kept, or none made, decodes as the unchanged stream does.
TEST_F(h264DecoderStreams, LaterSlicesKeepThePromisedSliceType)
{
    const auto units = h264test::split_annexb(sliced);
    // The first two slices of the IDR picture and of the first P picture.
    std::vector<size_t> idr, inter;
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i].type == 5 && idr.size() < 2)
            idr.push_back(i);
        if (units[i].type == 1 && inter.size() < 2)
            inter.push_back(i);
    }
    ASSERT_EQ(idr.size(), 2u);
    ASSERT_EQ(inter.size(), 2u);
    // The encoder promises the picture's type in every slice.
    ASSERT_EQ(slice_type_of(units[idr[1]]), 7u);
    ASSERT_EQ(slice_type_of(units[inter[1]]), 5u);

    const auto reference = h264test::decode_annexb(sliced);
    ASSERT_EQ(reference.errors, 0);

    struct Case {
        bool idrPicture;
        uint32_t first, second;  // coded slice_type of the picture's first and second slice
        bool refused;
    };
    const Case cases[] = {
        {true, 7, 2, false},  {true, 2, 7, false},  {false, 5, 0, false}, {false, 0, 5, false},
        {false, 0, 0, false}, {false, 5, 2, true},  {false, 5, 7, true},  {false, 0, 2, false},
    };
    for (const Case& c : cases) {
        const auto& pair = c.idrPicture ? idr : inter;
        std::vector<std::vector<uint8_t>> edited;
        for (size_t i = 0; i < units.size(); ++i) {
            if (i == pair[0] || i == pair[1])
                edited.push_back(with_slice_type(units[i], i == pair[0] ? c.first : c.second));
            else
                edited.emplace_back(units[i].data, units[i].data + units[i].length);
        }
        const std::string name = std::to_string(c.first) + " then " + std::to_string(c.second);
        const auto got = h264test::decode_annexb(annexb_of(edited));
        if (c.first % 5 == c.second % 5) {
            // Same slices in other words: the pictures do not change.
            EXPECT_EQ(got.errors, 0) << name;
            EXPECT_EQ(got.md5, reference.md5) << name;
            continue;
        }
        h264test::DecodeOptions lost;
        lost.keep = [&](size_t index, const NalUnit&) { return index != pair[1]; };
        const auto without = h264test::decode_annexb(sliced, lost);
        if (c.refused) {
            EXPECT_EQ(got.errors, 1) << name;
            EXPECT_EQ(got.md5, without.md5) << name;
        } else {
            // Accepted: its P data read as an I slice decodes to something, not to concealment.
            EXPECT_NE(got.md5, without.md5) << name;
        }
    }
}

TEST_F(h264DecoderStreams, LostReferenceFrameGivesOneFrameLessAndNoHang)
{
    const auto units = h264test::split_annexb(plain);
    // Drop the third picture, a P reference picture; frame_num then jumps.
    size_t dropped = 0;
    int pictures = 0;
    for (size_t i = 0; i < units.size(); ++i)
        if ((units[i].type == 1 || units[i].type == 5) && ++pictures == 3) {
            dropped = i;
            break;
        }
    ASSERT_EQ(units[dropped].type, 1);
    h264test::DecodeOptions options;
    options.keep = [&](size_t index, const NalUnit&) { return index != dropped; };
    const auto result = h264test::decode_annexb(plain, options);
    EXPECT_EQ(result.md5.size(), 9u);
    const auto reference = h264test::decode_annexb(plain);
    EXPECT_EQ(result.md5[0], reference.md5[0]);
    EXPECT_EQ(result.md5[1], reference.md5[1]);
    // The IDR picture after the loss is decoded exactly again.
    EXPECT_EQ(result.md5[4], reference.md5[5]);
}

TEST_F(h264DecoderStreams, EveryAllocationFailureIsReportedAndLeaksNothing)
{
    h264test::CountingAllocator probe;
    h264test::DecodeOptions options;
    options.allocator = &probe;
    const auto full = h264test::decode_annexb(plain, options);
    ASSERT_EQ(full.no_memory, 0);
    ASSERT_EQ(probe.live, 0);
    for (long fail = 0; fail < probe.calls; ++fail) {
        h264test::CountingAllocator allocator;
        allocator.fail_from = fail;
        options.allocator = &allocator;
        const auto result = h264test::decode_annexb(plain, options);
        EXPECT_GT(result.errors, 0) << "allocation " << fail;
        EXPECT_EQ(allocator.live, 0) << "allocation " << fail;
    }
}

TEST_F(h264DecoderStreams, TruncatedAndCorruptedStreamsDecodeWithoutFault)
{
    // Every prefix ending inside a NAL unit, then random damage: no crash, no hang, and the
    // decoder keeps its own invariants (checked under the sanitizer build).
    for (size_t cut = 1; cut < plain.size(); cut += 7) {
        std::vector<uint8_t> prefix(plain.begin(), plain.begin() + long(cut));
        h264test::decode_annexb(prefix);
    }
    std::mt19937 random(12345);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> damaged = round % 2 ? plain : sliced;
        const int flips = 1 + int(random() % 8);
        for (int i = 0; i < flips; ++i) {
            const size_t at = 40 + random() % (damaged.size() - 40);
            damaged[at] ^= uint8_t(1u << (random() % 8));
        }
        const auto result = h264test::decode_annexb(damaged);
        EXPECT_LE(result.md5.size(), 64u);
    }
}

}  // namespace

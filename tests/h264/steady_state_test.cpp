// Once a stream runs, its pictures cost the decoder no allocation, and frame stores the stream
// never needs are left untouched (no fill, so no page faults for them).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "h264/avc_internal.h"
#include "tests/h264/h264_harness.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uint8_t kUntouched = 0x5A;

// Counts allocations, and fills every block it hands out with kUntouched.
struct Memory {
    long calls = 0;
    long pictures = 0;
    long calls_at_first_picture = -1;
    static void* alloc(void* user, size_t size, int32_t)
    {
        ++static_cast<Memory*>(user)->calls;
        void* p = std::malloc(size);
        if (p)
            std::memset(p, kUntouched, size);
        return p;
    }
    static void release(void*, void* block) { std::free(block); }
    static void picture_done(void* owner)
    {
        Memory* m = static_cast<Memory*>(owner);
        if (++m->pictures == 1)
            m->calls_at_first_picture = m->calls;
    }
};

// Decodes the whole stream, draining pictures as asked; `examine` sees the decoder before it
// goes.
template <typename Examine>
void decode(const std::vector<uint8_t>& stream, Memory& memory, Examine examine)
{
    AvcHandle handle;
    std::memset(&handle, 0, sizeof handle);
    handle.alloc_cb = Memory::alloc;
    handle.free_cb = Memory::release;
    handle.alloc_user = &memory;
    handle.hooks.owner = &memory;
    handle.hooks.picture_complete = Memory::picture_done;
    int32_t pictures = 0;
    AvcOutputPicture pic;
    int32_t index = 0, released = 0;
    for (const h264test::NalUnit& nal : h264test::split_annexb(stream)) {
        int32_t status = AVCDEC_OK;
        if (nal.type == 7)
            status = avcdec_seq_param_set(&handle, nal.data, nal.length);
        else if (nal.type == 8)
            status = avcdec_pic_param_set(&handle, nal.data, nal.length);
        else if (nal.type == 1 || nal.type == 5) {
            status = avcdec_decode_slice(&handle, nal.data, nal.length, &pictures);
            while (status == AVCDEC_NEED_OUTPUT && avcdec_get_output(&handle, &index, &released, &pic) == 1)
                status = avcdec_decode_slice(&handle, nal.data, nal.length, &pictures);
        }
        ASSERT_GT(status, 0) << "NAL unit of type " << nal.type;
    }
    avcdec_end_of_stream(&handle, &pictures);
    while (avcdec_get_output(&handle, &index, &released, &pic) == 1) {
    }
    examine(handle);
    avcdec_cleanup(&handle);
}

class h264SteadyState : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!h264test::have_program("x264") || !h264test::have_program("ffmpeg"))
            GTEST_SKIP() << "x264 or ffmpeg is not installed";
    }
    testsupport::ScopedTempDir dir;
};

TEST_F(h264SteadyState, PicturesAfterTheFirstAllocateNothing)
{
    // One IDR picture, then P pictures with several slices each.
    const auto stream =
        h264test::read_file(h264test::make_stream(dir.path(), "long", 176, 144, 30, "--keyint 1000 --slices 3"));
    ASSERT_FALSE(stream.empty());
    Memory memory;
    decode(stream, memory, [](AvcHandle&) {});
    EXPECT_EQ(memory.pictures, 30);
    EXPECT_EQ(memory.calls, memory.calls_at_first_picture);
}

TEST_F(h264SteadyState, StoresTheStreamNeverUsesStayUntouched)
{
    // A tiny picture at level 3 gets the most stores there are; one reference needs two.
    const auto stream =
        h264test::read_file(h264test::make_stream(dir.path(), "one_ref", 64, 48, 12, "--ref 1 --level 3"));
    ASSERT_FALSE(stream.empty());
    Memory memory;
    decode(stream, memory, [](AvcHandle& handle) {
        const AvcDpb* dpb = handle.decoder->stream->dpb;
        int untouched = 0;
        for (int32_t i = 0; i < dpb->num_stores; ++i) {
            const uint8_t* p = dpb->stores[i]->memory;
            bool same = true;
            for (int32_t k = 0; k < dpb->frame_bytes && same; ++k)
                same = p[k] == kUntouched;
            untouched += same;
        }
        EXPECT_GT(dpb->num_stores, 4);
        EXPECT_GE(untouched, dpb->num_stores - 4) << "of " << dpb->num_stores << " stores";
    });
}

}  // namespace

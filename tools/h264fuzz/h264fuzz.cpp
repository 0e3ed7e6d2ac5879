// Feeds arbitrary data to the decoder as an Annex B stream: every NAL unit goes to the entry
// point its type names, pictures are drained as the decoder asks, and memory is capped so a
// huge (but valid) picture size does not exhaust the machine.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "h264/avcdec.h"

namespace {

struct Budget {
    size_t used = 0;
    size_t limit = size_t(24) << 20;  // room for small and mid-size pictures; huge ones fail fast
};

struct BlockHeader {
    size_t size;
    size_t pad;
};

void* fuzz_alloc(void* user, size_t size, int32_t)
{
    auto* budget = static_cast<Budget*>(user);
    if (size > budget->limit - budget->used)
        return nullptr;
    auto* block = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (!block)
        return nullptr;
    block->size = size;
    budget->used += size;
    return block + 1;
}

void fuzz_free(void* user, void* p)
{
    if (!p)
        return;
    auto* block = static_cast<BlockHeader*>(p) - 1;
    static_cast<Budget*>(user)->used -= block->size;
    std::free(block);
}

void drain(AvcHandle& handle)
{
    AvcOutputPicture pic;
    int32_t index, released;
    volatile uint32_t sink = 0;
    while (avcdec_get_output(&handle, &index, &released, &pic) == 1) {
        // Touch the corners of the planes the decoder hands out.
        sink = sink + pic.y[0] + pic.y[size_t(pic.width) * pic.height - 1] + pic.u[0] +
               pic.v[size_t(pic.width / 2) * (pic.height / 2) - 1];
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    Budget budget;
    AvcHandle handle;
    std::memset(&handle, 0, sizeof handle);
    handle.alloc_cb = fuzz_alloc;
    handle.free_cb = fuzz_free;
    handle.alloc_user = &budget;
    int32_t pictures = 0;
    const uint8_t* cursor = data;
    int32_t remaining = int32_t(size);
    while (remaining > 0) {
        const uint8_t* nal = nullptr;
        int32_t length = remaining;
        const int32_t found = avcdec_annexb_next_nal(cursor, &nal, &length);
        if (found == 0)
            break;
        int32_t type = 0, ref_idc = 0;
        if (length > 0 && avcdec_nal_header(nal, length, &type, &ref_idc)) {
            switch (type) {
            case 7:
                avcdec_seq_param_set(&handle, nal, length);
                break;
            case 8:
                avcdec_pic_param_set(&handle, nal, length);
                break;
            case 6:
                avcdec_sei(&handle, nal, length);
                break;
            default: {
                int32_t status = avcdec_decode_slice(&handle, nal, length, &pictures);
                for (int guard = 0; status == 2 && guard < 64; ++guard) {
                    AvcOutputPicture pic;
                    int32_t index, released;
                    if (avcdec_get_output(&handle, &index, &released, &pic) != 1)
                        __builtin_trap();  // the decoder asked for room it cannot make
                    status = avcdec_decode_slice(&handle, nal, length, &pictures);
                }
                if (status == 2)
                    __builtin_trap();  // never satisfied: a hang in a real caller
                break;
            }
            }
        }
        const int32_t consumed = int32_t(nal - cursor) + length;
        if (found == AVCDEC_LAST_NAL || consumed <= 0)
            break;
        cursor += consumed;
        remaining -= consumed;
    }
    avcdec_end_of_stream(&handle, &pictures);
    drain(handle);
    avcdec_cleanup(&handle);
    if (budget.used != 0)
        __builtin_trap();  // a block was not given back
    return 0;
}

#pragma once
// Public interface of the software Baseline H.264 decoder.
//
// The decoder takes one NAL unit per call, owns no threads, keeps no global state and takes every
// block of memory through the two callbacks of its handle. The handle is a plain record that the
// media layer embeds at the start of its codec context.

#include <cstddef>
#include <cstdint>

// Status codes of the decoder's operations.
enum : int32_t {
    AVCDEC_OK = 1,
    AVCDEC_FAIL = 0,
    AVCDEC_NEED_OUTPUT = 2,    // take one picture with avcdec_get_output, then hand the unit in again
    AVCDEC_PICTURE_DONE = 3,   // the picture is complete, deblocked and stored
    AVCDEC_LAST_NAL = 4,       // start-code search only: the unit runs to the end of the buffer
    AVCDEC_NO_MEMORY = -1,
    AVCDEC_UNSUPPORTED = -3,
};

// What each allocated block is for (passed to the allocation callback; informative only).
enum : int32_t {
    AVCDEC_MEM_DECODER = 0,
    AVCDEC_MEM_READER = 1,
    AVCDEC_MEM_DPB_HEADER = 3,
    AVCDEC_MEM_SLICE_HEADER = 5,
    AVCDEC_MEM_SLICE_GROUP_MAP = 7,
    AVCDEC_MEM_FRAME = 100,
    AVCDEC_MEM_FRAME_STORE = 101,
};

// Which vector instructions the decoder may use: the handle's simd_limit. AUTO (0) takes the
// best the processor has; a lower limit forces a path (tests check each against the plain one).
// A limit above what the processor has is lowered to it.
enum : int32_t {
    AVCDEC_SIMD_AUTO = 0,
    AVCDEC_SIMD_NONE = 1,   // plain C
    AVCDEC_SIMD_SSE2 = 2,
    AVCDEC_SIMD_SSSE3 = 3,
    AVCDEC_SIMD_AVX2 = 4,
};

struct AvcDecoder;

typedef void* (*AvcAllocFn)(void* user, size_t size, int32_t kind);
typedef void (*AvcFreeFn)(void* user, void* block);

// What the decoder writes into its owner's codec context: the coded picture size after every
// slice, and the end of a picture (the owner clears its truncated-input resume state there).
struct AvcOwnerHooks {
    void* owner;
    void (*set_coded_size)(void* owner, int32_t width, int32_t height);
    void (*picture_complete)(void* owner);
};

// The decoder handle. `decoder` is created by the first sequence parameter set; everything else
// is set by the owner before the first call. Zero-initialise it, install the callbacks, done.
struct AvcHandle {
    AvcDecoder* decoder;
    void* alloc_user;          // passed to both callbacks
    AvcAllocFn alloc_cb;
    AvcFreeFn free_cb;
    uint32_t user_word;        // copied into the decoder object, not used for decoding
    int32_t pic_width;         // coded picture size in luma samples, written after every slice
    int32_t pic_height;
    AvcOwnerHooks hooks;       // optional; null function pointers are skipped
    int32_t simd_limit;        // AVCDEC_SIMD_*, read when the decoder is made
};

// The vector level a decoder made with this limit uses on this processor.
int32_t avcdec_simd_level(int32_t simd_limit);

// Filled by avcdec_get_seq_info from the sequence parameter set parsed last.
struct AvcSeqInfo {
    int32_t width;             // luma samples, a multiple of 16
    int32_t height;
    int32_t frame_mbs_only_flag;
    int32_t crop_left;         // visible area, inclusive bounds in luma samples
    int32_t crop_right;
    int32_t crop_top;
    int32_t crop_bottom;
    int32_t num_frame_stores;  // stores the level allows (MaxDpbFrames + 1)
};

// One picture handed out by avcdec_get_output. The planes stay valid until the next
// avcdec_decode_slice call may reuse the store.
struct AvcOutputPicture {
    uint8_t* memory;
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int32_t width;             // luma width, which is also the luma pitch; chroma pitch is width / 2
    int32_t height;
    int32_t crop_left;         // visible area of the sequence the picture belongs to (inclusive)
    int32_t crop_right;
    int32_t crop_top;
    int32_t crop_bottom;
    int32_t frame_num;
    int32_t pic_order_cnt;
};

// Decoder entry points. All take the handle first.
int32_t avcdec_seq_param_set(AvcHandle* handle, const uint8_t* bytes, int32_t length);
int32_t avcdec_get_seq_info(AvcHandle* handle, AvcSeqInfo* info);
int32_t avcdec_pic_param_set(AvcHandle* handle, const uint8_t* bytes, int32_t length);
int32_t avcdec_sei(AvcHandle* handle, const uint8_t* bytes, int32_t length);
int32_t avcdec_decode_slice(AvcHandle* handle, const uint8_t* bytes, int32_t length, int32_t* picture_count);
// Completes a picture whose last slices never came (the rest is concealed); call at the end of
// the stream before draining the output. Returns 3 when a picture was completed, else 1.
int32_t avcdec_end_of_stream(AvcHandle* handle, int32_t* picture_count);
int32_t avcdec_get_output(AvcHandle* handle, int32_t* store_index, int32_t* released, AvcOutputPicture* out);
void avcdec_cleanup(AvcHandle* handle);

// NAL unit helpers (Annex B byte streams).
int32_t avcdec_annexb_next_nal(const uint8_t* bytes, const uint8_t** nal_start, int32_t* length);
int32_t avcdec_nal_header(const uint8_t* bytes, int32_t length, int32_t* nal_unit_type, int32_t* nal_ref_idc);
// Removes emulation prevention bytes from `in` into `out` (which may be `in` itself).
// Returns the number of bytes written.
int32_t avcdec_ebsp_to_rbsp(const uint8_t* in, int32_t length, uint8_t* out);

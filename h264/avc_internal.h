#pragma once
// Records and internal functions shared by the decoder's source files.

#include <cstdint>
#include <cstring>

#include "h264/avcdec.h"
#include "h264/bitreader.h"
#include "h264/dsp.h"

constexpr int32_t kMaxSps = 32;
constexpr int32_t kMaxPps = 256;
constexpr int32_t kMaxStores = 17;         // 16 reference frames and the current picture
constexpr int32_t kMaxRefList = 33;        // 32 entries and room for one during reordering
constexpr int32_t kMaxReorderCommands = 32;
constexpr int32_t kMaxMmco = 64;
// Bounds on the picture: MaxFS macroblocks, each side at most sqrt(8 * MaxFS). Every level takes
// pictures up to level 5.1's bounds, as streams often understate their level; levels 6 to 6.2,
// and levels above any the decoder knows, take pictures up to level 6's.
constexpr int32_t kAnyLevelFrameMbs = 36864;
constexpr int32_t kAnyLevelSideMbs = 543;
constexpr int32_t kMaxFrameMbs = 139264;
constexpr int32_t kMaxSideMbs = 1055;
// The largest MaxDpbMbs (level 6): frame stores of a large picture never hold more than this.
constexpr int32_t kMaxDpbMbs = 696320;
constexpr int32_t kNoSps = 9999;

struct AvcSps {
    int32_t profile_idc;
    int32_t constraint_set0_flag, constraint_set1_flag, constraint_set2_flag;
    int32_t level_idc, seq_parameter_set_id;
    int32_t log2_max_frame_num_minus4, pic_order_cnt_type, log2_max_pic_order_cnt_lsb_minus4;
    int32_t delta_pic_order_always_zero_flag, offset_for_non_ref_pic, offset_for_top_to_bottom_field;
    int32_t num_ref_frames_in_pic_order_cnt_cycle;
    int32_t offset_for_ref_frame[255];
    int32_t num_ref_frames, gaps_in_frame_num_value_allowed_flag;
    int32_t pic_width_in_mbs_minus1, pic_height_in_map_units_minus1;
    int32_t frame_mbs_only_flag, mb_adaptive_frame_field_flag, direct_8x8_inference_flag;
    int32_t frame_cropping_flag;
    int32_t frame_crop_left_offset, frame_crop_right_offset, frame_crop_top_offset, frame_crop_bottom_offset;
    int32_t vui_parameters_present_flag;
    int32_t max_dec_frame_buffering;  // from the VUI bitstream restriction, -1 when absent
    int32_t max_num_reorder_frames;   // likewise
};

struct AvcPps {
    int32_t pic_parameter_set_id, seq_parameter_set_id;
    int32_t entropy_coding_mode_flag, pic_order_present_flag;
    int32_t num_slice_groups_minus1, slice_group_map_type;
    int32_t run_length_minus1[8];
    int32_t top_left[7], bottom_right[7];
    int32_t slice_group_change_direction_flag, slice_group_change_rate_minus1;
    int32_t pic_size_in_map_units_minus1;
    uint8_t* slice_group_id;  // pic_size_in_map_units_minus1 + 1 entries, owned by the record
    int32_t num_ref_idx_l0_active_minus1, num_ref_idx_l1_active_minus1;
    int32_t weighted_pred_flag, weighted_bipred_idc;
    int32_t pic_init_qp_minus26, pic_init_qs_minus26, chroma_qp_index_offset;
    int32_t deblocking_filter_control_present_flag, constrained_intra_pred_flag;
    int32_t redundant_pic_cnt_present_flag;
};

struct AvcSliceHeader {
    int32_t nal_unit_type, nal_ref_idc;
    int32_t first_mb_in_slice;
    int32_t slice_type;  // as coded, 0..9
    int32_t pic_parameter_set_id, frame_num, field_pic_flag, idr_pic_id;
    int32_t pic_order_cnt_lsb, delta_pic_order_cnt_bottom, delta_pic_order_cnt[2], redundant_pic_cnt;
    int32_t num_ref_idx_active_override_flag, num_ref_idx_l0_active_minus1;
    int32_t ref_pic_list_reordering_flag_l0;
    int32_t num_reorder_commands;
    int32_t reordering_of_pic_nums_idc[kMaxReorderCommands];
    int32_t abs_diff_pic_num_minus1[kMaxReorderCommands];
    int32_t long_term_pic_num_reorder[kMaxReorderCommands];
    int32_t no_output_of_prior_pics_flag, long_term_reference_flag, adaptive_ref_pic_marking_mode_flag;
    int32_t num_mmco;
    int32_t memory_management_control_operation[kMaxMmco];
    int32_t difference_of_pic_nums_minus1[kMaxMmco];
    int32_t long_term_pic_num[kMaxMmco];
    int32_t long_term_frame_idx[kMaxMmco];
    int32_t max_long_term_frame_idx_plus1[kMaxMmco];
    int32_t slice_qp_delta;
    int32_t disable_deblocking_filter_idc, slice_alpha_c0_offset_div2, slice_beta_offset_div2;
    int32_t slice_group_change_cycle;
};

struct AvcPicture {
    uint16_t store_index;
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int32_t structure;      // 3 = frame
    int32_t is_ref, is_long_term;
    int32_t pic_num, long_term_pic_num;
    int32_t width, height, pitch;
};

// Reference states of a store.
enum : int32_t { kRefNone = 0, kRefUsed = 3 };
// Status bits of a store.
enum : uint32_t { kStatusOutput = 1, kStatusUnmarked = 2 };

struct AvcFrameStore {
    uint8_t* memory;
    int32_t ref_state;       // kRefUsed while used for (short- or long-term) reference
    int32_t long_term_state; // kRefUsed while a long-term reference
    uint32_t status;         // kStatusOutput once handed out (or never to be output)
    AvcPicture pic;
    int32_t frame_num, frame_num_wrap, long_term_frame_idx, pic_order_cnt;
    int32_t epoch;           // pictures of an earlier epoch (before an IDR or operation 5) leave first
    int32_t crop_left, crop_right, crop_top, crop_bottom;
};

struct AvcDpb {
    uint8_t* block;   // as allocated
    uint8_t* memory;  // the first store's samples: `block` moved on to a cache line
    AvcFrameStore* stores[kMaxStores];
    int32_t num_stores;
    int32_t frame_bytes;
};

// Macroblock modes.
enum : int32_t {
    kMbI4x4 = 0,
    kMbI16x16 = 1,
    kMbIPCM = 2,
    kMbP16x16 = 5,
    kMbP16x8 = 6,
    kMbP8x16 = 7,
    kMbP8x8 = 8,
    kMbP8x8Ref0 = 9,
    kMbPSkip = 10,
};

struct AvcMacroblock {
    int16_t mv[16][2];           // per 4x4 block, raster order, quarter samples
    int8_t ref_idx[4];           // per 8x8 block; -1 for intra
    int8_t ref_store[4];         // store index of the referenced picture; -1 for intra
    uint8_t total_coeff[24];     // luma raster 0..15, U 16..19, V 20..23
    uint16_t coded_luma;         // bit b: luma 4x4 block b has coefficients (deblocking reads it)
    int8_t intra4x4_pred_mode[16];
    int8_t sub_mb_type[4];
    int32_t mb_mode;
    int32_t is_intra;
    int32_t cbp;
    int32_t intra16x16_pred_mode, intra_chroma_pred_mode;
    int32_t qpy, qpc;
    int32_t slice_num;           // -1 = never decoded; compared for neighbour availability
    int8_t filter_idc, filter_offset_a, filter_offset_b;
};

struct AvcStream;
struct AvcDecoder;
typedef int32_t (*AvcResidualFn)(AvcDecoder* dec, int32_t nc, int32_t max_coeff, int16_t* coeff_out,
                                 const uint8_t* scan, const int32_t* scale);

struct AvcStream {
    alignas(16) int16_t coeff[24 * 16];  // per 4x4 block, raster order inside the block
    uint32_t coded_mask;                 // blocks to inverse transform: luma 0..15 raster, U 16..19, V 20..23

    int32_t qpy, qpc;
    int32_t nal_ref_idc, nal_unit_type, prev_nal_unit_type;
    int32_t slice_type;                  // 0 P, 2 I

    AvcDpb* dpb;
    AvcSps sps;                          // copy of the active sets (a set re-sent later cannot pull them away)
    AvcPps pps;
    int32_t active_sps_id;
    AvcSliceHeader* header;              // the slice being decoded
    AvcSliceHeader* prev_header;         // the previous slice of the current picture
    AvcFrameStore* cur_store;            // null while no picture is in progress
    AvcPicture* cur_pic;

    int32_t header_needed;               // the next call starts with a new NAL unit
    int32_t new_picture;                 // the parsed slice starts a new picture
    int32_t gap_pending;                 // frame_num gap frames still to insert for the parsed slice
    int32_t gap_next_frame_num;

    AvcMacroblock* mbs;
    int32_t mbs_allocated;
    AvcMacroblock* cur_mb;
    int32_t curr_mb_addr, mb_x, mb_y;
    int16_t mvd[16][2];

    // Neighbours of the current macroblock: null when outside the picture or in another slice.
    AvcMacroblock* mb_a;
    AvcMacroblock* mb_b;
    AvcMacroblock* mb_c;
    AvcMacroblock* mb_d;
    int32_t intra_avail_a, intra_avail_b, intra_avail_c, intra_avail_d;

    // Geometry of the active sequence parameter set.
    int32_t max_frame_num, max_pic_order_cnt_lsb;
    int32_t pic_width_in_mbs, pic_width_in_samples_l, pic_width_in_samples_c;
    int32_t pic_height_in_map_units, pic_size_in_map_units, frame_height_in_mbs;
    int32_t pic_height_in_mbs, pic_height_in_samples_l, pic_height_in_samples_c, pic_size_in_mbs;
    int32_t slice_group_change_rate;
    int32_t buffers_level_idc, buffers_num_ref_frames, buffers_pic_size;  // what the buffers were made for
    int32_t buffers_width_mbs;

    int32_t slice_num;                   // increases for every slice and concealed macroblock
    int32_t pic_first_slice_num;         // slice numbers from here on belong to the current picture
    int32_t mbs_decoded;                 // macroblocks of the current picture decoded so far
    int32_t mbs_in_order;                // macroblocks from address 0 on that are all decoded
    int32_t rows_deblocked;              // macroblock rows of the current picture already filtered
    int32_t pictures_started;

    int32_t prev_ref_frame_num;
    int32_t frame_num;
    int32_t filter_offset_a, filter_offset_b, disable_deblocking_filter_idc;
    int32_t map_units_in_slice_group0;
    int32_t max_long_term_frame_idx;     // -1: no long-term frame indices
    int32_t epoch;                       // output epoch of the current picture
    int32_t last_had_mmco5;

    // Picture order count state.
    int32_t pic_order_cnt, bottom_field_order_cnt, top_field_order_cnt;
    int32_t prev_pic_order_cnt_msb, prev_pic_order_cnt_lsb, pic_order_cnt_msb;
    int32_t prev_frame_num_offset, frame_num_offset, prev_frame_num;

    uint8_t* slice_group_map;            // one slice group per macroblock
    AvcPicture* ref_list0[kMaxRefList];
    int32_t ref_count0;                  // entries of ref_list0 in use
    // The initial list is the same for every P slice of a picture: made once, then copied.
    AvcPicture* initial_list0[kMaxRefList];
    int32_t initial_count0;
    int32_t initial_list_picture;        // pictures_started when it was made
    int32_t mb_skip_run;                 // -1 = to be read
    int32_t pictures_completed;
    AvcDsp dsp;                          // inner loops, chosen when the decoder is made
};

struct AvcDecoder {
    AvcStream* stream;
    AvcBitReader* reader;
    AvcSps* sps[kMaxSps];
    int32_t sps_valid[kMaxSps];
    AvcSps* last_sps;
    AvcPps* pps[kMaxPps];
    int32_t pps_valid[kMaxPps];
    AvcResidualFn residual_fn;
    AvcHandle* handle;
    uint32_t user2;
};

// Memory through the handle's callbacks.
void* avcdec_alloc(AvcHandle* handle, uint64_t size, int32_t kind);
void avcdec_free(AvcHandle* handle, void* block);

// Reader: unescapes a NAL unit's payload (after the header byte) into the decoder's buffer.
int32_t avcdec_reader_load(AvcHandle* handle, AvcBitReader* reader, const uint8_t* payload, int32_t length);

// Parameter sets.
int32_t avcdec_parse_sps(AvcDecoder* dec, AvcBitReader* reader);
int32_t avcdec_parse_pps(AvcDecoder* dec, AvcStream* stream, AvcBitReader* reader);
int32_t avcdec_setup_picture_buffers(AvcHandle* handle, AvcStream* stream, int32_t margin);
int32_t avcdec_level_max_dpb(int32_t level_idc);  // 512-byte units; 0 for a refused level
int32_t avcdec_level_max_frame_mbs(int32_t level_idc);  // 0 for a refused level
int32_t avcdec_max_dpb_frames(int32_t level_idc, int32_t pic_size_in_mbs);
void avcdec_free_pps(AvcHandle* handle, AvcPps* pps);

// Slice header, picture order count, slice-group map.
int32_t avcdec_parse_slice_header(AvcDecoder* dec, AvcStream* stream, AvcBitReader* reader, AvcSliceHeader* header);
int32_t avcdec_activate_parameter_sets(AvcDecoder* dec, AvcStream* stream, const AvcSliceHeader* header);
int32_t avcdec_decode_poc(AvcStream* stream, const AvcSliceHeader* header);
int32_t avcdec_build_slice_group_map(AvcStream* stream);
int32_t avcdec_next_mb_address(const AvcStream* stream, int32_t addr);
extern const uint8_t kChromaQpTable[52];

// Decoded picture buffer.
int32_t avcdec_alloc_dpb(AvcHandle* handle, AvcStream* stream, int32_t num_stores);
int32_t avcdec_free_dpb(AvcHandle* handle, AvcStream* stream);
int32_t avcdec_find_free_store(AvcHandle* handle, AvcStream* stream);
int32_t avcdec_has_output_candidate(const AvcStream* stream);
int32_t avcdec_waiting_pictures(const AvcStream* stream);
void avcdec_init_picture(AvcStream* stream, int32_t frame_num);
int32_t avcdec_store_picture(AvcHandle* handle, AvcStream* stream);
int32_t avcdec_sliding_window(AvcStream* stream);
int32_t avcdec_build_ref_lists(AvcStream* stream);
void avcdec_flush_all_references(AvcStream* stream);

// Slice data and macroblocks.
int32_t avcdec_decode_slice_data(AvcDecoder* dec);
void avcdec_set_neighbours(AvcStream* stream, int32_t addr);

// Residual, transforms.
int32_t avcdec_decode_residual(AvcDecoder* dec, AvcMacroblock* mb);
int32_t avcdec_residual_block_cavlc(AvcDecoder* dec, int32_t nc, int32_t max_coeff, int16_t* coeff_out,
                                    const uint8_t* scan, const int32_t* scale);
void avcdec_idct4x4_add(int16_t* coeff, uint8_t* dst, int32_t pitch);
void avcdec_idct4x4_dc_add(int16_t* coeff, uint8_t* dst, int32_t pitch);
void avcdec_luma_dc_transform(int16_t* coeff, int32_t qp_div6, int32_t qp_mod6);
void avcdec_chroma_dc_transform(int16_t* coeff, int32_t qp_div6, int32_t qp_mod6);
void avcdec_add_residual_luma(AvcStream* stream, uint8_t* dst, int32_t pitch);
void avcdec_add_residual_chroma(AvcStream* stream, uint8_t* dst_u, uint8_t* dst_v, int32_t pitch);

// Reconstruction.
int32_t avcdec_reconstruct_intra_mb(AvcStream* stream);
int32_t avcdec_predict_intra4x4(AvcStream* stream, int32_t bx, int32_t by, uint8_t* dst);
// A coded inter macroblock (P_Skip has its own path): its vectors, its prediction, its residual.
int32_t avcdec_reconstruct_inter_mb(AvcStream* stream);
int32_t avcdec_reconstruct_skip_mb(AvcStream* stream);  // P_Skip: no residual
int32_t avcdec_predict_mvs(AvcStream* stream);
void avcdec_predict_inter(AvcStream* stream);
void avcdec_mc_luma(const uint8_t* ref, int32_t pitch, int32_t width, int32_t height, int32_t x, int32_t y,
                    uint8_t* dst, int32_t dst_pitch, int32_t w, int32_t h);
void avcdec_mc_chroma(const uint8_t* ref, int32_t pitch, int32_t width, int32_t height, int32_t x, int32_t y,
                      uint8_t* dst, int32_t dst_pitch, int32_t w, int32_t h);

// Deblocking. Rows are filtered top to bottom, each once: while the picture is decoded, rows
// that are decoded together with all rows above them and the row below them (which predicts
// from their unfiltered samples), a few at a time; the rest when the picture ends.
void avcdec_deblock_ready_rows(AvcStream* stream);
int32_t avcdec_deblock_picture(AvcStream* stream);  // the rows not filtered yet

inline int32_t avcdec_clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : (v > hi ? hi : v); }
inline uint8_t avcdec_clip1(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

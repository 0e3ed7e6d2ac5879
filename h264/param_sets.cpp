// Sequence and picture parameter sets, and the picture buffers a sequence needs.

#include "h264/avc_internal.h"

namespace {

// Turns sequence and picture parameter set payloads into checked structures held by the decoder,
// and sizes a stream's frame, macroblock and slice-group buffers from a sequence set. Both parsers
// fill a local structure and copy it into its slot in dec once every check has passed, so a
// refused set leaves the stored one as it was. A sequence set has to be parsed before a picture
// set that names it, because the picture set's slice-group values are checked against its
// dimensions. The level table supplies the picture size limit while parsing and the frame count
// when buffers are set up.
struct LevelEntry {
    int32_t level_idc;
    int32_t max_dpb;        // 512-byte units
    int32_t max_frame_mbs;  // the largest picture taken at the level
};

// MaxDPB is twice the standard's value in 1024-byte units (MaxDpbMbs x 3 / 4 for the levels it
// gives in macroblocks); level_idc 9 (1b) takes level 1.1's value and level 4.2 level 4.1's.
constexpr LevelEntry kLevels[] = {
    {9, 675, kAnyLevelFrameMbs},       {10, 297, kAnyLevelFrameMbs},    {11, 675, kAnyLevelFrameMbs},
    {12, 1782, kAnyLevelFrameMbs},     {13, 1782, kAnyLevelFrameMbs},   {20, 1782, kAnyLevelFrameMbs},
    {21, 3564, kAnyLevelFrameMbs},     {22, 6075, kAnyLevelFrameMbs},   {30, 6075, kAnyLevelFrameMbs},
    {31, 13500, kAnyLevelFrameMbs},    {32, 15360, kAnyLevelFrameMbs},  {40, 24576, kAnyLevelFrameMbs},
    {41, 24576, kAnyLevelFrameMbs},    {42, 24576, kAnyLevelFrameMbs},  {50, 82620, kAnyLevelFrameMbs},
    {51, 138240, kAnyLevelFrameMbs},   {52, 138240, kAnyLevelFrameMbs}, {60, 522240, kMaxFrameMbs},
    {61, 522240, kMaxFrameMbs},        {62, 522240, kMaxFrameMbs},
};
// find_level takes the last entry for unknown levels above 52, so the table has to end with the
// largest limits.
constexpr int32_t kLevelCount = int32_t(sizeof kLevels / sizeof kLevels[0]);

// Levels above 5.2 that the table does not know are newer than this decoder: they get its
// largest limits rather than a refusal. Unknown values below are malformed.
const LevelEntry* find_level(int32_t level_idc)
{
    for (const LevelEntry& e : kLevels)
        if (e.level_idc == level_idc)
            return &e;
    return level_idc > 52 ? &kLevels[kLevelCount - 1] : nullptr;
}

// Reads the HRD parameters; returns 0 when cpb_cnt_minus1 is out of range.
int32_t avcdec_parse_hrd(AvcBitReader* r)
{
    // The limit of 31 bounds the loop below to 32 entries. It also refuses the 0xFFFFFFFF that
    // avcdec_read_ue_slow returns for a bad code.
    uint32_t cpb_cnt_minus1 = avcdec_read_ue(r);
    if (cpb_cnt_minus1 > 31)
        return 0;
    // The values are dropped, but each field must still be read at its exact width, or everything
    // after it in the VUI would be read from the wrong bit.
    avcdec_read_bits(r, 4);  // bit_rate_scale
    avcdec_read_bits(r, 4);  // cpb_size_scale
    for (uint32_t i = 0; i <= cpb_cnt_minus1; ++i) {
        avcdec_read_ue(r);   // bit_rate_value_minus1
        avcdec_read_ue(r);   // cpb_size_value_minus1
        avcdec_read_bit(r);  // cbr_flag
    }
    avcdec_read_bits(r, 5);  // initial_cpb_removal_delay_length_minus1
    avcdec_read_bits(r, 5);  // cpb_removal_delay_length_minus1
    avcdec_read_bits(r, 5);  // dpb_output_delay_length_minus1
    avcdec_read_bits(r, 5);  // time_offset_length
    return 1;
}

// Keeps two values, the reorder depth and the frame buffering, and reads the rest just to stay in
// step with the syntax. The result is 0 when an HRD block is refused; reader errors are left for
// the caller, which tests r->error afterwards.
int32_t avcdec_parse_vui(AvcBitReader* r, AvcSps* sps)
{
    if (avcdec_read_bit(r)) {  // aspect_ratio_info_present_flag
        uint32_t idc = avcdec_read_bits(r, 8);
        if (idc == 255) {      // Extended_SAR
            avcdec_read_bits(r, 16);
            avcdec_read_bits(r, 16);
        }
    }
    if (avcdec_read_bit(r))    // overscan_info_present_flag
        avcdec_read_bit(r);
    if (avcdec_read_bit(r)) {  // video_signal_type_present_flag
        avcdec_read_bits(r, 3);
        avcdec_read_bit(r);
        // Three 8-bit codes: colour primaries, transfer characteristics and matrix coefficients.
        if (avcdec_read_bit(r))
            avcdec_read_bits(r, 24);
    }
    if (avcdec_read_bit(r)) {  // chroma_loc_info_present_flag
        avcdec_read_ue(r);
        avcdec_read_ue(r);
    }
    if (avcdec_read_bit(r)) {  // timing_info_present_flag
        avcdec_read_bits(r, 32);
        avcdec_read_bits(r, 32);
        avcdec_read_bit(r);
    }
    // Both HRD flags are kept because low_delay_hrd_flag follows if either block was present.
    int32_t nal_hrd = int32_t(avcdec_read_bit(r));
    if (nal_hrd && !avcdec_parse_hrd(r))
        return 0;
    int32_t vcl_hrd = int32_t(avcdec_read_bit(r));
    if (vcl_hrd && !avcdec_parse_hrd(r))
        return 0;
    if (nal_hrd || vcl_hrd)
        avcdec_read_bit(r);    // low_delay_hrd_flag
    avcdec_read_bit(r);        // pic_struct_present_flag
    if (avcdec_read_bit(r)) {  // bitstream_restriction_flag
        // Skips the motion vector boundary flag, the two size denominators and the two motion
        // vector length limits to reach the pair that is kept.
        avcdec_read_bit(r);
        avcdec_read_ue(r);
        avcdec_read_ue(r);
        avcdec_read_ue(r);
        avcdec_read_ue(r);
        uint32_t reorder = avcdec_read_ue(r);
        uint32_t max_dec = avcdec_read_ue(r);
        // A value above 16 does not refuse the set. It becomes -1, the same as when the VUI is
        // absent, and avcdec_setup_picture_buffers then falls back on the level's frame count.
        sps->max_dec_frame_buffering = max_dec <= 16 ? int32_t(max_dec) : -1;
        sps->max_num_reorder_frames = reorder <= 16 ? int32_t(reorder) : -1;
    }
    return 1;
}

}  // namespace

// In the 512-byte units of the table; 0 for a level find_level refuses.
int32_t avcdec_level_max_dpb(int32_t level_idc)
{
    const LevelEntry* e = find_level(level_idc);
    return e ? e->max_dpb : 0;
}

// A return of 0 means the level is unknown, which avcdec_parse_sps treats as malformed.
int32_t avcdec_level_max_frame_mbs(int32_t level_idc)
{
    const LevelEntry* e = find_level(level_idc);
    return e ? e->max_frame_mbs : 0;
}

// Frames of the given size that fit the level's buffer, at most 16. A size of zero or less gives
// 0, which also keeps the division below from dividing by zero.
int32_t avcdec_max_dpb_frames(int32_t level_idc, int32_t pic_size_in_mbs)
{
    if (pic_size_in_mbs <= 0)
        return 0;
    // A 4:2:0 macroblock takes 384 bytes, three quarters of a 512-byte unit, hence the 4 / 3.
    // Level 30 with 1620 macroblocks gives 6075 * 4 / (3 * 1620) = 5 frames.
    int64_t frames = int64_t(avcdec_level_max_dpb(level_idc)) * 4 / (3 * int64_t(pic_size_in_mbs));
    return frames > 16 ? 16 : int32_t(frames);
}

// Malformed values return AVCDEC_FAIL, while well-formed streams using tools that are not decoded
// return AVCDEC_UNSUPPORTED. The checks run in bitstream order, since later fields depend on
// earlier ones.
int32_t avcdec_parse_sps(AvcDecoder* dec, AvcBitReader* r)
{
    AvcSps s;
    memset(&s, 0, sizeof s);
    // Zero would be a real limit, so -1 stands for not given and has to be set after the memset.
    s.max_dec_frame_buffering = -1;
    s.max_num_reorder_frames = -1;
    s.profile_idc = int32_t(avcdec_read_bits(r, 8));
    s.constraint_set0_flag = int32_t(avcdec_read_bit(r));
    s.constraint_set1_flag = int32_t(avcdec_read_bit(r));
    s.constraint_set2_flag = int32_t(avcdec_read_bit(r));
    // The remaining constraint flags and reserved bits, completing the byte that began with the
    // three flags above.
    avcdec_read_bits(r, 5);
    s.level_idc = int32_t(avcdec_read_bits(r, 8));
    // The id indexes dec->sps, so it is bounded before any use.
    uint32_t id = avcdec_read_ue(r);
    if (id >= uint32_t(kMaxSps))
        return AVCDEC_FAIL;
    s.seq_parameter_set_id = int32_t(id);
    // Baseline only; a Main or Extended stream that keeps to Baseline tools says so in
    // constraint_set0_flag. Other profiles carry syntax this decoder does not read.
    if (s.profile_idc != 66 && !s.constraint_set0_flag)
        return AVCDEC_UNSUPPORTED;
    const int32_t max_frame_mbs = avcdec_level_max_frame_mbs(s.level_idc);
    if (max_frame_mbs == 0)
        return AVCDEC_FAIL;
    uint32_t v = avcdec_read_ue(r);
    if (v > 12)
        return AVCDEC_FAIL;
    s.log2_max_frame_num_minus4 = int32_t(v);
    v = avcdec_read_ue(r);
    if (v > 2)
        return AVCDEC_FAIL;
    s.pic_order_cnt_type = int32_t(v);
    // Type 2 carries no further fields, so neither branch runs for it.
    if (s.pic_order_cnt_type == 0) {
        v = avcdec_read_ue(r);
        if (v > 12)
            return AVCDEC_FAIL;
        s.log2_max_pic_order_cnt_lsb_minus4 = int32_t(v);
    } else if (s.pic_order_cnt_type == 1) {
        s.delta_pic_order_always_zero_flag = int32_t(avcdec_read_bit(r));
        s.offset_for_non_ref_pic = avcdec_read_se_long(r);
        s.offset_for_top_to_bottom_field = avcdec_read_se_long(r);
        // The count bounds the writes into offset_for_ref_frame, so it is checked before the loop.
        v = avcdec_read_ue(r);
        if (v > 255)
            return AVCDEC_FAIL;
        s.num_ref_frames_in_pic_order_cnt_cycle = int32_t(v);
        for (int32_t i = 0; i < s.num_ref_frames_in_pic_order_cnt_cycle; ++i)
            s.offset_for_ref_frame[i] = avcdec_read_se_long(r);
        // The standard's range for these two starts at -2^31 + 1; INT32_MIN lies just outside it
        // and cannot be negated in 32 bits.
        if (s.offset_for_non_ref_pic == INT32_MIN || s.offset_for_top_to_bottom_field == INT32_MIN)
            return AVCDEC_FAIL;
    }
    v = avcdec_read_ue(r);
    if (v > 16)
        return AVCDEC_FAIL;
    s.num_ref_frames = int32_t(v);
    s.gaps_in_frame_num_value_allowed_flag = int32_t(avcdec_read_bit(r));
    uint32_t w = avcdec_read_ue(r);
    uint32_t h = avcdec_read_ue(r);
    // The wider side limit applies to levels whose table entry exceeds kAnyLevelFrameMbs. Bounding
    // each side first matters for the product below: a side of 0xFFFFFFFF plus one would wrap to 0
    // and pass the area check.
    const uint32_t max_side = max_frame_mbs > kAnyLevelFrameMbs ? kMaxSideMbs : kAnyLevelSideMbs;
    if (w >= max_side || h >= max_side)
        return AVCDEC_FAIL;
    // Both sides are coded minus one: 119 and 67 mean 120 x 68 = 8160 macroblocks.
    if (int64_t(w + 1) * int64_t(h + 1) > max_frame_mbs)
        return AVCDEC_FAIL;
    s.pic_width_in_mbs_minus1 = int32_t(w);
    s.pic_height_in_map_units_minus1 = int32_t(h);
    s.frame_mbs_only_flag = int32_t(avcdec_read_bit(r));
    // With frames only, a map unit is one macroblock, so the height in map units serves as the
    // height in macroblocks from here on.
    if (!s.frame_mbs_only_flag)
        return AVCDEC_UNSUPPORTED;  // field and frame/field adaptive coding are not decoded
    s.direct_8x8_inference_flag = int32_t(avcdec_read_bit(r));
    s.frame_cropping_flag = int32_t(avcdec_read_bit(r));
    if (s.frame_cropping_flag) {
        // Declarators are evaluated left to right, so the four reads follow the bitstream. A
        // macroblock is 16 samples, or 8 crop units: a height of 68 macroblocks is 544 units, and
        // a bottom offset of 4 trims 1088 rows to 1080. The sums below are 64-bit so that huge
        // offsets cannot wrap past the check.
        uint32_t l = avcdec_read_ue(r), rt = avcdec_read_ue(r), t = avcdec_read_ue(r), b = avcdec_read_ue(r);
        // The window must leave at least one sample: offsets are in units of two samples.
        if (uint64_t(l) + rt >= uint64_t(w + 1) * 8 || uint64_t(t) + b >= uint64_t(h + 1) * 8)
            return AVCDEC_FAIL;
        s.frame_crop_left_offset = int32_t(l);
        s.frame_crop_right_offset = int32_t(rt);
        s.frame_crop_top_offset = int32_t(t);
        s.frame_crop_bottom_offset = int32_t(b);
    }
    s.vui_parameters_present_flag = int32_t(avcdec_read_bit(r));
    if (s.vui_parameters_present_flag && !avcdec_parse_vui(r, &s))
        return AVCDEC_FAIL;
    // The individual reads do not test the error flag, so this one check covers them all before
    // anything is stored.
    if (r->error)
        return AVCDEC_FAIL;

    // A slot is allocated on first use and overwritten in place afterwards, so pointers to it,
    // such as last_sps, see the new contents.
    if (!dec->sps[id]) {
        dec->sps[id] = static_cast<AvcSps*>(avcdec_alloc(dec->handle, sizeof(AvcSps), AVCDEC_MEM_DECODER));
        if (!dec->sps[id])
            return AVCDEC_NO_MEMORY;
    }
    *dec->sps[id] = s;
    dec->sps_valid[id] = 1;
    dec->last_sps = dec->sps[id];
    return AVCDEC_OK;
}

// Releases the slice-group array and not the AvcPps itself. Clearing the pointer keeps a second
// call from freeing the same block again.
void avcdec_free_pps(AvcHandle* handle, AvcPps* pps)
{
    if (!pps)
        return;
    avcdec_free(handle, pps->slice_group_id);
    pps->slice_group_id = nullptr;
}

// The local p owns slice_group_id from its allocation until it is copied into dec->pps. Any exit
// between those two points has to free it, which is why the later checks break to the cleanup at
// the end instead of returning.
int32_t avcdec_parse_pps(AvcDecoder* dec, AvcStream* stream, AvcBitReader* r)
{
    (void)stream;
    AvcPps p;
    memset(&p, 0, sizeof p);
    uint32_t id = avcdec_read_ue(r);
    if (id >= uint32_t(kMaxPps))
        return AVCDEC_FAIL;
    uint32_t sps_id = avcdec_read_ue(r);
    if (sps_id >= uint32_t(kMaxSps))
        return AVCDEC_FAIL;
    p.pic_parameter_set_id = int32_t(id);
    p.seq_parameter_set_id = int32_t(sps_id);
    p.entropy_coding_mode_flag = int32_t(avcdec_read_bit(r));
    if (p.entropy_coding_mode_flag)
        return AVCDEC_UNSUPPORTED;
    p.pic_order_present_flag = int32_t(avcdec_read_bit(r));
    uint32_t v = avcdec_read_ue(r);
    if (v > 7)
        return AVCDEC_FAIL;
    p.num_slice_groups_minus1 = int32_t(v);
    if (!dec->sps_valid[sps_id])
        return AVCDEC_FAIL;
    const AvcSps* sps = dec->sps[sps_id];
    // The number of map units in the picture, at least 1. It is the limit for every run, corner
    // and rate below.
    const uint32_t map_units = uint32_t(sps->pic_width_in_mbs_minus1 + 1) * uint32_t(sps->pic_height_in_map_units_minus1 + 1);
    if (p.num_slice_groups_minus1 > 0) {
        v = avcdec_read_ue(r);
        if (v > 6)
            return AVCDEC_FAIL;
        p.slice_group_map_type = int32_t(v);
        switch (p.slice_group_map_type) {
        case 0:
            // One run for each group, the last included.
            for (int32_t i = 0; i <= p.num_slice_groups_minus1; ++i) {
                v = avcdec_read_ue(r);
                if (v >= map_units)
                    return AVCDEC_FAIL;
                p.run_length_minus1[i] = int32_t(v);
            }
            break;
        case 2:
            // One rectangle fewer than there are groups: the last group is the background and
            // takes whatever the rectangles leave.
            for (int32_t i = 0; i < p.num_slice_groups_minus1; ++i) {
                uint32_t tl = avcdec_read_ue(r), br = avcdec_read_ue(r);
                if (tl >= map_units || br >= map_units || tl > br)
                    return AVCDEC_FAIL;
                p.top_left[i] = int32_t(tl);
                p.bottom_right[i] = int32_t(br);
            }
            break;
        case 3:
        case 4:
        case 5:
            p.slice_group_change_direction_flag = int32_t(avcdec_read_bit(r));
            v = avcdec_read_ue(r);
            if (v >= map_units)
                return AVCDEC_FAIL;
            p.slice_group_change_rate_minus1 = int32_t(v);
            break;
        case 6: {
            // The coded size must match the sequence's, because the array is allocated and filled
            // by map_units. A bad code of 0xFFFFFFFF wraps to 0 here and is refused too.
            v = avcdec_read_ue(r);
            if (v + 1 != map_units)
                return AVCDEC_FAIL;
            p.pic_size_in_map_units_minus1 = int32_t(v);
            int32_t bits = 0;
            // Smallest width that can number all groups: three groups need 2 bits, eight need 3.
            while ((1 << bits) < p.num_slice_groups_minus1 + 1)
                ++bits;
            p.slice_group_id = static_cast<uint8_t*>(avcdec_alloc(dec->handle, map_units, AVCDEC_MEM_DECODER));
            if (!p.slice_group_id)
                return AVCDEC_NO_MEMORY;
            for (uint32_t i = 0; i < map_units; ++i) {
                uint32_t g = avcdec_read_bits(r, bits ? bits : 1);
                if (!bits)
                    g = 0;
                // Two bits can code 3 even when just groups 0 to 2 exist, so each id is checked.
                if (int32_t(g) > p.num_slice_groups_minus1) {
                    avcdec_free_pps(dec->handle, &p);
                    return AVCDEC_FAIL;
                }
                p.slice_group_id[i] = uint8_t(g);
            }
            break;
        }
        // Type 1, the dispersed map, follows from the group count and has no parameters to read.
        default:
            break;
        }
    }
    int32_t result = AVCDEC_FAIL;
    do {
        uint32_t l0 = avcdec_read_ue(r), l1 = avcdec_read_ue(r);
        if (l0 > 31 || l1 > 31)
            break;
        p.num_ref_idx_l0_active_minus1 = int32_t(l0);
        p.num_ref_idx_l1_active_minus1 = int32_t(l1);
        p.weighted_pred_flag = int32_t(avcdec_read_bit(r));
        p.weighted_bipred_idc = int32_t(avcdec_read_bits(r, 2));
        // The value 3 is reserved and so malformed, while 1 and 2 are valid but not supported,
        // hence the two separate results.
        if (p.weighted_bipred_idc > 2)
            break;
        if (p.weighted_pred_flag || p.weighted_bipred_idc) {
            result = AVCDEC_UNSUPPORTED;  // the slice headers would carry weight tables
            break;
        }
        p.pic_init_qp_minus26 = avcdec_read_se(r);
        p.pic_init_qs_minus26 = avcdec_read_se(r);
        p.chroma_qp_index_offset = avcdec_read_se(r);
        // Initial QP and QS are coded relative to 26, so -26 .. 25 gives 0 .. 51.
        if (p.pic_init_qp_minus26 < -26 || p.pic_init_qp_minus26 > 25 || p.pic_init_qs_minus26 < -26 ||
            p.pic_init_qs_minus26 > 25 || p.chroma_qp_index_offset < -12 || p.chroma_qp_index_offset > 12)
            break;
        p.deblocking_filter_control_present_flag = int32_t(avcdec_read_bit(r));
        p.constrained_intra_pred_flag = int32_t(avcdec_read_bit(r));
        p.redundant_pic_cnt_present_flag = int32_t(avcdec_read_bit(r));
        // Tested before the slot is touched, so a damaged set leaves the stored one in use.
        if (r->error)
            break;
        if (!dec->pps[id]) {
            dec->pps[id] = static_cast<AvcPps*>(avcdec_alloc(dec->handle, sizeof(AvcPps), AVCDEC_MEM_DECODER));
            if (!dec->pps[id]) {
                result = AVCDEC_NO_MEMORY;
                break;
            }
            // A new slot must read as empty, or the release below would act on an uninitialised
            // pointer.
            memset(dec->pps[id], 0, sizeof(AvcPps));
        }
        // A replaced set releases its old slice-group array.
        avcdec_free_pps(dec->handle, dec->pps[id]);
        *dec->pps[id] = p;
        dec->pps_valid[id] = 1;
        // The copy handed the slice-group array to the slot; going on to the cleanup below would
        // free it while the slot still points to it.
        return AVCDEC_OK;
    } while (false);
    avcdec_free_pps(dec->handle, &p);
    return result;
}

// Works from stream->sps, which must already hold the sequence to decode. Buffers that match are
// kept; otherwise they are all replaced and their contents lost.
int32_t avcdec_setup_picture_buffers(AvcHandle* handle, AvcStream* stream, int32_t margin)
{
    (void)margin;  // frames are stored without a border
    const AvcSps& sps = stream->sps;
    const int32_t width_mbs = sps.pic_width_in_mbs_minus1 + 1;
    const int32_t size = width_mbs * (sps.pic_height_in_map_units_minus1 + 1);
    int32_t max_dpb_frames = avcdec_max_dpb_frames(sps.level_idc, size);
    // The VUI value can raise the level's frame count but not lower it, and -1 has no effect.
    if (sps.max_dec_frame_buffering > max_dpb_frames)
        max_dpb_frames = sps.max_dec_frame_buffering;
    int32_t frames = max_dpb_frames > sps.num_ref_frames ? max_dpb_frames : sps.num_ref_frames;
    // A large picture keeps its frames within the largest level's buffer; below level 6 sizes
    // this never binds.
    if (frames > kMaxDpbMbs / size)
        frames = kMaxDpbMbs / size;
    // Covers a level that allows less than one frame of this size when no reference frames are
    // asked for.
    if (frames < 1)
        frames = 1;
    // One store more than the frame count, up to kMaxStores: 5 frames give 6 stores.
    const int32_t stores = frames + 1 > kMaxStores ? kMaxStores : frames + 1;
    // Width is compared as well as area: 45 x 36 and 36 x 45 macroblocks both make 1620 but have
    // different rows.
    if (stream->dpb && stream->buffers_pic_size == size && stream->buffers_width_mbs == width_mbs &&
        stream->dpb->num_stores == stores) {
        // The buffers fit the new sequence as they are; what they were made for is noted, or
        // every later picture would ask for a new sequence again.
        stream->buffers_level_idc = sps.level_idc;
        stream->buffers_num_ref_frames = sps.num_ref_frames;
        return AVCDEC_OK;
    }

    if (avcdec_alloc_dpb(handle, stream, stores) != AVCDEC_OK)
        return AVCDEC_FAIL;
    avcdec_free(handle, stream->mbs);
    stream->mbs = static_cast<AvcMacroblock*>(avcdec_alloc(handle, uint64_t(size) * sizeof(AvcMacroblock), AVCDEC_MEM_DECODER));
    avcdec_free(handle, stream->slice_group_map);
    stream->slice_group_map = static_cast<uint8_t*>(avcdec_alloc(handle, uint64_t(size), AVCDEC_MEM_SLICE_GROUP_MAP));
    if (!stream->mbs || !stream->slice_group_map) {
        avcdec_free(handle, stream->mbs);
        avcdec_free(handle, stream->slice_group_map);
        stream->mbs = nullptr;
        stream->slice_group_map = nullptr;
        avcdec_free_dpb(handle, stream);
        // No picture has size 0, so the next call cannot take the reuse path and allocates afresh.
        stream->buffers_pic_size = 0;
        return AVCDEC_FAIL;
    }
    for (int32_t i = 0; i < size; ++i) {
        memset(&stream->mbs[i], 0, sizeof(AvcMacroblock));
        // Has to follow the memset, which would turn the -1 back into 0.
        stream->mbs[i].slice_num = -1;
    }
    memset(stream->slice_group_map, 0, size_t(size));
    // Recorded once everything is allocated, since the next call compares against these to decide
    // on reuse.
    stream->mbs_allocated = size;
    stream->buffers_pic_size = size;
    stream->buffers_width_mbs = width_mbs;
    stream->buffers_level_idc = sps.level_idc;
    stream->buffers_num_ref_frames = sps.num_ref_frames;
    return AVCDEC_OK;
}

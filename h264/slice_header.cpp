// Slice header: syntax, limits, and activation of the parameter sets it names.

#include "h264/avc_internal.h"

// Reads a slice header in bitstream order, testing ids and sizes before they index an array or set
// a limit, and later copies the parameter sets it names into the stream. The slice's picture
// parameter set id leads to a sequence parameter set, and these two decide which later fields are
// present and how wide they are. Parsing writes only to the header and the reader; activation
// changes the stream and relies on a header that parsed successfully. The table maps a luma-scale
// QP index of 0 to 51 to the chroma QP: equal up to 29, then flattening, so 51 gives 39.
const uint8_t kChromaQpTable[52] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
    26, 27, 28, 29, 29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39,
};

// Succeeds when the flag is 0 or when the closing command 3 arrives in time. The caller must have
// settled num_ref_idx_l0_active_minus1 first, because it limits the list length.
static int32_t avcdec_parse_reordering(AvcBitReader* r, AvcSliceHeader* h, int32_t max_frame_num)
{
    h->num_reorder_commands = 0;
    h->ref_pic_list_reordering_flag_l0 = int32_t(avcdec_read_bit(r));
    if (!h->ref_pic_list_reordering_flag_l0)
        return AVCDEC_OK;
    // One command per active reference plus the closing one. With one active reference the limit
    // is 2: a real command at i = 0, then i = 1 must be the 3 or parsing fails.
    const int32_t max_commands = h->num_ref_idx_l0_active_minus1 + 2;
    for (int32_t i = 0; i < kMaxReorderCommands; ++i) {
        uint32_t idc = avcdec_read_ue(r);
        if (idc > 3)
            return AVCDEC_FAIL;
        h->reordering_of_pic_nums_idc[i] = int32_t(idc);
        // The count includes the closing command, unlike num_mmco below.
        h->num_reorder_commands = i + 1;
        if (idc == 3)
            return AVCDEC_OK;
        if (i + 1 >= max_commands)
            return AVCDEC_FAIL;  // the list ends without its closing command
        uint32_t v = avcdec_read_ue(r);
        if (idc < 2) {
            // The coded value is the difference minus 1, so the difference itself runs from 1 to
            // max_frame_num.
            if (v >= uint32_t(max_frame_num))
                return AVCDEC_FAIL;
            h->abs_diff_pic_num_minus1[i] = int32_t(v);
        } else {
            if (v > 31)
                return AVCDEC_FAIL;
            h->long_term_pic_num_reorder[i] = int32_t(v);
        }
    }
    return AVCDEC_FAIL;
}

// Called only for reference pictures. An IDR picture carries two flags and no command list; other
// pictures carry one flag and, if it is set, commands up to a closing 0.
static int32_t avcdec_parse_marking(AvcBitReader* r, AvcSliceHeader* h, int32_t max_frame_num)
{
    h->num_mmco = 0;
    h->no_output_of_prior_pics_flag = 0;
    h->long_term_reference_flag = 0;
    h->adaptive_ref_pic_marking_mode_flag = 0;
    if (h->nal_unit_type == 5) {
        h->no_output_of_prior_pics_flag = int32_t(avcdec_read_bit(r));
        h->long_term_reference_flag = int32_t(avcdec_read_bit(r));
        return AVCDEC_OK;
    }
    h->adaptive_ref_pic_marking_mode_flag = int32_t(avcdec_read_bit(r));
    if (!h->adaptive_ref_pic_marking_mode_flag)
        return AVCDEC_OK;
    for (int32_t i = 0; i < kMaxMmco; ++i) {
        uint32_t op = avcdec_read_ue(r);
        if (op > 6)
            return AVCDEC_FAIL;
        h->memory_management_control_operation[i] = int32_t(op);
        if (op == 0) {
            // Set only once the closing 0 is seen, which is not counted: operations 1, 3, 0 give
            // 2. A list that fails midway leaves the count at 0.
            h->num_mmco = i;
            return AVCDEC_OK;
        }
        // Each operation reads only its own operands, so the rest are cleared to keep values from
        // an earlier header out of this slot.
        h->difference_of_pic_nums_minus1[i] = 0;
        h->long_term_pic_num[i] = 0;
        h->long_term_frame_idx[i] = 0;
        h->max_long_term_frame_idx_plus1[i] = 0;
        // These tests are not exclusive: operation 3 reads the picture number difference here and
        // then a long-term frame index below, in that order. Operation 5 has no operand.
        if (op == 1 || op == 3) {
            uint32_t v = avcdec_read_ue(r);
            if (v >= uint32_t(max_frame_num))
                return AVCDEC_FAIL;
            h->difference_of_pic_nums_minus1[i] = int32_t(v);
        }
        if (op == 2) {
            uint32_t v = avcdec_read_ue(r);
            if (v > 15)
                return AVCDEC_FAIL;
            h->long_term_pic_num[i] = int32_t(v);
        }
        if (op == 3 || op == 6) {
            uint32_t v = avcdec_read_ue(r);
            if (v > 15)
                return AVCDEC_FAIL;
            h->long_term_frame_idx[i] = int32_t(v);
        }
        // 16 is allowed because the value is an index plus 1: 16 permits index 15, and 0 means no
        // long-term frame index.
        if (op == 4) {
            uint32_t v = avcdec_read_ue(r);
            if (v > 16)
                return AVCDEC_FAIL;
            h->max_long_term_frame_idx_plus1[i] = int32_t(v);
        }
    }
    return AVCDEC_FAIL;
}

// Returns AVCDEC_UNSUPPORTED for valid syntax this decoder does not handle and AVCDEC_FAIL for bad
// values. On either, the header may be partly filled and must not be used.
int32_t avcdec_parse_slice_header(AvcDecoder* dec, AvcStream* stream, AvcBitReader* r, AvcSliceHeader* h)
{
    h->nal_unit_type = stream->nal_unit_type;
    h->nal_ref_idc = stream->nal_ref_idc;
    uint32_t first_mb = avcdec_read_ue(r);
    uint32_t slice_type = avcdec_read_ue(r);
    if (slice_type > 9)
        return AVCDEC_FAIL;
    // A first bound against the largest frame, while the value is still unsigned, so the cast
    // cannot turn negative. The real picture size is tested once the sequence parameter set is
    // known.
    if (first_mb >= uint32_t(kMaxFrameMbs))
        return AVCDEC_FAIL;
    h->first_mb_in_slice = int32_t(first_mb);
    h->slice_type = int32_t(slice_type);
    int32_t type = int32_t(slice_type % 5);
    if (type != 0 && type != 2)
        return AVCDEC_UNSUPPORTED;  // B, SP and SI slices
    if (stream->nal_unit_type == 5 && type != 2)
        return AVCDEC_FAIL;
    uint32_t pps_id = avcdec_read_ue(r);
    // The range test must come first, as it guards the array read after it.
    if (pps_id >= uint32_t(kMaxPps) || !dec->pps_valid[pps_id])
        return AVCDEC_FAIL;
    const AvcPps* pps = dec->pps[pps_id];
    // A picture parameter set can be present while the sequence parameter set it refers to is not,
    // so the link is checked at each use.
    if (!dec->sps_valid[pps->seq_parameter_set_id])
        return AVCDEC_FAIL;
    const AvcSps* sps = dec->sps[pps->seq_parameter_set_id];
    h->pic_parameter_set_id = int32_t(pps_id);

    const int32_t pic_size = (sps->pic_width_in_mbs_minus1 + 1) * (sps->pic_height_in_map_units_minus1 + 1);
    if (h->first_mb_in_slice >= pic_size)
        return AVCDEC_FAIL;
    // The sequence parameter set fixes the field width: a stored 0 means 4 bits and frame numbers
    // 0 to 15.
    const int32_t frame_num_bits = sps->log2_max_frame_num_minus4 + 4;
    const int32_t max_frame_num = 1 << frame_num_bits;
    h->frame_num = int32_t(avcdec_read_bits(r, frame_num_bits));
    h->field_pic_flag = 0;
    h->idr_pic_id = 0;
    if (stream->nal_unit_type == 5) {
        if (h->frame_num != 0)
            return AVCDEC_FAIL;
        uint32_t idr_pic_id = avcdec_read_ue(r);
        if (idr_pic_id > 65535)
            return AVCDEC_FAIL;
        h->idr_pic_id = int32_t(idr_pic_id);
    }
    // Cleared first because each order count type sends only some of these fields, and type 2
    // sends none.
    h->pic_order_cnt_lsb = 0;
    h->delta_pic_order_cnt_bottom = 0;
    h->delta_pic_order_cnt[0] = 0;
    h->delta_pic_order_cnt[1] = 0;
    if (sps->pic_order_cnt_type == 0) {
        h->pic_order_cnt_lsb = int32_t(avcdec_read_bits(r, sps->log2_max_pic_order_cnt_lsb_minus4 + 4));
        if (pps->pic_order_present_flag)
            h->delta_pic_order_cnt_bottom = avcdec_read_se_long(r);
    } else if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
        h->delta_pic_order_cnt[0] = avcdec_read_se_long(r);
        if (pps->pic_order_present_flag)
            h->delta_pic_order_cnt[1] = avcdec_read_se_long(r);
    }
    // INT32_MIN is outside the range the standard allows and has no positive counterpart in 32
    // bits.
    if (h->delta_pic_order_cnt_bottom == INT32_MIN || h->delta_pic_order_cnt[0] == INT32_MIN ||
        h->delta_pic_order_cnt[1] == INT32_MIN)
        return AVCDEC_FAIL;
    h->redundant_pic_cnt = 0;
    if (pps->redundant_pic_cnt_present_flag) {
        uint32_t v = avcdec_read_ue(r);
        // Above 127 the value is malformed; 1 to 127 marks a redundant copy of a picture, which is
        // valid but not decoded.
        if (v > 127)
            return AVCDEC_FAIL;
        if (v > 0)
            return AVCDEC_UNSUPPORTED;
    }
    h->num_ref_idx_active_override_flag = 0;
    h->num_ref_idx_l0_active_minus1 = pps->num_ref_idx_l0_active_minus1;
    if (type == 0) {
        h->num_ref_idx_active_override_flag = int32_t(avcdec_read_bit(r));
        if (h->num_ref_idx_active_override_flag) {
            uint32_t v = avcdec_read_ue(r);
            if (v > 15)
                return AVCDEC_FAIL;
            h->num_ref_idx_l0_active_minus1 = int32_t(v);
        }
        // Needed even after the override check, since without an override the value comes from the
        // picture parameter set.
        if (h->num_ref_idx_l0_active_minus1 > 15)
            return AVCDEC_FAIL;
        if (avcdec_parse_reordering(r, h, max_frame_num) != AVCDEC_OK)
            return AVCDEC_FAIL;
    } else {
        h->ref_pic_list_reordering_flag_l0 = 0;
        h->num_reorder_commands = 0;
    }
    if (h->nal_ref_idc != 0) {
        if (avcdec_parse_marking(r, h, max_frame_num) != AVCDEC_OK)
            return AVCDEC_FAIL;
    } else {
        h->num_mmco = 0;
        h->adaptive_ref_pic_marking_mode_flag = 0;
        h->no_output_of_prior_pics_flag = 0;
        h->long_term_reference_flag = 0;
    }
    const int32_t qp_delta = avcdec_read_se(r);
    // Bounding the delta before adding it keeps the sum below small. With pic_init_qp_minus26 at
    // 0, a delta of -10 gives QP 16.
    if (qp_delta < -51 || qp_delta > 51)
        return AVCDEC_FAIL;
    const int32_t qp = 26 + pps->pic_init_qp_minus26 + qp_delta;
    if (qp < 0 || qp > 51)
        return AVCDEC_FAIL;
    h->slice_qp_delta = qp_delta;
    h->disable_deblocking_filter_idc = 0;
    h->slice_alpha_c0_offset_div2 = 0;
    h->slice_beta_offset_div2 = 0;
    if (pps->deblocking_filter_control_present_flag) {
        uint32_t idc = avcdec_read_ue(r);
        if (idc > 2)
            return AVCDEC_FAIL;
        h->disable_deblocking_filter_idc = int32_t(idc);
        // With the filter off (1) the offsets are not in the stream and stay 0. They are stored
        // halved, so 6 stands for an offset of 12.
        if (idc != 1) {
            int32_t a = avcdec_read_se(r);
            int32_t b = avcdec_read_se(r);
            if (a < -6 || a > 6 || b < -6 || b > 6)
                return AVCDEC_FAIL;
            h->slice_alpha_c0_offset_div2 = a;
            h->slice_beta_offset_div2 = b;
        }
    }
    h->slice_group_change_cycle = 0;
    if (pps->num_slice_groups_minus1 > 0 && pps->slice_group_map_type >= 3 && pps->slice_group_map_type <= 5) {
        const uint32_t rate = uint32_t(pps->slice_group_change_rate_minus1) + 1;
        const uint32_t units = uint32_t(pic_size);
        const uint32_t n = (units + rate - 1) / rate + 1;  // Ceil(PicSizeInMapUnits / rate) + 1
        // Finds the smallest width that can hold n values. For 99 map units and a rate of 10, n is
        // 11, and 8 < 11 <= 16 gives 4 bits.
        int32_t bits = 0;
        while ((1u << bits) < n)
            ++bits;
        uint32_t v = bits ? avcdec_read_bits(r, bits) : 0;
        h->slice_group_change_cycle = int32_t(v);
    }
    // Reads are not checked one by one, so only this test tells a complete header from one that
    // ran past the data.
    if (r->error || avcdec_reader_overrun(r))
        return AVCDEC_FAIL;
    return AVCDEC_OK;
}

// Makes the header's parameter sets the active ones; sets the buffers up when the picture size
// or the number of stores changes. Only called for the first slice of a picture.
int32_t avcdec_activate_parameter_sets(AvcDecoder* dec, AvcStream* stream, const AvcSliceHeader* h)
{
    // Neither id is checked here; parsing has already shown both sets to be valid.
    const AvcPps* pps = dec->pps[h->pic_parameter_set_id];
    const AvcSps* sps = dec->sps[pps->seq_parameter_set_id];
    stream->pps = *pps;
    stream->pps.slice_group_id = pps->slice_group_id;  // only read while the map is built
    stream->sps = *sps;
    stream->active_sps_id = pps->seq_parameter_set_id;
    // The buffer setup gets the stream with the new sets already in it. If it fails, those sets
    // remain but the sizes below are not updated.
    if (avcdec_setup_picture_buffers(dec->handle, stream, 0) != AVCDEC_OK)
        return AVCDEC_FAIL;
    stream->max_frame_num = 1 << (sps->log2_max_frame_num_minus4 + 4);
    stream->max_pic_order_cnt_lsb = 1 << (sps->log2_max_pic_order_cnt_lsb_minus4 + 4);
    stream->pic_width_in_mbs = sps->pic_width_in_mbs_minus1 + 1;
    // A macroblock covers 16x16 luma and 8x8 chroma samples, so 11 macroblocks make lines of 176
    // and 88.
    stream->pic_width_in_samples_l = stream->pic_width_in_mbs * 16;
    stream->pic_width_in_samples_c = stream->pic_width_in_mbs * 8;
    stream->pic_height_in_map_units = sps->pic_height_in_map_units_minus1 + 1;
    stream->pic_size_in_map_units = stream->pic_width_in_mbs * stream->pic_height_in_map_units;
    // Pictures are handled as frames only, so a map unit is one macroblock and both heights agree.
    stream->frame_height_in_mbs = stream->pic_height_in_map_units;
    stream->pic_height_in_mbs = stream->frame_height_in_mbs;
    stream->pic_size_in_mbs = stream->pic_width_in_mbs * stream->pic_height_in_mbs;
    stream->pic_height_in_samples_l = stream->pic_height_in_mbs * 16;
    stream->pic_height_in_samples_c = stream->pic_height_in_mbs * 8;
    stream->slice_group_change_rate = pps->slice_group_change_rate_minus1 + 1;
    return AVCDEC_OK;
}

// Picture order count of a frame (types 0, 1 and 2).
//
// The "previous" values come from the previous reference picture for type 0 and from the
// previous picture for types 1 and 2; the caller carries them after each picture.

#include "h264/avc_internal.h"

// Order counts are kept within half the 32-bit range so that differences of two never overflow.
static int32_t clamp_count(__int128 v)
{
    constexpr int32_t kLimit = INT32_MAX / 2;
    return v > kLimit ? kLimit : (v < -kLimit ? -kLimit : int32_t(v));
}

int32_t avcdec_decode_poc(AvcStream* s, const AvcSliceHeader* h)
{
    const AvcSps& sps = s->sps;
    const bool idr = h->nal_unit_type == 5;
    const int64_t max_frame_num = s->max_frame_num;
    switch (sps.pic_order_cnt_type) {
    case 0: {
        if (idr) {
            s->prev_pic_order_cnt_msb = 0;
            s->prev_pic_order_cnt_lsb = 0;
        }
        const int32_t lsb = h->pic_order_cnt_lsb;
        const int32_t max_lsb = s->max_pic_order_cnt_lsb;
        const int32_t prev_lsb = s->prev_pic_order_cnt_lsb;
        int64_t msb = s->prev_pic_order_cnt_msb;
        if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2)
            msb += max_lsb;
        else if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2)
            msb -= max_lsb;
        // Keep the count inside 32 bits on a stream that keeps wrapping one way.
        if (msb > INT32_MAX / 2 || msb < INT32_MIN / 2)
            msb = 0;
        s->pic_order_cnt_msb = int32_t(msb);
        s->top_field_order_cnt = clamp_count(msb + lsb);
        s->bottom_field_order_cnt = clamp_count(int64_t(s->top_field_order_cnt) + h->delta_pic_order_cnt_bottom);
        break;
    }
    case 1: {
        int64_t offset;
        if (idr)
            offset = 0;
        else
            offset = s->prev_frame_num > h->frame_num ? int64_t(s->prev_frame_num_offset) + max_frame_num
                                                      : s->prev_frame_num_offset;
        if (offset > INT32_MAX / 2)
            offset = 0;
        s->frame_num_offset = int32_t(offset);
        const int32_t cycle = sps.num_ref_frames_in_pic_order_cnt_cycle;
        int64_t abs_frame_num = cycle != 0 ? offset + h->frame_num : 0;
        if (h->nal_ref_idc == 0 && abs_frame_num > 0)
            abs_frame_num -= 1;
        // Wide arithmetic: a hostile cycle of 255 offsets near 2^31 must not overflow.
        __int128 expected = 0;
        if (abs_frame_num > 0) {
            int64_t delta_per_cycle = 0;
            for (int32_t i = 0; i < cycle; ++i)
                delta_per_cycle += sps.offset_for_ref_frame[i];
            const int64_t cycle_cnt = (abs_frame_num - 1) / cycle;
            const int64_t in_cycle = (abs_frame_num - 1) % cycle;
            expected = __int128(cycle_cnt) * delta_per_cycle;
            for (int64_t i = 0; i <= in_cycle; ++i)
                expected += sps.offset_for_ref_frame[i];
        }
        if (h->nal_ref_idc == 0)
            expected += sps.offset_for_non_ref_pic;
        const __int128 top = expected + h->delta_pic_order_cnt[0];
        const __int128 bottom = top + sps.offset_for_top_to_bottom_field + h->delta_pic_order_cnt[1];
        s->top_field_order_cnt = clamp_count(top);
        s->bottom_field_order_cnt = clamp_count(bottom);
        break;
    }
    case 2: {
        int64_t offset;
        if (idr)
            offset = 0;
        else
            offset = s->prev_frame_num > h->frame_num ? int64_t(s->prev_frame_num_offset) + max_frame_num
                                                      : s->prev_frame_num_offset;
        if (offset > INT32_MAX / 4)
            offset = 0;
        s->frame_num_offset = int32_t(offset);
        int64_t temp = 0;
        if (!idr)
            temp = 2 * (offset + h->frame_num) - (h->nal_ref_idc == 0 ? 1 : 0);
        s->top_field_order_cnt = int32_t(temp);
        s->bottom_field_order_cnt = int32_t(temp);
        break;
    }
    default:
        return AVCDEC_FAIL;
    }
    s->pic_order_cnt = s->top_field_order_cnt < s->bottom_field_order_cnt ? s->top_field_order_cnt : s->bottom_field_order_cnt;
    return AVCDEC_OK;
}

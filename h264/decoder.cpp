// Decoder object, entry points and the control of slice decoding: picture boundaries,
// frame_num gaps, concealment of lost macroblocks and picture completion.

#include "h264/avc_internal.h"

void* avcdec_alloc(AvcHandle* handle, uint64_t size, int32_t kind)
{
    if (!handle->alloc_cb || size == 0 || size > uint64_t(SIZE_MAX / 2))
        return nullptr;
    return handle->alloc_cb(handle->alloc_user, size_t(size), kind);
}

void avcdec_free(AvcHandle* handle, void* block)
{
    if (block && handle->free_cb)
        handle->free_cb(handle->alloc_user, block);
}

int32_t avcdec_reader_load(AvcHandle* handle, AvcBitReader* reader, const uint8_t* payload, int32_t length)
{
    if (length < 0)
        length = 0;
    const int32_t needed = length + kReaderPadding;
    if (needed > reader->capacity) {
        int32_t capacity = reader->capacity ? reader->capacity : 4096;
        while (capacity < needed)
            capacity *= 2;
        uint8_t* buffer = static_cast<uint8_t*>(avcdec_alloc(handle, uint64_t(capacity), AVCDEC_MEM_READER));
        if (!buffer)
            return AVCDEC_NO_MEMORY;
        avcdec_free(handle, reader->buffer);
        reader->buffer = buffer;
        reader->capacity = capacity;
    }
    const int32_t size = avcdec_ebsp_to_rbsp(payload, length, reader->buffer);
    memset(reader->buffer + size, 0, size_t(kReaderPadding));
    avcdec_reader_attach(reader, reader->buffer, size);
    return AVCDEC_OK;
}

namespace {

void destroy_decoder(AvcHandle* handle)
{
    AvcDecoder* dec = handle->decoder;
    if (!dec)
        return;
    AvcStream* s = dec->stream;
    if (s) {
        avcdec_free(handle, s->slice_group_map);
        avcdec_free(handle, s->mbs);
        if (s->dpb) {
            avcdec_free_dpb(handle, s);
            avcdec_free(handle, s->dpb);
        }
        avcdec_free(handle, s->header);
        avcdec_free(handle, s->prev_header);
        avcdec_free(handle, s);
    }
    for (int32_t i = 0; i < kMaxPps; ++i) {
        if (dec->pps[i]) {
            avcdec_free_pps(handle, dec->pps[i]);
            avcdec_free(handle, dec->pps[i]);
        }
    }
    for (int32_t i = 0; i < kMaxSps; ++i)
        avcdec_free(handle, dec->sps[i]);
    if (dec->reader) {
        avcdec_free(handle, dec->reader->buffer);
        avcdec_free(handle, dec->reader);
    }
    avcdec_free(handle, dec);
    handle->decoder = nullptr;
}

// A zeroed block from the callbacks, or null.
template <typename T>
T* alloc_zeroed(AvcHandle* handle, int32_t kind)
{
    T* p = static_cast<T*>(avcdec_alloc(handle, sizeof(T), kind));
    if (p)
        memset(p, 0, sizeof(T));
    return p;
}

int32_t create_decoder(AvcHandle* handle)
{
    AvcDecoder* dec = alloc_zeroed<AvcDecoder>(handle, AVCDEC_MEM_DECODER);
    if (!dec)
        return AVCDEC_NO_MEMORY;
    handle->decoder = dec;
    dec->handle = handle;
    dec->user2 = handle->user_word;
    dec->residual_fn = avcdec_residual_block_cavlc;
    dec->stream = alloc_zeroed<AvcStream>(handle, AVCDEC_MEM_DECODER);
    dec->reader = alloc_zeroed<AvcBitReader>(handle, AVCDEC_MEM_READER);
    AvcStream* s = dec->stream;
    if (!s || !dec->reader) {
        destroy_decoder(handle);
        return AVCDEC_NO_MEMORY;
    }
    dec->reader->user = handle->user_word;
    avcdec_init_dsp(&s->dsp, avcdec_simd_level(handle->simd_limit));
    s->active_sps_id = kNoSps;
    s->header_needed = 1;
    s->max_long_term_frame_idx = -1;
    s->header = alloc_zeroed<AvcSliceHeader>(handle, AVCDEC_MEM_SLICE_HEADER);
    s->prev_header = alloc_zeroed<AvcSliceHeader>(handle, AVCDEC_MEM_SLICE_HEADER);
    s->dpb = alloc_zeroed<AvcDpb>(handle, AVCDEC_MEM_DPB_HEADER);
    if (!s->header || !s->prev_header || !s->dpb) {
        destroy_decoder(handle);
        return AVCDEC_NO_MEMORY;
    }
    return AVCDEC_OK;
}

// Reads the NAL header byte into the stream state and loads the payload into the reader.
int32_t begin_nal(AvcDecoder* dec, const uint8_t* bytes, int32_t length, int32_t* type)
{
    int32_t nal_type = 0, ref_idc = 0;
    if (!bytes || avcdec_nal_header(bytes, length, &nal_type, &ref_idc) != 1)
        return AVCDEC_FAIL;
    *type = nal_type;
    AvcStream* s = dec->stream;
    s->prev_nal_unit_type = s->nal_unit_type;
    s->nal_unit_type = nal_type;
    s->nal_ref_idc = ref_idc;
    return AVCDEC_OK;
}

// The first slice of a new picture differs from the previous slice in one of these.
bool starts_new_picture(const AvcStream* s, const AvcSliceHeader* p, const AvcSliceHeader* h, const AvcDecoder* dec)
{
    if (h->frame_num != p->frame_num || h->pic_parameter_set_id != p->pic_parameter_set_id)
        return true;
    if ((h->nal_ref_idc == 0) != (p->nal_ref_idc == 0))
        return true;
    if ((h->nal_unit_type == 5) != (p->nal_unit_type == 5))
        return true;
    if (h->nal_unit_type == 5 && h->idr_pic_id != p->idr_pic_id)
        return true;
    const AvcPps* pps = dec->pps[h->pic_parameter_set_id];
    const AvcSps* sps = dec->sps[pps->seq_parameter_set_id];
    if (sps->pic_order_cnt_type == 0 &&
        (h->pic_order_cnt_lsb != p->pic_order_cnt_lsb || h->delta_pic_order_cnt_bottom != p->delta_pic_order_cnt_bottom))
        return true;
    if (sps->pic_order_cnt_type == 1 &&
        (h->delta_pic_order_cnt[0] != p->delta_pic_order_cnt[0] || h->delta_pic_order_cnt[1] != p->delta_pic_order_cnt[1]))
        return true;
    (void)s;
    return false;
}

// The reference picture decoded last: the source of concealed samples.
AvcFrameStore* latest_reference(const AvcStream* s)
{
    AvcFrameStore* best = nullptr;
    const AvcDpb* dpb = s->dpb;
    for (int32_t i = 0; i < dpb->num_stores; ++i) {
        AvcFrameStore* fs = dpb->stores[i];
        if (fs == s->cur_store || fs->ref_state != kRefUsed)
            continue;
        if (!best || fs->frame_num_wrap > best->frame_num_wrap ||
            (fs->long_term_state == kRefNone && best->long_term_state == kRefUsed))
            best = fs;
    }
    return best;
}

// Fills the current picture's macroblock `addr` from the co-located samples of `ref` (mid grey
// without one) and records it as a skipped macroblock of its own slice.
void conceal_from(AvcStream* s, int32_t addr, const AvcFrameStore* ref)
{
    AvcMacroblock* mb = &s->mbs[addr];
    AvcPicture* pic = s->cur_pic;
    const int32_t w = s->pic_width_in_mbs;
    const int32_t mx = addr % w, my = addr / w;
    const int32_t pitch = pic->pitch, cpitch = pitch / 2;
    const int32_t yoff = my * 16 * pitch + mx * 16, coff = my * 8 * cpitch + mx * 8;
    for (int32_t j = 0; j < 16; ++j) {
        if (ref)
            memcpy(pic->y + yoff + j * pitch, ref->pic.y + yoff + j * pitch, 16);
        else
            memset(pic->y + yoff + j * pitch, 128, 16);
    }
    for (int32_t j = 0; j < 8; ++j) {
        if (ref) {
            memcpy(pic->u + coff + j * cpitch, ref->pic.u + coff + j * cpitch, 8);
            memcpy(pic->v + coff + j * cpitch, ref->pic.v + coff + j * cpitch, 8);
        } else {
            memset(pic->u + coff + j * cpitch, 128, 8);
            memset(pic->v + coff + j * cpitch, 128, 8);
        }
    }
    memset(mb, 0, sizeof *mb);
    mb->mb_mode = kMbPSkip;
    const int8_t store = ref ? int8_t(ref->pic.store_index) : int8_t(-1);
    for (int32_t i = 0; i < 4; ++i)
        mb->ref_store[i] = store;
    mb->qpy = 26;
    mb->qpc = kChromaQpTable[avcdec_clip3(0, 51, 26 + s->pps.chroma_qp_index_offset)];
    mb->filter_idc = 1;  // concealed samples are left as copied
    mb->slice_num = s->slice_num++;
}

// Conceals what is missing, deblocks the rows not filtered yet, marks and stores the current
// picture, and carries the order-count state on.
void finish_picture(AvcDecoder* dec, int32_t* picture_count)
{
    AvcStream* s = dec->stream;
    AvcHandle* handle = dec->handle;
    if (!s->cur_store)
        return;
    if (s->mbs_decoded < s->pic_size_in_mbs) {
        const AvcFrameStore* ref = latest_reference(s);
        for (int32_t addr = 0; addr < s->pic_size_in_mbs; ++addr)
            if (s->mbs[addr].slice_num < s->pic_first_slice_num)
                conceal_from(s, addr, ref);
        s->mbs_decoded = s->pic_size_in_mbs;
    }
    avcdec_deblock_picture(s);
    if (picture_count)
        ++*picture_count;
    ++s->pictures_completed;
    if (handle->hooks.picture_complete)
        handle->hooks.picture_complete(handle->hooks.owner);

    // The marking reads the header of the picture's own slices.
    AvcSliceHeader* saved = s->header;
    s->header = s->prev_header;
    const AvcSliceHeader* h = s->header;
    const bool is_ref = h->nal_ref_idc != 0;
    avcdec_store_picture(handle, s);
    s->header = saved;

    const bool mmco5 = s->last_had_mmco5 != 0;
    if (is_ref) {
        if (mmco5) {
            s->prev_pic_order_cnt_msb = 0;
            s->prev_pic_order_cnt_lsb = s->top_field_order_cnt;
            s->prev_ref_frame_num = 0;
        } else {
            s->prev_pic_order_cnt_msb = s->pic_order_cnt_msb;
            s->prev_pic_order_cnt_lsb = h->pic_order_cnt_lsb;
            s->prev_ref_frame_num = h->frame_num;
        }
    }
    s->prev_frame_num_offset = mmco5 ? 0 : s->frame_num_offset;
    s->prev_frame_num = mmco5 ? 0 : h->frame_num;
}

// Slice numbers only tell the current picture's slices from each other and from everything
// older; a long stream of small slices would overflow the counter, so it is rebased to the
// current picture well before that (between two checks it grows by one slice and at most one
// picture's concealed macroblocks).
constexpr int32_t kSliceNumRebase = INT32_MAX - 4 * kMaxFrameMbs;

void rebase_slice_numbers(AvcStream* s)
{
    const int32_t base = s->cur_store ? s->pic_first_slice_num : s->slice_num;
    for (int32_t i = 0; i < s->mbs_allocated; ++i) {
        int32_t& n = s->mbs[i].slice_num;
        n = n >= base ? n - base : -1;
    }
    s->slice_num -= base;
    s->pic_first_slice_num = s->pic_first_slice_num >= base ? s->pic_first_slice_num - base : 0;
}

int32_t need_output(AvcStream* s)
{
    if (avcdec_has_output_candidate(s))
        return AVCDEC_NEED_OUTPUT;
    // No store is free and nothing waits for output: the stream holds more references than
    // the buffer allows. Refuse the slice rather than loop.
    s->header_needed = 1;
    return AVCDEC_FAIL;
}

// Inserts one frame for a frame_num that never arrived: a short-term reference that is not
// output, holding a copy of the latest reference.
void insert_gap_frame(AvcStream* s, int32_t frame_num)
{
    const AvcFrameStore* ref = latest_reference(s);
    AvcFrameStore* fs = s->cur_store;
    AvcSliceHeader gap = *s->header;
    gap.frame_num = frame_num;
    gap.nal_ref_idc = 1;
    gap.nal_unit_type = 1;
    gap.delta_pic_order_cnt[0] = gap.delta_pic_order_cnt[1] = 0;
    gap.delta_pic_order_cnt_bottom = 0;
    if (s->sps.pic_order_cnt_type != 0)
        avcdec_decode_poc(s, &gap);
    s->frame_num = frame_num;
    avcdec_init_picture(s, frame_num);
    if (ref)
        memcpy(fs->memory, ref->memory, size_t(s->dpb->frame_bytes));
    else
        memset(fs->memory, 128, size_t(s->dpb->frame_bytes));
    fs->status = kStatusOutput;
    avcdec_sliding_window(s);
    fs->ref_state = kRefUsed;
    fs->pic.is_ref = 1;
    s->cur_store = nullptr;
    s->cur_pic = nullptr;
    s->prev_ref_frame_num = frame_num;
    s->prev_frame_num = frame_num;
    s->prev_frame_num_offset = s->frame_num_offset;
}

// Sets up the current picture for the slice in s->header once a store was found.
int32_t start_picture(AvcDecoder* dec)
{
    AvcStream* s = dec->stream;
    const AvcSliceHeader* h = s->header;
    if (h->nal_unit_type == 5)
        ++s->epoch;  // everything decoded before an IDR picture is output before it
    s->frame_num = h->frame_num;
    avcdec_decode_poc(s, h);
    avcdec_init_picture(s, h->frame_num);
    s->pic_first_slice_num = s->slice_num;
    s->mbs_decoded = 0;
    s->mbs_in_order = 0;
    s->rows_deblocked = 0;
    if (avcdec_build_slice_group_map(s) != AVCDEC_OK) {
        s->cur_store->status = kStatusOutput;
        s->cur_store = nullptr;
        s->cur_pic = nullptr;
        return AVCDEC_FAIL;
    }
    ++s->pictures_started;
    s->new_picture = 0;
    return AVCDEC_OK;
}

}  // namespace

int32_t avcdec_seq_param_set(AvcHandle* handle, const uint8_t* bytes, int32_t length)
{
    if (!handle)
        return AVCDEC_FAIL;
    if (!handle->decoder) {
        int32_t created = create_decoder(handle);
        if (created != AVCDEC_OK)
            return created;
    }
    AvcDecoder* dec = handle->decoder;
    int32_t type;
    if (begin_nal(dec, bytes, length, &type) != AVCDEC_OK || type != 7)
        return AVCDEC_FAIL;
    int32_t loaded = avcdec_reader_load(handle, dec->reader, bytes + 1, length - 1);
    if (loaded != AVCDEC_OK)
        return loaded;
    return avcdec_parse_sps(dec, dec->reader);
}

int32_t avcdec_get_seq_info(AvcHandle* handle, AvcSeqInfo* info)
{
    if (!handle || !handle->decoder || !handle->decoder->last_sps || !info)
        return AVCDEC_FAIL;
    const AvcSps* sps = handle->decoder->last_sps;
    const int32_t w = (sps->pic_width_in_mbs_minus1 + 1) * 16;
    const int32_t h = (sps->pic_height_in_map_units_minus1 + 1) * 16 * (2 - sps->frame_mbs_only_flag);
    info->width = w;
    info->height = h;
    info->frame_mbs_only_flag = sps->frame_mbs_only_flag;
    const int32_t crop_unit_y = 2 * (2 - sps->frame_mbs_only_flag);
    info->crop_left = 2 * sps->frame_crop_left_offset;
    info->crop_right = w - 2 * sps->frame_crop_right_offset - 1;
    info->crop_top = crop_unit_y * sps->frame_crop_top_offset;
    info->crop_bottom = h - crop_unit_y * sps->frame_crop_bottom_offset - 1;
    info->num_frame_stores =
        avcdec_max_dpb_frames(sps->level_idc, (sps->pic_width_in_mbs_minus1 + 1) * (sps->pic_height_in_map_units_minus1 + 1)) + 1;
    return AVCDEC_OK;
}

int32_t avcdec_pic_param_set(AvcHandle* handle, const uint8_t* bytes, int32_t length)
{
    if (!handle || !handle->decoder)
        return AVCDEC_FAIL;
    AvcDecoder* dec = handle->decoder;
    int32_t type;
    if (begin_nal(dec, bytes, length, &type) != AVCDEC_OK || type != 8)
        return AVCDEC_FAIL;
    int32_t loaded = avcdec_reader_load(handle, dec->reader, bytes + 1, length - 1);
    if (loaded != AVCDEC_OK)
        return loaded;
    return avcdec_parse_pps(dec, dec->stream, dec->reader);
}

int32_t avcdec_sei(AvcHandle* handle, const uint8_t* bytes, int32_t length)
{
    (void)handle;
    (void)bytes;
    (void)length;
    return AVCDEC_OK;
}

int32_t avcdec_decode_slice(AvcHandle* handle, const uint8_t* bytes, int32_t length, int32_t* picture_count)
{
    if (!handle || !handle->decoder)
        return AVCDEC_FAIL;
    AvcDecoder* dec = handle->decoder;
    AvcStream* s = dec->stream;
    AvcBitReader* r = dec->reader;

    if (s->header_needed) {
        int32_t type;
        if (begin_nal(dec, bytes, length, &type) != AVCDEC_OK)
            return AVCDEC_FAIL;
        if (type == 9)
            return AVCDEC_OK;
        if (type != 1 && type != 5)
            return AVCDEC_UNSUPPORTED;
        int32_t loaded = avcdec_reader_load(handle, r, bytes + 1, length - 1);
        if (loaded != AVCDEC_OK)
            return loaded;
        int32_t parsed = avcdec_parse_slice_header(dec, s, r, s->header);
        if (parsed != AVCDEC_OK)
            return parsed;
        if (s->cur_store) {
            s->new_picture = starts_new_picture(s, s->prev_header, s->header, dec) ? 1 : 0;
            // A coded type of 5 or more promises that every slice of the picture has that type.
            // Only a slice of the same picture is held to it: in arbitrary slice order a new
            // picture may start with any of its slices.
            const int32_t promised = s->prev_header->slice_type;
            if (!s->new_picture && promised >= 5 && s->header->slice_type != promised &&
                s->header->slice_type + 5 != promised)
                return AVCDEC_FAIL;
        } else {
            // A slice of the picture that was just completed (a repeated slice) is dropped.
            if (s->pictures_completed > 0 && !starts_new_picture(s, s->prev_header, s->header, dec))
                return AVCDEC_OK;
            s->new_picture = 1;
        }
        s->header_needed = 0;
        s->gap_pending = -1;  // not looked at yet
    }
    AvcSliceHeader* h = s->header;

    if (s->new_picture) {
        if (s->cur_store)
            finish_picture(dec, picture_count);
        const AvcPps* pps = dec->pps[h->pic_parameter_set_id];
        const AvcSps* sps = dec->sps[pps->seq_parameter_set_id];
        const int32_t size = (sps->pic_width_in_mbs_minus1 + 1) * (sps->pic_height_in_map_units_minus1 + 1);
        const bool resize = !s->dpb->num_stores || size != s->buffers_pic_size ||
                            sps->pic_width_in_mbs_minus1 + 1 != s->buffers_width_mbs ||
                            sps->level_idc != s->buffers_level_idc || sps->num_ref_frames != s->buffers_num_ref_frames ||
                            sps->max_dec_frame_buffering != s->sps.max_dec_frame_buffering;
        if (resize && s->dpb->num_stores) {
            if (h->nal_unit_type != 5) {
                s->header_needed = 1;  // a new sequence starts only with an IDR picture
                return AVCDEC_FAIL;
            }
            if (avcdec_has_output_candidate(s))
                return AVCDEC_NEED_OUTPUT;  // hand out the old sequence before its buffers go
        }
        if (avcdec_activate_parameter_sets(dec, s, h) != AVCDEC_OK) {
            s->header_needed = 1;
            return AVCDEC_FAIL;
        }
        // Pictures beyond the stream's reordering depth leave now rather than when the buffer
        // is full: with order count type 2 the output order is the decoding order.
        const int32_t reorder = s->sps.pic_order_cnt_type == 2 ? 0 : s->sps.max_num_reorder_frames;
        if (reorder >= 0 && avcdec_waiting_pictures(s) > reorder)
            return AVCDEC_NEED_OUTPUT;
        if (s->gap_pending < 0) {
            s->gap_pending = 0;
            if (h->nal_unit_type == 5) {
                s->prev_ref_frame_num = 0;
                s->prev_frame_num = 0;
            } else if (s->pictures_started == 0) {
                s->prev_ref_frame_num = (h->frame_num + s->max_frame_num - 1) % s->max_frame_num;
                s->prev_frame_num = s->prev_ref_frame_num;
            } else if (h->frame_num != s->prev_ref_frame_num &&
                       h->frame_num != (s->prev_ref_frame_num + 1) % s->max_frame_num) {
                const int32_t missing = (h->frame_num - s->prev_ref_frame_num - 1 + s->max_frame_num) % s->max_frame_num;
                // Only the last num_ref_frames of them can still be referenced.
                const int32_t keep = s->sps.num_ref_frames > 1 ? s->sps.num_ref_frames : 1;
                s->gap_pending = missing < keep ? missing : keep;
                s->gap_next_frame_num = (h->frame_num - s->gap_pending + s->max_frame_num) % s->max_frame_num;
            }
        }
        while (s->gap_pending > 0) {
            if (avcdec_find_free_store(handle, s) != AVCDEC_OK)
                return need_output(s);
            insert_gap_frame(s, s->gap_next_frame_num);
            s->gap_next_frame_num = (s->gap_next_frame_num + 1) % s->max_frame_num;
            --s->gap_pending;
        }
        if (avcdec_find_free_store(handle, s) != AVCDEC_OK)
            return need_output(s);
        if (start_picture(dec) != AVCDEC_OK) {
            s->header_needed = 1;
            return AVCDEC_FAIL;
        }
    } else {
        // A later slice of the same picture must keep to the picture's geometry.
        const AvcPps* pps = dec->pps[h->pic_parameter_set_id];
        const AvcSps* sps = dec->sps[pps->seq_parameter_set_id];
        if ((sps->pic_width_in_mbs_minus1 + 1) * (sps->pic_height_in_map_units_minus1 + 1) != s->pic_size_in_mbs ||
            sps->pic_width_in_mbs_minus1 + 1 != s->pic_width_in_mbs) {
            s->header_needed = 1;
            return AVCDEC_FAIL;
        }
    }

    // Slice set-up. The picture parameter set is taken again, as the header was read with it.
    s->header_needed = 1;
    memcpy(s->prev_header, h, sizeof *h);
    s->pps = *dec->pps[h->pic_parameter_set_id];
    s->slice_type = h->slice_type % 5;
    s->qpy = avcdec_clip3(0, 51, 26 + s->pps.pic_init_qp_minus26 + h->slice_qp_delta);
    s->qpc = kChromaQpTable[avcdec_clip3(0, 51, s->qpy + s->pps.chroma_qp_index_offset)];
    s->disable_deblocking_filter_idc = h->disable_deblocking_filter_idc;
    s->filter_offset_a = 2 * h->slice_alpha_c0_offset_div2;
    s->filter_offset_b = 2 * h->slice_beta_offset_div2;
    dec->residual_fn = avcdec_residual_block_cavlc;
    if (s->slice_num > kSliceNumRebase)
        rebase_slice_numbers(s);

    int32_t result = avcdec_build_ref_lists(s);
    if (result == AVCDEC_OK)
        result = avcdec_decode_slice_data(dec);
    ++s->slice_num;
    handle->pic_width = s->pic_width_in_samples_l;
    handle->pic_height = s->pic_height_in_samples_l;
    if (handle->hooks.set_coded_size)
        handle->hooks.set_coded_size(handle->hooks.owner, handle->pic_width, handle->pic_height);
    if (s->mbs_decoded >= s->pic_size_in_mbs) {
        finish_picture(dec, picture_count);
        return AVCDEC_PICTURE_DONE;
    }
    // A slice out of order may have completed rows in the middle of a row of its own.
    avcdec_deblock_ready_rows(s);
    return result == AVCDEC_FAIL ? AVCDEC_FAIL : AVCDEC_OK;
}

int32_t avcdec_end_of_stream(AvcHandle* handle, int32_t* picture_count)
{
    if (!handle || !handle->decoder)
        return AVCDEC_OK;
    AvcDecoder* dec = handle->decoder;
    AvcStream* s = dec->stream;
    s->header_needed = 1;
    if (!s->cur_store)
        return AVCDEC_OK;
    finish_picture(dec, picture_count);
    return AVCDEC_PICTURE_DONE;
}

void avcdec_cleanup(AvcHandle* handle)
{
    if (handle)
        destroy_decoder(handle);
}

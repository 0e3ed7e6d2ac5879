// Decoded picture buffer: frame stores, reference marking and output order.
//
// Stores number max(MaxDpbFrames, num_ref_frames) + 1, so after marking at least one store holds
// no reference. Pictures leave by the bumping rule: only when a new picture needs a store, the
// not-yet-output picture of the earliest epoch with the smallest order count goes first.

#include "h264/avc_internal.h"

// Status bit beside kStatusOutput and kStatusUnmarked: the store's memory was never written. It
// is filled when a picture first takes the store, so stores a stream never needs are never
// touched (no page faults, no fill).
constexpr uint32_t kStatusBlank = 4;

constexpr uintptr_t kCacheLine = 64;

// Leaves the AvcDpb itself in place and every pointer cleared, so it can run again or before a new
// allocation. cur_store and cur_pic point into the freed stores and have to go with them.
int32_t avcdec_free_dpb(AvcHandle* handle, AvcStream* stream)
{
    AvcDpb* dpb = stream->dpb;
    if (!dpb)
        return AVCDEC_OK;
    // All kMaxStores slots are visited rather than num_stores, because an allocation that fails
    // part way has filled some slots while num_stores is still 0.
    for (int32_t i = 0; i < kMaxStores; ++i) {
        avcdec_free(handle, dpb->stores[i]);
        dpb->stores[i] = nullptr;
    }
    avcdec_free(handle, dpb->block);
    dpb->block = nullptr;
    // memory is only the aligned address inside block, so it is cleared and not freed.
    dpb->memory = nullptr;
    dpb->num_stores = 0;
    stream->cur_store = nullptr;
    stream->cur_pic = nullptr;
    stream->ref_count0 = 0;
    return AVCDEC_OK;
}

// The old buffer goes first, with any pictures still waiting for output. stream->dpb must exist
// and num_stores must not exceed kMaxStores. num_stores is set last, so after a failure the buffer
// reads as empty.
int32_t avcdec_alloc_dpb(AvcHandle* handle, AvcStream* stream, int32_t num_stores)
{
    avcdec_free_dpb(handle, stream);
    AvcDpb* dpb = stream->dpb;
    const AvcSps& sps = stream->sps;
    const int32_t width = (sps.pic_width_in_mbs_minus1 + 1) * 16;
    const int32_t height = (sps.pic_height_in_map_units_minus1 + 1) * 16;
    // A luma plane plus two chroma planes of a quarter its size: 1920x1088 gives 2088960 * 3 / 2 =
    // 3133440 bytes. The product is taken in 64 bits so that it cannot overflow before it is used
    // as a size.
    const uint64_t frame_bytes = uint64_t(width) * uint64_t(height) * 3 / 2;
    // Every plane starts on a cache line (frame_bytes and the plane sizes are multiples of 64);
    // with a width that is a multiple of 64 every row does too, so vector loads and stores cross
    // lines as seldom as they can.
    dpb->block = static_cast<uint8_t*>(
        avcdec_alloc(handle, frame_bytes * uint64_t(num_stores) + kCacheLine - 1, AVCDEC_MEM_FRAME));
    if (!dpb->block)
        return AVCDEC_NO_MEMORY;
    const uintptr_t start = reinterpret_cast<uintptr_t>(dpb->block);
    // Moves up to the next cache line; the extra 63 bytes of the allocation pay for it. A start 16
    // bytes past a line moves by 48, and the outer modulo turns a move of 64 into 0 when the start
    // is already aligned.
    dpb->memory = dpb->block + ((kCacheLine - start % kCacheLine) % kCacheLine);
    dpb->frame_bytes = int32_t(frame_bytes);
    for (int32_t i = 0; i < num_stores; ++i) {
        AvcFrameStore* fs = static_cast<AvcFrameStore*>(avcdec_alloc(handle, sizeof(AvcFrameStore), AVCDEC_MEM_FRAME_STORE));
        if (!fs) {
            avcdec_free_dpb(handle, stream);
            return AVCDEC_NO_MEMORY;
        }
        memset(fs, 0, sizeof *fs);
        fs->memory = dpb->memory + frame_bytes * uint64_t(i);
        // An empty store counts as already output, otherwise next_output would hand out a picture
        // that was never decoded and store_is_free would refuse the store.
        fs->status = kStatusOutput | kStatusUnmarked | kStatusBlank;
        fs->pic.store_index = uint16_t(i);
        fs->pic.structure = 3;
        fs->pic.width = width;
        fs->pic.height = height;
        fs->pic.pitch = width;
        fs->pic.y = fs->memory;
        fs->pic.u = fs->memory + width * height;
        fs->pic.v = fs->pic.u + width * height / 4;
        dpb->stores[i] = fs;
    }
    dpb->num_stores = num_stores;
    return AVCDEC_OK;
}

// Output and reference use end independently, in either order, and a store can be reused only
// after both. The current store is excluded because its picture is still being decoded.
static bool store_is_free(const AvcStream* stream, const AvcFrameStore* fs)
{
    return fs != stream->cur_store && fs->ref_state == kRefNone && (fs->status & kStatusOutput);
}

// Takes the first free store by index and leaves its old picture data for avcdec_init_picture to
// reset. On AVCDEC_NEED_OUTPUT the current store is unchanged. One output may not be enough before
// the next try, since a picture still used as a reference keeps its store.
int32_t avcdec_find_free_store(AvcHandle* handle, AvcStream* stream)
{
    (void)handle;
    AvcDpb* dpb = stream->dpb;
    for (int32_t i = 0; i < dpb->num_stores; ++i) {
        AvcFrameStore* fs = dpb->stores[i];
        if (store_is_free(stream, fs)) {
            stream->cur_store = fs;
            stream->cur_pic = &fs->pic;
            return AVCDEC_OK;
        }
    }
    return AVCDEC_NEED_OUTPUT;
}

// Compares epoch first, then order count: a picture of epoch 0 with count 40 leaves before one of
// epoch 1 with count 0. This keeps pictures from before a reset of the counts ahead of those after
// it. Returns null when nothing waits.
static AvcFrameStore* next_output(const AvcStream* stream)
{
    const AvcDpb* dpb = stream->dpb;
    AvcFrameStore* best = nullptr;
    for (int32_t i = 0; i < dpb->num_stores; ++i) {
        AvcFrameStore* fs = dpb->stores[i];
        if ((fs->status & kStatusOutput) || fs == stream->cur_store)
            continue;
        if (!best || fs->epoch < best->epoch ||
            (fs->epoch == best->epoch && fs->pic_order_cnt < best->pic_order_cnt))
            best = fs;
    }
    return best;
}

// The picture being decoded is not counted; it starts to wait when avcdec_store_picture clears
// cur_store.
int32_t avcdec_waiting_pictures(const AvcStream* stream)
{
    int32_t n = 0;
    for (int32_t i = 0; i < stream->dpb->num_stores; ++i) {
        const AvcFrameStore* fs = stream->dpb->stores[i];
        if (!(fs->status & kStatusOutput) && fs != stream->cur_store)
            ++n;
    }
    return n;
}

int32_t avcdec_has_output_candidate(const AvcStream* stream)
{
    return stream->dpb && next_output(stream) ? 1 : 0;
}

// Returns 1 when a picture was handed out, else 0. The pointers in out lead into the store itself,
// with no copy, so the samples last only until the store is taken again. With released 0 the
// picture is still a reference: later pictures are predicted from these samples, so they must not
// be changed.
int32_t avcdec_get_output(AvcHandle* handle, int32_t* store_index, int32_t* released, AvcOutputPicture* out)
{
    if (!handle || !handle->decoder)
        return 0;
    AvcStream* stream = handle->decoder->stream;
    if (!stream->dpb || stream->dpb->num_stores == 0)
        return 0;
    AvcFrameStore* fs = next_output(stream);
    if (!fs)
        return 0;
    // Set before the optional results are looked at, so a call with null for all of them still
    // consumes the picture.
    fs->status |= kStatusOutput;
    if (store_index)
        *store_index = fs->pic.store_index;
    if (released)
        *released = fs->ref_state == kRefNone ? 1 : 0;
    if (out) {
        out->memory = fs->memory;
        out->y = fs->pic.y;
        out->u = fs->pic.u;
        out->v = fs->pic.v;
        out->width = fs->pic.width;
        out->height = fs->pic.height;
        out->crop_left = fs->crop_left;
        out->crop_right = fs->crop_right;
        out->crop_top = fs->crop_top;
        out->crop_bottom = fs->crop_bottom;
        out->frame_num = fs->frame_num;
        out->pic_order_cnt = fs->pic_order_cnt;
    }
    return 1;
}

// Needs the store chosen by avcdec_find_free_store and the stream's order count, epoch and picture
// size already set for this picture.
void avcdec_init_picture(AvcStream* stream, int32_t frame_num)
{
    AvcFrameStore* fs = stream->cur_store;
    const AvcSps& sps = stream->sps;
    // A picture's samples start mid grey, so whatever a broken stream leaves undecoded reads
    // the same every time. Later pictures in the store overwrite the earlier ones in full.
    if (fs->status & kStatusBlank)
        memset(fs->memory, 128, size_t(stream->dpb->frame_bytes));
    fs->pic_order_cnt = stream->pic_order_cnt;
    fs->frame_num = frame_num;
    // A starting value only; update_pic_nums works out the wrapped number again once the picture
    // is a reference seen from a later one.
    fs->frame_num_wrap = frame_num;
    fs->long_term_frame_idx = 0;
    // Clears the blank bit, so the grey fill happens once per store, and the output bit, so the
    // picture will wait for output.
    fs->status = 0;
    fs->ref_state = kRefNone;
    fs->long_term_state = kRefNone;
    fs->epoch = stream->epoch;
    fs->pic.is_ref = 0;
    fs->pic.is_long_term = 0;
    fs->pic.pic_num = frame_num;
    fs->pic.long_term_pic_num = 0;
    // The planes are laid out afresh from the stream's size, which must fit the frame_bytes
    // reserved for each store.
    const int32_t width = stream->pic_width_in_samples_l;
    const int32_t height = stream->pic_height_in_samples_l;
    fs->pic.width = width;
    fs->pic.height = height;
    fs->pic.pitch = width;
    fs->pic.y = fs->memory;
    fs->pic.u = fs->memory + width * height;
    fs->pic.v = fs->pic.u + width * height / 4;
    fs->crop_left = 2 * sps.frame_crop_left_offset;
    // Crop offsets count in pairs of luma samples, and the right and bottom edges are inclusive:
    // height 1088 with a bottom offset of 4 gives 1088 - 8 - 1 = 1079 as the last row shown.
    fs->crop_right = width - 2 * sps.frame_crop_right_offset - 1;
    fs->crop_top = 2 * sps.frame_crop_top_offset;
    fs->crop_bottom = height - 2 * sps.frame_crop_bottom_offset - 1;
}

// Ends reference use only. The output bit is untouched, so a picture not yet shown keeps its store
// until it is. The old long-term index may stay, as lookups skip stores that are not long-term.
static void unmark(AvcFrameStore* fs)
{
    fs->ref_state = kRefNone;
    fs->long_term_state = kRefNone;
    fs->pic.is_ref = 0;
    fs->pic.is_long_term = 0;
    fs->status |= kStatusUnmarked;
}

// An index may belong to one picture at a time, so the caller first unmarks another holder of idx.
static void mark_long_term(AvcFrameStore* fs, int32_t idx)
{
    fs->ref_state = kRefUsed;
    fs->long_term_state = kRefUsed;
    fs->pic.is_ref = 1;
    fs->pic.is_long_term = 1;
    fs->long_term_frame_idx = idx;
    fs->pic.long_term_pic_num = idx;
}

// ref_state tells whether the store is a reference at all and long_term_state which kind, so a
// short-term reference needs both checks.
static bool is_short_term(const AvcFrameStore* fs)
{
    return fs->ref_state == kRefUsed && fs->long_term_state == kRefNone;
}

static bool is_long_term(const AvcFrameStore* fs)
{
    return fs->ref_state == kRefUsed && fs->long_term_state == kRefUsed;
}

// PicNum of every short-term reference relative to the current frame_num.
static void update_pic_nums(AvcStream* stream)
{
    AvcDpb* dpb = stream->dpb;
    for (int32_t i = 0; i < dpb->num_stores; ++i) {
        AvcFrameStore* fs = dpb->stores[i];
        if (fs == stream->cur_store)
            continue;
        if (is_short_term(fs)) {
            // A stored frame_num above the current one dates from before the counter wrapped. With
            // max_frame_num 16 and current frame_num 2, a stored 15 becomes -1 and a stored 1
            // stays 1, so older pictures sort lower.
            fs->frame_num_wrap = fs->frame_num > stream->frame_num ? fs->frame_num - stream->max_frame_num : fs->frame_num;
            fs->pic.pic_num = fs->frame_num_wrap;
        } else if (is_long_term(fs)) {
            fs->pic.long_term_pic_num = fs->long_term_frame_idx;
        }
    }
}

// Relies on frame_num_wrap, so update_pic_nums must have run for the current frame_num. Returns
// null when all other references are long-term.
static AvcFrameStore* oldest_short_term(AvcStream* stream)
{
    AvcDpb* dpb = stream->dpb;
    AvcFrameStore* oldest = nullptr;
    for (int32_t i = 0; i < dpb->num_stores; ++i) {
        AvcFrameStore* fs = dpb->stores[i];
        if (fs != stream->cur_store && is_short_term(fs) && (!oldest || fs->frame_num_wrap < oldest->frame_num_wrap))
            oldest = fs;
    }
    return oldest;
}

static int32_t count_references(const AvcStream* stream, bool include_current)
{
    int32_t n = 0;
    for (int32_t i = 0; i < stream->dpb->num_stores; ++i) {
        const AvcFrameStore* fs = stream->dpb->stores[i];
        if (fs->ref_state == kRefUsed && (include_current || fs != stream->cur_store))
            ++n;
    }
    return n;
}

// At least one reference is allowed even if the stream declares 0, unless the number of stores
// forbids it.
static int32_t max_references(const AvcStream* stream)
{
    int32_t n = stream->sps.num_ref_frames > 1 ? stream->sps.num_ref_frames : 1;
    // Never more references than stores less the one a new picture needs.
    return n < stream->dpb->num_stores - 1 ? n : stream->dpb->num_stores - 1;
}

// Runs before the current picture is marked, and the test with >= leaves room for it: with a limit
// of 4 and 4 references held, one is dropped and 3 remain. Fails when only long-term references
// are left to drop, since those are never removed here.
int32_t avcdec_sliding_window(AvcStream* stream)
{
    update_pic_nums(stream);
    while (count_references(stream, false) >= max_references(stream)) {
        AvcFrameStore* oldest = oldest_short_term(stream);
        if (!oldest)
            return AVCDEC_FAIL;
        unmark(oldest);
    }
    return AVCDEC_OK;
}

// Pictures still waiting for output stay in line, because unmark does not touch their output bit.
void avcdec_flush_all_references(AvcStream* stream)
{
    for (int32_t i = 0; i < stream->dpb->num_stores; ++i) {
        AvcFrameStore* fs = stream->dpb->stores[i];
        if (fs != stream->cur_store)
            unmark(fs);
    }
}

// Compares with pic_num as update_pic_nums last set it, so that must run first.
static AvcFrameStore* find_short_by_pic_num(AvcStream* stream, int32_t pic_num)
{
    for (int32_t i = 0; i < stream->dpb->num_stores; ++i) {
        AvcFrameStore* fs = stream->dpb->stores[i];
        if (fs != stream->cur_store && is_short_term(fs) && fs->pic.pic_num == pic_num)
            return fs;
    }
    return nullptr;
}

static AvcFrameStore* find_long_by_idx(AvcStream* stream, int32_t idx)
{
    for (int32_t i = 0; i < stream->dpb->num_stores; ++i) {
        AvcFrameStore* fs = stream->dpb->stores[i];
        if (fs != stream->cur_store && is_long_term(fs) && fs->long_term_frame_idx == idx)
            return fs;
    }
    return nullptr;
}

// Memory management control operations; returns 1 when the current picture became long-term.
static int32_t adaptive_marking(AvcStream* stream, const AvcSliceHeader* h)
{
    AvcFrameStore* cur = stream->cur_store;
    // Whole frames are numbered by frame_num itself. The operations run in stream order, and each
    // sees the marks left by those before it.
    const int32_t curr_pic_num = stream->frame_num;
    int32_t current_long = 0;
    update_pic_nums(stream);
    for (int32_t i = 0; i < h->num_mmco; ++i) {
        const int32_t op = h->memory_management_control_operation[i];
        switch (op) {
        case 1: {
            // With frame_num 7 and a coded difference of 1, the target is 7 - 2 = 5. The result
            // may be negative and then matches a wrapped number. An operation that names no
            // short-term picture is skipped.
            AvcFrameStore* fs = find_short_by_pic_num(stream, curr_pic_num - (h->difference_of_pic_nums_minus1[i] + 1));
            if (fs)
                unmark(fs);
            break;
        }
        case 2: {
            // For whole frames the long-term picture number equals the long-term index, so the
            // lookup by index serves here.
            AvcFrameStore* fs = find_long_by_idx(stream, h->long_term_pic_num[i]);
            if (fs)
                unmark(fs);
            break;
        }
        case 3: {
            const int32_t idx = h->long_term_frame_idx[i];
            if (idx > stream->max_long_term_frame_idx)
                break;  // no such index may be assigned
            AvcFrameStore* fs = find_short_by_pic_num(stream, curr_pic_num - (h->difference_of_pic_nums_minus1[i] + 1));
            if (!fs)
                break;
            // The earlier holder is looked up before fs takes the index; afterwards two stores
            // would match it.
            AvcFrameStore* holder = find_long_by_idx(stream, idx);
            if (holder && holder != fs)
                unmark(holder);
            mark_long_term(fs, idx);
            break;
        }
        case 4: {
            // A coded 0 gives -1, which allows no index at all and so unmarks every long-term
            // reference in the other stores.
            stream->max_long_term_frame_idx = h->max_long_term_frame_idx_plus1[i] - 1;
            for (int32_t s = 0; s < stream->dpb->num_stores; ++s) {
                AvcFrameStore* fs = stream->dpb->stores[s];
                if (fs != cur && is_long_term(fs) && fs->long_term_frame_idx > stream->max_long_term_frame_idx)
                    unmark(fs);
            }
            break;
        }
        // Only the references are dropped here. The reset of order count, frame_num and epoch
        // waits for avcdec_store_picture, as later operations may still mark the current picture.
        case 5:
            avcdec_flush_all_references(stream);
            stream->max_long_term_frame_idx = -1;
            stream->last_had_mmco5 = 1;
            break;
        case 6: {
            const int32_t idx = h->long_term_frame_idx[i];
            if (idx > stream->max_long_term_frame_idx)
                break;
            AvcFrameStore* holder = find_long_by_idx(stream, idx);
            if (holder)
                unmark(holder);
            mark_long_term(cur, idx);
            // Tells avcdec_store_picture not to mark the picture again as short-term.
            current_long = 1;
            break;
        }
        default:
            break;
        }
    }
    return current_long;
}

// Last step for a picture, after avcdec_find_free_store, avcdec_init_picture and decoding.
// AVCDEC_FAIL reports trouble with the references, but the picture is still finished and can be
// output.
int32_t avcdec_store_picture(AvcHandle* handle, AvcStream* stream)
{
    (void)handle;
    AvcFrameStore* cur = stream->cur_store;
    const AvcSliceHeader* h = stream->header;
    int32_t result = AVCDEC_OK;
    stream->last_had_mmco5 = 0;
    if (h->nal_unit_type == 5) {
        avcdec_flush_all_references(stream);
        if (h->no_output_of_prior_pics_flag) {
            for (int32_t i = 0; i < stream->dpb->num_stores; ++i) {
                AvcFrameStore* fs = stream->dpb->stores[i];
                if (fs != cur)
                    fs->status |= kStatusOutput;  // dropped unseen
            }
        }
        // An IDR picture is kept either as long-term with index 0, the only index then allowed, or
        // as short-term with no long-term index allowed.
        if (h->long_term_reference_flag) {
            mark_long_term(cur, 0);
            stream->max_long_term_frame_idx = 0;
        } else {
            cur->ref_state = kRefUsed;
            cur->pic.is_ref = 1;
            stream->max_long_term_frame_idx = -1;
        }
    } else if (h->nal_ref_idc != 0) {
        int32_t current_long = 0;
        if (h->adaptive_ref_pic_marking_mode_flag)
            current_long = adaptive_marking(stream, h);
        else if (avcdec_sliding_window(stream) != AVCDEC_OK)
            result = AVCDEC_FAIL;
        if (!current_long) {
            cur->ref_state = kRefUsed;
            cur->long_term_state = kRefNone;
            cur->pic.is_ref = 1;
            cur->pic.is_long_term = 0;
        }
        // A stream that keeps more references than it declared: drop the oldest short-term
        // ones, and never a long-term one; failing that the current picture is not kept.
        update_pic_nums(stream);
        // The current picture is counted now, so the test is > where the sliding window used >=.
        // With a limit of 4, four others plus this one make 5 and one is dropped.
        while (count_references(stream, true) > max_references(stream)) {
            AvcFrameStore* oldest = oldest_short_term(stream);
            if (oldest) {
                unmark(oldest);
                continue;
            }
            unmark(cur);
            result = AVCDEC_FAIL;
            break;
        }
        // The reset comes after all marking, which still needed the old frame_num. The new epoch
        // makes earlier pictures leave first although their order counts may be larger.
        if (stream->last_had_mmco5) {
            // The picture now starts a new output epoch with order count 0 relative to itself.
            stream->epoch++;
            cur->epoch = stream->epoch;
            const int32_t temp = stream->pic_order_cnt;
            // Both field counts move by the same amount, so their distance stays: a top of 12 and
            // a bottom of 13 with order count 12 become 0 and 1.
            stream->top_field_order_cnt -= temp;
            stream->bottom_field_order_cnt -= temp;
            stream->pic_order_cnt = 0;
            cur->pic_order_cnt = 0;
            cur->frame_num = 0;
            cur->frame_num_wrap = 0;
        }
    } else {
        cur->ref_state = kRefNone;
        cur->long_term_state = kRefNone;
    }
    // From here on the store is no longer skipped as current: its picture can be output and, once
    // it is no reference, the store reused.
    stream->cur_store = nullptr;
    stream->cur_pic = nullptr;
    return result;
}

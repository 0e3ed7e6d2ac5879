// Reference picture list of a P slice: initial order and reordering commands.

#include "h264/avc_internal.h"

namespace {

// Insertion sort: the lists hold at most 16 pictures.
template <typename Less>
void sort_pictures(AvcPicture** list, int32_t n, Less less)
{
    // The comparison is strict, so pictures that compare equal keep the order in which they were
    // collected.
    for (int32_t i = 1; i < n; ++i) {
        AvcPicture* p = list[i];
        int32_t j = i;
        while (j > 0 && less(p, list[j - 1])) {
            list[j] = list[j - 1];
            --j;
        }
        list[j] = p;
    }
}

// Builds the default P list: short-term pictures from the highest pic_num down, then long-term
// ones from the lowest long_term_pic_num up, then nulls to the end. It also refreshes the numbers
// stored in the pictures, which find_short and find_long compare against later.
void avcdec_init_ref_lists(AvcStream* stream)
{
    AvcDpb* dpb = stream->dpb;
    AvcPicture* shorts[kMaxStores];
    AvcPicture* longs[kMaxStores];
    int32_t ns = 0, nl = 0;
    for (int32_t i = 0; i < dpb->num_stores; ++i) {
        AvcFrameStore* fs = dpb->stores[i];
        if (fs == stream->cur_store || fs->ref_state != kRefUsed)
            continue;
        if (fs->long_term_state == kRefUsed) {
            fs->pic.long_term_pic_num = fs->long_term_frame_idx;
            longs[nl++] = &fs->pic;
        } else {
            // A stored frame_num above the current one dates from before the counter wrapped, so
            // it becomes negative and sorts behind newer pictures. With max_frame_num 16 and
            // current frame_num 2, a stored 15 becomes -1 and follows 1 and 0.
            fs->frame_num_wrap = fs->frame_num > stream->frame_num ? fs->frame_num - stream->max_frame_num : fs->frame_num;
            fs->pic.pic_num = fs->frame_num_wrap;
            shorts[ns++] = &fs->pic;
        }
    }
    sort_pictures(shorts, ns, [](const AvcPicture* a, const AvcPicture* b) { return a->pic_num > b->pic_num; });
    sort_pictures(longs, nl, [](const AvcPicture* a, const AvcPicture* b) { return a->long_term_pic_num < b->long_term_pic_num; });
    int32_t n = 0;
    for (int32_t i = 0; i < ns; ++i)
        stream->ref_list0[n++] = shorts[i];
    for (int32_t i = 0; i < nl; ++i)
        stream->ref_list0[n++] = longs[i];
    for (int32_t i = n; i < kMaxRefList; ++i)
        stream->ref_list0[i] = nullptr;
    stream->ref_count0 = n;
}

// Relies on the pic_num values set by avcdec_init_ref_lists for the current picture. The current
// store is skipped because that pass gives it no number. Returns null when nothing matches.
AvcPicture* find_short(AvcStream* stream, int32_t pic_num)
{
    for (int32_t i = 0; i < stream->dpb->num_stores; ++i) {
        AvcFrameStore* fs = stream->dpb->stores[i];
        if (fs != stream->cur_store && fs->ref_state == kRefUsed && fs->long_term_state == kRefNone &&
            fs->pic.pic_num == pic_num)
            return &fs->pic;
    }
    return nullptr;
}

AvcPicture* find_long(AvcStream* stream, int32_t long_term_pic_num)
{
    for (int32_t i = 0; i < stream->dpb->num_stores; ++i) {
        AvcFrameStore* fs = stream->dpb->stores[i];
        if (fs != stream->cur_store && fs->ref_state == kRefUsed && fs->long_term_state == kRefUsed &&
            fs->pic.long_term_pic_num == long_term_pic_num)
            return &fs->pic;
    }
    return nullptr;
}

// Applies the commands in order, each putting one picture at the next index and pushing the rest
// back. It works on num_active + 1 entries, so the list needs room for one more than num_active. A
// failure part way leaves the list partly reordered.
int32_t avcdec_reorder_ref_list(AvcStream* stream, const AvcSliceHeader* h, int32_t num_active)
{
    const int32_t max_pic_num = stream->max_frame_num;
    const int32_t curr_pic_num = stream->frame_num;
    // The prediction carries from one short-term command to the next; long-term commands leave it
    // alone.
    int32_t pred = curr_pic_num;
    int32_t ref_idx = 0;
    AvcPicture** list = stream->ref_list0;
    for (int32_t c = 0; c < h->num_reorder_commands; ++c) {
        const int32_t idc = h->reordering_of_pic_nums_idc[c];
        if (idc == 3)
            break;
        if (ref_idx >= num_active)
            return AVCDEC_FAIL;
        AvcPicture* pic;
        bool long_term;
        int32_t num;
        if (idc == 0 || idc == 1) {
            const int32_t diff = h->abs_diff_pic_num_minus1[c] + 1;
            int32_t no_wrap;
            if (idc == 0) {
                no_wrap = pred - diff;
                // With max_pic_num 16 and pred 2, a difference of 5 gives -3, which wraps to 13.
                // Being above the current number 2, it is then looked up as -3, the value
                // avcdec_init_ref_lists gave to frame_num 13.
                if (no_wrap < 0)
                    no_wrap += max_pic_num;
            } else {
                no_wrap = pred + diff;
                if (no_wrap >= max_pic_num)
                    no_wrap -= max_pic_num;
            }
            pred = no_wrap;
            num = no_wrap > curr_pic_num ? no_wrap - max_pic_num : no_wrap;
            pic = find_short(stream, num);
            long_term = false;
        } else if (idc == 2) {
            num = h->long_term_pic_num_reorder[c];
            pic = find_long(stream, num);
            long_term = true;
        } else {
            return AVCDEC_FAIL;
        }
        if (!pic)
            return AVCDEC_FAIL;  // the stream names a picture that is not held
        // The extra entry catches the last picture, so nothing is lost before the duplicate is
        // removed. For A B C with C named first, the shift and insertion give C A B C, and the
        // compaction below leaves C A B.
        for (int32_t i = num_active; i > ref_idx; --i)
            list[i] = list[i - 1];
        list[ref_idx++] = pic;
        int32_t n = ref_idx;
        // Compacts in place: n never passes i, so no entry is overwritten before it is read.
        // Entries before ref_idx are not searched, so a picture placed by an earlier command stays
        // there even if it is named again.
        for (int32_t i = ref_idx; i <= num_active; ++i) {
            AvcPicture* p = list[i];
            if (!p)
                continue;
            // The long-term flag is compared as well, since a short-term and a long-term picture
            // may carry the same number.
            const bool same = long_term ? (p->is_long_term && p->long_term_pic_num == num)
                                        : (!p->is_long_term && p->pic_num == num);
            if (!same)
                list[n++] = p;
        }
        for (int32_t i = n; i <= num_active; ++i)
            list[i] = nullptr;
    }
    // Drops whatever still sits past the active length, also when the loop ran no command.
    list[num_active] = nullptr;
    return AVCDEC_OK;
}

}  // namespace

// Runs per slice and leaves ref_list0 with ref_count0 usable entries followed by nulls. A
// slice_type other than 0 succeeds with an empty list, while a P slice without a usable first
// entry fails.
int32_t avcdec_build_ref_lists(AvcStream* stream)
{
    for (int32_t i = 0; i < kMaxRefList; ++i)
        stream->ref_list0[i] = nullptr;
    stream->ref_count0 = 0;
    if (stream->slice_type != 0)
        return AVCDEC_OK;
    const AvcSliceHeader* h = stream->header;
    // The default order is worked out once per picture and saved before reordering, which edits
    // ref_list0 in place. Later slices of the picture start from that copy, not from the previous
    // slice's reordered list.
    if (stream->initial_list_picture != stream->pictures_started) {
        avcdec_init_ref_lists(stream);
        memcpy(stream->initial_list0, stream->ref_list0, sizeof stream->ref_list0);
        stream->initial_count0 = stream->ref_count0;
        stream->initial_list_picture = stream->pictures_started;
    } else {
        memcpy(stream->ref_list0, stream->initial_list0, sizeof stream->ref_list0);
        stream->ref_count0 = stream->initial_count0;
    }
    const int32_t num_active = h->num_ref_idx_l0_active_minus1 + 1;
    if (h->ref_pic_list_reordering_flag_l0 && avcdec_reorder_ref_list(stream, h, num_active) != AVCDEC_OK)
        return AVCDEC_FAIL;
    // Count the leading entries that hold a picture; a macroblock referring past them is refused.
    int32_t n = 0;
    // Stops at the first null or at num_active, so the default list is also cut to the active
    // length here.
    while (n < num_active && stream->ref_list0[n])
        ++n;
    for (int32_t i = n; i < kMaxRefList; ++i)
        stream->ref_list0[i] = nullptr;
    stream->ref_count0 = n;
    return n > 0 ? AVCDEC_OK : AVCDEC_FAIL;
}

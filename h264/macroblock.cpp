// Slice data and the macroblock layer: macroblock types, prediction data, coded block pattern
// and QP changes; hands the residual and the reconstruction on.

#include "h264/avc_internal.h"
#include "h264/cavlc_tables.h"

namespace {

void avcdec_set_intra_mb_type(AvcMacroblock* mb, int32_t mb_type)
{
    mb->is_intra = 1;
    if (mb_type == 0) {
        mb->mb_mode = kMbI4x4;
    } else if (mb_type == 25) {
        mb->mb_mode = kMbIPCM;
    } else {
        mb->mb_mode = kMbI16x16;
        // For mb_type 18: 17 % 4 gives mode 1, (17 / 4) % 3 gives chroma pattern 1, and 18 >= 13
        // sets all four luma bits, so cbp is 0x1F.
        mb->intra16x16_pred_mode = (mb_type - 1) % 4;
        mb->cbp = (((mb_type - 1) / 4) % 3) << 4 | (mb_type >= 13 ? 15 : 0);
    }
    for (int32_t i = 0; i < 4; ++i) {
        mb->ref_idx[i] = -1;
        mb->ref_store[i] = -1;
    }
    memset(mb->mv, 0, sizeof mb->mv);
}

// mb_type indexes the table unchecked, so the caller must keep it in 0..4.
void avcdec_set_p_mb_type(AvcMacroblock* mb, int32_t mb_type)
{
    static const int32_t kModes[5] = {kMbP16x16, kMbP16x8, kMbP8x16, kMbP8x8, kMbP8x8Ref0};
    mb->is_intra = 0;
    mb->mb_mode = kModes[mb_type];
}

// Writes ref only on success. A list of one entry has no index in the stream, so no bits are
// consumed for it.
int32_t read_ref_idx(AvcStream* s, AvcBitReader* r, int32_t& ref)
{
    const int32_t max = s->header->num_ref_idx_l0_active_minus1;
    if (max == 0) {
        ref = 0;
        return AVCDEC_OK;
    }
    uint32_t v = avcdec_read_te(r, max);
    // The unsigned comparison comes first, so a huge value is refused before the cast could turn
    // it negative.
    if (v > uint32_t(max) || int32_t(v) >= s->ref_count0)
        return AVCDEC_FAIL;  // beyond the list, or an entry that holds no picture
    ref = int32_t(v);
    return AVCDEC_OK;
}

// mvd components beyond the vector range of any level are refused.
int32_t read_mvd(AvcBitReader* r, int16_t* mvd)
{
    const int32_t x = avcdec_read_se(r);
    const int32_t y = avcdec_read_se(r);
    // These bounds also fit int16_t, so the narrowing below keeps the value.
    if (x < -16384 || x > 16383 || y < -16384 || y > 16383)
        return AVCDEC_FAIL;
    mvd[0] = int16_t(x);
    mvd[1] = int16_t(y);
    return AVCDEC_OK;
}

// The stream holds the reference indices of both partitions before the first vector difference,
// hence separate loops. Differences stay in s->mvd by partition; no vector is predicted here.
int32_t avcdec_read_mb_pred_inter(AvcStream* s, AvcMacroblock* mb, AvcBitReader* r)
{
    const int32_t parts = mb->mb_mode == kMbP16x16 ? 1 : 2;
    int32_t ref[2] = {0, 0};
    for (int32_t p = 0; p < parts; ++p)
        if (read_ref_idx(s, r, ref[p]) != AVCDEC_OK)
            return AVCDEC_FAIL;
    // Spreads partition indices over the four 8x8 quarters: 16x8 gives quarters 0 and 1 to
    // partition 0, while 8x16 gives it quarters 0 and 2.
    for (int32_t b8 = 0; b8 < 4; ++b8) {
        int32_t p = 0;
        if (mb->mb_mode == kMbP16x8)
            p = b8 >> 1;
        else if (mb->mb_mode == kMbP8x16)
            p = b8 & 1;
        mb->ref_idx[b8] = int8_t(ref[p]);
    }
    for (int32_t p = 0; p < parts; ++p)
        if (read_mvd(r, s->mvd[p]) != AVCDEC_OK)
            return AVCDEC_FAIL;
    return AVCDEC_OK;
}

// Reads in stream order: four sub-types, then four references, then every vector difference. The
// differences are packed in s->mvd without gaps, so finding those of a quarter means adding up the
// counts of the quarters before it.
int32_t avcdec_read_sub_mb_pred(AvcStream* s, AvcMacroblock* mb, AvcBitReader* r)
{
    int32_t count = 0;
    for (int32_t b8 = 0; b8 < 4; ++b8) {
        uint32_t t = avcdec_read_ue(r);
        if (t > 3)
            return AVCDEC_FAIL;
        mb->sub_mb_type[b8] = int8_t(t);
        // Type 0 has one vector, types 1 and 2 have two, type 3 has four: types 0, 1, 3, 2 give 9,
        // and the maximum is 16.
        count += t == 0 ? 1 : (t == 3 ? 4 : 2);
    }
    for (int32_t b8 = 0; b8 < 4; ++b8) {
        int32_t ref = 0;
        if (mb->mb_mode != kMbP8x8Ref0 && read_ref_idx(s, r, ref) != AVCDEC_OK)
            return AVCDEC_FAIL;
        mb->ref_idx[b8] = int8_t(ref);
    }
    for (int32_t k = 0; k < count; ++k)
        if (read_mvd(r, s->mvd[k]) != AVCDEC_OK)
            return AVCDEC_FAIL;
    return AVCDEC_OK;
}

// Each mode is predicted from the blocks to the left and above, taken from this macroblock or from
// the edge of a neighbour. Modes are stored in raster order although they are read in 8x8 quarter
// order.
int32_t avcdec_read_intra4x4_modes(AvcStream* s, AvcMacroblock* mb, AvcBitReader* r)
{
    for (int32_t i = 0; i < 16; ++i) {
        // Block 6 lands at bx 2, by 1. In this order the left and upper blocks inside the
        // macroblock have been read before they are needed.
        const int32_t bx = ((i >> 2) & 1) * 2 + (i & 1);
        const int32_t by = (i >> 3) * 2 + ((i >> 1) & 1);
        int32_t mode_a, mode_b;
        // One unusable neighbour forces the prediction to 2 even if the other has mode 0. A usable
        // neighbour that is not 4x4 merely counts as mode 2, and the minimum still applies.
        bool dc_only = false;
        if (bx > 0)
            mode_a = mb->intra4x4_pred_mode[by * 4 + bx - 1];
        else if (s->intra_avail_a)
            mode_a = s->mb_a->mb_mode == kMbI4x4 ? s->mb_a->intra4x4_pred_mode[by * 4 + 3] : 2;
        else
            dc_only = true, mode_a = 2;
        if (by > 0)
            mode_b = mb->intra4x4_pred_mode[(by - 1) * 4 + bx];
        else if (s->intra_avail_b)
            mode_b = s->mb_b->mb_mode == kMbI4x4 ? s->mb_b->intra4x4_pred_mode[12 + bx] : 2;
        else
            dc_only = true, mode_b = 2;
        const int32_t predicted = dc_only ? 2 : (mode_a < mode_b ? mode_a : mode_b);
        int32_t mode;
        if (avcdec_read_bit(r)) {
            mode = predicted;
        } else {
            const int32_t rem = int32_t(avcdec_read_bits(r, 3));
            // The predicted mode has its own flag, so the 3-bit code skips it: with 4 predicted, 3
            // stays 3, 4 becomes 5 and 7 becomes 8.
            mode = rem < predicted ? rem : rem + 1;
        }
        mb->intra4x4_pred_mode[by * 4 + bx] = int8_t(mode);
    }
    return AVCDEC_OK;
}

// Writes the samples straight into the current picture, so no reconstruction follows. Running out
// of data is tested only at the end, when the samples are already written.
int32_t avcdec_read_pcm(AvcStream* s, AvcMacroblock* mb, AvcBitReader* r)
{
    avcdec_byte_align(r);
    AvcPicture* pic = s->cur_pic;
    const int32_t pitch = pic->pitch, cpitch = pitch / 2;
    uint8_t* y = pic->y + s->mb_y * 16 * pitch + s->mb_x * 16;
    for (int32_t j = 0; j < 16; ++j)
        for (int32_t i = 0; i < 16; ++i)
            y[j * pitch + i] = uint8_t(avcdec_read_bits(r, 8));
    const int32_t coff = s->mb_y * 8 * cpitch + s->mb_x * 8;
    uint8_t* planes[2] = {pic->u + coff, pic->v + coff};
    for (uint8_t* plane : planes)
        for (int32_t j = 0; j < 8; ++j)
            for (int32_t i = 0; i < 8; ++i)
                plane[j * cpitch + i] = uint8_t(avcdec_read_bits(r, 8));
    // Only the macroblock record gets QP 0. s->qpy keeps its value, and the next QP delta is
    // applied to that.
    mb->qpy = 0;
    mb->qpc = kChromaQpTable[avcdec_clip3(0, 51, s->pps.chroma_qp_index_offset)];
    mb->cbp = 0x2F;
    // Every block counts as full, so later blocks that look at these counts see 16.
    memset(mb->total_coeff, 16, sizeof mb->total_coeff);
    mb->coded_luma = 0xFFFF;
    return avcdec_reader_overrun(r) ? AVCDEC_FAIL : AVCDEC_OK;
}

// Fills the record of a macroblock that has no syntax of its own; the QP set by begin_macroblock
// stays in force.
void set_skip(AvcStream* s, AvcMacroblock* mb)
{
    mb->mb_mode = kMbPSkip;
    mb->is_intra = 0;
    mb->cbp = 0;
    const int8_t store = s->ref_list0[0] ? int8_t(s->ref_list0[0]->store_index) : int8_t(-1);
    for (int32_t i = 0; i < 4; ++i) {
        mb->ref_idx[i] = 0;
        mb->ref_store[i] = store;
        mb->sub_mb_type[i] = 0;
    }
    memset(mb->total_coeff, 0, sizeof mb->total_coeff);
    mb->coded_luma = 0;
    s->coded_mask = 0;
}

// The macroblock address with its column and row. Slices mostly go on in raster order, and
// then the next position needs no division.
struct MbPosition {
    // Starting at -1 would make address 0 look like the next one in sequence and put it in column
    // 1; -2 forces the division on the first move.
    int32_t addr = -2, x = 0, y = 0;
};

void move_to(const AvcStream* s, MbPosition& p, int32_t addr)
{
    const int32_t w = s->pic_width_in_mbs;
    if (addr == p.addr + 1) {
        if (++p.x == w) {
            p.x = 0;
            ++p.y;
        }
    } else {
        p.x = addr % w;
        p.y = addr / w;
    }
    p.addr = addr;
}

// A neighbour counts only if it carries the current slice number, which rules out other slices and
// records left from earlier pictures.
void set_neighbours_at(AvcStream* s, int32_t addr, int32_t x, int32_t y)
{
    const int32_t w = s->pic_width_in_mbs;
    const int32_t slice = s->slice_num;
    AvcMacroblock* mbs = s->mbs;
    auto same = [&](int32_t a) -> AvcMacroblock* { return mbs[a].slice_num == slice ? &mbs[a] : nullptr; };
    // The column tests matter because addresses wrap: addr - 1 in column 0 is the end of the row
    // above, and addr - w + 1 in the last column is the start of this row.
    s->mb_a = x > 0 ? same(addr - 1) : nullptr;
    s->mb_b = y > 0 ? same(addr - w) : nullptr;
    s->mb_c = (y > 0 && x < w - 1) ? same(addr - w + 1) : nullptr;
    s->mb_d = (y > 0 && x > 0) ? same(addr - w - 1) : nullptr;
    // With constrained prediction an inter neighbour is barred as an intra source, but its mb_a to
    // mb_d pointer stays set for other uses.
    const bool constrained = s->pps.constrained_intra_pred_flag != 0;
    s->intra_avail_a = s->mb_a && (!constrained || s->mb_a->is_intra);
    s->intra_avail_b = s->mb_b && (!constrained || s->mb_b->is_intra);
    s->intra_avail_c = s->mb_c && (!constrained || s->mb_c->is_intra);
    s->intra_avail_d = s->mb_d && (!constrained || s->mb_d->is_intra);
}

// Starts the macroblock at `p` in the current slice: position, neighbours, slice bookkeeping.
void begin_macroblock(AvcStream* s, const MbPosition& p)
{
    const int32_t addr = p.addr;
    AvcMacroblock* mb = &s->mbs[addr];
    // The records of this picture were last touched a picture ago: fetch the one after next.
    if (addr + 2 < s->mbs_allocated) {
        const char* ahead = reinterpret_cast<const char*>(mb + 2);
        __builtin_prefetch(ahead, 1);
        __builtin_prefetch(ahead + 64, 1);
        __builtin_prefetch(ahead + sizeof(AvcMacroblock) - 1, 1);
    }
    s->curr_mb_addr = addr;
    s->cur_mb = mb;
    s->mb_x = p.x;
    s->mb_y = p.y;
    // Must precede the new stamp below. A macroblock sent twice in one picture is counted once.
    if (mb->slice_num < s->pic_first_slice_num)
        ++s->mbs_decoded;  // first time in this picture
    mb->slice_num = s->slice_num;
    // QP carries over from the preceding macroblock; a coded delta replaces it later.
    mb->qpy = s->qpy;
    mb->qpc = s->qpc;
    mb->filter_idc = int8_t(s->disable_deblocking_filter_idc);
    mb->filter_offset_a = int8_t(s->filter_offset_a);
    mb->filter_offset_b = int8_t(s->filter_offset_b);
    set_neighbours_at(s, addr, p.x, p.y);
}

int32_t decode_skip(AvcStream* s)
{
    set_skip(s, s->cur_mb);
    return avcdec_reconstruct_skip_mb(s);
}

// Parses the current macroblock and reconstructs it; begin_macroblock must have run first. The
// fields are read strictly in stream order, as each decides which ones follow.
int32_t avcdec_decode_macroblock(AvcDecoder* dec)
{
    AvcStream* s = dec->stream;
    AvcBitReader* r = dec->reader;
    AvcMacroblock* mb = s->cur_mb;
    uint32_t mb_type = avcdec_read_ue(r);
    mb->cbp = 0;
    if (s->slice_type == 0) {
        // A P slice has 5 inter types followed by the 26 intra ones, hence 30 as the last.
        if (mb_type > 30)
            return AVCDEC_FAIL;
        if (mb_type < 5)
            avcdec_set_p_mb_type(mb, int32_t(mb_type));
        else
            avcdec_set_intra_mb_type(mb, int32_t(mb_type) - 5);
    } else {
        if (mb_type > 25)
            return AVCDEC_FAIL;
        avcdec_set_intra_mb_type(mb, int32_t(mb_type));
    }
    if (mb->mb_mode == kMbIPCM) {
        s->coded_mask = 0;
        return avcdec_read_pcm(s, mb, r);
    }
    if (mb->is_intra) {
        if (mb->mb_mode == kMbI4x4 && avcdec_read_intra4x4_modes(s, mb, r) != AVCDEC_OK)
            return AVCDEC_FAIL;
        uint32_t chroma_mode = avcdec_read_ue(r);
        if (chroma_mode > 3)
            return AVCDEC_FAIL;
        mb->intra_chroma_pred_mode = int32_t(chroma_mode);
    } else if (mb->mb_mode == kMbP8x8 || mb->mb_mode == kMbP8x8Ref0) {
        if (avcdec_read_sub_mb_pred(s, mb, r) != AVCDEC_OK)
            return AVCDEC_FAIL;
    } else if (avcdec_read_mb_pred_inter(s, mb, r) != AVCDEC_OK) {
        return AVCDEC_FAIL;
    }
    // ref_idx has meaning only within this slice's list, so the store index of the picture is
    // recorded beside it.
    if (!mb->is_intra)
        for (int32_t i = 0; i < 4; ++i)
            mb->ref_store[i] = int8_t(s->ref_list0[mb->ref_idx[i]]->store_index);
    if (mb->mb_mode != kMbI16x16) {
        uint32_t code = avcdec_read_ue(r);
        if (code > 47)
            return AVCDEC_FAIL;
        mb->cbp = mb->mb_mode == kMbI4x4 ? kCbpIntra[code] : kCbpInter[code];
    }
    // A 16x16 intra macroblock carries a QP delta and luma DC coefficients even when its pattern
    // is 0.
    if (mb->cbp != 0 || mb->mb_mode == kMbI16x16) {
        const int32_t delta = avcdec_read_se(r);
        if (delta < -26 || delta > 25)
            return AVCDEC_FAIL;
        if (delta) {
            // QP wraps modulo 52: 50 with delta 5 gives 3, and 3 with delta -10 gives 45. Adding
            // 52 keeps the operand of % from going negative.
            s->qpy = (s->qpy + delta + 52) % 52;
            s->qpc = kChromaQpTable[avcdec_clip3(0, 51, s->qpy + s->pps.chroma_qp_index_offset)];
            mb->qpy = s->qpy;
            mb->qpc = s->qpc;
        }
        if (avcdec_decode_residual(dec, mb) != AVCDEC_OK)
            return AVCDEC_FAIL;
    } else {
        // The record is reused between pictures, so old counts must be cleared when no residual is
        // read.
        memset(mb->total_coeff, 0, sizeof mb->total_coeff);
        mb->coded_luma = 0;
        s->coded_mask = 0;
    }
    const int32_t done = mb->is_intra ? avcdec_reconstruct_intra_mb(s) : avcdec_reconstruct_inter_mb(s);
    if (done != AVCDEC_OK) {
        memset(s->coeff, 0, sizeof s->coeff);  // blocks the failed macroblock left unused
        s->coded_mask = 0;
    }
    return done;
}

}  // namespace

// Finds column and row by division, for callers that have only an address; s->slice_num must
// already be set.
void avcdec_set_neighbours(AvcStream* s, int32_t addr)
{
    set_neighbours_at(s, addr, addr % s->pic_width_in_mbs, addr / s->pic_width_in_mbs);
}

// Alternates skip runs and coded macroblocks in P slices, and reads only coded ones otherwise.
// Each address is checked against the picture size before its record is touched.
int32_t avcdec_decode_slice_data(AvcDecoder* dec)
{
    AvcStream* s = dec->stream;
    AvcBitReader* r = dec->reader;
    const int32_t size = s->pic_size_in_mbs;
    int32_t addr = s->header->first_mb_in_slice;
    if (addr >= size)
        return AVCDEC_FAIL;
    MbPosition pos;
    bool more = true;
    while (more) {
        if (s->slice_type == 0) {
            uint32_t run = avcdec_read_ue(r);
            // A run equal to the picture size is valid: every macroblock is skipped.
            if (run > uint32_t(size))
                return AVCDEC_FAIL;
            for (uint32_t i = 0; i < run; ++i) {
                if (addr >= size)
                    return AVCDEC_FAIL;
                move_to(s, pos, addr);
                begin_macroblock(s, pos);
                if (decode_skip(s) != AVCDEC_OK)
                    return AVCDEC_FAIL;
                if (pos.x == s->pic_width_in_mbs - 1)
                    avcdec_deblock_ready_rows(s);
                addr = avcdec_next_mb_address(s, addr);
            }
            // A slice may end with a skip run. After a run of 0 the test is needless, since no
            // bits beyond the run itself were consumed.
            if (run > 0 && !avcdec_more_rbsp_data(r))
                break;
        }
        if (addr >= size)
            return AVCDEC_FAIL;
        move_to(s, pos, addr);
        begin_macroblock(s, pos);
        if (avcdec_decode_macroblock(dec) != AVCDEC_OK)
            return AVCDEC_FAIL;
        if (avcdec_reader_overrun(r))
            return AVCDEC_FAIL;
        more = avcdec_more_rbsp_data(r);
        if (pos.x == s->pic_width_in_mbs - 1)
            avcdec_deblock_ready_rows(s);  // filters the row above while it is in cache
        addr = avcdec_next_mb_address(s, addr);
    }
    // The count spans all slices of the picture, so the slice that covers the last missing
    // macroblock reports it done.
    return s->mbs_decoded >= size ? AVCDEC_PICTURE_DONE : AVCDEC_OK;
}

// NAL unit helpers: start-code search, header byte, emulation prevention removal, reader set-up.

#include "h264/avcdec.h"
#include "h264/bitreader.h"

int32_t avcdec_annexb_next_nal(const uint8_t* bytes, const uint8_t** nal_start, int32_t* length)
{
    const int32_t n = *length;
    int32_t i = 0;
    if (n <= 0) {
        *nal_start = bytes;
        *length = 0;
        return 0;
    }
    if (bytes[0] == 0) {
        while (i < n && bytes[i] == 0)
            ++i;
        if (i == n) {
            *nal_start = bytes;
            return 0;
        }
    }
    int32_t start = 0;
    if (i > 0)
        start = bytes[i] == 1 ? i + 1 : i;  // zeros not ending in 1: the unit starts after them
    *nal_start = bytes + start;

    // Look for 00 00 followed (after any further zeros) by 01.
    int32_t j = start;
    while (j + 2 < n) {
        if (bytes[j] == 0 && bytes[j + 1] == 0) {
            int32_t k = j + 2;
            while (k < n && bytes[k] == 0)
                ++k;
            if (k < n && bytes[k] == 1) {
                *length = j - start;
                return 1;
            }
            if (k >= n)
                break;
            j = k;
            continue;
        }
        ++j;
    }
    // The unit runs to the end; trailing zero bytes belong to no unit.
    int32_t end = n;
    while (end > start && bytes[end - 1] == 0)
        --end;
    *length = end - start;
    return AVCDEC_LAST_NAL;
}

int32_t avcdec_nal_header(const uint8_t* bytes, int32_t length, int32_t* nal_unit_type, int32_t* nal_ref_idc)
{
    if (length <= 0 || (bytes[0] & 0x80))
        return 0;
    *nal_ref_idc = (bytes[0] >> 5) & 3;
    *nal_unit_type = bytes[0] & 0x1f;
    return 1;
}

int32_t avcdec_ebsp_to_rbsp(const uint8_t* in, int32_t length, uint8_t* out)
{
    int32_t zeros = 0;
    int32_t o = 0;
    int32_t i = 0;
    while (i < length) {
        // Eight bytes without a zero byte go across whole, unless they start with the 03 of
        // a prevention sequence. Each word is loaded before it is stored: out may be in.
        if (i + 8 <= length) {
            uint64_t w;
            __builtin_memcpy(&w, in + i, 8);
            const bool has_zero = ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) != 0;
            if (!has_zero && (zeros < 2 || in[i] != 3)) {
                __builtin_memcpy(out + o, &w, 8);
                o += 8;
                i += 8;
                zeros = 0;
                continue;
            }
        }
        const int32_t end = i + 8 < length ? i + 8 : length;
        for (; i < end; ++i) {
            const uint8_t b = in[i];
            if (zeros >= 2 && b == 3) {
                zeros = 0;  // emulation prevention byte: dropped
                continue;
            }
            out[o++] = b;
            zeros = b == 0 ? zeros + 1 : 0;
        }
    }
    return o;
}

void avcdec_reader_attach(AvcBitReader* reader, const uint8_t* rbsp, int32_t size)
{
    reader->data = rbsp;
    reader->size = size;
    reader->c.last = rbsp + size + 8;
    reader->error = 0;
    avcdec_reader_seek(reader, 0);
    // The stop bit is the last set bit of the payload; trailing zero bytes do not carry data.
    int32_t last = size - 1;
    while (last >= 0 && rbsp[last] == 0)
        --last;
    if (last < 0) {
        reader->stop_bit = 0;
    } else {
        int tz = __builtin_ctz(rbsp[last]);
        reader->stop_bit = uint32_t(last) * 8 + uint32_t(7 - tz);
    }
}

void avcdec_reader_seek(AvcBitReader* reader, uint64_t pos)
{
    const uint64_t limit = uint64_t(reader->size + 8) * 8;
    if (pos > limit)
        pos = limit;
    AvcBitCache& c = reader->c;
    c.next = reader->data + (pos >> 3);
    c.word = 0;
    c.count = 0;
    avcdec_cache_refill(c);
    avcdec_cache_skip(c, int(pos & 7));
}

uint32_t avcdec_read_ue_slow(AvcBitReader* r)
{
    const uint32_t w = avcdec_peek_bits(r, 32);
    if (w == 0) {
        r->error = 1;
        avcdec_skip_bits(r, 32);
        return 0xFFFFFFFFu;
    }
    const int lz = __builtin_clz(w);
    avcdec_skip_bits(r, lz);
    return avcdec_read_bits(r, lz + 1) - 1;
}

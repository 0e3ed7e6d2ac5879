#pragma once
// Bit reader over the unescaped payload (RBSP) of one NAL unit, with the Exp-Golomb readers.
//
// The payload lives in the decoder's own buffer, followed by kReaderPadding zero bytes, so a peek
// may always load 8 bytes. Reading past the end yields zero bits and sets `overrun`.

#include <cstdint>

constexpr int32_t kReaderPadding = 16;

struct AvcBitReader {
    const uint8_t* data;   // payload, then kReaderPadding zero bytes
    int32_t size;          // payload bytes
    uint32_t pos;          // bits consumed since the start of the payload
    uint32_t limit;        // the position never moves past this (end of the padding's first half)
    uint32_t stop_bit;     // position of the rbsp_stop_one_bit; size * 8 when there is none
    int32_t error;         // an Exp-Golomb code longer than 32 bits was met
    uint8_t* buffer;       // decoder-owned unescape buffer and its capacity
    int32_t capacity;
    uint32_t user;         // the handle's user word
};

void avcdec_reader_attach(AvcBitReader* reader, const uint8_t* rbsp, int32_t size);

inline uint64_t avcdec_load_be64(const uint8_t* p)
{
    uint64_t v;
    __builtin_memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// Next n bits (1..32) without consuming them.
inline uint32_t avcdec_peek_bits(const AvcBitReader* r, int n)
{
    uint64_t w = avcdec_load_be64(r->data + (r->pos >> 3)) << (r->pos & 7);
    return uint32_t(w >> (64 - n));
}

inline void avcdec_skip_bits(AvcBitReader* r, int n)
{
    uint32_t p = r->pos + uint32_t(n);
    r->pos = p < r->limit ? p : r->limit;
}

inline uint32_t avcdec_read_bits(AvcBitReader* r, int n)
{
    uint32_t v = avcdec_peek_bits(r, n);
    avcdec_skip_bits(r, n);
    return v;
}

inline uint32_t avcdec_read_bit(AvcBitReader* r)
{
    uint32_t v = (r->data[r->pos >> 3] >> (7 - (r->pos & 7))) & 1;
    avcdec_skip_bits(r, 1);
    return v;
}

// ue(v) for code numbers up to 2^32 - 2. A code with 32 or more leading zeros sets `error`
// and reads as 0xFFFFFFFF, which every caller's range check refuses.
inline uint32_t avcdec_read_ue(AvcBitReader* r)
{
    uint32_t w = avcdec_peek_bits(r, 32);
    if (w & 0x80000000u) {
        avcdec_skip_bits(r, 1);
        return 0;
    }
    if (w >= 0x00010000u) {  // up to 15 leading zeros: the whole code is in this window
        int lz = __builtin_clz(w);
        avcdec_skip_bits(r, 2 * lz + 1);
        return (w >> (31 - 2 * lz)) - 1;
    }
    if (w == 0) {
        r->error = 1;
        avcdec_skip_bits(r, 32);
        return 0xFFFFFFFFu;
    }
    int lz = __builtin_clz(w);
    avcdec_skip_bits(r, lz);
    uint64_t v = avcdec_read_bits(r, lz + 1);
    return uint32_t(v - 1);
}

inline int32_t avcdec_read_se(AvcBitReader* r)
{
    uint32_t k = avcdec_read_ue(r);
    if (k == 0xFFFFFFFFu)
        return INT32_MIN;  // refused by every range check
    return (k & 1) ? int32_t((k >> 1) + 1) : -int32_t(k >> 1);
}

// te(v): one inverted bit when the range is 0..1, else ue(v).
inline uint32_t avcdec_read_te(AvcBitReader* r, int32_t cmax)
{
    if (cmax < 2)
        return 1 - avcdec_read_bit(r);
    return avcdec_read_ue(r);
}

// The long forms read the 32-bit picture-order-count offsets; the short readers already cover
// the whole 32-bit range, so they are the same code.
inline uint32_t avcdec_read_ue_long(AvcBitReader* r) { return avcdec_read_ue(r); }
inline int32_t avcdec_read_se_long(AvcBitReader* r) { return avcdec_read_se(r); }

inline void avcdec_byte_align(AvcBitReader* r)
{
    avcdec_skip_bits(r, int((8 - (r->pos & 7)) & 7));
}

// 1 while syntax elements remain before the rbsp_stop_one_bit. Trailing zero bytes after the
// stop bit do not count as data.
inline int32_t avcdec_more_rbsp_data(const AvcBitReader* r)
{
    return r->pos < r->stop_bit ? 1 : 0;
}

// True once more bits were consumed than the payload holds.
inline bool avcdec_reader_overrun(const AvcBitReader* r)
{
    return r->pos > uint32_t(r->size) * 8;
}

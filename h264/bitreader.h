#pragma once
// Bit reader over the unescaped payload (RBSP) of one NAL unit, with the Exp-Golomb readers.
//
// The payload lives in the decoder's own buffer, followed by kReaderPadding zero bytes. The
// reader keeps the next bits in a 64-bit word and loads 8 bytes at a time only when the word
// runs low; reading past the end yields zero bits and the position then counts as overrun.
// Hot loops copy the AvcBitCache into a local, read from it and store it back, so it stays
// in registers.

#include <cstdint>

constexpr int32_t kReaderPadding = 16;

struct AvcBitCache {
    uint64_t word;          // next bits from the top; below the valid ones only zeros or later stream bits
    const uint8_t* next;    // where the next refill loads 8 bytes
    const uint8_t* last;    // refills never start beyond this: payload end + 8, inside the padding
    int32_t count;          // valid bits at the top of word, 0..63
};

struct AvcBitReader {
    AvcBitCache c;
    const uint8_t* data;   // payload, then kReaderPadding zero bytes
    int32_t size;          // payload bytes
    uint32_t stop_bit;     // position of the rbsp_stop_one_bit; size * 8 when there is none
    int32_t error;         // an Exp-Golomb code longer than 32 bits was met
    uint8_t* buffer;       // decoder-owned unescape buffer and its capacity
    int32_t capacity;
    uint32_t user;         // the handle's user word
};

void avcdec_reader_attach(AvcBitReader* reader, const uint8_t* rbsp, int32_t size);
// Moves to bit `pos` of the payload; beyond the padding's first half it stops there.
void avcdec_reader_seek(AvcBitReader* reader, uint64_t pos);

inline uint64_t avcdec_load_be64(const uint8_t* p)
{
    uint64_t v;
    __builtin_memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// Tops the word up to at least 56 valid bits. Loads at most 8 bytes from `next`, which never
// passes `last`; once it stops there the word fills with the padding's zeros.
inline void avcdec_cache_refill(AvcBitCache& c)
{
    c.word |= avcdec_load_be64(c.next) >> c.count;
    const uint8_t* next = c.next + ((63 - c.count) >> 3);
    c.next = next < c.last ? next : c.last;
    c.count |= 56;
}

// Next n bits (1..32); the caller made sure count >= n.
inline uint32_t avcdec_cache_peek(const AvcBitCache& c, int n)
{
    return uint32_t(c.word >> (64 - n));
}

// Drops n bits (0..count).
inline void avcdec_cache_skip(AvcBitCache& c, int n)
{
    c.word <<= n;
    c.count -= n;
}

// Bits consumed since the start of the payload.
inline uint32_t avcdec_reader_pos(const AvcBitReader* r)
{
    return uint32_t(r->c.next - r->data) * 8 - uint32_t(r->c.count);
}

// Next n bits (1..32) without consuming them.
inline uint32_t avcdec_peek_bits(AvcBitReader* r, int n)
{
    if (r->c.count < n)
        avcdec_cache_refill(r->c);
    return avcdec_cache_peek(r->c, n);
}

inline void avcdec_skip_bits(AvcBitReader* r, int n)
{
    if (n <= r->c.count)
        avcdec_cache_skip(r->c, n);
    else
        avcdec_reader_seek(r, uint64_t(avcdec_reader_pos(r)) + uint64_t(n));
}

// n is 1..32.
inline uint32_t avcdec_read_bits(AvcBitReader* r, int n)
{
    if (r->c.count < n)
        avcdec_cache_refill(r->c);
    const uint32_t v = avcdec_cache_peek(r->c, n);
    avcdec_cache_skip(r->c, n);
    return v;
}

inline uint32_t avcdec_read_bit(AvcBitReader* r)
{
    return avcdec_read_bits(r, 1);
}

// Codes with 16 or more leading zeros, and malformed ones.
uint32_t avcdec_read_ue_slow(AvcBitReader* r);

// ue(v) for code numbers up to 2^32 - 2. A code with 32 or more leading zeros sets `error`
// and reads as 0xFFFFFFFF, which every caller's range check refuses.
inline uint32_t avcdec_read_ue(AvcBitReader* r)
{
    if (r->c.count < 32)
        avcdec_cache_refill(r->c);
    const uint64_t w = r->c.word;
    if (w >= (uint64_t(1) << 48)) {  // up to 15 leading zeros: the whole code is in the word
        const int len = 2 * __builtin_clzll(w) + 1;
        avcdec_cache_skip(r->c, len);
        return uint32_t(w >> (64 - len)) - 1;
    }
    return avcdec_read_ue_slow(r);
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
    // Whole bytes are loaded, so the bits left in the word end on a byte boundary.
    avcdec_cache_skip(r->c, r->c.count & 7);
}

// 1 while syntax elements remain before the rbsp_stop_one_bit. Trailing zero bytes after the
// stop bit do not count as data.
inline int32_t avcdec_more_rbsp_data(const AvcBitReader* r)
{
    return avcdec_reader_pos(r) < r->stop_bit ? 1 : 0;
}

// True once more bits were consumed than the payload holds.
inline bool avcdec_reader_overrun(const AvcBitReader* r)
{
    return avcdec_reader_pos(r) > uint32_t(r->size) * 8;
}

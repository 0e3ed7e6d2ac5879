#pragma once
// Memory for the H.264 decoder's callbacks. The picture stores of HD streams (the decoder's
// AVCDEC_MEM_FRAME blocks of 8 MB and more) are mapped on 2 MB boundaries and offered to the
// kernel for transparent huge pages: one page fault and one TLB entry per 2 MB instead of 512.
// Motion compensation reads reference pictures all over, so the TLB misses of small pages cost
// every frame, and a new play's first touch of its stores costs a fault per 4 KB. Everything
// else comes from malloc.
#include <cstddef>
#include <cstdint>

namespace decoding {

// A block of `size` bytes, 16-byte aligned; `kind` is the decoder's memory kind. Null when the
// memory cannot be had.
void* AllocateDecoderBlock(std::size_t size, std::int32_t kind);
// Gives back a block from AllocateDecoderBlock; null is ignored.
void FreeDecoderBlock(void* block);
// The size the block was asked for.
std::size_t DecoderBlockSize(const void* block);

// The same in the decoder's callback shapes, for callers with no memory budget of their own.
void* AllocateDecoderBlockCallback(void* user, std::size_t size, std::int32_t kind);
void FreeDecoderBlockCallback(void* user, void* block);

}  // namespace decoding

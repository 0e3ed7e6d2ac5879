#include "media/decode/decoder_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <new>

#include "h264/avcdec.h"

namespace decoding {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Stores of HD pictures (720p and up) take huge pages. A smaller picture's stream touches only
// a few of its stores, far less than the 2 MB a huge page is cleared for, and the kernel may
// compact memory to find one: that costs more than the small pages' faults it saves.
constexpr std::size_t kHugePageStores = std::size_t{8} << 20;

// In front of every block: what it was asked for, and the length of its own mapping (0 when it
// came from malloc).
struct alignas(std::max_align_t) BlockHeader {
    std::size_t size;
    std::size_t mapped;
};

BlockHeader* HeaderOf(const void* block)
{
    return const_cast<BlockHeader*>(static_cast<const BlockHeader*>(block) - 1);
}

// A mapping of `length` bytes (whole pages) that starts on a kHugePage boundary: map one
// huge page more and give back what lies outside. The kernel backs each whole 2 MB run of it
// with a huge page, and the tail with small ones.
void* MapAligned(std::size_t length)
{
    const std::size_t reserve = length + kHugePage;
    void* mapping = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start)
        munmap(mapping, aligned - start);
    if (const std::size_t after = start + reserve - (aligned + length); after > 0)
        munmap(reinterpret_cast<void*>(aligned + length), after);
    void* run = reinterpret_cast<void*>(aligned);
    // Advice only: without huge page support the run works with small pages.
    madvise(run, length, MADV_HUGEPAGE);
    return run;
}

}  // namespace

void* AllocateDecoderBlock(std::size_t size, std::int32_t kind)
{
    if (size > SIZE_MAX - 2 * kHugePage)
        return nullptr;
    const std::size_t total = sizeof(BlockHeader) + size;
    BlockHeader* header = nullptr;
    std::size_t mapped = 0;
    if (kind == AVCDEC_MEM_FRAME && total >= kHugePageStores) {
        static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        mapped = (total + page - 1) & ~(page - 1);
        header = static_cast<BlockHeader*>(MapAligned(mapped));
    } else {
        header = static_cast<BlockHeader*>(std::malloc(total));
    }
    if (!header)
        return nullptr;
    new (header) BlockHeader{size, mapped};
    return header + 1;
}

void FreeDecoderBlock(void* block)
{
    if (!block)
        return;
    BlockHeader* header = HeaderOf(block);
    if (header->mapped > 0)
        munmap(header, header->mapped);
    else
        std::free(header);
}

std::size_t DecoderBlockSize(const void* block)
{
    return HeaderOf(block)->size;
}

void* AllocateDecoderBlockCallback(void*, std::size_t size, std::int32_t kind)
{
    return AllocateDecoderBlock(size, kind);
}

void FreeDecoderBlockCallback(void*, void* block)
{
    FreeDecoderBlock(block);
}

}  // namespace decoding

#pragma once
// Blocks of a download kept by offset until they can be handed on in order. A block handed on is
// memory from the C allocator; the consumer that takes it frees it with free().
//
// A block that arrives ahead of a gap waits in a slab that the buffer keeps for reuse, and is
// copied out when its turn comes. A late range can release megabytes of such blocks at once;
// memory freed in such bursts is handed back to the system by the allocator and faulted in
// fresh (zeroed) for the next burst, which costs far more than the one copy, most of all on a
// busy machine.
#include <map>
#include <memory>
#include <vector>

#include "platform/http_listener.h"

class CBlockBuffer {
public:
    explicit CBlockBuffer(int nextOffset = 0) : m_nextOffset(nextOffset) {}
    ~CBlockBuffer() { Clear(); }
    CBlockBuffer(const CBlockBuffer&) = delete;
    CBlockBuffer& operator=(const CBlockBuffer&) = delete;

    // Copies the bytes; an offset already present keeps its first block, and bytes before the next
    // expected offset were handed on already. False when no memory.
    bool Add(int offset, const char* bytes, int length);
    // The first block when it starts at the next expected offset (from the C allocator, for the
    // consumer to take); otherwise null, with `expected` set all the same. Null too when there is
    // no memory to hand the block on.
    char* Peek(int& offset, int& length, int& expected);
    // The consumer took the front block's bytes: forget it and expect the offset after it.
    void PopFront();
    void Clear();
    void Reset()
    {
        Clear();
        m_nextOffset = 0;
    }
    void SetNextOffset(int offset) { m_nextOffset = offset; }
    int NextOffset() const { return m_nextOffset; }
    bool Empty() const { return m_blocks.empty(); }

    // The size of a slab: one socket read at most (CHttpSocket::kReceiveCapacity); a longer block
    // ahead of a gap gets memory of its own.
    static constexpr int kSlabSize = 65536;
    // Free slabs kept for reuse (4 MB); a deeper look-ahead gives the rest back as its blocks go.
    static constexpr std::size_t kMaxSpareSlabs = 64;

private:
    struct Block {
        char* data = nullptr;  // from the C allocator, or a slab's memory
        int length = 0;
        std::unique_ptr<char[]> slab;  // set while the bytes wait in a slab
    };

    std::unique_ptr<char[]> TakeSlab();
    void ReturnSlab(std::unique_ptr<char[]> slab);

    int m_nextOffset;
    std::map<int, Block> m_blocks;
    std::vector<std::unique_ptr<char[]>> m_spareSlabs;
};

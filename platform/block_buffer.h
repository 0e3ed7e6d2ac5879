#pragma once
// Blocks of a download kept by offset until they can be handed on in order. Each block's bytes
// come from the C allocator; a consumer that takes a block frees them with free().
#include <map>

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
    // The first block when it starts at the next expected offset; otherwise null, with `expected`
    // set all the same.
    char* Peek(int& offset, int& length, int& expected) const;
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

private:
    int m_nextOffset;
    std::map<int, DataChunk> m_blocks;
};

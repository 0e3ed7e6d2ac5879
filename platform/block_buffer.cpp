#include "platform/block_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

bool CBlockBuffer::Add(int offset, const char* bytes, int length)
{
    if (!bytes || length <= 0 || offset < m_nextOffset || m_blocks.count(offset))
        return true;
    Block block;
    block.length = length;
    // A block ahead of a gap waits in a slab; one in order is handed on at once, so it goes
    // straight into memory the consumer can take.
    if (offset != m_nextOffset && length <= kSlabSize) {
        block.slab = TakeSlab();
        block.data = block.slab.get();
    } else {
        block.data = static_cast<char*>(std::malloc(static_cast<std::size_t>(length)));
    }
    if (!block.data)
        return false;
    std::memcpy(block.data, bytes, static_cast<std::size_t>(length));
    m_blocks.emplace(offset, std::move(block));
    return true;
}

char* CBlockBuffer::Peek(int& offset, int& length, int& expected)
{
    expected = m_nextOffset;
    if (m_blocks.empty() || m_blocks.begin()->first != m_nextOffset)
        return nullptr;
    Block& block = m_blocks.begin()->second;
    if (block.slab) {
        char* copy = static_cast<char*>(std::malloc(static_cast<std::size_t>(block.length)));
        if (!copy)
            return nullptr;
        std::memcpy(copy, block.data, static_cast<std::size_t>(block.length));
        block.data = copy;
        ReturnSlab(std::move(block.slab));
    }
    offset = m_blocks.begin()->first;
    length = block.length;
    return block.data;
}

void CBlockBuffer::PopFront()
{
    if (m_blocks.empty())
        return;
    auto front = m_blocks.begin();
    m_nextOffset = front->first + front->second.length;
    // The consumer took the bytes of a block that was peeked; one never peeked still sits in its slab.
    ReturnSlab(std::move(front->second.slab));
    m_blocks.erase(front);
}

void CBlockBuffer::Clear()
{
    for (auto& [offset, block] : m_blocks) {
        if (block.slab)
            ReturnSlab(std::move(block.slab));
        else
            std::free(block.data);
    }
    m_blocks.clear();
}

std::unique_ptr<char[]> CBlockBuffer::TakeSlab()
{
    if (m_spareSlabs.empty())
        return std::unique_ptr<char[]>(new (std::nothrow) char[kSlabSize]);
    std::unique_ptr<char[]> slab = std::move(m_spareSlabs.back());
    m_spareSlabs.pop_back();
    return slab;
}

void CBlockBuffer::ReturnSlab(std::unique_ptr<char[]> slab)
{
    if (slab && m_spareSlabs.size() < kMaxSpareSlabs)
        m_spareSlabs.push_back(std::move(slab));
}

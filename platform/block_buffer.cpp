#include "platform/block_buffer.h"

#include <cstdlib>
#include <cstring>

bool CBlockBuffer::Add(int offset, const char* bytes, int length)
{
    if (!bytes || length <= 0 || offset < m_nextOffset || m_blocks.count(offset))
        return true;
    char* copy = static_cast<char*>(std::malloc(static_cast<std::size_t>(length)));
    if (!copy)
        return false;
    std::memcpy(copy, bytes, static_cast<std::size_t>(length));
    m_blocks.emplace(offset, DataChunk{copy, length});
    return true;
}

char* CBlockBuffer::Peek(int& offset, int& length, int& expected) const
{
    expected = m_nextOffset;
    if (m_blocks.empty() || m_blocks.begin()->first != m_nextOffset)
        return nullptr;
    offset = m_blocks.begin()->first;
    length = m_blocks.begin()->second.length;
    return m_blocks.begin()->second.data;
}

void CBlockBuffer::PopFront()
{
    if (m_blocks.empty())
        return;
    m_nextOffset = m_blocks.begin()->first + m_blocks.begin()->second.length;
    m_blocks.erase(m_blocks.begin());
}

void CBlockBuffer::Clear()
{
    for (auto& [offset, block] : m_blocks)
        std::free(block.data);
    m_blocks.clear();
}

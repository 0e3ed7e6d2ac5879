#include "port/win32/registry_tree.h"

namespace port::registry_detail {
namespace {

// After removing position `removed` from the vector, later entries move down by one.
void CloseGap(NameIndex& index, std::size_t removed)
{
    for (auto& [name, position] : index) {
        if (position > removed)
            --position;
    }
}

}  // namespace

Key::~Key()
{
    // A subkey whose last owner is this tree hands its own subkeys to this loop before it goes,
    // so each destructor finds nothing left to destroy below it. Subkeys still held by an open
    // handle stay whole, and are let go the same way when the handle closes.
    std::vector<std::shared_ptr<Key>> pending = std::move(m_children);
    while (!pending.empty()) {
        std::shared_ptr<Key> key = std::move(pending.back());
        pending.pop_back();
        if (key.use_count() == 1) {
            for (auto& child : key->m_children)
                pending.push_back(std::move(child));
            key->m_children.clear();
        }
    }
}

const Value* Key::FindValue(std::wstring_view valueName) const
{
    const auto found = m_valueIndex.find(valueName);
    return found == m_valueIndex.end() ? nullptr : &m_values[found->second];
}

std::size_t Key::ValuePosition(std::wstring_view valueName)
{
    const auto found = m_valueIndex.find(valueName);
    if (found != m_valueIndex.end())
        return found->second;
    m_valueIndex.emplace(std::wstring(valueName), m_values.size());
    m_values.push_back(Value{std::wstring(valueName), REG_NONE, {}});
    return m_values.size() - 1;
}

void Key::SetValue(std::wstring_view valueName, DWORD type, std::vector<BYTE> data)
{
    Value& value = m_values[ValuePosition(valueName)];
    value.type = type;
    value.data = std::move(data);
}

void Key::PutValue(Value value)
{
    const std::size_t position = ValuePosition(value.name);
    m_values[position] = std::move(value);
}

bool Key::EraseValue(std::wstring_view valueName)
{
    const auto found = m_valueIndex.find(valueName);
    if (found == m_valueIndex.end())
        return false;
    const std::size_t position = found->second;
    m_valueIndex.erase(found);
    m_values.erase(m_values.begin() + static_cast<std::ptrdiff_t>(position));
    CloseGap(m_valueIndex, position);
    return true;
}

std::shared_ptr<Key> Key::FindChild(std::wstring_view childName) const
{
    const auto found = m_childIndex.find(childName);
    return found == m_childIndex.end() ? nullptr : m_children[found->second];
}

std::shared_ptr<Key> Key::FindOrAddChild(std::wstring_view childName, bool& added)
{
    if (auto child = FindChild(childName))
        return child;
    added = true;
    m_childIndex.emplace(std::wstring(childName), m_children.size());
    return m_children.emplace_back(std::make_shared<Key>(std::wstring(childName), depth + 1));
}

std::shared_ptr<Key> Key::RemoveChild(std::wstring_view childName)
{
    const auto found = m_childIndex.find(childName);
    if (found == m_childIndex.end())
        return nullptr;
    const std::size_t position = found->second;
    m_childIndex.erase(found);
    std::shared_ptr<Key> child = std::move(m_children[position]);
    m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(position));
    CloseGap(m_childIndex, position);
    return child;
}

void Key::MarkDeleted()
{
    std::vector<Key*> pending{this};
    while (!pending.empty()) {
        Key* key = pending.back();
        pending.pop_back();
        key->deleted = true;
        for (const auto& child : key->m_children)
            pending.push_back(child.get());
    }
}

}  // namespace port::registry_detail
